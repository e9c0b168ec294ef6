#pragma once

#include <QString>
#include <QStringList>
#include <QVariantHash>

namespace velorin::cli {

// The [serve] section of velorin serve's configuration file. The file chooses which pages may
// connect and where the socket goes, so it is read only when it is the user's own regular file
// that nobody else may write (a link of the user's to such a file is followed); a FIFO or a
// device in its place is refused without waiting on it.
struct ServeConfig
{
    QVariantHash values;  // by key, as QSettings reads them
    QStringList problems; // why the file was not read; empty when it was, or is missing
};

// required: a missing file is a problem (it was named on the command line).
ServeConfig readServeConfig(const QString &path, bool required);

} // namespace velorin::cli
