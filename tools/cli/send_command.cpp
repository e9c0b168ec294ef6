// velorin send: one command to the reader, framed as the control frames it, and its answer.
#include "exit_status.h"
#include "interrupts.h"
#include "message_view.h"
#include "output.h"
#include "port_lookup.h"
#include "reader_open.h"
#include "subcommand.h"
#include "typed_command.h"

#include <velorin/command_framing.h>
#include <velorin/reader.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdlib>
#include <optional>

namespace velorin::cli {

namespace {

// The waits named in this text repeat values held in code: 24 hours is kLongestWaitMs, the 3
// seconds of --async are kAsyncWaitMs, and the default is kAnswerTimeoutMs. A change to one of
// them has to be made here too.
const char kHelp[] =
    R"(Usage: velorin send [PORT] COMMAND [--no-length] [--async] [--timeout S] [--raw | --hex]
                    [--direct] [--settings TEXT] [--json]

Sends COMMAND to the reader on PORT as the reader control sends it, prints what went out and
the answer. Every command ends in a carriage return; the control inserts a two-digit length
field after the first two characters ("0003" goes out as 000103 and a carriage return) unless
--no-length is given. COMMAND may hold the escapes \r \n \t \\ and \xHH; a carriage return
before its end or a line feed would make it two commands, and is refused.

By default the answer is the first message after the command that is not a card swipe (a swipe
that comes meanwhile is no answer, and is shown), if it comes within the time-out (default 1 s);
what came of it before then is shown, marked incomplete, and the answer, should it come within
as long again (at most 2 s), marked late. With --async the answer is the next
message the reader sends (which may be a swipe), shown as `velorin monitor` shows it, within at
least 3 seconds.

PORT is COM5, 5, or a device path such as /dev/rfcomm0; without it, $VELORIN_PORT, else the
saved setting Port (velorin settings set Port 5).

With velorin serve running: when the service on $XDG_RUNTIME_DIR/velorin/serve.sock serves the
port, the command goes out as the service's request instead (while a monitor runs, too), one at
a time with those of its other clients; it says "via velorin serve". The service's line
settings are the port's then.

Options:
  --no-length      send the command as it is, with its terminator (SendDataSyncWlen, SendDataWlen)
  --async          wait for the next message instead of collecting the answer
  --timeout S      how long to wait: seconds, fractions allowed (0.5), or milliseconds with ms
                   (500ms); default 1 s, with --async at least 3 s. A bare whole number from
                   100 up is milliseconds, as it used to be (2000 is 2 s); at most 24 hours
  --raw, --hex     the whole answer escaped, or as a hexadecimal dump (offset, sixteen bytes
                   a row, ASCII), also for a swipe and for the command sent
  --direct         open the port itself, even when velorin serve holds it
  --settings TEXT  line settings, default 9600,N,8,1
  --json           one JSON object per line: "sent", then "response" or "timeout" (and a
                   late "response")

Exit status: 0 an answer came; 1 the port could not be opened, or the control (or velorin
serve) could not send (the library's error number and text say why: 1010 the link was lost,
1008 the answer overflowed); 2 usage; 3 no complete answer within the time-out (velorin serve's
1011 too); 130 interrupted by Ctrl-C.
)";

constexpr int kLongestWaitMs = 24 * 60 * 60 * 1000;
// What SendData waits for the next message; it cannot be made shorter.
constexpr int kAsyncWaitMs = 3000;
// How much longer than its time-out a send waits for the reader (or velorin serve) to say there
// was no answer.
constexpr int kAnswerGraceMs = 2000;
// How much longer than the service holds a late answer owed its event may take to come.
constexpr int kLateEventMarginMs = 250;

// The bare record for "interrupted" and "timeout"; for a time-out the caller adds timeoutMs.
QJsonObject portRecord(const char *type, const QString &port)
{
    return {{QStringLiteral("type"), QLatin1String(type)}, {QStringLiteral("port"), port}};
}

// An answer, or what came of it before the time-out (not complete), or the answer that came
// after it (late).
void reportAnswer(Output &out, const QString &port, const CardSwipe &answer, MessageForm form,
                  bool complete, bool late = false)
{
    const ShownMessage shown{QDateTime::currentDateTimeUtc(), answer};
    QJsonObject record = messageRecord(shown, form);
    record.insert(QStringLiteral("type"), QStringLiteral("response"));
    record.insert(QStringLiteral("port"), port);
    record.insert(QStringLiteral("complete"), complete);
    if (late)
        record.insert(QStringLiteral("late"), true);
    out.report(record,
               QStringLiteral("%1 -> %2%3")
                   .arg(out.paint(Colour::Bold, port), messageText(shown, form, out),
                        late ? out.paint(Colour::Yellow, QStringLiteral("  (late)")) : QString()));
}

// After its time-out the answer of request id may still come: it is shown, marked late, if it
// comes within waitMs (the time the reader holds it owed), and so it is not left on the line to
// pass for the answer of the port's next command.
void showLateAnswer(Output &out, const QString &port, MessageForm form, Reader &reader, int id,
                    int waitMs)
{
    QEventLoop loop;
    std::optional<QString> late;
    QObject::connect(&reader, &Reader::lateAnswer, &loop, [&](int lateId, const QString &text) {
        if (lateId == id) {
            late = text;
            loop.quit();
        }
    });
    QTimer::singleShot(waitMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    if (late)
        reportAnswer(out, port, swipeFrom(*late), form, true, true);
}

int send(const CommandLine &line, Output &out)
{
    line.expectPositional(1, 2, "the port and the command");
    // One word is the command, to the default port.
    const bool portGiven = line.positional().size() == 2;
    if (!portGiven && defaultPort().isEmpty())
        throw UsageError(QStringLiteral("missing the port and the command (or a default port: "
                                        "velorin settings set Port 5, or VELORIN_PORT)"));
    const MessageForm form = messageForm(line);
    const bool async = line.isSet("--async");
    const bool withLength = !line.isSet("--no-length");
    // A bare whole number from 100 up is the older form, milliseconds: "--timeout 2000" is 2 s.
    const int timeoutMs = int(
        line.milliseconds("--timeout", 0, kLongestWaitMs, async ? kAsyncWaitMs : kAnswerTimeoutMs,
                          CommandLine::BareNumber::WholeFrom100IsMilliseconds));
    if (async && timeoutMs < kAsyncWaitMs)
        throw UsageError(
            QStringLiteral("with --async the wait is SendData's own, at least %1 ms (3 s)")
                .arg(kAsyncWaitMs));

    const QString command = typedCommand(line.positional().last());
    PortChoice port = choosePort(portGiven ? line.positional().at(0) : QString());

    // Refused before anything is shown as sent, as the reader and the service would refuse it.
    requireOneCommand(command, QStringLiteral("\r"));
    const QString framed = framedCommand(command, withLength);

    Reader reader;
    // A port velorin serve holds is shared through it, unless the port must be this process's.
    reader.setDirect(line.isSet("--direct"));
    const Interrupts interrupts([&](int) {
        // The port is let go and the tool ends here.
        reader.setOpen(false);
        port.privateFolder.reset();
        out.report(portRecord("interrupted", port.name),
                   QStringLiteral("interrupted; %1 closed.").arg(port.name));
        std::exit(ExitInterrupted);
    });
    openPort(reader, port, line.value("--settings"));
    const bool shared = reader.viaService();

    QJsonObject sent = sentRecord(QDateTime::currentDateTimeUtc(), framed, form);
    sent.insert(QStringLiteral("port"), port.name);
    sent.insert(QStringLiteral("device"), reader.devicePath());
    if (shared)
        sent.insert(QStringLiteral("via"), QStringLiteral("service"));
    sent.insert(QStringLiteral("timeoutMs"), timeoutMs);
    out.report(sent,
               QStringLiteral("%1 <- %2%3")
                   .arg(out.paint(Colour::Bold, port.name), sentText(framed, form),
                        shared ? QStringLiteral("  (via velorin serve)") : QString()));

    // The answer: with --async the next message, whatever it is; else the request's answer, the
    // first message that is not a card swipe. A failure says why (the library's number and text).
    std::optional<CardSwipe> answer;
    std::optional<RuntimeError> failure;
    int id = 0;
    QEventLoop loop;
    bool noAnswer = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (async) {
        QObject::connect(&reader, &Reader::received, &loop, [&](const CardSwipe &message) {
            if (!answer)
                answer = message;
            loop.quit();
        });
        if (!reader.send(command, withLength))
            failure = errorOf(reader);
    } else {
        // A swipe that comes meanwhile is no answer, but it is shown, as monitor shows it.
        QObject::connect(&reader, &Reader::received, &loop,
                         [&](const CardSwipe &message, int requestId) {
                             if (requestId != 0) {
                                 if (requestId == id)
                                     answer = message;
                                 loop.quit();
                                 return;
                             }
                             const ShownMessage shown{QDateTime::currentDateTimeUtc(), message};
                             QJsonObject record = messageRecord(shown, form);
                             record.insert(QStringLiteral("port"), port.name);
                             out.report(record,
                                        QStringLiteral("%1    %2")
                                            .arg(out.paint(Colour::Bold, port.name),
                                                 messageText(shown, form, out)));
                         });
        QObject::connect(&reader, &Reader::requestFailed, &loop,
                         [&](int failed, int number, const QString &text) {
                             if (failed == id && number != NoAnswer)
                                 failure = RuntimeError(number, text);
                             noAnswer = noAnswer || (failed == id && number == NoAnswer);
                             loop.quit();
                         });
        id = reader.request(command, {.withLength = withLength, .timeoutMs = timeoutMs});
        if (id == 0)
            failure = errorOf(reader);
    }
    // From here a lost link ends the send; the request's own failures come as requestFailed;
    // anything else the reader reports is shown as it comes.
    QObject::connect(&reader, &Reader::errorOccurred, &loop, [&](int number, const QString &text) {
        if (number == LinkLost) {
            if (!failure)
                failure = RuntimeError(number, text);
        } else if (!(number == ReceiveOverrun && id != 0)) {
            out.failure(text, number);
        }
        loop.quit();
    });
    if (!failure && !answer) {
        // A request ends with its own time-out (requestFailed); this is a guard.
        deadline.start(async ? timeoutMs : timeoutMs + kAnswerGraceMs);
        while (!answer && !failure && !noAnswer && deadline.isActive() && reader.isOpen())
            loop.exec();
    }

    if (failure) {
        out.failure(
            QStringLiteral("%1 could not send the command on %2: %3")
                .arg(shared ? QStringLiteral("velorin serve") : QStringLiteral("the control"),
                     port.name, namedAsGiven(port, failure->description())),
            failure->number());
        return ExitFailure;
    }
    if (answer) {
        reportAnswer(out, port.name, *answer, form, true);
        return ExitSuccess;
    }
    if (const QString part = reader.incompleteMessage(); !part.isEmpty())
        reportAnswer(out, port.name, swipeFrom(part), form, false);
    QJsonObject record = portRecord("timeout", port.name);
    record.insert(QStringLiteral("timeoutMs"), timeoutMs);
    out.report(record,
               out.paint(Colour::Yellow,
                         QStringLiteral("no complete answer within %1 ms").arg(timeoutMs)));
    // Through the service the late answer comes as its event, a little after the grace time.
    if (noAnswer && reader.isOpen())
        showLateAnswer(out, port.name, form, reader, id,
                       qMin(timeoutMs, Reader::kLateAnswerGraceMs)
                           + (shared ? kLateEventMarginMs : 0));
    return ExitTimedOut;
}

} // namespace

// The options listed with a second word take a value, which send() reads with value() or
// milliseconds(); the others are switches read with isSet().
int sendCommand(const QStringList &words)
{
    return runSubcommand("send", words,
                         {{"--no-length"},
                          {"--async"},
                          {"--timeout", "MS"},
                          {"--raw"},
                          {"--hex"},
                          {"--direct"},
                          {"--settings", "TEXT"}},
                         kHelp, send);
}

} // namespace velorin::cli
