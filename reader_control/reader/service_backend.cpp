// The Reader's client of velorin serve's protocol (docs/protocol.md) on its Unix socket: JSON
// lines, requests with ids, the subscribed port's events.
#include "reader/service_backend_p.h"

#include <velorin/card_swipe_json.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

namespace velorin {

namespace {

// The service writes at most 65536 bytes a line; far more without a line end is no service.
constexpr qsizetype kLongestLineBytes = qsizetype(1024) * 1024;

// A missing or non-numeric id gives 0, the same value send() returns for a request that never went
// out. The cast loses nothing below 2^53, where a double still holds each whole number.
qint64 idOf(const QJsonObject &object)
{
    const QJsonValue id = object.value(QLatin1String("id"));
    return id.isDouble() ? qint64(id.toDouble()) : 0;
}

// The service's error about this connection as a whole (no port): it closes the connection next.
bool isConnectionError(const QJsonObject &object)
{
    return object.value(QLatin1String("event")) == QLatin1String("error")
        && !object.contains(QLatin1String("port"));
}

} // namespace

ServiceBackend::ServiceBackend(const QString &path) : m_path(path)
{
    connect(&m_socket, &QLocalSocket::readyRead, this, &ServiceBackend::readAvailable);
    connect(&m_socket, &QLocalSocket::disconnected, this, [this] {
        // Replies already on the socket are taken in before the loss is recorded, so the Reader
        // hears them ahead of connectionLost. If one of these lines is the service's own error,
        // its text is recorded first and the one below has no effect.
        readAvailable();
        lose(QStringLiteral("%1 closed the connection").arg(serviceName()));
    });
}

// The socket is a member and goes after this body has run. Its closing can emit disconnected, and
// the handler would then work on an object already partly destroyed.
ServiceBackend::~ServiceBackend()
{
    // Closing is this side's doing, not a lost service.
    disconnect(&m_socket, nullptr, this, nullptr);
}

QString ServiceBackend::serviceName() const
{
    return QStringLiteral("velorin serve (%1)").arg(m_path);
}

RuntimeError ServiceBackend::closedError() const
{
    return RuntimeError(DeviceUnavailable,
                        QStringLiteral("the connection to %1 is closed").arg(serviceName()));
}

// Blocks the caller through the connection and two replies. Null with an empty failure means there
// is no service to use; null with a text means one is there but unusable, and connectToService()
// then starts its quiet time.
std::unique_ptr<ServiceBackend> ServiceBackend::connectTo(const QString &socketPath,
                                                          QString *failure)
{
    failure->clear();
    std::unique_ptr<ServiceBackend> backend(new ServiceBackend(socketPath));
    QLocalSocket &socket = backend->m_socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(kConnectWaitMs)) {
        // A socket left behind by a service that ended, or none: no service, no failure.
        const QLocalSocket::LocalSocketError error = socket.error();
        if (error != QLocalSocket::ServerNotFoundError
            && error != QLocalSocket::ConnectionRefusedError)
            *failure = QStringLiteral("cannot connect to %1: %2")
                           .arg(backend->serviceName(), socket.errorString());
        return nullptr;
    }
    const QString client = QCoreApplication::applicationName();
    const qint64 hello = backend->write(
        QStringLiteral("hello"),
        {{QStringLiteral("client"), client.isEmpty() ? QStringLiteral("velorin-reader") : client}});
    // Both requests go out before either reply is awaited, which saves a round trip. If the reply
    // to this one comes along with the first, it stays in m_received until its own awaitReply()
    // looks for it.
    const qint64 ports = backend->write(QStringLiteral("ports"), {});
    const std::optional<QJsonObject> helloReply = backend->awaitReply(hello);
    const std::optional<QJsonObject> portsReply =
        helloReply ? backend->awaitReply(ports) : std::nullopt;
    if (!helloReply || !portsReply) {
        if (backend->m_socket.state() != QLocalSocket::ConnectedState) {
            // Closed before it answered: a service on its way out, as good as none; one that
            // said why (too many clients) is there and refused.
            const auto said = std::find_if(backend->m_received.begin(), backend->m_received.end(),
                                           isConnectionError);
            // The error event can still be found here because awaitReply() removes nothing but the
            // reply it wants, and the delivery it queued cannot run before control is back in the
            // event loop.
            if (said != backend->m_received.end())
                *failure = backend->closedWithText(*said);
            return nullptr;
        }
        *failure = QStringLiteral("%1 did not answer within %2 ms")
                       .arg(backend->serviceName())
                       .arg(kReplyWaitMs);
        return nullptr;
    }
    // A refused hello has no result; looking into the missing value gives undefined, which differs
    // from the name, so a refusal ends here as well.
    if ((*helloReply)[QLatin1String("result")][QLatin1String("service")]
        != QLatin1String("velorin")) {
        *failure = QStringLiteral("%1 did not answer as velorin serve").arg(backend->serviceName());
        return nullptr;
    }
    // The list is a picture from the moment of connecting: later link events do not change it. A
    // reply without the array leaves it empty, and served() then finds no port.
    const QJsonArray readers =
        (*portsReply)[QLatin1String("result")][QLatin1String("ports")].toArray();
    for (const auto &reader : readers) {
        const QJsonValue error = reader[QLatin1String("error")];
        // A port without an error gets number 0 and an empty text; openThroughService() takes 0 as
        // no number given and uses DeviceUnavailable.
        backend->m_ports.append(
            {reader[QLatin1String("port")].toInt(), reader[QLatin1String("device")].toString(),
             reader[QLatin1String("state")].toString(), error[QLatin1String("number")].toInt(),
             error[QLatin1String("text")].toString()});
    }
    return backend;
}

