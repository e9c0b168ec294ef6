// The port map: "COM" n names for serial devices, from a folder of links and from the devices
// the system detects. The filesystem and QSerialPortInfo are used here and nowhere else.
#include "serial/port_map_p.h"

#include "platform/private_folder_p.h"
#include "platform/user_paths_p.h"
#include "serial/port_identity_p.h"

#include <velorin/runtime_error.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <QSet>

#include <algorithm>
#include <string_view>

namespace velorin {

namespace {

// The one upper limit for numbers read from names, given to detected devices and accepted for new
// entries.
constexpr qint32 HighestPortNumber = 32767;

// The device kinds that get numbers without an entry, in the order they are numbered.
struct DeviceKind
{
    const char *prefix;
    const char *description;
};
// The order is part of the numbering: kindOf returns the index, and numberDetectedDevices sorts by
// it, so moving a line gives devices other COM numbers. A new prefix must be added to the pattern
// in kindOf as well.
constexpr DeviceKind deviceKinds[] = {
    {"ttyS", "built-in serial port"},
    {"ttyUSB", "USB serial"},
    {"ttyACM", "USB modem (CDC ACM)"},
    {"rfcomm", "Bluetooth serial link (rfcomm)"},
};

struct KindAndNumber
{
    int kind = -1; // index into deviceKinds, -1 for devices of no numbered kind
    qint64 number = 0;
};

KindAndNumber kindOf(const QString &devicePath)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(ttyS|ttyUSB|ttyACM|rfcomm)([0-9]{1,9})$"));
    const QRegularExpressionMatch match = pattern.match(QFileInfo(devicePath).fileName());
    if (!match.hasMatch())
        return {};
    const QString prefix = match.captured(1);
    for (int i = 0; i < int(std::size(deviceKinds)); ++i)
        if (prefix == QLatin1String(deviceKinds[i].prefix))
            return {i, match.captured(2).toLongLong()};
    return {};
}

// Puts the system's words after the kind, as in "USB serial: " and then the description; a device
// of no numbered kind is a "serial device".
QString describe(const QString &devicePath, const QString &systemDescription)
{
    const KindAndNumber kind = kindOf(devicePath);
    QString text = kind.kind >= 0 ? QString::fromLatin1(deviceKinds[kind.kind].description)
                                  : QStringLiteral("serial device");
    if (!systemDescription.isEmpty())
        text += QStringLiteral(": ") + systemDescription;
    return text;
}

QString comName(qint32 number) { return QStringLiteral("COM") + QString::number(number); }

// Folder entries must spell their number one way only, so that two links never claim it.
qint32 entryNumber(const QString &fileName)
{
    // portNumber reads "com3" and "COM03" as 3 too, but comName(3) is "COM3", so only that
    // spelling passes. Anything else gives 0, which is no port number.
    const qint32 number = PortMap::portNumber(fileName);
    return number != 0 && fileName == comName(number) ? number : 0;
}

// The numbers of both lists differ when b was numbered around a, so the order is fully settled by
// the number.
QList<PortEntry> merged(QList<PortEntry> a, const QList<PortEntry> &b)
{
    a += b;
    std::sort(a.begin(), a.end(),
              [](const PortEntry &x, const PortEntry &y) { return x.number < y.number; });
    return a;
}

} // namespace

