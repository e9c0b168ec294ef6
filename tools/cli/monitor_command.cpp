// velorin monitor: every message of a reader as it arrives, across lost links when asked.
#include "command_session.h"
#include "exit_status.h"
#include "interrupts.h"
#include "log_file.h"
#include "message_view.h"
#include "output.h"
#include "port_lookup.h"
#include "reader_link.h"
#include "reader_open.h"
#include "service_connection.h"
#include "subcommand.h"
#include "typed_lines.h"

#include <velorin/reader.h>
#include <velorin/runtime_error.h>

#include <QCoreApplication>
#include <QTimer>

#include <functional>
#include <limits>
#include <memory>
#include <optional>

namespace velorin::cli {

namespace {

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
service ends the monitor with status 1.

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
could not be opened, the log could not be opened, the link was lost without --reconnect, or
the connection to velorin serve was lost;
2 usage; 3 --timeout passed.
)";

constexpr int kReconnectIntervalMs = 250;

QJsonObject withPort(QJsonObject record, const QString &port)
{
    record.insert(QStringLiteral("port"), port);
    return record;
}

QJsonObject event(const char *type, const QString &port)
{
    return {{QStringLiteral("type"), QLatin1String(type)},
            {QStringLiteral("port"), port},
            {QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}};
}

QJsonObject openRecord(const QString &port, const QString &device, const QString &settings,
                       bool again)
{
    QJsonObject record = event("open", port);
    record.insert(QStringLiteral("device"), device);
    record.insert(QStringLiteral("settings"), settings);
    record.insert(QStringLiteral("again"), again);
    return record;
}

QString stamp(const Output &out)
{
    return out.paint(Colour::Dim, QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")))
        + QStringLiteral("  ");
}

QJsonObject viaService(QJsonObject record)
{
    record.insert(QStringLiteral("via"), QStringLiteral("service"));
    return record;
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
    const CommandLine &line;
    Output &out;
    const MessageForm form = messageForm(line);
    const int count = line.number("--count", 1, std::numeric_limits<int>::max(), 0);
    const qint64 timeoutMs = line.milliseconds("--timeout", 1, qint64{24} * 60 * 60 * 1000, 0);
    QString port = QString(); // as the command line named it
    int received = 0;

    void message(const CardSwipe &message)
    {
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
    std::pair<std::unique_ptr<CommandSession>, std::unique_ptr<TypedLines>>
    typing(CommandLink &link)
    {
        if (!line.isSet("--commands") && !TypedLines::fromForegroundTerminal())
            return {};
        auto session =
            std::make_unique<CommandSession>(link, out, port, form, !line.isSet("--no-length"));
        auto typed = std::make_unique<TypedLines>(
            [session = session.get()](const QString &text) { session->type(text); },
            [session = session.get()] {
                session->whenSettled([] { QCoreApplication::exit(ExitSuccess); });
            });
        out.note(QStringLiteral(
            "Type a command and Enter to send it (!COMMAND: without the length field); "
            "Ctrl-D or Ctrl-C ends."));
        return {std::move(session), std::move(typed)};
    }

    int run(const std::function<void()> &closing)
    {
        QTimer deadline;
        if (timeoutMs > 0) {
            deadline.setSingleShot(true);
            // A coarse timer may end a 10 s monitor half a second early.
            deadline.setTimerType(Qt::PreciseTimer);
            QObject::connect(&deadline, &QTimer::timeout, [&] {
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

// The port that velorin serve holds, shared with the service's other clients: its events shown
// as the port's own messages would be, typed commands sent as the service's requests. A lost
// link is the service's to reopen; a lost service ends the monitor.
int monitorThroughService(Shown &shown, ServiceConnection &service)
{
    Output &out = shown.out;
    const QString &port = shown.port;
    QObject::connect(&service, &ServiceConnection::messageArrived,
                     [&](const CardSwipe &message) { shown.message(message); });
    QObject::connect(&service, &ServiceConnection::readerError,
                     [&](int number, const QString &text) { shown.error(number, text); });
    QObject::connect(&service, &ServiceConnection::linkLost, [&](const QString &text) {
        shown.linkLost(text);
        shown.waiting();
    });
    QObject::connect(&service, &ServiceConnection::linkBack, [&](const QString &device) {
        QJsonObject again = viaService(openRecord(port, device, QString(), true));
        again.remove(QStringLiteral("settings"));
        out.report(
            again,
            stamp(out)
                + out.paint(Colour::Green, QStringLiteral("%1 open again (%2)").arg(port, device)));
    });
    QObject::connect(&service, &ServiceConnection::connectionLost, [&](const QString &text) {
        out.failure(text);
        // From the loop: a service gone before the monitor's loop runs still ends it.
        QTimer::singleShot(0, [] { QCoreApplication::exit(ExitFailure); });
    });
    // Subscribed before "open" is shown: a swipe after it is never missed.
    service.subscribe();

    QJsonObject open = viaService(openRecord(port, service.device(), QString(), false));
    open.remove(QStringLiteral("settings")); // the service's own
    out.report(open,
               QStringLiteral("%1 open (%2) via velorin serve (%3); waiting for messages, "
                              "Ctrl-C ends.")
                   .arg(out.paint(Colour::Bold, port), service.device(), service.socketPath()));
    if (service.state() != QLatin1String("open")) {
        QJsonObject record = event("waiting", port);
        record.insert(QStringLiteral("error"),
                      QJsonObject{{QStringLiteral("number"), service.stateError()},
                                  {QStringLiteral("description"), service.stateErrorText()}});
        out.report(
            record,
            stamp(out)
                + QStringLiteral("waiting for velorin serve to open %1: error %2: %3")
                      .arg(port, QString::number(service.stateError()), service.stateErrorText()));
    }
    const auto typing = shown.typing(service);
    return shown.run([] {});
}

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
    // A port the service holds is shared through it; a device path outside the ports folder has
    // no number the service could know it by.
    if (!line.isSet("--direct") && !port.privateFolder) {
        if (const std::unique_ptr<ServiceConnection> service =
                ServiceConnection::serving(port.number))
            return monitorThroughService(shown, *service);
    }

    Reader reader;
    reader.setDirect(true); // the service, if any, was asked above
    ReaderLink link(reader);
    openPort(reader, port, line.value("--settings"));
    const QString settings = reader.lineSettings();
    out.report(openRecord(port.name, reader.devicePath(), settings, false),
               QStringLiteral("%1 open (%2, %3); waiting for messages, Ctrl-C ends.")
                   .arg(out.paint(Colour::Bold, port.name), reader.devicePath(), settings));
    const auto typing = shown.typing(link);

    // The answers of typed commands are the session's.
    QObject::connect(&reader, &Reader::received, [&](const CardSwipe &message, int requestId) {
        if (requestId == 0)
            shown.message(message);
    });

    // After a lost link: reopen until the device is back; each new reason it stays away is told.
    QTimer retry;
    retry.setInterval(kReconnectIntervalMs);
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
        retry.stop();
        out.report(
            openRecord(port.name, reader.devicePath(), settings, true),
            stamp(out)
                + out.paint(
                    Colour::Green,
                    QStringLiteral("%1 open again (%2)").arg(port.name, reader.devicePath())));
    });

    // A refused reopen is told above and a refused command by the session, from their calls'
    // results; a lost link below.
    QObject::connect(&reader, &Reader::receiveErrorOccurred, [&](int number, const QString &text) {
        if (number != LinkLost)
            shown.error(number, text);
    });
    QObject::connect(&reader, &Reader::linkLost, [&](const QString &text) {
        shown.linkLost(namedAsGiven(port, text));
        if (!reconnect) {
            QCoreApplication::exit(ExitFailure);
            return;
        }
        lastRefusal = 0;
        shown.waiting();
        retry.start();
    });

    return shown.run([&] {
        retry.stop();
        reader.setOpen(false);
    });
}

} // namespace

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
