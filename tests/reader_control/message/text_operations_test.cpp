#include "values/text_operations_p.h"

#include <support/error_number.h>
#include <velorin/automation.h>
#include <velorin/runtime_error.h>

#include <gtest/gtest.h>

#include <QLocale>

#include <clocale>
#include <cmath>
#include <functional>
#include <string>

using namespace velorin;
using velorin::testing::errorNumberOf;

namespace {

struct FindRow
{
    const char *text;
    const char *pattern;
    qint32 start;
    qint32 position; // expected when error is 0
    qint32 error;
};

TEST(TextOperations, FindFromPositionsAndFailures)
{
    const FindRow rows[] = {
        {"abcabc", "b", 1, 2, 0},
        {"abcabc", "b", 3, 5, 0},
        {"abcabc", "bc", 5, 5, 0},
        {"abc", "c", 3, 3, 0}, // start on the last character
        {"abc", "B", 1, 0, 0}, // exact comparison
        {"abc", "x", 1, 0, 0},
        {"abc", "a", 4, 0, 0}, // start beyond the end
        {"abc", "abcd", 1, 0, 0},
        {"", "a", 1, 0, 0},   // empty text
        {"abc", "", 2, 2, 0}, // an empty pattern is found where the search starts
        {"abc", "a", 0, 0, InvalidProcedureCall},
        {"abc", "a", -1, 0, InvalidProcedureCall},
        {"", "a", 0, 0, InvalidProcedureCall}, // the start is checked before the text
    };
    for (const FindRow &row : rows) {
        SCOPED_TRACE(std::string(row.text) + " / " + row.pattern + " / "
                     + std::to_string(row.start));
        qint32 found = -1;
        EXPECT_EQ(errorNumberOf([&] { found = FindFrom(row.text, row.pattern, row.start); }),
                  row.error);
        if (row.error == 0) {
            EXPECT_EQ(found, row.position);
        }
    }
}

// The search for one character goes sixteen characters at a time, the text's last sixteen
// again for the rest: against the library's own search for every length around those steps,
// every start and every place of one or two matches, among characters that share the match's
// low byte or lie beyond Latin-1.
TEST(TextOperations, FindFromOneCharacterAgreesWithTheLibrarySearch)
{
    const QString fillers = QStringLiteral("x\u017C\u7C7C\uFF7C");
    for (const QChar wanted : {QChar(u'|'), QChar(u'\u017C')}) {
        const QString pattern(wanted);
        for (qsizetype length = 0; length <= 50; ++length) {
            for (qsizetype first = -1; first < length; ++first) {
                for (qsizetype second = first; second < length; second += 5) {
                    QString text;
                    for (qsizetype i = 0; i < length; ++i) {
                        const QChar filler = fillers[(i * 7 + length) % fillers.size()];
                        text += filler == wanted ? QChar(u'y') : filler;
                    }
                    if (first >= 0)
                        text[first] = wanted;
                    if (second >= 0)
                        text[second] = wanted;
                    for (qint32 start = 1; start <= length + 2; ++start) {
                        const qint32 expected =
                            start > length ? 0 : qint32(text.indexOf(wanted, start - 1)) + 1;
                        ASSERT_EQ(FindFrom(text, pattern, start), expected)
                            << "length " << length << ", matches at " << first << " and " << second
                            << ", start " << start;
                    }
                }
            }
        }
    }
}

struct CutRow
{
    const char *text;
    qint32 start;
    qint32 length;
    const char *result;
    qint32 error;
};

TEST(TextOperations, CutTextRangesAndFailures)
{
    const CutRow rows[] = {
        {"abcdef", 2, 3, "bcd", 0},
        {"abcdef", 5, 10, "ef", 0}, // fewer where the text ends first
        {"abcdef", 7, 1, "", 0},    // start beyond the end
        {"abcdef", 1, 0, "", 0},
        {"", 1, 5, "", 0},
        {"abc", 0, 1, "", InvalidProcedureCall},
        {"abc", 1, -1, "", InvalidProcedureCall},
        {"abc", 9, -1, "", InvalidProcedureCall}, // a negative length fails even past the end
        {"abcdef", 1, 6, "abcdef", 0},
        {"abcdef", 1, 99, "abcdef", 0},
    };
    for (const CutRow &row : rows) {
        SCOPED_TRACE(std::string(row.text) + " / " + std::to_string(row.start) + " / "
                     + std::to_string(row.length));
        const QString text = QString::fromUtf8(row.text);
        QString cut = QStringLiteral("untouched");
        EXPECT_EQ(errorNumberOf([&] { cut = CutText(text, row.start, row.length); }), row.error);
        if (row.error == 0) {
            EXPECT_EQ(cut, QString::fromUtf8(row.result));
        }
        // The parser's form, into a string it keeps: the same text (null where CutText gives
        // null), whatever that string held, and nobody else's copy of it changes.
        for (const bool shared : {false, true}) {
            for (QString into : {QString(), QStringLiteral("previous field")}) {
                if (!into.isNull())
                    into.reserve(40); // room for any cut: written in place unless shared
                const QString other = shared ? into : QString();
                const QString otherBefore = other;
                EXPECT_EQ(errorNumberOf([&] { CutTextInto(into, text, row.start, row.length); }),
                          row.error);
                if (row.error == 0) {
                    EXPECT_EQ(into, cut);
                    EXPECT_EQ(into.isNull(), cut.isNull());
                }
                EXPECT_EQ(other, otherBefore);
            }
        }
    }
}

struct NumberRow
{
    const char *text;
    double value;
};

const NumberRow kLeadingNumbers[] = {
    {"12abc", 12},
    {"", 0},
    {"abc", 0},
    {"2.5", 2.5},
    {" 1 2\t3\n4", 1234}, // blanks, tabs and line feeds vanish wherever they stand
    {"\r5", 0},           // a carriage return is not a blank
    {"  -4.5e1x", -45},
    {"+7", 7},
    {"-.5", -0.5},
    {"1.2.3", 1.2},
    {"1D2", 100},
    {"1d-1", 0.1},
    {"1E", 1}, // an exponent without digits is not part of the number
    {"1E+", 1},
    {"1e-400", 0}, // too small to hold
    {"&HFF", 255},
    {"&hff", 255},
    {"&HFFFF", -1}, // up to four hex digits wrap to 16 bits
    {"&H10000", 65536},
    {"&HFFFFFFFF", -1},
    {"&O17", 15},
    {"&O177777", -1},
    {"&", 0},
    {"&X1", 0},
    {"- 3", -3},
    // plain digits, read directly up to nine of them
    {"0", 0},
    {"0007", 7},
    {"123456789", 123456789},
    {"1234567890", 1234567890},
    {"98765432109876543210", 98765432109876543210.0},
    {"9x", 9},
    {"\uFF11", 0}, // a fullwidth digit is no digit
};

TEST(TextOperations, LeadingNumberReadsWhatATextBeginsWith)
{
    for (const NumberRow &row : kLeadingNumbers) {
        SCOPED_TRACE(row.text);
        EXPECT_DOUBLE_EQ(LeadingNumber(QString::fromUtf8(row.text)), row.value);
    }
    EXPECT_EQ(LeadingNumber(QStringLiteral("1E400")), qInf());
    EXPECT_EQ(LeadingNumber(QStringLiteral("-1e400")), -qInf());
}

// The reader sends periods; a German desktop must not turn "2.5" into 25 or 2.
TEST(TextOperations, LeadingNumberIgnoresTheLocale)
{
    const QLocale previousDefault;
    const std::string previousC = std::setlocale(LC_ALL, nullptr);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "German"})
        if (std::setlocale(LC_ALL, name))
            break;

    EXPECT_DOUBLE_EQ(LeadingNumber(QStringLiteral("2.5")), 2.5);
    EXPECT_DOUBLE_EQ(LeadingNumber(QStringLiteral("2,5")), 2.0);
    EXPECT_TRUE(isNumericText(QStringLiteral("2.5")));
    EXPECT_FALSE(isNumericText(QStringLiteral("2,5")));

    std::setlocale(LC_ALL, previousC.c_str());
    QLocale::setDefault(previousDefault);
}

