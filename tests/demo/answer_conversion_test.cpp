// How the explorer turns prompt answers into 16-bit arguments.
#include "answer_conversion.h"

#include <gtest/gtest.h>

namespace {

// Two tables of typed answers run through leadingNumberAnswer and wholeNumberAnswer. The first
// conversion takes whatever number starts the answer and gives 0 when there is none, while the
// second refuses text that is not wholly a number in the given locale. The problem text is
// compared for each row, but the value only when the result is ok, so the 0 in a refused row is
// never checked. Both tables pin the same rounding and the same 16-bit limits.
struct AnswerCase
{
    const char *answer;
    qint16 value;
    const char *problem; // empty when the answer gives a value
};

// GoogleTest finds this overload by the argument's type and uses it to describe a row. The quotes
// keep blanks and an empty answer visible.
void PrintTo(const AnswerCase &c, std::ostream *os) { *os << '"' << c.answer << '"'; }

class LeadingNumberAnswer : public ::testing::TestWithParam<AnswerCase>
{
};

TEST_P(LeadingNumberAnswer, GivesTheRoundedLeadingNumber)
{
    const NumberAnswer result = leadingNumberAnswer(QString::fromUtf8(GetParam().answer));
    EXPECT_EQ(result.problem, QString::fromUtf8(GetParam().problem));
    if (result.ok()) {
        EXPECT_EQ(result.value, GetParam().value);
    }
}

// Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4. A blank between digits is skipped, so
// "1 2" is 12. Rounding comes before the range check, which lets 32767.4 through as 32767.
INSTANTIATE_TEST_SUITE_P(
    Answers, LeadingNumberAnswer,
    ::testing::Values(AnswerCase{"1", 1, ""}, AnswerCase{" 3abc", 3, ""}, AnswerCase{"abc", 0, ""},
                      AnswerCase{"", 0, ""}, AnswerCase{"2.5", 2, ""}, AnswerCase{"3.5", 4, ""},
                      AnswerCase{"-2.5", -2, ""}, AnswerCase{"1 2", 12, ""},
                      AnswerCase{"&H10", 16, ""}, AnswerCase{"-32768", -32768, ""},
                      AnswerCase{"32767.4", 32767, ""},
                      AnswerCase{"32768", 0, "\"32768\" is outside the range -32768 to 32767."},
                      AnswerCase{"-40000xyz", 0,
                                 "\"-40000xyz\" is outside the range -32768 to 32767."}));

struct WholeCase
{
    const char *locale;
    const char *answer;
    qint16 value;
    const char *problem;
};

void PrintTo(const WholeCase &c, std::ostream *os) { *os << c.locale << " \"" << c.answer << '"'; }

class WholeNumberAnswer : public ::testing::TestWithParam<WholeCase>
{
};

TEST_P(WholeNumberAnswer, TakesOnlyAWholeNumberInTheLocale)
{
    const QLocale locale(QString::fromLatin1(GetParam().locale));
    const NumberAnswer result = wholeNumberAnswer(QString::fromUtf8(GetParam().answer), locale);
    EXPECT_EQ(result.problem, QString::fromUtf8(GetParam().problem));
    if (result.ok()) {
        EXPECT_EQ(result.value, GetParam().value);
    }
}

// The decimal sign follows the locale: "2,5" is 2 in de_DE, where "2.5" is refused. Group
// separators are refused too, so "1,000" is no number in en_US.
INSTANTIATE_TEST_SUITE_P(
    Answers, WholeNumberAnswer,
    ::testing::Values(
        WholeCase{"en_US", "2", 2, ""}, WholeCase{"en_US", " \t7 ", 7, ""},
        WholeCase{"en_US", "2.5", 2, ""}, WholeCase{"en_US", "3.5", 4, ""},
        WholeCase{"en_US", "-32768", -32768, ""}, WholeCase{"de_DE", "2,5", 2, ""},
        WholeCase{"de_DE", "4,5", 4, ""}, WholeCase{"en_US", "", 0, "No number was entered."},
        WholeCase{"en_US", "   ", 0, "No number was entered."},
        WholeCase{"en_US", "abc", 0, "\"abc\" is not a number."},
        WholeCase{"en_US", "2abc", 0, "\"2abc\" is not a number."},
        WholeCase{"en_US", "1,000", 0, "\"1,000\" is not a number."},
        WholeCase{"de_DE", "2.5", 0, "\"2.5\" is not a number."},
        WholeCase{"en_US", "nan", 0, "\"nan\" is not a number."},
        WholeCase{"en_US", "40000", 0, "\"40000\" is outside the range -32768 to 32767."},
        WholeCase{"en_US", "-32769", 0, "\"-32769\" is outside the range -32768 to 32767."}));

} // namespace
