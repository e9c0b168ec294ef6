#pragma once

#include <QString>

// Where this user's configuration and data live, as the program chose (user_folders.h) or else
// the environment says. Every folder and file
// the library finds through the environment is resolved here and nowhere else. Nothing is
// cached: each call reads the environment as it stands.
//
// The XDG rule: $XDG_CONFIG_HOME and $XDG_DATA_HOME count only when they hold an absolute path;
// an empty or relative value is ignored, and ~/.config or ~/.local/share serve instead.
// Home is $HOME when it is an absolute path, else the user's home in the password database.
namespace velorin::userPaths {

// The user's home: $HOME when absolute, else the effective user's entry in the password
// database (a service started without HOME), else Qt's answer (the root folder).
QString homeFolder();

// $XDG_CONFIG_HOME, else ~/.config.
QString configFolder();

// $XDG_RUNTIME_DIR when absolute, else empty: the user has no login session.
QString runtimeFolder();

// $XDG_DATA_HOME, else ~/.local/share.
QString dataFolder();

// The ports folder: $VELORIN_PORTS_DIR as given, else <config folder>/velorin/ports.
QString portsFolder();

// Whether detected serial devices get port numbers: yes unless $VELORIN_DETECT_PORTS is "0".
bool detectPorts();
// The folder that stands for "/" where the port map reads /sys and /dev: $VELORIN_SYSTEM_ROOT,
// else empty (the system's own).
QString systemRoot();

// The class registry: $VELORIN_CLASS_REGISTRY (made absolute), else
// <data folder>/velorin/classes.ini.
QString classRegistryFile();

} // namespace velorin::userPaths
