// Terminals told by their device numbers, from the kernel's own lists.
#include "serial/terminal_device_p.h"

#include <QFile>
#include <QList>

#include <sys/sysmacros.h>
#include <unistd.h>

namespace velorin {

namespace {

// The sysfs entry's target: "../../devices/platform/serial8250/tty/ttyS0" for a terminal.
std::optional<bool> fromDeviceEntry(dev_t device, const QString &systemRoot)
{
    // An empty systemRoot leaves an absolute path: major 4, minor 64 gives "/sys/dev/char/4:64".
    const QByteArray entry = QFile::encodeName(QStringLiteral("%1/sys/dev/char/%2:%3")
                                                   .arg(systemRoot)
                                                   .arg(major(device))
                                                   .arg(minor(device)));
    char target[4096];
    // readlink adds no terminating zero, so the length it returns bounds the text used below. A
    // missing entry gives -1, which becomes none and sends the caller on to the driver list.
    const ssize_t length = ::readlink(entry.constData(), target, sizeof target - 1);
    if (length <= 0)
        return std::nullopt;
    const QList<QByteArray> parts = QByteArray(target, length).split('/');
    // The last part is the device's name and the one before it its class: "tty", "ttyS0" at the
    // end gives true. Any other class gives a definite false, not none.
    return parts.size() >= 2 && parts.at(parts.size() - 2) == "tty";
}

// Lines "name /dev/prefix major minor-or-range type", such as
// "pty_slave /dev/pts 136 0-1048575 pty:slave".
std::optional<bool> fromTtyDrivers(dev_t device, const QString &systemRoot)
{
    QFile drivers(systemRoot + QStringLiteral("/proc/tty/drivers"));
    if (!drivers.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> lines = drivers.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Columns are padded with runs of spaces, which simplified() reduces to one. The empty
        // piece after the last newline drops out here.
        if (fields.size() < 4)
            continue;
        bool ok = false;
        // A field that is no number converts to 0 and would match major 0, hence the check of ok
        // after the conversion has set it.
        if (fields.at(2).toUInt(&ok) != major(device) || !ok)
            continue;
        const QList<QByteArray> range = fields.at(3).split('-');
        bool firstOk = false, lastOk = false;
        const quint64 first = range.at(0).toULongLong(&firstOk);
        // A lone minor is a range of one: "0" matches minor 0 only, while "0-1048575" matches
        // minor 3.
        const quint64 last = range.size() > 1 ? range.at(1).toULongLong(&lastOk) : first;
        if (firstOk && (range.size() == 1 || lastOk) && minor(device) >= first
            && minor(device) <= last)
            return true;
    }
    return false;
}

} // namespace

std::optional<bool> isTerminalDevice(dev_t device, const QString &systemRoot)
{
    // The test is whether an answer exists, not what it is: a listed false is returned too, and
    // the drivers are not asked.
    if (const std::optional<bool> listed = fromDeviceEntry(device, systemRoot))
        return listed;
    return fromTtyDrivers(device, systemRoot);
}

} // namespace velorin
