#include "json_protocol.h"

#include <velorin/automation.h>
#include <velorin/runtime_error.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>

#include <cmath>
#include <limits>
#include <optional>

namespace velorin::shell {

namespace {

void appendUtf8(QByteArray &out, char32_t code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

void appendEscape(QByteArray &out, char16_t unit)
{
    static const char hex[] = "0123456789abcdef";
    out += "\\u";
    out += hex[(unit >> 12) & 0xF];
    out += hex[(unit >> 8) & 0xF];
    out += hex[(unit >> 4) & 0xF];
    out += hex[unit & 0xF];
}

QByteArray doubleText(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest).toLatin1();
}

QByteArray wrap(const char *type, const QByteArray &payload)
{
    return QByteArray("{\"") + type + "\":" + payload + '}';
}

[[noreturn]] void badValue(const QString &where, const QString &what)
{
    raiseError(BadValue, where + QStringLiteral(": ") + what);
}

// A JSON number that is whole, as a 64-bit integer; nothing for fractions and huge values.
std::optional<qint64> wholeNumber(const QJsonValue &json)
{
    const QVariant number = json.toVariant();
    if (number.typeId() == QMetaType::LongLong)
        return number.toLongLong();
    const double d = json.toDouble();
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15)
        return qint64(d);
    return std::nullopt;
}

qint64 wholeInRange(const QJsonValue &json, qint64 low, qint64 high, const char *type,
                    const QString &where)
{
    const std::optional<qint64> number = json.isDouble() ? wholeNumber(json) : std::nullopt;
    if (!number || *number < low || *number > high)
        badValue(where, QStringLiteral("%1 needs a whole number from %2 to %3, not %4")
                            .arg(QLatin1String(type)).arg(low).arg(high)
                            .arg(QString::fromUtf8(jsonText(json))));
    return *number;
}

QVariant typedFromJson(const QJsonObject &object, const QString &where)
{
    static const QString known = QStringLiteral("Empty, Null, Boolean, Integer, Long, Double, String, Array");
    if (object.size() != 1)
        badValue(where, QStringLiteral("a typed value is an object with exactly one of the keys %1")
                            .arg(known));
    const QString type = object.begin().key();
    const QJsonValue payload = object.begin().value();
    if (type == QLatin1String("Empty") || type == QLatin1String("Null")) {
        if (!payload.isNull())
            badValue(where, QStringLiteral("%1 takes null as its value").arg(type));
        return type == QLatin1String("Empty") ? QVariant() : makeNull();
    }
    if (type == QLatin1String("Boolean")) {
        if (!payload.isBool())
            badValue(where, QStringLiteral("Boolean takes true or false"));
        return makeBoolean(payload.toBool());
    }
    if (type == QLatin1String("Integer"))
        return makeInteger(qint16(wholeInRange(payload, -32768, 32767, "Integer", where)));
    if (type == QLatin1String("Long"))
        return makeLong(qint32(wholeInRange(payload, std::numeric_limits<qint32>::min(),
                                            std::numeric_limits<qint32>::max(), "Long", where)));
    if (type == QLatin1String("Double")) {
        if (payload.isDouble())
            return QVariant(payload.toDouble());
        const QString word = payload.toString();
        if (word == QLatin1String("NaN"))
            return QVariant(std::numeric_limits<double>::quiet_NaN());
        if (word == QLatin1String("Infinity"))
            return QVariant(std::numeric_limits<double>::infinity());
        if (word == QLatin1String("-Infinity"))
            return QVariant(-std::numeric_limits<double>::infinity());
        badValue(where, QStringLiteral("Double takes a number, \"NaN\", \"Infinity\" or \"-Infinity\""));
    }
    if (type == QLatin1String("String")) {
        if (!payload.isString())
            badValue(where, QStringLiteral("String takes a JSON string"));
        return QVariant(payload.toString());
    }
    if (type == QLatin1String("Array")) {
        if (!payload.isArray())
            badValue(where, QStringLiteral("Array takes a JSON array of values"));
        const QJsonArray elements = payload.toArray();
        QVariantList values;
        values.reserve(elements.size());
        for (qsizetype i = 0; i < elements.size(); ++i)
            values.append(valueFromJson(elements.at(i), QStringLiteral("%1[%2]").arg(where).arg(i)));
        return QVariant(values);
    }
    badValue(where, QStringLiteral("unknown type \"%1\" (known: %2)").arg(type, known));
}

} // namespace

