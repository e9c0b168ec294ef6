#include "receive_framer_p.h"

namespace velorin {

void ReceiveFramer::append(QString &buffer, const QString &input, const QString &terminator,
                           std::deque<QString> &messages)
{
    if (buffer.isEmpty()) {
        buffer = input; // shares the read's text instead of copying it
        m_searchFrom = 0;
    } else {
        buffer.append(input);
    }
    if (terminator.size() != 1)
        return;

    const QChar term = terminator.front();
    if (term != m_searchedFor) {
        m_searchedFor = term;
        m_searchFrom = 0;
    }
    const QStringView view(buffer);
    qsizetype start = 0;
    for (qsizetype at = view.indexOf(term, m_searchFrom); at >= 0; at = view.indexOf(term, start)) {
        messages.push_back(buffer.mid(start, at + 1 - start));
        start = at + 1;
    }
    // One removal per read, whatever the number of messages it completed.
    if (start == buffer.size())
        buffer.clear();
    else if (start > 0)
        buffer.remove(0, start);
    m_searchFrom = buffer.size();
}

qsizetype ReceiveFramer::bound(QString &buffer, qsizetype limit)
{
    const qsizetype excess = buffer.size() - limit;
    if (excess <= 0)
        return 0;
    buffer.remove(0, excess);
    m_searchFrom = qMax<qsizetype>(0, m_searchFrom - excess);
    return excess;
}

} // namespace velorin
