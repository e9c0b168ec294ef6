#pragma once

#include "command_link.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QLocalSocket>
#include <QSet>
#include <QString>

#include <memory>

namespace velorin::cli {

// A reader that velorin serve owns, reached over the service's Unix socket (docs/protocol.md):
// while the service holds a port, this is how monitor and send share it with every other client
// instead of finding it in use. Commands go out as the service's "send" request; the reader's
// messages, link changes and errors come as the service's events once subscribe() is called.
class ServiceConnection : public CommandLink
{
    Q_OBJECT

public:
    // How long a connection to the socket may take before it counts as no service there.
    static constexpr int kConnectWaitMs = 300;

    // The service on its default socket (serve::defaultSocketPath()) when it serves port: it is
    // asked "hello" and "ports". Nothing when there is no socket, nothing listens on it, it does
    // not answer, or it does not serve the port: the port is then the caller's to open.
    static std::unique_ptr<ServiceConnection> serving(qint32 port);
    ~ServiceConnection() override;

    QString socketPath() const { return m_path; }
    // The reader's device, and its state ("open", "lost", "closed") as the service said it.
    QString device() const { return m_device; }
    QString state() const { return m_state; }
    // Why the reader is not open, when it is not (number 0 when it is).
    int stateError() const { return m_stateError; }
    QString stateErrorText() const { return m_stateErrorText; }

    // From now on the reader's events come as the signals below: once this returns, none is
    // missed (the first come from the event loop). Raises RuntimeError when the service refuses.
    void subscribe();

    // Timeouts past the service's longest (10 minutes) are cut to it.
    int request(const QString &command, bool withLength, int timeoutMs) override;

Q_SIGNALS:
    // A message of the reader that is no command's answer, masked by the service: a card swipe
    // as the service's value of it, or any other.
    void messageArrived(const velorin::CardSwipe &message);
    void linkLost(const QString &reason);
    void linkBack(const QString &device);
    // An error of the reader that no request was waiting for.
    void readerError(int number, const QString &text);
    // The service closed the connection (with its reason), or went away.
    void connectionLost(const QString &text);

private:
    ServiceConnection(qint32 port);
    bool handshake();
    // Processes what the service sends until the reply to id is there, or it stops answering;
    // what came after the reply waits for the event loop.
    QJsonObject awaitReply(qint64 id);
    qint64 write(const QString &op, QJsonObject fields);
    void readLines();
    void take(const QJsonObject &object);
    void takeEvent(const QJsonObject &object);
    void lost(const QString &text);

    QLocalSocket m_socket;
    QString m_path;
    qint32 m_port;
    QByteArray m_pending;
    qint64 m_nextId = 1;
    QSet<qint64> m_commands; // the ids of "send" requests not answered yet
    qint64 m_owed = 0;       // the last that failed for want of an answer, which may come late
    bool m_handshaking = false;
    qint64 m_awaiting = 0;                // the reply awaitReply() waits for
    QHash<qint64, QJsonObject> m_replies; // of the handshake, while it waits for them
    QString m_device;
    QString m_state;
    int m_stateError = 0;
    QString m_stateErrorText;
    bool m_lost = false;
};

} // namespace velorin::cli
