// Typed lines from standard input on a POSIX system: a notifier on descriptor 0, and one read
// each time it is readable (which then returns at once: a line, what a pipe holds, or the end).
#include "typed_lines.h"

#include <QSocketNotifier>

#include <cerrno>
#include <unistd.h>

namespace velorin::cli {

namespace {

// Longer than any command the control frames; a line past it is taken as it stands.
constexpr qsizetype kLongestLine = qsizetype(64) * 1024;

QString lineText(QByteArray line)
{
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

} // namespace

TypedLines::TypedLines(std::function<void(const QString &)> typed, std::function<void()> ended)
    : m_typed(std::move(typed)), m_ended(std::move(ended))
{
    // Standard input is left in the mode it was in: a terminal stays in line mode, so the line
    // is edited and echoed by the terminal, and arrives whole when Enter is pressed.
    m_notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TypedLines::readAvailable);
}

TypedLines::~TypedLines() = default;

bool TypedLines::fromForegroundTerminal()
{
    if (::isatty(STDIN_FILENO) != 1)
        return false;
    // Not this process's controlling terminal (-1): job control does not stop it for reading.
    const pid_t foreground = ::tcgetpgrp(STDIN_FILENO);
    return foreground < 0 || foreground == ::getpgrp();
}

void TypedLines::readAvailable()
{
    char buffer[4096];
    ssize_t count = 0;
    do {
        count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    } while (count < 0 && errno == EINTR);
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (count <= 0) {
        end();
        return;
    }
    m_pending.append(buffer, count);
    qsizetype end = 0;
    while ((end = m_pending.indexOf('\n')) >= 0 || m_pending.size() > kLongestLine) {
        const qsizetype length = end >= 0 ? end : m_pending.size();
        const QByteArray line = m_pending.left(length);
        m_pending.remove(0, end >= 0 ? end + 1 : length);
        m_typed(lineText(line));
    }
}

void TypedLines::end()
{
    if (!m_notifier->isEnabled())
        return;
    m_notifier->setEnabled(false); // a terminal is readable again after Ctrl-D: the end is once
    if (!m_pending.isEmpty())
        m_typed(lineText(std::exchange(m_pending, {})));
    m_ended();
}

} // namespace velorin::cli
