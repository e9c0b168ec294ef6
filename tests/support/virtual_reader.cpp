#include "virtual_reader.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <gtest/gtest.h>

namespace velorin::testing {

VirtualReader::VirtualReader(const QString &portsFolder, int com, const QStringList &extraArguments)
    : m_com(com)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readOutput(); });
    m_process.start(QStringLiteral(VELORIN_BIN_DIR "/velorin-sim"),
                    QStringList {QStringLiteral("--ports-dir"), portsFolder, QStringLiteral("--com"),
                                 QString::number(com)}
                        + extraArguments);
    // The entry exists once the "port" line is out; until then nobody may look for it. (The
    // waits below hand what they read to readOutput() themselves.)
    while (!m_placed && m_process.waitForReadyRead(10000)) {
    }
    EXPECT_TRUE(m_placed) << "velorin-sim did not start as " << portName().toStdString();
}

VirtualReader::~VirtualReader()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.write("quit\n");
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void VirtualReader::readOutput()
{
    m_pending += m_process.readAllStandardOutput();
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

void VirtualReader::post(const QString &line)
{
    m_process.write(line.toLatin1() + '\n');
}

bool VirtualReader::control(const QString &line, QString *error)
{
    post(line);
    if (!waitUntil([this] { return !m_replies.isEmpty(); })) {
        ADD_FAILURE() << "velorin-sim did not answer: " << line.toStdString();
        return false;
    }
    const QString reply = m_replies.takeFirst();
    if (error)
        *error = reply.startsWith(QLatin1String("error ")) ? reply.mid(6) : QString();
    return reply == QLatin1String("ok");
}

bool VirtualReader::waitForReceived(int count, int timeoutMs)
{
    return waitUntil([&] { return m_received.size() >= count; }, timeoutMs);
}

} // namespace velorin::testing
