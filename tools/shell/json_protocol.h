#pragma once

#include "request_errors.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QJsonValue>
#include <QString>
#include <QVariant>

// The wire format of velorin-shell: reply objects written member by member so that their keys
// keep the protocol's order, and automation values in the library's typed JSON form.
namespace velorin::shell {

// Numbers of the shell's own protocol errors. The control's run-time errors keep their numbers;
// the dispatch statuses that carry none get the platform's numbers (438, 449, 450, 51).
// Those the shell shares with velorin serve come from their one table (request_errors.h).
enum ProtocolError : qint32 {
    NotUtf8 = 9001,
    NotJson = lines::errorNumber(lines::RequestFault::NotJson, lines::Server::Shell),
    LineTooLong = lines::errorNumber(lines::RequestFault::LineTooLong, lines::Server::Shell),
    // a field missing, of the wrong type, or not known for the op
    BadRequest = lines::errorNumber(lines::RequestFault::BadRequest, lines::Server::Shell),
    UnknownOp = lines::errorNumber(lines::RequestFault::UnknownOperation, lines::Server::Shell),
    BadValue = 9006, // a value that does not decode to an automation value
    NoSuchControl = 9007,
};

// The compact JSON text of any value.
QByteArray jsonText(const QJsonValue &value);

// Builds one JSON object whose members keep the order in which they are added.
class JsonObjectWriter
{
public:
    JsonObjectWriter &add(const QString &key, const QByteArray &json);
    JsonObjectWriter &add(const QString &key, const QJsonValue &value)
    {
        return add(key, jsonText(value));
    }
    // The values' typed forms as an array (typedJson), written straight into the object's text; on
    // an error (a value of no automation type) the object is left as it was and the error raised.
    JsonObjectWriter &addTypedArray(const QString &key, const QVariantList &values);
    QByteArray text() const & { return m_text + '}'; }
    // The text, ended in the writer's own buffer instead of a copy.
    QByteArray text() &&
    {
        m_text += '}';
        return std::move(m_text);
    }

private:
    void addKey(const QString &key);

    QByteArray m_text = "{";
};

QByteArray jsonArray(const QByteArrayList &elements);

// The typed form of an automation value: {"Empty":null}, {"Integer":5}, {"String":"a\r"}, ...
// Every character as it is; what may be shown of card data is decided before (card_text.h).
// Raises 13 for a value that is no automation type.
QByteArray typedJson(const QVariant &value);
QByteArray typedJsonArray(const QVariantList &values);

// The automation value a request gives, typed or in shorthand. Raises BadValue with a text that
// names where the value stands in the request ("args[1]") and what is wrong with it.
QVariant valueFromJson(const QJsonValue &json, const QString &where);

} // namespace velorin::shell