QList<PortEntry> readPortsFolder(const QString &folder, const QString &systemRoot)
{
    QList<PortEntry> result;
    // QDir::System is what lists links whose target is missing.
    const QFileInfoList infos = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &info : infos) {
        const qint32 number = entryNumber(info.fileName());
        // A regular file or folder is passed over even when its name is a valid COM name.
        if (number == 0 || !info.isSymLink())
            continue;
        PortEntry entry;
        entry.number = number;
        entry.name = info.fileName();
        entry.entryPath = info.absoluteFilePath();
        entry.description = QStringLiteral("ports folder entry");
        // The link's own text is needed here: QFileInfo would turn "usb:0403:6001" into a path
        // below the ports folder.
        const QString target = linkText(entry.entryPath);
        if (const std::optional<PortIdentity> identity = parsePortIdentity(target)) {
            const QString tty =
                findTtyDevice(*identity, systemRoot + QStringLiteral("/sys/class/tty"));
            const QFileInfo node(systemRoot + QStringLiteral("/dev/") + tty);
            // With no tty found, node is the /dev/ folder itself, which exists, so the empty name
            // has to be ruled out first.
            entry.deviceExists = !tty.isEmpty() && node.exists();
            // The canonical path is what detectSerialDevices reports as well, and the two are
            // matched as text. Without a device the identity stays in devicePath, so the entry
            // still tells what it waits for.
            entry.devicePath = entry.deviceExists ? node.canonicalFilePath() : target;
            if (tty.isEmpty())
                entry.description +=
                    QStringLiteral(": no device that is %1 is connected").arg(target);
            else if (!entry.deviceExists)
                entry.description += QStringLiteral(": %1 is %2, but %3 is missing")
                                         .arg(target, tty, node.filePath());
        } else {
            // Under a stand-in root, a link into /dev is followed there; otherwise as it stands.
            const QFileInfo device =
                !systemRoot.isEmpty() && target.startsWith(QLatin1String("/dev/"))
                ? QFileInfo(systemRoot + target)
                : info;
            // exists() follows the link, so a link whose target is gone is kept in the list but
            // marked as having no device.
            entry.deviceExists = device.exists();
            entry.devicePath =
                entry.deviceExists ? device.canonicalFilePath() : info.symLinkTarget();
            if (!entry.deviceExists)
                entry.description += QStringLiteral(": %1 is missing").arg(entry.devicePath);
        }
        result.append(entry);
    }
    // By name COM10 came before COM2; callers get ascending numbers.
    std::sort(result.begin(), result.end(),
              [](const PortEntry &x, const PortEntry &y) { return x.number < y.number; });
    return result;
}

QList<PortEntry> numberDetectedDevices(const QList<DetectedDevice> &detected,
                                       const QList<PortEntry> &folderEntries)
{
    QSet<qint32> taken;
    QSet<QString> named;
    for (const PortEntry &entry : folderEntries) {
        taken.insert(entry.number);
        named.insert(entry.devicePath);
    }

    QList<DetectedDevice> candidates;
    for (const DetectedDevice &device : detected)
        if (kindOf(device.devicePath).kind >= 0 && !named.contains(device.devicePath))
            candidates.append(device);
    std::sort(candidates.begin(), candidates.end(),
              [](const DetectedDevice &x, const DetectedDevice &y) {
                  const KindAndNumber a = kindOf(x.devicePath), b = kindOf(y.devicePath);
                  return std::tie(a.kind, a.number, x.devicePath)
                      < std::tie(b.kind, b.number, y.devicePath);
              });

    QList<PortEntry> result;
    qint32 next = 1;
    for (const DetectedDevice &device : candidates) {
        if (!result.isEmpty() && result.last().devicePath == device.devicePath)
            continue; // the same device reported twice
        while (next <= HighestPortNumber && taken.contains(next))
            ++next;
        if (next > HighestPortNumber)
            break;
        PortEntry entry;
        entry.number = next;
        entry.name = comName(next);
        entry.devicePath = device.devicePath;
        entry.description = describe(device.devicePath, device.description);
        result.append(entry);
        taken.insert(next);
    }
    return result;
}

QList<DetectedDevice> detectSerialDevices()
{
    QList<DetectedDevice> result;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &port : ports) {
        const QString canonical = QFileInfo(port.systemLocation()).canonicalFilePath();
        result.append(
            {canonical.isEmpty() ? port.systemLocation() : canonical, port.description()});
    }
    return result;
}

PortMap::PortMap() : m_folder(userPaths::portsFolder()), m_detectDevices(userPaths::detectPorts())
{ }

PortMap::PortMap(const QString &portsFolder, bool detectDevices)
    : m_folder(portsFolder), m_detectDevices(detectDevices)
{ }

