// A card-swipe value and its JSON form: what is written reads back as the same value, answers
// write their message alone, what is read keeps the value's promise whoever wrote it, and the
// protocol's schema describes the form.
#include <velorin/card_swipe.h>
#include <velorin/card_swipe_json.h>

#include <support/sample_message.h>
#include <support/swipe_cases.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

using namespace velorin;
using namespace velorin::testing;
using namespace Qt::StringLiterals;

namespace {

std::string text(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

TEST(CardSwipeJson, WhatIsWrittenReadsBackAsTheSameValue)
{
    for (const SwipeCase &c : swipeCases()) {
        const CardSwipe swipe = swipeFrom(c.message);
        ASSERT_TRUE(swipe.isSwipe()) << c.name;
        const QJsonObject written = swipeToJson(swipe);
        EXPECT_EQ(written.size(), 25) << c.name << ": " << text(written);
        // Every field comes back: a host through velorin serve has the value of the port.
        const CardSwipe read = swipeFromJson(written);
        EXPECT_EQ(read, swipe) << c.name << "\n  read    " << text(swipeToJson(read))
                               << "\n  written " << text(written);
        // Written again, the same form: one vocabulary whichever side writes it.
        EXPECT_EQ(swipeToJson(read), written) << c.name;
    }
    // What the edge cases are there for.
    const CardSwipe named = swipeFrom(swipeCase("track 1 with a name of its own"));
    EXPECT_EQ(named.firstName(), "JOHN Q");
    EXPECT_EQ(named.firstNameMasked(), "CARD");
    EXPECT_EQ(swipeToJson(named)[u"firstName"_s], "JOHN Q");
    EXPECT_EQ(swipeToJson(named)[u"firstNameMasked"_s], "CARD");
    EXPECT_FALSE(swipeFrom(swipeCase("cut after the key serial number")).isComplete());
}

// A form written before the lengths and the masked names had keys: the names it wrote are the
// masked data's, the lengths it lacks are 0.
TEST(CardSwipeJson, AnOlderFormReadsItsNamesAsTheMaskedOnes)
{
    QJsonObject older = swipeToJson(swipeFrom(sample(u"visa"_s)));
    for (const char *key :
         {"firstNameMasked", "lastNameMasked", "track1Length", "track2Length", "track3Length",
          "track1LengthMasked", "track2LengthMasked", "track3LengthMasked", "fluxsignLength"})
        older.remove(QLatin1String(key));
    ASSERT_EQ(older.size(), 16);
    const CardSwipe read = swipeFromJson(older);
    EXPECT_EQ(read.firstName(), "CARD");
    EXPECT_EQ(read.firstNameMasked(), "CARD");
    EXPECT_EQ(read.lastNameMasked(), "TEST");
    EXPECT_EQ(read.track1Length(), 0);
    EXPECT_EQ(read.fluxsignLength(), 0);
}

// The protocol's schema of the swipe object names every key the form writes, requires each,
// and holds its type and bounds, for every case and for the longest fields a swipe can have.
TEST(CardSwipeJson, TheProtocolsSchemaDescribesEveryKeyTheFormWrites)
{
    QFile file(QStringLiteral(VELORIN_SOURCE_DIR "/docs/protocol/event-swipe.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject schema =
        QJsonDocument::fromJson(file.readAll()).object()[u"properties"_s][u"swipe"_s].toObject();
    const QJsonObject properties = schema[u"properties"_s].toObject();
    QStringList required;
    for (const QJsonValue &key : schema[u"required"_s].toArray())
        required.append(key.toString());
    required.sort();

    // Fields near the 16-bit limit of the parser's positions: a masked track 1 of 31134
    // characters, an encrypted track of 600 bytes, Fluxsign data of 100.
    QStringList longest = sample(u"visa"_s).split(u'|');
    longest[0] = u"%B4111********1111^TEST/CARD^2812"_s + QString(31100, u'X') + u'?';
    longest[2] = QString(1200, u'A');
    longest[6] = QString(200, u'0');
    // A reader's ciphertext that is not hexadecimal is passed on as it came, and so described.
    QStringList unusual = sample(u"visa"_s).split(u'|');
    unusual[2] = u"Zm9v+/YmFy=="_s;
    QList<SwipeCase> cases = swipeCases();
    cases.append({"ciphertext that is not hexadecimal", unusual.join(u'|')});
    cases.append({"the longest fields", longest.join(u'|')});

    for (const SwipeCase &c : cases) {
        const CardSwipe swipe = swipeFrom(c.message);
        ASSERT_TRUE(swipe.isSwipe()) << c.name;
        const QJsonObject written = swipeToJson(swipe);
        QStringList keys = written.keys();
        keys.sort();
        EXPECT_EQ(keys, required) << c.name;
        for (auto it = written.begin(); it != written.end(); ++it) {
            const QJsonObject property = properties[it.key()].toObject();
            ASSERT_FALSE(property.isEmpty()) << c.name << ": " << it.key().toStdString();
            const QString type = property[u"type"_s].toString();
            const QJsonValue value = it.value();
            if (type == u"integer"_s) {
                ASSERT_TRUE(value.isDouble()) << it.key().toStdString();
                const double number = value.toDouble();
                EXPECT_EQ(number, double(qint64(number))) << it.key().toStdString();
                if (property.contains(u"minimum"_s)) {
                    EXPECT_GE(number, property[u"minimum"_s].toDouble())
                        << c.name << ": " << it.key().toStdString();
                }
                if (property.contains(u"maximum"_s)) {
                    EXPECT_LE(number, property[u"maximum"_s].toDouble())
                        << c.name << ": " << it.key().toStdString();
                }
            } else {
                EXPECT_EQ(type, value.isBool() ? u"boolean"_s : u"string"_s)
                    << c.name << ": " << it.key().toStdString();
                if (property.contains(u"pattern"_s)) {
                    const QRegularExpression pattern(property[u"pattern"_s].toString());
                    EXPECT_TRUE(pattern.match(value.toString()).hasMatch())
                        << c.name << ": " << it.key().toStdString() << " = "
                        << value.toString().toStdString();
                }
            }
        }
    }
    const CardSwipe widest = swipeFrom(cases.last().message);
    EXPECT_EQ(widest.track1LengthMasked(), longest[0].size());
    EXPECT_EQ(widest.track1Length(), 600);
    EXPECT_EQ(widest.fluxsignLength(), 100);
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
