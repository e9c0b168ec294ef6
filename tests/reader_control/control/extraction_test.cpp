#include "control/ctlVelorin_p.h"

#include <support/qt_printers.h>
#include <support/recording_site.h>

#include "control/modBluetooth_p.h"
#include "message/track_extraction_p.h"

#include <velorin/automation.h>
#include <velorin/ctlVelorin.h>
#include <velorin/runtime_error.h>

#include <gtest/gtest.h>

#include <optional>

using namespace velorin;
using velorin::testing::RecordingSite;

namespace {

const QString kSep = QStringLiteral("|");

// Puts a message into a control as its receive path does, without a port.
void receive(ctlVelorin &control, const QString &message)
{
    // Both steps are needed: plain track 0 is answered from this text, terminator included, while
    // parsing fills the card fields that hold the separate tracks.
    ctlVelorinPrivate::get(control)->m_CardData = message;
    ParseReaderMessage(message, kSep);
}

// A complete swipe whose track 2 (plain and masked) is ";1234=5678?".
const QString kSwipe = QStringLiteral(
    "%B4111111111111111^TEST/CARD ^2512?;1234=5678?+99?|F2|%B4111111111111111^TEST/CARD ^2512?|"
    ";1234=5678?|+99?|0|A1B2C3|SN1|SE1|KS1|E1|E2|TAIL\r");

struct ElementRow
{
    const char *refChar;
    // Characters skipped between the reference and the cut, in the direction of travel. With "="
    // at position 6, a displacement of 1 starts the forward cut at 8 and gives "67". Going
    // backward from position 0, -3 ends the cut at 0 + 3 - 1 = 2 and gives ";1".
    qint16 displacement;
    // A numeric text is a character count, other text is an end reference. Backward from "=" at 6
    // to ";" at 1 the length is 6 - 1 - 1 = 4, so with displacement 1 those four characters are
    // positions 1 to 4, ";123".
    const char *numDigits;
    std::optional<QVariant> directionBack; // nullopt: left out
    const char *result;
};

// On ";1234=5678?" (positions 1 to 11).
const ElementRow kElements[] = {
    {"=", 0, "4", std::nullopt, "5678"},
    {"?", 0, "4", std::nullopt, "5678"}, // "?" goes backward unless told otherwise
    {";", 0, "=", std::nullopt, "1234"}, // end reference
    {"=", 0, ";", makeBoolean(true), "1234"},
    {"=", 1, "2", std::nullopt, "67"},
    {"=", 1, ";", makeBoolean(true), ";123"}, // backward end-reference length ignores D
    {"X", -3, "2", makeBoolean(true), ";1"},  // an absent reference counts as position 0
    {"=", 0, "4", makeLong(-1), "1234"},      // -1 is true
    {"=", 0, "4", QVariant(QStringLiteral("True")), "1234"},
    {"?", 0, "4", makeInteger(1), ""}, // 1 is not true: forward, past the end
    {"?", 0, "4", makeBoolean(false), ""},
    {"=", 0, "2.5", std::nullopt, "56"}, // counts round half to even
    {"=", 0, "3.5", std::nullopt, "5678"},
    {"=", 0, " 2 ", std::nullopt, "56"},
    {"==", 0, "4", std::nullopt, ""}, // no second "="
    {"X", 0, "4", std::nullopt, ""},  // absent reference going forward
    {"=", 0, "0", std::nullopt, ""},
    {"", 0, "4", std::nullopt, ""},
    {"=", 0, "", std::nullopt, ""},
    {"=", 0, "-1", std::nullopt, ""}, // negative count
    {"=", 0, "=", std::nullopt, ""},  // end reference not after the reference
    {"=", 0, "??", std::nullopt, ""}, // no second "?"
};

class Extraction : public ::testing::Test
{
protected:
    void SetUp() override { receive(control, kSwipe); }

