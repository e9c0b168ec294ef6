#pragma once

#include "line_process.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>

#include <utility>

namespace velorin::testing {

// velorin-shell as a child process over pipes, speaking its JSON lines.
class ShellProcess : public LineProcess
{
public:
    // Starts VELORIN_BIN_DIR/velorin-shell with the given environment (the caller's when
    // empty) and arguments.
    explicit ShellProcess(const QProcessEnvironment &environment = {},
                          const QStringList &arguments = {})
        : LineProcess(QStringLiteral("velorin-shell"), environment, arguments)
    { }

    // The next line parsed; an empty object for a line that is not a JSON object (the test then
    // fails on whatever it expected).
    QJsonObject nextLine(int deadlineMs = 20000);

    // The next reply (a line with "ok"); unsolicited lines before it are kept in order.
    QJsonObject reply(int deadlineMs = 20000);
    // Sends one request line and returns its reply.
    QJsonObject request(const QByteArray &line)
    {
        send(line);
        return reply();
    }

    // Event and change lines read so far, and their removal.
    const QList<QJsonObject> &unsolicited() const { return m_unsolicited; }
    QList<QJsonObject> takeUnsolicited() { return std::exchange(m_unsolicited, {}); }

private:
    QList<QJsonObject> m_unsolicited;
};

// The compact JSON text of a value, for comparisons whose failures read well.
QByteArray jsonText(const QJsonValue &value);
// A JSON value from its text (objects, arrays and scalars alike).
QJsonValue jsonValue(const QByteArray &text);

} // namespace velorin::testing
