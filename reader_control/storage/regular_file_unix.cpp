#include "regular_file_p.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velorin {

QString fileKindOf(unsigned int mode)
{
    if (S_ISLNK(mode))
        return QStringLiteral("a symbolic link");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISREG(mode))
        return QStringLiteral("a regular file");
    return QStringLiteral("a file of an unknown kind");
}

RegularFile::RegularFile(const QString &path, Access access, Links links, int mode)
{
    const QByteArray name = QFile::encodeName(path);
    const int flags = access == CreateOrWrite ? O_WRONLY | O_CREAT : O_RDONLY;
    // O_NONBLOCK: opening a FIFO or a device may otherwise wait for ever (it means nothing to a
    // regular file). O_NOCTTY: a terminal must never become our controlling terminal.
    const int extra = O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (links == RefuseLinks ? O_NOFOLLOW : 0);
    const int fd = ::open(name.constData(), flags | extra, mode);
    struct stat info = {};
    if (fd < 0) {
        const int openError = errno;
        // Say what stands there when it is no regular file (a link refused, a FIFO without a
        // reader); otherwise the open's own reason tells why.
        const int looked = links == RefuseLinks ? ::lstat(name.constData(), &info) : ::stat(name.constData(), &info);
        if (looked == 0 && !S_ISREG(info.st_mode))
            failSpecial(info.st_mode);
        else
            fail(openError);
        return;
    }
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        fail(error);
        return;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        failSpecial(info.st_mode);
        return;
    }
    // Reads and writes of a regular file never block anyway; callers may expect blocking mode.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    m_descriptor = fd;
    m_size = qint64(info.st_size);
}

void RegularFile::fail(int error)
{
    m_missing = error == ENOENT || error == ENOTDIR; // ENOTDIR: a folder on the way is a file
    m_error = QString::fromLocal8Bit(std::strerror(error));
}

void RegularFile::failSpecial(unsigned int mode)
{
    m_special = true;
    m_error = QStringLiteral("it is %1, not a regular file").arg(fileKindOf(mode));
}

RegularFile::~RegularFile()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

int RegularFile::release()
{
    const int fd = m_descriptor;
    m_descriptor = -1;
    return fd;
}

} // namespace velorin
