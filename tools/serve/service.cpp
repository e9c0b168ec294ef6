/*
 * Lets local programs, over a Unix socket, and WebSocket clients share the card readers one
 * process serves. start() claims the socket path, opens the listeners and then the readers; each
 * connection let in passes admit(), which routes its frames to handle(). There parseRequest() and
 * perform() give a result that is sent at once, or the reply is left to a ServedReader or to the
 * running scan. Events go the other way, from a ServedReader through announce() to the port's
 * entry in m_subscribers. That table and each client's own subscribed set must change together,
 * and client->unanswered must fall once for each request counted.
 */
#include "service.h"

#include "client_link.h"
#include "echoed_text.h"
#include "http_response.h"
#include "listen_backlog.h"
#include "local_link.h"
#include "metrics_listener.h"
#include "peer_owner.h"
#include "protocol.h"
#include "served_reader.h"
#include "service_error.h"
#include "service_log.h"
#include "socket_folder.h"
#include "status_page.h"
#include "websocket_gate.h"
#include "websocket_link.h"

#include <velorin/command_framing.h>
#include <velorin/reader.h>
#include <velorin/runtime_error.h>

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMetaEnum>
#include <QPointer>
#include <QWebSocket>

#include <unistd.h>

namespace velorin::serve {

// The one scan that may run at a time, held in m_scan meanwhile. The waiting list pairs each asker
// with its own request id, so a client that asked twice stands in it twice and gets two replies.
struct Service::Scan
{
    ~Scan() { reader->deleteLater(); } // never inside its own signal
    // It has no parent, so the destructor above is what frees it.
    Reader *reader = new Reader;
    QJsonArray steps;
    QList<qint32> ports; // empty: every present port
    std::vector<std::pair<QPointer<ClientLink>, QJsonValue>> waiting;
};

namespace {

// 600000 ms, the upper bound on the timeout of both send and scan.
constexpr int kMaxTimeoutMs = 10 * 60 * 1000;

// A stored time of 0 means "not yet" and becomes JSON null; 1000 becomes
// "1970-01-01T00:00:01.000Z".
QJsonValue isoTime(qint64 msecsSinceEpoch)
{
    if (msecsSinceEpoch == 0)
        return QJsonValue::Null;
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::UTC).toString(Qt::ISODateWithMs);
}

// Clients see the enumerators' own names in lower case, so renaming a ScanStep changes the
// protocol. A value outside the enumeration gives an empty string.
QString stepName(Reader::ScanStep step)
{
    return QString::fromLatin1(QMetaEnum::fromType<Reader::ScanStep>().valueToKey(int(step)))
        .toLower();
}

} // namespace

Service::Service(ServiceOptions options, QObject *parent)
    : QObject(parent), m_options(std::move(options))
{
    // The readers are only built and connected here; start() opens them. With the signals
    // connected first, the log records of the first opening are not missed.
    for (const qint32 port : m_options.ports) {
        auto *served = new ServedReader(port, m_options.portMap, m_options.lineSettings, this);
        connect(served, &ServedReader::announce, this, &Service::announce);
        connect(served, &ServedReader::logged, this, &Service::logged);
        m_readers.emplace(port, served);
    }
}

Service::~Service()
{
    // Clients first: their links must not outlive the readers that answer them.
    m_subscribers.clear();
    // The exchange empties m_clients before any client is deleted, so the list being walked cannot
    // change under the loop. The readers are children of this object and go later, in QObject's
    // destructor.
    qDeleteAll(std::exchange(m_clients, {}));
}

