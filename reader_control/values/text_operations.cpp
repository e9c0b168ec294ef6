#include "values/text_operations_p.h"

#include <velorin/automation.h>
#include <velorin/runtime_error.h>

#include <QVarLengthArray>

#include <charconv>

namespace velorin {

qint32 findTextFrom(const QString &text, const QString &pattern, qint32 start)
{
    return qint32(text.indexOf(pattern, start - 1, Qt::CaseSensitive)) + 1;
}

QString CutText(const QString &text, qint32 start, qint32 length)
{
    if (start < 1 || length < 0)
        raiseError(InvalidProcedureCall);
    if (start > text.size())
        return QString();
    return text.mid(start - 1, length);
}

void CutTextInto(QString &into, const QString &text, qint32 start, qint32 length)
{
    if (start < 1 || length < 0)
        raiseError(InvalidProcedureCall);
    const qsizetype count =
        start > text.size() ? 0 : qMin<qsizetype>(length, text.size() - start + 1);
    // Whole, empty and missing cuts share storage already; only a true part is copied.
    if (count == 0 || count == text.size() || &into == &text) {
        into = CutText(text, start, length);
        return;
    }
    // A field usually has the length it had in the message before: then the storage is written
    // as it is. Otherwise resize keeps it when it is unshared and has room.
    if (into.size() != count || !into.isDetached())
        into.resize(count);
    memcpy(into.data(), text.constData() + start - 1, size_t(count) * sizeof(QChar));
}

qint16 checkedInt16(qint64 value)
{
    if (value < -32768 || value > 32767)
        raiseError(Overflow);
    return qint16(value);
}

namespace {

bool isBlank(QChar c) { return c == u' ' || c == u'\t' || c == u'\n'; }

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Walks a text the way the platform reads a number: for a leading number, blanks, tabs and
// line feeds vanish wherever they stand, even between digits; a whole-text check keeps them.
class NumberCursor
{
public:
    NumberCursor(QStringView text, bool skipsBlanks) : m_text(text), m_skipsBlanks(skipsBlanks)
    {
        skipBlanks();
    }

    QChar peek() const { return m_pos < m_text.size() ? m_text[m_pos] : QChar(); }
    void advance()
    {
        ++m_pos;
        skipBlanks();
    }
    qsizetype position() const { return m_pos; }
    void rewind(qsizetype position) { m_pos = position; }
    bool atEnd() const { return m_pos >= m_text.size(); }

private:
    void skipBlanks()
    {
        while (m_skipsBlanks && m_pos < m_text.size() && isBlank(m_text[m_pos]))
            ++m_pos;
    }

