#pragma once

#include <QString>
#include <QStringView>

namespace velorin::lines {

// A client's own input as a server repeats it in an error text or a refusal: card numbers
// masked (by the library's one rule), control characters shown as "?", and cut to most
// characters with "…" marking the cut, so that no error repeats a card number, steers a
// terminal that shows the log, or sends a whole frame back.
QString echoedText(QStringView input, qsizetype most = 40);

} // namespace velorin::lines
