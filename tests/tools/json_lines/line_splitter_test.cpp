#include "line_splitter.h"

#include <gtest/gtest.h>

#include <QByteArrayList>

using velorin::lines::LineSplitter;
using Line = LineSplitter::Line;

namespace {

constexpr qsizetype kLimit = 8;

const Line tooLong{{}, true};
Line line(const char *text) { return {text, false}; }

struct SplitCase
{
    const char *name;
    QByteArrayList chunks;
    // What each chunk gives, in order: the report of a line too long comes with the chunk that
    // takes it past the limit, not with its end.
    QList<QList<Line>> perChunk;
    QList<Line> atEnd;
};

class Splitting : public ::testing::TestWithParam<SplitCase>
{
};

TEST_P(Splitting, GivesEachLineWhenItEndsAndALineTooLongAtOnce)
{
    const SplitCase &c = GetParam();
    ASSERT_EQ(c.chunks.size(), c.perChunk.size());
    LineSplitter splitter(kLimit);
    for (qsizetype i = 0; i < c.chunks.size(); ++i) {
        SCOPED_TRACE(i);
        const QList<Line> got = splitter.feed(c.chunks[i]);
        ASSERT_EQ(got.size(), c.perChunk[i].size());
        for (qsizetype j = 0; j < got.size(); ++j) {
            EXPECT_EQ(got[j].text, c.perChunk[i][j].text);
            EXPECT_EQ(got[j].tooLong, c.perChunk[i][j].tooLong);
        }
    }
    EXPECT_EQ(splitter.finish(), c.atEnd);
    // Whatever came before, the splitter starts afresh after its end.
    EXPECT_EQ(splitter.feed("next\n"), QList<Line>{line("next")});
}

const SplitCase splitCases[] = {
    {"OneLine", {"{\"a\":1}\n"}, {{line("{\"a\":1}")}}, {}},
    {"ALineInPieces", {"ab", "cd", "e\n"}, {{}, {}, {line("abcde")}}, {}},
    {"SeveralLinesInOneChunk", {"a\nb\n\nc"}, {{line("a"), line("b"), line("")}}, {line("c")}},
    {"ALineEndsWhereTheNextBegins", {"one\ntw", "o\n"}, {{line("one")}, {line("two")}}, {}},
    {"AnEmptyChunkGivesNothing", {"", "a", ""}, {{}, {}, {}}, {line("a")}},
    {"TheLimitItselfIsKept", {"12345678\n"}, {{line("12345678")}}, {}},
    {"TheLimitInPiecesIsKept", {"1234", "5678", "\n"}, {{}, {}, {line("12345678")}}, {}},
    {"OneByteMoreIsReportedBeforeItsEnd", {"123456789"}, {{tooLong}}, {}},
    {"ReportedOnceThenDroppedToItsEnd",
     {"12345", "6789", "xxxxxxxxxxxx", "xx\nok\n"},
     {{}, {tooLong}, {}, {line("ok")}},
     {}},
    {"ReportedInTheChunkThatEndsIt", {"123456789\nok\n"}, {{tooLong, line("ok")}}, {}},
    {"TwoLinesTooLongAreTwoReports",
     {"123456789\n", "abcdefghi", "\n"},
     {{tooLong}, {tooLong}, {}},
     {}},
    {"ALineTooLongLeftAtTheEndIsNotGivenAgain", {"1234", "56789xx"}, {{}, {tooLong}}, {}},
    // Bytes are bytes: a carriage return or a NUL is part of the line, not an end.
    {"OnlyTheLineFeedEndsALine",
     {QByteArray("a\r\nb\0c\n", 7)},
     {{line("a\r"), {QByteArray("b\0c", 3), false}}},
     {}},
};

INSTANTIATE_TEST_SUITE_P(LineSplitter, Splitting, ::testing::ValuesIn(splitCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Every way of cutting a stream into chunks gives the same lines and the same reports.
TEST(LineSplitter, HowTheStreamIsCutChangesNothing)
{
    const QByteArray stream = "first\n123456789abc\nsecond\n\nx\nlast";
    LineSplitter whole(kLimit);
    QList<Line> expected = whole.feed(stream);
    expected += whole.finish();
    ASSERT_EQ(
        expected,
        (QList<Line>{line("first"), tooLong, line("second"), line(""), line("x"), line("last")}));
    for (qsizetype size = 1; size < stream.size(); ++size) {
        SCOPED_TRACE(size);
        LineSplitter split(kLimit);
        QList<Line> got;
        for (qsizetype at = 0; at < stream.size(); at += size)
            got += split.feed(QByteArrayView(stream).sliced(at, qMin(size, stream.size() - at)));
        got += split.finish();
        EXPECT_EQ(got, expected);
    }
}

} // namespace
