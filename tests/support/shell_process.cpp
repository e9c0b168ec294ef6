#include "shell_process.h"

#include "virtual_reader.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <csignal>

namespace velorin::testing {

ShellProcess::ShellProcess(const QProcessEnvironment &environment, const QStringList &arguments)
{
    if (!environment.isEmpty())
        m_process.setProcessEnvironment(environment);
    m_process.start(QStringLiteral(VELORIN_BIN_DIR "/velorin-shell"), arguments);
    EXPECT_TRUE(m_process.waitForStarted(10000)) << "velorin-shell did not start";
}

ShellProcess::~ShellProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(30000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void ShellProcess::write(const QByteArray &bytes)
{
    m_process.write(bytes);
}

void ShellProcess::pause()
{
    ASSERT_EQ(::kill(pid_t(m_process.processId()), SIGSTOP), 0);
}

void ShellProcess::resume()
{
    // What was written meanwhile is in the pipe before the shell looks again.
    while (m_process.bytesToWrite() > 0 && m_process.waitForBytesWritten(5000)) {
    }
    ASSERT_EQ(::kill(pid_t(m_process.processId()), SIGCONT), 0);
}

std::optional<QByteArray> ShellProcess::nextRawLine(int deadlineMs)
{
    auto haveLine = [this] {
        m_pending += m_process.readAllStandardOutput();
        return m_pending.contains('\n');
    };
    if (!haveLine() && !waitUntil(haveLine, deadlineMs))
        return std::nullopt;
    const qsizetype end = m_pending.indexOf('\n');
    QByteArray line = m_pending.left(end);
    m_pending.remove(0, end + 1);
    return line;
}

QJsonObject ShellProcess::nextLine(int deadlineMs)
{
    const std::optional<QByteArray> line = nextRawLine(deadlineMs);
    if (!line) {
        ADD_FAILURE() << "velorin-shell wrote no line in time";
        return {};
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*line, &error);
    EXPECT_TRUE(document.isObject()) << "not a JSON object: " << line->toStdString();
    return document.object();
}

QJsonObject ShellProcess::reply(int deadlineMs)
{
    for (;;) {
        QJsonObject line = nextLine(deadlineMs);
        if (line.isEmpty() || line.contains(QLatin1String("ok")))
            return line;
        m_unsolicited.append(line);
    }
}

int ShellProcess::finish(int deadlineMs)
{
    m_process.closeWriteChannel();
    const bool ended = waitUntil([this] { return m_process.state() == QProcess::NotRunning; }, deadlineMs);
    m_pending += m_process.readAllStandardOutput();
    if (!ended || m_process.exitStatus() != QProcess::NormalExit)
        return -1;
    return m_process.exitCode();
}

QByteArray jsonText(const QJsonValue &value)
{
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

QJsonValue jsonValue(const QByteArray &text)
{
    return QJsonDocument::fromJson('[' + text + ']').array().at(0);
}

} // namespace velorin::testing
