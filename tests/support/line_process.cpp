/*
 * Runs a child program through QProcess pipes. Output collects in m_pending, from which
 * nextRawLine() cuts one line per call, and finish() adds what remains so that it can still be
 * read after the end. Those two wait through waitUntil(), so events keep running, while the
 * constructor, resume() and the destructor block.
 */
#include "line_process.h"

#include "event_wait.h"

#include <gtest/gtest.h>

#include <QDir>

#include <csignal>

namespace velorin::testing {

LineProcess::LineProcess(const QString &program, const QProcessEnvironment &environment,
                         const QStringList &arguments)
{
    if (!environment.isEmpty())
        m_process.setProcessEnvironment(environment);
    m_process.start(QDir::isAbsolutePath(program) ? program
                                                  : QStringLiteral(VELORIN_BIN_DIR "/") + program,
                    arguments);
    EXPECT_TRUE(m_process.waitForStarted(10000)) << program.toStdString() << " did not start";
}

LineProcess::~LineProcess()
{
    // After a finish() that saw the program end there is nothing left to wait for.
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(30000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void LineProcess::write(const QByteArray &bytes) { m_process.write(bytes); }

void LineProcess::pause() { ASSERT_EQ(::kill(pid_t(m_process.processId()), SIGSTOP), 0); }

void LineProcess::resume()
{
    // What was written meanwhile is in the pipe before the program looks again.
    while (m_process.bytesToWrite() > 0 && m_process.waitForBytesWritten(5000)) { }
    // A stopped program does not drain its pipe, so once the pipe is full the wait above gives up
    // after 5 s and the program continues with the rest still queued.
    ASSERT_EQ(::kill(pid_t(m_process.processId()), SIGCONT), 0);
}

std::optional<QByteArray> LineProcess::nextRawLine(int deadlineMs)
{
    auto haveLine = [this] {
        m_pending += m_process.readAllStandardOutput();
        return m_pending.contains('\n');
    };
    // Asking before waiting returns a line already buffered without processing events. Text
    // without a final "\n" stays in m_pending and is not returned.
    if (!haveLine() && !waitUntil(haveLine, deadlineMs))
        return std::nullopt;
    const qsizetype end = m_pending.indexOf('\n');
    QByteArray line = m_pending.left(end);
    m_pending.remove(0, end + 1);
    return line;
}

int LineProcess::finish(int deadlineMs)
{
    m_process.closeWriteChannel();
    const bool ended =
        waitUntil([this] { return m_process.state() == QProcess::NotRunning; }, deadlineMs);
    m_pending += m_process.readAllStandardOutput();
    if (!ended || m_process.exitStatus() != QProcess::NormalExit)
        return -1;
    return m_process.exitCode();
}

} // namespace velorin::testing
