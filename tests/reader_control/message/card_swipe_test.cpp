// A reader message as a card-swipe value: the fields of the virtual reader's samples, command
// answers and messages cut short, nothing of an earlier message, no clear card number in what
// comes from the clear-text field and every other field exact.
#include <velorin/card_swipe.h>

#include <support/sample_message.h>

#include <gtest/gtest.h>

using namespace velorin;

namespace {

using velorin::testing::sample;

TEST(CardSwipe, TheSamplesGiveEveryField)
{
    struct Row
    {
        const char *sample;
        const char *number, *expiry, *first, *last, *track3;
        bool complete;
    };
    const Row rows[] = {
        {"visa", "4111********1111", "2812", "CARD", "TEST", "+4111********1111=2812?", true},
        {"mastercard", "5555********4444", "2603", "JANE M", "SAMPLE", "", false},
        {"amex", "3782*******0005", nullptr, nullptr, nullptr, nullptr, false},
        {"sixchar", "4111********1111", "2812", "JOHN", "DOE", "", false},
        // Luhn-passing digit runs in the ciphertext and identifiers; all-digit ciphertext.
        {"luhn", "6011********0004", "3009", "LUHN", "CIPHER", "+6011********0004=3009?", true},
        {"digits", "3566********0505", "2904", "ALL", "DIGITS", "+3566********0505=2904?", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.sample);
        const QString message = sample(row.sample);
        const QStringList fields = message.split('|');
        const CardSwipe s = swipeFrom(message);
        EXPECT_TRUE(s.isSwipe());
        EXPECT_TRUE(s.isValid());
        EXPECT_EQ(s.message(), message);
        EXPECT_EQ(s.maskedNumber(), row.number);
        if (row.expiry) {
            EXPECT_EQ(s.expiry(), row.expiry);
        }
        if (row.first) {
            EXPECT_EQ(s.firstName(), row.first);
            EXPECT_EQ(s.lastName(), row.last);
            EXPECT_EQ(s.firstNameMasked(), row.first);
            EXPECT_EQ(s.lastNameMasked(), row.last);
        }
        if (row.track3) {
            EXPECT_EQ(s.track3Masked(), row.track3);
        }
        EXPECT_EQ(s.isComplete(), row.complete);
        EXPECT_TRUE(fields[0].contains(s.track2Masked()));
        EXPECT_EQ(s.track2LengthMasked(), s.track2Masked().size());
        EXPECT_EQ(s.track1Encrypted(), fields[2]);
        EXPECT_EQ(s.track2Encrypted(), fields[3]);
        EXPECT_EQ(s.track3Encrypted(), fields[4]);
        EXPECT_EQ(s.track1Length(), fields[2].size() / 2);
        EXPECT_EQ(s.fluxsignStatus(), fields[5].toInt());
        EXPECT_EQ(s.deviceSerialNumber(), fields[7]);
        EXPECT_EQ(s.sessionId(), fields[8]);
        EXPECT_EQ(s.keySerialNumber(), fields[9]);
        EXPECT_EQ(swipeFrom(message), s);
    }
}

TEST(CardSwipe, AnswersAndMessagesCutShortAreNoSwipe)
{
    QStringList visa = sample("visa").split('|');
    const QString cutBeforeTheKeySerialNumber = QStringList(visa.mid(0, 9)).join('|');
    visa[5] = QStringLiteral("99999999999"); // a status beyond 32 bits stops the parse there
    const QString unparsable = visa.join('|');
    for (const QString &message :
         {QStringLiteral("OK\r"), QStringLiteral("0003|DONE\r"), QString(),
          QStringLiteral("|a|b|c|d|e|f|g|h|i|j|k\r"), cutBeforeTheKeySerialNumber, unparsable}) {
        SCOPED_TRACE(message.toStdString());
        const CardSwipe s = swipeFrom(message);
        EXPECT_FALSE(s.isSwipe());
        EXPECT_FALSE(s.isComplete());
        EXPECT_EQ(s.message(), message);
        EXPECT_EQ(s.maskedNumber(), "");
        EXPECT_EQ(s.keySerialNumber(), "");
    }
    EXPECT_EQ(swipeFrom("OK\r"), swipeFrom("OK\r"));
    EXPECT_FALSE(swipeFrom("OK\r") == swipeFrom(sample("visa")));
    EXPECT_TRUE(swipeFrom("OK\r") != swipeFrom(sample("visa")));
    EXPECT_FALSE(swipeFrom(sample("visa")) != swipeFrom(sample("visa")));
}

TEST(CardSwipe, NothingComesFromAnEarlierMessage)
{
    // The control's record keeps the visa's track 3 for the mastercard; the value does not.
    (void)swipeFrom(sample("visa"));
    const CardSwipe mastercard = swipeFrom(sample("mastercard"));
    EXPECT_EQ(mastercard.track3Masked(), "");
    EXPECT_EQ(mastercard.track3LengthMasked(), 0);
    EXPECT_EQ(mastercard.track3Encrypted(), "");
}

// A reader with encryption off puts the clear number in its masked card data: every text taken
// from there is masked. What stands in the other fields is passed on as sent, a Luhn-passing
// all-digit ciphertext, session id and key serial number included.
TEST(CardSwipe, MasksTheClearTextFieldAndKeepsEveryOther)
{
    const QString clear = QStringLiteral("4111111111111111");
    const QString track1 = QStringLiteral("4012888888881881") + clear;
    const QString track2 = QStringLiteral("5555555555554444");
    const QString ksn = QStringLiteral("90118801234560000008");
    const QString sessionId = QStringLiteral("6011000990139424");
    const QString serial = QStringLiteral("3782822463100052");
    const QString message = "%B" + clear + "^DOE/JOHN" + clear + "^2812?;" + clear + "=2812?|1|"
        + track1 + '|' + track2 + "||0|" + track2 + '|' + serial + '|' + sessionId + '|' + ksn
        + "|0|0|0000\r";
    const CardSwipe s = swipeFrom(message);
    ASSERT_TRUE(s.isSwipe());
    const QString maskedField1 =
        "%B4111********1111^DOE/JOHN4111********1111^2812?;4111********1111=2812?";
    EXPECT_EQ(s.message(), maskedField1 + message.mid(message.indexOf(u'|')));
    EXPECT_EQ(s.maskedNumber(), "4111********1111");
    EXPECT_EQ(s.track1Masked(), "%B4111********1111^DOE/JOHN4111********1111^2812?");
    EXPECT_EQ(s.track2Masked(), ";4111********1111=2812?");
    EXPECT_EQ(s.lastName(), "DOE");
    EXPECT_EQ(s.firstName(), "JOHN4111********1111");
    EXPECT_EQ(s.firstNameMasked(), "JOHN4111********1111");
    EXPECT_EQ(s.track1Encrypted(), track1);
    EXPECT_EQ(s.track2Encrypted(), track2);
    EXPECT_EQ(s.track3Encrypted(), "");
    EXPECT_EQ(s.keySerialNumber(), ksn);
    EXPECT_EQ(s.sessionId(), sessionId);
    EXPECT_EQ(s.deviceSerialNumber(), serial);
    EXPECT_EQ(s.track1Length(), 16);
}

// The names of a reader that sends track 1 in clear in its track field are masked too: a name
// is shown, never forwarded.
TEST(CardSwipe, MasksTheNamesOfAClearTrack)
{
    const QString message = QStringLiteral(
        "%B4111********1111^DOE/JOHN^2812?|1|%B4111111111111111^DOE 4111111111111111/JOHN^2812?"
        "||||||||0|0|0000\r");
    const CardSwipe s = swipeFrom(message);
    ASSERT_TRUE(s.isSwipe());
    EXPECT_EQ(s.lastName(), "DOE 4111********1111");
    EXPECT_EQ(s.firstName(), "JOHN");
    EXPECT_EQ(s.message(), message);
}

} // namespace
