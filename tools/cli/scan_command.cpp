// velorin scan: the control's port scan, with a line for each port as it is tried.
#include "exit_status.h"
#include "interrupts.h"
#include "message_view.h"
#include "output.h"
#include "port_lookup.h"
#include "reader_host.h"
#include "subcommand.h"

#include <QJsonArray>
#include <QStringList>

#include <cstdlib>

namespace velorin::cli {

namespace {

const char kHelp[] = R"(Usage: velorin scan [--timeout S] [--json]

Runs the reader control's port scan: every port of the port map whose device is present, from
the lowest number up, is opened and sent the probe 0003 (000103 and a carriage return on the
line); the first port whose reader answers is the result. Each port is given S seconds to
answer, so the scan can take S times the number of ports; a line tells which port is being
tried. Ports that cannot be opened (in use, no access) are skipped, and the line says why.

Options:
  --timeout S   seconds each port is given, 1 to 600; default 2
  --json        one JSON object per line: "scan", then "trying", "no-answer", "skipped" for the
                ports, and last "found" or "not-found"

Exit status: 0 a reader answered; 1 no reader found (or the scan failed); 2 usage;
130 interrupted by Ctrl-C.
)";

constexpr int kDefaultTimeoutSeconds = 2;

QJsonObject portRecord(const char *type, const PortEntry &entry)
{
    return {{QStringLiteral("type"), QLatin1String(type)}, {QStringLiteral("port"), entry.name},
            {QStringLiteral("number"), entry.number}, {QStringLiteral("device"), entry.devicePath}};
}

int scan(const CommandLine &line, Output &out)
{
    line.expectPositional(0, 0, "");
    const int timeout = line.number("--timeout", 1, 600, kDefaultTimeoutSeconds);

    // The ports the scan will try, in its order: those whose device is present.
    QList<PortEntry> ports;
    const PortMap map;
    const QList<PortEntry> entries = map.entries();
    for (const PortEntry &entry : entries)
        if (entry.deviceExists)
            ports.append(entry);
    QStringList names;
    for (const PortEntry &entry : std::as_const(ports))
        names.append(entry.name);
    out.report(
        {{QStringLiteral("type"), QStringLiteral("scan")},
         {QStringLiteral("ports"), QJsonArray::fromStringList(names)},
         {QStringLiteral("timeout"), timeout}},
        ports.isEmpty()
            ? QStringLiteral("No ports to scan in %1.").arg(escapedControls(map.portsFolder()))
            : QStringLiteral("Scanning %1, up to %2 s each; Ctrl-C stops.")
                  .arg(names.join(QLatin1Char(' ')))
                  .arg(timeout));

    ReaderHost host;
    const Interrupts interrupts([&](int) {
        host.close();
        out.report({{QStringLiteral("type"), QStringLiteral("interrupted")}}, QStringLiteral("interrupted."));
        std::exit(ExitInterrupted);
    });

    // The scan tells nothing of the ports it could not open: those passed over between two
    // ports it waited on are looked at again, to say why. next: the first port not yet told of;
    // waitedOn: the port being waited on, whose outcome is not told yet.
    qsizetype next = 0;
    qsizetype waitedOn = -1;
    const auto closeWaitedOn = [&] {
        if (waitedOn >= 0)
            out.report(portRecord("no-answer", ports.at(waitedOn)),
                       QStringLiteral("%1  no answer within %2 s").arg(ports.at(waitedOn).name).arg(timeout));
        waitedOn = -1;
    };
    const auto passOverUpTo = [&](qsizetype index) {
        for (; next < index; ++next) {
            const PortEntry &entry = ports.at(next);
            const PortCheck check = checkPort(entry);
            if (check.state == PortState::Free) { // it opened, and went away at once
                out.report(portRecord("no-answer", entry), QStringLiteral("%1  no answer").arg(entry.name));
                continue;
            }
            QJsonObject record = portRecord("skipped", entry);
            record.insert(QStringLiteral("error"), QJsonObject{{QStringLiteral("number"), check.error},
                                                               {QStringLiteral("description"), check.reason}});
            out.report(
                record,
                out.paint(Colour::Yellow,
                          QStringLiteral("%1  skipped, %2: error %3: %4")
                              .arg(escapedControls(entry.name), stateName(check.state),
                                   QString::number(check.error), escapedControls(check.reason))));
        }
    };
    const auto tryingAt = [&](qsizetype index) {
        closeWaitedOn();
        passOverUpTo(index);
        const PortEntry &entry = ports.at(index);
        out.report(portRecord("trying", entry),
                   QStringLiteral("%1  %2  trying...")
                       .arg(escapedControls(entry.name), escapedControls(entry.devicePath)));
        waitedOn = index;
        next = index + 1;
    };
    const auto indexOf = [&](const QString &name) {
        for (qsizetype i = 0; i < ports.size(); ++i)
            if (ports.at(i).name.compare(name, Qt::CaseInsensitive) == 0)
                return i;
        return qsizetype(-1);
    };

    const qint16 found = host.scan(qint16(timeout), [&](const QString &name) {
        const qsizetype index = indexOf(name);
        if (index >= next) // a port added to the folder meanwhile is not among those told of
            tryingAt(index);
    });
    if (found <= 0) {
        closeWaitedOn();
        passOverUpTo(ports.size());
        out.report({{QStringLiteral("type"), QStringLiteral("not-found")}},
                   out.paint(Colour::Red, QStringLiteral("no reader found")));
        return ExitFailure;
    }
    // A reader that answers at once may be done before its port was seen.
    const qsizetype foundIndex = indexOf(QStringLiteral("COM%1").arg(found));
    if (foundIndex >= next)
        tryingAt(foundIndex);
    const QString answer = host.scanAnswer();
    QJsonObject record{{QStringLiteral("type"), QStringLiteral("found")},
                       {QStringLiteral("port"), QStringLiteral("COM%1").arg(found)},
                       {QStringLiteral("number"), int(found)},
                       {QStringLiteral("device"), host.devicePath()},
                       {QStringLiteral("answer"), answer}};
    out.report(record, out.paint(Colour::Green, QStringLiteral("COM%1 answered: %2").arg(QString::number(found), escaped(answer))));
    return ExitSuccess;
}

} // namespace

int scanCommand(const QStringList &words)
{
    return runSubcommand("scan", words, {{"--timeout", "S"}}, kHelp, scan);
}

} // namespace velorin::cli
