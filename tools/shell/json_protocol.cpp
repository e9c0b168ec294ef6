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

void JsonObjectWriter::addKey(const QString &key)
{
    if (m_text.size() > 1)
        m_text += ',';
    appendJsonString(m_text, key);
    m_text += ':';
}

JsonObjectWriter &JsonObjectWriter::add(const QString &key, const QByteArray &json)
{
    addKey(key);
    m_text += json;
    return *this;
}

namespace {

void appendTypedJsonArray(QByteArray &out, const QVariantList &values)
{
    out += '[';
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i > 0)
            out += ',';
        appendTypedJsonText(out, values[i]);
    }
    out += ']';
}

} // namespace

JsonObjectWriter &JsonObjectWriter::addTypedArray(const QString &key, const QVariantList &values)
{
    const qsizetype before = m_text.size();
    try {
        addKey(key);
        appendTypedJsonArray(m_text, values);
    } catch (...) {
        m_text.truncate(before);
        throw;
    }
    return *this;
}

QByteArray jsonArray(const QByteArrayList &elements) { return '[' + elements.join(',') + ']'; }

QByteArray typedJson(const QVariant &value) { return toTypedJsonText(value); }

QByteArray typedJsonArray(const QVariantList &values)
{
    // Each element is appended to one growing text instead of being joined from a list.
    QByteArray text;
    appendTypedJsonArray(text, values);
    return text;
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