// Returns an empty string on success, else the text of the first failure, with the steps after it
// not done. A reader that does not open is no failure here: its ServedReader goes on trying.
QString Service::start()
{
    m_started.start();
    m_startedAt = QDateTime::currentMSecsSinceEpoch();
    // Before anything listens: a second service learns of the first from its socket, whatever
    // the WebSocket's port says.
    if (QString failure = prepareLocal(); !failure.isEmpty())
        return failure;
    m_gate = new WebSocketGate(m_options.origins, this);
    m_gate->setPageServer(
        [this](const QByteArray &method, const QByteArray &path) { return page(method, path); });
    connect(m_gate, &WebSocketGate::refused, this,
            [this](const QString &cause, const QString &origin, const QString &host,
                   const QString &reason) {
                refused(
                    log::clientRefused(QStringLiteral("websocket"), cause, origin, host, reason));
            });
    if (QString failure = m_gate->listen(m_options.webSocketPort); !failure.isEmpty())
        return QStringLiteral("WebSocket: %1").arg(failure);
    connect(m_gate, &WebSocketGate::clientConnected, this,
            [this](QWebSocket *socket, QTcpSocket *transport, bool maySend, const QString &origin) {
                admit(new WebSocketLink(socket, transport, maySend, origin, this));
            });
    if (QString failure = listenLocal(); !failure.isEmpty())
        return failure;
    // An empty metricsListen means no separate listener; page() still gives the same text at
    // /metrics.
    if (!m_options.metricsListen.isEmpty()) {
        m_metricsListener = new MetricsListener([this] { return metrics(); }, this);
        if (QString failure = m_metricsListener->listen(m_options.metricsListen);
            !failure.isEmpty())
            return QStringLiteral("metrics: %1").arg(failure);
    }
    // Last, so that a start that fails on a listener has not opened any port.
    for (const auto &[port, served] : m_readers)
        served->start();
    return {};
}

quint16 Service::webSocketPort() const { return m_gate ? m_gate->port() : 0; }

// Empty when the path may be taken. It has to come before listenLocal(), which removes the socket
// at that path without asking who owns it.
QString Service::prepareLocal()
{
    const QString path = m_options.socketPath;
    if (QString problem = socketFolderProblem(QFileInfo(path).absolutePath(), true);
        !problem.isEmpty())
        return problem;
    // A socket a service left is taken over; any other file is the user's, never removed.
    if (QString problem = notASocketBecause(path); !problem.isEmpty())
        return problem;
    return runningService(path);
}

// Returns the sentence for the user when a service accepts the connection, and an empty string
// when none does within 500 ms. The wait blocks the caller.
QString runningService(const QString &socketPath)
{
    // A socket left by a service that ended without removing it is taken over; one that
    // answers belongs to a service still running.
    QLocalSocket probe;
    probe.connectToServer(socketPath);
    if (!probe.waitForConnected(500))
        return {};
    const std::optional<LocalPeer> peer = localPeer(probe.socketDescriptor());
    return QStringLiteral("another velorin serve is running (PID %1) on %2")
        .arg(peer ? QString::number(peer->pid) : QStringLiteral("not known"), socketPath);
}

QString Service::listenLocal()
{
    const QString path = m_options.socketPath;
    // listen() fails where a socket file already stands, so a leftover one has to go first.
    QLocalServer::removeServer(path);
    m_local = new QLocalServer(this);
    m_local->setListenBacklogSize(kListenBacklog);
    if (!m_local->listen(path))
        return QStringLiteral("cannot listen on %1: %2").arg(path, m_local->errorString());
    if (QString failure = restrictSocket(path); !failure.isEmpty())
        return failure;
    connect(m_local, &QLocalServer::newConnection, this, [this] {
        // Runs until nothing is pending, so that no connection is left waiting for the next
        // signal.
        while (QLocalSocket *socket = m_local->nextPendingConnection()) {
            // An empty optional compares unequal to any uid, so a peer whose owner cannot be read
            // is refused as well. The match is exact: under uid 1000, a process of uid 0 is turned
            // away too.
            if (const std::optional<uid_t> owner = localPeerOwner(socket->socketDescriptor());
                owner != ::geteuid()) {
                refused(log::clientRefused(
                    QStringLiteral("unix"), QStringLiteral("user"), {}, {},
                    owner ? QStringLiteral("a process of another user (uid %1)").arg(*owner)
                          : QStringLiteral("a process whose user is unknown")));
                // Dropped before a ClientLink exists for it, so this peer gets no reply and never
                // counts as a client.
                socket->abort();
                socket->deleteLater();
                continue;
            }
            admit(new LocalLink(socket, this));
        }
    });
    return {};
}

quint16 Service::metricsPort() const { return m_metricsListener ? m_metricsListener->port() : 0; }

