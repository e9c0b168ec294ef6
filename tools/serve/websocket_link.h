#pragma once

#include "client_link.h"

#include <QPointer>

class QTcpSocket;
class QWebSocket;

namespace velorin::serve {

// A client on the WebSocket: one JSON object per text frame each way.
class WebSocketLink : public ClientLink
{
    Q_OBJECT

public:
    // Takes the socket over; transport is the TCP connection it writes through.
    WebSocketLink(QWebSocket *socket, QTcpSocket *transport, bool maySend, const QString &origin,
                  QObject *parent);
    QString transport() const override { return QStringLiteral("websocket"); }

protected:
    void write(const OutgoingText &text) override;
    qint64 waitingBytes() const override;
    void close(qint32 number, const QString &text) override;

private:
    QWebSocket *m_socket;
    QPointer<QTcpSocket> m_transport;
};

} // namespace velorin::serve
