/*
 * Answers one HTTP request per connection, taking the metrics text from a callback that runs anew
 * for each GET of /metrics. serve gives each accepted socket a time limit and a readyRead handler,
 * which waits for the whole header, writes one response and starts the close.
 */
#include "metrics_listener.h"

#include "http_response.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace velorin::serve {

namespace {

constexpr qsizetype kMaxRequestBytes = 8192;
constexpr int kRequestTimeoutMs = 5000;

} // namespace

MetricsListener::MetricsListener(std::function<QByteArray()> metrics, QObject *parent)
    : QObject(parent), m_metrics(std::move(metrics)), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        // One newConnection signal may stand for several waiting sockets, so the queue is emptied.
        while (QTcpSocket *socket = m_server->nextPendingConnection())
            serve(socket);
    });
}

QString MetricsListener::listen(const QString &addressAndPort)
{
    const QUrl url(QStringLiteral("http://") + addressAndPort);
    QHostAddress address;
    // A missing port reads as -1 and is refused. The host must be numeric, so "localhost:9750" is
    // refused too.
    if (!url.isValid() || url.port() < 0 || !url.path().isEmpty()
        || !address.setAddress(url.host())) {
        return QStringLiteral("\"%1\" is not ADDRESS:PORT (0.0.0.0:9750, [::]:9750)")
            .arg(addressAndPort);
    }
    if (!m_server->listen(address, quint16(url.port())))
        return QStringLiteral("cannot listen on %1: %2")
            .arg(addressAndPort, m_server->errorString());
    return {};
}

quint16 MetricsListener::port() const { return m_server->serverPort(); }

void MetricsListener::serve(QTcpSocket *socket)
{
    socket->setParent(this);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // A child of the socket, so it goes when the socket does. Nothing stops it after the answer:
    // the five seconds cover sending the response as well.
    auto *timeout = new QTimer(socket);
    timeout->setSingleShot(true);
    connect(timeout, &QTimer::timeout, socket, &QTcpSocket::abort);
    timeout->start(kRequestTimeoutMs);
    const auto look = [this, socket] {
        // peek leaves the bytes in the socket, so each call sees the request from its start.
        const QByteArray head = socket->peek(kMaxRequestBytes);
        if (!head.contains("\r\n\r\n")) {
            if (head.size() >= kMaxRequestBytes)
                socket->abort();
            return;
        }
        // Keeps later bytes from bringing a second answer. The deleteLater and abort connections
        // have the socket or its own slots as receiver, not this object, and stay in force.
        socket->disconnect(this);
        const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
        const QByteArray path = requestLine.value(1);
        // The method is judged before the path: a POST to /metrics gets 405. A query is cut off,
        // so "/metrics?x=1" is served.
        const QByteArray response = requestLine.value(0) != "GET"
            ? httpResponse(405, "text/plain; charset=utf-8", "velorin: only GET is served\n")
            : path.split('?').first() == "/metrics"
            ? httpResponse(200, "text/plain; version=0.0.4; charset=utf-8", m_metrics())
            : httpResponse(404, "text/plain; charset=utf-8",
                           "velorin: this listener serves /metrics only\n");
        socket->write(response);
        socket->disconnectFromHost();
    };
    connect(socket, &QTcpSocket::readyRead, this, look);
}

} // namespace velorin::serve
