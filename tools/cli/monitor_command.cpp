// velorin monitor: every message of a reader as it arrives, across lost links when asked.
#include "command_session.h"
#include "exit_status.h"
#include "interrupts.h"
#include "log_file.h"
#include "message_view.h"
#include "output.h"
#include "port_lookup.h"
#include "reader_open.h"
#include "subcommand.h"
#include "typed_lines.h"

#include <velorin/reader.h>
#include <velorin/runtime_error.h>
#include <velorin/user_folders.h>

#include <QCoreApplication>
#include <QTimer>

#include <functional>
#include <limits>
#include <memory>
#include <optional>

namespace velorin::cli {

namespace {

// Nothing ties this text to the code: when the option list in monitorCommand, the limits read in
// Shown, the record types or the exit statuses change, the text has to be changed by hand.
const char kHelp[] =
    R"(Usage: velorin monitor [PORT] [--raw | --hex] [--reconnect] [--count N] [--timeout S]
                       [--commands] [--no-length] [--log FILE] [--direct] [--settings TEXT]
                       [--json]

Opens the port and prints each message the reader sends as it arrives: the time, its length,
and for a card swipe the fields the control parsed from it (the masked tracks, the name, the
reader's serial number, the DUKPT key serial number and the Fluxsign status); any other message
(a command's answer) is shown as its text. A clear card number is never printed: the masked
fields are what the reader shows of the card, and should a reader send one in clear all the
same, it is masked as the reader would (first and last four digits).

Typing to it: when standard input is a terminal (or with --commands, whatever it is), each line
typed is sent to the reader as `velorin send` sends it (the length field after the first two
characters, the escapes \r \n \t \\ \xHH), and what went out ("sent") and its answer are shown
among the messages with their times. A line that starts with ! goes out as typed, without the
length field (!0003 sends 0003 and a carriage return); write a command that starts with ! as
\x21. An answer is awaited 1 s; lines typed meanwhile go out after it. Ctrl-D (the end of
input) ends the monitor once the last command has its answer.

PORT is COM5, 5, or a device path such as /dev/rfcomm0; without it, $VELORIN_PORT, else the
saved setting Port (velorin settings set Port 5).

With velorin serve running: when the service on $XDG_RUNTIME_DIR/velorin/serve.sock serves the
port, the monitor goes through it instead of opening the port, so that other monitors and sends
(and the service's other clients) use the reader at the same time; it says "via velorin serve".
The service's line settings are the port's then, and it reopens a lost link by itself; a lost
service is a lost link (with --reconnect the monitor goes on through the service once it runs
again; it does not take the port itself meanwhile).

Options:
  --raw            the whole message instead of its fields, escaped (\r \n \t \\ \xHH)
  --hex            the whole message, and each command sent, as a hexadecimal dump: the
                   offset, sixteen bytes a row, and the printable ASCII
  --reconnect      after a lost link, reopen the port as soon as the device is back
  --count N        end after N messages (answers to typed commands are not counted)
  --timeout S      end after S seconds (fractions allowed: 0.5; or milliseconds: 500ms), with
                   exit status 3
  --commands       read commands from standard input also when it is no terminal (a pipe, a
                   file); the end of input ends the monitor
  --no-length      send every typed command without the length field
  --log FILE       also append every record shown, as JSON lines (the records of --json,
                   masked as on the screen), to FILE, created with mode 0600; it must be a
                   regular file of yours (not a link, a FIFO or another user's file)
  --direct         open the port itself, even when velorin serve holds it
  --settings TEXT  line settings, default 9600,N,8,1
  --json           one JSON object per line: "open", "message", "sent", "response",
                   "no-answer", "link-lost", "waiting", "error", "timeout", "closed"

Ctrl-C closes the port and ends the monitor.
Exit status: 0 ended by Ctrl-C, the end of typed input or after --count messages; 1 the port
could not be opened, the log could not be opened, or the link (or the connection to velorin
serve) was lost without --reconnect;
2 usage; 3 --timeout passed.
)";

// At most four tries a second to reopen a lost port.
constexpr int kReconnectIntervalMs = 250;

// The record is taken by value, so the caller's own stays without the port; messageRecord knows no
// port, which is why it is added here.
QJsonObject withPort(QJsonObject record, const QString &port)
{
    record.insert(QStringLiteral("port"), port);
    return record;
}

// The time is UTC here, while the lines for people carry local time from stamp or timeText.
QJsonObject event(const char *type, const QString &port)
{
    return {{QStringLiteral("type"), QLatin1String(type)},
            {QStringLiteral("port"), port},
            {QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}};
}

// The port opened (again): its device, and its line settings, or, through velorin serve, that it
// is the service's (whose line settings are its own).
QJsonObject openRecord(const QString &port, const Reader &reader, const QString &settings,
                       bool again)
{
    QJsonObject record = event("open", port);
    record.insert(QStringLiteral("device"), reader.devicePath());
    if (reader.viaService())
        record.insert(QStringLiteral("via"), QStringLiteral("service"));
    else
        record.insert(QStringLiteral("settings"), settings);
    record.insert(QStringLiteral("again"), again);
    return record;
}

QString stamp(const Output &out)
{
    return out.paint(Colour::Dim, QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")))
        + QStringLiteral("  ");
}

QJsonObject errorRecord(const char *type, const QString &port, int number, const QString &text)
{
    QJsonObject record = event(type, port);
    record.insert(QStringLiteral("number"), number);
    record.insert(QStringLiteral("description"), text);
    return record;
}

// What both paths show alike: the reader's messages, its errors, a lost link, the typed session.
struct Shown
{
    // Members are initialised in the order declared, and the three options below read line, so it
    // has to stay ahead of them. Both references must outlive the event loop. --raw together with
    // --hex throws while Shown is being built, before monitor opens the port.
    const CommandLine &line;
    Output &out;
    const MessageForm form = messageForm(line);
    // 0, the value without the option, means no limit: message() counts only when count is above
    // 0.
    const int count = line.number("--count", 1, std::numeric_limits<int>::max(), 0);
    // At most a day, 86,400,000 ms, which fits the int that run() narrows it to.
    const qint64 timeoutMs = line.milliseconds("--timeout", 1, qint64{24} * 60 * 60 * 1000, 0);
    QString port = QString(); // as the command line named it
    int received = 0;

    void message(const CardSwipe &message)
    {
        // The message is reported before it is counted, so with --count 3 the third one is still
        // printed before the loop is told to end. A broken standard output is tested first and
        // ends the monitor as a failure even on the last counted message.
        const ShownMessage shown{QDateTime::currentDateTimeUtc(), message};
        out.report(withPort(messageRecord(shown, form), port), messageText(shown, form, out));
        if (out.broken())
            QCoreApplication::exit(ExitFailure);
        else if (count > 0 && ++received >= count)
            QCoreApplication::exit(ExitSuccess);
    }

    void error(int number, const QString &text)
    {
        out.report(
            errorRecord("error", port, number, text),
            stamp(out)
                + out.paint(Colour::Red,
                            QStringLiteral("error %1: %2").arg(QString::number(number), text)));
    }

    void linkLost(const QString &text)
    {
        QJsonObject record = event("link-lost", port);
        record.insert(QStringLiteral("description"), text);
        out.report(record,
                   stamp(out) + out.paint(Colour::Yellow, QStringLiteral("link lost: ") + text));
    }

    void waiting()
    {
        out.report(event("waiting", port),
                   stamp(out)
                       + QStringLiteral("waiting for %1 to come back; Ctrl-C ends.").arg(port));
    }

    // The typing session on link, when standard input is typed to (or --commands).
    std::pair<std::unique_ptr<CommandSession>, std::unique_ptr<TypedLines>> typing(Reader &reader)
    {
        // With neither a terminal nor --commands the pair holds two null pointers, and the monitor
        // only listens.
        if (!line.isSet("--commands") && !TypedLines::fromForegroundTerminal())
            return {};
        auto session =
            std::make_unique<CommandSession>(reader, out, port, form, !line.isSet("--no-length"));
        // The callbacks hold a bare pointer to the session. It stays good when the unique_ptr is
        // moved into the pair, and as a pair destroys its second member first, the typed lines are
        // gone before the session they call.
        auto typed = std::make_unique<TypedLines>(
            [session = session.get()](const QString &text) { session->type(text); },
            [session = session.get()] {
                // The end of input does not end the loop at once: exit waits until the session
                // calls back, so a command still under way can have its answer shown.
                session->whenSettled([] { QCoreApplication::exit(ExitSuccess); });
            });
        out.note(QStringLiteral(
            "Type a command and Enter to send it (!COMMAND: without the length field); "
            "Ctrl-D or Ctrl-C ends."));
        return {std::move(session), std::move(typed)};
    }

    // The timer is a local and so runs only during the loop. Whatever ends the loop (a signal, the
    // count, the timeout, a lost link) comes back as the status given to exit; then closing runs,
    // and the closed record comes last on each of these paths.
    int run(const std::function<void()> &closing)
    {
        QTimer deadline;
        if (timeoutMs > 0) {
            deadline.setSingleShot(true);
            // A coarse timer may end a 10 s monitor half a second early.
            deadline.setTimerType(Qt::PreciseTimer);
            QObject::connect(&deadline, &QTimer::timeout, [&] {
                // Divided as a double, so 500 ms is told as 0.5 s and not as 0.
                out.report(
                    event("timeout", port),
                    stamp(out)
                        + QStringLiteral("%1 s passed; ending.").arg(double(timeoutMs) / 1000));
                QCoreApplication::exit(ExitTimedOut);
            });
            deadline.start(int(timeoutMs));
        }
        const int status = QCoreApplication::exec();
        closing();
        out.report(event("closed", port), QStringLiteral("%1 closed.").arg(port));
        return status;
    }
};

// Sets things up in an order that matters: options are read first, so that a usage error leaves
// the port alone; the log is set before the port is opened, so that the first open record reaches
// it; handlers are connected before run() starts the loop. The locals are destroyed in reverse,
// which takes the timer and the typed session down before the reader they use, and the reader
// before the PortChoice whose temporary folder it may need.
int monitor(const CommandLine &line, Output &out)
{
    line.expectPositional(0, 1, "");
    Shown shown{line, out};
    const bool reconnect = line.isSet("--reconnect");
    const PortChoice port = choosePort(line.positional().value(0)); // none: the default port
    shown.port = port.name;
    if (line.isSet("--log"))
        out.setLog(std::make_unique<LogFile>(line.value("--log")));

    const Interrupts interrupts([](int) { QCoreApplication::exit(ExitSuccess); });

    Reader reader;
    // A port velorin serve holds is shared through it, unless the port must be this process's.
    reader.setDirect(line.isSet("--direct"));
    openPort(reader, port, line.value("--settings"));
    // Read back from the reader rather than from the option, which may be absent; the records of
    // later reopenings repeat this value.
    const QString settings = reader.lineSettings();
    if (reader.viaService()) {
        out.report(
            openRecord(port.name, reader, settings, false),
            QStringLiteral("%1 open (%2) via velorin serve (%3); waiting for messages, "
                           "Ctrl-C ends.")
                .arg(out.paint(Colour::Bold, port.name), reader.devicePath(), serviceSocketPath()));
        // A lost link is the service's to open again; the reader follows it back.
        reader.setReconnect(true);
    } else {
        out.report(openRecord(port.name, reader, settings, false),
                   QStringLiteral("%1 open (%2, %3); waiting for messages, Ctrl-C ends.")
                       .arg(out.paint(Colour::Bold, port.name), reader.devicePath(), settings));
    }
    const auto typing = shown.typing(reader);

    // The answers of typed commands are the session's.
    QObject::connect(&reader, &Reader::received, [&](const CardSwipe &message, int requestId) {
        // A request id other than 0 marks an answer; it is skipped here and so does not count
        // towards --count.
        if (requestId == 0)
            shown.message(message);
    });

    // After a lost link: reopen until the device is back; each new reason it stays away is told.
    QTimer retry;
    retry.setInterval(kReconnectIntervalMs);
    // The number of the refusal told last, 0 for none. With a try every 250 ms, the same reason
    // lasting 10 s would otherwise print some 40 lines; a reason that changes and changes back is
    // told each time.
    qint32 lastRefusal = 0;
    QObject::connect(&retry, &QTimer::timeout, [&] {
        if (const std::optional<RuntimeError> refused = reopen(reader)) {
            if (refused->number() != lastRefusal) {
                lastRefusal = refused->number();
                QJsonObject record = event("waiting", port.name);
                record.insert(QStringLiteral("error"),
                              QJsonObject{{QStringLiteral("number"), refused->number()},
                                          {QStringLiteral("description"), refused->description()}});
                out.report(record,
                           stamp(out)
                               + QStringLiteral("waiting for %1 to come back: error %2: %3")
                                     .arg(port.name, QString::number(refused->number()),
                                          refused->description()));
            }
            return;
        }
        // Stopped first, or the next tick would try to reopen a port that is already open.
        retry.stop();
        out.report(
            openRecord(port.name, reader, settings, true),
            stamp(out)
                + out.paint(
                    Colour::Green,
                    QStringLiteral("%1 open again (%2)").arg(port.name, reader.devicePath())));
    });

    // A refused reopen is told above and a refused command by the session, from their calls'
    // results; a lost link below.
    QObject::connect(&reader, &Reader::receiveErrorOccurred, [&](int number, const QString &text) {
        // A lost link has its own handler below; without this test it could be told twice, as an
        // error and as link-lost.
        if (number != LinkLost)
            shown.error(number, text);
    });
    QObject::connect(&reader, &Reader::linkLost, [&](const QString &text) {
        shown.linkLost(namedAsGiven(port, text));
        // Through the service the reader waits for it to open its reader again; the service
        // itself gone ends the monitor as a lost link does, unless told to reconnect.
        const bool followed = reader.reconnect();
        // Without --reconnect, a port opened directly ends the monitor here with status 1, and so
        // does a service that has gone away; a service that merely lost its device leads on to
        // waiting.
        if (!reconnect && !(followed && reader.viaService())) {
            QCoreApplication::exit(ExitFailure);
            return;
        }
        shown.waiting();
        // Only one side may reopen: a reader that follows reports its return through linkBack,
        // otherwise the timer does the work. Clearing lastRefusal makes the reason be told again
        // after a new loss, even when it is the same as last time.
        if (!followed) {
            lastRefusal = 0;
            retry.start();
        }
    });
    QObject::connect(&reader, &Reader::linkBack, [&](const QString &device) {
        out.report(openRecord(port.name, reader, settings, true),
                   stamp(out)
                       + out.paint(Colour::Green,
                                   QStringLiteral("%1 open again (%2)").arg(port.name, device)));
    });

    // The timer is stopped before the port is closed, so no tick can open it again.
    return shown.run([&] {
        retry.stop();
        reader.setOpen(false);
    });
}

} // namespace

// Each option that monitor and Shown read has its entry here; a second word means that it takes a
// value, as --count N does.
int monitorCommand(const QStringList &words)
{
    return runSubcommand("monitor", words,
                         {{"--raw"},
                          {"--hex"},
                          {"--reconnect"},
                          {"--count", "N"},
                          {"--timeout", "S"},
                          {"--commands"},
                          {"--no-length"},
                          {"--direct"},
                          {"--log", "FILE"},
                          {"--settings", "TEXT"}},
                         kHelp, monitor);
}

} // namespace velorin::cli
