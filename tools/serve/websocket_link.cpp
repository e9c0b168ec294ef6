#include "websocket_link.h"

#include "protocol.h"
#include "service_error.h"
#include "socket_write.h"

#include <QTcpSocket>
#include <QWebSocket>

namespace velorin::serve {

WebSocketLink::WebSocketLink(QWebSocket *socket, QTcpSocket *transport, bool maySend,
                             const QString &origin, QObject *parent)
    : ClientLink(maySend, origin, parent), m_socket(socket), m_transport(transport)
{
    m_socket->setParent(this);
    // Qt closes the connection itself (close code 1009) on a larger frame or message.
    m_socket->setMaxAllowedIncomingFrameSize(kMaxFrameBytes);
    m_socket->setMaxAllowedIncomingMessageSize(kMaxFrameBytes);
    connect(m_socket, &QWebSocket::textMessageReceived, this,
            [this](const QString &text) { Q_EMIT requestReceived(text.toUtf8()); });
    connect(m_socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &) {
        const lines::RequestError error = lines::badRequest(
            lines::Server::Service, QStringLiteral("a binary frame; requests are JSON text"));
        send(replyError(QJsonValue::Null, error.number, error.text));
    });
    // Qt answers each ping with a pong of its own, written to the connection without us: a
    // client that pings and never reads is measured after each read, once Qt has answered
    // (queued, so that it comes after Qt's own handling of the same bytes).
    Q_ASSERT(m_transport);
    if (m_transport)
        connect(
            m_transport, &QTcpSocket::readyRead, this, [this] { fallenBehind(); },
            Qt::QueuedConnection);
    connect(m_socket, &QWebSocket::disconnected, this, &WebSocketLink::finish);
}

void WebSocketLink::write(const OutgoingText &text)
{
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    if (!m_transport) {
        m_socket->sendTextMessage(QString::fromUtf8(text.json()));
        return;
    }
    // A frame goes to the kernel at once when nothing of the connection's waits before it (what
    // Qt writes, pongs and close frames included, waits in the TCP socket's buffer); the rest of
    // it, or all of it, waits there behind what came first.
    const QByteArray &frame = text.webSocketFrame();
    qint64 sent = 0;
    if (m_transport->bytesToWrite() == 0)
        sent = qMax<qint64>(0, writeWithoutWaiting(m_transport->socketDescriptor(), frame));
    if (sent < frame.size())
        m_transport->write(frame.constData() + sent, frame.size() - sent);
}

// Frames, pongs and close frames alike: all that the connection has not written yet.
qint64 WebSocketLink::waitingBytes() const { return m_socket->bytesToWrite(); }

void WebSocketLink::close(qint32 number, const QString &text)
{
    // A close frame would queue behind the bytes this client is not reading; abort() drops them
    // and ends the connection at once.
    if (number == ClientTooSlow) {
        m_socket->abort();
    } else {
        const auto code = number == MessageTooLarge ? QWebSocketProtocol::CloseCodeTooMuchData
                                                    : QWebSocketProtocol::CloseCodePolicyViolated;
        m_socket->close(code, text.left(120)); // a close frame's reason holds 123 bytes
    }
    // A socket that was unconnected before the call emits no disconnected, so the signal alone
    // would not reach finish().
    if (m_socket->state() == QAbstractSocket::UnconnectedState)
        finish();
}

} // namespace velorin::serve
