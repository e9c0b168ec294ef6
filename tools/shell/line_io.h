#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class QSocketNotifier;

namespace velorin::shell {

// Splits a byte stream into lines ending in "\n". A line longer than the limit is not kept: its
// bytes are counted and dropped as they come, and it is reported once its end arrives.
class LineSplitter
{
public:
    explicit LineSplitter(qsizetype maxLineBytes) : m_max(maxLineBytes) { }

    struct Line
    {
        QByteArray text;        // without the "\n"; empty when the line was too long
        qsizetype droppedBytes; // > 0: the line was too long and held this many bytes
    };

    // Feeds a chunk; returns the lines it completed, in order.
    QList<Line> feed(QByteArrayView chunk);
    // At end of input: a last line without its "\n", if any.
    QList<Line> finish();

private:
    qsizetype m_max;
    QByteArray m_partial;
    qsizetype m_dropped = 0;
};

// Reads standard input without blocking the event loop: a notifier on fd 0 and one read per
// notification, which never blocks for a pipe, a terminal or a file.
class InputReader : public QObject
{
    Q_OBJECT
public:
    explicit InputReader(qsizetype maxLineBytes, QObject *parent = nullptr);

    // Stops reading until resumed, so that a client that floods the shell is held back by the
    // pipe instead of filling memory.
    void pause();
    void resume();
    bool atEnd() const { return m_atEnd; }

Q_SIGNALS:
    void lineRead(const QByteArray &line);
    void lineTooLong(qsizetype bytes);
    // readError is empty at a plain end of input, else the reason reading failed.
    void endOfInput(const QString &readError);

private:
    void readChunk();
    void deliver(const QList<LineSplitter::Line> &lines);
    void end(const QString &readError);

    LineSplitter m_splitter;
    QSocketNotifier *m_notifier = nullptr;
    bool m_atEnd = false;
};

// Writes whole lines to standard output. Lines are gathered and leave together at flush(),
// which the shell calls whenever its event loop is about to wait and after each request: a
// client reading line by line sees each line once the pass of the loop that made it is done,
// and a burst of events costs one write instead of one per line.
class OutputWriter
{
public:
    OutputWriter() = default;
    ~OutputWriter();
    OutputWriter(const OutputWriter &) = delete;
    OutputWriter &operator=(const OutputWriter &) = delete;

    // Adds line and "\n". After the first failure (the reader went away) nothing more is
    // written and false is returned.
    bool writeLine(QByteArray line);
    // Writes what has been gathered; false once writing has failed.
    bool flush();
    bool broken() const { return !m_error.isEmpty(); }
    QString error() const { return m_error; }

    // Called once, with the reason, when a write first fails.
    std::function<void(const QString &reason)> onFailure;

private:
    QByteArray m_pending;
    QString m_error;
};

} // namespace velorin::shell