    // Declared before the control, which is given its address, so that it is destroyed after it.
    RecordingSite site;
    ctlVelorin control{&site};
};

TEST_F(Extraction, FindElementOnPlainAndMaskedTrack)
{
    for (const ElementRow &row : kElements) {
        SCOPED_TRACE(std::string(row.refChar) + " " + std::to_string(row.displacement) + " "
                     + row.numDigits);
        std::optional<QVariant> direction = row.directionBack;
        QVariant *directionBack = direction ? &*direction : nullptr;
        EXPECT_EQ(
            control.FindElement(2, row.refChar, row.displacement, row.numDigits, directionBack),
            QString::fromUtf8(row.result));
        EXPECT_EQ(control.FindElementMasked(2, row.refChar, row.displacement, row.numDigits,
                                            directionBack),
                  QString::fromUtf8(row.result));
        EXPECT_EQ(direction, row.directionBack); // by reference, left unchanged
    }
}

TEST_F(Extraction, FindElementOnAWholeMessageBeyond16Bits)
{
    // The reference lies past position 32767: a position that does not fit fails.
    const QString text = QString(40000, u'x') + QStringLiteral("=12");
    // The same arguments succeed when "=" is at position 1, so the error in the next call comes
    // only from the position, 40001.
    EXPECT_EQ(ExtractElement(QStringLiteral("=12"), "=", 0, "2", nullptr), "12");
    EXPECT_THROW(ExtractElement(text, "=", 0, "2", nullptr), RuntimeError);
}

TEST_F(Extraction, FindAllPositionsIsNeverEmpty)
{
    // Positions count from 1. Without a match the list holds a single 0, even for an empty text,
    // so its first element can be read without a check for an empty list.
    EXPECT_EQ(FindAllPositions("=", ";1=2=3?"), (QList<qint32>{3, 5}));
    EXPECT_EQ(FindAllPositions("#", ";1=2=3?"), (QList<qint32>{0}));
    EXPECT_EQ(FindAllPositions("#", ""), (QList<qint32>{0}));
}

TEST_F(Extraction, TrackSelectors)
{
    struct Row
    {
        qint16 track;
        QString plain;
        QString masked;
    };
    const CardFields &f = cardFields();
    const Row rows[] = {
        {0, kSwipe, f.CardDataMasked}, // the whole message, terminator included
        {1, f.Track1, f.Track1Masked},
        {2, ";1234=5678?", ";1234=5678?"},
        {3, "+99?", "+99?"},
        {4, "", ""}, // no "#"
        {5, "", ""}, // no "!"
        {-1, "", ""},
        {6, "", ""},
    };
    for (const Row &row : rows) {
        // Passed as a variable so that the last check in the loop can tell whether either call
        // changed its argument.
        qint16 track = row.track;
        EXPECT_EQ(control.GetTrack(track), row.plain) << row.track;
        EXPECT_EQ(control.GetTrackMasked(track), row.masked) << row.track;
        EXPECT_EQ(track, row.track);
    }
    // The rows for track 1 compare the getters with the card fields themselves; this literal pins
    // what parsing put there.
    EXPECT_EQ(f.Track1Masked, "%B4111111111111111^TEST/CARD ^2512?");
}

TEST_F(Extraction, TracksFourAndFiveRunFromTheirMarkToTheNextQuestionMark)
{
    receive(control, QStringLiteral("A#12?B!34?C?|x"));
    qint16 four = 4;
    qint16 five = 5;
    EXPECT_EQ(control.GetTrack(four), "#12?");
    EXPECT_EQ(control.GetTrack(five), "!34?");
    receive(control, QStringLiteral("#12|x")); // mark first, no "?": an empty cut
    EXPECT_EQ(control.GetTrack(four), "");
    EXPECT_EQ(SelectTrack(4, "#12", "", "", ""), "");
    EXPECT_THROW(SelectTrack(4, "A#12", "", "", ""), RuntimeError); // the member traps this
}

TEST_F(Extraction, MaskedTrackOneSurvivesAMessageWithoutPercent)
{
    // Masked track 1 comes from a "%" in the first field, not from the third field, T1. With no
    // "%" it keeps the value of SetUp's swipe, while CardDataMasked is replaced.
    receive(control, QStringLiteral(";55?+66?|F2|T1|T2|T3|0|FS|SN|SE|KS|E1|E2|TAIL\r"));
    qint16 one = 1;
    EXPECT_EQ(control.GetTrackMasked(one), "%B4111111111111111^TEST/CARD ^2512?");
    EXPECT_EQ(control.CardDataMasked(), ";55?+66?");
}

TEST_F(Extraction, Names)
{
    struct Row
    {
        const char *track;
        const char *last;
        const char *first;
    };
    const Row rows[] = {
        {"%B1234^LAST /FIRST ^99?", "LAST ", "FIRST"},
        {"%ALAST/FIRST^?", "LAST", "FIRST"},
        {"%CLAST/FIRST^?", "", ""},
        {"%bLAST/FIRST^?", "", ""},                // format codes are upper case
        {"%B1234 LAST/FIRST?", "%B1234 LAST", ""}, // no "^"
        {"%B1^LAST/\tFIRST ^", "LAST", "\tFIRST"}, // only spaces are trimmed
        {"BX^LAST/FIRST^", "LAST", "FIRST"},       // no "%": the first character is the code
        {"%B1^LAST", "", ""},                      // no "/"
        {"%B1^NAME/^", "NAME", ""},
        {"ABC%", "", ""},
        {"", "", ""},
    };
    CardFields &f = cardFields();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.track);
        f.Track1 = QString::fromUtf8(row.track);
        f.CardDataMasked = QString::fromUtf8(row.track);
        EXPECT_EQ(control.GetLName(), QString::fromUtf8(row.last));
        EXPECT_EQ(control.GetFName(), QString::fromUtf8(row.first));
        EXPECT_EQ(control.GetLNameMasked(), QString::fromUtf8(row.last));
        EXPECT_EQ(control.GetFNameMasked(), QString::fromUtf8(row.first));
    }
}

