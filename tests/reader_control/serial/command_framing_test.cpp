/*
 * Pins how a command becomes the text sent on the line, and which commands are refused.
 * withTerminator ends the text with a carriage return unless it has one, then withLengthField puts
 * two digits behind the first two characters, counting on the terminator being there already.
 * framedCommand is held to the same results, its flag choosing whether the length field is added.
 * A table drives the accepted forms; separate tests cover the error numbers and what
 * requireOneCommand refuses.
 */
#include "serial/command_framing_p.h"
#include <support/error_number.h>

#include <velorin/command_framing.h>
#include <velorin/runtime_error.h>

#include <support/qt_printers.h>

#include <gtest/gtest.h>

using namespace velorin;
using velorin::testing::errorNumberOf;

namespace {

struct FramingCase
{
    const char *name;
    QString command;
    QString withTerminatorOnly; // rule A
    QString withLength;         // rule A, then rule B
};

class CommandFraming : public ::testing::TestWithParam<FramingCase>
{
};

TEST_P(CommandFraming, TerminatorThenLengthField)
{
    const FramingCase &c = GetParam();
    EXPECT_EQ(withTerminator(c.command), c.withTerminatorOnly);
    EXPECT_EQ(withLengthField(withTerminator(c.command)), c.withLength);
    // The public face hosts use to see what a send will write.
    EXPECT_EQ(framedCommand(c.command, false), c.withTerminatorOnly);
    EXPECT_EQ(framedCommand(c.command, true), c.withLength);
}

QString dataCommand(int dataCharacters)
{
    return QStringLiteral("AB") + QString(dataCharacters, u'7');
}

// The two digits are half the number of characters between the second one and the terminator,
// modulo 100. In "0003\r" that is "03", 2 / 2 = 1, so "01"; 246 characters give 123 and so "23"; 5
// give 2.5, which rounds to the even 2. The digits go in at position two whatever stands there,
// hence "c\r00".
const FramingCase framingCases[] = {
    {"Probe", "0003", "0003\r", "000103\r"},
    {"AlreadyTerminated", "0003\r", "0003\r", "000103\r"},
    {"TwoCharacters", "xy", "xy\r", "xy00\r"},
    {"OneCharacterFieldLandsBehindTerminator", "c", "c\r", "c\r00"},
    {"TwentyDataCharactersGiveTen", dataCommand(20), dataCommand(20) + "\r",
     "AB10" + QString(20, u'7') + "\r"},
    {"HundredWrapsToZero", dataCommand(200), dataCommand(200) + "\r",
     "AB00" + QString(200, u'7') + "\r"},
    {"HundredTwentyThreeKeepsLastTwoDigits", dataCommand(246), dataCommand(246) + "\r",
     "AB23" + QString(246, u'7') + "\r"},
    {"HalfRoundsToEven", dataCommand(5), dataCommand(5) + "\r", "AB02" + QString(5, u'7') + "\r"},
};

// GoogleTest takes only letters, digits and underscores here, and no name twice, so a new row
// needs a name of that shape.
INSTANTIATE_TEST_SUITE_P(Commands, CommandFraming, ::testing::ValuesIn(framingCases),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(CommandFraming, FailuresCarryTheirNumbers)
{
    EXPECT_EQ(errorNumberOf([] { withTerminator(QString()); }), InvalidProcedureCall);
    // The limit lies between 32768 and 32769 characters before the terminator. An expected 0
    // stands for a call that raises nothing.
    EXPECT_EQ(errorNumberOf([] { withLengthField(QString(32768, u'1') + u'\r'); }), 0);
    EXPECT_EQ(errorNumberOf([] { withLengthField(QString(32769, u'1') + u'\r'); }), Overflow);
    EXPECT_EQ(errorNumberOf([] { requireSingleByteCharacters(QStringLiteral("00\u00ff3")); }), 0);
    EXPECT_EQ(errorNumberOf([] { requireSingleByteCharacters(QStringLiteral("00\u20ac3")); }),
              InvalidProcedureCall);
    EXPECT_EQ(errorNumberOf([] { framedCommand(QString(), false); }), InvalidProcedureCall);
    EXPECT_EQ(errorNumberOf([] { framedCommand(QStringLiteral("00\u20ac3"), false); }),
              InvalidProcedureCall);
    EXPECT_EQ(errorNumberOf([] { framedCommand(QString(32769, u'1'), true); }), Overflow);
    // The same length passes without the length field, so the limit belongs to computing that
    // field, not to framing as such.
    EXPECT_EQ(errorNumberOf([] { framedCommand(QString(32769, u'1'), false); }), 0);
}

// A command that would be two on the line is refused, with what and where; a last carriage
// return is the framing's own.
TEST(CommandFraming, OneCommandHoldsNoLineEndNorTerminator)
{
    struct Case
    {
        const char *what;
        QString command;
        QString terminator;
        QString found; // empty: accepted
    };
    // Positions count from 1: in "00AA\r00AB" the carriage return has index 4 and is reported at
    // 5. One last carriage return is set aside whatever the terminator is, so of two in a row the
    // first is reported; a different terminator gets no such allowance, even at the end.
    const Case cases[] = {
        {"plain", "00AA", "\r", ""},
        {"a last carriage return", "00AA\r", "\r", ""},
        {"a carriage return inside", "00AA\r00AB", "\r", "a carriage return at position 5"},
        {"two last carriage returns", "00AA\r\r", "\r", "a carriage return at position 5"},
        {"only a carriage return", "\r", "\r", ""},
        {"a line feed inside", "00\nAA", "\r", "a line feed at position 3"},
        {"a last line feed", "00AA\n", "\r", "a line feed at position 5"},
        {"another terminator", "00AA\x03", "\x03", "the terminator U+0003 at position 5"},
        {"another terminator, a last carriage return", "00AA\r", "\x03", ""},
        {"a carriage return with another terminator", "0\r0", "\x03",
         "a carriage return at position 2"},
    };
    for (const Case &c : cases) {
        QString text;
        try {
            requireOneCommand(c.command, c.terminator);
        } catch (const RuntimeError &e) {
            EXPECT_EQ(e.number(), InvalidProcedureCall) << c.what;
            text = e.description();
        }
        if (c.found.isEmpty())
            EXPECT_EQ(text, QString()) << c.what;
        else
            EXPECT_TRUE(text.contains(c.found)) << c.what << ": " << text.toStdString();
    }
}

} // namespace