QList<PortEntry> PortMap::entries() const
{
    QList<PortEntry> folder = readPortsFolder(m_folder, userPaths::systemRoot());
    if (!m_detectDevices)
        return folder;

    const QList<DetectedDevice> detected = detectSerialDevices();
    // A folder entry that names a detected device also tells what that device is.
    for (PortEntry &entry : folder) {
        if (!entry.deviceExists)
            continue;
        const auto found =
            std::find_if(detected.begin(), detected.end(),
                         [&](const DetectedDevice &d) { return d.devicePath == entry.devicePath; });
        if (found != detected.end())
            entry.description +=
                QStringLiteral(": ") + describe(found->devicePath, found->description);
    }
    return merged(folder, numberDetectedDevices(detected, folder));
}

std::optional<PortEntry> PortMap::entryFor(const QString &portName) const
{
    const qint32 number = portNumber(portName);
    if (number == 0)
        return std::nullopt;
    // The folder alone decides when it holds the entry: no need to ask for devices.
    const QList<PortEntry> folder = readPortsFolder(m_folder, userPaths::systemRoot());
    // An entry whose device is missing is returned too, so that its number is not looked for among
    // detected devices. Callers must look at deviceExists before they take devicePath for a device
    // node.
    for (const PortEntry &entry : folder)
        if (entry.number == number)
            return entry;
    if (!m_detectDevices)
        return std::nullopt;
    // All devices are numbered although one is wanted, because a device's number depends on those
    // sorted before it.
    const QList<PortEntry> numbered = numberDetectedDevices(detectSerialDevices(), folder);
    for (const PortEntry &entry : numbered)
        if (entry.number == number)
            return entry;
    return std::nullopt;
}

QString PortMap::devicePathFor(const QString &portName) const
{
    const std::optional<PortEntry> entry = entryFor(portName);
    // Empty means that no port has this name; a known port whose device is missing still gives its
    // target or identity.
    return entry ? entry->devicePath : QString();
}

void PortMap::addEntry(qint32 number, const QString &target) const
{
    // Both arguments are checked before the disk is touched, so a refused call leaves no folder
    // behind. Each step relies on raiseError not coming back.
    if (number < 1 || number > HighestPortNumber)
        raiseError(InvalidProcedureCall,
                   QStringLiteral("A port number is from 1 to %1, not %2")
                       .arg(HighestPortNumber)
                       .arg(number));
    // A relative path is refused because a link's target is resolved from the folder that holds
    // the link, not from the caller's current one. The device need not be there yet.
    if (!parsePortIdentity(target) && !target.startsWith(QLatin1Char('/')))
        raiseError(InvalidProcedureCall,
                   QStringLiteral("\"%1\" names no reader: give a device path (/dev/rfcomm0, "
                                  "/dev/serial/by-id/...), usb:VID:PID[:SERIAL] or "
                                  "bt:AA:BB:CC:DD:EE:FF[:CHANNEL]")
                       .arg(target));
    const QString path = m_folder + QLatin1Char('/') + comName(number);
    const QFileInfo existing(path);
    // exists() follows the link and is false for one whose target is missing, so isSymLink() is
    // needed to notice the entry of an unplugged reader.
    if (existing.exists() || existing.isSymLink())
        raiseError(PathFileAccessError,
                   QStringLiteral("%1 is already an entry (%2); remove it first")
                       .arg(path, linkText(path)));
    // The folder is made only when an entry is about to be written; reading does without it, as a
    // missing folder lists no entries.
    const QString folderRefusal = makePrivateFolder(m_folder);
    if (!folderRefusal.isEmpty())
        raiseError(PathFileAccessError, folderRefusal);
    // The target is stored as given, since readPortsFolder reads an identity back from the link's
    // text. symlink() fails on an existing path, so an entry that appeared after the check is not
    // overwritten.
    const QString refusal = makeLink(target, path);
    if (!refusal.isEmpty())
        raiseError(PathFileAccessError,
                   QStringLiteral("cannot write the entry %1: %2").arg(path, refusal));
}

