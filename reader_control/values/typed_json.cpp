// Automation values as JSON that keeps their type; shared by the file property bag and the
// JSON-lines shell.
#include <velorin/automation.h>
#include <velorin/runtime_error.h>
#include <velorin/typed_json.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace velorin {

namespace {

// Deeper arrays are refused both ways, so every reply and file stays readable by common JSON
// readers (each level of an array takes two levels of JSON in the typed form).
constexpr int kMaxArrayDepth = 64;

// JSON numbers cannot carry these, so they travel as texts.
QJsonValue doubleJson(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // -0.0 compares equal to 0.0, so signbit is what separates them; a plain 0.0 goes on as an
    // ordinary number.
    if (value == 0.0 && std::signbit(value))
        return QStringLiteral("-0");
    return value;
}

// Reads back the four texts doubleJson writes, so a spelling changed in one must change in the
// other. The match is exact: "nan" gives nullopt, and readTagged then refuses the payload.
std::optional<double> specialDouble(const QString &text)
{
    if (text == QLatin1String("NaN"))
        return std::numeric_limits<double>::quiet_NaN();
    if (text == QLatin1String("Infinity"))
        return std::numeric_limits<double>::infinity();
    if (text == QLatin1String("-Infinity"))
        return -std::numeric_limits<double>::infinity();
    if (text == QLatin1String("-0"))
        return -0.0;
    return std::nullopt;
}

// Builds the object with a single member that readTagged insists on when the value is read back.
QJsonObject tagged(const QString &tag, const QJsonValue &payload)
{
    return QJsonObject{{tag, payload}};
}

// A failure while reading, with the path to the part that failed.
struct ReadError
{
    // The finished message, path included; fromTypedJson hands it to its caller unchanged.
    QString text;
};

// The throw leaves however many nested reads are running at once, up to the catch in
// fromTypedJson, so no half-read list gets out. Being noreturn, it can also end functions that
// return a value.
[[noreturn]] void fail(const QString &text) { throw ReadError{text}; }

// What a payload is, for error texts. Texts are not quoted: they may be card data.
QString compact(const QJsonValue &json)
{
    if (json.isString())
        return QStringLiteral("a string");
    if (json.isBool())
        return json.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (json.isNull())
        return QStringLiteral("null");
    // Numbers are spelled out, so an Integer payload of 40000 is reported as "found 40000".
    if (json.isDouble())
        return json.toVariant().toString();
    if (json.isArray())
        return QStringLiteral("an array");
    if (json.isObject())
        return QStringLiteral("an object");
    return QStringLiteral("nothing");
}

// Where in the value a failure lies ("Array[2].Integer: "), nothing at the top.
QString prefix(const QString &where)
{
    return where.isEmpty() ? QString() : where + QLatin1String(": ");
}

// The whole number a JSON number holds exactly, if it holds one.
std::optional<qint64> wholeNumber(const QJsonValue &json)
{
    if (!json.isDouble())
        return std::nullopt;
    // The variant's type tells how the number is held: a LongLong for a whole number, a double for
    // one such as 2.5. Testing the type avoids a conversion that would round.
    const QVariant number = json.toVariant();
    if (number.typeId() == QMetaType::LongLong)
        return number.toLongLong();
    return std::nullopt;
}

// Declared ahead because readArray calls it for the elements while it calls readArray in turn.
QVariant readValue(const QJsonValue &json, const QString &where, int depth);

// depth counts the arrays around this one. The outermost has 0, so the 64th level (depth 63) still
// passes and the 65th is refused, even when it is empty, as the check comes before the elements.
QVariantList readArray(const QJsonArray &array, const QString &where, int depth)
{
    if (depth >= kMaxArrayDepth)
        fail(QStringLiteral("%1arrays nest deeper than %2 levels")
                 .arg(prefix(where))
                 .arg(kMaxArrayDepth));
    QVariantList list;
    list.reserve(array.size());
    // The index extends the path: element 2 under "Array" is read as "Array[2]", and under an
    // untagged array at the top as "[2]".
    for (qsizetype i = 0; i < array.size(); ++i)
        list.append(readValue(array.at(i), QStringLiteral("%1[%2]").arg(where).arg(i), depth + 1));
    return list;
}

// Takes the type from the name of the single member and holds the payload to it, without
// converting between kinds: a string under "Integer" is an error even if it spells a number. Type
// names are case-sensitive.
QVariant readTagged(const QJsonObject &object, const QString &where, int depth)
{
    if (object.size() != 1)
        fail(QStringLiteral("%1a typed value is an object with exactly one member, the type; "
                            "this one has %2")
                 .arg(prefix(where))
                 .arg(object.size()));
    const QString tag = object.begin().key();
    const QJsonValue payload = object.begin().value();
    // Complaints about the payload use this longer path; those about the object's shape or its
    // type name use where, since no valid type has been entered yet.
    const QString here = where.isEmpty() ? tag : where + QLatin1Char('.') + tag;
    // Does not return, because fail throws. The lines after each check rely on that when they take
    // the payload as the expected kind.
    auto wrong = [&](const QString &expected) {
        fail(QStringLiteral("%1expected %2, found %3")
                 .arg(prefix(here), expected, compact(payload)));
    };

    if (tag == QLatin1String("Empty") || tag == QLatin1String("Null")) {
        if (!payload.isNull())
            wrong(QStringLiteral("null"));
        // Empty is the invalid QVariant, while Null has a value of its own, so the two stay
        // distinct although both have a null payload.
        return tag == QLatin1String("Empty") ? QVariant() : makeNull();
    }
    if (tag == QLatin1String("Boolean")) {
        if (!payload.isBool())
            wrong(QStringLiteral("true or false"));
        return makeBoolean(payload.toBool());
    }
    // Both types share one path and differ in their limits: 40000 fails as Integer and passes as
    // Long. The test for a missing number comes first, since the comparisons dereference it; 2.5
    // stops there.
    if (tag == QLatin1String("Integer") || tag == QLatin1String("Long")) {
        const bool integer = tag == QLatin1String("Integer");
        const std::optional<qint64> number = wholeNumber(payload);
        const qint64 low = integer ? -32768 : std::numeric_limits<qint32>::min();
        const qint64 high = integer ? 32767 : std::numeric_limits<qint32>::max();
        if (!number || *number < low || *number > high)
            wrong(QStringLiteral("a whole number from %1 to %2").arg(low).arg(high));
        return integer ? makeInteger(qint16(*number)) : makeLong(qint32(*number));
    }
    // The tag wins over the look of the number: {"Double":3} stays a Double, whereas a bare 3
    // becomes an Integer in readValue.
    if (tag == QLatin1String("Double")) {
        if (payload.isDouble())
            return QVariant(payload.toDouble());
        if (payload.isString())
            if (const std::optional<double> special = specialDouble(payload.toString()))
                return QVariant(*special);
        // Reached by a string that specialDouble does not know as well as by any other kind of
        // payload.
        wrong(QStringLiteral("a number or one of \"NaN\", \"Infinity\", \"-Infinity\", \"-0\""));
    }
    if (tag == QLatin1String("String")) {
        if (!payload.isString())
            wrong(QStringLiteral("a string"));
        return QVariant(payload.toString());
    }
    if (tag == QLatin1String("Array")) {
        if (!payload.isArray())
            wrong(QStringLiteral("an array"));
        // depth is passed on unchanged, as the tag object is no array level; readArray adds one
        // for its elements.
        return readArray(payload.toArray(), here, depth);
    }
    fail(QStringLiteral("%1unknown type \"%2\" (expected Empty, Null, Boolean, Integer, Long, "
                        "Double, String or Array)")
             .arg(prefix(where), tag));
}

// depth: the arrays that enclose json.
QVariant readValue(const QJsonValue &json, const QString &where, int depth)
{
    // Untagged JSON is accepted too, and a number then gets the first type that holds it: 32767 an
    // Integer, 32768 a Long, 2147483648 and 2.5 a Double. Objects are always taken as tagged
    // values.
    switch (json.type()) {
    case QJsonValue::Null: return QVariant();
    case QJsonValue::Bool: return makeBoolean(json.toBool());
    case QJsonValue::String: return QVariant(json.toString());
    case QJsonValue::Double:
        if (const std::optional<qint64> number = wholeNumber(json)) {
            if (*number >= -32768 && *number <= 32767)
                return makeInteger(qint16(*number));
            if (*number >= std::numeric_limits<qint32>::min()
                && *number <= std::numeric_limits<qint32>::max())
                return makeLong(qint32(*number));
        }
        // Whole numbers beyond 32 bits arrive here along with the fractions.
        return QVariant(json.toDouble());
    case QJsonValue::Array: return readArray(json.toArray(), where, depth);
    case QJsonValue::Object: return readTagged(json.toObject(), where, depth);
    case QJsonValue::Undefined: break;
    }
    // Undefined, which Qt gives for an absent member, ends here as an error and does not pass for
    // an Empty value.
    fail(QStringLiteral("%1no value").arg(prefix(where)));
}

// Shared by writeValue and appendTypedJson, so both writers refuse the same depth with the same
// error.
[[noreturn]] void raiseTooDeep()
{
    raiseError(TypeMismatch,
               QStringLiteral("Arrays nested deeper than %1 levels have no typed JSON form")
                   .arg(kMaxArrayDepth));
}

// The counterpart of readValue that tags every value, so 3 as Integer, Long or Double can be told
// apart when read back. appendTypedJson writes the same form as text; a change to one belongs in
// both.
QJsonValue writeValue(const QVariant &value, int depth)
{
    switch (varTypeOf(value)) {
    case VarType::Empty: return tagged(QStringLiteral("Empty"), QJsonValue::Null);
    case VarType::Null: return tagged(QStringLiteral("Null"), QJsonValue::Null);
    case VarType::Boolean: return tagged(QStringLiteral("Boolean"), value.toBool());
    case VarType::Integer:
    case VarType::Long: return tagged(varTypeName(varTypeOf(value)), value.toInt());
    case VarType::Double: return tagged(QStringLiteral("Double"), doubleJson(value.toDouble()));
    case VarType::String: return tagged(QStringLiteral("String"), value.toString());
    case VarType::Array: {
        // Has to agree with the check in readArray, or a value could be written that cannot be
        // read again.
        if (depth >= kMaxArrayDepth)
            raiseTooDeep();
        QJsonArray array;
        for (const QVariant &item : value.toList())
            array.append(writeValue(item, depth + 1));
        return tagged(QStringLiteral("Array"), array);
    }
    // These have no tag; they leave the switch for the error below.
    case VarType::Variant:
    case VarType::Void: break;
    }
    raiseError(TypeMismatch,
               QStringLiteral("A value of type %1 has no typed JSON form")
                   .arg(QString::fromLatin1(value.metaType().name())));
}

} // namespace

