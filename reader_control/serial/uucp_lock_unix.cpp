// The UUCP lock of a serial device: where it is, and taking it without ever waiting on what
// another user may have put in its place.
#include "serial/uucp_lock_p.h"

#include "platform/regular_file_p.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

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

// A path as a shell command takes it, for the commands an error text suggests.
QString shellQuoted(const QString &path)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+:@%,=-]+$"));
    if (plain.match(path).hasMatch())
        return path;
    return QLatin1Char('\'') + QString(path).replace(QLatin1Char('\''), QStringLiteral("'\\''"))
        + QLatin1Char('\'');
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
    // Qt's serial ports' list, in its order (Qt 6.4, qserialport_unix.cpp).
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
        return QString(); // nothing there (or out of reach: taking it says so), or a real lock
    return QStringLiteral("its lock file %1 is %2 owned by %3, not a regular file as a lock is; "
                          "the port counts as in use until that file is removed")
        .arg(lockPath, fileKindOf(info.st_mode), ownerName(info.st_uid));
}

namespace {

// A lock untouched for this long is stale whoever it names, as Qt's lock files count it.
constexpr qint64 kStaleAfterMs = 30000;
// Tries when the path changes under us between looking and acting.
constexpr int kTakeTries = 4;

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Qt's lock files hold the process id, the program's name and the host's name, a line each;
// the older UUCP form holds the process id alone (ASCII, maybe padded with blanks).
// The program a process runs, as Qt's lock files name it; empty when it cannot be told (another
// user's process).
QByteArray programOf(const QString &pid)
{
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)))
        .fileName()
        .toUtf8();
}

QByteArray lockContents()
{
    return QByteArray::number(QCoreApplication::applicationPid()) + '\n'
        + programOf(QStringLiteral("self")) + '\n' + QSysInfo::machineHostName().toUtf8() + '\n'
        + QSysInfo::machineUniqueId() + '\n' + QSysInfo::bootUniqueId() + '\n';
}

// What a lock's file says of its holder, and whether that makes it stale.
struct Holder
{
    qint64 pid = 0;       // the process it names; 0 when it names none (or cannot be read)
    bool running = false; // that process runs on this host (whoever's it is)
    QString staleBecause; // why it no longer holds the port; empty while it does
};

// descriptor is the lock opened for reading, or -1 when it may not be read: then its age alone
// can tell.
Holder holderOf(int descriptor, const struct stat &info)
{
    Holder holder;
    const qint64 ageMs = QDateTime::currentMSecsSinceEpoch()
        - (qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000);
    char buffer[1024];
    const ssize_t length = descriptor < 0 ? 0 : ::pread(descriptor, buffer, sizeof buffer, 0);
    const QList<QByteArray> lines =
        QByteArray(buffer, length > 0 ? qsizetype(length) : 0).split('\n');
    bool ok = false;
    const qint64 pid = lines.value(0).trimmed().toLongLong(&ok);
    const QByteArray program = lines.value(1).trimmed();
    const QByteArray host = lines.value(2).trimmed();
    const bool here = host.isEmpty() || host == QSysInfo::machineHostName().toUtf8();
    if (ok && pid > 0) {
        holder.pid = pid;
        // Another user's process may not be signalled (EPERM), but it runs.
        holder.running = here && (::kill(pid_t(pid), 0) == 0 || errno != ESRCH);
        if (here && !holder.running)
            holder.staleBecause = QStringLiteral("process %1, which it names, is gone").arg(pid);
        // Its number was given to another program since (as Qt's lock files count it too).
        const QByteArray running = here ? programOf(QString::number(pid)) : QByteArray();
        if (!program.isEmpty() && !running.isEmpty() && running != program) {
            holder.running = false;
            holder.staleBecause =
                QStringLiteral("process %1, which it names, is gone (another program has its "
                               "number now)")
                    .arg(pid);
        }
    }
    if (holder.staleBecause.isEmpty() && qAbs(ageMs) > kStaleAfterMs)
        holder.staleBecause =
            QStringLiteral("nobody touched it for %1 seconds").arg(qAbs(ageMs) / 1000);
    return holder;
}

// What to do about a stale lock that this user may not remove, with the reason unlink gave.
QString notRemovable(const QString &lockPath, const struct stat &info, const Holder &holder,
                     int error)
{
    const QString whose = ownerName(info.st_uid), me = ownerName(::geteuid());
    if (holder.running)
        // Stale by its age alone: its process still runs, so the port is truly in use.
        return QStringLiteral("the port is in use by another program (its lock file %1 names "
                              "process %2, which still runs; the file is %3's, and this user, %4, "
                              "may not take it over: %5)")
            .arg(lockPath)
            .arg(holder.pid)
            .arg(whose, me, qt_error_string(error));
    return QStringLiteral("its lock file %1 is stale (%2), but it is %3's and this user, %4, may "
                          "not remove it (%5); remove it: sudo rm %6")
        .arg(lockPath, holder.staleBecause, whose, me, qt_error_string(error),
             shellQuoted(lockPath));
}

} // namespace

