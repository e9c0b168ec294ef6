#pragma once

#include <velorin/velorin_global.h>

#include <QString>

#include <optional>

namespace velorin {

// The process that holds a serial device, as far as the system tells.
struct PortHolder
{
    qint64 processId = 0;
    QString program; // its command name (/proc/PID/comm), else the name its lock file gives
    QString source;  // where it was found: the lock file's path, or "/proc/PID/fd/N"
};

// Who holds devicePath (a device path, as PortEntry::devicePath gives it): the live process the
// device's UUCP lock file names (the lock every program that opens a port through Qt takes),
// else a process that has the device open among those whose open files this user may see
// (/proc/PID/fd: the user's own processes). None when neither tells, also when the lock file
// names a process that has ended. Only reads; never opens the device.
VELORIN_EXPORT std::optional<PortHolder> portHolder(const QString &devicePath);

} // namespace velorin