QJsonValue toTypedJson(const QVariant &value) { return writeValue(value, 0); }

namespace {

// The ASCII characters a JSON string holds as they are.
constexpr std::array<bool, 128> kPlainAscii = [] {
    // Starts all false, which leaves the control characters below 0x20 marked for escaping. 0x7F
    // counts as plain, since JSON lets it stand.
    std::array<bool, 128> plain{};
    for (int c = 0x20; c < 0x80; ++c)
        plain[std::size_t(c)] = c != '"' && c != '\\';
    return plain;
}();

} // namespace

// Appends text as a quoted JSON string in UTF-8. Runs of plain ASCII are copied eight or four
// units at a time; a unit that needs more is handled singly, after which the outer loop tries the
// long steps again.
void appendJsonString(QByteArray &out, QStringView text)
{
    static constexpr char hex[] = "0123456789abcdef";
    // Written straight into room for the longest form (six bytes a unit), then cut to size:
    // one allocation at most, and no per-character bookkeeping of the array.
    const qsizetype start = out.size();
    out.resize(start + text.size() * 6 + 2);
    // Taken after the resize, which may have moved the storage.
    char *to = out.data() + start;
    const auto unicodeEscape = [&to](char16_t u) {
        *to++ = '\\';
        *to++ = 'u';
        *to++ = hex[u >> 12];
        *to++ = hex[(u >> 8) & 15];
        *to++ = hex[(u >> 4) & 15];
        *to++ = hex[u & 15];
    };
    *to++ = '"';
    const char16_t *p = text.utf16();
    const char16_t *const end = p + text.size();
    while (p < end) {
#ifdef __SSE2__
        // Eight units at a time while they are all plain ASCII (0x20 to 0x7F, neither quote nor
        // backslash): the whole of a reader's message.
        while (end - p >= 8) {
            const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            // One range test for both ends. Subtracting 0x20 wraps smaller units to huge values,
            // and the saturating subtraction leaves zero just for 0x20 to 0x7F: 0x1F becomes
            // 0xFFFF and stays nonzero, 0x7F becomes 0x5F and then 0, 0x80 becomes 0x60 and then
            // 1.
            const __m128i beyond =
                _mm_subs_epu16(_mm_sub_epi16(units, _mm_set1_epi16(0x20)), _mm_set1_epi16(0x5F));
            const __m128i escaped = _mm_or_si128(_mm_cmpeq_epi16(units, _mm_set1_epi16('"')),
                                                 _mm_cmpeq_epi16(units, _mm_set1_epi16('\\')));
            const __m128i plain =
                _mm_andnot_si128(escaped, _mm_cmpeq_epi16(beyond, _mm_setzero_si128()));
            // Two mask bits per unit, so all sixteen must be set; one unit that is not plain sends
            // the group to the smaller steps.
            if (_mm_movemask_epi8(plain) != 0xFFFF)
                break;
            // Packing is lossless here because every unit is at most 0x7F. The low half alone is
            // stored, eight bytes for eight units.
            _mm_storel_epi64(reinterpret_cast<__m128i *>(to), _mm_packus_epi16(units, units));
            to += 8;
            p += 8;
        }
#endif
        // Four units at a time while they are all plain ASCII.
        while (end - p >= 4) {
            std::uint64_t w;
            std::memcpy(&w, p, sizeof w);
            constexpr std::uint64_t lanes = 0x0001000100010001, high = 0x8000800080008000;
            // Nonzero exactly when some 16-bit lane is zero. A borrow can mark a lane above a zero
            // one as well, but that needs a zero lane to begin with, so the yes or no stays right.
            // The XOR in the calls makes a lane zero where the unit equals the wanted character.
            const auto hasZeroLane = [](std::uint64_t x) { return ((x - lanes) & ~x & high) != 0; };
            const bool ascii = (w & 0xFF80FF80FF80FF80) == 0;
            // 0x20 + 0x7FE0 is 0x8000 and sets the lane's top bit; 0x1F gives 0x7FFF and does not.
            // Large units could carry into the next lane, but the ascii test rejects those groups
            // anyway.
            const bool noControl = ((w + 0x7FE0 * lanes) & high) == high; // every unit >= 0x20
            if (!ascii || !noControl || hasZeroLane(w ^ ('"' * lanes))
                || hasZeroLane(w ^ ('\\' * lanes)))
                break;
            to[0] = char(p[0]);
            to[1] = char(p[1]);
            to[2] = char(p[2]);
            to[3] = char(p[3]);
            to += 4;
            p += 4;
        }
        if (p == end)
            break;
        const char16_t u = *p++;
        // The comparison with 0x80 must come first, as the table has 128 entries.
        if (u < 0x80 && kPlainAscii[u]) {
            *to++ = char(u);
        } else if (u < 0x80) {
            // Stays null when the default case has already written the long form, as for 0x1F, so
            // nothing is written twice.
            const char *shortForm = nullptr;
            switch (u) {
            case u'"': shortForm = "\\\""; break;
            case u'\\': shortForm = "\\\\"; break;
            case u'\b': shortForm = "\\b"; break;
            case u'\f': shortForm = "\\f"; break;
            case u'\n': shortForm = "\\n"; break;
            case u'\r': shortForm = "\\r"; break;
            case u'\t': shortForm = "\\t"; break;
            default: unicodeEscape(u); break;
            }
            if (shortForm) {
                *to++ = shortForm[0];
                *to++ = shortForm[1];
            }
        } else if (u < 0x800) {
            *to++ = char(0xC0 | (u >> 6));
            *to++ = char(0x80 | (u & 0x3F));
        } else if (QChar::isHighSurrogate(u) && p < end && QChar::isLowSurrogate(*p)) {
            // Consumes the low surrogate too, so the pair becomes one four-byte sequence: D83D
            // DE00 is U+1F600, written F0 9F 98 80.
            const char32_t c = QChar::surrogateToUcs4(u, *p++);
            *to++ = char(0xF0 | (c >> 18));
            *to++ = char(0x80 | ((c >> 12) & 0x3F));
            *to++ = char(0x80 | ((c >> 6) & 0x3F));
            *to++ = char(0x80 | (c & 0x3F));
        } else if (QChar::isSurrogate(u)) {
            // An unpaired surrogate has no UTF-8 form.
            unicodeEscape(u);
        } else {
            *to++ = char(0xE0 | (u >> 12));
            *to++ = char(0x80 | ((u >> 6) & 0x3F));
            *to++ = char(0x80 | (u & 0x3F));
        }
    }
    *to++ = '"';
    out.resize(to - out.constData());
}

