/*
 * Checks the framer that gathers reads in a buffer owned by the caller and moves each message,
 * terminator included, to an output queue in order of arrival. The framer remembers how far it has
 * searched, so one framer must stay with one buffer across calls, and the tests check that this
 * position survives a change of terminator and a cut by bound.
 */
#include <receive_framer_p.h>

#include <support/qt_printers.h>

#include <gtest/gtest.h>

#include <QStringList>

using velorin::ReceiveFramer;

namespace {

// One series of reads through a single framer and buffer.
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
    QString buffer;
    std::deque<QString> out;
    // All reads go through before anything is compared, so a message may be pieced together from
    // several of them.
    for (const QString &read : c.reads)
        framer.append(buffer, read, c.terminator, out);
    EXPECT_EQ(QStringList(out.begin(), out.end()), c.messages);
    EXPECT_EQ(buffer, c.waiting);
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
};

INSTANTIATE_TEST_SUITE_P(Reads, Framing, ::testing::ValuesIn(framingCases),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(Framing, ATerminatorChangeSearchesTheWaitingCharactersAgain)
{
    ReceiveFramer framer;
    QString buffer;
    std::deque<QString> out;
    // The search for a carriage return passes over all five characters. The next call looks for a
    // line feed, which sits at index 2, so it must start again from the front.
    framer.append(buffer, QStringLiteral("ab\ncd"), QStringLiteral("\r"), out);
    framer.append(buffer, QStringLiteral("e"), QStringLiteral("\n"), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.front(), QStringLiteral("ab\n"));
    EXPECT_EQ(buffer, QStringLiteral("cde"));
}

TEST(Framing, BoundDropsTheOldestWaitingCharactersOnly)
{
    ReceiveFramer framer;
    QString buffer;
    std::deque<QString> out;
    // Complete messages in a large read are delivered, not counted against the bound.
    const QString message = QString(700, u'x') + u'\r';
    QString read;
    for (int i = 0; i < 200; ++i)
        read += message;
    read += QStringLiteral("0123456789");
    framer.append(buffer, read, QStringLiteral("\r"), out);
    // Ten characters wait and eight may stay, so the two oldest, 0 and 1, go.
    EXPECT_EQ(framer.bound(buffer, 8), 2);
    EXPECT_EQ(out.size(), 200u);
    EXPECT_EQ(buffer, QStringLiteral("23456789"));
    // The search position follows the drop: a terminator still completes what is left.
    framer.append(buffer, QStringLiteral("\r"), QStringLiteral("\r"), out);
    EXPECT_EQ(out.back(), QStringLiteral("23456789\r"));
}

} // namespace
