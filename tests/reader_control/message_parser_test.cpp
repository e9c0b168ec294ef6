/*
 * Checks how a reader message, whose fields are joined by a separator, is taken apart into the
 * CardFields record, and which members keep their old values when the parse stops early. Each
 * parameterised case first has a complete message parsed, then parses its own and compares a
 * snapshot of the record from before with one from after. Since the record outlives a parse, an
 * untouched member is judged against the previous message and not against an empty value. The last
 * two tests cover the sharing of the record: controls on one thread see the same one, while
 * another thread starts with a record of its own.
 */
#include "ctlVelorin_p.h"

#include <velorin/card_fields.h>
#include <velorin/ctlVelorin.h>
#include <velorin/modBluetooth.h>

#include <support/qt_printers.h>

#include <gtest/gtest.h>

#include <QMap>
#include <QThread>

#include <thread>

using namespace velorin;

namespace {

// Used both to build messages and to parse them. kPrevious spells the character out, so the two
// must change together.
const QString kSep = QStringLiteral("|");

// Every member of the record by name, to see which ones a parse touched.
QMap<QString, QVariant> snapshot(const CardFields &f = cardFields())
{
    // The values are copied, so a snapshot does not follow later parses. Names in the rows must
    // match these keys exactly, because value() gives an invalid QVariant for a name it does not
    // know.
    return {
        {"Track1Masked", f.Track1Masked}, {"Track2Masked", f.Track2Masked},
        {"Track3Masked", f.Track3Masked}, {"Track1", f.Track1},
        {"Track2", f.Track2}, {"Track3", f.Track3},
        {"CardDataMasked", f.CardDataMasked}, {"Field2", f.Field2},
        {"SixCharField", f.SixCharField}, {"ExtraField1", f.ExtraField1},
        {"ExtraField2", f.ExtraField2}, {"TailChars", f.TailChars},
        {"FSignStatus", f.FSignStatus}, {"FSignData", f.FSignData},
        {"DeviceSerialNum", f.DeviceSerialNum}, {"DUKPTKSN", f.DUKPTKSN},
        {"SessionID", f.SessionID}, {"Track1Length", f.Track1Length},
        {"Track1LengthMasked", f.Track1LengthMasked}, {"Track2Length", f.Track2Length},
        {"Track2LengthMasked", f.Track2LengthMasked}, {"Track3Length", f.Track3Length},
        {"Track3LengthMasked", f.Track3LengthMasked}, {"FSignLen", f.FSignLen},
    };
}

// These six are cut out of field 1 at its sentinels, and only after all fields have been stored. A
// walk that stops early therefore leaves them alone, and a field 1 without a percent sign leaves
// them alone even though TailChars is already new.
const QStringList kMasked = {"Track1Masked", "Track1LengthMasked", "Track2Masked",
                             "Track2LengthMasked", "Track3Masked", "Track3LengthMasked"};

// The names come from snapshot(), so a member added there is covered by these cases at once.
QStringList allBut(const QStringList &changed)
{
    QStringList rest = snapshot().keys();
    for (const QString &name : changed)
        rest.removeAll(name);
    return rest;
}

// A swipe with every field distinct from the previous one below; fields 1..12 may be
// replaced, and the text after separator 12 is given whole.
QString swipe(const QMap<int, QString> &replaced = {}, const QString &after = QStringLiteral("TAIL\r"))
{
    // Each value sits at its field number minus one. The defaults give field 11 two characters,
    // which makes it ExtraField1 and not SixCharField.
    QStringList fields = {"%B41^A/B^?;4111=25?+77?", "F2", "T1T1", "T2T2", "T3T3", "5", "ABCD",
                          "SN1", "SE1", "KS1", "E1", "E2"};
    // Keys are field numbers from 1 to 12; the list is not extended, so a key outside that range
    // has no element to replace.
    for (auto it = replaced.cbegin(); it != replaced.cend(); ++it)
        fields[it.key() - 1] = it.value();
    // Joining twelve fields gives eleven separators and the one before the tail is the twelfth. A
    // thirteenth exists only if the caller puts it into a field or the tail.
    return fields.join(kSep) + kSep + after;
}

// What the record holds before each case: a complete message with a six-character field 11,
// so that every member, SixCharField included, has a value of its own.
const QString kPrevious = QStringLiteral(
    "%BPREV^OLD/NAME^?;999?+88?|P2|PT1|PT2|PT3|7|PFS|PSN|PSESS|PKSN|SIXSIX|PX1|PX2|PTAIL\r");

// One message and its effect on the record. A member named in neither list is not checked by that
// case.
struct Row
{
    const char *name;
    QString message;
    // False does not mean that nothing changed: with status 1E10 the parse fails at field 6, yet
    // Track3 from field 5 is already stored.
    bool result;
    QMap<QString, QVariant> expected; // members that must hold these values
    QStringList untouched;            // members that must keep the previous message's values
};

class MessageParser : public ::testing::TestWithParam<Row>
{
protected:
    // A fatal failure here keeps the test body from running, as there would be no known values to
    // compare with. The six-character field 11 makes this message need thirteen separators.
    void SetUp() override { ASSERT_TRUE(ParseReaderMessage(kPrevious, kSep)); }
};

TEST_P(MessageParser, TakesFieldsUpToTheFirstFailure)
{
    const Row &row = GetParam();
    const QMap<QString, QVariant> before = snapshot();
    // Does not end the test on a mismatch, so the member checks still show how far the parse got.
    EXPECT_EQ(ParseReaderMessage(row.message, kSep), row.result);
    const QMap<QString, QVariant> after = snapshot();
    for (auto it = row.expected.cbegin(); it != row.expected.cend(); ++it)
        EXPECT_EQ(after.value(it.key()), it.value()) << qPrintable(it.key());
    for (const QString &name : row.untouched)
        EXPECT_EQ(after.value(name), before.value(name)) << qPrintable(name) << " changed";
}

// Longer than 32767, the largest signed 16-bit number. As field 3 it pushes the third separator
// out of range, while fields 1 and 2 still end at positions below 30 and are stored.
const QString kLong = QString(33000, u'x');

// Masked lengths count characters, while the other lengths are half the count with ties going to
// the even number: 7 characters give 3.5 and so 4, 9 give 4.5 and so 4, 5 give 2.5 and so 2. The
// status rounds the same way. The tail keeps its first four characters, so a shorter one such as T
// and a carriage return keeps the carriage return.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageParser,
    ::testing::Values(
        Row{"Complete", swipe(), true,
            {{"CardDataMasked", "%B41^A/B^?;4111=25?+77?"}, {"Field2", "F2"}, {"Track1", "T1T1"},
             {"Track1Length", 2}, {"Track2", "T2T2"}, {"Track3", "T3T3"}, {"FSignStatus", 5},
             {"FSignData", QString("ABCD")}, {"FSignLen", 2}, {"DeviceSerialNum", "SN1"},
             {"SessionID", QString("SE1")}, {"DUKPTKSN", "KS1"}, {"ExtraField1", "E1"},
             {"ExtraField2", "E2"}, {"TailChars", "TAIL"}, {"Track1Masked", "%B41^A/B^?"},
             {"Track1LengthMasked", 10}, {"Track2Masked", ";4111=25?"}, {"Track2LengthMasked", 9},
             {"Track3Masked", "+77?"}, {"Track3LengthMasked", 4}},
            {"SixCharField"}},
        Row{"NoSeparator", "0003OK\r", false, {}, allBut({})},
        Row{"OneSeparator", "ABC|DEF\r", false, {{"CardDataMasked", "ABC"}}, allBut({"CardDataMasked"})},
        // Field 11 of six characters moves the trailing fields along; separator 13 is missing.
        Row{"SixCharField11With12Separators", swipe({{11, "SIXCHR"}, {12, "E1"}}, "E2\r"), false,
            {{"DUKPTKSN", "KS1"}, {"SixCharField", "SIXCHR"}, {"ExtraField1", "E1"}},
            QStringList{"ExtraField2", "TailChars"} + kMasked},
        Row{"FiveCharField11With12Separators", swipe({{11, "FIVE5"}, {12, "E1"}}, "E2\r"), true,
            {{"ExtraField1", "FIVE5"}, {"ExtraField2", "E1"}, {"TailChars", "E2\r"},
             {"Track3Masked", "+77?"}},
            {"SixCharField"}},
        Row{"EmptyField11", swipe({{11, ""}}), true, {{"ExtraField1", ""}, {"ExtraField2", "E2"}}, {"SixCharField"}},
        Row{"TailShorterThanFour", swipe({}, "T\r"), true, {{"TailChars", "T\r"}}, {}},
        Row{"NoPercentSign", swipe({{1, ";456?+7?"}}), false,
            {{"CardDataMasked", ";456?+7?"}, {"TailChars", "TAIL"}}, kMasked},
        Row{"PercentWithoutQuestionMark", swipe({{1, "%B123;45"}}), false,
            {{"Track1Masked", ""}, {"Track1LengthMasked", 0}},
            {"Track2Masked", "Track2LengthMasked", "Track3Masked", "Track3LengthMasked"}},
        Row{"NoTrack3Sentinel", swipe({{1, "%B123^X?;456?"}}), false,
            {{"Track1Masked", "%B123^X?"}, {"Track1LengthMasked", 8}, {"Track2Masked", ";456?"},
             {"Track2LengthMasked", 5}},
            {"Track3Masked", "Track3LengthMasked"}},
        Row{"OddCountsHalveToEven", swipe({{3, "ABCDEFG"}, {4, "ABCDEFGHI"}, {5, "ABCDEF"}, {7, "ABCDE"}}), true,
            {{"Track1Length", 4}, {"Track2Length", 4}, {"Track3Length", 3}, {"FSignLen", 2}}, {}},
        Row{"StatusWithLetters", swipe({{6, "12abc"}}), true, {{"FSignStatus", 12}}, {}},
        Row{"StatusEmpty", swipe({{6, ""}}), true, {{"FSignStatus", 0}}, {}},
        Row{"StatusTieDown", swipe({{6, "2.5"}}), true, {{"FSignStatus", 2}}, {}},
        Row{"StatusTieUp", swipe({{6, "3.5"}}), true, {{"FSignStatus", 4}}, {}},
        Row{"StatusBeyond32Bits", swipe({{6, "1E10"}, {7, "NEW"}}), false, {{"Track3", "T3T3"}},
            {"FSignStatus", "FSignData", "FSignLen", "DeviceSerialNum", "ExtraField1"}},
        // Positions are 16-bit: a separator beyond 32767 stops the walk before field 1 is stored.
        Row{"SeparatorBeyond16Bits", kLong + swipe(), false, {}, allBut({})},
        Row{"FieldBeyond16Bits", swipe({{3, kLong}}), false, {{"Field2", "F2"}},
            QStringList{"Track1", "Track1Length"}}),
    [](const ::testing::TestParamInfo<Row> &info) { return info.param.name; });

// Puts a message into a control as its receive path does, without a port.
void receive(ctlVelorin &control, const QString &message)
{
    ctlVelorinPrivate::get(control)->m_CardData = message;
    ParseReaderMessage(message, kSep);
}

TEST(CardFieldsSharing, ControlsOfOneThreadShareTheRecord)
{
    ctlVelorin first;
    ctlVelorin second;
    // The order matters: first receives last, so its values must show up when second is asked.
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
    ParseReaderMessage(swipe(), kSep);
    // A value the record never holds, which tells a thread that did not run from one that found an
    // empty field.
    QString seenThere = QStringLiteral("not run");
    std::thread other([&] {
        ctlVelorin control;
        seenThere = control.CardDataMasked(); // a fresh record on this thread
        receive(control, kPrevious);
    });
    // The captured variables may be read only after the join, which also makes the other thread's
    // writes visible here.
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
    // The thread has to finish before its result is read and before the pointer deletes it.
    qthread->wait();
    EXPECT_EQ(seenInQThread, QString());
    EXPECT_EQ(cardFields().Track2, "T2T2");
}

} // namespace
