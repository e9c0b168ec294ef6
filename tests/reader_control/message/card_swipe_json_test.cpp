// A card-swipe value and its JSON form: what is written reads back as the same value, answers
// write their message alone, and what is read keeps the value's promise whoever wrote it.
#include <velorin/card_swipe.h>
#include <velorin/card_swipe_json.h>

#include <support/sample_message.h>

#include <gtest/gtest.h>

#include <QJsonDocument>

using namespace velorin;

namespace {

using velorin::testing::sample;

std::string text(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

TEST(CardSwipeJson, WhatIsWrittenReadsBackAsTheSameValue)
{
    for (const char *name : {"visa", "amex", "mastercard", "sixchar", "luhn", "digits"}) {
        const CardSwipe swipe = swipeFrom(sample(QString::fromLatin1(name)));
        ASSERT_TRUE(swipe.isSwipe()) << name;
        const QJsonObject written = swipeToJson(swipe);
        EXPECT_EQ(written.size(), 16) << name << ": " << text(written);
        const CardSwipe read = swipeFromJson(written);
        // What the form carries comes back whole; the rest is not in it.
        EXPECT_TRUE(read.isSwipe()) << name;
        EXPECT_EQ(read.isComplete(), swipe.isComplete()) << name;
        EXPECT_EQ(read.message(), swipe.message()) << name;
        EXPECT_EQ(read.maskedNumber(), swipe.maskedNumber()) << name;
        EXPECT_EQ(read.expiry(), swipe.expiry()) << name;
        EXPECT_EQ(read.track1Masked(), swipe.track1Masked()) << name;
        EXPECT_EQ(read.track2Masked(), swipe.track2Masked()) << name;
        EXPECT_EQ(read.track3Masked(), swipe.track3Masked()) << name;
        EXPECT_EQ(read.track1Encrypted(), swipe.track1Encrypted()) << name;
        EXPECT_EQ(read.track2Encrypted(), swipe.track2Encrypted()) << name;
        EXPECT_EQ(read.track3Encrypted(), swipe.track3Encrypted()) << name;
        EXPECT_EQ(read.firstNameMasked(), swipe.firstNameMasked()) << name;
        EXPECT_EQ(read.lastNameMasked(), swipe.lastNameMasked()) << name;
        EXPECT_EQ(read.deviceSerialNumber(), swipe.deviceSerialNumber()) << name;
        EXPECT_EQ(read.keySerialNumber(), swipe.keySerialNumber()) << name;
        EXPECT_EQ(read.sessionId(), swipe.sessionId()) << name;
        EXPECT_EQ(read.fluxsignStatus(), swipe.fluxsignStatus()) << name;
        // Written again, the same form: one vocabulary whichever side writes it.
        EXPECT_EQ(swipeToJson(read), written) << name;
    }
}

TEST(CardSwipeJson, AnAnswerIsItsMessageAlone)
{
    const CardSwipe answer = swipeFrom(QStringLiteral("0003|DONE\r"));
    ASSERT_FALSE(answer.isSwipe());
    const QJsonObject written = swipeToJson(answer);
    EXPECT_EQ(written, QJsonObject({{"message", "0003|DONE\r"}}));
    const CardSwipe read = swipeFromJson(written);
    EXPECT_FALSE(read.isSwipe());
    EXPECT_EQ(read.message(), "0003|DONE\r");
    EXPECT_EQ(read, answer);
    EXPECT_EQ(swipeFromJson({}), CardSwipe());
}

// A peer that writes the form carelessly (or on purpose) gets no clear number into the value.
TEST(CardSwipeJson, WhatIsReadKeepsTheValuesPromise)
{
    const QString clear = QStringLiteral("4111111111111111");
    const QJsonObject careless{
        {"message", "%B" + clear + "^DOE/JOHN^2812?"},
        {"complete", true},
        {"track1Masked", "%B" + clear + "^DOE/JOHN^2812?"},
        {"track2Encrypted", "889239035293714719013407729063745957903111574025"},
        {"track3Encrypted", "A4C123B1612DD272"},
        {"maskedNumber", clear},
        {"firstName", clear},
        {"keySerialNumber", "9011880B07C1A2000014"}};
    const CardSwipe read = swipeFromJson(careless);
    ASSERT_TRUE(read.isSwipe());
    EXPECT_FALSE(text(swipeToJson(read)).find(clear.toStdString()) != std::string::npos)
        << text(swipeToJson(read));
    EXPECT_EQ(read.maskedNumber(), "4111********1111");
    // All digits is still ciphertext, and a reader message's ciphertext field passes as it is.
    EXPECT_EQ(read.track2Encrypted(), "889239035293714719013407729063745957903111574025");
    EXPECT_EQ(read.track3Encrypted(), "A4C123B1612DD272");
    EXPECT_EQ(read.keySerialNumber(), "9011880B07C1A2000014"); // an identifier, exact
    EXPECT_EQ(swipeFromJson({{"message", clear}}).message(), "4111********1111");
}

} // namespace
