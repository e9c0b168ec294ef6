#pragma once

#include <velorin/port_map.h>

#include <QList>
#include <QString>

namespace velorin {

// A serial device the system reports, before it has a number.
struct DetectedDevice
{
    QString devicePath;  // "/dev/ttyUSB0"
    QString description; // what the system says about it, may be empty
};

// The COM<n> entries of a ports folder, ascending by number. Names other than COM followed by
// a number from 1 to 32767 (no leading zeros), and entries that are not symbolic links, are
// left out. systemRoot stands for "/" where identities are looked up (userPaths::systemRoot()).
QList<PortEntry> readPortsFolder(const QString &folder, const QString &systemRoot = QString());

// Numbers for detected devices: only ttyS, ttyUSB, ttyACM and rfcomm devices count; those a
// folder entry already names are left out; the rest, in the order ttyS, ttyUSB, ttyACM,
// rfcomm and within a group by device number, each take the lowest number from 1 up that
// neither a folder entry nor an earlier device holds. Depends on its arguments alone.
QList<PortEntry> numberDetectedDevices(const QList<DetectedDevice> &detected,
                                       const QList<PortEntry> &folderEntries);

// The serial devices the system reports now.
QList<DetectedDevice> detectSerialDevices();

// portDetails() with the system's folders given: the by-id links (/dev/serial/by-id) and the
// tty class (/sys/class/tty, where an rfcomm device shows its address and channel).
PortDetails portDetails(const QString &devicePath, const QString &byIdFolder,
                        const QString &ttyClassFolder);

} // namespace velorin