QByteArray jsonString(const QString &text)
{
    QByteArray out;
    out.reserve(text.size() + 2);
    out += '"';
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t unit = text.at(i).unicode();
        switch (unit) {
        case u'"': out += "\\\""; continue;
        case u'\\': out += "\\\\"; continue;
        case u'\b': out += "\\b"; continue;
        case u'\f': out += "\\f"; continue;
        case u'\n': out += "\\n"; continue;
        case u'\r': out += "\\r"; continue;
        case u'\t': out += "\\t"; continue;
        default: break;
        }
        if (unit < 0x20) {
            appendEscape(out, unit);
        } else if (QChar::isHighSurrogate(unit) && i + 1 < n
                   && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            appendUtf8(out, QChar::surrogateToUcs4(unit, text.at(i + 1).unicode()));
            ++i;
        } else if (QChar::isSurrogate(unit)) {
            // A lone surrogate has no UTF-8 form; the escape keeps the code unit exactly.
            appendEscape(out, unit);
        } else {
            appendUtf8(out, unit);
        }
    }
    out += '"';
    return out;
}

QByteArray jsonText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool: return value.toBool() ? "true" : "false";
    case QJsonValue::Double: {
        const QVariant number = value.toVariant();
        if (number.typeId() == QMetaType::LongLong)
            return QByteArray::number(number.toLongLong());
        return doubleText(value.toDouble());
    }
    case QJsonValue::String: return jsonString(value.toString());
    case QJsonValue::Array: {
        QByteArrayList elements;
        for (const QJsonValue &element : value.toArray())
            elements.append(jsonText(element));
        return jsonArray(elements);
    }
    case QJsonValue::Object: {
        JsonObjectWriter writer;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            writer.add(it.key(), jsonText(it.value()));
        return writer.text();
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined: break;
    }
    return "null";
}

JsonObjectWriter &JsonObjectWriter::add(const QString &key, const QByteArray &json)
{
    if (m_text.size() > 1)
        m_text += ',';
    m_text += jsonString(key);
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
    switch (varTypeOf(value)) {
    case VarType::Empty: return wrap("Empty", "null");
    case VarType::Null: return wrap("Null", "null");
    case VarType::Boolean: return wrap("Boolean", value.toBool() ? "true" : "false");
    case VarType::Integer: return wrap("Integer", QByteArray::number(value.value<qint16>()));
    case VarType::Long: return wrap("Long", QByteArray::number(value.toInt()));
    case VarType::Double: {
        const double d = value.toDouble();
        if (std::isnan(d))
            return wrap("Double", "\"NaN\"");
        if (std::isinf(d))
            return wrap("Double", d > 0 ? "\"Infinity\"" : "\"-Infinity\"");
        return wrap("Double", doubleText(d));
    }
    case VarType::String: return wrap("String", jsonString(value.toString()));
    case VarType::Array: return wrap("Array", typedJsonArray(value.toList()));
    case VarType::Variant:
    case VarType::Void: break;
    }
    // Not an automation type: show it as the nearest one rather than drop it.
    bool numeric = false;
    const double d = value.toDouble(&numeric);
    if (numeric && value.typeId() != QMetaType::QByteArray)
        return typedJson(QVariant(d));
    return wrap("String", jsonString(value.toString()));
}

QByteArray typedJsonArray(const QVariantList &values)
{
    QByteArrayList elements;
    elements.reserve(values.size());
    for (const QVariant &value : values)
        elements.append(typedJson(value));
    return jsonArray(elements);
}

QVariant valueFromJson(const QJsonValue &json, const QString &where)
{
    switch (json.type()) {
    case QJsonValue::Null: return QVariant();
    case QJsonValue::Bool: return makeBoolean(json.toBool());
    case QJsonValue::String: return QVariant(json.toString());
    case QJsonValue::Double: {
        const QVariant number = json.toVariant();
        if (number.typeId() != QMetaType::LongLong)
            return QVariant(json.toDouble());
        const qint64 n = number.toLongLong();
        if (n >= -32768 && n <= 32767)
            return makeInteger(qint16(n));
        if (n >= std::numeric_limits<qint32>::min() && n <= std::numeric_limits<qint32>::max())
            return makeLong(qint32(n));
        return QVariant(double(n));
    }
    case QJsonValue::Object: return typedFromJson(json.toObject(), where);
    case QJsonValue::Array:
        badValue(where, QStringLiteral("a bare array is not a value; write {\"Array\":[...]}"));
    case QJsonValue::Undefined: break;
    }
    badValue(where, QStringLiteral("no value given"));
}

} // namespace velorin::shell
