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

} // namespace velorin
