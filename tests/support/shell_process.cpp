/*
 * Turns the child's output lines into JSON objects and sorts replies from other lines, which reply
 * sets aside for unsolicited().
 */
#include "shell_process.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace velorin::testing {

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
    // The deadline holds for one line, so a stream of unsolicited lines extends the wait.
    for (;;) {
        QJsonObject line = nextLine(deadlineMs);
        if (line.isEmpty() || line.contains(QLatin1String("ok")))
            return line;
        m_unsolicited.append(line);
    }
}

QByteArray jsonText(const QJsonValue &value)
{
    // A QJsonDocument holds just an array or an object, so a scalar travels inside an array: 5
    // becomes [5], and the brackets are cut off.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

QJsonValue jsonValue(const QByteArray &text)
{
    return QJsonDocument::fromJson('[' + text + ']').array().at(0);
}

} // namespace velorin::testing
