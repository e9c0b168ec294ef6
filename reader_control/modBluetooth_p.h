#pragma once

#include <QString>

namespace velorin {

// From the first sentinel of text through the first "?" at or after it, both included.
// Fails when the sentinel is missing, or when no "?" follows a sentinel that is not the first
// character (with the sentinel first and no "?", the cut is empty).
QString CutFromSentinel(const QString &text, const QString &sentinel);
// The same without raising, for the parser, to which a failed cut is an ordinary outcome: 0 with
// the cut in `cut`, or the number of the error CutFromSentinel raises (`cut` then unchanged).
qint32 tryCutFromSentinel(const QString &text, const QString &sentinel, QString &cut);

// CutText into a string that is kept from message to message: a part is copied into the storage
// `into` already has instead of a new one, so a field costs no allocation once its string has
// room. The result is the same text CutText gives (null and empty as it gives them).
void CutTextInto(QString &into, const QString &text, qint32 start, qint32 length);

} // namespace velorin
