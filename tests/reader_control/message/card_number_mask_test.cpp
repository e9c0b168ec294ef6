#include <velorin/card_number_mask.h>

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <string>
#include <vector>

using namespace velorin;

namespace {

struct MaskRow
{
    const char *what;
    const char *text;
    const char *masked;
};

// Each way a clear number can stand in a reader's text, and texts that must stay as they are.
const MaskRow kRows[] = {
    {"track 1, format code B", "%B4111111111111111^DOE/JOHN^2812101?",
     "%B4111********1111^DOE/JOHN^2812101?"},
    {"track 1, format code b", "%b4111111111111111^DOE/JOHN^2812101?",
     "%b4111********1111^DOE/JOHN^2812101?"},
    {"track 1, format code A", "%A5555555555554444^DOE/JOHN^2812101?",
     "%A5555********4444^DOE/JOHN^2812101?"},
    {"EMV D separator", "4111111111111111D28121011234500000F",
     "4111********1111D28121011234500000F"},
    {"F padding", "5555555555554444FFFF", "5555********4444FFFF"},
    {"inside a hexadecimal word", "AB4111111111111111CD", "AB4111********1111CD"},
    {"track 3, format code before", ";014111111111111111=2812?", ";014111********1111=2812?"},
    // The expiry makes windows of its own that pass; each is masked, the number whole.
    {"expiry right after", "41111111111111112812", "4111***********12812"},
    {"EMV tag 57 and length", "57134111111111111111D2812201", "5713************1111D2812201"},
    {"groups of four, blanks", "4111 1111 1111 1111", "4111 **** **** 1111"},
    {"groups of four, dashes", "4111-1111-1111-1111", "4111-****-****-1111"},
    {"groups of 4-6-5", "3782 822463 10005", "3782 ****** *0005"},
    {"number in the name field", "%B5555********4444^4111111111111111/JOHN^2812?",
     "%B5555********4444^4111********1111/JOHN^2812?"},
    {"shortest, 13 digits", "4222222222222", "4222*****2222"},
    {"longest, 19 digits", "6011000990139420007", "6011***********0007"},
    {"two numbers", ";4111111111111111=2812?|;5555555555554444=2603?",
     ";4111********1111=2812?|;5555********4444=2603?"},
    {"separators around", "-4111111111111111-", "-4111********1111-"},
    {"numbers back to back", "4111111111111111411111111111111141111111111111114111111111111111",
     "4111********************************************************1111"},
    // Untouched.
    {"empty", "", ""},
    {"12 digits", "411111111111", "411111111111"},
    {"16 digits failing Luhn in every window", "4111111111111113", "4111111111111113"},
    {"16 digits failing Luhn, another", "1234567812345678", "1234567812345678"},
    {"two blanks end a candidate", "4111  1111 1111 1111", "4111  1111 1111 1111"},
    {"a period ends a candidate", "4111.1111.1111.1111", "4111.1111.1111.1111"},
    {"already masked", "%B4111********1111^DOE/JOHN^2812?", "%B4111********1111^DOE/JOHN^2812?"},
    {"encrypted track without a passing window",
     "C8D99D19BDD0B6CC60D5D32CBE54014C2B54B95523CF6941FA1C257C6F561C5CB347611A3CE9D97DCBEE500FE7EE5"
     "FC324BDB2E1142A21C4",
     "C8D99D19BDD0B6CC60D5D32CBE54014C2B54B95523CF6941FA1C257C6F561C5CB347611A3CE9D97DCBEE500FE7EE5"
     "FC324BDB2E1142A21C4"},
    {"key serial number", "9011880B07C1A2000017", "9011880B07C1A2000017"},
};

TEST(CardNumberMask, MasksEveryPassingCandidate)
{
    for (const MaskRow &row : kRows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(maskCardNumbers(QString::fromLatin1(row.text)).toStdString(), row.masked);
    }
}

TEST(CardNumberMask, MaskingTwiceChangesNothing)
{
    for (const MaskRow &row : kRows) {
        SCOPED_TRACE(row.what);
        const QString once = maskCardNumbers(QString::fromLatin1(row.text));
        EXPECT_EQ(maskCardNumbers(once), once);
    }
}

// Digits beyond ASCII are no card digits; the text around them is still looked at.
TEST(CardNumberMask, LeavesOtherCharactersAsTheyAre)
{
    const QString text =
        QStringLiteral("\u0664\u0661\u0661\u0661 \u00e9 4111111111111111 \U0001F4B3");
    const QString expected =
        QStringLiteral("\u0664\u0661\u0661\u0661 \u00e9 4111********1111 \U0001F4B3");
    EXPECT_EQ(maskCardNumbers(text), expected);
}

// The mask as first written, one plain walk with a list of every chain's positions: the one
// that runs skips short chains and copies nothing it need not, and must mask exactly as this.
QString plainMask(const QString &text)
{
    const auto isDigit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    QString masked = text;
    const auto maskChain = [&](const std::vector<qsizetype> &chain) {
        const auto count = qsizetype(chain.size());
        for (qsizetype last = 12; last < count; ++last) {
            int sum = 0;
            for (qsizetype length = 1; length <= 19 && length <= last + 1; ++length) {
                const qsizetype first = last - length + 1;
                int digit = text.at(chain[size_t(first)]).unicode() - u'0';
                if (length % 2 == 0)
                    digit = digit * 2 > 9 ? digit * 2 - 9 : digit * 2;
                sum += digit;
                if (length >= 13 && sum % 10 == 0)
                    for (qsizetype i = first + 4; i <= last - 4; ++i)
                        masked[chain[size_t(i)]] = u'*';
            }
        }
    };
    std::vector<qsizetype> chain;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isDigit(text.at(i)))
            continue;
        const bool continues = !chain.empty()
            && (chain.back() == i - 1
                || (chain.back() == i - 2 && (text.at(i - 1) == u' ' || text.at(i - 1) == u'-')));
        if (!continues) {
            maskChain(chain);
            chain.clear();
        }
        chain.push_back(i);
    }
    maskChain(chain);
    return masked;
}

