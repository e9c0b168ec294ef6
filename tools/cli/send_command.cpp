// velorin send: one command to the reader, framed as the control frames it, and its answer.
#include "exit_status.h"
#include "interrupts.h"
#include "message_view.h"
#include "output.h"
#include "port_lookup.h"
#include "reader_host.h"
#include "subcommand.h"
#include "text_escapes.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <cstdlib>
#include <limits>
#include <optional>

namespace velorin::cli {

namespace {

const char kHelp[] =
    R"(Usage: velorin send PORT COMMAND [--no-length] [--async] [--timeout MS] [--raw | --hex]
                    [--settings TEXT] [--json]

Sends COMMAND to the reader on PORT as the reader control sends it, prints what went out and
the answer. Every command ends in a carriage return; the control inserts a two-digit length
field after the first two characters ("0003" goes out as 000103 and a carriage return) unless
--no-length is given. COMMAND may hold the escapes \r \n \t \\ and \xHH.

By default the answer is collected as SendDataSync does: until a message ends in the
terminator, or MS milliseconds (default 1000) pass. With --async the command goes out as
SendData sends it, and the answer is the next message the reader sends (which may be a swipe),
shown as `velorin monitor` shows it; SendData waits 3 seconds for it, and a longer --timeout
keeps listening after that.

PORT is COM5, 5, or a device path such as /dev/rfcomm0.

Options:
  --no-length      send the command as it is, with its terminator (SendDataSyncWlen, SendDataWlen)
  --async          wait for the next message instead of collecting the answer
  --timeout MS     how long to wait: default 1000; with --async at least 3000
  --raw, --hex     the whole answer escaped, or as hexadecimal bytes, also for a swipe
  --settings TEXT  line settings, default 9600,N,8,1
  --json           one JSON object per line: "sent", then "response" or "timeout"

Exit status: 0 an answer came; 1 the port could not be opened or the control could not send
(the library's error number and text say why: 1010 the link was lost, 1008 the answer overflowed);
2 usage; 3 no complete answer within the time-out; 130 interrupted by Ctrl-C.
)";

constexpr int kDefaultTimeoutMs = 1000;
// What SendData waits for the next message; it cannot be made shorter.
constexpr int kAsyncWaitMs = 3000;

QJsonObject portRecord(const char *type, const QString &port)
{
    return {{QStringLiteral("type"), QLatin1String(type)}, {QStringLiteral("port"), port}};
}

// An answer the synchronous send collected: the control parses none, so it has no fields.
ReaderMessage collected(const QString &response)
{
    ReaderMessage message;
    message.time = QDateTime::currentDateTimeUtc();
    message.text = response;
    return message;
}

void reportAnswer(Output &out, const QString &port, const ReaderMessage &answer, MessageForm form,
                  bool complete)
{
    QJsonObject record = messageRecord(answer, form);
    record.insert(QStringLiteral("type"), QStringLiteral("response"));
    record.insert(QStringLiteral("port"), port);
    record.insert(QStringLiteral("complete"), complete);
    out.report(record, QStringLiteral("%1 -> %2").arg(out.paint(Colour::Bold, port), messageText(answer, form, out)));
}

int send(const CommandLine &line, Output &out)
{
    line.expectPositional(2, 2, "the port and the command");
    const MessageForm form = messageForm(line);
    const bool async = line.isSet("--async");
    const bool withLength = !line.isSet("--no-length");
    const int timeoutMs = line.number("--timeout", 0, std::numeric_limits<qint32>::max(),
                                      async ? kAsyncWaitMs : kDefaultTimeoutMs);
    if (async && timeoutMs < kAsyncWaitMs)
        throw UsageError(QStringLiteral("with --async the wait is SendData's own, at least %1 ms").arg(kAsyncWaitMs));

    const QString typed = line.positional().at(1);
    for (const QChar c : typed) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            throw UsageError(QStringLiteral("the command holds a character that is not printable "
                                            "ASCII; write bytes as \\xHH"));
    }
    std::string why;
    const std::optional<std::string> bytes = velorin::sim::unescape(typed.toStdString(), &why);
    if (!bytes)
        throw UsageError(QStringLiteral("the command: %1").arg(QString::fromStdString(why)));
    if (bytes->empty())
        throw UsageError(QStringLiteral("the command is empty"));
    const QString command = QString::fromLatin1(bytes->data(), qsizetype(bytes->size()));
    PortChoice port = choosePort(line.positional().at(0));

