// The settings store's dealings with the file system: folders and files made private to the
// user, and refused when they are links or special files.
#include "settings_store_p.h"

#include "regular_file_p.h"

#include <velorin/runtime_error.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace velorin {

namespace {

QString osReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

[[noreturn]] void raiseAccessError(const QString &text)
{
    raiseError(PathFileAccessError, text);
}

} // namespace

void ensureFolder(const QString &path)
{
    QStringList missing;
    QString current = QDir::cleanPath(path);
    while (!QFileInfo::exists(current)) {
        missing.prepend(current);
        const QString parent = QFileInfo(current).path();
        if (parent == current)
            break;
        current = parent;
    }
    for (const QString &folder : std::as_const(missing)) {
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
            raiseAccessError(QStringLiteral("Cannot create the settings folder %1: %2")
                                 .arg(folder, osReason(errno)));
    }
    if (!QFileInfo(path).isDir())
        raiseAccessError(QStringLiteral("Cannot use %1 as the settings folder: it is not a folder")
                             .arg(path));
}

void ensurePrivateFile(const QString &file)
{
    const RegularFile settingsFile(file, RegularFile::CreateOrWrite, RegularFile::RefuseLinks, 0600);
    if (!settingsFile.isOpen())
        raiseAccessError(QStringLiteral("Cannot write the settings file %1: %2").arg(file, settingsFile.error()));
    struct stat info = {};
    if (::fstat(settingsFile.descriptor(), &info) == 0 && (info.st_mode & 07777) != 0600
        && ::fchmod(settingsFile.descriptor(), 0600) != 0)
        raiseAccessError(QStringLiteral("Cannot make the settings file %1 private: %2")
                             .arg(file, osReason(errno)));
}

bool readableFileExists(const QString &file)
{
    const RegularFile settingsFile(file, RegularFile::Read, RegularFile::RefuseLinks);
    if (settingsFile.isMissing())
        return false;
    if (!settingsFile.isOpen())
        raiseAccessError(QStringLiteral("Cannot read the settings file %1: %2").arg(file, settingsFile.error()));
    return true;
}

QString accessReason(const QString &file)
{
    const QString folder = QFileInfo(file).absolutePath();
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
        return QStringLiteral("%1 (folder %2)").arg(osReason(errno), folder);
    return QStringLiteral("access denied");
}

FileState fileState(const QString &file)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(file).constData(), &info) != 0)
        return {-1, -1, -1, -1};
    return {qint64(info.st_ino), qint64(info.st_size), qint64(info.st_mtim.tv_sec),
            qint64(info.st_mtim.tv_nsec)};
}

} // namespace velorin
