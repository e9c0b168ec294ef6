#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>

#include <functional>

class QTcpServer;
class QTcpSocket;

namespace velorin::serve {

// The second listener a fleet's Prometheus scrapes when it cannot reach the loopback port: on
// the address given, it answers GET /metrics and nothing else (the metrics carry no card data
// and name no client), and closes each connection after its answer.
class MetricsListener : public QObject
{
    Q_OBJECT

public:
    MetricsListener(std::function<QByteArray()> metrics, QObject *parent);

    // "ADDRESS:PORT" ("0.0.0.0:9750", "[::]:9750", "192.0.2.7:9750"); the reason when it
    // cannot listen there.
    QString listen(const QString &addressAndPort);
    quint16 port() const;

private:
    void serve(QTcpSocket *socket);

    std::function<QByteArray()> m_metrics;
    QTcpServer *m_server;
};

} // namespace velorin::serve
