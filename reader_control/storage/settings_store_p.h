#pragma once

#include <QString>
#include <QtGlobal>

#include <array>

// The settings store's file system side. Each function raises 75 naming the folder or file and
// the reason when it cannot do what it says.
namespace velorin {

// Creates each missing folder of path with mode 0700; folders that exist are left as they are.
void ensureFolder(const QString &path);

// Creates the file with mode 0600 when missing and makes an existing one 0600, before any
// setting reaches it. QSettings replaces the file keeping its mode. A link or a special file in
// its place is refused before anything is changed: neither is ours to change.
void ensurePrivateFile(const QString &file);

// Whether the file is there to be read; a link or a special file in its place is refused (a
// FIFO would block the reader for ever).
bool readableFileExists(const QString &file);

// QSettings reports only a status; for an access error the folder is the usual culprit.
QString accessReason(const QString &file);

// Inode, size and time to the nanosecond: a replaced or rewritten file never matches an earlier
// state. All -1 when the file cannot be looked at.
using FileState = std::array<qint64, 4>;
FileState fileState(const QString &file);

} // namespace velorin
