#include <velorin/card_number_mask.h>

#include <algorithm>
#include <vector>

namespace velorin {

namespace {

constexpr qsizetype kShortestNumber = 13;
constexpr qsizetype kLongestNumber = 19;
constexpr qsizetype kKeptDigits = 4;

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

bool isSeparator(QChar c) { return c == u' ' || c == u'-'; }

// The Luhn check's share of a digit: doubled digits count as the sum of their two digits.
int luhnShare(int digit, bool doubled)
{
    return doubled ? (digit * 2 > 9 ? digit * 2 - 9 : digit * 2) : digit;
}

// Masks the Luhn-passing candidates of one chain of digits (positions in text, neighbours apart
// by at most one separator). Each candidate is checked from its last digit back, so one walk
// back from every digit covers every candidate ending there: at most 19 steps a digit.
void maskChain(QStringView text, const std::vector<qsizetype> &chain, QString &masked)
{
    const auto count = qsizetype(chain.size());
    if (count < kShortestNumber)
        return;
    // A digit is masked when one passing candidate holds it away from its ends.
    std::vector<char> hidden(static_cast<size_t>(count), 0);
    std::vector<int> digits(static_cast<size_t>(count));
    for (qsizetype i = 0; i < count; ++i)
        digits[size_t(i)] = text.at(chain[size_t(i)]).unicode() - u'0';
    for (qsizetype last = kShortestNumber - 1; last < count; ++last) {
        int sum = 0;
        for (qsizetype length = 1; length <= kLongestNumber && length <= last + 1; ++length) {
            const qsizetype first = last - length + 1;
            sum += luhnShare(digits[size_t(first)], length % 2 == 0);
            if (length >= kShortestNumber && sum % 10 == 0) {
                for (qsizetype i = first + kKeptDigits; i <= last - kKeptDigits; ++i)
                    hidden[size_t(i)] = 1;
            }
        }
    }
    for (qsizetype i = 0; i < count; ++i) {
        if (hidden[size_t(i)])
            masked[chain[size_t(i)]] = u'*';
    }
}

} // namespace

QString maskCardNumbers(QStringView text)
{
    QString masked = text.toString();
    std::vector<qsizetype> chain;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isDigit(text.at(i)))
            continue;
        // A single separator between two digits keeps the chain going; anything else ends it.
        const bool continues = !chain.empty()
            && (chain.back() == i - 1 || (chain.back() == i - 2 && isSeparator(text.at(i - 1))));
        if (!continues) {
            maskChain(text, chain, masked);
            chain.clear();
        }
        chain.push_back(i);
    }
    maskChain(text, chain, masked);
    return masked;
}

bool looksEncrypted(QStringView text)
{
    const auto isHex = [](QChar c) {
        return isDigit(c) || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
    };
    if (text.isEmpty() || !std::all_of(text.begin(), text.end(), isHex)
        || std::all_of(text.begin(), text.end(), isDigit))
        return false;
    // A clear track 2: the number, then its separator.
    qsizetype digits = 0;
    while (digits < text.size() && isDigit(text.at(digits)))
        ++digits;
    const bool separated = digits < text.size()
        && (text.at(digits) == u'D' || text.at(digits) == u'd' || text.at(digits) == u'=');
    if (!separated || digits < kShortestNumber || digits > kLongestNumber)
        return true;
    int sum = 0;
    for (qsizetype i = 0; i < digits; ++i)
        sum += luhnShare(text.at(digits - 1 - i).unicode() - u'0', i % 2 == 1);
    return sum % 10 != 0;
}

} // namespace velorin
