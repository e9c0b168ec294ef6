#pragma once

#include <velorin/card_swipe.h>
#include <velorin/runtime_error.h>

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QLocalSocket>
#include <QObject>
#include <QString>

#include <deque>
#include <memory>
#include <optional>

namespace velorin {

// The Reader's way to a port that velorin serve holds: a connection to the service's Unix
// socket (docs/protocol.md), asked "hello" and "ports" as it opens, then subscribed to one
// port. Its replies and that port's events come as signals, from the event loop, in the order
// the service sent them.
//
// Only the opening steps wait, each a bounded wait on the local socket (the service answers
// them at once): they run no events of the host, so no handler runs inside the Reader's
// setOpen(). A service that does not answer in time is taken for none, and the failure names
// its socket.
class ServiceBackend : public QObject
{
    Q_OBJECT

public:
    static constexpr int kConnectWaitMs = 300;
    static constexpr int kReplyWaitMs = 2000;
    // The longest wait a "send" may ask of the service.
    static constexpr int kLongestTimeoutMs = 600000;

    // One reader the service serves, as its "ports" reply tells it.
    struct ServedPort
    {
        qint32 port = 0;
        QString device;
        QString state; // "open", "lost", "closed"
        qint32 errorNumber = 0;
        QString errorText;
    };

    // The service at socketPath, its served ports known. Nothing when none is there (no
    // socket, nothing listening, or one that closes the connection unanswered, as a service on
    // its way out does: failure is left empty) or when it does not answer as the service does
    // (failure names the socket and the cause).
    static std::unique_ptr<ServiceBackend> connectTo(const QString &socketPath, QString *failure);
    ~ServiceBackend() override;

    QString socketPath() const { return m_path; }
    std::optional<ServedPort> served(qint32 port) const;
    const QList<ServedPort> &servedPorts() const { return m_ports; }

    // From now on port's events come as the signals below. The service's refusal, or an error
    // naming the socket when it does not answer.
    std::optional<RuntimeError> subscribe(qint32 port);

    // Writes a "send" request (timeoutMs is bounded to what the service takes) and returns its
    // id, whose reply comes as answered() or failed(); 0 when the connection is closed.
    qint64 send(qint32 port, const QString &command, bool withLength, int timeoutMs);

    // "velorin serve (PATH)", for the texts that name the service.
    QString serviceName() const;
    // What a command meets once the connection has gone.
    RuntimeError closedError() const;

Q_SIGNALS:
    void answered(qint64 id, const QString &answer);
    void failed(qint64 id, int number, const QString &text);
    // Of the subscribed port: a swipe; any other message (late: the answer of request, come
    // after its time-out); the link; an error no request was waiting for.
    void swiped(const velorin::CardSwipe &swipe);
    void messageArrived(const QString &text, bool late, qint64 request);
    void linkLost(const QString &reason);
    void linkBack(const QString &device);
    void linkRefused(const QString &device, const QString &reason);
    void readerError(int number, const QString &text);
    // The service closed the connection, or went away; nothing comes after it.
    void connectionLost(const QString &text);

private:
    explicit ServiceBackend(const QString &path);
    qint64 write(const QString &op, QJsonObject fields);
    // Waits for the reply to id; what came before and after it waits for the event loop.
    std::optional<QJsonObject> awaitReply(qint64 id);
    void readAvailable();
    void deliver();
    void take(const QJsonObject &object);
    void takeEvent(const QJsonObject &object);
    void lose(const QString &text);
    // What the service said as it closed the connection (error: its event for the connection).
    QString closedWithText(const QJsonObject &error) const;

    QLocalSocket m_socket;
    QString m_path;
    QList<ServedPort> m_ports;
    qint32 m_subscribed = 0;
    qint64 m_nextId = 1;
    QByteArray m_pending;               // the start of a line
    std::deque<QJsonObject> m_received; // lines read, not yet delivered
    bool m_waiting = false;             // in awaitReply(): lines wait for it
    bool m_delivering = false;
    bool m_deliveryQueued = false;
    QString m_lostText; // set once the connection is gone
    bool m_lostTold = false;
};

} // namespace velorin
