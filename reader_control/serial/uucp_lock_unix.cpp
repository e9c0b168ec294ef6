// The UUCP lock QSerialPort takes: where it is, and what may stand there before we let
// QSerialPort open a port.
#include "serial/uucp_lock_p.h"

#include "platform/regular_file_p.h"

#include <QFile>
#include <QStandardPaths>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velorin {

namespace {

QString ownerName(uid_t uid)
{
    char buffer[4096];
    passwd user = {};
    passwd *found = nullptr;
    return ::getpwuid_r(uid, &user, buffer, sizeof buffer, &found) == 0 && found
        ? QString::fromLocal8Bit(user.pw_name)
        : QString::number(uid);
}

bool accessible(const QString &path, int mode)
{
    return ::access(QFile::encodeName(path).constData(), mode) == 0;
}

} // namespace

QString uucpLockFileName(const QString &devicePath)
{
    QString name = devicePath.startsWith(QLatin1String("/dev/")) ? devicePath.mid(5) : devicePath;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("LCK..") + name;
}

QString uucpLockFolder(const QString &devicePath)
{
    // QSerialPort's list, in its order (Qt 6.4, qserialport_unix.cpp).
    const QString folders[] = {
        QStringLiteral("/var/lock"),
        QStringLiteral("/etc/locks"),
        QStringLiteral("/var/spool/locks"),
        QStringLiteral("/var/spool/uucp"),
        QStringLiteral("/tmp"),
        QStringLiteral("/var/tmp"),
        QStringLiteral("/var/lock/lockdev"),
        QStringLiteral("/run/lock"),
        QStandardPaths::writableLocation(QStandardPaths::TempLocation),
    };
    const QString name = uucpLockFileName(devicePath);
    for (const QString &folder : folders) {
        if (accessible(folder, R_OK)
            && (accessible(folder + QLatin1Char('/') + name, F_OK) || accessible(folder, W_OK)))
            return folder;
    }
    return QString();
}

QString uucpLockRefusal(const QString &lockPath)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(lockPath).constData(), &info) != 0 || S_ISREG(info.st_mode))
        return QString(); // nothing there (or out of reach: QSerialPort says so), or a real lock
    return QStringLiteral("its lock file %1 is %2 owned by %3, not a regular file as a lock is; "
                          "the port counts as in use until that file is removed")
        .arg(lockPath, fileKindOf(info.st_mode), ownerName(info.st_uid));
}

StrictFileCreation::StrictFileCreation()
{
    // Reading the umask means setting one: the strictest first, so that no other thread ever
    // creates a file more open than it asked for.
    m_previous = ::umask(0077);
    ::umask(m_previous | 0022);
}

StrictFileCreation::~StrictFileCreation() { ::umask(m_previous); }

} // namespace velorin
