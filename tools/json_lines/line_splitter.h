#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace velorin::lines {

// Cuts a byte stream into lines ending in "\n", fed in chunks as they arrive. A line that grows
// past the limit is reported once, as soon as it does, and the rest of it is dropped as it comes:
// the client hears at once, and a line that never ends costs no more than the limit.
class LineSplitter
{
public:
    explicit LineSplitter(qsizetype maxLineBytes) : m_max(maxLineBytes) { }

    struct Line
    {
        QByteArray text;      // without its "\n"; empty for a line too long
        bool tooLong = false; // the line passed the limit; what follows of it is dropped

        friend bool operator==(const Line &, const Line &) = default;
    };

    // The lines the chunk completes, and the report of a line it makes too long, in order.
    QList<Line> feed(QByteArrayView chunk);
    // At end of input: the last line when it had no "\n" (nothing for one being dropped).
    QList<Line> finish();

    qsizetype maxLineBytes() const { return m_max; }

private:
    qsizetype m_max;
    QByteArray m_partial;
    bool m_dropping = false;
};

} // namespace velorin::lines
