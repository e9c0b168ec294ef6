// A reader message as a card-swipe value: the fields of the virtual reader's samples, command
// answers and messages cut short, nothing of an earlier message, and no clear card number in
// any text whatever the reader sends.
#include <velorin/card_swipe.h>

#include <gtest/gtest.h>

#include <QDebug>
#include <QFile>
#include <QMetaProperty>

using namespace velorin;

namespace {

QString sample(const QString &name)
{
    QFile file(QStringLiteral(VELORIN_SOURCE_DIR "/tools/sim/samples/") + name + ".txt");
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return QString::fromLatin1(file.readAll()).trimmed() + u'\r';
}

// Every text of a swipe, read as QML reads it: through its properties.
QStringList textsOf(const CardSwipe &swipe)
{
    QStringList texts;
    const QMetaObject &meta = CardSwipe::staticMetaObject;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
        texts.append(meta.property(i).readOnGadget(&swipe).toString());
    QString debug;
    QDebug(&debug) << swipe;
    texts.append(debug);
    return texts;
}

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

// A reader with encryption off sends its tracks in the clear: no text of the value holds the
// number, and the clear tracks are not taken for encrypted ones.
TEST(CardSwipe, AClearNumberIsMaskedInEveryText)
{
    const QString clear = QStringLiteral("4111111111111111");
    const QString message = "%B" + clear + "^DOE/JOHN^2812?;" + clear + "=2812?|1|%B" + clear
        + "^DOE/JOHN^2812?|;" + clear + "=2812?|" + clear + "|0||SN" + clear + "|ID|KSN|0|0|0000\r";
    const CardSwipe s = swipeFrom(message);
    ASSERT_TRUE(s.isSwipe());
    for (const QString &text : textsOf(s))
        EXPECT_FALSE(text.contains(clear)) << text.toStdString();
    EXPECT_EQ(s.maskedNumber(), "4111********1111");
    EXPECT_EQ(s.firstName(), "JOHN");
    EXPECT_EQ(s.lastName(), "DOE");
    EXPECT_EQ(s.track1Encrypted(), "");
    EXPECT_EQ(s.track2Encrypted(), "");
    EXPECT_EQ(s.track3Encrypted(), ""); // all digits: a bare clear number, not ciphertext
    EXPECT_EQ(s.track1Length(), 16);    // half of 33 characters, a tie going to the even count
}

} // namespace