namespace {

// Writes the text directly, without building a QJsonValue for each part, and leaves what out
// already holds in place. depth has the same meaning as in writeValue.
void appendTypedJson(QByteArray &out, const QVariant &value, int depth)
{
    const VarType type = varTypeOf(value);
    // Writes the tag without escaping, so it suits plain type names; the caller adds the closing
    // brace.
    const auto open = [&out](const char *tag) {
        out.append("{\"");
        out.append(tag);
        out.append("\":");
    };
    switch (type) {
    case VarType::Empty: out.append("{\"Empty\":null}"); return;
    case VarType::Null: out.append("{\"Null\":null}"); return;
    case VarType::Boolean:
        out.append(value.toBool() ? "{\"Boolean\":true}" : "{\"Boolean\":false}");
        return;
    case VarType::Integer:
    case VarType::Long:
        open(type == VarType::Integer ? "Integer" : "Long");
        out.append(QByteArray::number(value.toInt()));
        out.append('}');
        return;
    case VarType::String:
        open("String");
        appendJsonString(out, value.toString());
        out.append('}');
        return;
    case VarType::Array: {
        if (depth >= kMaxArrayDepth)
            raiseTooDeep();
        open("Array");
        out.append('[');
        bool first = true;
        for (const QVariant &item : value.toList()) {
            if (!first)
                out.append(',');
            first = false;
            appendTypedJson(out, item, depth + 1);
        }
        out.append("]}");
        return;
    }
    default: {
        // Doubles keep Qt's own number formatting; anything else raises its error here.
        const QByteArray wrapped =
            QJsonDocument(QJsonArray{toTypedJson(value)}).toJson(QJsonDocument::Compact);
        // A QJsonDocument takes an array or object at its top, hence the wrapping; dropping the
        // first and last byte turns [{"Double":2.5}] into {"Double":2.5}.
        out.append(wrapped.constData() + 1, wrapped.size() - 2);
        return;
    }
    }
}

} // namespace