std::optional<ServiceBackend::ServedPort> ServiceBackend::served(qint32 port) const
{
    for (const ServedPort &served : m_ports)
        if (served.port == port)
            return served;
    return std::nullopt;
}

// Blocks until the service replies or the wait ends. Events that arrive meanwhile are not lost:
// they stay queued until the event loop runs, and by then m_subscribed is set and
// openThroughService() has connected its handlers.
std::optional<RuntimeError> ServiceBackend::subscribe(qint32 port)
{
    const std::optional<QJsonObject> reply =
        awaitReply(write(QStringLiteral("subscribe"), {{QStringLiteral("port"), port}}));
    if (!reply && m_socket.state() != QLocalSocket::ConnectedState)
        return closedError();
    if (!reply)
        return RuntimeError(
            DeviceUnavailable,
            QStringLiteral("%1 did not answer within %2 ms").arg(serviceName()).arg(kReplyWaitMs));
    if (!reply->value(QLatin1String("ok")).toBool()) {
        const QJsonObject error = reply->value(QLatin1String("error")).toObject();
        return RuntimeError(error.value(QLatin1String("number")).toInt(),
                            error.value(QLatin1String("text")).toString());
    }
    // Set only after the service agreed, since takeEvent() drops port events as long as this is 0.
    m_subscribed = port;
    return std::nullopt;
}

// Returns at once with the id that answered or failed will carry later, or with 0 when the
// connection is gone and neither signal will come for this request.
qint64 ServiceBackend::send(qint32 port, const QString &command, bool withLength, int timeoutMs)
{
    if (!m_lostText.isEmpty() || m_socket.state() != QLocalSocket::ConnectedState)
        return 0;
    // The timeout is brought into the range from 1 to kLongestTimeoutMs, so a caller's 0 goes out
    // as 1.
    return write(QStringLiteral("send"),
                 {{QStringLiteral("port"), port},
                  {QStringLiteral("command"), command},
                  {QStringLiteral("length"), withLength},
                  {QStringLiteral("timeout"), qBound(1, timeoutMs, kLongestTimeoutMs)}});
}

qint64 ServiceBackend::write(const QString &op, QJsonObject fields)
{
    const qint64 id = m_nextId++;
    fields.insert(QStringLiteral("v"), 1);
    fields.insert(QStringLiteral("id"), id);
    fields.insert(QStringLiteral("op"), op);
    // Compact JSON has no raw line end, as one inside a string is escaped, so the added one marks
    // exactly the end of the request.
    m_socket.write(QJsonDocument(fields).toJson(QJsonDocument::Compact) + '\n');
    // Starts the writing now; otherwise it would wait for the event loop, which does not run while
    // awaitReply() blocks.
    m_socket.flush();
    return id;
}

std::optional<QJsonObject> ServiceBackend::awaitReply(qint64 id)
{
    const auto isReply = [id](const QJsonObject &object) {
        return !object.contains(QLatin1String("event")) && idOf(object) == id;
    };
    // While this is set, readAvailable() and lose() only collect, so no handler of the Reader runs
    // in the middle of a blocking call.
    m_waiting = true;
    const QDeadlineTimer deadline(kReplyWaitMs);
    std::optional<QJsonObject> reply;
    while (!reply) {
        // Read and search come before the wait: the reply may already be in m_received from an
        // earlier read, and waiting for new data would then use up the whole time for nothing.
        readAvailable();
        const auto found = std::find_if(m_received.begin(), m_received.end(), isReply);
        if (found != m_received.end()) {
            reply = *found;
            m_received.erase(found);
            break;
        }
        if (!m_lostText.isEmpty() || deadline.hasExpired()
            || !m_socket.waitForReadyRead(int(deadline.remainingTime())))
            break;
    }
    m_waiting = false;
    // What came meanwhile, events and the connection's end, is the event loop's to tell.
    if ((!m_received.empty() || !m_lostText.isEmpty()) && !m_deliveryQueued) {
        // One queued delivery is enough for several waits in a row. The call is bound to this
        // object, so it is dropped if the connection is destroyed first.
        m_deliveryQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before delivering, so that a wait begun by a handler can queue a
                // delivery of its own.
                m_deliveryQueued = false;
                deliver();
            },
            Qt::QueuedConnection);
    }
    return reply;
}

