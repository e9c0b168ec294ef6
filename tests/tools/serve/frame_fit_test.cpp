// Frames within the protocol's limit: a long text cut only as far as needed, marked, whole
// characters kept, and the texts that are payment data never cut.
#include "frame_fit.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

using namespace velorin::serve;

namespace {

// Counts bytes of compact JSON, not characters of text.
constexpr qsizetype kLimit = 65536;

QJsonObject message(const QString &text)
{
    return {{QStringLiteral("v"), 1},
            {QStringLiteral("event"), QStringLiteral("message")},
            {QStringLiteral("port"), 5},
            {QStringLiteral("time"), QStringLiteral("2027-01-04T13:23:27.146Z")},
            {QStringLiteral("text"), text}};
}

// Text that does not parse gives an empty object, so the field checks fail instead of the read.
QJsonObject read(const QByteArray &json) { return QJsonDocument::fromJson(json).object(); }

TEST(FrameFitTest, LongTextsAreCutToTheLimitAndMarked)
{
    // The fields around the text take 78 bytes in compact form. The uncut long case is therefore
    // 65336 + 78 = 65414 bytes, while 65534 letters and a carriage return escaped as two bytes
    // already fill 65536 before those fields are added.
    const struct
    {
        const char *name;
        QString text;
        bool cut;
    } cases[] = {
        {"a short message", QStringLiteral("OK\r"), false},
        {"the longest a reader sends", QString(65534, u'A') + u'\r', true},
        {"line noise, six bytes a character", QString(30000, QChar(1)), true},
        {"just under the limit", QString(kLimit - 200, u'B'), false},
        {"characters beyond the BMP", QString::fromUtf8("\xF0\x9F\x92\xB3").repeated(20000), true},
        {"quotes and backslashes", QStringLiteral("\"\\").repeated(30000), true},
    };
    for (const auto &[name, text, cut] : cases) {
        SCOPED_TRACE(name);
        const QByteArray json = fittedFrame(message(text), "", {"text"}, kLimit);
        // An empty result means no frame could be made, so nothing after this would be meaningful.
        ASSERT_FALSE(json.isEmpty());
        EXPECT_LE(json.size(), kLimit);
        const QJsonObject fitted = read(json);
        const QString kept = fitted[u"text"].toString();
        EXPECT_TRUE(text.startsWith(kept));
        EXPECT_EQ(fitted.contains(u"truncated"), cut);
        if (cut) {
            EXPECT_TRUE(fitted[u"truncated"].toBool());
            EXPECT_LT(kept.size(), text.size());
            // Each character of that case is two UTF-16 units, so a cut at an odd position would
            // leave a lone high surrogate at the end.
            EXPECT_FALSE(kept.back().isHighSurrogate()) << "half a character was kept";
            // Cut no further than needed: one more character would not fit.
            QJsonObject longer = fitted;
            // Two units, so that a surrogate pair is added whole. The copy already carries the
            // truncated mark, whose bytes count towards the limit too.
            longer.insert(u"text", text.left(kept.size() + 2));
            EXPECT_GT(QJsonDocument(longer).toJson(QJsonDocument::Compact).size(), kLimit);
        } else {
            EXPECT_EQ(kept, text);
        }
    }
}

TEST(FrameFitTest, TextsAreCutInTheirOrderInsideTheirHolder)
{
    // The three texts make 90000 bytes. Giving up all of message still leaves 70000, so
    // track1Masked must shrink as well, while track1Encrypted is not named in the call and has to
    // survive whole.
    const QJsonObject swipe{{QStringLiteral("message"), QString(20000, u'M')},
                            {QStringLiteral("track1Masked"), QString(50000, u'T')},
                            {QStringLiteral("track1Encrypted"), QString(20000, u'E')}};
    const QJsonObject event{{QStringLiteral("event"), QStringLiteral("swipe")},
                            {QStringLiteral("swipe"), swipe}};
    const QJsonObject fitted =
        read(fittedFrame(event, "swipe", {"message", "track1Masked"}, kLimit))[u"swipe"].toObject();
    // The mark stands in the swipe object beside the cut texts, not at the top of the event.
    EXPECT_TRUE(fitted[u"truncated"].toBool());
    EXPECT_EQ(fitted[u"message"].toString(), QString()) << "the first text goes first";
    EXPECT_LT(fitted[u"track1Masked"].toString().size(), 50000);
    EXPECT_GT(fitted[u"track1Masked"].toString().size(), 0) << "the second only as needed";
    EXPECT_EQ(fitted[u"track1Encrypted"].toString(), swipe[u"track1Encrypted"].toString());

    // Texts not named are never cut: without room for them there is no frame.
    const QJsonObject huge{
        {QStringLiteral("swipe"),
         QJsonObject{{QStringLiteral("message"), QStringLiteral("x")},
                     {QStringLiteral("track1Encrypted"), QString(70000, u'E')}}}};
    // The 70000 ciphertext characters exceed the limit alone, so emptying the one-character
    // message cannot help.
    EXPECT_TRUE(fittedFrame(huge, "swipe", {"message"}, kLimit).isEmpty());
}

} // namespace
