#include "service_connection.h"

#include "service.h"

#include <velorin/card_swipe_json.h>
#include <velorin/runtime_error.h>

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

namespace velorin::cli {

namespace {

// How long the service may take to answer "hello", "ports" and "subscribe": it answers them at
// once, so a service that does not is stuck (and the port is better opened directly).
constexpr int kReplyWaitMs = 2000;
// The longest wait the service's "send" takes.
constexpr int kLongestServiceTimeoutMs = 10 * 60 * 1000;

// A missing or non-numeric id gives 0, which no request uses because m_nextId starts at 1.
qint64 idOf(const QJsonObject &object)
{
    const QJsonValue id = object.value(QLatin1String("id"));
    return id.isDouble() ? qint64(id.toDouble()) : 0;
}

// A message the service gives as its text (an answer, a message that is no swipe) as a value.
CardSwipe messageFrom(const QJsonValue &text)
{
    return swipeFromJson({{QStringLiteral("message"), text}});
}

} // namespace

ServiceConnection::ServiceConnection(qint32 port) : m_port(port)
{
    // The socket also emits readyRead from inside waitForReadyRead(), so readLines() can run in
    // the middle of awaitReply(), before the loop there calls it itself.
    connect(&m_socket, &QLocalSocket::readyRead, this, &ServiceConnection::readLines);
    connect(&m_socket, &QLocalSocket::disconnected, this, [this] {
        lost(QStringLiteral("velorin serve closed the connection (%1)").arg(socketPath()));
    });
}

// The body runs before m_socket is destroyed; without the disconnect, the socket's closing could
// call lost() on an object that is already partly gone.
ServiceConnection::~ServiceConnection()
{
    // Closing is this side's doing, not a lost service.
    disconnect(&m_socket, nullptr, this, nullptr);
}

std::unique_ptr<ServiceConnection> ServiceConnection::serving(qint32 port)
{
    const QString path = serve::defaultSocketPath();
    if (path.isEmpty())
        return nullptr;
    std::unique_ptr<ServiceConnection> connection(new ServiceConnection(port));
    connection->m_path = path;
    connection->m_socket.connectToServer(path);
    // A service that accepts but stays silent holds the caller for up to about 4.3 seconds: 300 ms
    // to connect, then 2000 ms for each of the two handshake replies. On failure the unique_ptr
    // closes the socket again.
    if (!connection->m_socket.waitForConnected(kConnectWaitMs) || !connection->handshake())
        return nullptr;
    return connection;
}

// Blocks without running the event loop. A timeout or a lost connection gives an empty object,
// which callers have to tell from a real reply.
QJsonObject ServiceConnection::awaitReply(qint64 id)
{
    m_awaiting = id;
    const QDeadlineTimer deadline(kReplyWaitMs);
    // The reply may already sit in m_pending, as when the answer to "ports" came together with the
    // one to "hello". Waiting first would then wait for bytes that need not come.
    readLines();
    while (!m_replies.contains(id) && !m_lost && !deadline.hasExpired()) {
        if (!m_socket.waitForReadyRead(int(deadline.remainingTime())))
            break;
        readLines();
    }
    m_awaiting = 0;
    // Lines left over after the reply would get no readyRead of their own if nothing more arrives,
    // so a zero timer has them read once the event loop runs.
    if (!m_pending.isEmpty() || m_socket.bytesAvailable() > 0)
        QTimer::singleShot(0, this, &ServiceConnection::readLines);
    return m_replies.take(id);
}

bool ServiceConnection::handshake()
{
    m_handshaking = true;
    const qint64 hello =
        write(QStringLiteral("hello"), {{QStringLiteral("client"), QStringLiteral("velorin")}});
    const qint64 ports = write(QStringLiteral("ports"), {});
    const QJsonObject helloReply = awaitReply(hello);
    const QJsonObject portsReply = awaitReply(ports);
    m_handshaking = false;
    if (m_lost
        || helloReply.value(QLatin1String("result"))[QLatin1String("service")]
            != QLatin1String("velorin"))
        return false;
    const QJsonArray readers =
        portsReply.value(QLatin1String("result"))[QLatin1String("ports")].toArray();
    for (const auto &reader : readers) {
        if (reader[QLatin1String("port")].toInt() != m_port)
            continue;
        m_device = reader[QLatin1String("device")].toString();
        m_state = reader[QLatin1String("state")].toString();
        m_stateError = reader[QLatin1String("error")][QLatin1String("number")].toInt();
        m_stateErrorText = reader[QLatin1String("error")][QLatin1String("text")].toString();
        return true;
    }
    return false;
}

void ServiceConnection::subscribe()
{
    const QJsonObject reply =
        awaitReply(write(QStringLiteral("subscribe"), {{QStringLiteral("port"), m_port}}));
    if (reply.value(QLatin1String("ok")).toBool())
        return;
    const QJsonObject error = reply.value(QLatin1String("error")).toObject();
    // No error object means no reply came within the wait. A refusal carries the service's own
    // number and text, which are raised unchanged.
    if (error.isEmpty())
        raiseError(DeviceUnavailable,
                   QStringLiteral("velorin serve (%1) did not answer").arg(m_path));
    raiseError(error.value(QLatin1String("number")).toInt(),
               error.value(QLatin1String("text")).toString());
}

// Returns without waiting. The id is the one that answered or failed carries later from the event
// loop.
int ServiceConnection::request(const QString &command, bool withLength, int timeoutMs)
{
    if (m_lost || m_socket.state() != QLocalSocket::ConnectedState)
        raiseError(
            DeviceUnavailable,
            QStringLiteral("the connection to velorin serve (%1) is closed").arg(socketPath()));
    // The timeout is brought into 1 to 600000 ms: 0 becomes 1, and 900000 becomes 600000.
    const qint64 id =
        write(QStringLiteral("send"),
              {{QStringLiteral("port"), m_port},
               {QStringLiteral("command"), command},
               {QStringLiteral("length"), withLength},
               {QStringLiteral("timeout"), qBound(1, timeoutMs, kLongestServiceTimeoutMs)}});
    m_commands.insert(id);
    return int(id);
}

qint64 ServiceConnection::write(const QString &op, QJsonObject fields)
{
    const qint64 id = m_nextId++;
    fields.insert(QStringLiteral("v"), 1);
    fields.insert(QStringLiteral("id"), id);
    fields.insert(QStringLiteral("op"), op);
    // Compact JSON holds no raw line break, since one inside a text is escaped, so the '\n' marks
    // the end of the message without doubt.
    m_socket.write(QJsonDocument(fields).toJson(QJsonDocument::Compact) + '\n');
    m_socket.flush();
    return id;
}

// A line may arrive in pieces: what follows the last '\n' stays in m_pending until the rest of it
// comes.
void ServiceConnection::readLines()
{
    m_pending += m_socket.readAll();
    qsizetype end = 0;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        // Stops at the awaited reply, so that events behind it are not emitted while the caller is
        // still blocked.
        if (m_awaiting != 0 && m_replies.contains(m_awaiting))
            return;
        const QByteArray line = m_pending.left(end);
        // Taken out of the buffer before it is handled: a slot connected to one of the signals may
        // lead back into readLines(), which would otherwise handle the same line again.
        m_pending.remove(0, end + 1);
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (document.isObject())
            take(document.object());
    }
}

