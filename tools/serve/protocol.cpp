/*
 * Turns clients' frames into requests and builds the JSON of replies and events. parseRequest
 * checks the envelope and leaves the operation's own fields in the Request, whose readers check a
 * field only when it is asked for; what does not pass is thrown as RequestRefused. Outgoing
 * objects are written compactly, and those with swipe, message or answer texts go through
 * fittedFrame to stay within kMaxFrameBytes. The functions share no state beyond their arguments.
 */
#include "protocol.h"

#include "echoed_text.h"
#include "frame_fit.h"
#include "service_error.h"

#include <velorin/card_swipe_json.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace velorin::serve {

namespace {

QString timeNow() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

// Does not return, so the code after a call may rely on the value having passed its check.
[[noreturn]] void refuseField(const char *name, const char *expected)
{
    throw RequestRefused(
        lines::fieldMustBe(lines::Server::Service, QLatin1String(name), QLatin1String(expected)));
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject event(const char *name, qint32 port)
{
    QJsonObject object{{QStringLiteral("v"), kProtocolVersion},
                       {QStringLiteral("event"), QLatin1String(name)},
                       {QStringLiteral("time"), timeNow()}};
    // Port numbers start at 1; 0 marks an event that belongs to no port, and the member is left
    // out.
    if (port > 0)
        object.insert(QStringLiteral("port"), port);
    return object;
}

} // namespace

// The field is required: a missing one reads as undefined, which is no string, and is refused.
QString Request::text(const char *name) const
{
    const QJsonValue value = fields.value(QLatin1String(name));
    if (!value.isString())
        refuseField(name, "a string");
    return value.toString();
}

// A missing field and an explicit null both give the fallback; 0, 1 or "true" are refused.
bool Request::flag(const char *name, bool fallback) const
{
    const QJsonValue value = fields.value(QLatin1String(name));
    if (value.isUndefined() || value.isNull())
        return fallback;
    if (!value.isBool())
        refuseField(name, "true or false");
    return value.toBool();
}

int Request::whole(const char *name, int low, int high, int fallback) const
{
    const QJsonValue value = fields.value(QLatin1String(name));
    if (value.isUndefined() || value.isNull())
        return fallback;
    const double number = value.toDouble(std::nan(""));
    // 3.0 passes as 3 and 2.5 is refused. The range is checked before the conversion because
    // casting a double that int cannot hold is undefined. The fallback is returned above without
    // this check.
    if (!value.isDouble() || number != std::floor(number) || number < low || number > high) {
        throw RequestRefused(
            lines::wholeNumberWanted(lines::Server::Service, QLatin1String(name), low, high));
    }
    return int(number);
}

std::optional<qint32> Request::portOrAll() const
{
    // nullopt stands for "all" only. A missing port is not taken to mean all: it goes on to port()
    // and is refused.
    if (fields.value(QLatin1String("port")) == QLatin1String("all"))
        return std::nullopt;
    return port();
}

qint32 Request::port() const
{
    const QJsonValue value = fields.value(QLatin1String("port"));
    const double number = value.toDouble(std::nan(""));
    if (!value.isDouble() || number != std::floor(number) || number < 1 || number > 32767)
        refuseField("port", "a port number from 1 to 32767");
    return qint32(number);
}

QList<qint32> Request::portNumbers(const char *name) const
{
    const QJsonValue value = fields.value(QLatin1String(name));
    // An empty result means that the field was missing or null; an empty array is refused below,
    // so a caller can tell that no list was given.
    if (value.isUndefined() || value.isNull())
        return {};
    const QJsonArray items = value.toArray();
    // The size is checked before duplicates are dropped, so repeated numbers count towards the
    // limit.
    if (!value.isArray() || items.isEmpty() || items.size() > kMaxListedPorts)
        refuseField(name, "a list of 1 to 256 port numbers");
    QList<qint32> ports;
    for (const auto &item : items) {
        const double number = item.toDouble(std::nan(""));
        if (!item.isDouble() || number != std::floor(number) || number < 1 || number > 32767)
            refuseField(name, "a list of port numbers from 1 to 32767");
        // Duplicates go and the order of first appearance stays: [3, 1, 3] gives 3, 1.
        if (!ports.contains(qint32(number)))
            ports.append(qint32(number));
    }
    return ports;
}

// id is set to null before anything can throw and to the client's own value as soon as that is
// read, so a caller that catches the refusal can still answer with the right id. It stays null
// when the frame is not JSON or the id is of a wrong type.
Request parseRequest(QByteArrayView frame, QJsonValue *id)
{
    *id = QJsonValue::Null;
    QJsonParseError error{};
    // fromRawData wraps the frame without copying, so its bytes must stay valid during the parse.
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(frame.data(), frame.size()), &error);
    if (error.error != QJsonParseError::NoError)
        throw RequestRefused(lines::notJson(lines::Server::Service, error));
    if (!document.isObject())
        throw RequestRefused(lines::notAnObject(lines::Server::Service));
    QJsonObject object = document.object();
    // take removes the member as it reads it. With id, v and op taken this way, the object moved
    // into the Request holds just the operation's fields.
    const QJsonValue given = object.take(QLatin1String("id"));
    if (given.isDouble() || given.isString())
        *id = given;
    else if (!given.isUndefined() && !given.isNull())
        refuseField("id", "a number or a string");