bool PortMap::removeEntry(qint32 number) const
{
    const QString path = m_folder + QLatin1Char('/') + comName(number);
    const QFileInfo entry(path);
    // The link is tested before existence, so an entry whose device is missing can still be
    // removed. Returning false means that there was nothing of that name.
    if (!entry.isSymLink()) {
        if (entry.exists())
            raiseError(
                PathFileAccessError,
                QStringLiteral("%1 is no link, so no port entry; it is left as it is").arg(path));
        return false;
    }
    // This removes the link itself and leaves the device it points to alone.
    if (!QFile::remove(path))
        raiseError(PathFileAccessError, QStringLiteral("cannot remove the entry %1").arg(path));
    return true;
}

QString PortMap::defaultPortsFolder() { return userPaths::portsFolder(); }

// Accepts any case and leading zeros: "com7" and "COM007" both give 7. Other text, such as
// "COM7:", and numbers out of range, such as 0 or 40000, give 0. Nine digits fit in 32 bits, so
// the conversion cannot overflow before the range is checked.
qint32 PortMap::portNumber(const QString &portName)
{
    static const QRegularExpression pattern(QStringLiteral("^com([0-9]{1,9})$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(portName);
    if (!match.hasMatch())
        return 0;
    const qint32 number = match.captured(1).toInt();
    return number >= 1 && number <= HighestPortNumber ? number : 0;
}

QString PortList() { return PortList(PortMap()); }

// Each name is followed by a bar, the last one too: COM1 and COM4 give "COM1|COM4|", and no ports
// give an empty text. Entries whose device is missing are left out, though entries() holds them.
QString PortList(const PortMap &map)
{
    QString list;
    const QList<PortEntry> entries = map.entries();
    for (const PortEntry &entry : entries)
        if (entry.deviceExists)
            list += entry.name + QLatin1Char('|');
    return list;
}

PortDetails portDetails(const QString &devicePath)
{
    return portDetails(devicePath, QStringLiteral("/dev/serial/by-id"),
                       QStringLiteral("/sys/class/tty"));
}

PortDetails portDetails(const QString &devicePath, const QString &byIdFolder,
                        const QString &ttyClassFolder)
{
    PortDetails details;
    const QFileInfoList links =
        QDir(byIdFolder).entryInfoList(QDir::System | QDir::Files, QDir::Name);
    for (const QFileInfo &link : links) {
        if (link.isSymLink() && link.canonicalFilePath() == devicePath) {
            details.byIdPath = link.absoluteFilePath();
            break;
        }
    }

    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &port : ports) {
        if (QFileInfo(port.systemLocation()).canonicalFilePath() != devicePath)
            continue;
        details.manufacturer = port.manufacturer();
        details.product = port.description();
        details.serialNumber = port.serialNumber();
        if (port.hasVendorIdentifier())
            details.usbVendorId = port.vendorIdentifier();
        if (port.hasProductIdentifier())
            details.usbProductId = port.productIdentifier();
        break;
    }

    // An rfcomm device is bound to one remote device and channel, which its tty class entry
    // names ("00:11:22:33:44:55", "1").
    const KindAndNumber kind = kindOf(devicePath);
    if (kind.kind >= 0 && deviceKinds[kind.kind].prefix == std::string_view("rfcomm")) {
        const QString entry = ttyClassFolder + QLatin1Char('/') + QFileInfo(devicePath).fileName();
        const auto read = [&](const char *attribute) {
            QFile file(entry + QLatin1Char('/') + QLatin1String(attribute));
            return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.read(64)).trimmed()
                                                  : QString();
        };
        details.bluetoothAddress = read("address");
        bool ok = false;
        const qint32 channel = read("channel").toInt(&ok);
        if (ok)
            details.bluetoothChannel = channel;
    }
    return details;
}

} // namespace velorin

namespace velorin {

QString portIdentity(const PortEntry &entry)
{
    if (entry.entryPath.isEmpty())
        return {};
    const QString target = linkText(entry.entryPath);
    return parsePortIdentity(target) || target.startsWith(QLatin1String("/dev/serial/"))
        ? target
        : QString();
}

} // namespace velorin
