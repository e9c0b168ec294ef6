#pragma once

#include <velorin/velorin_global.h>

#include <QString>
#include <QVariant>
#include <QVariantList>

// The automation types as they cross the control's interface:
//   Boolean -> bool         Integer -> qint16 (QVariant of QMetaType::Short)
//   Long    -> qint32       Double  -> double
//   String  -> QString      Variant -> QVariant (invalid = no value, QVariantList = array)
// A null value (a variant that exists but holds nothing usable) is QVariant::fromValue(nullptr).
namespace velorin {

enum class VarType { Empty, Null, Boolean, Integer, Long, Double, String, Array, Variant, Void };

// The automation type a QVariant holds; Variant for anything else.
VELORIN_EXPORT VarType varTypeOf(const QVariant &value);
VELORIN_EXPORT QString varTypeName(VarType type);

inline QVariant makeInteger(qint16 v) { return QVariant::fromValue<qint16>(v); }
inline QVariant makeLong(qint32 v) { return QVariant::fromValue<qint32>(v); }
inline QVariant makeBoolean(bool v) { return QVariant::fromValue<bool>(v); }
inline QVariant makeNull() { return QVariant::fromValue(nullptr); }

// Rounds to the nearest integer, a tie going to the even neighbour (2.5 -> 2, 3.5 -> 4).
VELORIN_EXPORT double roundHalfEven(double value);

// The number a text begins with, read as the automation platform reads it: blanks, tabs and
// line feeds skipped anywhere, optional sign, digits, one period, exponent by E or D, or &H / &O
// integers. 0 when the text does not begin with a number. The period is the decimal point
// whatever the locale.
VELORIN_EXPORT double LeadingNumber(const QString &text);

// The conversions the control applies to values that cross its interface.
// They raise 13 "Type mismatch" where no conversion exists and 6 "Overflow" out of range.
VELORIN_EXPORT QString toText(const QVariant &value);   // Empty -> "", Boolean -> "True"/"False"
VELORIN_EXPORT qint16 toInteger(const QVariant &value); // rounds half to even
VELORIN_EXPORT qint32 toLong(const QVariant &value);    // rounds half to even
VELORIN_EXPORT double toDouble(const QVariant &value);
VELORIN_EXPORT bool toBoolean(const QVariant &value); // numbers: non-zero is true; "True"/"False"

// Converts to the given automation type (Variant returns the value as it is).
VELORIN_EXPORT QVariant convertTo(const QVariant &value, VarType type);

// A whole text that reads as a number (blanks around it allowed, period as decimal point).
VELORIN_EXPORT bool isNumericText(const QString &text);

} // namespace velorin
