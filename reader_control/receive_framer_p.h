#pragma once

#include <QString>

#include <deque>

namespace velorin {

// Cuts the messages that end with a one-character terminator off the front of the receive
// buffer. It remembers where its last search stopped, so every character is searched once
// however the input is split, and each read costs time in proportion to its own length.
class ReceiveFramer
{
public:
    // Most characters that may wait in the buffer for their terminator.
    static constexpr qsizetype kWaitingLimit = qsizetype(64) * 1024;

    // Appends input to buffer, then moves every complete message (terminator included) from
    // the buffer to the back of messages, oldest first; what follows the last terminator stays.
    // An empty terminator, or one of two or more characters, completes nothing: the input is
    // only appended (a longer terminator can never be the buffer's last character on its own).
    void append(QString &buffer, const QString &input, const QString &terminator,
                std::deque<QString> &messages);

    // Drops the oldest characters so that at most limit remain; returns how many it dropped.
    qsizetype bound(QString &buffer, qsizetype limit = kWaitingLimit);

    // The buffer was emptied or replaced by someone else: search it again from its start.
    void reset() { m_searchFrom = 0; }

private:
    qsizetype m_searchFrom = 0; // no terminator lies before this position
    QChar m_searchedFor;        // the terminator m_searchFrom was found for
};

} // namespace velorin
