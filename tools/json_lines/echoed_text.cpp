#include "echoed_text.h"

#include <velorin/card_number_mask.h>

namespace velorin::lines {

QString echoedText(QStringView input, qsizetype most)
{
    // Masked whole first: a number the cut would split is still masked.
    QString text = maskCardNumbers(input);
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QLatin1Char('?');
    }
    if (text.size() > most)
        text = text.left(most) + QStringLiteral("…");
    return text;
}

} // namespace velorin::lines
