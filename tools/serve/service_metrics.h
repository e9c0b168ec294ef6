#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <vector>

// The service's counters and their Prometheus text exposition (version 0.0.4): what a fleet's
// monitoring scrapes from GET /metrics. Counting is all the hot path does; the text is built
// only when asked for. No counter carries anything a reader sent.
namespace velorin::serve {

// One reader's counts since the service started.
struct ReaderCounters
{
    quint64 swipes = 0;
    quint64 messages = 0;
    quint64 linkLosses = 0;
    quint64 linkReturns = 0;
    std::map<qint32, quint64> requests; // by outcome: 0 answered, else the error number
};

struct MetricsView
{
    struct Reader
    {
        qint32 port = 0;
        bool open = false;
        ReaderCounters counters;
    };

    QString version;
    double uptimeSeconds = 0;
    std::vector<Reader> readers;
    std::map<QString, int> clients;              // connected now, by transport
    std::map<QString, quint64> clientsConnected; // since the start, by transport
    std::map<QString, quint64> refusals;         // connections turned away, by cause
    std::map<qint32, quint64> requestsRefused;   // requests the service itself refused
};

QByteArray prometheusText(const MetricsView &view);

} // namespace velorin::serve