void Service::refused(const QJsonObject &record)
{
    // The counts by cause run on for metrics(), while the list keeps just the latest kRefusalsKept
    // records for status(). Each call adds one record, so removing one is enough to hold that
    // bound.
    ++m_refusalCounts[record.value(QLatin1String("cause")).toString()];
    m_refusals.append(record);
    if (m_refusals.size() > kRefusalsKept)
        m_refusals.removeFirst();
    Q_EMIT logged(record);
}

void Service::admit(ClientLink *client)
{
    if (client->origin().isEmpty())
        client->uid = ::geteuid(); // a program: only the user's own are let in
    // Tested before the newcomer is added: with maxClients 2, the third finds a size of 2 and is
    // refused.
    if (m_clients.size() >= m_options.maxClients) {
        const QString text =
            QStringLiteral("Too many clients: at most %1").arg(m_options.maxClients);
        refused(log::clientRefused(client->transport(), QStringLiteral("clients"), client->origin(),
                                   {}, text));
        // This link never enters m_clients and gets no id, so its deletion is all that is left to
        // do. The connection is made before closeWith() so that it is in place should the link go
        // during that call.
        connect(client, &ClientLink::gone, client, &QObject::deleteLater);
        client->closeWith(TooManyClients, text);
        return;
    }
    // Ids start at 1 and are not given again after a client leaves, so a log record's id stays
    // unambiguous for the whole run.
    client->id = ++m_clientCount;
    client->since = QDateTime::currentMSecsSinceEpoch();
    ++m_clientsConnected[client->transport()];
    Q_EMIT logged(log::clientConnected(client->tag()));
    connect(client, &ClientLink::closing, this, [this, client](qint32, const QString &text) {
        Q_EMIT logged(log::clientCut(client->tag(), text));
    });
    // Both lists hold bare pointers, so the client has to leave each of them before it is deleted.
    // The deletion is deferred because this runs inside the client's own signal.
    connect(client, &ClientLink::gone, this, [this, client] {
        Q_EMIT logged(log::clientGone(client->tag()));
        m_clients.removeOne(client);
        for (const qint32 port : std::as_const(client->subscribed))
            m_subscribers[port].removeOne(client);
        client->deleteLater();
    });
    m_clients.append(client);
    connect(client, &ClientLink::requestReceived, this,
            [this, client](const QByteArray &frame) { handle(client, frame); });
}

void Service::announce(qint32 port, const QByteArray &event)
{
    // A client closed for being slow leaves the list as it is sent to; the copy keeps the loop
    // safe (the client itself is deleted later).
    const QList<ClientLink *> subscribers = m_subscribers.value(port);
    // Built once ahead of the loop and used for each subscriber.
    const OutgoingText text(event);
    for (ClientLink *client : subscribers)
        client->send(text);
}

QJsonArray Service::readerList(bool withClients) const
{
    QJsonArray readers;
    for (const auto &[port, served] : m_readers) {
        QJsonObject entry{{QStringLiteral("port"), port},
                          {QStringLiteral("device"), served->device()},
                          {QStringLiteral("state"), ServedReader::stateName(served->state())}};
        // The short form answers the ports request; the long one is for status() and the page made
        // from it.
        if (withClients) {
            entry.insert(QStringLiteral("name"), QStringLiteral("COM%1").arg(port));
            entry.insert(QStringLiteral("subscribers"), m_subscribers.value(port).size());
            entry.insert(QStringLiteral("queued"), served->queued());
            entry.insert(QStringLiteral("lastActivity"), isoTime(served->lastActivity()));
            entry.insert(QStringLiteral("swipes"), qint64(served->counters().swipes));
            entry.insert(QStringLiteral("messages"), qint64(served->counters().messages));
            if (const QString identity = served->identity(); !identity.isEmpty())
                entry.insert(QStringLiteral("identity"), identity);
        }
        // An open reader has no error entry, so its presence alone tells a client that the port is
        // not usable now.
        if (served->state() != ServedReader::State::Open) {
            const auto [number, text] = served->error();
            entry.insert(
                QStringLiteral("error"),
                QJsonObject{{QStringLiteral("number"), number}, {QStringLiteral("text"), text}});
        }
        readers.append(entry);
    }
    return readers;
}

