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

namespace {

QString notRegular(mode_t mode)
{
    return QStringLiteral("it is %1, not a regular file").arg(fileKindOf(mode));
}

} // namespace

RegularFile::RegularFile(const QString &path, int flags, Links links, int mode)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: opening a FIFO or a device may otherwise wait for ever (it means nothing to a
    // regular file). O_NOCTTY: a terminal must never become our controlling terminal.
    const int extra = O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (links == RefuseLinks ? O_NOFOLLOW : 0);
    const int fd = ::open(name.constData(), flags | extra, mode);
    const int openError = errno;
    struct stat info = {};
    if (fd >= 0 ? ::fstat(fd, &info) != 0
                : (links == RefuseLinks ? ::lstat(name.constData(), &info) : ::stat(name.constData(), &info)) != 0) {
        // Not even there (or not to be looked at): the open's own reason tells why.
        const int error = fd >= 0 ? errno : openError;
        if (fd >= 0)
            ::close(fd);
        m_missing = error == ENOENT || error == ENOTDIR; // ENOTDIR: a folder on the way is a file
        m_error = QString::fromLocal8Bit(std::strerror(error));
        return;
    }
    if (!S_ISREG(info.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        m_special = true;
        m_error = notRegular(info.st_mode);
        return;
    }
    if (fd < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(openError));
        return;
    }
    // Reads and writes of a regular file never block anyway; callers may expect blocking mode.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    m_descriptor = fd;
    m_size = qint64(info.st_size);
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
