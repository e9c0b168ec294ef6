// Who holds a serial device: its UUCP lock file and /proc, read only.
#include "serial/port_holder_p.h"
#include "serial/uucp_lock_p.h"

#include "platform/regular_file_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace velorin {

namespace {

// A lock file or a comm file is a few short lines; more is no such file.
constexpr qint64 kMostRead = 4096;

QString firstLines(const QString &path, qint64 limit = kMostRead)
{
    // Only regular files, opened without waiting: a FIFO planted as a lock file, even one
    // swapped in after a look, would wait for a writer for ever.
    const RegularFile file(path, RegularFile::Read, RegularFile::RefuseLinks);
    if (!file.isOpen())
        return QString();
    QByteArray bytes(limit, Qt::Uninitialized);
    const ssize_t length = ::read(file.descriptor(), bytes.data(), size_t(limit));
    return QString::fromLocal8Bit(bytes.constData(), length > 0 ? qsizetype(length) : 0);
}

QString commandName(const QString &procFolder, qint64 pid)
{
    return firstLines(QStringLiteral("%1/%2/comm").arg(procFolder).arg(pid), 64).trimmed();
}

bool processExists(const QString &procFolder, qint64 pid)
{
    return pid > 0 && QFileInfo(QStringLiteral("%1/%2").arg(procFolder).arg(pid)).isDir();
}

// The lock's own words: Qt's lock files hold the process id, then the program's name, a line
// each; the older UUCP form holds the process id alone (ASCII, maybe padded with blanks).
std::optional<PortHolder> fromLockFile(const QString &lockFilePath, const QString &procFolder)
{
    if (lockFilePath.isEmpty())
        return std::nullopt;
    const QStringList lines = firstLines(lockFilePath).split(QLatin1Char('\n'));
    bool ok = false;
    const qint64 pid = lines.value(0).trimmed().toLongLong(&ok);
    if (!ok || !processExists(procFolder, pid))
        return std::nullopt; // stale: the next open clears it
    PortHolder holder;
    holder.processId = pid;
    holder.program = commandName(procFolder, pid);
    if (holder.program.isEmpty())
        holder.program = lines.value(1).trimmed();
    holder.source = lockFilePath;
    return holder;
}

std::optional<PortHolder> fromOpenFiles(const QString &devicePath, const QString &procFolder)
{
    const QStringList processes = QDir(procFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : processes) {
        bool ok = false;
        const qint64 pid = name.toLongLong(&ok);
        if (!ok || pid <= 0)
            continue;
        const QString fdFolder = QStringLiteral("%1/%2/fd").arg(procFolder, name);
        // Another user's descriptors cannot be listed: the folder reads as empty.
        const QFileInfoList descriptors =
            QDir(fdFolder).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
        for (const QFileInfo &descriptor : descriptors) {
            if (descriptor.isSymLink() && descriptor.symLinkTarget() == devicePath) {
                PortHolder holder;
                holder.processId = pid;
                holder.program = commandName(procFolder, pid);
                holder.source = descriptor.filePath();
                return holder;
            }
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<PortHolder> portHolder(const QString &devicePath, const QString &lockFilePath,
                                     const QString &procFolder)
{
    if (std::optional<PortHolder> holder = fromLockFile(lockFilePath, procFolder))
        return holder;
    return fromOpenFiles(devicePath, procFolder);
}

std::optional<PortHolder> portHolder(const QString &devicePath)
{
    const QString canonical = QFileInfo(devicePath).canonicalFilePath();
    const QString device = canonical.isEmpty() ? devicePath : canonical;
    const QString folder = uucpLockFolder(device);
    return portHolder(
        device, folder.isEmpty() ? QString() : folder + QLatin1Char('/') + uucpLockFileName(device),
        QStringLiteral("/proc"));
}

} // namespace velorin