// Never returns null: an unserved port throws, and handle() turns that into the error reply.
// Callers can use the result unchecked.
ServedReader *Service::reader(qint32 port) const
{
    const auto found = m_readers.find(port);
    if (found == m_readers.end())
        throw RequestRefused(NoSuchReader, QStringLiteral("No such reader: COM%1").arg(port));
    return found->second;
}

// Each request ends in one reply: sent here when perform() returns a result or refuses, or later
// by whoever took it over when deferred is set.
void Service::handle(ClientLink *client, const QByteArray &frame)
{
    // Declared outside the try so that the handler below can still use it: parseRequest() fills it
    // in before it refuses the rest of the frame.
    QJsonValue id;
    try {
        const Request request = parseRequest(frame, &id);
        // Checked before counting, so a request refused here does not use up a place itself.
        if (client->unanswered >= kMaxUnanswered) {
            throw RequestRefused(
                TooManyRequests,
                QStringLiteral("Too many requests waiting: at most %1").arg(kMaxUnanswered));
        }
        // Counted before perform(), because a deferred request may be answered inside that call.
        // With a closed reader, enqueue() replies at once: the count goes from 0 to 1 here and
        // back to 0 in ServedReader::reply(), and nothing more is sent below.
        ++client->unanswered;
        bool deferred = false;
        QJsonObject result;
        try {
            result = perform(client, request, &deferred);
        } catch (...) {
            // Whatever was thrown, the request will get no deferred reply, so its place is given
            // back here.
            --client->unanswered;
            throw;
        }
        if (!deferred) {
            --client->unanswered;
            client->send(replyOk(id, result));
        }
    } catch (const RequestRefused &refused) {
        // Counts refusals by the service alone; requests that reached a reader are counted by
        // outcome in that reader's counters.
        ++m_requestsRefused[refused.number()];
        client->send(replyError(id, refused.number(), refused.text()));
    }
}

