#include "websocket_gate.h"

#include "client_frame_check.h"
#include "http_response.h"
#include "listen_backlog.h"
#include "peer_owner.h"
#include "stream_position.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <limits>
#include <memory>

#include <unistd.h>

namespace velorin::serve {

namespace {

// Serves both as the most that is peeked and as the size at which an unfinished handshake is given
// up: 8191 incomplete bytes still wait for more, 8192 are refused.
constexpr qsizetype kMaxHandshakeBytes = 8192;
constexpr int kHandshakeTimeoutMs = 5000;

} // namespace

WebSocketGate::WebSocketGate(OriginPolicy policy, QObject *parent)
    : QObject(parent), m_policy(std::move(policy)),
      m_webSockets(
          new QWebSocketServer(QStringLiteral("velorin"), QWebSocketServer::NonSecureMode, this))
{
    connect(m_webSockets, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket *socket = m_webSockets->nextPendingConnection()) {
            if (const QString refusal = takeRefusal(*socket); !refusal.isEmpty()) {
                tellRefused(socket, refusal);
                continue;
            }
            const QString origin = socket->origin();
            const QString normalized = normalizedOrigin(origin);
            const bool maySend = origin.isEmpty() || m_policy.allowedSend.contains(normalized);
            QTcpSocket *transport = nullptr;
            m_upgrading.removeIf([&](const QPointer<QTcpSocket> &candidate) {
                if (!candidate)
                    return true;
                if (candidate->peerPort() != socket->peerPort()
                    || candidate->peerAddress() != socket->peerAddress())
                    return false;
                transport = candidate;
                return true;
            });
            Q_EMIT clientConnected(socket, transport, maySend, origin);
        }
    });
}

WebSocketGate::~WebSocketGate() = default;

QString WebSocketGate::listen(quint16 port)
{
    // A page that asks for ws://127.0.0.1 and one that asks for ws://[::1] must both reach this
    // service: never listen on one address while another program has the other.
    constexpr int kTriesForAFreePort = 8;
    QString failure;
    for (int attempt = 0; attempt < (port == 0 ? kTriesForAFreePort : 1); ++attempt) {
        failure = listenOnBoth(port);
        if (failure.isEmpty())
            return {};
        qDeleteAll(std::exchange(m_servers, {}));
    }
    return failure;
}

QString WebSocketGate::listenOnBoth(quint16 port)
{
    for (const QHostAddress &address :
         {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)}) {
        auto *server = new QTcpServer(this);
        server->setListenBacklogSize(kListenBacklog);
        // Port 0 picks a free one on the first address, then the same on the second.
        const quint16 wanted = m_servers.isEmpty() ? port : m_servers.first()->serverPort();
        if (!server->listen(address, wanted)) {
            const QAbstractSocket::SocketError error = server->serverError();
            const QString reason = server->errorString();
            delete server;
            // A machine without IPv6 has no ::1, which then nobody else can hold either.
            if (error == QAbstractSocket::SocketAddressNotAvailableError
                || error == QAbstractSocket::UnsupportedSocketOperationError)
                continue;
            const QString where = QStringLiteral("%1 port %2")
                                      .arg(address.protocol() == QAbstractSocket::IPv6Protocol
                                               ? QStringLiteral("[::1]")
                                               : address.toString())
                                      .arg(wanted);
            if (error != QAbstractSocket::AddressInUseError)
                return QStringLiteral("cannot listen on %1: %2").arg(where, reason);
            const std::optional<PortListener> holder = tcpPortListener(address, wanted);
            if (holder && holder->program == QLatin1String("velorin"))
                // Its socket may be this one's too (velorin serve --check says so after).
                return QStringLiteral("cannot listen on %1: another velorin serve is running "
                                      "(PID %2)")
                    .arg(where)
                    .arg(holder->pid);
            return QStringLiteral("cannot listen on %1: it is in use by %2")
                .arg(where, holder ? describeListener(*holder) : QStringLiteral("another program"));
        }
        connect(server, &QTcpServer::newConnection, this, [this, server] {
            while (QTcpSocket *socket = server->nextPendingConnection())
                admit(socket);
        });
        m_servers.append(server);
    }
    if (m_servers.isEmpty())
        return QStringLiteral("cannot listen on port %1: this machine has no loopback address")
            .arg(port);
    return {};
}

quint16 WebSocketGate::port() const
{
    return m_servers.isEmpty() ? 0 : m_servers.first()->serverPort();
}

