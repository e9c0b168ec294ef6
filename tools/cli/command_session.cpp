/*
 * Sends typed lines to a Reader one at a time and reports each sending and its outcome as a JSON
 * record with a matching line of text. type() checks and queues a line, sendNext() sends the head
 * of the queue when nothing is awaited, and the reader's signals lead through answered() or
 * failed() to done(), which starts the next. m_waitingId is the gate between them: while it is not
 * 0, nothing more goes out. A late answer is matched against a separate id, so it can arrive while
 * a newer command waits.
 */
#include "command_session.h"

#include "command_line.h"
#include "output.h"
#include "reader_open.h"
#include "typed_command.h"

#include <velorin/command_framing.h>
#include <velorin/reader.h>
#include <velorin/runtime_error.h>

#include <QDateTime>

namespace velorin::cli {

namespace {

// A line that starts with this goes out as it is typed, without the length field.
constexpr char16_t kWithoutLength = u'!';

QJsonObject withPort(QJsonObject record, const QString &port)
{
    record.insert(QStringLiteral("port"), port);
    return record;
}

} // namespace

CommandSession::CommandSession(Reader &reader, Output &out, const QString &port, MessageForm form,
                               bool withLength)
    : m_reader(reader), m_out(out), m_port(port), m_form(form), m_withLength(withLength)
{
    // A message with id 0 answers no request and is passed over here. Giving this as the context
    // object ends the connection when the session is destroyed.
    connect(&m_reader, &Reader::received, this, [this](const CardSwipe &message, int id) {
        if (id != 0)
            answered(id, message);
    });
    connect(&m_reader, &Reader::requestFailed, this, &CommandSession::failed);
    connect(&m_reader, &Reader::lateAnswer, this, &CommandSession::lateAnswer);
}

void CommandSession::type(const QString &line)
{
    if (line.isEmpty())
        return;
    // Only the first "!" is taken off, so "!!X" sends "!X". It is also taken off when the session
    // already sends without the length field.
    const bool withLength = m_withLength && !line.startsWith(kWithoutLength);
    const QString typed = line.startsWith(kWithoutLength) ? line.mid(1) : line;
    QString command;
    QString framed;
    // The line is checked before it is queued, so a bad one is reported at once even while an
    // earlier command waits. framed is kept for display; the request is given command and
    // withLength instead.
    try {
        command = typedCommand(typed);
        if (withLength)
            requireLengthFieldFits(command);
        framed = framedCommand(command, withLength);
    } catch (const UsageError &error) {
        m_out.failure(QStringLiteral("not sent: %1").arg(error.message()));
        return;
    } catch (const RuntimeError &error) {
        m_out.failure(QStringLiteral("not sent: %1").arg(error.description()), error.number());
        return;
    }
    m_queue.append({command, framed, withLength});
    sendNext();
}

void CommandSession::sendNext()
{
    // A refused request leaves m_waitingId at 0, so the loop goes on to the next line. With a
    // single attempt, a refusal would leave the rest of the queue waiting with no signal to
    // restart it.
    while (m_waitingId == 0 && !m_queue.isEmpty()) {
        const Typed next = m_queue.takeFirst();
        const int id = m_reader.request(
            next.command, {.withLength = next.withLength, .timeoutMs = kAnswerTimeoutMs});
        if (id == 0) {
            const RuntimeError refused = errorOf(m_reader);
            m_out.failure(QStringLiteral("not sent: %1").arg(refused.description()),
                          refused.number());
            continue;
        }
        m_waitingId = id;
        m_waitingFramed = next.framed;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        m_out.report(withPort(sentRecord(now, next.framed, m_form), m_port),
                     QStringLiteral("%1  %2  %3")
                         .arg(m_out.paint(Colour::Dim, timeText(now)),
                              m_out.paint(Colour::Bold, QStringLiteral("sent")),
                              sentText(next.framed, m_form)));
    }
}

void CommandSession::answered(int id, const CardSwipe &answer)
{
    // A signal for another request must not end the current wait, or the next line would go out
    // too early.
    if (id != m_waitingId)
        return;
    const ShownMessage shown{QDateTime::currentDateTimeUtc(), answer};
    QJsonObject record = withPort(messageRecord(shown, m_form), m_port);
    // insert() replaces a value already stored under the key, so the type is "response" whatever
    // messageRecord() put there.
    record.insert(QStringLiteral("type"), QStringLiteral("response"));
    record.insert(QStringLiteral("complete"), true);
    m_out.report(record, messageText(shown, m_form, m_out));
    done();
}

void CommandSession::failed(int id, int number, const QString &text)
{
    if (id != m_waitingId)
        return;
    const QString framed = m_waitingFramed;
    if (number == NoAnswer) {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // A partial answer is reported first, as a response with complete false; the no-answer
        // record below follows in either case.
        if (const QString part = m_reader.incompleteMessage(); !part.isEmpty()) {
            const ShownMessage shown{now, swipeFrom(part)};
            QJsonObject record = withPort(messageRecord(shown, m_form), m_port);
            record.insert(QStringLiteral("type"), QStringLiteral("response"));
            record.insert(QStringLiteral("complete"), false);
            m_out.report(record,
                         messageText(shown, m_form, m_out) + QStringLiteral("  (incomplete)"));
        }
        // There is room for one owed command. A newer time-out replaces an older one, whose late
        // answer lateAnswer() then ignores.
        m_owedId = id;
        m_owedFramed = framed;
        QJsonObject record = withPort(sentRecord(now, framed, MessageForm::Raw), m_port);
        record.insert(QStringLiteral("type"), QStringLiteral("no-answer"));
        record.remove(QStringLiteral("length"));
        record.insert(QStringLiteral("timeoutMs"), kAnswerTimeoutMs);
        m_out.report(record,
                     QStringLiteral("%1  %2").arg(
                         m_out.paint(Colour::Dim, timeText(now)),
                         m_out.paint(Colour::Yellow,
                                     QStringLiteral("no complete answer to %1 within %2 ms")
                                         .arg(sentText(framed, MessageForm::Raw))
                                         .arg(kAnswerTimeoutMs))));
    } else if (number != LinkLost && number != ReceiveOverrun) {
        // A lost link and an overrun are the monitor's to say; they end every waiting command.
        m_out.failure(
            QStringLiteral("no answer to %1: %2").arg(sentText(framed, MessageForm::Raw), text),
            number);
    }
    // Reached after the errors left unreported above too, so the queue moves on after every kind
    // of failure.
    done();
}

void CommandSession::lateAnswer(int id, const QString &answer)
{
    if (id != m_owedId)
        return;
    // Cleared so that a repeated signal for this id is ignored; m_owedFramed stays, as the report
    // below still names the command.
    m_owedId = 0;
    const ShownMessage shown{QDateTime::currentDateTimeUtc(), swipeFrom(answer)};
    QJsonObject record = withPort(messageRecord(shown, m_form), m_port);
    record.insert(QStringLiteral("type"), QStringLiteral("response"));
    record.insert(QStringLiteral("complete"), true);
    record.insert(QStringLiteral("late"), true);
    record.insert(QStringLiteral("command"), sentText(m_owedFramed, MessageForm::Raw));
    m_out.report(record,
                 messageText(shown, m_form, m_out)
                     + m_out.paint(Colour::Yellow,
                                   QStringLiteral("  (late: the answer to %1)")
                                       .arg(sentText(m_owedFramed, MessageForm::Raw))));
}

void CommandSession::whenSettled(std::function<void()> settled)
{
    m_settled = std::move(settled);
    // No waiting id also means an empty queue, because sendNext() stops only at a request in
    // progress or at the end of the queue. The exchange empties m_settled before the call, so the
    // callback runs once and may register another.
    if (m_waitingId == 0)
        std::exchange(m_settled, {})();
}

void CommandSession::done()
{
    // Must be cleared before sendNext(), whose loop does not run while an id is set. The id is
    // tested again afterwards because sendNext() may have started another request, and then the
    // session is not settled yet.
    m_waitingId = 0;
    m_waitingFramed.clear();
    sendNext();
    if (m_waitingId == 0 && m_settled)
        std::exchange(m_settled, {})();
}

} // namespace velorin::cli
