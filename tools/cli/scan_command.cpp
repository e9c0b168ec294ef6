// velorin scan: the control's port scan, with a line for each port as it is tried.
#include "exit_status.h"
#include "interrupts.h"
#include "message_view.h"
#include "output.h"
#include "port_lookup.h"
#include "subcommand.h"

#include <velorin/reader.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QStringList>

#include <cstdlib>
#include <utility>

namespace velorin::cli {

namespace {

// Looks for a reader by probing ports one after another, and tells each step as a text line or a
// JSON record. The ports are resolved first into a list used for the report and for naming ports
// later, while the probing itself is left to Reader::scan. That works through signals: handlers
// connected beforehand report the progress and keep the answer and the port found in locals of
// scan(), and the finishing signal ends the event loop. Only then is the result reported and
// turned into the exit status.
const char kHelp[] = R"(Usage: velorin scan [--port PORT ...] [--timeout S] [--direct] [--json]

Runs the reader control's port scan: every port of the port map whose device is present, from
the lowest number up, is opened and sent the probe 0003 (000103 and a carriage return on the
line); the first port whose reader answers is the result. Each port is given S seconds to
answer, so the scan can take S times the number of ports; a line tells which port is being
tried. Ports that cannot be opened (in use, no access) are skipped, and the line says why.
With --port only the ports named are tried, in that order, so that the probe goes to no other
device. A port velorin serve holds is tried through the service (its line says "through velorin
serve"), one request among those of its other clients, and so are the ports it serves that the
ports folder lacks; with --direct every port is opened by the scan itself, as send --direct and
monitor --direct open theirs, and a port velorin serve holds is skipped as in use.

Options:
  --port PORT   a port to try: COM5, 5, or a device path the ports folder names; again for
                more
  --timeout S   how long each port is given: seconds, fractions allowed (0.5), or
                milliseconds with ms (500ms); 0.1 to 600 s, default 2
  --direct      open every port itself, even those velorin serve holds
  --json        one JSON object per line: "scan", then "trying", "no-answer", "skipped" for the
                ports, and last "found" or "not-found"; "via": "service" in those of a port
                tried through velorin serve

Exit status: 0 a reader answered; 1 no reader found (or the scan failed); 2 usage;
130 interrupted by Ctrl-C.
)";

// The help text states this default in seconds (2), so the two have to change together.
constexpr qint64 kDefaultTimeoutMs = 2000;

// Builds the fields that the "trying", "no-answer" and "skipped" records share. The "via" field is
// present only for a port tried through the service; otherwise it is left out, not set to false.
QJsonObject portRecord(const char *type, const PortEntry &entry, bool throughService)
{
    QJsonObject record{{QStringLiteral("type"), QLatin1String(type)},
                       {QStringLiteral("port"), entry.name},
                       {QStringLiteral("number"), entry.number},
                       {QStringLiteral("device"), entry.devicePath}};
    if (throughService)
        record.insert(QStringLiteral("via"), QStringLiteral("service"));
    return record;
}

// How the reader's scan tells a port it tries through velorin serve: "DEVICE through velorin
// serve", the step's text.
bool triedThroughService(const QString &text)
{
    // The match hangs on the exact wording, leading space included: "/dev/rfcomm0 through velorin
    // serve" gives true, "/dev/rfcomm0" alone false. If the reader's wording changes, this must
    // follow, or the records lose their "via".
    return text.endsWith(QLatin1String(" through velorin serve"));
}

int scan(const CommandLine &line, Output &out)
{
    line.expectPositional(0, 0, "");
    // The bounds are 100 and 600000 ms, so the value still fits an int when it is handed to
    // Reader::scan. For "500ms" this is 500, and the seconds shown are 0.5.
    const qint64 timeoutMs =
        line.milliseconds("--timeout", 100, qint64{600} * 1000, kDefaultTimeoutMs);
    const double timeout = double(timeoutMs) / 1000; // what the lines and records say: seconds

    // The ports the scan will try, in its order: those named, or those whose device is present.
    QList<PortEntry> ports;
    // Numbers in the order given, without repeats. This list, not the entries in ports, is what
    // the scan receives; left empty it means that no port was named and the reader chooses for
    // itself.
    QList<int> named;
    const PortMap map;
    for (const QString &port : line.values("--port")) {
        const PortChoice choice = choosePort(port);
        // The scan goes by port numbers of the ports folder, so a device the folder does not name
        // is refused here, before the Reader exists and any port is opened.
        if (choice.privateMap)
            throw UsageError(QStringLiteral("%1 is not in the ports folder; name it there first "
                                            "(velorin ports --add)")
                                 .arg(port));
        // Two spellings of one port count once, at the place of the first: "--port COM5 --port 5"
        // tries port 5 a single time.
        if (named.contains(choice.number))
            continue;
        named.append(choice.number);
        // The map may have no entry for a named port. A default entry then stands in, with its
        // number and name filled in from the choice, so that the port can still be reported.
        PortEntry entry = map.entryFor(choice.name).value_or(PortEntry());
        entry.number = choice.number;
        entry.name = choice.name;
        ports.append(entry);
    }
    // This selection serves the opening line and the names only. The reader gets the empty list
    // and makes its own choice, which is why entryOf below has to cope with a number that is not
    // in ports.
    if (named.isEmpty()) {
        const QList<PortEntry> entries = map.entries();
        for (const PortEntry &entry : entries)
            if (entry.deviceExists)
                ports.append(entry);
    }
    QStringList names;
    for (const PortEntry &entry : std::as_const(ports))
        names.append(entry.name);
    // An empty list is told but does not end the tool: the scan still runs, as velorin serve may
    // hold ports that the folder lacks.
    out.report(
        {{QStringLiteral("type"), QStringLiteral("scan")},
         {QStringLiteral("ports"), QJsonArray::fromStringList(names)},
         {QStringLiteral("timeout"), timeout}},
        ports.isEmpty()
            ? QStringLiteral("No ports to scan in %1.").arg(escapedControls(map.portsFolder()))
            : QStringLiteral("Scanning %1, up to %2 s each; Ctrl-C stops.")
                  .arg(names.join(QLatin1Char(' ')))
                  .arg(timeout));

    Reader reader;
    reader.setDirect(line.isSet("--direct"));
    // Declared after reader, so it is destroyed before it, and the handler's reference to the
    // reader stays valid for as long as the handler is installed.
    const Interrupts interrupts([&](int) {
        // The port being tried is let go (and its lock with it) before the tool ends.
        reader.setOpen(false);
        out.report({{QStringLiteral("type"), QStringLiteral("interrupted")}},
                   QStringLiteral("interrupted."));
        // std::exit does not destroy the locals of scan(), so the Reader's destructor never runs
        // on this path; the explicit setOpen(false) above is what closes the port.
        std::exit(ExitInterrupted);
    });

    // Returns a copy, so the entry made up for an unlisted number can be returned as well. Number
    // 7 without an entry is shown as COM7, with no device path set.
    const auto entryOf = [&](int number) {
        for (const PortEntry &entry : std::as_const(ports))
            if (entry.number == number)
                return entry;
        PortEntry added; // a port added to the folder meanwhile
        added.number = number;
        added.name = QStringLiteral("COM%1").arg(number);
        return added;
    };
    // Stays -1 until scanFinished sets it; the check after the event loop takes zero or less as no
    // reader found.
    int found = -1;
    QString answer;
    // Only the text of the Trying step tells whether the service is used, so it is remembered here
    // for the step that ends the port. That step takes it with std::exchange, which resets it to
    // false for the next port.
    bool throughService = false; // the port being tried
    QObject::connect(
        &reader, &Reader::scanProgress,
        [&](int number, Reader::ScanStep step, int error, const QString &text) {
            const PortEntry entry = entryOf(number);
            switch (step) {
            case Reader::ScanStep::Trying:
                throughService = triedThroughService(text);
                out.report(
                    portRecord("trying", entry, throughService),
                    QStringLiteral("%1  %2  trying...").arg(entry.name, escapedControls(text)));
                break;
            // Nothing is reported yet: the answer is kept for the single "found" record, written
            // once scanFinished has named the port.
            case Reader::ScanStep::Answered: answer = text; break;
            case Reader::ScanStep::Silent:
                // Error 0 means that the time ran out with nothing wrong on the port; another
                // number means that the wait ended with an error, which the line then gives with
                // its text.
                out.report(
                    portRecord("no-answer", entry, std::exchange(throughService, false)),
                    error == 0
                        ? QStringLiteral("%1  no answer within %2 s").arg(entry.name).arg(timeout)
                        : QStringLiteral("%1  no answer: error %2: %3")
                              .arg(entry.name, QString::number(error), escapedControls(text)));
                break;
            case Reader::ScanStep::Skipped: {
                QJsonObject record =
                    portRecord("skipped", entry, std::exchange(throughService, false));
                // The record carries the description as it came, while the line for the terminal
                // passes it through escapedControls.
                record.insert(QStringLiteral("error"),
                              QJsonObject{{QStringLiteral("number"), error},
                                          {QStringLiteral("description"), text}});
                out.report(record,
                           out.paint(Colour::Yellow,
                                     QStringLiteral("%1  skipped, %2: error %3: %4")
                                         .arg(entry.name, stateName(stateOfError(error)),
                                              QString::number(error), escapedControls(text))));
                break;
            }
            }
        });
    // QCoreApplication::exit does nothing unless the event loop is running, so this counts on the
    // signal arriving during exec() below. The 0 is not used as a result; found decides the exit
    // status.
    QObject::connect(&reader, &Reader::scanFinished, [&](int port) {
        found = port;
        QCoreApplication::exit(0);
    });
    // Started only after both handlers are connected, so that no step goes unreported.
    reader.scan(int(timeoutMs), named);
    QCoreApplication::exec();

    if (found <= 0) {
        out.report({{QStringLiteral("type"), QStringLiteral("not-found")}},
                   out.paint(Colour::Red, QStringLiteral("no reader found")));
        return ExitFailure;
    }
    // The reader is asked for its device path, and below whether it goes through the service,
    // before setOpen(false) lets the port go; keep that order.
    QJsonObject record{{QStringLiteral("type"), QStringLiteral("found")},
                       {QStringLiteral("port"), QStringLiteral("COM%1").arg(found)},
                       {QStringLiteral("number"), found},
                       {QStringLiteral("device"), reader.devicePath()},
                       {QStringLiteral("answer"), answer}};
    if (reader.viaService())
        record.insert(QStringLiteral("via"), QStringLiteral("service"));
    // The three-argument arg() fills the places in one pass, so a "%1" or "%3" inside the reader's
    // answer is left as it is.
    out.report(record,
               out.paint(Colour::Green,
                         QStringLiteral("COM%1 answered: %2%3")
                             .arg(QString::number(found), escaped(answer),
                                  reader.viaService() ? QStringLiteral("  (via velorin serve)")
                                                      : QString())));
    reader.setOpen(false);
    return ExitSuccess;
}

} // namespace

// An option listed with a second string takes a value; one without, as --direct, is a switch. A
// new option needs its entry here, its text in kHelp, and the same spelling where scan() reads it.
int scanCommand(const QStringList &words)
{
    return runSubcommand("scan", words, {{"--port", "PORT"}, {"--timeout", "S"}, {"--direct"}},
                         kHelp, scan);
}

} // namespace velorin::cli
