// velorin ports: the port map, with whether each port can be opened right now.
#include "exit_status.h"
#include "output.h"
#include "port_lookup.h"
#include "subcommand.h"

#include <QJsonObject>
#include <QStringList>

#include <algorithm>

namespace velorin::cli {

namespace {

const char kHelp[] = R"(Usage: velorin ports [--verbose] [--json]

Lists the ports the reader control can open, ascending by number: the port, its device, whether
an entry in the ports folder maps it or it was detected, whether it can be opened right now, and
what the device is. To find out, each present port is opened exclusively and closed again, as
the port scan does (nothing is written to it).

States: free; in use (another program holds it); no access (permission denied); missing (the
entry's device is not there); unavailable (the device refused, for another reason).

Options:
  --verbose   also the entry's path, the /dev/serial/by-id link, USB vendor and product, maker
              and serial number, the Bluetooth address and channel of an rfcomm device, and
              why a port cannot be opened
  --json      one JSON object per line: {"type":"folder",...}, then {"type":"port",...} each

The ports folder is $VELORIN_PORTS_DIR, else $XDG_CONFIG_HOME/velorin/ports, else
~/.config/velorin/ports; VELORIN_DETECT_PORTS=0 lists its entries alone (docs/serial.md).

Exit status: 0 listed (also when there are no ports), 2 usage.
)";

Colour stateColour(PortState state)
{
    switch (state) {
    case PortState::Free: return Colour::Green;
    case PortState::InUse: return Colour::Yellow;
    default: return Colour::Red;
    }
}

QJsonObject detailsRecord(const PortDetails &details)
{
    QJsonObject record;
    const auto text = [&](const char *key, const QString &value) {
        if (!value.isEmpty())
            record.insert(QLatin1String(key), value);
    };
    text("byIdPath", details.byIdPath);
    text("manufacturer", details.manufacturer);
    text("product", details.product);
    text("serialNumber", details.serialNumber);
    text("bluetoothAddress", details.bluetoothAddress);
    if (details.usbVendorId)
        record.insert(QStringLiteral("usbVendorId"), int(*details.usbVendorId));
    if (details.usbProductId)
        record.insert(QStringLiteral("usbProductId"), int(*details.usbProductId));
    if (details.bluetoothChannel)
        record.insert(QStringLiteral("bluetoothChannel"), *details.bluetoothChannel);
    return record;
}

// The verbose lines under a port: label, then value.
QList<std::pair<QString, QString>> detailLines(const PortEntry &entry, const PortDetails &details,
                                               const PortCheck &check)
{
    QList<std::pair<QString, QString>> lines;
    if (!entry.entryPath.isEmpty())
        lines.append({QStringLiteral("entry"), entry.entryPath});
    if (!details.byIdPath.isEmpty())
        lines.append({QStringLiteral("by-id"), details.byIdPath});
    if (details.usbVendorId || !details.manufacturer.isEmpty() || !details.serialNumber.isEmpty()) {
        QStringList usb;
        if (details.usbVendorId && details.usbProductId)
            usb.append(QStringLiteral("%1:%2").arg(*details.usbVendorId, 4, 16, QLatin1Char('0'))
                           .arg(*details.usbProductId, 4, 16, QLatin1Char('0')));
        for (const QString &part : {details.manufacturer, details.product})
            if (!part.isEmpty())
                usb.append(part);
        if (!details.serialNumber.isEmpty())
            usb.append(QStringLiteral("serial ") + details.serialNumber);
        lines.append({QStringLiteral("USB"), usb.join(QStringLiteral(", "))});
    }
    if (!details.bluetoothAddress.isEmpty())
        lines.append({QStringLiteral("Bluetooth"),
                      details.bluetoothAddress
                          + (details.bluetoothChannel ? QStringLiteral(" channel %1").arg(*details.bluetoothChannel)
                                                      : QString())});
    if (check.state != PortState::Free)
        lines.append({QStringLiteral("why"), QStringLiteral("error %1: %2").arg(QString::number(check.error), check.reason)});
    return lines;
}

int listPorts(const CommandLine &line, Output &out)
{
    line.expectPositional(0, 0, "");
    const bool verbose = line.isSet("--verbose");
    const PortMap map;
    const bool fromEnvironment = !qEnvironmentVariableIsEmpty("VELORIN_PORTS_DIR");
    out.report({{QStringLiteral("type"), QStringLiteral("folder")},
                {QStringLiteral("path"), map.portsFolder()},
                {QStringLiteral("fromEnvironment"), fromEnvironment}},
               QStringLiteral("Ports folder: %1%2")
                   .arg(escapedControls(map.portsFolder()),
                        fromEnvironment ? QStringLiteral(" (VELORIN_PORTS_DIR)") : QString()));

    const QList<PortEntry> entries = map.entries();
    if (entries.isEmpty()) {
        out.note(QStringLiteral("No ports. Give a device a number with an entry, e.g.\n"
                                "  mkdir -p %1 && ln -s /dev/rfcomm0 %1/COM5")
                     .arg(escapedControls(map.portsFolder())));
        return ExitSuccess;
    }
    // A file name or link target may hold any character but "/" and NUL; one line a port.
    qsizetype nameWidth = 0, deviceWidth = 0;
    for (const PortEntry &entry : entries) {
        nameWidth = std::max(nameWidth, escapedControls(entry.name).size());
        deviceWidth = std::max(deviceWidth, escapedControls(entry.devicePath).size());
    }
    for (const PortEntry &entry : entries) {
        const PortCheck check = checkPort(entry);
        const PortDetails details = verbose ? portDetails(entry.devicePath) : PortDetails();
        const QString mapped = entry.entryPath.isEmpty() ? QStringLiteral("detected") : QStringLiteral("entry");

        QJsonObject record{{QStringLiteral("type"), QStringLiteral("port")},
                           {QStringLiteral("number"), entry.number},
                           {QStringLiteral("name"), entry.name},
                           {QStringLiteral("device"), entry.devicePath},
                           {QStringLiteral("description"), entry.description},
                           {QStringLiteral("mapped"), mapped},
                           {QStringLiteral("state"), stateName(check.state)},
                           {QStringLiteral("inUse"), check.state == PortState::InUse}};
        if (!entry.entryPath.isEmpty())
            record.insert(QStringLiteral("entry"), entry.entryPath);
        if (check.state != PortState::Free)
            record.insert(QStringLiteral("error"), QJsonObject{{QStringLiteral("number"), check.error},
                                                               {QStringLiteral("description"), check.reason}});
        if (verbose)
            record.insert(QStringLiteral("details"), detailsRecord(details));

        QStringList text{
            QStringLiteral("%1  %2  %3  %4  %5")
                .arg(out.paint(Colour::Bold, escapedControls(entry.name).leftJustified(nameWidth)),
                     escapedControls(entry.devicePath).leftJustified(deviceWidth),
                     mapped.leftJustified(8),
                     out.paint(stateColour(check.state), stateName(check.state).leftJustified(11)),
                     escapedControls(entry.description))};
        if (verbose) {
            for (const auto &[label, value] : detailLines(entry, details, check))
                text.append(QStringLiteral("      %1  %2")
                                .arg(out.paint(Colour::Dim, label.leftJustified(9)),
                                     escapedControls(value)));
        }
        out.report(record, text.join(QLatin1Char('\n')));
    }
    return ExitSuccess;
}

} // namespace

int portsCommand(const QStringList &words)
{
    return runSubcommand("ports", words, {{"--verbose"}}, kHelp, listPorts);
}

} // namespace velorin::cli
