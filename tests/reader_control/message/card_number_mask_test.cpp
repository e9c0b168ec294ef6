#include <velorin/card_number_mask.h>

#include <gtest/gtest.h>

#include <string>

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

} // namespace
