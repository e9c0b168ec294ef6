#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <optional>
#include <utility>

namespace velorin::testing {

// velorin-shell as a child process over pipes. Lines are read while the thread processes its
// events, so virtual readers in the same test keep running meanwhile.
class ShellProcess
{
public:
    // Starts VELORIN_BIN_DIR/velorin-shell with the given environment (the caller's when
    // empty) and arguments.
    explicit ShellProcess(const QProcessEnvironment &environment = {}, const QStringList &arguments = {});
    ~ShellProcess(); // ends input and waits; kills a shell that does not end

    // Writes bytes as they are / one line with its "\n".
    void write(const QByteArray &bytes);
    void send(const QByteArray &line) { write(line + '\n'); }

    // The next line written by the shell, raw, within the deadline; nothing when none came.
    std::optional<QByteArray> nextRawLine(int deadlineMs = 20000);
    // The next line parsed; an empty object for a line that is not a JSON object (the test then
    // fails on whatever it expected).
    QJsonObject nextLine(int deadlineMs = 20000);

    // The next reply (a line with "ok"); unsolicited lines before it are kept in order.
    QJsonObject reply(int deadlineMs = 20000);
    // Sends one request line and returns its reply.
    QJsonObject request(const QByteArray &line) { send(line); return reply(); }

    // Event and change lines read so far, and their removal.
    const QList<QJsonObject> &unsolicited() const { return m_unsolicited; }
    QList<QJsonObject> takeUnsolicited() { return std::exchange(m_unsolicited, {}); }

    // Closes the shell's input and waits for it to end: its exit code, or -1 when it did not
    // end in time (or crashed). Lines it wrote after the end of input are kept for nextLine().
    int finish(int deadlineMs = 30000);

    QByteArray standardError() { return m_process.readAllStandardError(); }
    qint64 processId() const { return m_process.processId(); }

    // Stops the shell (SIGSTOP) or lets it go on (SIGCONT): what reaches it meanwhile waits
    // for it all at once, as for a host that was busy.
    void pause();
    void resume();

private:
    QProcess m_process;
    QByteArray m_pending;
    QList<QJsonObject> m_unsolicited;
};

// The compact JSON text of a value, for comparisons whose failures read well.
QByteArray jsonText(const QJsonValue &value);
// A JSON value from its text (objects, arrays and scalars alike).
QJsonValue jsonValue(const QByteArray &text);

} // namespace velorin::testing
