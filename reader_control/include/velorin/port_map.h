#pragma once

#include <velorin/velorin_global.h>

#include <QList>
#include <QString>

namespace velorin {

// One mapped port: "COM" n, the device it names, and a description for people.
struct PortEntry
{
    qint32 number = 0;
    QString name;        // "COM5"
    QString devicePath;  // "/dev/rfcomm0"
    QString description; // "Bluetooth serial link", "USB serial", "entry in <folder>", ...
};

// Maps "COM" n names to devices: a COM<n> entry (a symbolic link) in the ports folder always
// wins; detected serial devices that no entry names take the lowest free numbers.
class VELORIN_EXPORT PortMap
{
public:
    // The folder: $VELORIN_PORTS_DIR, else $XDG_CONFIG_HOME/velorin/ports.
    PortMap();
    explicit PortMap(const QString &portsFolder, bool detectDevices = true);

    QString portsFolder() const { return m_folder; }

    // Every mapped port, ascending by number.
    QList<PortEntry> entries() const;

    // The device a "COM" n name maps to; empty when it maps to nothing.
    QString devicePathFor(const QString &portName) const;

    static QString defaultPortsFolder();

private:
    QString m_folder;
    bool m_detectDevices = true;
};

// "COM3|COM7|": every mapped name in ascending number order, each followed by "|".
VELORIN_EXPORT QString PortList();
VELORIN_EXPORT QString PortList(const PortMap &map);

} // namespace velorin
