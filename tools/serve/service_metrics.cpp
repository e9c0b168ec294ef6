/*
 * Writes one snapshot of the service's counts as Prometheus text. prometheusText() feeds an
 * Exposition, which only appends: family() comes first for a metric, then all its sample() lines,
 * because the format wants the lines of one metric together. That is why the readers are walked
 * again for each metric. Labels made from strings pass through labelValue(); numbers need no
 * escaping.
 */
#include "service_metrics.h"

namespace velorin::serve {

namespace {

// The backslash is escaped first; done later, it would double the backslashes the other two
// replacements add. The value a"b comes out as "a\"b", outer quotes included.
QByteArray labelValue(const QString &value)
{
    QByteArray text = value.toUtf8();
    text.replace('\\', "\\\\").replace('"', "\\\"").replace('\n', "\\n");
    return '"' + text + '"';
}

// Has no braces, so that a caller can append more labels; sample() puts them around the whole.
QByteArray readerLabel(qint32 port) { return "reader=\"COM" + QByteArray::number(port) + '"'; }

class Exposition
{
public:
    // The arguments are written unescaped, so help must hold no line break or backslash.
    void family(const char *name, const char *type, const char *help)
    {
        m_text +=
            QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
    }
    void sample(const char *name, const QByteArray &labels, double value)
    {
        m_text += name;
        if (!labels.isEmpty())
            m_text += '{' + labels + '}';
        // Seventeen significant digits let a double be read back exactly. With the default six, a
        // count of 1234567 would be written as 1.23457e+06. Counts above 2^53 may already be
        // rounded by the conversion to double.
        m_text += ' ' + QByteArray::number(value, 'g', 17) + '\n';
    }
    QByteArray text() const { return m_text; }

private:
    QByteArray m_text;
};

} // namespace

QByteArray prometheusText(const MetricsView &view)
{
    Exposition out;
    out.family("velorin_build_info", "gauge", "The running velorin serve's version.");
    out.sample("velorin_build_info", "version=" + labelValue(view.version), 1);
    out.family("velorin_uptime_seconds", "gauge", "Seconds since the service started.");
    out.sample("velorin_uptime_seconds", {}, view.uptimeSeconds);

    // With no readers the metric still gets its HELP and TYPE lines, just no samples.
    const auto perReader = [&](const char *name, const char *type, const char *help, auto value) {
        out.family(name, type, help);
        for (const MetricsView::Reader &reader : view.readers)
            out.sample(name, readerLabel(reader.port), double(value(reader)));
    };
    perReader("velorin_reader_open", "gauge", "1 while the reader's port is open.",
              [](const MetricsView::Reader &r) { return r.open ? 1 : 0; });
    perReader("velorin_swipes_total", "counter", "Card swipes the reader sent.",
              [](const MetricsView::Reader &r) { return r.counters.swipes; });
    perReader("velorin_messages_total", "counter",
              "Other messages of the reader, not answers of requests.",
              [](const MetricsView::Reader &r) { return r.counters.messages; });
    perReader("velorin_link_losses_total", "counter", "Times the reader's link was lost.",
              [](const MetricsView::Reader &r) { return r.counters.linkLosses; });
    perReader("velorin_link_returns_total", "counter",
              "Times the reader's link came back after a loss.",
              [](const MetricsView::Reader &r) { return r.counters.linkReturns; });

    out.family("velorin_requests_total", "counter",
               "Commands sent to a reader, by outcome: error 0 answered, else the error number.");
    // Only outcomes present in the map get a line; the others are absent, not zero. Port 3 with
    // four answered requests gives velorin_requests_total{reader="COM3",error="0"} 4.
    for (const MetricsView::Reader &reader : view.readers) {
        for (const auto &[number, count] : reader.counters.requests)
            out.sample("velorin_requests_total",
                       readerLabel(reader.port) + ",error=\"" + QByteArray::number(number) + '"',
                       double(count));
    }
    out.family("velorin_requests_refused_total", "counter",
               "Requests the service refused before any reader, by error number.");
    // No reader label here: these counts are kept by error number alone.
    for (const auto &[number, count] : view.requestsRefused)
        out.sample("velorin_requests_refused_total", "error=\"" + QByteArray::number(number) + '"',
                   double(count));

    out.family("velorin_clients", "gauge", "Clients connected now, by transport.");
    for (const auto &[transport, count] : view.clients)
        out.sample("velorin_clients", "transport=" + labelValue(transport), count);
    out.family("velorin_clients_connected_total", "counter",
               "Clients that connected since the start, by transport.");
    for (const auto &[transport, count] : view.clientsConnected)
        out.sample("velorin_clients_connected_total", "transport=" + labelValue(transport),
                   double(count));
    out.family("velorin_refusals_total", "counter",
               "Connections turned away, by cause (origin, host, user, clients, handshake).");
    for (const auto &[cause, count] : view.refusals)
        out.sample("velorin_refusals_total", "cause=" + labelValue(cause), double(count));
    return out.text();
}

} // namespace velorin::serve
