/*
 * Turns standard input into line signals and gathers output lines into few writes on standard
 * output. A notification leads to one read, whose bytes go through the splitter and leave as
 * lineRead signals; at the end of input or on a read error, what the splitter still holds goes out
 * first and endOfInput follows once. On the output side, writeLine gathers text until flush or the
 * size limit sends it, and after a failed write both return false.
 */
#include "line_io.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace velorin::shell {

InputReader::InputReader(qsizetype maxLineBytes, QObject *parent)
    : QObject(parent), m_splitter(maxLineBytes)
{
    m_notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &InputReader::readChunk);
}

void InputReader::pause()
{
    if (m_notifier)
        m_notifier->setEnabled(false);
}

void InputReader::resume()
{
    if (m_notifier && !m_atEnd)
        m_notifier->setEnabled(true);
}

void InputReader::readChunk()
{
    char buffer[64 * 1024];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) {
        deliver(m_splitter.feed(QByteArrayView(buffer, n)));
        return;
    }
    // Neither error means the end: the notifier stays enabled and fires again when there is input.
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    end(n == 0 ? QString() : QString::fromLocal8Bit(std::strerror(errno)));
}

void InputReader::deliver(const QList<lines::LineSplitter::Line> &lines)
{
    for (const lines::LineSplitter::Line &line : lines)
        Q_EMIT lineRead(line);
}

void InputReader::end(const QString &readError)
{
    if (m_atEnd)
        return;
    m_atEnd = true;
    if (m_notifier)
        m_notifier->setEnabled(false);
    // Lines still held by the splitter go out before endOfInput, so the receiver has them all when
    // it learns that no more will come.
    deliver(m_splitter.finish());
    Q_EMIT endOfInput(readError);
}

namespace {

// Past this much gathered output the lines leave at once, without waiting for the loop.
constexpr qsizetype kFlushBytes = qsizetype{64} * 1024;

} // namespace

OutputWriter::~OutputWriter()
{
    onFailure = nullptr; // whoever was told is going away
    flush();
}

bool OutputWriter::writeLine(QByteArray line)
{
    if (broken())
        return false;
    if (m_pending.isEmpty())
        m_pending = std::move(line); // the line's own buffer takes the newline and what follows
    else
        m_pending += line;
    m_pending += '\n';
    return m_pending.size() < kFlushBytes || flush();
}

bool OutputWriter::flush()
{
    if (broken())
        return false;
    const QByteArray data = std::exchange(m_pending, QByteArray());
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n =
            ::write(STDOUT_FILENO, data.constData() + done, size_t(data.size() - done));
        if (n >= 0) {
            // A short write just moves done on: with 60 of 100 bytes written, the next round
            // offers the last 40.
            done += n;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN) {
            // A non-blocking stdout inherited from the parent: wait until it drains.
            pollfd out{STDOUT_FILENO, POLLOUT, 0};
            ::poll(&out, 1, -1);
            continue;
        }
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        if (onFailure)
            onFailure(m_error);
        return false;
    }
    return true;
}

} // namespace velorin::shell
