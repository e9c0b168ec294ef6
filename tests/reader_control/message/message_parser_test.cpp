/*
 * Checks how ParseReaderMessage splits a separated reader message into the record returned by
 * cardFields(), which the controls of one thread share and which lives on from one parse to the
 * next. A parse that stops early keeps what it stored so far and leaves later members as they
 * were, so the tests first load a known earlier message and then compare snapshots. Table rows pin
 * down single cases by hand. A large corpus then runs through both the parser and raisingParse, a
 * plain model of the same walk, and the two records must agree. The last tests count raised
 * exceptions and show which controls and threads see the same record.
 */
#include "control/ctlVelorin_p.h"

#include "control/modBluetooth_p.h"
#include "message/track_extraction_p.h"

#include <velorin/ctlVelorin.h>

#include <support/qt_printers.h>
#include <support/same_value.h>
#include <support/throw_counter.h>

#include "values/text_operations_p.h"

#include <velorin/runtime_error.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QThread>

#include <random>
#include <thread>

using namespace velorin;
using velorin::testing::exceptionsThrown;
using velorin::testing::kCountsThrows;
using velorin::testing::sameValue;

namespace {

const QString kSep = QStringLiteral("|");

// Every member of the record by name, to see which ones a parse touched.
QMap<QString, QVariant> snapshot(const CardFields &f = cardFields())
{
    // allBut() and differences() know the record only through this map, so a member added to
    // CardFields is compared only once it is listed here under its own name.
    return {
        {"Track1Masked", f.Track1Masked},
        {"Track2Masked", f.Track2Masked},
        {"Track3Masked", f.Track3Masked},
        {"Track1", f.Track1},
        {"Track2", f.Track2},
        {"Track3", f.Track3},
        {"CardDataMasked", f.CardDataMasked},
        {"Field2", f.Field2},
        {"SixCharField", f.SixCharField},
        {"ExtraField1", f.ExtraField1},
        {"ExtraField2", f.ExtraField2},
        {"TailChars", f.TailChars},
        {"FSignStatus", f.FSignStatus},
        {"FSignData", f.FSignData},
        {"DeviceSerialNum", f.DeviceSerialNum},
        {"DUKPTKSN", f.DUKPTKSN},
        {"SessionID", f.SessionID},
        {"Track1Length", f.Track1Length},
        {"Track1LengthMasked", f.Track1LengthMasked},
        {"Track2Length", f.Track2Length},
        {"Track2LengthMasked", f.Track2LengthMasked},
        {"Track3Length", f.Track3Length},
        {"Track3LengthMasked", f.Track3LengthMasked},
        {"FSignLen", f.FSignLen},
    };
}

// These members are cut out of field 1 only after all separated fields and the tail are taken. A
// message that runs out of separators therefore leaves all six alone, even though CardDataMasked
// itself is already new.
const QStringList kMasked = {"Track1Masked",       "Track1LengthMasked", "Track2Masked",
                             "Track2LengthMasked", "Track3Masked",       "Track3LengthMasked"};

// Starts from the snapshot's keys, not its values, so the result does not depend on what the
// record holds at the time. With an empty list it names the whole record, which is how a row says
// that nothing may change.
QStringList allBut(const QStringList &changed)
{
    QStringList rest = snapshot().keys();
    for (const QString &name : changed)
        rest.removeAll(name);
    return rest;
}

// A swipe with every field distinct from the previous one below; fields 1..12 may be
// replaced, and the text after separator 12 is given whole.
QString swipe(const QMap<int, QString> &replaced = {},
              const QString &after = QStringLiteral("TAIL\r"))
{
    // Field 1 holds three masked tracks of 10, 9 and 4 characters, each running from its sentinel
    // to the next question mark. Field 11 has two characters, which keeps the default message off
    // the six-character branch.
    QStringList fields = {"%B41^A/B^?;4111=25?+77?",
                          "F2",
                          "T1T1",
                          "T2T2",
                          "T3T3",
                          "5",
                          "ABCD",
                          "SN1",
                          "SE1",
                          "KS1",
                          "E1",
                          "E2"};
    // Keys count fields from 1 as the messages do, so key 11 replaces index 10. A key outside
    // 1..12 would index past the list.
    for (auto it = replaced.cbegin(); it != replaced.cend(); ++it)
        fields[it.key() - 1] = it.value();
    // The tail is cut to four characters: "TAIL\r" loses its carriage return, while a shorter tail
    // such as "E2\r" keeps it.
    return fields.join(kSep) + kSep + after;
}

// What the record holds before each case: a complete message with a six-character field 11,
// so that every member, SixCharField included, has a value of its own.
const QString kPrevious = QStringLiteral(
    "%BPREV^OLD/NAME^?;999?+88?|P2|PT1|PT2|PT3|7|PFS|PSN|PSESS|PKSN|SIXSIX|PX1|PX2|PTAIL\r");

// One message and what it must do to the record left by kPrevious. Members named in neither list
// are not checked, so a row states just what its case is about.
struct Row
{
    const char *name;
    QString message;
    // False means that some step failed, not that nothing was stored: fields taken before the
    // failure stay in the record.
    bool result;
    QMap<QString, QVariant> expected; // members that must hold these values
    QStringList untouched;            // members that must keep the previous message's values
};

// Runs each row against a record freshly filled from kPrevious. The record outlives a single test,
// so without this a row would be compared with whatever the row before it left behind.
class MessageParser : public ::testing::TestWithParam<Row>
{
protected:
    // The fatal assertion keeps the test body from running when the starting record could not be
    // set up.
    void SetUp() override { ASSERT_TRUE(ParseReaderMessage(kPrevious, kSep)); }
};

// The first snapshot has to be taken before the parse, because the parser writes into the very
// record that the snapshot copies.
TEST_P(MessageParser, TakesFieldsUpToTheFirstFailure)
{
    const Row &row = GetParam();
    const QMap<QString, QVariant> before = snapshot();
    EXPECT_EQ(ParseReaderMessage(row.message, kSep), row.result);
    const QMap<QString, QVariant> after = snapshot();
    for (auto it = row.expected.cbegin(); it != row.expected.cend(); ++it)
        EXPECT_EQ(after.value(it.key()), it.value()) << qPrintable(it.key());
    // Names here must match the snapshot's keys exactly: an unknown name gives an invalid QVariant
    // on both sides, and those compare equal.
    for (const QString &name : row.untouched)
        EXPECT_EQ(after.value(name), before.value(name)) << qPrintable(name) << " changed";
}

// Longer than 32767, the largest qint16, so a separator that follows this text has a position the
// walk cannot hold.
const QString kLong = QString(33000, u'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, MessageParser,
    ::testing::Values(
        Row{"Complete",
            swipe(),
            true,
            {{"CardDataMasked", "%B41^A/B^?;4111=25?+77?"},
             {"Field2", "F2"},
             {"Track1", "T1T1"},
             {"Track1Length", 2},
             {"Track2", "T2T2"},
             {"Track3", "T3T3"},
             {"FSignStatus", 5},
             {"FSignData", QString("ABCD")},
             {"FSignLen", 2},
             {"DeviceSerialNum", "SN1"},
             {"SessionID", QString("SE1")},
             {"DUKPTKSN", "KS1"},
             {"ExtraField1", "E1"},
             {"ExtraField2", "E2"},
             {"TailChars", "TAIL"},
             {"Track1Masked", "%B41^A/B^?"},
             {"Track1LengthMasked", 10},
             {"Track2Masked", ";4111=25?"},
             {"Track2LengthMasked", 9},
             {"Track3Masked", "+77?"},
             {"Track3LengthMasked", 4}},
            {"SixCharField"}},
        Row{"NoSeparator", "0003OK\r", false, {}, allBut({})},
        Row{"OneSeparator",
            "ABC|DEF\r",
            false,
            {{"CardDataMasked", "ABC"}},
            allBut({"CardDataMasked"})},
        // Field 11 of six characters moves the trailing fields along; separator 13 is missing.
        Row{"SixCharField11With12Separators",
            swipe({{11, "SIXCHR"}, {12, "E1"}}, "E2\r"),
            false,
            {{"DUKPTKSN", "KS1"}, {"SixCharField", "SIXCHR"}, {"ExtraField1", "E1"}},
            QStringList{"ExtraField2", "TailChars"} + kMasked},
        Row{"FiveCharField11With12Separators",
            swipe({{11, "FIVE5"}, {12, "E1"}}, "E2\r"),
            true,
            {{"ExtraField1", "FIVE5"},
             {"ExtraField2", "E1"},
             {"TailChars", "E2\r"},
             {"Track3Masked", "+77?"}},
            {"SixCharField"}},
        Row{"EmptyField11",
            swipe({{11, ""}}),
            true,
            {{"ExtraField1", ""}, {"ExtraField2", "E2"}},
            {"SixCharField"}},
        Row{"TailShorterThanFour", swipe({}, "T\r"), true, {{"TailChars", "T\r"}}, {}},
        Row{"NoPercentSign",
            swipe({{1, ";456?+7?"}}),
            false,
            {{"CardDataMasked", ";456?+7?"}, {"TailChars", "TAIL"}},
            kMasked},
        Row{"PercentWithoutQuestionMark",
            swipe({{1, "%B123;45"}}),
            false,
            {{"Track1Masked", ""}, {"Track1LengthMasked", 0}},
            {"Track2Masked", "Track2LengthMasked", "Track3Masked", "Track3LengthMasked"}},
        Row{"NoTrack3Sentinel",
            swipe({{1, "%B123^X?;456?"}}),
            false,
            {{"Track1Masked", "%B123^X?"},
             {"Track1LengthMasked", 8},
             {"Track2Masked", ";456?"},
             {"Track2LengthMasked", 5}},
            {"Track3Masked", "Track3LengthMasked"}},
        Row{"OddCountsHalveToEven",
            swipe({{3, "ABCDEFG"}, {4, "ABCDEFGHI"}, {5, "ABCDEF"}, {7, "ABCDE"}}),
            true,
            {{"Track1Length", 4}, {"Track2Length", 4}, {"Track3Length", 3}, {"FSignLen", 2}},
            {}},
        Row{"StatusWithLetters", swipe({{6, "12abc"}}), true, {{"FSignStatus", 12}}, {}},
        Row{"StatusEmpty", swipe({{6, ""}}), true, {{"FSignStatus", 0}}, {}},
        Row{"StatusTieDown", swipe({{6, "2.5"}}), true, {{"FSignStatus", 2}}, {}},
        Row{"StatusTieUp", swipe({{6, "3.5"}}), true, {{"FSignStatus", 4}}, {}},
        Row{"StatusBeyond32Bits",
            swipe({{6, "1E10"}, {7, "NEW"}}),
            false,
            {{"Track3", "T3T3"}},
            {"FSignStatus", "FSignData", "FSignLen", "DeviceSerialNum", "ExtraField1"}},
        // Positions are 16-bit: a separator beyond 32767 stops the walk before field 1 is stored.
        Row{"SeparatorBeyond16Bits", kLong + swipe(), false, {}, allBut({})},
        Row{"FieldBeyond16Bits",
            swipe({{3, kLong}}),
            false,
            {{"Field2", "F2"}},
            QStringList{"Track1", "Track1Length"}}),
    [](const ::testing::TestParamInfo<Row> &row) { return row.param.name; });

// --- the walk that reports a field it cannot take, against the walk that raised ---

// The parse as first written: every step in terms of FindFrom, CutText and the 16-bit check,
// ending at the first error raised. The parser must leave the record exactly as this does.
bool raisingParse(CardFields &f, const QString &m, const QString &sep)
{
    // Fields go straight into f as they are taken, so whatever stands there when an error is
    // caught is the expected partial record. Collecting them first and storing them at the end
    // would change the result.
    try {
        // The 1-based position of the last separator taken, 0 before the first, so that last + 1
        // is always where the next field begins.
        qint16 last = 0;
        // Gives 0 when no separator follows. A position above 32767 raises Overflow, and so does
        // the start itself once last is 32767.
        const auto peek = [&] { return checkedInt16(FindFrom(m, sep, checkedInt16(last + 1))); };
        const auto take = [&] {
            const qint16 next = peek();
            // A missing separator is not tested for: next is then 0, the length becomes -last - 1,
            // and CutText raises on the negative number. For "0003OK\r" that is -1 at the first
            // field, so nothing is stored. An empty field has length 0 and passes.
            QString field = CutText(m, checkedInt16(last + 1), checkedInt16(next - last - 1));
            last = next;
            return field;
        };
        // nearbyint rounds ties to even in the default rounding mode, which is what the parser's
        // lengths are expected to do.
        const auto half = [](const QString &t) {
            return qint32(std::nearbyint(double(t.size()) / 2.0));
        };
        f.CardDataMasked = take();
        f.Field2 = take();
        f.Track1 = take();
        // Each length is set before the next field is looked for, so a text and its length stay a
        // pair even if the walk ends right after.
        f.Track1Length = half(f.Track1);
        f.Track2 = take();
        f.Track2Length = half(f.Track2);
        f.Track3 = take();
        f.Track3Length = half(f.Track3);
        const double status = std::nearbyint(LeadingNumber(take()));
        // The range is checked after rounding: "-2147483648.4" rounds into range and is kept,
        // while "2147483647.5" rounds up to 2147483648 and raises. The check must come before the
        // cast, since converting a double outside the range of qint32 is undefined.
        if (!(status >= -2147483648.0 && status <= 2147483647.0))
            raiseError(Overflow);
        f.FSignStatus = qint32(status);
        const QString fluxsign = take();
        f.FSignData = fluxsign;
        f.FSignLen = half(fluxsign);
        f.DeviceSerialNum = take();
        f.SessionID = take();
        f.DUKPTKSN = take();
        // Only looks ahead, so a field of another length is still there for ExtraField1. Without a
        // further separator the difference is negative, the branch is passed over, and the next
        // take() raises. When the branch is taken, the message needs thirteen separators instead
        // of twelve.
        if (checkedInt16(peek() - last - 1) == 6)
            f.SixCharField = take();
        f.ExtraField1 = take();
        f.ExtraField2 = take();
        // The tail needs no closing separator, and CutText returns fewer than four characters
        // where the message ends first.
        f.TailChars = CutText(m, checkedInt16(last + 1), 4);
        const auto cut = [&](const QString &sentinel, QString &track, qint32 &length) {
            // A missing sentinel gives 0, and the search on the next line raises on a start of 0,
            // before the track or its length is touched.
            const qint16 s = checkedInt16(FindFrom(f.CardDataMasked, sentinel, 1));
            const qint16 e = checkedInt16(FindFrom(f.CardDataMasked, QStringLiteral("?"), s));
            // Without a question mark e is 0 and the length is 1 - s. In "%B123;45" the percent
            // sign is at 1, so track 1 becomes an empty text of length 0 without an error; the
            // semicolon is at 6, the length is -5, and the walk ends there.
            track = CutText(f.CardDataMasked, s, checkedInt16(e - s + 1));
            length = qint32(track.size());
        };
        // The order decides what survives a failure: a swipe without a plus sign still gets its
        // first two masked tracks, but one without a percent sign gets none, even if the other two
        // sentinels are present.
        cut(QStringLiteral("%"), f.Track1Masked, f.Track1LengthMasked);
        cut(QStringLiteral(";"), f.Track2Masked, f.Track2LengthMasked);
        cut(QStringLiteral("+"), f.Track3Masked, f.Track3LengthMasked);
        return true;
    } catch (const RuntimeError &) {
        return false;
    }
}

// The members that differ between two records, value and type alike.
QStringList differences(const CardFields &a, const CardFields &b)
{
    // Both maps come from snapshot() and so have the same keys; going through x alone covers y as
    // well.
    const QMap<QString, QVariant> x = snapshot(a), y = snapshot(b);
    QStringList names;
    for (auto it = x.cbegin(); it != x.cend(); ++it)
        if (!sameValue(it.value(), y.value(it.key()))
            || it.value().metaType() != y.value(it.key()).metaType())
            names.append(it.key());
    return names;
}

// The reader's own sample swipes, as velorin-sim sends them.
QStringList sampleSwipes()
{
    QStringList swipes;
    const QDir folder(QStringLiteral(VELORIN_SOURCE_DIR "/tools/sim/samples"));
    for (const QString &name :
         folder.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name)) {
        // Surrounding white space is trimmed and a single carriage return put back, so a line
        // break at the end of the file does not matter. A file that cannot be opened is left out
        // without a failure, which is why a caller that relies on the samples has to check the
        // count.
        QFile file(folder.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            swipes.append(QString::fromLatin1(file.readAll().trimmed()) + u'\r');
    }
    return swipes;
}

// Messages of every shape: the cases above, the samples whole and cut short, random texts
// over the characters the walk cares about, and separators placed around the 16-bit limit.
QStringList messageCorpus()
{
    QStringList corpus{kPrevious,
                       swipe(),
                       QStringLiteral("0003OK\r"),
                       QStringLiteral("ABC|DEF\r"),
                       QString(),
                       QStringLiteral("|"),
                       QStringLiteral("\r")};
    // Each shape is joined with tails of five, three and two characters, on both sides of the four
    // that the tail cut asks for.
    for (const QMap<int, QString> &replaced :
         QList<QMap<int, QString>>{{{11, "SIXCHR"}, {12, "E1"}},
                                   {{11, "FIVE5"}},
                                   {{11, ""}},
                                   {{1, ";456?+7?"}},
                                   {{1, "%B123;45"}},
                                   {{1, "%B123^X?;456?"}},
                                   {{1, "%B1?;2?+"}},
                                   {{1, "+3?%1?;2?"}},
                                   {{1, "?%;+"}},
                                   {{1, ""}},
                                   {{6, "1E10"}},
                                   {{6, "-2147483648.4"}},
                                   {{6, "2147483647.5"}},
                                   {{6, "&HFFFF"}},
                                   {{3, "ABCDEFG"}}})
        corpus << swipe(replaced) << swipe(replaced, "E2\r") << swipe(replaced, "T\r");
    // The fixed seed gives the same texts in each run, so the message index printed on a failure
    // can be found again.
    std::mt19937 random(20240611);
    // Four of the eighteen characters are separators, so a text of the greatest length, 59, has
    // about thirteen on average and the longer ones can get past the last field.
    const QString alphabet = QStringLiteral("||||%;+??AB12.E-\r ");
    for (int i = 0; i < 10000; ++i) {
        QString text;
        const int length = int(random() % 60);
        for (int k = 0; k < length; ++k)
            text += alphabet[int(random() % quint64(alphabet.size()))];
        corpus.append(text);
    }

    const QStringList samples = sampleSwipes();
    // Includes both the empty text and the whole sample, so the walk is made to stop at each
    // possible place in a real swipe.
    for (const QString &sample : samples)
        for (qsizetype length = 0; length <= sample.size(); ++length)
            corpus.append(sample.left(length));

    // Separator n at position 32766 + shift, for shifts around the last 16-bit position.
    const QStringList fields = swipe().split(u'|');
    // Fourteen is one more than the longest walk takes, the one with a six-character field 11.
    for (int separators = 1; separators <= 14; ++separators) {
        for (int shift = -1; shift <= 2; ++shift) {
            QString text = fields.mid(0, separators - 1).join(u'|');
            if (separators > 1)
                text += u'|';
            // Positions count from 1, hence the extra 1 taken off: with one separator and shift 1,
            // 32766 fillers put it at 32767, the last position that fits, and shift 2 puts it at
            // 32768, which overflows. Further separators follow two characters apart, so the ones
            // after it cross the limit too.
            text += QString(32766 + shift - text.size() - 1, u'x') + QStringLiteral("|T|A|B\r");
            corpus.append(text);
        }
    }
    // The last message keeps every separator within 16 bits but has its percent sign at 32701,
    // which tries the track cuts at high positions.
    corpus << kLong + swipe() << swipe({{3, kLong}}) << swipe({{1, kLong.left(32700) + "%?"}});
    return corpus;
}

// The separators other than "|" pin down the model's arithmetic. An empty one is found where the
// search starts, so each field is empty and the walk moves on one character. After "||" the walk
// also moves on by one, so the next field begins with the second bar.
TEST(MessageParserWalk, LeavesTheRecordExactlyAsTheRaisingWalkDid)
{
    const QStringList corpus = messageCorpus();
    for (const QString &separator :
         {QStringLiteral("|"), QString(), QStringLiteral("||"), QStringLiteral("?")}) {
        // Every message starts from what the one before left, so untouched members differ.
        ASSERT_TRUE(ParseReaderMessage(kPrevious, kSep));
        // The receive path always passes "|"; other separators get the shorter half.
        const qsizetype count = separator == kSep ? corpus.size() : corpus.size() / 2;
        // The texts around the 16-bit limit stand at the end of the corpus, so the shorter half
        // does not reach them.
        for (qsizetype i = 0; i < count; ++i) {
            const QString &message = corpus.at(i);
            // The copy must be made before the parser runs, as both walks have to start from the
            // same record and ParseReaderMessage changes the shared one.
            CardFields expected = cardFields();
            const bool expectedResult = raisingParse(expected, message, separator);
            ASSERT_EQ(ParseReaderMessage(message, separator), expectedResult)
                << "message " << i << " of " << message.size() << " characters, separator \""
                << separator.toStdString() << "\": " << message.left(80).toStdString();
            const QStringList differ = differences(cardFields(), expected);
            ASSERT_TRUE(differ.isEmpty())
                << "message " << i << ", separator \"" << separator.toStdString()
                << "\": " << differ.join(u',').toStdString() << " in "
                << message.left(80).toStdString();
        }
    }
}

// The walk compares whole UTF-16 characters: "|" passes over a character that shares its low
// byte, and such a character as the separator finds only itself.
TEST(MessageParserWalk, SeparatorsBeyondLatin1MatchOnlyThemselves)
{
    // The code of this character ends in 7C, which is the code of "|", so a comparison of low
    // bytes alone would take one for the other.
    const QChar wide(u'\u017C');
    const QString wideSeparator(wide);
    ASSERT_TRUE(ParseReaderMessage(kPrevious, kSep));
    const QStringList corpus = messageCorpus();
    for (qsizetype i = 0; i < corpus.size(); ++i) {
        // Every separator made wide, or every second one.
        QString allWide = corpus.at(i);
        allWide.replace(u'|', wide);
        QString mixed = corpus.at(i);
        // Counting from 0, the odd ones turn wide: the second, the fourth and so on. The
        // replacement is one character as well, so the positions still to be searched do not
        // shift.
        for (qsizetype at = mixed.indexOf(u'|'), n = 0; at >= 0;
             at = mixed.indexOf(u'|', at + 1), ++n) {
            if (n % 2 == 1)
                mixed[at] = wide;
        }
        // The mixed text is parsed with either separator, so each kind stands once as the
        // separator and once as ordinary text inside a field.
        for (const auto &[message, separator] :
             {std::pair{allWide, wideSeparator}, std::pair{mixed, kSep},
              std::pair{mixed, wideSeparator}}) {
            CardFields expected = cardFields();
            const bool expectedResult = raisingParse(expected, message, separator);
            ASSERT_EQ(ParseReaderMessage(message, separator), expectedResult) << "message " << i;
            const QStringList differ = differences(cardFields(), expected);
            ASSERT_TRUE(differ.isEmpty())
                << "message " << i << ": " << differ.join(u',').toStdString();
        }
    }
}

TEST(MessageParserWalk, OrdinaryMessagesParseWithoutRaisingAnError)
{
    if (!kCountsThrows)
        GTEST_SKIP() << "exceptions are not counted under AddressSanitizer";
    // Swipes without a track 3 (three of the samples) and command responses stop the walk
    // early; that is their ordinary shape, not an error to raise and catch.
    QStringList messages = sampleSwipes();
    // An unreadable sample folder gives an empty list; without this check the test would pass with
    // the samples left untried.
    ASSERT_GE(messages.size(), 4);
    messages << swipe() << swipe({{1, "%B41^A/B^?;4111=25?"}}) << QStringLiteral("0003OK\r")
             << QStringLiteral("OK\r") << QString();
    // The counter runs on across tests, so only the difference from this reading says anything
    // about the parses below.
    const long before = exceptionsThrown().load();
    for (const QString &message : messages)
        ParseReaderMessage(message, kSep);
    EXPECT_EQ(exceptionsThrown().load() - before, 0);
    // The counter does see an error that is raised.
    EXPECT_THROW(CutText(QStringLiteral("abc"), 0, 1), RuntimeError);
    // Still measured from the first reading: none from the messages and one from CutText, whose
    // start of 0 is not allowed.
    EXPECT_EQ(exceptionsThrown().load() - before, 1);
}

// Puts a message into a control as its receive path does, without a port.
void receive(ctlVelorin &control, const QString &message)
{
    // The raw message belongs to the control, while the parsed fields go to the calling thread's
    // record. The two sharing tests rest on this split.
    ctlVelorinPrivate::get(control)->m_CardData = message;
    ParseReaderMessage(message, kSep);
}

TEST(CardFieldsSharing, ControlsOfOneThreadShareTheRecord)
{
    ctlVelorin first;
    ctlVelorin second;
    // The order matters: first receives last, so the fields then read through second are those of
    // a message it never got.
    receive(second, kPrevious);
    receive(first, swipe());
    EXPECT_EQ(second.CardDataMasked(), "%B41^A/B^?;4111=25?+77?");
    EXPECT_EQ(second.Track2LengthMasked(), 9);
    EXPECT_EQ(second.Track1Length(), 2);
    EXPECT_EQ(second.CardData(), kPrevious); // each control keeps its own message
    EXPECT_EQ(first.CardData(), swipe());
}

TEST(CardFieldsSharing, ControlsOfAnotherThreadDoNot)
{
    // Fills this thread's record first, so that an empty value read on the other thread can only
    // come from a record of its own.
    ParseReaderMessage(swipe(), kSep);
    QString seenThere = QStringLiteral("not run");
    std::thread other([&] {
        ctlVelorin control;
        seenThere = control.CardDataMasked(); // a fresh record on this thread
        receive(control, kPrevious);
    });
    // The lambda writes seenThere by reference, so the thread must have ended before it is read
    // here. The starting text "not run" tells a lambda that never ran from one that read an empty
    // field.
    other.join();
    EXPECT_EQ(seenThere, QString());
    EXPECT_EQ(cardFields().CardDataMasked, "%B41^A/B^?;4111=25?+77?");

    // The same with a Qt thread, the way a host would start one.
    QString seenInQThread = QStringLiteral("not run");
    std::unique_ptr<QThread> qthread(QThread::create([&] {
        seenInQThread = cardFields().Track2;
        ParseReaderMessage(kPrevious, kSep);
    }));
    qthread->start();
    // Waiting orders the lambda's writes before the checks, and a QThread must not be destroyed
    // while it is still running.
    qthread->wait();
    EXPECT_EQ(seenInQThread, QString());
    EXPECT_EQ(cardFields().Track2, "T2T2");
}

} // namespace
