#include "user_paths_p.h"

#include <QDir>
#include <QFileInfo>

namespace velorin::userPaths {

namespace {

// An XDG base folder: the variable when it holds an absolute path, else the folder under home.
QString xdgFolder(const char *variable, const char *underHome)
{
    const QString value = qEnvironmentVariable(variable);
    if (QDir::isAbsolutePath(value))
        return value;
    return QDir::cleanPath(homeFolder() + QLatin1Char('/') + QLatin1String(underHome));
}

} // namespace

QString configFolder()
{
    return xdgFolder("XDG_CONFIG_HOME", ".config");
}

QString dataFolder()
{
    return xdgFolder("XDG_DATA_HOME", ".local/share");
}

QString portsFolder()
{
    const QString fromEnvironment = qEnvironmentVariable("VELORIN_PORTS_DIR");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return configFolder() + QStringLiteral("/velorin/ports");
}

bool detectPorts()
{
    // A fixed installation (or a test) may want the folder's entries and nothing else.
    return qEnvironmentVariable("VELORIN_DETECT_PORTS") != QLatin1String("0");
}

QString classRegistryFile()
{
    const QString explicitFile = qEnvironmentVariable("VELORIN_CLASS_REGISTRY");
    if (!explicitFile.isEmpty())
        return QFileInfo(explicitFile).absoluteFilePath();
    return QDir::cleanPath(dataFolder() + QStringLiteral("/velorin/classes.ini"));
}

} // namespace velorin::userPaths
