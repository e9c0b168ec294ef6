#pragma once

#include <velorin/velorin_global.h>

#include <QString>

// The text operations that the parser, extraction and the explorer share.
// Positions are 1-based and count UTF-16 characters; 0 means "not found".
namespace velorin {

// First position of pattern in text at or after start; 0 when there is none, when start lies
// beyond the end of text or when text is empty. Raises 5 when start is below 1.
VELORIN_EXPORT qint32 FindFrom(const QString &text, const QString &pattern, qint32 start);

// At most length characters of text from start on; empty when start lies beyond the end.
// Raises 5 when start is below 1 or length is negative.
VELORIN_EXPORT QString CutText(const QString &text, qint32 start, qint32 length);

// The number a text begins with, read as the automation platform reads it: blanks, tabs and
// line feeds skipped anywhere, optional sign, digits, one period, exponent by E or D, or &H / &O
// integers. 0 when the text does not begin with a number. The period is the decimal point
// whatever the locale.
VELORIN_EXPORT double LeadingNumber(const QString &text);

// The value as a signed 16-bit position or length; raises 6 outside -32768..32767.
VELORIN_EXPORT qint16 checkedInt16(qint64 value);

} // namespace velorin
