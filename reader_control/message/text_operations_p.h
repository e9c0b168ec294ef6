#pragma once

#include <QString>

// The text operations that the parser and extraction share (LeadingNumber, which hosts use
// too, is declared in automation.h).
// Positions are 1-based and count UTF-16 characters; 0 means "not found".
namespace velorin {

// First position of pattern in text at or after start; 0 when there is none, when start lies
// beyond the end of text or when text is empty. Raises 5 when start is below 1.
qint32 FindFrom(const QString &text, const QString &pattern, qint32 start);

// At most length characters of text from start on; empty when start lies beyond the end.
// Raises 5 when start is below 1 or length is negative.
QString CutText(const QString &text, qint32 start, qint32 length);

// CutText into a string that is kept from message to message: a part is copied into the storage
// `into` already has instead of a new one, so a field costs no allocation once its string has
// room. The result is the same text CutText gives (null and empty as it gives them).
void CutTextInto(QString &into, const QString &text, qint32 start, qint32 length);

// The value as a signed 16-bit position or length; raises 6 outside -32768..32767.
qint16 checkedInt16(qint64 value);

} // namespace velorin
