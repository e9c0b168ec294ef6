#pragma once

#include <velorin/velorin_global.h>

#include <QString>

#include <optional>

namespace velorin {

// Where the library keeps the user's files and finds the user's ports. By default the
// environment decides ($XDG_CONFIG_HOME, $XDG_DATA_HOME, $VELORIN_PORTS_DIR,
// $VELORIN_CLASS_REGISTRY, $VELORIN_DETECT_PORTS, $VELORIN_SYSTEM_ROOT; docs/settings.md). A
// program or test that must leave the user's own files alone hands the library its own folders
// here, before it uses the library: they hold for the whole process, on every thread, and win over
// the environment. An empty text, or no value, leaves that one to the environment. Programs it
// starts still read the environment.
struct UserFolders
{
    QString configFolder;            // instead of $XDG_CONFIG_HOME (the settings file lives here)
    QString dataFolder;              // instead of $XDG_DATA_HOME
    QString portsFolder;             // instead of $VELORIN_PORTS_DIR
    QString classRegistryFile;       // instead of $VELORIN_CLASS_REGISTRY
    std::optional<bool> detectPorts; // instead of $VELORIN_DETECT_PORTS
    // instead of $VELORIN_SYSTEM_ROOT: a folder that stands for "/" where the port map looks for
    // the devices of identity entries (sys/class/tty, dev): a recorded tree, for tests
    QString systemRoot;
};

VELORIN_EXPORT void setUserFolders(const UserFolders &folders);
// What setUserFolders() was last given.
VELORIN_EXPORT UserFolders userFolders();

// The folders as the library resolves them, for programs that keep files beside the library's:
// the configuration folder (the program's choice, else $XDG_CONFIG_HOME when it is an absolute
// path, else ~/.config), and the user's runtime folder ($XDG_RUNTIME_DIR when it is an absolute
// path, else empty: no login session). Read afresh at each call.
VELORIN_EXPORT QString userConfigFolder();
VELORIN_EXPORT QString userRuntimeFolder();

// Where velorin serve listens for the user's programs, and where the Reader looks for it:
// "velorin/serve.sock" in the runtime folder; empty when that folder is unknown.
VELORIN_EXPORT QString serviceSocketPath();

} // namespace velorin