    const QJsonValue version = object.take(QLatin1String("v"));
    if (version.isUndefined())
        refuseField("v", "the protocol version, 1");
    if (version != QJsonValue(kProtocolVersion)) {
        // A JSON document holds an array or an object, not a bare value, so the version is wrapped
        // in an array and the brackets are cut off again: 2 becomes "[2]", then "[2", then "2".
        throw RequestRefused(
            UnsupportedVersion,
            QStringLiteral("Unsupported protocol version: %1")
                .arg(lines::echoedText(QString::fromUtf8(QJsonDocument(QJsonArray{version})
                                                             .toJson(QJsonDocument::Compact)
                                                             .chopped(1)
                                                             .mid(1)))));
    }
    // Only the type is checked here; an unknown operation name passes through to the caller.
    const QJsonValue op = object.take(QLatin1String("op"));
    if (!op.isString())
        refuseField("op", "the operation's name");
    return Request{*id, op.toString(), std::move(object)};
}

// The result is written whole, with no cut to the frame limit.
QByteArray replyOk(const QJsonValue &id, const QJsonObject &result)
{
    return compact({{QStringLiteral("v"), kProtocolVersion},
                    {QStringLiteral("id"), id},
                    {QStringLiteral("ok"), true},
                    {QStringLiteral("result"), result}});
}

QByteArray replyError(const QJsonValue &id, qint32 number, const QString &text)
{
    return compact(
        {{QStringLiteral("v"), kProtocolVersion},
         {QStringLiteral("id"), id},
         {QStringLiteral("ok"), false},
         {QStringLiteral("error"),
          QJsonObject{{QStringLiteral("number"), number}, {QStringLiteral("text"), text}}}});
}

QByteArray swipeEvent(qint32 port, const CardSwipe &swipe)
{
    QJsonObject object = event("swipe", port);
    object.insert(QStringLiteral("swipe"), swipeToJson(swipe));
    // Only the texts for people are cut, the names' copies before the names; the encrypted
    // tracks, identifiers and numbers (the lengths of what was cut among them) go whole or not
    // at all.
    QByteArray json = fittedFrame(object, "swipe",
                                  {"message", "track1Masked", "track2Masked", "track3Masked",
                                   "firstNameMasked", "lastNameMasked", "firstName", "lastName"},
                                  kMaxFrameBytes);
    // Empty means that cutting all the named texts was not enough. The client then gets an error
    // event for the same port, so that the swipe does not vanish unnoticed.
    if (json.isEmpty())
        return errorEvent(port, MessageTooLarge,
                          QStringLiteral("Message too large: a card swipe whose encrypted tracks "
                                         "are more than %1 bytes was not delivered")
                              .arg(kMaxFrameBytes));
    return json;
}

QByteArray messageEvent(qint32 port, const QString &maskedText)
{
    QJsonObject object = event("message", port);
    object.insert(QStringLiteral("text"), maskedText);
    // The text lies in the object itself, hence the empty holder.
    return fittedFrame(object, "", {"text"}, kMaxFrameBytes);
}

QByteArray answerReply(const QJsonValue &id, const QString &maskedAnswer)
{
    // The answer lies one level down, in "result", so that is the holder. The id is not among the
    // texts that may be cut: a very long one can leave no room, and the reply is then empty.
    return fittedFrame(QJsonObject{{QStringLiteral("v"), kProtocolVersion},
                                   {QStringLiteral("id"), id},
                                   {QStringLiteral("ok"), true},
                                   {QStringLiteral("result"),
                                    QJsonObject{{QStringLiteral("answer"), maskedAnswer}}}},
                       "result", {"answer"}, kMaxFrameBytes);
}

// Has the form of messageEvent with two members more: "late", and "request" with the id by which a
// client can match the answer to what it asked.
QByteArray lateAnswerEvent(qint32 port, const QString &maskedText, const QJsonValue &id)
{
    QJsonObject object = event("message", port);
    object.insert(QStringLiteral("text"), maskedText);
    object.insert(QStringLiteral("late"), true);
    object.insert(QStringLiteral("request"), id);
    return fittedFrame(object, "", {"text"}, kMaxFrameBytes);
}

// The three link events share the name "link" and are told apart by "state": this one and the
// refused one carry a reason, the back and refused ones a device.
QByteArray linkLostEvent(qint32 port, const QString &reason)
{
    QJsonObject object = event("link", port);
    object.insert(QStringLiteral("state"), QStringLiteral("lost"));
    object.insert(QStringLiteral("reason"), reason);
    return compact(object);
}

QByteArray linkBackEvent(qint32 port, const QString &device)
{
    QJsonObject object = event("link", port);
    object.insert(QStringLiteral("state"), QStringLiteral("back"));
    object.insert(QStringLiteral("device"), device);
    return compact(object);
}

QByteArray linkRefusedEvent(qint32 port, const QString &device, const QString &reason)
{
    QJsonObject object = event("link", port);
    object.insert(QStringLiteral("state"), QStringLiteral("refused"));
    object.insert(QStringLiteral("device"), device);
    object.insert(QStringLiteral("reason"), reason);
    return compact(object);
}

// The text is not cut here, so callers must keep it short enough for a frame. swipeEvent uses this
// as its fallback.
QByteArray errorEvent(qint32 port, qint32 number, const QString &text)
{
    QJsonObject object = event("error", port);
    object.insert(QStringLiteral("number"), number);
    object.insert(QStringLiteral("text"), text);
    return compact(object);
}

QByteArray scanStepEvent(const QJsonObject &step, const QJsonValue &request)
{
    QJsonObject object = event("scan", 0);
    // insert replaces a member of the same name, so a step's field can override "v", "event" or
    // "time". "request" is set after the loop and wins over a step's own.
    for (auto field = step.begin(); field != step.end(); ++field)
        object.insert(field.key(), field.value());
    object.insert(QStringLiteral("request"), request);
    return compact(object);
}

// Keeps the order and any duplicates; no ports give an empty array, not null.
QJsonArray portList(const QList<qint32> &ports)
{
    QJsonArray list;
    for (const qint32 port : ports)
        list.append(port);
    return list;
}

} // namespace velorin::serve
