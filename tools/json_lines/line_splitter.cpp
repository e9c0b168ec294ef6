/*
 * Splits a byte stream at line feeds, carrying an unfinished line, or the fact that one is being
 * dropped, from one feed() to the next; finish() hands out the rest and resets both.
 */
#include "line_splitter.h"

#include <utility>

namespace velorin::lines {

QList<LineSplitter::Line> LineSplitter::feed(QByteArrayView chunk)
{
    QList<Line> lines;
    while (!chunk.isEmpty()) {
        const qsizetype newline = chunk.indexOf('\n');
        const QByteArrayView piece = newline < 0 ? chunk : chunk.first(newline);
        // A line of exactly m_max bytes passes: with a limit of 4, "ab" plus "cd" fits and "ab"
        // plus "cde" does not.
        if (!m_dropping && m_partial.size() + piece.size() > m_max) {
            m_dropping = true;
            m_partial = QByteArray(); // its memory too: the next line starts small
            lines.append({{}, true});
        } else if (!m_dropping) {
            m_partial.append(piece);
        }
        if (newline < 0)
            break;
        if (!std::exchange(m_dropping, false))
            lines.append({std::exchange(m_partial, {}), false});
        chunk = chunk.sliced(newline + 1);
    }
    return lines;
}

QList<LineSplitter::Line> LineSplitter::finish()
{
    const bool dropping = std::exchange(m_dropping, false);
    QByteArray last = std::exchange(m_partial, {});
    if (dropping || last.isEmpty())
        return {};
    return {{std::move(last), false}};
}

} // namespace velorin::lines
