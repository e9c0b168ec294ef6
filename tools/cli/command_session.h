#pragma once

#include "message_view.h"

#include <velorin/runtime_error.h>

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace velorin {
class Reader;
}

namespace velorin::cli {

class Output;

// The commands typed into a monitor: each line goes out as a request of the reader, as `velorin
// send` sends it (on the port, or through velorin serve; framed by the control, the escapes of
// typedCommand(), the length field unless withLength is false or the line starts with "!"), and
// what went out ("sent") and its answer ("response", or "no-answer" after kAnswerTimeoutMs, then
// maybe a "response" marked late when it comes after all) are shown among the monitor's
// messages, each with its time. The answer is the first message after the command that is not a
// card swipe; swipes meanwhile are the monitor's, as ever. Lines typed while an answer is awaited
// wait for it and go out after it, in order, each shown as it goes out. A line that cannot be
// sent is said ("not sent: ...") and the session goes on.
class CommandSession : public QObject
{
public:
    CommandSession(Reader &reader, Output &out, const QString &port, MessageForm form,
                   bool withLength);

    void type(const QString &line);
    // settled runs once no command waits for its answer or to go out any more: at once, or when
    // the last has its answer or has gone without one.
    void whenSettled(std::function<void()> settled);

private:
    struct Typed
    {
        QString command;
        QString framed;
        bool withLength;
    };

    void sendNext();
    void answered(int id, const velorin::CardSwipe &answer);
    void failed(int id, int number, const QString &text);
    // The answer of a command that had none within its time, come after it.
    void lateAnswer(int id, const QString &answer);
    // The awaited answer has come or failed: the next line goes out, or the session is settled.
    void done();

    Reader &m_reader;
    Output &m_out;
    QString m_port;
    MessageForm m_form;
    bool m_withLength;
    QList<Typed> m_queue; // typed, not sent yet
    int m_waitingId = 0;  // the request whose answer is awaited, 0 for none
    QString m_waitingFramed;
    int m_owedId = 0; // the last command without an answer in time, whose answer may come late
    QString m_owedFramed;
    std::function<void()> m_settled;
};

} // namespace velorin::cli
