/*
 * Cuts the bytes received from a serial port into messages at a one-byte terminator. Two paths
 * share the waiting buffer: append queues finished messages as text and keeps the rest, while
 * collect gathers one response and only reports its state. Each path keeps its own search
 * position, and collect counts on a clear before each new response.
 */
#include "serial/receive_framer_p.h"

#include <cstring>

namespace velorin {

int ReceiveFramer::terminatorByte(const QString &terminator)
{
    if (terminator.size() != 1 || terminator.front().unicode() > 0xFF)
        return -1;
    return terminator.front().unicode();
}

void ReceiveFramer::append(QByteArrayView input, const QString &terminator,
                           std::deque<QString> &messages)
{
    const int term = terminatorByte(terminator);
    if (term < 0) {
        // The search position stays put, so these bytes are still searched once a usable
        // terminator is given.
        m_waiting.append(input);
        return;
    }
    // The waiting bytes were searched for the old terminator only, so a new one starts again from
    // the front.
    if (term != m_searchedFor) {
        m_searchedFor = term;
        m_searchFrom = 0;
    }
    // Nothing waiting: messages are cut straight from the input, and only what follows the
    // last terminator is kept.
    const bool inPlace = m_waiting.isEmpty();
    if (inPlace)
        m_searchFrom = 0;
    else
        m_waiting.append(input);
    const char *const data = inPlace ? input.data() : m_waiting.constData();
    const qsizetype size = inPlace ? input.size() : m_waiting.size();
    qsizetype start = 0;
    for (qsizetype from = m_searchFrom; from < size;) {
        const auto *hit =
            static_cast<const char *>(std::memchr(data + from, term, size_t(size - from)));
        if (!hit)
            break;
        // One past the terminator: "AB;CD;E" with ";" is cut at 3 and 6, and "E" waits.
        const qsizetype end = hit - data + 1;
        messages.push_back(QString::fromLatin1(data + start, end - start));
        start = from = end;
    }
    // One removal per read, whatever the number of messages it completed.
    if (inPlace)
        m_waiting = QByteArray(data + start, size - start);
    else if (start == size)
        m_waiting.clear();
    else if (start > 0)
        m_waiting.remove(0, start);
    m_searchFrom = m_waiting.size();
}

qsizetype ReceiveFramer::bound(qsizetype limit)
{
    const qsizetype excess = m_waiting.size() - limit;
    if (excess <= 0)
        return 0;
    m_waiting.remove(0, excess);
    // Positions shift with the removal: dropping 10 bytes turns 14 into 4, and 6 into 0.
    m_searchFrom = qMax<qsizetype>(0, m_searchFrom - excess);
    return excess;
}

ReceiveFramer::Response ReceiveFramer::collect(QByteArrayView input, const QString &terminator,
                                               qsizetype limit)
{
    const qsizetype searchFrom = m_waiting.size();
    m_waiting.append(input);
    if (m_waiting.size() > limit) {
        m_waiting.truncate(limit);
        return Response::Overrun;
    }
    // Only the new characters are searched: the first terminator, once found, stays the first.
    const int term = terminatorByte(terminator);
    if (term >= 0 && m_firstTerminator < 0) {
        const char *const data = m_waiting.constData();
        if (const void *hit =
                std::memchr(data + searchFrom, term, size_t(m_waiting.size() - searchFrom)))
            m_firstTerminator = static_cast<const char *>(hit) - data;
    }
    // With ";", "OK;" has its terminator at 2 and size 3, so it is complete; "OK;X" has size 4 and
    // is not.
    return m_firstTerminator >= 0 && m_firstTerminator == m_waiting.size() - 1
        ? Response::Complete
        : Response::Incomplete;
}

void ReceiveFramer::clear()
{
    m_waiting.clear();
    m_searchFrom = 0;
    // A position left from the last response would stop collect from searching the next one.
    m_firstTerminator = -1;
}

} // namespace velorin
