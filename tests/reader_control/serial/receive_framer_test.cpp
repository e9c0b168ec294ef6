#include "serial/receive_framer_p.h"

#include <support/qt_printers.h>

#include <gtest/gtest.h>

#include <QStringList>

using velorin::ReceiveFramer;
using Response = ReceiveFramer::Response;

namespace {

// Reads arrive as the port's bytes; the cases write them as text of characters 0 to 255.
QByteArray bytes(const QString &text) { return text.toLatin1(); }

struct FramingCase
{
    const char *name;
    QString terminator;
    QStringList reads;
    QStringList messages; // in order
    QString waiting;      // left in the buffer
};

class Framing : public ::testing::TestWithParam<FramingCase>
{
};

TEST_P(Framing, CutsCompleteMessagesInOrderAndKeepsTheRest)
{
    const FramingCase &c = GetParam();
    ReceiveFramer framer;
    std::deque<QString> out;
    for (const QString &read : c.reads)
        framer.append(bytes(read), c.terminator, out);
    EXPECT_EQ(QStringList(out.begin(), out.end()), c.messages);
    EXPECT_EQ(framer.text(), c.waiting);
    EXPECT_EQ(framer.size(), c.waiting.size());
}

const FramingCase framingCases[] = {
    {"OneMessageInTwoPieces", "\r", {"0003|A", "B|C\r"}, {"0003|AB|C\r"}, ""},
    {"TwoMessagesInOneRead", "\r", {"one\rtwo\r"}, {"one\r", "two\r"}, ""},
    {"MessageAndStartOfNext", "\r", {"one\rtw", "o\r"}, {"one\r", "two\r"}, ""},
    {"ManyPiecesThenMany", "\r", {"a", "b", "c\rd\re", "f"}, {"abc\r", "d\r"}, "ef"},
    {"EmptyReadDeliversNothing", "\r", {"", ""}, {}, ""},
    {"BareTerminatorIsAMessage", "\r", {"\r"}, {"\r"}, ""},
    {"TerminatorIsExact", "\n", {"a\rb\nC\r"}, {"a\rb\n"}, "C\r"},
    {"EmptyTerminatorOnlyCollects", "", {"a\r", "b\r"}, {}, "a\rb\r"},
    {"TwoCharacterTerminatorNeverCompletes", "\r\n", {"a\r\n", "b\r\n"}, {}, "a\r\nb\r\n"},
    // Every byte is the character of the same code, upper half included.
    {"UpperHalfCharactersAndTerminator",
     QStringLiteral("\u00ff"),
     {QStringLiteral("\u00e9t\u00e9\u00ffx")},
     {QStringLiteral("\u00e9t\u00e9\u00ff")},
     "x"},
    // U+20AC is no byte; its low half (0xAC) is an ordinary character.
    {"TerminatorAboveOneByteNeverCompletes",
     QStringLiteral("\u20ac"),
     {QStringLiteral("a\u00ac\r"), "b"},
     {},
     QStringLiteral("a\u00ac\rb")},
};

INSTANTIATE_TEST_SUITE_P(Reads, Framing, ::testing::ValuesIn(framingCases),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(Framing, ATerminatorChangeSearchesTheWaitingCharactersAgain)
{
    ReceiveFramer framer;
    std::deque<QString> out;
    framer.append(bytes("ab\ncd"), QStringLiteral("\r"), out);
    framer.append(bytes("e"), QStringLiteral("\n"), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.front(), QStringLiteral("ab\n"));
    EXPECT_EQ(framer.text(), QStringLiteral("cde"));
}

TEST(Framing, BoundDropsTheOldestWaitingCharactersOnly)
{
    ReceiveFramer framer;
    std::deque<QString> out;
    // Complete messages in a large read are delivered, not counted against the bound.
    const QString message = QString(700, u'x') + u'\r';
    QString read;
    for (int i = 0; i < 200; ++i)
        read += message;
    read += QStringLiteral("0123456789");
    framer.append(bytes(read), QStringLiteral("\r"), out);
    EXPECT_EQ(framer.bound(8), 2);
    EXPECT_EQ(out.size(), 200u);
    EXPECT_EQ(framer.text(), QStringLiteral("23456789"));
    // The search position follows the drop: a terminator still completes what is left.
    framer.append(bytes("\r"), QStringLiteral("\r"), out);
    EXPECT_EQ(out.back(), QStringLiteral("23456789\r"));
}

// The synchronous send's rule: complete when the first terminator is the last character.
struct ResponseCase
{
    const char *name;
    QString terminator;
    QStringList reads;
    QList<Response> after; // the answer after each read
    QString collected;
};

class ResponseRule : public ::testing::TestWithParam<ResponseCase>
{
};

TEST_P(ResponseRule, CompleteWhenTheFirstTerminatorIsTheLastCharacter)
{
    const ResponseCase &c = GetParam();
    ReceiveFramer framer;
    QList<Response> answers;
    for (const QString &read : c.reads)
        answers << framer.collect(bytes(read), c.terminator, 16);
    EXPECT_EQ(answers, c.after);
    EXPECT_EQ(framer.text(), c.collected);
}

constexpr Response I = Response::Incomplete, C = Response::Complete, O = Response::Overrun;

const ResponseCase responseCases[] = {
    {"WholeInOneRead", "\r", {"0003ok\r"}, {C}, "0003ok\r"},
    {"InPieces", "\r", {"00", "03", "ok\r"}, {I, I, C}, "0003ok\r"},
    {"NothingYet", "\r", {""}, {I}, ""},
    // A terminator before the end can never become the last character: only the time-out ends it.
    {"TwoMessagesInOneRead", "\r", {"a\rb\r"}, {I}, "a\rb\r"},
    {"MoreAfterTheTerminator", "\r", {"a\r", "b", "\r"}, {C, I, I}, "a\rb\r"},
    {"TerminatorFoundInAnEarlierRead", "\r", {"a\rb", "c"}, {I, I}, "a\rbc"},
    {"OtherTerminator", "\n", {"a\r", "b\n"}, {I, C}, "a\rb\n"},
    {"EmptyTerminatorNeverCompletes", "", {"a\r"}, {I}, "a\r"},
    {"TwoCharacterTerminatorNeverCompletes", "\r\n", {"a\r\n"}, {I}, "a\r\n"},
    // Past the bound (16 here) the response is cut to it and reported.
    {"OverrunCutsToTheBound", "\r", {"0123456789", "abcdefgh\r"}, {I, O}, "0123456789abcdef"},
    {"ExactlyTheBoundCompletes", "\r", {"0123456789abcde\r"}, {C}, "0123456789abcde\r"},
};

INSTANTIATE_TEST_SUITE_P(Reads, ResponseRule, ::testing::ValuesIn(responseCases),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(ResponseRule, ClearStartsANewResponse)
{
    ReceiveFramer framer;
    EXPECT_EQ(framer.collect(bytes("a\rb"), QStringLiteral("\r")), Response::Incomplete);
    framer.clear();
    EXPECT_TRUE(framer.isEmpty());
    EXPECT_EQ(framer.collect(bytes("c\r"), QStringLiteral("\r")), Response::Complete);
    EXPECT_EQ(framer.text(), QStringLiteral("c\r"));
}

} // namespace
