#include <velorin/card_number_mask.h>

#include <QVarLengthArray>
#include <QtAlgorithms>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <utility>

namespace velorin {

namespace {

constexpr qsizetype kShortestNumber = 13;
constexpr qsizetype kLongestNumber = 19;
constexpr qsizetype kKeptDigits = 4;
// Masked card data, field 2, three tracks, Fluxsign status and data, serial number, session id
// and key serial number: a message holding all ten is a reader's message.
constexpr int kReaderMessageFields = 10;

bool isDigit(char16_t c) { return char16_t(c - u'0') <= 9; }
bool isDigit(QChar c) { return isDigit(c.unicode()); }

bool isSeparator(char16_t c) { return c == u' ' || c == u'-'; }

// The Luhn check's share of a digit: doubled digits count as the sum of their two digits.
int luhnShare(int digit, bool doubled)
{
    return doubled ? (digit * 2 > 9 ? digit * 2 - 9 : digit * 2) : digit;
}

// The masked text, copied only once a digit has to go: most texts hold no number, and a
// program that shows every message (velorin-shell) should not pay a copy per message for it.
class MaskedText
{
public:
    MaskedText(QStringView text, const QString *shared) : m_text(text), m_shared(shared) { }

    void hide(qsizetype at)
    {
        if (!m_out) {
            m_copy = m_shared ? *m_shared : m_text.toString();
            m_out = m_copy.data(); // detaches from the shared text
        }
        m_out[at] = u'*';
    }

    QString result() &&
    {
        if (m_out)
            return std::move(m_copy);
        return m_shared ? *m_shared : m_text.toString();
    }

private:
    QStringView m_text;
    const QString *m_shared;
    QString m_copy;
    QChar *m_out = nullptr;
};

// Masks the Luhn-passing candidates of one chain: text[from, to) begins and ends with a digit,
// and neighbouring digits in it are apart by at most one separator. Each candidate is checked
// from its last digit back, so one walk back from every digit covers every candidate ending
// there: at most 19 steps a digit.
void maskChain(QStringView text, qsizetype from, qsizetype to, qsizetype count, MaskedText &masked)
{
    QVarLengthArray<qsizetype, 64> positions;
    QVarLengthArray<int, 64> digits;
    positions.reserve(count);
    digits.reserve(count);
    for (qsizetype i = from; i < to; ++i) {
        if (isDigit(text.at(i))) {
            positions.append(i);
            digits.append(text.at(i).unicode() - u'0');
        }
    }
    for (qsizetype last = kShortestNumber - 1; last < count; ++last) {
        int sum = 0;
        for (qsizetype length = 1; length <= kLongestNumber && length <= last + 1; ++length) {
            const qsizetype first = last - length + 1;
            sum += luhnShare(digits[first], length % 2 == 0);
            // A digit is masked when one passing candidate holds it away from its ends.
            if (length >= kShortestNumber && sum % 10 == 0) {
                for (qsizetype i = first + kKeptDigits; i <= last - kKeptDigits; ++i)
                    masked.hide(positions[i]);
            }
        }
    }
}

// Where the next chain that may be long enough begins, at or after from (which is no digit or
// separator inside a chain): the walk below visits every character, and most of a message's
// characters (hexadecimal fields, names) belong to no chain of 13. With SSE2 (every x86-64),
// 64 characters a step become bit masks of digits and of separators between two digits; the
// characters of a chain are a run of ones in their union, and a run of fewer than 13 holds
// fewer than 13 digits, so it is stepped over. The walk takes the last, partial step. Elsewhere
// the walk takes everything.
qsizetype skipShortChains(const char16_t *chars, qsizetype from, qsizetype size)
{
#if defined(__SSE2__)
    const __m128i zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9), blank = _mm_set1_epi8(' '),
                  dash = _mm_set1_epi8('-');
    qsizetype at = from;
    qsizetype carry = 0;     // the run of chain characters that ends at at - 1
    quint64 digitBefore = 0; // whether the character at at - 1 is a digit
    // The step looks at the character after it too, for a separator at its end.
    while (size - at > 64) {
        quint64 digits = 0, separators = 0;
        for (qsizetype part = 0; part < 4; ++part) {
            const auto *p = reinterpret_cast<const __m128i *>(chars + at + 16 * part);
            // Characters above 255 saturate to 0 or 255, neither a digit nor a separator.
            const __m128i bytes = _mm_packus_epi16(_mm_loadu_si128(p), _mm_loadu_si128(p + 1));
            const __m128i offset = _mm_sub_epi8(bytes, zero);
            const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(offset, nine), offset);
            const __m128i separator =
                _mm_or_si128(_mm_cmpeq_epi8(bytes, blank), _mm_cmpeq_epi8(bytes, dash));
            digits |= quint64(quint16(_mm_movemask_epi8(digit))) << (16 * part);
            separators |= quint64(quint16(_mm_movemask_epi8(separator))) << (16 * part);
        }
        const quint64 digitAfter = isDigit(chars[at + 64]) ? 1 : 0;
        const quint64 chain = digits
            | (separators & ((digits << 1) | digitBefore) & ((digits >> 1) | (digitAfter << 63)));
        // A run that began in a step before and goes on here.
        const qsizetype leading = chain == ~quint64(0) ? 64 : qCountTrailingZeroBits(~chain);
        if (carry > 0 && carry + leading >= kShortestNumber)
            return at - carry;
        // Bit i of run: the 13 characters from i on all belong to a chain.
        quint64 run = chain & (chain >> 1);
        run &= run >> 2;
        run &= run >> 4;
        run &= run >> 5;
        if (run) {
            const quint64 before = ~chain & ((quint64(1) << qCountTrailingZeroBits(run)) - 1);
            return before ? at + 64 - qCountLeadingZeroBits(before) : at - carry;
        }
        carry = chain == ~quint64(0) ? carry + 64 : qCountLeadingZeroBits(~chain);
        digitBefore = digits >> 63;
        at += 64;
    }
    return at - carry;
#else
    Q_UNUSED(chars);
    Q_UNUSED(size);
    return from;
#endif
}

