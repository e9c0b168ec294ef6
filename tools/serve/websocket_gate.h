#pragma once

#include "handshake_check.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace velorin::serve {

// The WebSocket's door: listens on the loopback addresses only, serves only the user's own
// processes, and lets a handshake through to Qt's WebSocket server only when its Host and Origin
// pass. A page whose origin is not allowed is upgraded and closed at once with code 1008 and
// the reason, which its script can read; any other refused handshake gets HTTP 403.
// A plain HTTP GET that passes the same rules is answered by the page server (the status page,
// the metrics) and closed.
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

    // The whole HTTP response to a plain request of method and path (status line, headers,
    // body); without one, plain requests go on to the WebSocket server, which refuses them.
    using PageServer = std::function<QByteArray(const QByteArray &method, const QByteArray &path)>;
    void setPageServer(PageServer server) { m_pages = std::move(server); }

Q_SIGNALS:
    // transport: the TCP connection the WebSocket writes through.
    void clientConnected(QWebSocket *socket, QTcpSocket *transport, bool maySend,
                         const QString &origin);
    // A connection turned away: cause in a word ("user", "host", "origin", "handshake"), what
    // the peer sent as its origin and host, and the reason as the peer was told it.
    void refused(const QString &cause, const QString &origin, const QString &host,
                 const QString &reason);

private:
    QString listenOnBoth(quint16 port);
    void admit(QTcpSocket *socket);
    void refuse(QTcpSocket *socket, const QString &reason);
    void answer(QTcpSocket *socket, const QByteArray &response);
    void closeOnUnmaskedFrames(QTcpSocket *socket, quint64 handshakeBytes);
    QString takeRefusal(const QWebSocket &socket);
    void tellRefused(QWebSocket *socket, const QString &reason);

    struct Refusal
    {
        QPointer<QTcpSocket> transport;
        QHostAddress address;
        quint16 port = 0;
        QString reason;
    };

    OriginPolicy m_policy;
    QList<QTcpServer *> m_servers;
    QList<QPointer<QTcpSocket>> m_upgrading; // handed to the WebSocket server, not yet out
    QList<Refusal> m_refusing;               // the same, to be told why they are refused
    QWebSocketServer *m_webSockets;
    PageServer m_pages;
};

} // namespace velorin::serve
