// The library's version, built in from the project's one version (CMakeLists.txt).
#include <velorin/version.h>

namespace velorin {

QString libraryVersion() { return QStringLiteral(VELORIN_LIBRARY_VERSION); }

QString versionLine(const QString &program, const QString &programVersion)
{
    return QStringLiteral("%1 %2 (Velorin library %3)")
        .arg(program, programVersion, libraryVersion());
}

} // namespace velorin
