#pragma once

#include <velorin/user_folders.h>

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QTemporaryDir>

namespace velorin::fuzzing {

// Sets up, once per run, a folder of the run's own for everything the library reads or writes
// for the user (settings, data, ports folder, class registry), with device detection off, so a
// run never touches the user's files or devices; and the application object that timers and
// the event loop need. Returns the folder. Call from LLVMFuzzerInitialize.
inline QString privateEnvironment(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/velorin-fuzz-XXXXXX"));
    const QString root = folder.path();
    QDir().mkpath(root + QStringLiteral("/ports"));
    setUserFolders({root + QStringLiteral("/config"), root + QStringLiteral("/data"),
                    root + QStringLiteral("/ports"), root + QStringLiteral("/classes.ini"), false,
                    QString()});
    return root;
}

} // namespace velorin::fuzzing
