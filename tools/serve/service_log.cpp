/*
 * Turns service events into JSON records and, separately, a record into one readable sentence. The
 * builders stack on small helpers: a base with type and time, then the port or client fields, then
 * what the event adds. line() picks its wording by the "type" string and reads the rest by key, so
 * a type or key changed in a builder must change in line() and who() too. Nothing is kept between
 * calls.
 */
#include "service_log.h"

#include <QDateTime>

namespace velorin::serve::log {

namespace {

// The time is taken here, in UTC with milliseconds, so it marks when the record was built, not
// when it is printed.
QJsonObject record(const char *type)
{
    return {{QStringLiteral("type"), QLatin1String(type)},
            {QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}};
}

QJsonObject readerRecord(const char *type, qint32 port)
{
    QJsonObject object = record(type);
    object.insert(QStringLiteral("port"), port);
    return object;
}

// Optional fields are left out rather than stored empty, because who() tests whether the key is
// there, not what it holds. A uid of 0 is a real user and is recorded; a negative one means none.
QJsonObject clientRecord(const char *type, const ClientTag &client)
{
    QJsonObject object = record(type);
    object.insert(QStringLiteral("client"), client.id);
    object.insert(QStringLiteral("transport"), client.transport);
    if (!client.origin.isEmpty())
        object.insert(QStringLiteral("origin"), client.origin);
    if (client.uid >= 0)
        object.insert(QStringLiteral("uid"), client.uid);
    if (!client.name.isEmpty())
        object.insert(QStringLiteral("name"), client.name);
    return object;
}

// A missing key, or a value that is not a string, reads as an empty string.
QString text(const QJsonObject &record, const char *key)
{
    return record.value(QLatin1String(key)).toString();
}

// "websocket, origin http://localhost:8000, \"till\"" or "unix socket, uid 1000"
QString who(const QJsonObject &record)
{
    QString said = text(record, "transport") == QLatin1String("unix")
        ? QStringLiteral("unix socket")
        : QStringLiteral("websocket");
    if (record.contains(QLatin1String("origin")))
        said += QStringLiteral(", origin ") + text(record, "origin");
    // toInteger() keeps 64 bits: a user id such as 4294967294 does not fit an int, and toInt()
    // would fall back to 0, which is root.
    if (record.contains(QLatin1String("uid")))
        said += QStringLiteral(", uid %1").arg(record.value(QLatin1String("uid")).toInteger());
    if (record.contains(QLatin1String("name")))
        said += QStringLiteral(", \"%1\"").arg(text(record, "name"));
    return said;
}

} // namespace

QJsonObject readerOpened(qint32 port, const QString &device, const QString &identity)
{
    QJsonObject object = readerRecord("reader-open", port);
    object.insert(QStringLiteral("device"), device);
    if (!identity.isEmpty())
        object.insert(QStringLiteral("identity"), identity);
    return object;
}

QJsonObject readerLost(qint32 port, const QString &reason)
{
    QJsonObject object = readerRecord("reader-lost", port);
    object.insert(QStringLiteral("reason"), reason);
    return object;
}

QJsonObject readerBack(qint32 port, const QString &device)
{
    QJsonObject object = readerRecord("reader-back", port);
    object.insert(QStringLiteral("device"), device);
    return object;
}

QJsonObject readerRefused(qint32 port, qint32 number, const QString &text)
{
    QJsonObject object = readerRecord("reader-refused", port);
    object.insert(QStringLiteral("number"), number);
    object.insert(QStringLiteral("text"), text);
    return object;
}

QJsonObject clientConnected(const ClientTag &client)
{
    return clientRecord("client-connected", client);
}

QJsonObject clientNamed(const ClientTag &client) { return clientRecord("client-hello", client); }

QJsonObject clientGone(const ClientTag &client) { return clientRecord("client-gone", client); }

QJsonObject clientCut(const ClientTag &client, const QString &reason)
{
    QJsonObject object = clientRecord("client-cut", client);
    object.insert(QStringLiteral("reason"), reason);
    return object;
}

// Holds no client id, so line() words it without the "client N" prefix. The cause and host stay in
// the JSON alone.
QJsonObject clientRefused(const QString &transport, const QString &cause, const QString &origin,
                          const QString &host, const QString &reason)
{
    QJsonObject object = record("client-refused");
    object.insert(QStringLiteral("transport"), transport);
    object.insert(QStringLiteral("cause"), cause);
    if (!origin.isEmpty())
        object.insert(QStringLiteral("origin"), origin);
    if (!host.isEmpty())
        object.insert(QStringLiteral("host"), host);
    object.insert(QStringLiteral("reason"), reason);
    return object;
}

QString line(const QJsonObject &record)
{
    QString type = text(record, "type");
    // Both prefixes are built before the type is known. The one whose key is absent reads as 0,
    // and the branch for that type leaves it out.
    const QString port = QStringLiteral("COM%1").arg(record.value(QLatin1String("port")).toInt());
    const QString client =
        QStringLiteral("client %1").arg(record.value(QLatin1String("client")).toInt());
    if (type == QLatin1String("reader-open")) {
        const QString identity = text(record, "identity");
        // One arg() call substitutes all three values at once, so a "%1" inside a device or
        // identity stays as it is. Port 3 with device "/dev/x" and no identity gives "COM3 open:
        // /dev/x".
        return QStringLiteral("%1 open: %2%3")
            .arg(port, text(record, "device"),
                 identity.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(identity));
    }
    if (type == QLatin1String("reader-lost"))
        return QStringLiteral("%1 lost: %2").arg(port, text(record, "reason"));
    if (type == QLatin1String("reader-back"))
        return QStringLiteral("%1 back: %2").arg(port, text(record, "device"));
    // The text goes in last, so that a "%1" inside it is not taken for a placeholder by a later
    // arg().
    if (type == QLatin1String("reader-refused"))
        return QStringLiteral("%1 cannot open: error %2: %3")
            .arg(port)
            .arg(record.value(QLatin1String("number")).toInt())
            .arg(text(record, "text"));
    if (type == QLatin1String("client-connected"))
        return QStringLiteral("%1 connected: %2").arg(client, who(record));
    if (type == QLatin1String("client-hello"))
        return QStringLiteral("%1 says it is \"%2\"").arg(client, text(record, "name"));
    if (type == QLatin1String("client-gone"))
        return QStringLiteral("%1 gone: %2").arg(client, who(record));
    if (type == QLatin1String("client-cut"))
        return QStringLiteral("%1 cut: %2 (%3)").arg(client, text(record, "reason"), who(record));
    if (type == QLatin1String("client-refused"))
        return QStringLiteral("refused a %1 connection: %2")
            .arg(text(record, "transport") == QLatin1String("unix") ? QStringLiteral("unix socket")
                                                                    : QStringLiteral("websocket"),
                 text(record, "reason"));
    // A type with no branch above is printed bare, so a new kind of record still shows up.
    return type;
}

} // namespace velorin::serve::log
