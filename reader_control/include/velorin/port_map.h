#pragma once

#include <velorin/velorin_global.h>

#include <QList>
#include <QString>

#include <optional>

namespace velorin {

// One mapped port: "COM" n, the device it names, and a description for people.
struct PortEntry
{
    qint32 number = 0;
    QString name;        // "COM5"
    QString devicePath;  // "/dev/rfcomm0"; for an entry whose link dangles, the link's target
    QString description; // "Bluetooth serial link (rfcomm)", "USB serial: FT232R USB UART", ...
    QString entryPath;   // the COM<n> link in the ports folder; empty for a detected device
    bool deviceExists = true;
    // (The layout is that of 50.1.0, which hosts were built against: what an entry names the
    // reader by comes from portIdentity().)
};

// Maps "COM" n names to devices, as the system's port list does elsewhere:
// - an entry COM<n> in the ports folder, a symbolic link to the device, names port n and
//   always wins; a link whose target is missing still holds its number;
// - serial devices the system detects (ttyS, ttyUSB, ttyACM, rfcomm) that no entry names take
//   numbers by one fixed rule: in the order ttyS, ttyUSB, ttyACM, rfcomm, each group by its
//   device number, each takes the lowest number from 1 up that is still free.
// An entry may name the reader by what it is instead of a device: a link to the text
// "usb:VID:PID[:SERIAL]" (hex vendor and product, the serial number as the device reports it) or
// "bt:AA:BB:CC:DD:EE:FF[:CHANNEL]" (a bound rfcomm device's address and channel) maps to the tty
// device that answers to it now, found in /sys/class/tty; when none does, the entry holds its
// number, its devicePath is that text and deviceExists is false. The system's folders are read
// under the stand-in root of setUserFolders() or $VELORIN_SYSTEM_ROOT when one is given (a
// recorded tree, for trying entries without the hardware).
class VELORIN_EXPORT PortMap
{
public:
    // The folder: $VELORIN_PORTS_DIR, else $XDG_CONFIG_HOME/velorin/ports. Detected devices
    // are mapped too unless $VELORIN_DETECT_PORTS is "0".
    PortMap();
    // detectDevices false maps the folder's entries alone (no detected devices).
    explicit PortMap(const QString &portsFolder, bool detectDevices = true);

    QString portsFolder() const { return m_folder; }

    // Every mapped port, ascending by number, dangling entries included.
    QList<PortEntry> entries() const;

    // The entry for a "COM" n name (either case); none when the name maps to nothing.
    std::optional<PortEntry> entryFor(const QString &portName) const;

    // The device a "COM" n name maps to; empty when it maps to nothing.
    QString devicePathFor(const QString &portName) const;

    // Writes the entry COM<number> -> target into the ports folder, creating the folder (0700)
    // when missing. target is a device path (absolute; it need not exist yet, as a by-id link of a
    // reader not plugged in) or an identity as above. Raises 5 for a number outside 1..32767 or a
    // target of neither form, 75 when the folder already holds COM<number> or cannot be written.
    void addEntry(qint32 number, const QString &target) const;
    // Removes the entry COM<number> from the ports folder: true when there was one. Raises 75
    // when COM<number> there is no link (not an entry, so not ours to remove) or cannot be removed.
    bool removeEntry(qint32 number) const;

    static QString defaultPortsFolder();

    // n for a name "COM" n (COM in either case, n from 1 to 32767); 0 for any other text.
    static qint32 portNumber(const QString &portName);

private:
    QString m_folder;
    bool m_detectDevices = true;
};

// What a ports-folder entry names the reader by, when not by a device node: "usb:0403:6001:A1B2",
// "bt:00:11:22:AA:BB:CC:1" or a /dev/serial/by-id link, as the entry spells it; empty for any
// other entry and for a detected device.
VELORIN_EXPORT QString portIdentity(const PortEntry &entry);

// What the system tells of a device beyond its path, where it knows it; the rest stays empty.
struct PortDetails
{
    QString byIdPath;     // the /dev/serial/by-id link that names the device
    QString manufacturer; // USB: as the device reports itself
    QString product;
    QString serialNumber;
    std::optional<quint16> usbVendorId;
    std::optional<quint16> usbProductId;
    QString bluetoothAddress; // rfcomm: the remote device it is bound to
    std::optional<qint32> bluetoothChannel;
};

// The details of a device path (as PortEntry::devicePath gives it). Reads what the system
// offers at this moment; never opens the device.
VELORIN_EXPORT PortDetails portDetails(const QString &devicePath);

// "COM3|COM7|": every mapped name whose device is present, in ascending number order, each
// followed by "|"; the empty text when there is none.
VELORIN_EXPORT QString PortList();
VELORIN_EXPORT QString PortList(const PortMap &map);

} // namespace velorin
