// The settings store's dealings with the file system: folders and files made private to the
// user, and refused when they are special files, others' files or links not the user's own
// (the rules in regular_file_p.h).
#include "storage/settings_store_p.h"

#include "platform/private_folder_p.h"
#include "platform/regular_file_p.h"

#include <velorin/runtime_error.h>

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace velorin {

namespace {

// strerror() answers in the locale's encoding, hence the local 8-bit conversion.
QString osReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Never returns, so the code after each check below may rely on what was checked, such as an open
// descriptor.
[[noreturn]] void raiseAccessError(const QString &text) { raiseError(PathFileAccessError, text); }

} // namespace

void ensureFolderFor(const QString &file)
{
    const QString folder = QFileInfo(file).path();
    // An empty text means success; anything else is the reason and goes into the message.
    if (const QString problem = makePrivateFolder(folder); !problem.isEmpty())
        raiseAccessError(
            QStringLiteral("Cannot write the settings file %1: %2").arg(file, problem));
    // Asked only now, as the folder may not have existed before the step above.
    if (const QString problem = notYoursBecause(folder); !problem.isEmpty())
        raiseAccessError(
            QStringLiteral("Cannot write the settings file %1: its folder %2").arg(file, problem));
}

void ensurePrivateFile(const QString &file)
{
    // QSettings locks a file under this name. It is checked before the open below, which may
    // create the settings file, so a refusal here leaves no new file behind.
    const QString lockFile = file + QStringLiteral(".lock");
    if (const QString problem = notRegularBecause(lockFile); !problem.isEmpty())
        raiseAccessError(
            QStringLiteral("Cannot write the settings file %1: its lock file %2 is refused, as %3")
                .arg(file, lockFile, problem));
    // The descriptor stays open until the function ends: owner and mode are read and changed on
    // this one file, even if the path is replaced meanwhile.
    const RegularFile settingsFile(file, RegularFile::CreateOrWrite, RegularFile::FollowOwnLinks,
                                   0600);
    if (!settingsFile.isOpen())
        raiseAccessError(QStringLiteral("Cannot write the settings file %1: %2")
                             .arg(file, settingsFile.error()));
    if (settingsFile.owner() != ::geteuid())
        raiseAccessError(
            QStringLiteral("Cannot write the settings file %1: it belongs to user %2, not to you "
                           "(user %3), and would become yours")
                .arg(file)
                .arg(settingsFile.owner())
                .arg(::geteuid()));
    struct stat info = {};
    // The mask drops the file type bits: 0100644 gives 0644 and is changed, 0100600 gives 0600 and
    // is left alone.
    if (::fstat(settingsFile.descriptor(), &info) == 0 && (info.st_mode & 07777) != 0600
        && ::fchmod(settingsFile.descriptor(), 0600) != 0)
        raiseAccessError(QStringLiteral("Cannot make the settings file %1 private: %2")
                             .arg(file, osReason(errno)));
}

bool readableFileExists(const QString &file)
{
    const RegularFile settingsFile(file, RegularFile::Read, RegularFile::FollowOwnLinks);
    // Tested before isOpen(), as a missing file is not open either: it is a normal answer, not an
    // error.
    if (settingsFile.isMissing())
        return false;
    if (!settingsFile.isOpen())
        raiseAccessError(
            QStringLiteral("Cannot read the settings file %1: %2").arg(file, settingsFile.error()));
    return true;
}

QString accessReason(const QString &file)
{
    const QString folder = QFileInfo(file).absolutePath();
    // Making or replacing a file in a folder takes both write and search permission on it.
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
        return QStringLiteral("%1 (folder %2)").arg(osReason(errno), folder);
    return QStringLiteral("access denied");
}

FileState fileState(const QString &file)
{
    struct stat info = {};
    // stat() follows a link, so the state is the target's. Two failed looks compare equal, so
    // MalformedFiles takes such a file as unchanged.
    if (::stat(QFile::encodeName(file).constData(), &info) != 0)
        return {-1, -1, -1, -1};
    return {qint64(info.st_ino), qint64(info.st_size), qint64(info.st_mtim.tv_sec),
            qint64(info.st_mtim.tv_nsec)};
}

} // namespace velorin