    QStringView m_text;
    bool m_skipsBlanks;
    qsizetype m_pos = 0;
};

// &H / &O digits after the prefix; the value wraps to 16 bits for up to four hexadecimal
// (six octal) digits and to 32 bits for more, as the automation platform reads such literals.
double radixValue(NumberCursor &in, int radix, int &count)
{
    quint64 value = 0;
    count = 0;
    for (;; in.advance()) {
        const char16_t c = in.peek().unicode();
        int digit = 99;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (radix == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else if (radix == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        if (digit >= radix)
            break;
        // Both are small and not negative here: radix 8, 10 or 16, digit below it.
        value = (value * quint64(radix) + quint64(digit)) & 0xFFFFFFFFull;
        ++count;
    }
    const bool small = radix == 16 ? count <= 4 : value <= 0xFFFF;
    if (small && value <= 0xFFFF)
        return double(qint16(quint16(value)));
    return double(qint32(quint32(value)));
}

// The longest decimal number at the cursor (sign, digits, one period, exponent by E or D);
// 0 when there is none. The digits go to from_chars, which ignores the locale: the period
// is the decimal point everywhere.
double decimalValue(NumberCursor &in, qsizetype &digits)
{
    QVarLengthArray<char, 64> chars;
    if (in.peek() == u'-')
        chars.append('-');
    if (in.peek() == u'+' || in.peek() == u'-')
        in.advance();
    // The decimal exponent of the leading significant digit, to tell an overflow from an
    // underflow when from_chars gives up.
    qint64 magnitude = 0;
    bool significant = false;
    digits = 0;
    for (; isDigit(in.peek()); in.advance(), ++digits) {
        chars.append(char(in.peek().unicode()));
        if (significant)
            ++magnitude;
        else if (in.peek() != u'0')
            significant = true;
    }
    if (in.peek() == u'.') {
        chars.append('.');
        in.advance();
        for (; isDigit(in.peek()); in.advance(), ++digits) {
            chars.append(char(in.peek().unicode()));
            if (!significant) {
                --magnitude;
                significant = in.peek() != u'0';
            }
        }
    }
    if (digits == 0)
        return 0.0;
    const QChar marker = in.peek();
    if (marker == u'E' || marker == u'e' || marker == u'D' || marker == u'd') {
        const qsizetype mark = in.position();
        const qsizetype kept = chars.size();
        chars.append('e');
        in.advance();
        bool negative = false;
        if (in.peek() == u'+' || in.peek() == u'-') {
            negative = in.peek() == u'-';
            chars.append(char(in.peek().unicode()));
            in.advance();
        }
        qint64 exponent = 0;
        qsizetype exponentDigits = 0;
        for (; isDigit(in.peek()); in.advance(), ++exponentDigits) {
            chars.append(char(in.peek().unicode()));
            exponent = qMin<qint64>(exponent * 10 + (in.peek().unicode() - u'0'), 1'000'000);
        }
        if (exponentDigits == 0) {
            // "1E" or "1E+" : the exponent is not part of the number.
            chars.resize(kept);
            in.rewind(mark);
        } else {
            magnitude += negative ? -exponent : exponent;
        }
    }
    double value = 0.0;
    const auto result = std::from_chars(chars.constData(), chars.constData() + chars.size(), value,
                                        std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        if (!significant || magnitude < 0)
            return 0.0; // too small to hold: it reads as zero
        return chars[0] == '-' ? -qInf() : qInf();
    }
    return value;
}

// The value of a text of one to nine digits and nothing else; false for any other text.
bool readPlainDigits(QStringView text, double &value)
{
    if (text.isEmpty() || text.size() > 9)
        return false;
    qint32 number = 0;
    for (const QChar c : text) {
        if (!isDigit(c))
            return false;
        number = number * 10 + (c.unicode() - u'0');
    }
    value = number;
    return true;
}

// Reads &H / &O integers (with a prefix at the cursor) or a decimal number; digits tells how
// many digits were read.
double numberAt(NumberCursor &in, qsizetype &digits)
{
    if (in.peek() == u'&') {
        const qsizetype mark = in.position();
        in.advance();
        const QChar kind = in.peek().toUpper();
        if (kind == u'H' || kind == u'O') {
            in.advance();
            int count = 0;
            const double value = radixValue(in, kind == u'H' ? 16 : 8, count);
            digits = count;
            return value;
        }
        in.rewind(mark);
        digits = 0;
        return 0.0;
    }
    return decimalValue(in, digits);
}

} // namespace

double LeadingNumber(const QString &text) { return leadingNumber(text); }

double leadingNumber(QStringView text)
{
    // A few plain digits, as the reader's status fields are, read directly; the cursor gives
    // the same value for them.
    if (double value = 0; readPlainDigits(text, value))
        return value;
    NumberCursor in(text, true);
    qsizetype digits = 0;
    return numberAt(in, digits);
}

bool isNumericText(const QString &text)
{
    // Blanks around the number are allowed: the same blanks LeadingNumber skips, so a numeric
    // text always reads back as its whole value.
    QStringView view(text);
    while (!view.isEmpty() && isBlank(view.front()))
        view = view.sliced(1);
    while (!view.isEmpty() && isBlank(view.back()))
        view.chop(1);
    NumberCursor in(view, false);
    qsizetype digits = 0;
    numberAt(in, digits);
    return digits > 0 && in.atEnd();
}

} // namespace velorin
