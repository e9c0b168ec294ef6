#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace velorin::testing {

// One of the project's programs as a child process over pipes. Its output is read line by line
// while the thread processes events, so virtual readers in the same test keep running meanwhile.
class LineProcess
{
public:
    // Starts VELORIN_BIN_DIR/program, or program itself when it is an absolute path (node), with
    // the given environment (the caller's when empty).
    LineProcess(const QString &program, const QProcessEnvironment &environment,
                const QStringList &arguments);
    virtual ~LineProcess(); // ends input and waits; kills a program that does not end
    LineProcess(const LineProcess &) = delete;
    LineProcess &operator=(const LineProcess &) = delete;

    // Writes bytes as they are / one line with its "\n".
    void write(const QByteArray &bytes);
    void send(const QByteArray &line) { write(line + '\n'); }

    // The next line written on standard output, raw, within the deadline; nothing when none came.
    std::optional<QByteArray> nextRawLine(int deadlineMs = 20000);

    // Closes the program's input and waits for it to end: its exit code, or -1 when it did not
    // end in time (or crashed). Lines it wrote meanwhile are kept for nextRawLine().
    int finish(int deadlineMs = 30000);

    QByteArray standardError() { return m_process.readAllStandardError(); }
    qint64 processId() const { return m_process.processId(); }

    // Stops the program (SIGSTOP) or lets it go on (SIGCONT): what reaches it meanwhile waits
    // for it all at once, as for a program that was busy.
    void pause();
    void resume();

private:
    QProcess m_process;
    QByteArray m_pending;
};

} // namespace velorin::testing
