#include "platform/user_paths_p.h"

#include <velorin/user_folders.h>

#include <QDir>
#include <QFileInfo>
#include <QReadWriteLock>

namespace velorin {

namespace {
QReadWriteLock g_chosenLock;
UserFolders g_chosen; // what the program chose over the environment
} // namespace

void setUserFolders(const UserFolders &folders)
{
    const QWriteLocker locked(&g_chosenLock);
    g_chosen = folders;
}

UserFolders userFolders()
{
    const QReadLocker locked(&g_chosenLock);
    return g_chosen;
}

QString userConfigFolder() { return userPaths::configFolder(); }

QString userRuntimeFolder() { return userPaths::runtimeFolder(); }

QString serviceSocketPath()
{
    const QString runtime = userPaths::runtimeFolder();
    return runtime.isEmpty() ? QString() : runtime + QStringLiteral("/velorin/serve.sock");
}

} // namespace velorin

namespace velorin::userPaths {

namespace {

// One of the program's own choices, when it made it.
template <typename T>
T chosen(T UserFolders::*member)
{
    const QReadLocker locked(&g_chosenLock);
    return g_chosen.*member;
}

// An XDG base folder: the variable when it holds an absolute path, else the folder under home.
QString xdgFolder(const char *variable, const char *underHome)
{
    QString value = qEnvironmentVariable(variable);
    if (QDir::isAbsolutePath(value))
        return value;
    return QDir::cleanPath(homeFolder() + QLatin1Char('/') + QLatin1String(underHome));
}

} // namespace

QString configFolder()
{
    const QString own = chosen(&UserFolders::configFolder);
    return own.isEmpty() ? xdgFolder("XDG_CONFIG_HOME", ".config") : own;
}

QString runtimeFolder()
{
    QString value = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return QDir::isAbsolutePath(value) ? value : QString();
}

QString dataFolder()
{
    const QString own = chosen(&UserFolders::dataFolder);
    return own.isEmpty() ? xdgFolder("XDG_DATA_HOME", ".local/share") : own;
}

QString portsFolder()
{
    QString own = chosen(&UserFolders::portsFolder);
    if (!own.isEmpty())
        return own;
    QString fromEnvironment = qEnvironmentVariable("VELORIN_PORTS_DIR");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return configFolder() + QStringLiteral("/velorin/ports");
}

bool detectPorts()
{
    if (const std::optional<bool> own = chosen(&UserFolders::detectPorts))
        return *own;
    // A fixed installation (or a test) may want the folder's entries and nothing else.
    return qEnvironmentVariable("VELORIN_DETECT_PORTS") != QLatin1String("0");
}

QString systemRoot()
{
    const QString own = chosen(&UserFolders::systemRoot);
    return own.isEmpty() ? qEnvironmentVariable("VELORIN_SYSTEM_ROOT") : own;
}

QString classRegistryFile()
{
    const QString own = chosen(&UserFolders::classRegistryFile);
    if (!own.isEmpty())
        return QFileInfo(own).absoluteFilePath();
    const QString explicitFile = qEnvironmentVariable("VELORIN_CLASS_REGISTRY");
    if (!explicitFile.isEmpty())
        return QFileInfo(explicitFile).absoluteFilePath();
    return QDir::cleanPath(dataFolder() + QStringLiteral("/velorin/classes.ini"));
}

} // namespace velorin::userPaths
