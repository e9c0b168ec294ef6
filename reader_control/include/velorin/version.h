#pragma once

#include <velorin/velorin_global.h>

#include <QString>

namespace velorin {

// The version of the library this program runs with ("1.4.0"): the one it loaded, which may be
// newer than the one the program was built with.
VELORIN_EXPORT QString libraryVersion();

// The line every program of ours prints for --version: its name and version, then the library's,
// "velorin-shell 1.4.0 (Velorin library 1.4.0)".
VELORIN_EXPORT QString versionLine(const QString &program, const QString &programVersion);

} // namespace velorin
