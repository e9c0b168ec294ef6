#pragma once

#include "line_splitter.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class QSocketNotifier;

namespace velorin::shell {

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
    // Each line as it ends, and a line too long as soon as it passes the limit.
    void lineRead(const velorin::lines::LineSplitter::Line &line);
    // readError is empty at a plain end of input, else the reason reading failed.
    void endOfInput(const QString &readError);

private:
    void readChunk();
    void deliver(const QList<lines::LineSplitter::Line> &lines);
    void end(const QString &readError);

    lines::LineSplitter m_splitter;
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
