// The regular-file rule on a POSIX system: non-blocking opens checked with fstat, links looked
// at with lstat and resolved with realpath.
#include "platform/regular_file_p.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace velorin {

namespace {

QString osReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString ownerClause(uid_t owner)
{
    return QStringLiteral("belongs to user %1, not to you (user %2)").arg(owner).arg(::geteuid());
}

// Why the link at path may not be followed, with its target (every link resolved) in target.
QString linkRefusedBecause(const QByteArray &path, const struct stat &link, QByteArray &target)
{
    if (link.st_uid != ::geteuid())
        return QStringLiteral("it is a symbolic link that %1").arg(ownerClause(link.st_uid));
    const std::unique_ptr<char, decltype(&std::free)> resolved(
        ::realpath(path.constData(), nullptr), &std::free);
    if (!resolved) {
        const int error = errno;
        if (error == ENOENT)
            return QStringLiteral("it is a symbolic link to a missing file (%1)")
                .arg(QFileInfo(QFile::decodeName(path)).symLinkTarget());
        return QStringLiteral("it is a symbolic link that cannot be followed: %1")
            .arg(osReason(error));
    }
    target = resolved.get();
    const QString shown = QFile::decodeName(target);
    struct stat info = {};
    if (::lstat(target.constData(), &info) != 0)
        return QStringLiteral("it is a symbolic link to %1, which cannot be looked at: %2")
            .arg(shown, osReason(errno));
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("it is a symbolic link to %1 (%2), not to a regular file")
            .arg(fileKindOf(info.st_mode), shown);
    if (info.st_uid != ::geteuid())
        return QStringLiteral("it is a symbolic link to %1, which %2")
            .arg(shown, ownerClause(info.st_uid));
    // The file is replaced in its folder when it is written, so the folder must be ours too.
    const QString folder = QFileInfo(shown).path();
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0)
        return QStringLiteral("it is a symbolic link into %1, which cannot be looked at: %2")
            .arg(folder, osReason(errno));
    if (info.st_uid != ::geteuid())
        return QStringLiteral("it is a symbolic link into the folder %1, which %2")
            .arg(folder, ownerClause(info.st_uid));
    return QString();
}

} // namespace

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

QString notRegularBecause(const QString &path)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || S_ISREG(info.st_mode))
        return QString();
    return QStringLiteral("it is %1, not a regular file").arg(fileKindOf(info.st_mode));
}

QString notYoursBecause(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        if (errno == ENOENT)
            return QString();
        return QStringLiteral("%1 cannot be checked: %2").arg(path, osReason(errno));
    }
    if (info.st_uid == ::geteuid())
        return QString();
    return QStringLiteral("%1 %2").arg(path, ownerClause(info.st_uid));
}

RegularFile::RegularFile(const QString &path, Access access, Links links, int mode)
{
    QByteArray name = QFile::encodeName(path);
    int flags = access == CreateOrWrite ? O_WRONLY | O_CREAT : O_RDONLY;
    bool ownersChecked = false;
    if (links == FollowOwnLinks) {
        struct stat info = {};
        if (::lstat(name.constData(), &info) == 0 && S_ISLNK(info.st_mode)) {
            QByteArray target;
            if (const QString why = linkRefusedBecause(name, info, target); !why.isEmpty()) {
                refuse(why);
                return;
            }
            // The target has no link left in its path; nothing is created through a link.
            name = target;
            flags &= ~O_CREAT;
            ownersChecked = true;
        }
        links = RefuseLinks; // what stands there now is no link, or the link's resolved target
    }
    open(name, flags | (links == RefuseLinks ? O_NOFOLLOW : 0), mode, links == FollowLinks);
    // The target may have been swapped since it was looked at: the file opened must be ours.
    if (ownersChecked && isOpen() && m_owner != ::geteuid()) {
        ::close(release());
        refuse(QStringLiteral("it is a symbolic link to %1, which %2")
                   .arg(QFile::decodeName(name), ownerClause(m_owner)));
    }
}

void RegularFile::open(const QByteArray &name, int flags, int mode, bool lookThroughLinks)
{
    // O_NONBLOCK: opening a FIFO or a device may otherwise wait for ever (it means nothing to a
    // regular file). O_NOCTTY: a terminal must never become our controlling terminal.
    const int fd = ::open(name.constData(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    struct stat info = {};
    if (fd < 0) {
        const int openError = errno;
        // Say what stands there when it is no regular file (a link refused, a FIFO without a
        // reader); otherwise the open's own reason tells why.
        const int looked =
            lookThroughLinks ? ::stat(name.constData(), &info) : ::lstat(name.constData(), &info);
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
    m_owner = info.st_uid;
}

void RegularFile::fail(int error)
{
    m_missing = error == ENOENT || error == ENOTDIR; // ENOTDIR: a folder on the way is a file
    m_error = osReason(error);
}

void RegularFile::failSpecial(unsigned int mode)
{
    refuse(QStringLiteral("it is %1, not a regular file").arg(fileKindOf(mode)));
}

void RegularFile::refuse(const QString &why)
{
    m_special = true;
    m_error = why;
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
