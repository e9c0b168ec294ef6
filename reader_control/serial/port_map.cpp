// The port map: "COM" n names for serial devices, from a folder of links and from the devices
// the system detects. The filesystem and QSerialPortInfo are used here and nowhere else.
#include "serial/port_map_p.h"

#include "platform/user_paths_p.h"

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

constexpr qint32 HighestPortNumber = 32767;

// The device kinds that get numbers without an entry, in the order they are numbered.
struct DeviceKind
{
    const char *prefix;
    const char *description;
};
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
    static const QRegularExpression pattern(QStringLiteral("^(ttyS|ttyUSB|ttyACM|rfcomm)([0-9]{1,9})$"));
    const QRegularExpressionMatch match = pattern.match(QFileInfo(devicePath).fileName());
    if (!match.hasMatch())
        return {};
    const QString prefix = match.captured(1);
    for (int i = 0; i < int(std::size(deviceKinds)); ++i)
        if (prefix == QLatin1String(deviceKinds[i].prefix))
            return {i, match.captured(2).toLongLong()};
    return {};
}

QString describe(const QString &devicePath, const QString &systemDescription)
{
    const KindAndNumber kind = kindOf(devicePath);
    QString text = kind.kind >= 0 ? QString::fromLatin1(deviceKinds[kind.kind].description)
                                  : QStringLiteral("serial device");
    if (!systemDescription.isEmpty())
        text += QStringLiteral(": ") + systemDescription;
    return text;
}

QString comName(qint32 number)
{
    return QStringLiteral("COM") + QString::number(number);
}

// Folder entries must spell their number one way only, so that two links never claim it.
qint32 entryNumber(const QString &fileName)
{
    const qint32 number = PortMap::portNumber(fileName);
    return number != 0 && fileName == comName(number) ? number : 0;
}

QList<PortEntry> merged(QList<PortEntry> a, const QList<PortEntry> &b)
{
    a += b;
    std::sort(a.begin(), a.end(),
              [](const PortEntry &x, const PortEntry &y) { return x.number < y.number; });
    return a;
}

} // namespace

QList<PortEntry> readPortsFolder(const QString &folder)
{
    QList<PortEntry> result;
    // QDir::System is what lists links whose target is missing.
    const QFileInfoList infos = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &info : infos) {
        const qint32 number = entryNumber(info.fileName());
        if (number == 0 || !info.isSymLink())
            continue;
        PortEntry entry;
        entry.number = number;
        entry.name = info.fileName();
        entry.entryPath = info.absoluteFilePath();
        entry.deviceExists = info.exists();
        entry.devicePath = entry.deviceExists ? info.canonicalFilePath() : info.symLinkTarget();
        entry.description = QStringLiteral("ports folder entry");
        if (!entry.deviceExists)
            entry.description += QStringLiteral(": %1 is missing").arg(entry.devicePath);
        result.append(entry);
    }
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
        result.append({canonical.isEmpty() ? port.systemLocation() : canonical, port.description()});
    }
    return result;
}

PortMap::PortMap()
    : m_folder(userPaths::portsFolder()), m_detectDevices(userPaths::detectPorts())
{
}

PortMap::PortMap(const QString &portsFolder, bool detectDevices)
    : m_folder(portsFolder), m_detectDevices(detectDevices)
{
}

QList<PortEntry> PortMap::entries() const
{
    QList<PortEntry> folder = readPortsFolder(m_folder);
    if (!m_detectDevices)
        return folder;

    const QList<DetectedDevice> detected = detectSerialDevices();
    // A folder entry that names a detected device also tells what that device is.
    for (PortEntry &entry : folder) {
        if (!entry.deviceExists)
            continue;
        const auto found = std::find_if(detected.begin(), detected.end(), [&](const DetectedDevice &d) {
            return d.devicePath == entry.devicePath;
        });
        if (found != detected.end())
            entry.description += QStringLiteral(": ") + describe(found->devicePath, found->description);
    }
    return merged(folder, numberDetectedDevices(detected, folder));
}

std::optional<PortEntry> PortMap::entryFor(const QString &portName) const
{
    const qint32 number = portNumber(portName);
    if (number == 0)
        return std::nullopt;
    // The folder alone decides when it holds the entry: no need to ask for devices.
    const QList<PortEntry> folder = readPortsFolder(m_folder);
    for (const PortEntry &entry : folder)
        if (entry.number == number)
            return entry;
    if (!m_detectDevices)
        return std::nullopt;
    const QList<PortEntry> numbered = numberDetectedDevices(detectSerialDevices(), folder);
    for (const PortEntry &entry : numbered)
        if (entry.number == number)
            return entry;
    return std::nullopt;
}

QString PortMap::devicePathFor(const QString &portName) const
{
    const std::optional<PortEntry> entry = entryFor(portName);
    return entry ? entry->devicePath : QString();
}

QString PortMap::defaultPortsFolder()
{
    return userPaths::portsFolder();
}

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

QString PortList()
{
    return PortList(PortMap());
}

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
    return portDetails(devicePath, QStringLiteral("/dev/serial/by-id"), QStringLiteral("/sys/class/tty"));
}

PortDetails portDetails(const QString &devicePath, const QString &byIdFolder,
                        const QString &ttyClassFolder)
{
    PortDetails details;
    const QFileInfoList links = QDir(byIdFolder).entryInfoList(QDir::System | QDir::Files, QDir::Name);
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
            return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.read(64)).trimmed() : QString();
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
