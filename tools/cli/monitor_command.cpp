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

#include <QCoreApplication>
#include <QTimer>

#include <limits>
#include <memory>
#include <optional>

namespace velorin::cli {

namespace {

const char kHelp[] =
    R"(Usage: velorin monitor [PORT] [--raw | --hex] [--reconnect] [--count N] [--timeout S]
                       [--commands] [--no-length] [--log FILE] [--settings TEXT] [--json]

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
  --settings TEXT  line settings, default 9600,N,8,1
  --json           one JSON object per line: "open", "message", "sent", "response",
                   "no-answer", "link-lost", "waiting", "error", "timeout", "closed"

Ctrl-C closes the port and ends the monitor.
Exit status: 0 ended by Ctrl-C, the end of typed input or after --count messages; 1 the port
could not be opened, the log could not be opened, or the link was lost without --reconnect;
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
    return {{QStringLiteral("type"), QLatin1String(type)}, {QStringLiteral("port"), port},
            {QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}};
}

QJsonObject openRecord(const QString &port, const QString &device, const QString &settings, bool again)
{
    QJsonObject record = event("open", port);
    record.insert(QStringLiteral("device"), device);
    record.insert(QStringLiteral("settings"), settings);
    record.insert(QStringLiteral("again"), again);
    return record;
}

QString stamp(const Output &out)
{
    return out.paint(Colour::Dim, QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"))) + QStringLiteral("  ");
}

int monitor(const CommandLine &line, Output &out)
{
    line.expectPositional(0, 1, "");
    const MessageForm form = messageForm(line);
    const bool reconnect = line.isSet("--reconnect");
    const int count = line.number("--count", 1, std::numeric_limits<int>::max(), 0);
    const qint64 timeoutMs = line.milliseconds("--timeout", 1, 24 * 60 * 60 * 1000, 0);
    const bool typing = line.isSet("--commands") || TypedLines::fromForegroundTerminal();
    const PortChoice port = choosePort(line.positional().value(0)); // none: the default port
    if (line.isSet("--log"))
        out.setLog(std::make_unique<LogFile>(line.value("--log")));

    Reader reader;
    const Interrupts interrupts([](int) { QCoreApplication::exit(ExitSuccess); });
    openPort(reader, port, line.value("--settings"));
    const QString settings = reader.lineSettings();
    out.report(openRecord(port.name, reader.devicePath(), settings, false),
               QStringLiteral("%1 open (%2, %3); waiting for messages, Ctrl-C ends.")
                   .arg(out.paint(Colour::Bold, port.name), reader.devicePath(), settings));

    std::unique_ptr<CommandSession> session;
    std::unique_ptr<TypedLines> typed;
    if (typing) {
        session = std::make_unique<CommandSession>(reader, out, port.name, form,
                                                   !line.isSet("--no-length"));
        typed = std::make_unique<TypedLines>(
            [&](const QString &text) { session->type(text); },
            [&] { session->whenSettled([] { QCoreApplication::exit(ExitSuccess); }); });
        out.note(QStringLiteral(
            "Type a command and Enter to send it (!COMMAND: without the length field); "
            "Ctrl-D or Ctrl-C ends."));
    }

    int received = 0;
    QObject::connect(&reader, &Reader::messageReceived, [&](const QString &message) {
        const ShownMessage shown{QDateTime::currentDateTimeUtc(), swipeFrom(message)};
        out.report(withPort(messageRecord(shown, form), port.name), messageText(shown, form, out));
        if (out.broken())
            QCoreApplication::exit(ExitFailure);
        else if (count > 0 && ++received >= count)
            QCoreApplication::exit(ExitSuccess);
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

    QObject::connect(&reader, &Reader::errorOccurred, [&](int number, const QString &text) {
        if (retry.isActive() || number == LinkLost || (session && session->isSending()))
            return; // a refused reopen is told above, a lost link below, a refused command by the
                    // session
        QJsonObject record = event("error", port.name);
        record.insert(QStringLiteral("number"), number);
        record.insert(QStringLiteral("description"), text);
        out.report(
            record,
            stamp(out)
                + out.paint(Colour::Red,
                            QStringLiteral("error %1: %2").arg(QString::number(number), text)));
    });
    QObject::connect(&reader, &Reader::linkLost, [&](const QString &text) {
        QJsonObject record = event("link-lost", port.name);
        record.insert(QStringLiteral("description"), text);
        out.report(record,
                   stamp(out)
                       + out.paint(Colour::Yellow,
                                   QStringLiteral("link lost: ") + namedAsGiven(port, text)));
        if (!reconnect) {
            QCoreApplication::exit(ExitFailure);
            return;
        }
        lastRefusal = 0;
        out.report(event("waiting", port.name),
                   stamp(out) + QStringLiteral("waiting for %1 to come back; Ctrl-C ends.").arg(port.name));
        retry.start();
    });

    if (timeoutMs > 0) {
        QTimer::singleShot(int(timeoutMs), [&] {
            out.report(event("timeout", port.name),
                       stamp(out)
                           + QStringLiteral("%1 s passed; ending.").arg(double(timeoutMs) / 1000));
            QCoreApplication::exit(ExitTimedOut);
        });
    }
    const int status = QCoreApplication::exec();
    typed.reset();
    retry.stop();
    reader.setOpen(false);
    out.report(event("closed", port.name), QStringLiteral("%1 closed.").arg(port.name));
    return status;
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
                          {"--log", "FILE"},
                          {"--settings", "TEXT"}},
                         kHelp, monitor);
}

} // namespace velorin::cli
