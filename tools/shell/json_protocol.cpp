#include "json_protocol.h"

#include <velorin/runtime_error.h>
#include <velorin/typed_json.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace velorin::shell {

QByteArray jsonText(const QJsonValue &value)
{
    // Texts are most of what the shell writes: written directly, as the document would.
    if (value.isString()) {
        QByteArray text;
        appendJsonString(text, value.toString());
        return text;
    }
    // Qt writes a document only: wrap the value in an array and take the brackets off again.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

JsonObjectWriter &JsonObjectWriter::add(const QString &key, const QByteArray &json)
{
    if (m_text.size() > 1)
        m_text += ',';
    appendJsonString(m_text, key);
    m_text += ':';
    m_text += json;
    return *this;
}

QByteArray jsonArray(const QByteArrayList &elements)
{
    return '[' + elements.join(',') + ']';
}

QByteArray typedJson(const QVariant &value)
{
    return toTypedJsonText(value);
}

QByteArray typedJsonArray(const QVariantList &values)
{
    // Each element is appended to one growing text instead of being joined from a list.
    QByteArray text = "[";
    for (const QVariant &value : values) {
        if (text.size() > 1)
            text += ',';
        text += toTypedJsonText(value);
    }
    return text + ']';
}

QVariant valueFromJson(const QJsonValue &json, const QString &where)
{
    QString error;
    QVariant value = fromTypedJson(json, &error);
    if (!error.isEmpty())
        raiseError(BadValue, QStringLiteral("%1: %2").arg(where, error));
    return value;
}

} // namespace velorin::shell
