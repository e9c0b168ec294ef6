/*
 * Searches and cuts text by 1-based positions and reads numbers from text independently of the
 * locale. LeadingNumber strips blanks, then hands &H and &O literals to radixValue and the rest to
 * decimalPrefix, which measures the part that parseDecimal converts. isNumericText relies on the
 * same decimalPrefix but demands that it cover the whole text. Positions below 1 and values
 * outside 16 bits leave through raiseError, while text without a number reads as 0.
 */
#include <velorin/runtime_error.h>
#include <velorin/text_operations.h>

#include <charconv>

namespace velorin {

qint32 FindFrom(const QString &text, const QString &pattern, qint32 start)
{
    if (start < 1)
        raiseError(InvalidProcedureCall);
    if (text.isEmpty() || start > text.size())
        return 0;
    // indexOf counts from 0 and reports a miss as -1, so adding 1 yields the 1-based position or
    // 0: "b" in "abcb" from 3 is found at index 3 and returns 4.
    return qint32(text.indexOf(pattern, start - 1, Qt::CaseSensitive)) + 1;
}

QString CutText(const QString &text, qint32 start, qint32 length)
{
    if (start < 1 || length < 0)
        raiseError(InvalidProcedureCall);
    if (start > text.size())
        return QString();
    // mid stops at the end of the text: start 3 and length 10 on "abcd" give "cd".
    return text.mid(start - 1, length);
}

qint16 checkedInt16(qint64 value)
{
    if (value < -32768 || value > 32767)
        raiseError(Overflow);
    return qint16(value);
}

namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n';
}

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Reads &H / &O digits after the prefix; the value wraps to 16 bits for up to four hexadecimal
// (six octal) digits and to 32 bits for more, as the automation platform reads such literals.
double radixValue(const QString &digits, int radix)
{
    quint64 value = 0;
    int count = 0;
    for (QChar c : digits) {
        const int digit = c.isDigit() ? c.unicode() - u'0'
                          : (radix == 16 && c.toUpper() >= u'A' && c.toUpper() <= u'F')
                              ? c.toUpper().unicode() - u'A' + 10
                              : 99;
        if (digit >= radix)
            break;
        value = (value * radix + digit) & 0xFFFFFFFFull;
        ++count;
    }
    // Hexadecimal goes by the digits written, octal by the value: &HFFFF gives -1, but &H0FFFF has
    // five digits and gives 65535.
    const bool small = radix == 16 ? count <= 4 : value <= 0xFFFF;
    if (small && value <= 0xFFFF)
        return double(qint16(quint16(value)));
    return double(qint32(quint32(value)));
}

// Length of the longest decimal number at the start of s (sign, digits, one period, exponent);
// 0 when s does not begin with one.
qsizetype decimalPrefix(const QString &s)
{
    qsizetype i = 0;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-'))
        ++i;
    qsizetype digits = 0;
    while (i < s.size() && isDigit(s[i]))
        ++i, ++digits;
    if (i < s.size() && s[i] == u'.') {
        ++i;
        while (i < s.size() && isDigit(s[i]))
            ++i, ++digits;
    }
    // A lone sign or period is no number, while ".5" and "5." both are.
    if (digits == 0)
        return 0;
    if (i < s.size() && QStringLiteral("EeDd").contains(s[i])) {
        qsizetype j = i + 1;
        if (j < s.size() && (s[j] == u'+' || s[j] == u'-'))
            ++j;
        const qsizetype expStart = j;
        while (j < s.size() && isDigit(s[j]))
            ++j;
        // An exponent counts only with a digit behind it: "1E+" has length 1, "1E+2" length 4.
        if (j > expStart)
            i = j;
    }
    return i;
}

double parseDecimal(QString s)
{
    // from_chars knows no D exponent and rejects a leading plus, so both are rewritten first.
    s.replace(u'D', u'E').replace(u'd', u'E');
    if (s.startsWith(u'+'))
        s.remove(0, 1);
    const QByteArray ascii = s.toLatin1();
    double value = 0.0;
    // from_chars ignores the locale: the period is the decimal point everywhere.
    const auto [end, error] = std::from_chars(ascii.constData(), ascii.constData() + ascii.size(),
                                              value, std::chars_format::general);
    Q_UNUSED(end);
    if (error == std::errc::result_out_of_range) {
        const bool tiny = s.contains(QStringLiteral("E-"));
        return tiny ? 0.0 : (s.startsWith(u'-') ? -qInf() : qInf());
    }
    return value;
}

} // namespace

double LeadingNumber(const QString &text)
{
    QString s;
    s.reserve(text.size());
    for (QChar c : text)
        if (!isBlank(c))
            s.append(c);
    if (s.size() >= 2 && s[0] == u'&') {
        const QChar kind = s[1].toUpper();
        if (kind == u'H')
            return radixValue(s.mid(2), 16);
        if (kind == u'O')
            return radixValue(s.mid(2), 8);
    }
    const qsizetype length = decimalPrefix(s);
    return length == 0 ? 0.0 : parseDecimal(s.left(length));
}

bool isNumericText(const QString &text)
{
    const QString s = text.trimmed();
    // Without this test empty text would pass below, where a prefix of 0 equals a size of 0.
    if (s.isEmpty())
        return false;
    if (s.size() > 2 && s[0] == u'&' && (s[1].toUpper() == u'H' || s[1].toUpper() == u'O')) {
        const int radix = s[1].toUpper() == u'H' ? 16 : 8;
        for (qsizetype i = 2; i < s.size(); ++i) {
            bool ok = false;
            QString(s[i]).toInt(&ok, radix);
            if (!ok)
                return false;
        }
        return true;
    }
    // Inner blanks stay here, so "1 2" is not numeric although LeadingNumber reads it as 12.
    return decimalPrefix(s) == s.size();
}

} // namespace velorin