    const QString framed = ReaderHost::framed(command, withLength);
    ReaderHost host;
    const Interrupts interrupts([&](int) {
        // The send's wait cannot be cut short; the port is let go and the tool ends here.
        host.close();
        port.privateFolder.reset();
        out.report(portRecord("interrupted", port.name), QStringLiteral("interrupted; %1 closed.").arg(port.name));
        std::exit(ExitInterrupted);
    });
    std::optional<ReaderMessage> answer;
    host.messageReceived = [&](const ReaderMessage &message) {
        if (!answer)
            answer = message;
    };
    // What the control reports while it sends is held back: when the send fails, the last of it
    // is why, and the failure says so with its number.
    bool sending = false;
    QList<QPair<qint32, QString>> reported;
    host.errorOccurred = [&](qint32 number, const QString &text) {
        if (sending)
            reported.append({number, text});
        else
            out.failure(text, number);
    };
    const auto afterSend = [&](bool done) {
        sending = false;
        const QList<QPair<qint32, QString>> errors = std::exchange(reported, {});
        for (qsizetype i = 0; i < errors.size() - (done ? 0 : 1); ++i)
            out.failure(errors.at(i).second, errors.at(i).first);
        if (done)
            return true;
        const QString failed =
            QStringLiteral("the control could not send the command on %1").arg(port.name);
        if (errors.isEmpty())
            out.failure(failed);
        else
            out.failure(QStringLiteral("%1: %2").arg(failed, errors.last().second),
                        errors.last().first);
        return false;
    };
    host.open(port.number, line.value("--settings"));

    QJsonObject sent = portRecord("sent", port.name);
    sent.insert(QStringLiteral("command"), framed);
    sent.insert(QStringLiteral("length"), framed.size());
    sent.insert(QStringLiteral("device"), host.devicePath());
    out.report(sent, QStringLiteral("%1 <- %2").arg(out.paint(Colour::Bold, port.name), escaped(framed)));

    if (async) {
        const QDeadlineTimer deadline(timeoutMs);
        sending = true;
        if (!afterSend(host.send(command, withLength)))
            return ExitFailure;
        while (!answer && !deadline.hasExpired() && host.isOpen())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, int(qMin<qint64>(deadline.remainingTime(), 100)));
    } else {
        QString response;
        sending = true;
        if (!afterSend(host.request(command, withLength, timeoutMs, &response)))
            return ExitFailure;
        // Complete when it ends in the terminator; what came before the time-out is shown too.
        if (response.endsWith(QLatin1Char('\r')))
            answer = collected(response);
        else if (!response.isEmpty())
            reportAnswer(out, port.name, collected(response), form, false);
    }

    if (answer) {
        reportAnswer(out, port.name, *answer, form, true);
        return ExitSuccess;
    }
    QJsonObject record = portRecord("timeout", port.name);
    record.insert(QStringLiteral("timeoutMs"), timeoutMs);
    out.report(record, out.paint(Colour::Yellow, QStringLiteral("no complete answer within %1 ms").arg(timeoutMs)));
    return ExitTimedOut;
}

} // namespace

int sendCommand(const QStringList &words)
{
    return runSubcommand("send", words,
                         {{"--no-length"}, {"--async"}, {"--timeout", "MS"}, {"--raw"}, {"--hex"},
                          {"--settings", "TEXT"}},
                         kHelp, send);
}

} // namespace velorin::cli
