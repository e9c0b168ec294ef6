#pragma once

#include "handshake_check.h"

#include <QList>
#include <QPointer>
#include <QObject>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace velorin::serve {

// The WebSocket's door: listens on the loopback addresses only, serves only the user's own
// processes, and lets a handshake through to Qt's WebSocket server only when its Host and Origin
// pass (a refused one gets HTTP 403 and is closed).
class WebSocketGate : public QObject
{
    Q_OBJECT

public:
    WebSocketGate(OriginPolicy policy, QObject *parent);
    ~WebSocketGate() override;

    // Listens on 127.0.0.1 and ::1, both or neither (an address the machine lacks is left
    // out); the reason when it cannot, naming the address and, when the system tells, the
    // process that holds it.
    QString listen(quint16 port);
    quint16 port() const;

Q_SIGNALS:
    // transport: the TCP connection the WebSocket writes through.
    void clientConnected(QWebSocket *socket, QTcpSocket *transport, bool maySend, const QString &origin);

private:
    QString listenOnBoth(quint16 port);
    void admit(QTcpSocket *socket);
    void refuse(QTcpSocket *socket, const QString &reason);

    OriginPolicy m_policy;
    QList<QTcpServer *> m_servers;
    QList<QPointer<QTcpSocket>> m_upgrading; // handed to the WebSocket server, not yet out
    QWebSocketServer *m_webSockets;
};

} // namespace velorin::serve