UucpLock::~UucpLock() { release(); }

UucpLock::UucpLock(UucpLock &&other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1)), m_path(std::move(other.m_path))
{ }

UucpLock &UucpLock::operator=(UucpLock &&other) noexcept
{
    if (this != &other) {
        release();
        m_descriptor = std::exchange(other.m_descriptor, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

void UucpLock::release()
{
    if (m_descriptor < 0)
        return;
    // Only our own file: in a folder everyone writes to, the name may stand for another by now.
    struct stat held = {}, there = {};
    if (::fstat(m_descriptor, &held) == 0 && ::lstat(m_path.constData(), &there) == 0
        && sameFile(held, there))
        ::unlink(m_path.constData());
    ::close(std::exchange(m_descriptor, -1));
}

UucpLock UucpLock::take(const QString &lockPath, QString *refusal)
{
    UucpLock lock;
    const QByteArray name = QFile::encodeName(lockPath);
    for (int tries = 0; tries < kTakeTries; ++tries) {
        int created = -1;
        {
            const StrictFileCreation strict;
            created = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             0644);
        }
        if (created >= 0) {
            const QByteArray contents = lockContents();
            if (::write(created, contents.constData(), size_t(contents.size()))
                != contents.size()) {
                *refusal = QStringLiteral("its lock file %1 cannot be written (%2)")
                               .arg(lockPath, qt_error_string(errno));
                ::unlink(name.constData());
                ::close(created);
                return lock;
            }
            lock.m_descriptor = created;
            lock.m_path = name;
            return lock;
        }
        if (errno == EACCES) {
            *refusal = QStringLiteral("its lock file %1 cannot be created: this user, %2, may not "
                                      "write to the folder %3 (%4)")
                           .arg(lockPath, ownerName(::geteuid()),
                                QFileInfo(lockPath).absolutePath(), qt_error_string(EACCES));
            return lock;
        }
        if (errno != EEXIST) {
            *refusal = QStringLiteral("its lock file %1 cannot be created (%2)")
                           .arg(lockPath, qt_error_string(errno));
            return lock;
        }
        // Something stands there. Whatever it is, it is looked at without being followed or
        // waited on, and only a regular file is opened.
        *refusal = uucpLockRefusal(lockPath);
        if (!refusal->isEmpty())
            return lock;
        struct stat there = {};
        if (::lstat(name.constData(), &there) != 0)
            continue; // gone meanwhile
        const int existing =
            ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        const int readError = existing < 0 ? errno : 0;
        if (existing < 0 && (readError == ENOENT || readError == ELOOP || readError == ENXIO))
            continue; // gone, or replaced by a link or a socket meanwhile: look again
        if (existing < 0 && readError != EACCES && readError != EPERM) {
            *refusal = QStringLiteral("its lock file %1 cannot be read (%2)")
                           .arg(lockPath, qt_error_string(readError));
            return lock;
        }
        struct stat opened = there;
        const bool same = existing < 0
            || (::fstat(existing, &opened) == 0 && S_ISREG(opened.st_mode)
                && sameFile(opened, there));
        const Holder holder = same ? holderOf(existing, opened) : Holder();
        if (existing >= 0)
            ::close(existing);
        if (!same)
            continue; // changed meanwhile: look again
        if (holder.staleBecause.isEmpty()) {
            if (existing < 0)
                *refusal = QStringLiteral("the port counts as in use: its lock file %1 is %2's and "
                                          "cannot be read by this user, %3 (%4), so whether its "
                                          "process still runs cannot be told")
                               .arg(lockPath, ownerName(there.st_uid), ownerName(::geteuid()),
                                    qt_error_string(readError));
            else if (holder.pid > 0)
                *refusal = QStringLiteral("the port is in use by another program (its lock file "
                                          "%1 names process %2)")
                               .arg(lockPath)
                               .arg(holder.pid);
            else
                *refusal = QStringLiteral("the port is in use by another program (its lock file "
                                          "%1)")
                               .arg(lockPath);
            return lock;
        }
        // Stale: removed, if it is still the file that was looked at, and taken afresh.
        struct stat again = {};
        if (::lstat(name.constData(), &again) != 0 || !sameFile(again, opened))
            continue;
        if (::unlink(name.constData()) != 0 && errno != ENOENT) {
            *refusal = notRemovable(lockPath, opened, holder, errno);
            return lock;
        }
    }
    *refusal = QStringLiteral("the port is in use by another program (its lock file %1 kept "
                              "changing while it was looked at)")
                   .arg(lockPath);
    return lock;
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
