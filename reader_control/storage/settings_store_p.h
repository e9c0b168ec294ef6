#pragma once

#include <QString>
#include <QtGlobal>

#include <array>

// The settings store's file system side. Each function raises 75 naming the folder or file and
// the reason when it cannot do what it says.
namespace velorin {

// Makes the file's folder ready: each missing folder created with mode 0700 (whatever the umask),
// only inside folders of yours or the system's; folders that exist keep their mode. The folder
// must be yours: QSettings replaces the file there, and a file it creates in another user's
// folder would be yours, leaving them a file they cannot read.
void ensureFolderFor(const QString &file);

// Creates the file with mode 0600 when missing and makes an existing one 0600, before any
// setting reaches it. QSettings replaces the file keeping its mode. Refused before anything is
// changed: a special file, a link that is not yours to a file of yours in a folder of yours
// (such a link is followed: the target is written, the link stays), a file of another user (it
// would become yours when replaced), and a lock file that is not a regular file (QSettings
// would wait on it for ever).
void ensurePrivateFile(const QString &file);

// Whether the file is there to be read. Refused (75): a special file (a FIFO would block the
// reader for ever) and a link other than one of yours to a regular file of yours.
bool readableFileExists(const QString &file);

// QSettings reports only a status; for an access error the folder is the usual culprit.
QString accessReason(const QString &file);

// Inode, size and time to the nanosecond: a replaced or rewritten file never matches an earlier
// state. All -1 when the file cannot be looked at.
using FileState = std::array<qint64, 4>;
FileState fileState(const QString &file);

} // namespace velorin
