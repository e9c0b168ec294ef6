#pragma once

#include "handshake_check.h"
#include "service_metrics.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <map>
#include <memory>

class QLocalServer;
class QWebSocket;

namespace velorin {
class PortMap;
class Reader;
} // namespace velorin

namespace velorin::serve {

class ClientLink;
class ServedReader;
struct Request;

// "another velorin serve is running (PID n) on PATH" when a service answers on socketPath;
// empty when none does.
QString runningService(const QString &socketPath);

struct ServiceOptions
{
    QList<qint32> ports;          // the readers served, by port number
    QString lineSettings;         // empty: the reader's own
    quint16 webSocketPort = 8750; // 0: any free port
    QString socketPath;           // the Unix socket
    OriginPolicy origins;
    int maxClients = 256;
    // Where a second listener serves GET /metrics and nothing else ("0.0.0.0:9750",
    // "[::]:9750"); empty: none, the metrics are on the loopback port only.
    QString metricsListen;
    const PortMap *portMap = nullptr; // nullptr: the user's
};

// The shared service: owns the readers, serves clients on the WebSocket and the Unix socket with
// one protocol (docs/protocol.md), and keeps the sharing rules: every subscriber gets every event
// once and in order, requests to a reader are served one at a time, each answer goes only to its
// client, and a client that stops reading is closed rather than let hold up the others.
class Service : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMaxUnanswered = 64;

    explicit Service(ServiceOptions options, QObject *parent = nullptr);
    ~Service() override;

    // Listens on both transports and opens the readers; the reason when it cannot listen (a
    // reader that cannot open is tried again and again, and told in "ports").
    QString start();

    quint16 webSocketPort() const;
    // The readers as the "ports" request lists them (port, device, state, and for one that is
    // not open the error why); withClients as "status" does instead (subscribers, queued).
    QJsonArray readerList(bool withClients = false) const;
    QString socketPath() const { return m_options.socketPath; }
    quint16 metricsPort() const;

    // The service as the "status" request answers it, and the status page shows it.
    QJsonObject status() const;
    // The counters in the Prometheus text format.
    QByteArray metrics() const;

    // How many refusals the status keeps, the latest last.
    static constexpr int kRefusalsKept = 20;

Q_SIGNALS:
    // A record for the operator's log (service_log.h): readers, clients, refusals.
    void logged(const QJsonObject &record);

private:
    void admit(ClientLink *client);
    void handle(ClientLink *client, const QByteArray &frame);
    QJsonObject perform(ClientLink *client, const Request &request, bool *deferred);
    void announce(qint32 port, const QByteArray &event);
    ServedReader *reader(qint32 port) const;
    void scan(ClientLink *client, const QJsonValue &id, int timeoutMs, const QList<qint32> &ports);
    QString prepareLocal();
    QString listenLocal();
    void refused(const QJsonObject &record);
    QByteArray page(const QByteArray &method, const QByteArray &path) const;

    ServiceOptions m_options;
    std::map<qint32, ServedReader *> m_readers;
    QList<ClientLink *> m_clients;
    QHash<qint32, QList<ClientLink *>> m_subscribers; // by port, in the order they subscribed
    class WebSocketGate *m_gate = nullptr;
    QLocalServer *m_local = nullptr;
    QElapsedTimer m_started;
    qint64 m_startedAt = 0; // ms since the epoch
    int m_clientCount = 0;
    QList<QJsonObject> m_refusals;
    std::map<QString, quint64> m_clientsConnected;
    std::map<QString, quint64> m_refusalCounts;
    std::map<qint32, quint64> m_requestsRefused;
    class MetricsListener *m_metricsListener = nullptr;
    struct Scan;
    std::unique_ptr<Scan> m_scan;
};

} // namespace velorin::serve