QByteArray toTypedJsonText(const QVariant &value)
{
    QByteArray out;
    appendTypedJson(out, value, 0);
    return out;
}

void appendTypedJsonText(QByteArray &out, const QVariant &value) { appendTypedJson(out, value, 0); }

// A failure returns the same invalid QVariant as a genuine Empty, so a caller that must tell them
// apart has to pass error and look at its text: cleared on success, filled on failure.
QVariant fromTypedJson(const QJsonValue &json, QString *error)
{
    try {
        QVariant value = readValue(json, QString(), 0);
        if (error)
            error->clear();
        return value;
    } catch (const ReadError &e) {
        if (error)
            *error = e.text;
        return QVariant();
    }
}

QJsonDocument jsonDocumentFromText(const QByteArray &text, QJsonParseError *error)
{
    static constexpr char byteOrderMark[] = "\xEF\xBB\xBF";
    // A mark at the very start is three bytes long and is left out of the search, so it alone does
    // not cause a copy.
    const qsizetype from = text.startsWith(byteOrderMark) ? 3 : 0;
    if (text.indexOf(byteOrderMark, from) < 0)
        return QJsonDocument::fromJson(text, error);
    // The escape is the same character to every JSON reader; outside a string the text was no
    // JSON anyway.
    QByteArray escaped = text.mid(from);
    // Replaces the three raw bytes by the six characters of the escape, so a mark inside a string
    // survives parsing as part of its text.
    escaped.replace(byteOrderMark, "\\ufeff");
    return QJsonDocument::fromJson(escaped, error);
}

} // namespace velorin
