#pragma once

#include <velorin/card_swipe.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>

#include <optional>

// The service's protocol, version 1 (docs/protocol.md): requests read from a frame or a line,
// replies and events written as compact JSON. Pure: no sockets, no reader.
namespace velorin::serve {

constexpr int kProtocolVersion = 1;
constexpr qsizetype kMaxFrameBytes = 65536;
// The most ports a scan request may name.
constexpr qsizetype kMaxListedPorts = 256;

struct Request
{
    QJsonValue id; // as the client sent it; null when it sent none
    QString op;
    QJsonObject fields;

    // The fields' values, or RequestRefused(BadRequest) naming the field.
    QString text(const char *name) const;
    bool flag(const char *name, bool fallback) const;
    int whole(const char *name, int low, int high, int fallback) const;
    // A port number, or nullopt for "all".
    std::optional<qint32> portOrAll() const;
    qint32 port() const;
    // A list of port numbers, each once, in the order given; empty when the field is absent.
    QList<qint32> portNumbers(const char *name) const;
};

// The request a frame holds; RequestRefused (BadRequest, UnsupportedVersion) when it holds none.
// id is set to the request's id as soon as it can be read, so that a refusal still carries it.
Request parseRequest(QByteArrayView frame, QJsonValue *id);

QByteArray replyOk(const QJsonValue &id, const QJsonObject &result);
QByteArray replyError(const QJsonValue &id, qint32 number, const QString &text);
// The reply of a send: the reader's answer, cut to the frame with "truncated" when it is longer.
QByteArray answerReply(const QJsonValue &id, const QString &maskedAnswer);

// Events. port 0 means none: an error of the connection itself. None is larger than
// kMaxFrameBytes: a longer message's text is cut, with "truncated": true. A swipe carries the
// value's JSON form (card_swipe_json.h).
QByteArray swipeEvent(qint32 port, const CardSwipe &swipe);
QByteArray messageEvent(qint32 port, const QString &maskedText);
// A message event that is the answer of the client's request id, come after its time-out.
QByteArray lateAnswerEvent(qint32 port, const QString &maskedText, const QJsonValue &id);
QByteArray linkLostEvent(qint32 port, const QString &reason);
QByteArray linkBackEvent(qint32 port, const QString &device);
// Another device than the lost reader stands under its port's name: not opened.
QByteArray linkRefusedEvent(qint32 port, const QString &device, const QString &reason);
QByteArray errorEvent(qint32 port, qint32 number, const QString &text);
// One port of a scan as it goes (step: the entry the scan's result lists), to the client whose
// request it is.
QByteArray scanStepEvent(const QJsonObject &step, const QJsonValue &request);

QJsonArray portList(const QList<qint32> &ports);

} // namespace velorin::serve
