#include <velorin/card_number_mask.h>

namespace velorin {

namespace {

constexpr qsizetype kShortestNumber = 13;
constexpr qsizetype kLongestNumber = 19;
constexpr qsizetype kKeptDigits = 4;

bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

bool isHexDigit(QChar c)
{
    return isDigit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

bool passesLuhn(QStringView digits)
{
    int sum = 0;
    bool doubled = false;
    for (qsizetype i = digits.size() - 1; i >= 0; --i) {
        int d = digits.at(i).unicode() - '0';
        if (doubled && (d *= 2) > 9)
            d -= 9;
        sum += d;
        doubled = !doubled;
    }
    return sum % 10 == 0;
}

// Whether the digits text[begin, end) are not part of a longer hexadecimal word.
bool standsAlone(QStringView text, qsizetype begin, qsizetype end)
{
    const bool trackOneFormatCode = begin >= 2 && text.at(begin - 1) == QLatin1Char('B')
        && text.at(begin - 2) == QLatin1Char('%');
    const bool openBefore = begin == 0 || !isHexDigit(text.at(begin - 1)) || trackOneFormatCode;
    const bool openAfter = end == text.size() || !isHexDigit(text.at(end));
    return openBefore && openAfter;
}

} // namespace

QString maskCardNumbers(QStringView text)
{
    QString masked = text.toString();
    qsizetype i = 0;
    while (i < text.size()) {
        if (!isDigit(text.at(i))) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < text.size() && isDigit(text.at(end)))
            ++end;
        const qsizetype length = end - i;
        if (length >= kShortestNumber && length <= kLongestNumber && standsAlone(text, i, end)
            && passesLuhn(text.mid(i, length))) {
            for (qsizetype k = i + kKeptDigits; k < end - kKeptDigits; ++k)
                masked[k] = QLatin1Char('*');
        }
        i = end;
    }
    return masked;
}

} // namespace velorin