TEST(CardNumberMask, MasksAsThePlainWalkDoes)
{
    // Mostly digits and separators, so that long chains, chains broken by two separators and
    // passing candidates are all common, beside characters beyond Latin-1 whose low byte is a
    // digit or a blank; texts long enough for several of the search's 64-character steps. A
    // fixed seed, so a failure repeats.
    static const char16_t alphabet[] =
        u"0123456789012345678901234567890123456789 -  -*=DF^%;?\u0661\u0130\u0220\uFF10\u8030";
    QRandomGenerator random(22);
    int masked = 0;
    for (int round = 0; round < 20000; ++round) {
        QString text;
        const int length = int(random.bounded(round % 2 == 0 ? 40 : 400));
        for (int i = 0; i < length; ++i)
            text += QChar(alphabet[random.bounded(int(std::size(alphabet) - 1))]);
        const QString expected = plainMask(text);
        ASSERT_EQ(maskCardNumbers(text), expected) << text.toStdString();
        ASSERT_EQ(maskCardNumbers(QStringView(text)), expected) << text.toStdString();
        masked += expected != text;
    }
    EXPECT_GT(masked, 1000); // the table above is not all the rounds saw
}

// The ten fields of a swipe after a clear-text field 1: Luhn-passing digit runs in each of
// them, as hexadecimal ciphertext and identifiers hold them.
const QString kFieldsAfterTheClearText = QStringLiteral(
    "|61403000|4111111111111111|AB5555555555554444CD|6011000990139424|0|3782822463100005|"
    "4012888888881881|7523648322955341|90118801234561234567|");

TEST(ReaderMessageMask, MasksTheClearTextFieldAlone)
{
    struct Row
    {
        const char *what;
        QString message, masked;
    };
    const QString f = kFieldsAfterTheClearText;
    const Row rows[] = {
        {"clear number in field 1", "%B4111111111111111^DOE/JOHN^2812?" + f + "\r",
         "%B4111********1111^DOE/JOHN^2812?" + f + "\r"},
        {"number in the name",
         "%B4111********1111^DOE 4111111111111111/JOHN^2812?" + f + "|0|0|0000\r",
         "%B4111********1111^DOE 4111********1111/JOHN^2812?" + f + "|0|0|0000\r"},
        {"nothing to mask", "%B4111********1111^DOE/JOHN^2812?" + f + "|A1B2C3|0|0|0000\r",
         "%B4111********1111^DOE/JOHN^2812?" + f + "|A1B2C3|0|0|0000\r"},
        {"empty field 1", f + "\r", f + "\r"},
        {"number ending at the first separator", "4111111111111111" + f, "4111********1111" + f},
        // Not a reader message: the whole text is clear text, as for maskCardNumbers().
        {"cut before the key serial number's separator", "%B4111111111111111?" + f.chopped(1), {}},
        {"a command's answer", QStringLiteral("0003|4111111111111111\r"), {}},
        {"no separator", QStringLiteral("4111111111111111\r"), {}},
        {"empty", QString(), QString()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const QString masked = row.masked.isNull() ? maskCardNumbers(row.message) : row.masked;
        EXPECT_EQ(maskReaderMessage(row.message).toStdString(), masked.toStdString());
        EXPECT_EQ(maskReaderMessage(masked).toStdString(), masked.toStdString());
    }
    EXPECT_NE(maskCardNumbers(rows[5].message), rows[5].message); // the row masks digits
}

TEST(ReaderMessageMask, TakesFieldsAtTheSeparatorGiven)
{
    QString tabbed = "4111111111111111" + kFieldsAfterTheClearText;
    tabbed.replace(u'|', u'\t');
    EXPECT_EQ(maskReaderMessage(tabbed, QStringLiteral("\t")).toStdString(),
              ("4111********1111" + tabbed.mid(16)).toStdString());
    // With "|" the text has no field at all: all of it is clear text.
    EXPECT_EQ(maskReaderMessage(tabbed), maskCardNumbers(tabbed));
    EXPECT_EQ(maskReaderMessage(tabbed, QString()), maskCardNumbers(tabbed));
}

// Velorin-shell writes every message through the mask: a text without a number costs no copy.
TEST(CardNumberMask, HandsBackATextWithoutNumbersAsItIs)
{
    const QString text =
        QStringLiteral("%B5555********4444^DOE/JOHN^2812?|4111111111111113|9011880B07C1A2000017")
            .repeated(3);
    const QString masked = maskCardNumbers(text);
    EXPECT_EQ(masked, text);
    EXPECT_EQ(masked.constData(), text.constData());
    const QString message = "%B5555********4444^DOE/JOHN^2812?" + kFieldsAfterTheClearText;
    EXPECT_EQ(maskReaderMessage(message).constData(), message.constData());
}

} // namespace