void WebSocketGate::admit(QTcpSocket *socket)
{
    const std::optional<uid_t> owner = tcpPeerOwner(socket->peerAddress(), socket->peerPort(),
                                                    socket->localAddress(), socket->localPort());
    if (owner != ::geteuid()) {
        // Another user's process: nothing is said to it.
        Q_EMIT refused(QStringLiteral("user"), {}, {},
                       owner ? QStringLiteral("a process of another user (uid %1)").arg(*owner)
                             : QStringLiteral("a process whose user is unknown"));
        socket->abort();
        socket->deleteLater();
        return;
    }
    // Events go out as they come: without this, an event written while the one before is still
    // unacknowledged waits for the client's delayed acknowledgement (Nagle's rule).
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    auto *timeout = new QTimer(socket);
    timeout->setSingleShot(true);
    connect(timeout, &QTimer::timeout, socket, [this, socket] {
        const QString reason =
            QStringLiteral("no handshake within %1 s").arg(kHandshakeTimeoutMs / 1000);
        Q_EMIT refused(QStringLiteral("handshake"), {}, {}, reason);
        refuse(socket, reason);
    });
    timeout->start(kHandshakeTimeoutMs);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    const auto look = [this, socket, timeout] {
        const QByteArray header = socket->peek(kMaxHandshakeBytes);
        const HandshakeVerdict verdict = checkHandshake(header, m_policy);
        if (verdict.kind == HandshakeVerdict::Incomplete) {
            if (header.size() >= kMaxHandshakeBytes) {
                const QString reason =
                    QStringLiteral("handshake larger than %1 bytes").arg(kMaxHandshakeBytes);
                Q_EMIT refused(QStringLiteral("handshake"), {}, {}, reason);
                refuse(socket, reason);
            }
            return;
        }
        delete timeout;
        socket->disconnect(this);
        // From here the socket is the WebSocket's, which deletes it.
        disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (verdict.kind == HandshakeVerdict::Refused) {
            Q_EMIT refused(verdict.cause, verdict.origin, verdict.host, verdict.reason);
            // A page is told why on a WebSocket; a plain request gets the HTTP refusal.
            if (!verdict.tellPage || !verdict.upgrade) {
                refuse(socket, verdict.reason);
                return;
            }
            m_refusing.append({socket, socket->peerAddress(), socket->peerPort(), verdict.reason});
        } else if (!verdict.upgrade && m_pages) {
            answer(socket, m_pages(verdict.method, verdict.path));
            return;
        } else {
            m_upgrading.append(socket);
            closeOnUnmaskedFrames(socket, quint64(header.indexOf("\r\n\r\n") + 4));
        }
        m_webSockets->handleConnection(socket);
    };
    connect(socket, &QTcpSocket::readyRead, this, look);
    if (socket->bytesAvailable() > 0)
        look();
}

void WebSocketGate::closeOnUnmaskedFrames(QTcpSocket *socket, quint64 handshakeBytes)
{
    // Qt's server takes a client's unmasked frames; RFC 6455 has the connection end then. The
    // check is connected before Qt's own reading, so each byte is looked at before Qt takes it
    // from the buffer; where in the stream the buffer starts, the system says.
    auto check = std::make_shared<ClientFrameCheck>();
    auto checkedUpTo = std::make_shared<quint64>(handshakeBytes);
    connect(socket, &QTcpSocket::readyRead, socket, [socket, check, checkedUpTo] {
        const std::optional<quint64> read = tcpBytesRead(socket->socketDescriptor());
        if (!read || *read <= *checkedUpTo)
            return;
        const quint64 fresh = *read - *checkedUpTo;
        const qint64 buffered = socket->bytesAvailable();
        *checkedUpTo = *read;
        if (fresh > quint64(buffered)) {
            // Bytes taken before they were seen: the frames can no longer be followed.
            *checkedUpTo = std::numeric_limits<quint64>::max();
            return;
        }
        if (!check->feed(socket->peek(buffered).right(qsizetype(fresh))))
            socket->abort();
    });
}

QString WebSocketGate::takeRefusal(const QWebSocket &socket)
{
    QString reason;
    m_refusing.removeIf([&](const Refusal &refusal) {
        if (!refusal.transport)
            return true; // its handshake went no further
        if (refusal.port != socket.peerPort() || refusal.address != socket.peerAddress())
            return false;
        reason = refusal.reason;
        return true;
    });
    return reason;
}

void WebSocketGate::tellRefused(QWebSocket *socket, const QString &reason)
{
    // Upgraded only to be told why, the one thing a page's script can read: closed at once, and
    // dropped when the page does not answer the close.
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kHandshakeTimeoutMs, socket, &QWebSocket::abort);
    socket->close(QWebSocketProtocol::CloseCodePolicyViolated, reason);
}

void WebSocketGate::refuse(QTcpSocket *socket, const QString &reason)
{
    answer(socket,
           httpResponse(403, "text/plain; charset=utf-8", "velorin: " + reason.toUtf8() + '\n'));
}

void WebSocketGate::answer(QTcpSocket *socket, const QByteArray &response)
{
    socket->write(response);
    socket->disconnectFromHost();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater, Qt::UniqueConnection);
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
}

} // namespace velorin::serve
