// velorin ports: the port map, with whether each port can be opened right now.
#include "exit_status.h"
#include "output.h"
#include "port_lookup.h"
#include "subcommand.h"

#include <QJsonObject>
#include <QList>
#include <QStringList>

#include <algorithm>

namespace velorin::cli {

namespace {

// The --add usage splits its two words: PORT is the option's value, TARGET a positional word that
// addEntry picks up. A change to the options here has to be matched in portsCommand's list and in
// the isSet and value calls below.
const char kHelp[] = R"(Usage: velorin ports [--verbose] [--json]
       velorin ports --add PORT TARGET [--json]
       velorin ports --remove PORT [--json]

Lists the ports the reader control can open, ascending by number: the port, its device, whether
an entry in the ports folder maps it or it was detected, whether it can be opened right now, and
what the device is. To find out, each present port is opened exclusively and closed again, as
the port scan does (nothing is written to it).

States: free; in use (another program holds it: which one, where the system says); no access
(permission denied); missing (the entry's device is not there); unavailable (the device refused,
for another reason).

Options:
  --verbose        also the entry's path and the identity it names the reader by, the
                   /dev/serial/by-id link, USB vendor and product, maker and serial number, the
                   Bluetooth address and channel of an rfcomm device, and why a port cannot be
                   opened
  --add PORT TARGET
                   writes the entry PORT (COM5 or 5) into the ports folder; TARGET is a device
                   path (/dev/rfcomm0, /dev/serial/by-id/...) or the reader by what it is:
                   usb:VID:PID[:SERIAL] (hex ids, e.g. usb:0403:6001:A1B2C3) or
                   bt:AA:BB:CC:DD:EE:FF[:CHANNEL] (a bound rfcomm device); the port is then
                   whichever device answers to it when it is opened
  --remove PORT    takes the entry PORT out of the ports folder
  --json      one JSON object per line: {"type":"folder",...}, then {"type":"port",...} each

The ports folder is $VELORIN_PORTS_DIR, else $XDG_CONFIG_HOME/velorin/ports, else
~/.config/velorin/ports; VELORIN_DETECT_PORTS=0 lists its entries alone (docs/serial.md).

Exit status: 0 listed (also when there are no ports), added or removed; 1 the entry could not
be written, or there is no entry to remove; 2 usage.
)";

// NoAccess, Missing and Unavailable share red through the default, and so would a state added to
// PortState without a case of its own.
Colour stateColour(PortState state)
{
    switch (state) {
    case PortState::Free: return Colour::Green;
    case PortState::InUse: return Colour::Yellow;
    default: return Colour::Red;
    }
}

// Keys appear only for what is known, so a consumer has to test for presence; a device with no
// details gives an empty object.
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
    // The test is for presence, not for a nonzero id. The record carries ids as plain numbers, so
    // hex 0403 becomes 1027 here, while detailLines prints the four hex digits.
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
    if (!portIdentity(entry).isEmpty())
        lines.append({QStringLiteral("identity"), portIdentity(entry)});
    if (!details.byIdPath.isEmpty())
        lines.append({QStringLiteral("by-id"), details.byIdPath});
    // A vendor id, maker or serial number is enough to bring up the USB line; a product name alone
    // is not.
    if (details.usbVendorId || !details.manufacturer.isEmpty() || !details.serialNumber.isEmpty()) {
        QStringList usb;
        // The pair is printed when both halves are known, padded to four lower-case hex digits:
        // 0x403 and 0x6001 give "0403:6001".
        if (details.usbVendorId && details.usbProductId)
            usb.append(QStringLiteral("%1:%2")
                           .arg(*details.usbVendorId, 4, 16, QLatin1Char('0'))
                           .arg(*details.usbProductId, 4, 16, QLatin1Char('0')));
        for (const QString &part : {details.manufacturer, details.product})
            if (!part.isEmpty())
                usb.append(part);
        if (!details.serialNumber.isEmpty())
            usb.append(QStringLiteral("serial ") + details.serialNumber);
        lines.append({QStringLiteral("USB"), usb.join(QStringLiteral(", "))});
    }
    // The channel is shown as a suffix of the address, so without an address it gets no line,
    // although detailsRecord still carries it.
    if (!details.bluetoothAddress.isEmpty())
        lines.append({QStringLiteral("Bluetooth"),
                      details.bluetoothAddress
                          + (details.bluetoothChannel
                                 ? QStringLiteral(" channel %1").arg(*details.bluetoothChannel)
                                 : QString())});
    // The two-argument arg() replaces both markers in one pass, so a "%1" inside the library's
    // text is left as it stands.
    if (check.state != PortState::Free)
        lines.append(
            {QStringLiteral("why"),
             QStringLiteral("error %1: %2").arg(QString::number(check.error), check.reason)});
    return lines;
}

