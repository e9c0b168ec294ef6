#pragma once

#include "line_io.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QQueue>

#include <map>
#include <memory>
#include <optional>

namespace velorin {
class ctlVelorin;
struct DispatchResult;
} // namespace velorin

namespace velorin::shell {

class ShellSite;

// The host: it owns the hosted controls and serves the client's requests strictly one at a
// time, in the order they were read. Lines that arrive while a request runs (a send waits,
// running the event loop inside) are queued, never served nested; events and notices that
// happen meanwhile are written as they happen, before the request's reply.
class ShellHost : public QObject
{
    Q_OBJECT
public:
    // A longer request line is answered with an error once it passes this, and dropped.
    static constexpr qsizetype kMaxLineBytes = qsizetype{16} * 1024 * 1024;

    ShellHost();
    ~ShellHost() override;

    // Creates control 1 (by class name, as a new instance) and starts reading. Raises
    // RuntimeError when the control cannot be created.
    void start();

    // Serves one request line at once, as the event loop does for each line read: writes its
    // reply (and any notice or event it causes) to standard output before it returns. Also what
    // the fuzz target feeds.
    void serve(const lines::LineSplitter::Line &line);

Q_SIGNALS:
    // All input served, every port closed and every control destroyed.
    void finished(int exitCode);

private:
    struct Hosted
    {
        std::unique_ptr<ShellSite> site; // outlives its control
        std::unique_ptr<ctlVelorin> control;
    };

    struct Reply
    {
        bool ok = true;
        qint32 number = 0;
        QString description;
        QByteArray result;
        std::optional<QByteArray> byref;
    };

    class Request;
    using Handler = Reply (ShellHost::*)(Request &);

    qint32 createHosted();
    void enqueue(const lines::LineSplitter::Line &line);
    void scheduleServe();
    void serveNext();
    void writeReply(const std::optional<QJsonValue> &id, const Reply &reply);
    void inputEnded(const QString &readError);
    void outputFailed(const QString &reason);
    void finish();

    Hosted &target(Request &request);
    static Reply dispatchReply(const DispatchResult &result, const QString &member,
                               const std::optional<QByteArray> &byref);

    Reply opGet(Request &request);
    Reply opPut(Request &request);
    Reply opCall(Request &request);
    Reply opMode(Request &request);
    Reply opPump(Request &request);
    Reply opResize(Request &request);
    Reply opNew(Request &request);
    Reply opTypeinfo(Request &request);
    Reply opInit(Request &request);
    Reply opLoad(Request &request);
    Reply opSave(Request &request);
    Reply opPorts(Request &request);

    OutputWriter m_output;
    InputReader *m_input = nullptr;
    std::map<qint32, Hosted> m_controls;
    qint32 m_lastNumber = 0;

    QQueue<lines::LineSplitter::Line> m_queue;
    qsizetype m_queuedBytes = 0;
    bool m_busy = false;
    bool m_serveScheduled = false;
    bool m_inputEnded = false;
    bool m_finished = false;
    int m_exitCode = 0;
};

} // namespace velorin::shell
