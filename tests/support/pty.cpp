/*
 * Drives a pseudo-terminal from the test's side and keeps the links that name it as a port.
 * Writing and reading on the master both process Qt events in between, so a component living in
 * the same thread can answer, and deadlines end a stalled exchange.
 */
#include <support/pty.h>

#include <raw_pty.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace velorin::testing {

Pty::Pty()
{
    std::string error;
    if (std::optional<sim::RawPty> pty = sim::openRawPty(&error))
        m_pty = std::move(*pty);
}

Pty::~Pty() = default;

bool Pty::comeBack()
{
    std::string error;
    // m_pty is handed over before the outcome is known and is assigned again only on success.
    std::optional<sim::RawPty> pty = sim::reopenRawPty(std::move(m_pty), &error);
    if (pty)
        m_pty = std::move(*pty);
    return bool(pty);
}

bool Pty::write(const QByteArray &bytes)
{
    qsizetype done = 0;
    const QDeadlineTimer deadline(5000);
    while (done < bytes.size() && !deadline.hasExpired()) {
        const ssize_t n =
            ::write(m_pty.master(), bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        else
            QCoreApplication::processEvents();
    }
    return done == bytes.size();
}

QByteArray Pty::read(qsizetype count, int deadlineMs)
{
    QByteArray out;
    const QDeadlineTimer deadline(deadlineMs);
    while (out.size() < count && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        pollfd p{m_pty.master(), POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN))
            continue;
        char buffer[4096];
        // Never asks for more than is still missing, so later bytes stay for the next read: for
        // 5000, at most 4096 and then 904.
        const ssize_t n = ::read(m_pty.master(), buffer,
                                 size_t(qMin<qsizetype>(sizeof buffer, count - out.size())));
        if (n > 0)
            out.append(buffer, n);
    }
    return out;
}

QByteArray Pty::readAvailable()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QByteArray out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(m_pty.master(), buffer, sizeof buffer)) > 0)
        out.append(buffer, n);
    return out;
}

void Pty::closeMaster() { m_pty.closeMaster(); }

PortsFolder::PortsFolder() = default;

bool PortsFolder::link(qint32 number, const QString &target)
{
    return link(QStringLiteral("COM%1").arg(number), target);
}

bool PortsFolder::link(const QString &name, const QString &target)
{
    const QString path = m_dir.filePath(name);
    // QFile::link does not replace an existing name, so the old entry goes first.
    QFile::remove(path);
    return QFile::link(target, path);
}

} // namespace velorin::testing