// The entry's one line, as the listing shows it, and its record.
void reportPort(Output &out, const PortMap &map, const PortEntry &entry, bool verbose,
                qsizetype nameWidth, qsizetype deviceWidth, QJsonObject record)
{
    // Checked once, because the check opens the device; the record, the colour and the "why" line
    // all draw on this one answer.
    const PortCheck check = checkPort(entry, map);
    const PortDetails details = verbose ? portDetails(entry.devicePath) : PortDetails();
    // Asked for a port in use and no other. An empty result there means that the holder is
    // unknown: the record then has no "holder" key, and holderText supplies the words.
    const std::optional<PortHolder> holder =
        check.state == PortState::InUse ? holderOf(entry) : std::nullopt;
    const QString mapped =
        entry.entryPath.isEmpty() ? QStringLiteral("detected") : QStringLiteral("entry");

    // The caller has already put "type" into the record, and addEntry "target" as well; the keys
    // added here must not reuse those names, since insert replaces an existing value. Values go in
    // raw, as escaping is for the text lines.
    record.insert(QStringLiteral("number"), entry.number);
    record.insert(QStringLiteral("name"), entry.name);
    record.insert(QStringLiteral("device"), entry.devicePath);
    record.insert(QStringLiteral("description"), entry.description);
    record.insert(QStringLiteral("mapped"), mapped);
    record.insert(QStringLiteral("state"), stateName(check.state));
    record.insert(QStringLiteral("inUse"), check.state == PortState::InUse);
    if (!entry.entryPath.isEmpty())
        record.insert(QStringLiteral("entry"), entry.entryPath);
    if (!portIdentity(entry).isEmpty())
        record.insert(QStringLiteral("identity"), portIdentity(entry));
    if (check.state != PortState::Free)
        record.insert(QStringLiteral("error"),
                      QJsonObject{{QStringLiteral("number"), check.error},
                                  {QStringLiteral("description"), check.reason}});
    if (holder)
        record.insert(QStringLiteral("holder"), holderRecord(*holder));
    if (verbose)
        record.insert(QStringLiteral("details"), detailsRecord(details));

    // Padding comes before painting, so that colour codes cannot count towards a column's width.
    // The fixed widths are those of the longest words: 8 for "detected", 11 for "unavailable".
    // leftJustified never shortens, so a width of 0 leaves the name as it is.
    QStringList text{
        QStringLiteral("%1  %2  %3  %4  %5")
            .arg(out.paint(Colour::Bold, escapedControls(entry.name).leftJustified(nameWidth)),
                 escapedControls(entry.devicePath).leftJustified(deviceWidth),
                 mapped.leftJustified(8),
                 out.paint(stateColour(check.state), stateName(check.state).leftJustified(11)),
                 escapedControls(entry.description))};
    // Who holds a port in use is worth a line even without --verbose: it is what to do next.
    if (check.state == PortState::InUse)
        text.append(QStringLiteral("      %1").arg(holderText(holder)));
    // Values are escaped here because paths and device strings come from outside the program. The
    // label width of 9 fits "Bluetooth", the longest one.
    if (verbose) {
        for (const auto &[label, value] : detailLines(entry, details, check))
            text.append(
                QStringLiteral("      %1  %2")
                    .arg(out.paint(Colour::Dim, label.leftJustified(9)), escapedControls(value)));
    }
    out.report(record, text.join(QLatin1Char('\n')));
}

// portNumberOf answers 0 for anything that is no port number, which is free to mean failure
// because ports start at 1. "COM5" and "5" both give 5; "0" or a device path raises UsageError,
// before the ports folder is changed.
qint32 entryNumber(const QString &argument)
{
    const qint32 number = portNumberOf(argument);
    if (number == 0)
        throw UsageError(
            QStringLiteral("\"%1\" is not a port: give COM and a number from 1 to 32767 "
                           "(COM5), or the number alone (5)")
                .arg(argument));
    return number;
}

