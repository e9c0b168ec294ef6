/*
 * Runs the simulator as a child process and talks to it in text lines. post() and quit() write to
 * its standard input; readOutput() sorts what it prints by first word into state, received
 * commands and replies.
 */
#include "sim_client.h"

#include <QDeadlineTimer>

namespace velorin::sim {

namespace {

constexpr int kQuitDeadlineMs = 5000;

} // namespace

SimClient::~SimClient() { quit(); }

void SimClient::start(const QString &program, const QString &portsFolder, int com,
                      const QStringList &extraArguments)
{
    m_com = com;
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Connected before the start, so that no output goes by without readOutput().
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readOutput(); });
    m_process.start(program,
                    QStringList{QStringLiteral("--ports-dir"), portsFolder, QStringLiteral("--com"),
                                QString::number(com)}
                        + extraArguments);
}

bool SimClient::waitForPlaced(int timeoutMs)
{
    // The waits hand what they read to readOutput() themselves.
    const QDeadlineTimer deadline(timeoutMs);
    // One read may bring other lines or only part of the "port " line, so the wait repeats, all
    // rounds sharing one deadline.
    while (!m_placed && m_process.waitForReadyRead(int(deadline.remainingTime()))) { }
    return m_placed;
}

QString SimClient::failure() const
{
    if (m_process.error() != QProcess::UnknownError)
        return m_process.errorString();
    if (!isRunning())
        return QStringLiteral("velorin-sim ended with exit status %1").arg(m_process.exitCode());
    return QStringLiteral("velorin-sim did not place COM%1").arg(m_com);
}

void SimClient::quit()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.write("quit\n");
    // Takes effect only after the buffered "quit" has been written.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(kQuitDeadlineMs)) {
        m_process.kill();
        // Collects the killed process; with both waits, quit() can block for about 10 seconds.
        m_process.waitForFinished(kQuitDeadlineMs);
    }
}

void SimClient::post(const QString &line) { m_process.write(line.toLatin1() + '\n'); }

void SimClient::readOutput()
{
    m_pending += m_process.readAllStandardOutput();
    // Takes complete lines only: "ok\nrx 00" gives "ok" and keeps "rx 00" until its newline comes.
    // Lines of no known kind are dropped.
    for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
        const QString line = QString::fromLatin1(m_pending.left(end));
        m_pending.remove(0, end + 1);
        if (line.startsWith(QLatin1String("rx ")))
            m_received.append(line.mid(3));
        else if (line.startsWith(QLatin1String("device ")))
            m_devicePath = line.mid(7);
        else if (line.startsWith(QLatin1String("port ")))
            m_placed = true;
        else if (line == QLatin1String("ok") || line.startsWith(QLatin1String("error ")))
            m_replies.append(line);
    }
}

} // namespace velorin::sim