TEST_F(Extraction, SessionIdHexString)
{
    const QVariantList bytes = {makeInteger(1),   makeInteger(35),  makeInteger(69),
                                makeInteger(103), makeInteger(137), makeInteger(171),
                                makeInteger(205), makeInteger(239)};
    QVariantList seven = bytes;
    seven.removeLast();
    QVariantList large = bytes;
    large[0] = makeInteger(300);
    QVariantList negative = bytes;
    negative[0] = makeInteger(-1);
    negative[1] = makeLong(-2);
    negative[2] = QVariant(2.5);
    QVariantList notNumbers = bytes;
    notNumbers[7] = QStringLiteral("zz");

    struct Row
    {
        const char *name;
        QVariant sessionId;
        const char *hex;
    };
    const Row rows[] = {
        {"eight bytes", bytes, "0123456789ABCDEF"},
        {"nine elements", QVariantList(bytes) << makeInteger(7), "0123456789ABCDEF"},
        {"seven elements", seven, ""},
        {"large element", large, "12C23456789ABCDEF"},
        {"negative and fractional", negative, "FFFFFFFFFFFE026789ABCDEF"},
        {"element without a number", notNumbers, ""},
        {"text", QStringLiteral("0123"), ""},
        {"integer", makeInteger(0), ""},
    };
    site.userMode = false; // SessionID is written at design time only
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        control.setSessionID(row.sessionId);
        EXPECT_EQ(control.SessionIDHexString(), QString::fromUtf8(row.hex));
    }
}

TEST_F(Extraction, SessionIdHexStringIsEmptyAfterParseAndClear)
{
    EXPECT_EQ(control.SessionIDHexString(), "");
    control.ClearBuffer();
    EXPECT_EQ(control.SessionIDHexString(), "");
}

TEST_F(Extraction, FSignDataHexString)
{
    EXPECT_EQ(control.FSignDataHexString(), "A1B2C3");
    control.ClearBuffer();
    EXPECT_EQ(control.FSignDataHexString(), "");
    cardFields().FSignData = makeLong(42); // restored properties can hold any variant
    EXPECT_EQ(control.FSignDataHexString(), "42");

    // Null and an array have no text form, so the call must throw. ADD_FAILURE does not end the
    // test, so the second value is tried even if the first raises nothing.
    for (const QVariant &value : {makeNull(), QVariant(QVariantList{1, 2})}) {
        cardFields().FSignData = value;
        try {
            control.FSignDataHexString();
            ADD_FAILURE() << "no error for " << qPrintable(varTypeName(varTypeOf(value)));
        } catch (const RuntimeError &e) {
            EXPECT_EQ(e.number(), TypeMismatch);
            EXPECT_EQ(e.description(), "Type mismatch");
        }
    }
}

} // namespace
