#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <deque>

namespace velorin {

// The receive buffer: the characters that wait for their terminator, and the two rules that cut
// messages off it. Characters arrive as the port's bytes (each one character, 0 to 255) and
// stay bytes while they wait, so the terminator is found with memchr and each message is turned
// into text once, when it is cut. A terminator that is empty, longer than one character or above
// 255 completes nothing: characters are only collected.
class ReceiveFramer
{
public:
    // Most characters that may wait for their terminator.
    static constexpr qsizetype kWaitingLimit = qsizetype(64) * 1024;

    // The asynchronous rule: appends input, then moves every complete message (terminator
    // included) to the back of messages, oldest first; what follows the last terminator waits.
    // The search remembers where it stopped, so every character is searched once however the
    // input is split.
    void append(QByteArrayView input, const QString &terminator, std::deque<QString> &messages);

    // Drops the oldest waiting characters so that at most limit remain; returns how many went.
    qsizetype bound(qsizetype limit = kWaitingLimit);

    // The synchronous send's rule, for a response collected from an empty buffer: appends input
    // and tells whether the response is complete, that is whether the first terminator that
    // arrived is the last character. A terminator that stands before the end can never become
    // the last, so such a response stays incomplete. Past limit the response is cut to limit
    // characters and reported as an overrun.
    enum class Response { Incomplete, Complete, Overrun };
    Response collect(QByteArrayView input, const QString &terminator,
                     qsizetype limit = kWaitingLimit);

    qsizetype size() const { return m_waiting.size(); }
    bool isEmpty() const { return m_waiting.isEmpty(); }
    // The waiting characters as text.
    QString text() const { return QString::fromLatin1(m_waiting); }
    // Forgets the waiting characters and where the searches stood.
    void clear();

private:
    // The terminator as the byte it is found as; -1 when no byte can be it.
    static int terminatorByte(const QString &terminator);

    QByteArray m_waiting;
    qsizetype m_searchFrom = 0;       // no terminator lies before this position
    int m_searchedFor = -1;           // the terminator byte m_searchFrom was found for
    qsizetype m_firstTerminator = -1; // the synchronous rule's first terminator, once found
};

} // namespace velorin
