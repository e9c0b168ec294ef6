/*
 * Converts QVariant values between the automation types by the platform's coercion rules.
 * varTypeOf sorts a value into a VarType, and numericValue and toText choose their conversion by
 * it. The integer conversions round and range-check what numericValue returns, and toBoolean falls
 * back on it after trying the words True and False. convertTo selects among these by target type.
 * A value without a suitable reading raises TypeMismatch, one too large for its target Overflow.
 */
#include "values/text_operations_p.h"

#include <velorin/automation.h>
#include <velorin/runtime_error.h>

#include <cmath>
#include <limits>

namespace velorin {

VarType varTypeOf(const QVariant &value)
{
    // An invalid QVariant stands for Empty, which is distinct from Null and later reads as 0,
    // False or empty text.
    if (!value.isValid())
        return VarType::Empty;
    switch (value.typeId()) {
    case QMetaType::Nullptr: return VarType::Null;
    case QMetaType::Bool: return VarType::Boolean;
    case QMetaType::Short: return VarType::Integer;
    case QMetaType::Int: return VarType::Long;
    case QMetaType::Double:
    case QMetaType::Float: return VarType::Double;
    case QMetaType::QString: return VarType::String;
    case QMetaType::QVariantList: return VarType::Array;
    // Other types, such as 64-bit integers and byte arrays, land here and are examined further
    // where they are converted.
    default: return VarType::Variant;
    }
}

QString varTypeName(VarType type)
{
    switch (type) {
    case VarType::Empty: return QStringLiteral("Empty");
    case VarType::Null: return QStringLiteral("Null");
    case VarType::Boolean: return QStringLiteral("Boolean");
    case VarType::Integer: return QStringLiteral("Integer");
    case VarType::Long: return QStringLiteral("Long");
    case VarType::Double: return QStringLiteral("Double");
    case VarType::String: return QStringLiteral("String");
    case VarType::Array: return QStringLiteral("Array");
    case VarType::Variant: return QStringLiteral("Variant");
    case VarType::Void: return QStringLiteral("Void");
    }
    return QString();
}

double roundHalfEven(double value)
{
    return std::nearbyint(value); // the default rounding mode is to nearest, ties to even
}

namespace {

// Any value with a numeric reading, as the platform coerces it; raises 13 otherwise.
double numericValue(const QVariant &value)
{
    switch (varTypeOf(value)) {
    case VarType::Empty: return 0.0;
    // True counts as -1 in automation, not 1.
    case VarType::Boolean: return value.toBool() ? -1.0 : 0.0;
    case VarType::Integer:
    case VarType::Long:
    case VarType::Double: return value.toDouble();
    case VarType::String: {
        const QString text = value.toString();
        // The whole text must be a number; LeadingNumber alone would accept "12X" as 12.
        if (!isNumericText(text))
            raiseError(TypeMismatch);
        return LeadingNumber(text);
    }
    case VarType::Variant: {
        bool ok = false;
        const double number = value.toDouble(&ok);
        // Qt would parse a byte array holding digits as a number, so that type is excluded by
        // name.
        if (ok && value.canConvert<double>() && value.typeId() != QMetaType::QByteArray)
            return number;
        raiseError(TypeMismatch);
    }
    default: raiseError(TypeMismatch);
    }
}

QString doubleText(double value)
{
    // Negative zero would otherwise print as "-0".
    if (value == 0.0)
        return QStringLiteral("0");
    // Fifteen significant digits hide binary noise: 0.1 + 0.2 gives "0.3", and 1e20 becomes
    // "1E+20" below.
    QString text = QString::number(value, 'g', 15);
    text.replace(QStringLiteral("e+"), QStringLiteral("E+"))
        .replace(QStringLiteral("e-"), QStringLiteral("E-"));
    return text;
}

} // namespace

QString toText(const QVariant &value)
{
    switch (varTypeOf(value)) {
    case VarType::Empty: return QString();
    case VarType::Boolean: return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case VarType::Integer:
    case VarType::Long: return QString::number(value.toLongLong());
    case VarType::Double: return doubleText(value.toDouble());
    case VarType::String: return value.toString();
    case VarType::Variant:
        // Such numbers pass through double and take its form: a 64-bit 1000000000000000 becomes
        // "1E+15".
        if (value.canConvert<double>() && value.typeId() != QMetaType::QByteArray)
            return doubleText(value.toDouble());
        raiseError(TypeMismatch);
    default: raiseError(TypeMismatch); // Null and arrays have no text form
    }
}

double toDouble(const QVariant &value) { return numericValue(value); }

namespace {
// The value rounded half to even into T; 6 "Overflow" when it does not fit.
template <typename T>
T roundedInto(const QVariant &value)
{
    const double rounded = roundHalfEven(numericValue(value));
    // The range is tested after rounding and before the cast, which is undefined for values that
    // do not fit. For qint16, 32766.5 rounds to 32766 and passes, while 32767.5 rounds to 32768
    // and overflows. The negated form also catches NaN, for which both comparisons are false.
    if (!(rounded >= double(std::numeric_limits<T>::min())
          && rounded <= double(std::numeric_limits<T>::max())))
        raiseError(Overflow);
    return T(rounded);
}
} // namespace

qint16 toInteger(const QVariant &value) { return roundedInto<qint16>(value); }

qint32 toLong(const QVariant &value) { return roundedInto<qint32>(value); }

bool toBoolean(const QVariant &value)
{
    // The words must be tried first, since numericValue raises TypeMismatch for them, as it does
    // for "yes" or empty text.
    if (varTypeOf(value) == VarType::String) {
        const QString text = value.toString().trimmed();
        if (text.compare(QStringLiteral("True"), Qt::CaseInsensitive) == 0)
            return true;
        if (text.compare(QStringLiteral("False"), Qt::CaseInsensitive) == 0)
            return false;
    }
    return numericValue(value) != 0.0;
}

QVariant convertTo(const QVariant &value, VarType type)
{
    switch (type) {
    case VarType::Boolean: return makeBoolean(toBoolean(value));
    case VarType::Integer: return makeInteger(toInteger(value));
    case VarType::Long: return makeLong(toLong(value));
    case VarType::Double: return QVariant(toDouble(value));
    case VarType::String: return QVariant(toText(value));
    // Targets without a conversion of their own, such as Variant, get the value back unchanged.
    default: return value;
    }
}

} // namespace velorin