// Returns the result to send, or sets deferred and returns an empty object that handle() ignores.
// A refusal is thrown, and must be thrown before the request is handed on, or the client would be
// answered twice.
QJsonObject Service::perform(ClientLink *client, const Request &request, bool *deferred)
{
    const QString &op = request.op;
    const auto servedPorts = [this] {
        QList<qint32> ports;
        for (const auto &entry : m_readers)
            ports.append(entry.first);
        return ports;
    };
    const auto subscribedList = [client] {
        // The set has no fixed order; sorting gives the client a steady list.
        QList<qint32> ports = client->subscribed.values();
        std::sort(ports.begin(), ports.end());
        return QJsonObject{{QStringLiteral("subscribed"), portList(ports)}};
    };
    const auto requireSend = [client] {
        if (!client->maySend()) {
            throw RequestRefused(NotAllowed,
                                 QStringLiteral("Not allowed: %1 may not send commands")
                                     .arg(lines::echoedText(client->origin(), 80)));
        }
    };

    if (op == QLatin1String("hello")) {
        if (request.fields.contains(QLatin1String("client"))) {
            // Cut to 100 characters, and set before the log call so that the tag is taken with the
            // new name.
            client->name = request.text("client").left(100);
            Q_EMIT logged(log::clientNamed(client->tag()));
        }
        return {{QStringLiteral("service"), QStringLiteral("velorin")},
                {QStringLiteral("version"), QStringLiteral(VELORIN_VERSION)},
                {QStringLiteral("protocol"), kProtocolVersion},
                {QStringLiteral("send"), client->maySend()},
                {QStringLiteral("ports"), portList(servedPorts())}};
    }
    if (op == QLatin1String("ports"))
        return {{QStringLiteral("ports"), readerList(false)}};
    if (op == QLatin1String("status"))
        return status();
    if (op == QLatin1String("subscribe") || op == QLatin1String("unsubscribe")) {
        const std::optional<qint32> port = request.portOrAll();
        // No port means "all", which is every port served. A single port goes through reader() so
        // that an unserved one is refused rather than entered in the table.
        const QList<qint32> ports = port ? QList<qint32>{reader(*port)->port()} : servedPorts();
        for (const qint32 each : ports) {
            // Asking again for a port already held changes nothing; a second entry in
            // m_subscribers would send the client each event twice. With ports 3 and 5 served,
            // subscribing to all and then unsubscribing from 3 leaves [5].
            if (op == QLatin1String("subscribe") && !client->subscribed.contains(each)) {
                client->subscribed.insert(each);
                m_subscribers[each].append(client);
            } else if (op == QLatin1String("unsubscribe") && client->subscribed.remove(each)) {
                m_subscribers[each].removeOne(client);
            }
        }
        return subscribedList();
    }
    if (op == QLatin1String("send")) {
        // Comes first, so a client that may not send learns nothing about the readers or its
        // command from the refusal.
        requireSend();
        ServedReader *served = reader(request.port());
        const QString command = request.text("command");
        // handle() catches only RequestRefused, so the RuntimeError is turned into one that names
        // the field. The check needs the reader's own terminator, which is why the reader is
        // looked up first.
        try {
            requireOneCommand(command, served->terminator());
        } catch (const RuntimeError &e) {
            throw RequestRefused(
                lines::fieldMustBe(lines::Server::Service, QStringLiteral("command"),
                                   QStringLiteral("one command (%1)").arg(e.description())));
        }
        const bool withLength = request.flag("length", true);
        const int timeout = request.whole("timeout", 1, kMaxTimeoutMs, 2000);
        *deferred = true;
        served->enqueue(client, request.id, command, withLength, timeout);
        return {};
    }
    if (op == QLatin1String("scan")) {
        requireSend();
        const int timeout = request.whole("timeout", 1, kMaxTimeoutMs, 3000);
        const QList<qint32> ports = request.portNumbers("ports");
        // The same ports join the running scan; others are refused, not queued. The lists are
        // compared in order, so 4, 3 does not join a scan of 3, 4.
        if (m_scan && m_scan->ports != ports)
            throw RequestRefused(
                InvalidProcedureCall,
                QStringLiteral("%1: a scan of other ports is running; ask again once it ends")
                    .arg(standardErrorText(InvalidProcedureCall)));
        *deferred = true;
        scan(client, request.id, timeout, ports);
        return {};
    }
    throw RequestRefused(lines::unknownOperation(lines::Server::Service, op));
}

QJsonObject Service::status() const
{
    QJsonArray connections;
    for (const ClientLink *client : m_clients) {
        // Reuses the log record for its client fields; its type and time belong to a log line, and
        // "since" below gives the time of connecting.
        QJsonObject entry = log::clientConnected(client->tag());
        entry.remove(QStringLiteral("type"));
        entry.remove(QStringLiteral("time"));
        QList<qint32> ports = client->subscribed.values();
        std::sort(ports.begin(), ports.end());
        entry.insert(QStringLiteral("subscribed"), portList(ports));
        entry.insert(QStringLiteral("since"), isoTime(client->since));
        connections.append(entry);
    }
    QJsonArray refusals;
    // Taken by value, so that the stored records keep their type.
    for (QJsonObject refusal : m_refusals) {
        refusal.remove(QStringLiteral("type"));
        refusals.append(refusal);
    }
    return {{QStringLiteral("version"), QStringLiteral(VELORIN_VERSION)},
            {QStringLiteral("uptime"), m_started.elapsed()},
            {QStringLiteral("started"), isoTime(m_startedAt)},
            {QStringLiteral("clients"), m_clients.size()},
            {QStringLiteral("readers"), readerList(true)},
            {QStringLiteral("connections"), connections},
            {QStringLiteral("refusals"), refusals}};
}

QByteArray Service::metrics() const
{
    MetricsView view;
    view.version = QStringLiteral(VELORIN_VERSION);
    // Converted before dividing to keep the fraction: 1500 ms gives 1.5.
    view.uptimeSeconds = double(m_started.elapsed()) / 1000;
    for (const auto &[port, served] : m_readers)
        view.readers.push_back(
            {port, served->state() == ServedReader::State::Open, served->counters()});
    // Set to 0 first, so that a transport with no client at the moment is still reported.
    for (const char *transport : {"unix", "websocket"})
        view.clients[QLatin1String(transport)] = 0;
    for (const ClientLink *client : m_clients)
        ++view.clients[client->transport()];
    view.clientsConnected = m_clientsConnected;
    view.refusals = m_refusalCounts;
    view.requestsRefused = m_requestsRefused;
    return prometheusText(view);
}

