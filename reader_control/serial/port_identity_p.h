#pragma once

#include <QString>

#include <optional>

namespace velorin {

// A reader named by what it is rather than by the device node it happens to get: a ports
// folder entry may link to "usb:VID:PID[:SERIAL]" or "bt:AA:BB:CC:DD:EE:FF[:CHANNEL]" instead of
// a device, and the port map finds the device that answers to it now.
struct PortIdentity
{
    enum class Kind { Usb, Bluetooth };
    Kind kind = Kind::Usb;
    quint16 vendorId = 0; // USB
    quint16 productId = 0;
    QString serialNumber;          // USB, may be empty: any device of that vendor and product
    QString address;               // Bluetooth, "AA:BB:CC:DD:EE:FF" in upper case
    std::optional<qint32> channel; // Bluetooth RFCOMM channel, 1 to 30; none: any
};

// "usb:" four hex digits ":" four hex digits, then optionally ":" and the serial number (the rest,
// printable ASCII, as the device reports it); "bt:" six pairs of hex digits joined by ":", then
// optionally ":" and the channel. Prefixes and hex digits in either case. None for other text.
std::optional<PortIdentity> parsePortIdentity(const QString &text);

// The tty device ("ttyUSB0", "rfcomm1") that answers to identity among those of ttyClassFolder
// (/sys/class/tty): a USB one by the idVendor, idProduct and serial of the USB device above its
// tty, an rfcomm one by its address and channel. The first by name when several do; empty when
// none does.
QString findTtyDevice(const PortIdentity &identity, const QString &ttyClassFolder);

// What tells a serial device from another that may take its place under the same name (a pty
// made anew, another adapter plugged in, another Bluetooth device bound to rfcomm0).
struct DeviceIdentity
{
    quint64 number = 0; // the character device's number (st_rdev)
    // "usb:VID:PID[:SERIAL]" for a tty of a USB device, "bt:AA:BB:CC:DD:EE:FF:CHANNEL" for an
    // rfcomm device, as an entry would name it; empty for any other (a pty, a built-in port).
    QString identity;
};

// Whether now is the device was: the same identity, and, unless that identity tells the
// device from every other (a USB serial number, a Bluetooth address, wherever the device is
// attached now), the same character device.
bool isSameDevice(const DeviceIdentity &was, const DeviceIdentity &now);

// The identity of the tty whose sysfs folder (/sys/dev/char/MAJOR:MINOR, resolved) is given;
// empty when it is neither a USB nor an rfcomm tty.
QString ttyIdentity(const QString &ttyFolder);

// The identity of the character device behind the open descriptor, or at path; none when it
// is no character device or cannot be looked at. systemRoot stands for "/" for /sys.
std::optional<DeviceIdentity> deviceIdentity(int descriptor, const QString &systemRoot = QString());
std::optional<DeviceIdentity> deviceIdentity(const QString &path,
                                             const QString &systemRoot = QString());

// "136:4" for messages.
QString deviceNumberText(quint64 number);

// What a symbolic link holds, as written, unresolved; empty for anything that is not a link.
QString linkText(const QString &path);

// Makes a symbolic link at path holding text as written; empty when done, else why not.
QString makeLink(const QString &text, const QString &path);

} // namespace velorin
