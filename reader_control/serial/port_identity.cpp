// Ports-folder entries that name a reader by what it is: their form, and the tty device of the
// system's tty class that answers to one.
#include "serial/port_identity_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace velorin {

namespace {

// A missing, unreadable or empty file all give an empty text, and trimming drops the newline that
// ends a sysfs value.
QString attribute(const QString &folder, const char *name)
{
    QFile file(folder + QLatin1Char('/') + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.read(256)).trimmed()
                                          : QString();
}

quint16 hexAttribute(const QString &folder, const char *name, bool *ok)
{
    // Empty text fails the conversion, so a missing attribute clears ok as bad digits do. The
    // range check comes before the cast: "10403" is refused rather than cut to 0403.
    const uint value = attribute(folder, name).toUInt(ok, 16);
    *ok = *ok && value <= 0xffff;
    return quint16(value);
}

// A tty of a USB serial adapter sits below its interface, which sits below the USB device that
// carries idVendor (ttyUSB: two levels up, ttyACM: one); a tty of no USB device has none above.
QString usbDeviceFolder(const QString &ttyFolder)
{
    // The link is resolved first because the climb below works on the path's text: the parents
    // must be real device folders. No device link gives an empty path and skips the loop.
    QString folder = QFileInfo(ttyFolder + QStringLiteral("/device")).canonicalFilePath();
    for (int level = 0; level < 4 && !folder.isEmpty(); ++level) {
        if (QFileInfo::exists(folder + QStringLiteral("/idVendor")))
            return folder;
        folder = QFileInfo(folder).path();
    }
    return QString();
}

bool answers(const PortIdentity &identity, const QString &ttyFolder, const QString &name)
{
    if (identity.kind == PortIdentity::Kind::Bluetooth) {
        if (!name.startsWith(QLatin1String("rfcomm")))
            return false;
        if (attribute(ttyFolder, "address").compare(identity.address, Qt::CaseInsensitive) != 0)
            return false;
        bool ok = false;
        const qint32 channel = attribute(ttyFolder, "channel").toInt(&ok);
        // An identity without a channel accepts whatever the device shows; with one, a channel
        // that cannot be read is no match.
        return !identity.channel || (ok && channel == *identity.channel);
    }
    const QString usb = usbDeviceFolder(ttyFolder);
    if (usb.isEmpty())
        return false;
    bool vendorOk = false, productOk = false;
    const quint16 vendor = hexAttribute(usb, "idVendor", &vendorOk);
    const quint16 product = hexAttribute(usb, "idProduct", &productOk);
    // The serial number is compared exactly, case included, and only when the identity gives one.
    return vendorOk && productOk && vendor == identity.vendorId && product == identity.productId
        && (identity.serialNumber.isEmpty() || attribute(usb, "serial") == identity.serialNumber);
}

} // namespace

bool isSameDevice(const DeviceIdentity &was, const DeviceIdentity &now)
{
    if (was.identity != now.identity)
        return false;
    const std::optional<PortIdentity> named = parsePortIdentity(was.identity);
    const bool namesOne =
        named && (named->kind == PortIdentity::Kind::Bluetooth || !named->serialNumber.isEmpty());
    return namesOne || was.number == now.number;
}

QString ttyIdentity(const QString &ttyFolder)
{
    const QString address = attribute(ttyFolder, "address");
    if (!address.isEmpty()) {
        bool ok = false;
        const qint32 channel = attribute(ttyFolder, "channel").toInt(&ok);
        return ok ? QStringLiteral("bt:%1:%2").arg(address.toUpper()).arg(channel) : QString();
    }
    const QString usb = usbDeviceFolder(ttyFolder);
    if (usb.isEmpty())
        return QString();
    bool vendorOk = false, productOk = false;
    const quint16 vendor = hexAttribute(usb, "idVendor", &vendorOk);
    const quint16 product = hexAttribute(usb, "idProduct", &productOk);
    if (!vendorOk || !productOk)
        return QString();
    const QString serial = attribute(usb, "serial");
    return QStringLiteral("usb:%1:%2")
               .arg(vendor, 4, 16, QLatin1Char('0'))
               .arg(product, 4, 16, QLatin1Char('0'))
        + (serial.isEmpty() ? QString() : QLatin1Char(':') + serial);
}

std::optional<PortIdentity> parsePortIdentity(const QString &text)
{
    // Anchored to the whole text: a "$" would also match before a trailing newline.
    static const QRegularExpression usb(
        QRegularExpression::anchoredPattern(
            QStringLiteral("usb:([0-9a-f]{4}):([0-9a-f]{4})(?::([\\x21-\\x7e]+))?")),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bluetooth(
        QRegularExpression::anchoredPattern(
            QStringLiteral("bt:((?:[0-9a-f]{2}:){5}[0-9a-f]{2})(?::([0-9]{1,2}))?")),
        QRegularExpression::CaseInsensitiveOption);
    PortIdentity identity;
    if (const QRegularExpressionMatch match = usb.match(text); match.hasMatch()) {
        identity.vendorId = quint16(match.captured(1).toUInt(nullptr, 16));
        identity.productId = quint16(match.captured(2).toUInt(nullptr, 16));
        identity.serialNumber = match.captured(3);
        return identity;
    }
    if (const QRegularExpressionMatch match = bluetooth.match(text); match.hasMatch()) {
        identity.kind = PortIdentity::Kind::Bluetooth;
        identity.address = match.captured(1).toUpper();
        if (match.hasCaptured(2)) {
            const qint32 channel = match.captured(2).toInt();
            if (channel < 1 || channel > 30) // what RFCOMM can carry
                return std::nullopt;
            identity.channel = channel;
        }
        return identity;
    }
    return std::nullopt;
}

QString findTtyDevice(const PortIdentity &identity, const QString &ttyClassFolder)
{
    // The entries of the tty class are links to folders, which QDir::Dirs lists too. Sorting by
    // name makes the choice repeatable, but as text: ttyUSB10 is tried before ttyUSB2.
    const QStringList names =
        QDir(ttyClassFolder)
            .entryList(QDir::Dirs | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        if (answers(identity, ttyClassFolder + QLatin1Char('/') + name, name))
            return name;
    }
    return QString();
}

} // namespace velorin