TEST(TextOperations, NumericTextIsAWholeNumber)
{
    for (const char *text : {"4", " 4 ", "-1.5", "+.5", "5.", "1E3", "1d-2", "&HFF", "&O7"})
        EXPECT_TRUE(isNumericText(QString::fromUtf8(text))) << text;
    for (const char *text : {"", " ", ".", "-", "=", "4a", "1 2", "1E", "&H", "&HG", "&O8", "\r4"})
        EXPECT_FALSE(isNumericText(QString::fromUtf8(text))) << text;
}

TEST(TextOperations, RoundingGoesToTheEvenNeighbour)
{
    const std::pair<double, double> rows[] = {
        {2.5, 2},   {3.5, 4}, {0.5, 0}, {1.5, 2},  {-2.5, -2},
        {-3.5, -4}, {2.4, 2}, {2.6, 3}, {-0.4, 0},
    };
    for (const auto &[value, rounded] : rows)
        EXPECT_EQ(roundHalfEven(value), rounded) << value;
}

TEST(TextOperations, Int16PositionsFailOutsideTheirRange)
{
    EXPECT_EQ(checkedInt16(32767), 32767);
    EXPECT_EQ(checkedInt16(-32768), -32768);
    EXPECT_EQ(errorNumberOf([] { checkedInt16(32768); }), Overflow);
    EXPECT_EQ(errorNumberOf([] { checkedInt16(-32769); }), Overflow);
}

} // namespace
