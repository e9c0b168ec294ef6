#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QVariant>

// The wire format of velorin-shell: JSON text written by hand (so that key order is kept and
// every UTF-16 code unit survives, lone surrogates included) and automation values in their
// typed JSON form, {"Integer":5}, {"String":"text\r"}, {"Array":[...]}.
namespace velorin::shell {

// Numbers of the shell's own protocol errors. The control's run-time errors keep their numbers.
enum ProtocolError : qint32 {
    MemberNotFound = 438,   // the platform's number for a member the object does not have
    NotUtf8 = 1001,
    NotJson = 1002,
    LineTooLong = 1003,
    BadRequest = 1004,      // a field missing, of the wrong type, or not known for the op
    UnknownOp = 1005,
    BadValue = 1006,        // a typed value that does not decode
    NoSuchControl = 1007,
};

// A JSON string literal for text, quotes included.
QByteArray jsonString(const QString &text);

// The JSON text of any parsed value (objects with their keys in Qt's sorted order).
QByteArray jsonText(const QJsonValue &value);

// Builds one JSON object whose members keep the order in which they are added.
class JsonObjectWriter
{
public:
    JsonObjectWriter &add(const QString &key, const QByteArray &json);
    JsonObjectWriter &add(const QString &key, const QString &text) { return add(key, jsonString(text)); }
    JsonObjectWriter &add(const QString &key, const char *text) { return add(key, QString::fromUtf8(text)); }
    JsonObjectWriter &add(const QString &key, qint64 number) { return add(key, QByteArray::number(number)); }
    JsonObjectWriter &add(const QString &key, bool flag) { return add(key, QByteArray(flag ? "true" : "false")); }
    QByteArray text() const { return m_text + '}'; }

private:
    QByteArray m_text = "{";
};

QByteArray jsonArray(const QByteArrayList &elements);

// The typed form of an automation value: {"Empty":null}, {"Boolean":true}, {"Integer":5}, ...
QByteArray typedJson(const QVariant &value);
QByteArray typedJsonArray(const QVariantList &values);

// The automation value a request gives, typed or in shorthand (a string is a String, a boolean
// a Boolean, null is Empty, a whole number an Integer when it fits 16 bits, else a Long, else a
// Double). Raises BadValue with a text naming what is wrong, prefixed by where.
QVariant valueFromJson(const QJsonValue &json, const QString &where);

} // namespace velorin::shell