void ServiceConnection::take(const QJsonObject &object)
{
    if (object.contains(QLatin1String("event"))) {
        takeEvent(object);
        return;
    }
    const qint64 id = idOf(object);
    if (id == m_awaiting || m_handshaking) {
        m_replies.insert(id, object);
        return;
    }
    const QJsonObject error = object.value(QLatin1String("error")).toObject();
    const int number = error.value(QLatin1String("number")).toInt();
    const QString text = error.value(QLatin1String("text")).toString();
    if (!m_commands.remove(id)) {
        // The subscription: refused only when the service stopped serving the port.
        if (!object.value(QLatin1String("ok")).toBool())
            Q_EMIT readerError(number, text);
        return;
    }
    if (object.value(QLatin1String("ok")).toBool()) {
        Q_EMIT answered(int(id),
                        messageFrom(object[QLatin1String("result")][QLatin1String("answer")]));
    } else {
        // Its answer may still come, as a late message.
        if (number == NoAnswer)
            m_owed = id;
        Q_EMIT failed(int(id), number, text);
    }
}

void ServiceConnection::takeEvent(const QJsonObject &object)
{
    const QString name = object.value(QLatin1String("event")).toString();
    const QJsonValue port = object.value(QLatin1String("port"));
    if (name == QLatin1String("error") && port.isUndefined()) {
        // The service's own error about this connection; it closes the connection next.
        lost(QStringLiteral("velorin serve closed the connection: error %1: %2")
                 .arg(object.value(QLatin1String("number")).toInt())
                 .arg(object.value(QLatin1String("text")).toString()));
        return;
    }
    if (port.toInt() != m_port)
        return;
    if (name == QLatin1String("swipe")) {
        Q_EMIT messageArrived(swipeFromJson(object.value(QLatin1String("swipe")).toObject()));
    } else if (name == QLatin1String("message")) {
        const auto request = qint64(object.value(QLatin1String("request")).toDouble());
        if (object.value(QLatin1String("late")).toBool() && request != 0 && request == m_owed)
            Q_EMIT lateAnswer(int(std::exchange(m_owed, 0)),
                              object.value(QLatin1String("text")).toString());
        else
            Q_EMIT messageArrived(messageFrom(object.value(QLatin1String("text"))));
    } else if (name == QLatin1String("link")) {
        const QJsonValue state = object.value(QLatin1String("state"));
        // Another device where the reader was: the reader is still lost, for this reason.
        if (state == QLatin1String("lost") || state == QLatin1String("refused"))
            Q_EMIT linkLost(object.value(QLatin1String("reason")).toString());
        else if (state == QLatin1String("back"))
            Q_EMIT linkBack(object.value(QLatin1String("device")).toString());
    } else if (name == QLatin1String("error")) {
        Q_EMIT readerError(object.value(QLatin1String("number")).toInt(),
                           object.value(QLatin1String("text")).toString());
    }
}

// The first reason wins: when the service sends an error and then closes, the disconnect that
// follows adds no second signal.
void ServiceConnection::lost(const QString &text)
{
    if (m_lost)
        return;
    m_lost = true;
    if (!m_handshaking)
        Q_EMIT connectionLost(text);
}

} // namespace velorin::cli
