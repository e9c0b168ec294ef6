#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace velorin::sim {

// One velorin-sim process run by this program: a virtual reader that appears as COM<com> in a
// ports folder. What it prints is taken as it comes, while the thread processes events or while
// waitForPlaced() waits; its errors go to this program's standard error.
class SimClient
{
public:
    SimClient() = default;
    ~SimClient(); // quits the simulator, which removes its entry
    SimClient(const SimClient &) = delete;
    SimClient &operator=(const SimClient &) = delete;

    // Starts program as COM<com> in portsFolder. extraArguments: e.g. {"--reply", "0003|OK\\r"}.
    void start(const QString &program, const QString &portsFolder, int com,
               const QStringList &extraArguments = {});
    // Blocks until the entry is placed, false when the simulator ended or timeoutMs passed first.
    bool waitForPlaced(int timeoutMs);
    // Why the simulator is not running: the process's own error, else that it ended.
    QString failure() const;
    // Says "quit" and waits for the end; kills the simulator when it does not end in time.
    void quit();

    bool isPlaced() const { return m_placed; }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    qint64 processId() const { return m_process.processId(); }
    int com() const { return m_com; }
    QString portName() const { return QStringLiteral("COM%1").arg(m_com); }
    QString devicePath() const { return m_devicePath; } // the current pty, new after "back"

    // Sends one control line ("swipe visa", "split 2 30", "hangup", ...); its answer comes as a
    // reply.
    void post(const QString &line);
    // Answers to control lines not yet taken, oldest first: "ok" or "error REASON".
    bool hasReply() const { return !m_replies.isEmpty(); }
    QString takeReply() { return m_replies.takeFirst(); }

    // The commands received so far, as the simulator prints them ("000103", "ab\x01").
    QStringList received() const { return m_received; }

private:
    void readOutput();

    QProcess m_process;
    int m_com = 0;
    QString m_devicePath;
    bool m_placed = false;
    QByteArray m_pending; // a line not yet complete
    QStringList m_received;
    QStringList m_replies;
};

} // namespace velorin::sim
