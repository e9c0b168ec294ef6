#pragma once

#include "client_link.h"

class QWebSocket;

namespace velorin::serve {

// A client on the WebSocket: one JSON object per text frame each way.
class WebSocketLink : public ClientLink
{
    Q_OBJECT

public:
    // Takes the socket over.
    WebSocketLink(QWebSocket *socket, bool maySend, const QString &origin, QObject *parent);

protected:
    void write(const QByteArray &json) override;
    qint64 waitingBytes() const override { return m_waiting; }
    void close(qint32 number, const QString &text) override;

private:
    QWebSocket *m_socket;
    qint64 m_waiting = 0; // bytes handed to the socket and not yet written
};

} // namespace velorin::serve