void ServiceBackend::readAvailable()
{
    m_pending += m_socket.readAll();
    qsizetype end = 0;
    // Takes out whole lines and leaves the rest for the next read: from {"id":4}, a line end and
    // {"id, the first object is queued and {"id stays pending. A line that is no JSON object is
    // dropped.
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QJsonDocument document = QJsonDocument::fromJson(m_pending.left(end));
        m_pending.remove(0, end + 1);
        if (document.isObject())
            m_received.push_back(document.object());
    }
    // Checked after the whole lines are gone, so only an unfinished line counts towards the
    // 1048576 bytes, however much came in one read.
    if (m_pending.size() > kLongestLineBytes) {
        m_pending.clear();
        m_socket.abort();
        lose(QStringLiteral("%1 sent a line of more than %2 bytes")
                 .arg(serviceName())
                 .arg(kLongestLineBytes));
    }
    if (!m_waiting)
        deliver();
}

void ServiceBackend::deliver()
{
    // A handler may destroy this connection (the Reader closing, or destroyed), or read again.
    if (m_waiting || m_delivering)
        return;
    const QPointer<ServiceBackend> alive(this);
    // A handler that leads to another read gets back here and returns at once; what it read joins
    // the end of m_received, and the outer loop tells it in order.
    m_delivering = true;
    while (alive && !m_waiting && !m_received.empty()) {
        const QJsonObject object = m_received.front();
        // Removed before it is told, since the handler may change the queue or destroy this
        // object.
        m_received.pop_front();
        take(object);
    }
    if (!alive)
        return;
    m_delivering = false;
    // The loss is told once, and only when the queue is empty, so that it comes after everything
    // the service sent before it.
    if (!m_waiting && m_received.empty() && !m_lostText.isEmpty() && !m_lostTold) {
        m_lostTold = true;
        Q_EMIT connectionLost(m_lostText);
    }
}

// Anything without an event field is taken as a reply, and one whose ok is missing or false as a
// failure. Ids are not checked here: the receivers compare them with the requests they still
// await.
void ServiceBackend::take(const QJsonObject &object)
{
    if (object.contains(QLatin1String("event"))) {
        takeEvent(object);
        return;
    }
    const qint64 id = idOf(object);
    if (object.value(QLatin1String("ok")).toBool()) {
        Q_EMIT answered(id, object[QLatin1String("result")][QLatin1String("answer")].toString());
        return;
    }
    const QJsonObject error = object.value(QLatin1String("error")).toObject();
    Q_EMIT failed(id, error.value(QLatin1String("number")).toInt(),
                  error.value(QLatin1String("text")).toString());
}

void ServiceBackend::takeEvent(const QJsonObject &object)
{
    const QString name = object.value(QLatin1String("event")).toString();
    const QJsonValue port = object.value(QLatin1String("port"));
    if (isConnectionError(object)) {
        // This runs inside deliver(), so the nested call made by lose() returns at once, and the
        // loss is told by the outer loop after the remaining messages.
        lose(closedWithText(object));
        return;
    }
    // A connection that has not subscribed, such as the scan's while it probes, gets no port
    // events, only replies.
    if (m_subscribed == 0 || port.toInt() != m_subscribed)
        return;
    if (name == QLatin1String("swipe")) {
        Q_EMIT swiped(swipeFromJson(object.value(QLatin1String("swipe")).toObject()));
    } else if (name == QLatin1String("message")) {
        const bool late = object.value(QLatin1String("late")).toBool();
        // The request id goes along only with a late answer, for onServiceMessage() to match with
        // the one still owed; any other message carries 0.
        Q_EMIT messageArrived(object.value(QLatin1String("text")).toString(), late,
                              late ? qint64(object.value(QLatin1String("request")).toDouble()) : 0);
    } else if (name == QLatin1String("link")) {
        const QString state = object.value(QLatin1String("state")).toString();
        if (state == QLatin1String("lost"))
            Q_EMIT linkLost(object.value(QLatin1String("reason")).toString());
        else if (state == QLatin1String("back"))
            Q_EMIT linkBack(object.value(QLatin1String("device")).toString());
        else if (state == QLatin1String("refused"))
            Q_EMIT linkRefused(object.value(QLatin1String("device")).toString(),
                               object.value(QLatin1String("reason")).toString());
    } else if (name == QLatin1String("error")) {
        Q_EMIT readerError(object.value(QLatin1String("number")).toInt(),
                           object.value(QLatin1String("text")).toString());
    }
}

QString ServiceBackend::closedWithText(const QJsonObject &error) const
{
    return QStringLiteral("%1 closed the connection: error %2: %3")
        .arg(serviceName())
        .arg(error.value(QLatin1String("number")).toInt())
        .arg(error.value(QLatin1String("text")).toString());
}

// The first reason stays: when the service reports an error and then closes, the error's text is
// kept and the plain closing ignored. The text must not be empty, as an empty m_lostText means the
// connection is not lost.
void ServiceBackend::lose(const QString &text)
{
    if (!m_lostText.isEmpty())
        return;
    m_lostText = text;
    // During a wait nothing is told from here; awaitReply() sees m_lostText when it ends and
    // queues the delivery.
    if (!m_waiting)
        deliver();
}

} // namespace velorin