// Masks the candidates in text, which is shared or the start of it: a reader message is
// masked in its clear-text field alone, and the rest of it comes back as it was.
QString mask(QStringView text, const QString *shared)
{
    MaskedText masked(text, shared);
    const char16_t *const chars = text.utf16();
    const qsizetype size = text.size();
    // One pass finds the chains of digits; only a chain of at least 13 digits is looked at again.
    for (qsizetype i = 0; i < size;) {
        i = skipShortChains(chars, i, size);
        if (i >= size)
            break;
        if (!isDigit(chars[i])) {
            ++i;
            continue;
        }
        const qsizetype from = i;
        qsizetype count = 0;
        for (;;) {
            const qsizetype run = i;
            while (i < size && isDigit(chars[i]))
                ++i;
            count += i - run;
            // A single separator between two digits keeps the chain going; anything else ends it.
            if (i + 1 < size && isSeparator(chars[i]) && isDigit(chars[i + 1])) {
                ++i;
                continue;
            }
            break;
        }
        if (count >= kShortestNumber)
            maskChain(text, from, i, count, masked);
    }
    return std::move(masked).result();
}

} // namespace

QString maskCardNumbers(QStringView text) { return mask(text, nullptr); }

QString maskCardNumbers(const QString &text) { return mask(text, &text); }

namespace {

// The length of field 1 when message holds the ten fields of a reader's message, else -1.
qsizetype clearTextLength(QStringView message, QStringView separator)
{
    if (separator.isEmpty())
        return -1;
    // Separator n is searched from the character after separator n - 1 begins, as the parser
    // takes fields.
    const qsizetype first = message.indexOf(separator);
    qsizetype at = first;
    for (int n = 2; n <= kReaderMessageFields && at >= 0; ++n)
        at = message.indexOf(separator, at + 1);
    return at >= 0 ? first : -1;
}

} // namespace

QString maskReaderMessage(const QString &message, const QString &separator)
{
    const qsizetype clear = clearTextLength(message, separator);
    return mask(clear >= 0 ? QStringView(message).first(clear) : QStringView(message), &message);
}

bool looksEncrypted(QStringView text)
{
    const auto isHex = [](QChar c) {
        return isDigit(c) || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
    };
    if (text.isEmpty() || !std::all_of(text.begin(), text.end(), isHex)
        || std::all_of(text.begin(), text.end(), [](QChar c) { return isDigit(c); }))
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
