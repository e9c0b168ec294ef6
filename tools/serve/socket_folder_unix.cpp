// The socket's folder on a POSIX system: looked at with lstat, created by the library's rule.
#include "socket_folder.h"

#include "platform/private_folder_p.h"
#include "platform/regular_file_p.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace velorin::serve {

namespace {

QString osReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

} // namespace

// The checks run in order on one stat record, and the first that fails gives the text. With create
// false nothing is made: a missing folder is judged by its nearest ancestor that can be looked at.
QString socketFolderProblem(const QString &folder, bool create)
{
    const QString advice = QStringLiteral("give --socket a path in a folder of your own");
    struct stat info = {};
    // lstat sees a link itself rather than its target, so a link to a good folder is still refused
    // below.
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0) {
        if (errno != ENOENT)
            return QStringLiteral("cannot look at the folder %1: %2").arg(folder, osReason(errno));
        if (!create) {
            // Made by the same rule at the start: only inside a folder of yours or the system's.
            QString parent = QFileInfo(folder).absolutePath();
            // Climbs until stat succeeds, which leaves that ancestor's owner in info. At the root,
            // path() returns the root again and the loop ends. For /home/u/a/b with no a, it stops
            // at /home/u.
            while (::stat(QFile::encodeName(parent).constData(), &info) != 0
                   && parent != QFileInfo(parent).path())
                parent = QFileInfo(parent).path();
            if (info.st_uid != ::geteuid() && info.st_uid != 0)
                return QStringLiteral("the folder %1 cannot be made in %2, which belongs to user "
                                      "%3, not to you (user %4)")
                    .arg(folder, parent)
                    .arg(info.st_uid)
                    .arg(::geteuid());
            return {};
        }
        if (QString failure = makePrivateFolder(folder); !failure.isEmpty())
            return failure;
        // Fills info for the new folder, which then passes the same checks as one that was there
        // before.
        if (::lstat(QFile::encodeName(folder).constData(), &info) != 0)
            return QStringLiteral("cannot look at the folder %1: %2").arg(folder, osReason(errno));
    }
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("%1 is a symbolic link, not a folder: %2").arg(folder, advice);
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("%1 is not a folder").arg(folder);
    if (info.st_uid != ::geteuid())
        return QStringLiteral("the folder %1 belongs to user %2, not to you (user %3): %4")
            .arg(folder)
            .arg(info.st_uid)
            .arg(::geteuid())
            .arg(advice);
    // 077 covers the group and other bits: 0700 leaves 0 and passes, 0755 leaves 055 and is
    // refused. The message pads the mode to four octal digits.
    if ((info.st_mode & 077) != 0)
        return QStringLiteral("the folder %1 is open to others (mode %2): %3")
            .arg(folder)
            .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'))
            .arg(advice);
    return {};
}

QString notASocketBecause(const QString &path)
{
    struct stat info = {};
    // A link to a socket is still a link to lstat, so it is refused.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || S_ISSOCK(info.st_mode))
        return {};
    return QStringLiteral("%1 is %2, not a socket: give --socket a path where nothing is")
        .arg(path,
             S_ISREG(info.st_mode) ? QStringLiteral("a regular file") : fileKindOf(info.st_mode));
}

QString restrictSocket(const QString &path)
{
    // The socket must exist by now. chmod sets exactly this mode, whatever the umask.
    if (::chmod(QFile::encodeName(path).constData(), 0600) != 0)
        return QStringLiteral("cannot make %1 private: %2").arg(path, osReason(errno));
    return {};
}

} // namespace velorin::serve