QByteArray Service::page(const QByteArray &method, const QByteArray &path) const
{
    if (method != "GET")
        return httpResponse(405, "text/plain; charset=utf-8", "velorin: only GET is served\n");
    // The query is ignored: "/metrics?x=1" is served as "/metrics". split() gives at least one
    // part even for an empty path, so first() has something to return.
    const QByteArray route = path.split('?').first();
    if (route == "/")
        return httpResponse(200, "text/html; charset=utf-8", statusPage(status()));
    if (route == "/status.json")
        return httpResponse(200, "application/json",
                            QJsonDocument(status()).toJson(QJsonDocument::Indented));
    if (route == "/metrics")
        return httpResponse(200, "text/plain; version=0.0.4; charset=utf-8", metrics());
    return httpResponse(404, "text/plain; charset=utf-8",
                        "velorin: no such page; the status is at /\n");
}

void Service::scan(ClientLink *client, const QJsonValue &id, int timeoutMs,
                   const QList<qint32> &ports)
{
    // A scan asked for while one of the same ports runs shares its steps from then on and its
    // result.
    if (m_scan) {
        // The timeout of a request that joins is not used; the scan keeps the one it started with.
        m_scan->waiting.emplace_back(client, id);
        return;
    }
    m_scan = std::make_unique<Scan>();
    m_scan->ports = ports;
    m_scan->waiting.emplace_back(client, id);
    Reader &scanner = *m_scan->reader;
    if (m_options.portMap)
        scanner.setPortMap(m_options.portMap);
    connect(&scanner, &Reader::scanProgress, this,
            [this](int port, Reader::ScanStep step, int number, const QString &text) {
                QJsonObject entry{{QStringLiteral("port"), port},
                                  {QStringLiteral("step"), stepName(step)}};
                // Steps without an error number carry neither number nor text.
                if (number != 0) {
                    entry.insert(QStringLiteral("number"), number);
                    // The scan cannot open a port this service holds: it is in use, but by us.
                    entry.insert(QStringLiteral("text"),
                                 m_readers.count(port) != 0
                                     ? QStringLiteral("COM%1 is served by this velorin serve; it "
                                                      "is not scanned")
                                           .arg(port)
                                     : text);
                }
                // Kept for the final result too, so a client that joined late still gets the
                // earlier steps there.
                m_scan->steps.append(entry);
                // Each asker hears of each port as it goes, not only at the end.
                for (const auto &[waiter, waiterId] : m_scan->waiting) {
                    // Null once the client has been deleted; the scan goes on for the others.
                    if (waiter)
                        waiter->send(scanStepEvent(entry, waiterId));
                }
            });
    const auto finish = [this](int found, qint32 number, const QString &text) {
        // Emptying m_scan first lets a request that arrives from now on start a new scan. The old
        // one lives until this function returns, and its Reader a little longer through
        // deleteLater(), since this may run inside that Reader's signal.
        const std::unique_ptr<Scan> done = std::move(m_scan);
        for (auto &[waiter, waiterId] : done->waiting) {
            if (!waiter)
                continue;
            // Gives back the place handle() took for this request, once for each entry in the
            // list.
            --waiter->unanswered;
            waiter->send(number != 0 ? replyError(waiterId, number, text)
                                     : replyOk(waiterId,
                                               {{QStringLiteral("found"), found},
                                                {QStringLiteral("steps"), done->steps}}));
        }
    };
    // The Reader says -1 for no reader; the protocol says 0, which is no port.
    connect(&scanner, &Reader::scanFinished, this,
            [finish](int port) { finish(port > 0 ? port : 0, 0, {}); });
    // A scan that cannot start sends no scanFinished to rely on, so the askers are answered here
    // with the Reader's error.
    if (!scanner.scan(timeoutMs, QList<int>(ports.begin(), ports.end())))
        finish(0, scanner.error(), scanner.errorString());
}

} // namespace velorin::serve