// Writes the entry, then looks it up again to report what the port now resolves to. Both words of
// the command line are checked before the folder is touched.
int addEntry(const CommandLine &line, Output &out, const PortMap &map)
{
    line.expectPositional(1, 1,
                          "what the entry names: a device path, usb:VID:PID[:SERIAL] or "
                          "bt:AA:BB:CC:DD:EE:FF[:CHANNEL]");
    const qint32 number = entryNumber(line.value("--add"));
    const QString target = line.positional().at(0);
    map.addEntry(number, target);
    // Looked up by the normalised name, so "5" and "com5" both ask for "COM5".
    const std::optional<PortEntry> entry = map.entryFor(QStringLiteral("COM%1").arg(number));
    out.note(QStringLiteral("COM%1 -> %2 added in %3")
                 .arg(QString::number(number), escapedControls(target),
                      escapedControls(map.portsFolder())));
    // Without a resolved entry the note above is the whole output, and the exit status is still
    // success. Verbose is fixed to true, whatever the command line says, and the widths are 0
    // because a single line has nothing to align with.
    if (entry)
        reportPort(out, map, *entry, true, 0, 0,
                   {{QStringLiteral("type"), QStringLiteral("added")},
                    {QStringLiteral("target"), target}});
    return ExitSuccess;
}

int removeEntry(const CommandLine &line, Output &out, const PortMap &map)
{
    line.expectPositional(0, 0, "");
    const qint32 number = entryNumber(line.value("--remove"));
    const QString name = QStringLiteral("COM%1").arg(number);
    // A false result becomes a message and exit status 1, not an exception, so scripts can tell it
    // from a usage error, which is 2.
    if (!map.removeEntry(number)) {
        out.failure(QStringLiteral("no entry %1 in %2").arg(name, map.portsFolder()));
        return ExitFailure;
    }
    out.report({{QStringLiteral("type"), QStringLiteral("removed")},
                {QStringLiteral("name"), name},
                {QStringLiteral("folder"), map.portsFolder()}},
               QStringLiteral("%1 removed from %2").arg(name, escapedControls(map.portsFolder())));
    return ExitSuccess;
}

// Runs one of three actions: add, remove or, with neither option, the listing.
int listPorts(const CommandLine &line, Output &out)
{
    const PortMap map = PortMap();
    // Tested before either action starts, so a refused command line changes nothing.
    if (line.isSet("--add") && line.isSet("--remove"))
        throw UsageError(QStringLiteral("--add and --remove exclude each other"));
    if (line.isSet("--add"))
        return addEntry(line, out, map);
    if (line.isSet("--remove"))
        return removeEntry(line, out, map);
    // Checked this late because --add needs a positional word; each action states its own count.
    line.expectPositional(0, 0, "");
    const bool verbose = line.isSet("--verbose");
    // A variable that is set but empty counts as not set here.
    const bool fromEnvironment = !qEnvironmentVariableIsEmpty("VELORIN_PORTS_DIR");
    // Reported before the ports are read, so the folder comes first even when there are none to
    // list.
    out.report({{QStringLiteral("type"), QStringLiteral("folder")},
                {QStringLiteral("path"), map.portsFolder()},
                {QStringLiteral("fromEnvironment"), fromEnvironment}},
               QStringLiteral("Ports folder: %1%2")
                   .arg(escapedControls(map.portsFolder()),
                        fromEnvironment ? QStringLiteral(" (VELORIN_PORTS_DIR)") : QString()));

    // One snapshot serves both loops below, so the widths belong to exactly the ports that are
    // printed.
    const QList<PortEntry> entries = map.entries();
    if (entries.isEmpty()) {
        out.note(QStringLiteral("No ports. Give a device a number with an entry, e.g.\n"
                                "  mkdir -p %1 && ln -s /dev/rfcomm0 %1/COM5")
                     .arg(escapedControls(map.portsFolder())));
        return ExitSuccess;
    }
    // A file name or link target may hold any character but "/" and NUL; one line a port.
    qsizetype nameWidth = 0, deviceWidth = 0;
    // Measured on the escaped text, the form that is printed: an escaped character takes more
    // columns than the raw one. COM5 and COM12 give a name width of 5.
    for (const PortEntry &entry : entries) {
        nameWidth = std::max(nameWidth, escapedControls(entry.name).size());
        deviceWidth = std::max(deviceWidth, escapedControls(entry.devicePath).size());
    }
    // Ports are checked and reported one after another, so a port that is slow to open delays the
    // lines after it, not those before.
    for (const PortEntry &entry : entries)
        reportPort(out, map, entry, verbose, nameWidth, deviceWidth,
                   {{QStringLiteral("type"), QStringLiteral("port")}});
    return ExitSuccess;
}

} // namespace

// Declares which options take a value: --verbose stands alone, while --add and --remove each
// consume the next word as PORT. listPorts then does the work.
int portsCommand(const QStringList &words)
{
    return runSubcommand("ports", words, {{"--verbose"}, {"--add", "PORT"}, {"--remove", "PORT"}},
                         kHelp, listPorts);
}

} // namespace velorin::cli
