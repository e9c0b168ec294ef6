// Feeds arbitrary text to the card-number mask, and checks what it promises against a plain
// search of every candidate: the length is kept, only digits turn into "*", masking again
// changes nothing, and no candidate that passes the Luhn check is left.
#include <velorin/card_number_mask.h>

#include "fuzz_values.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

using namespace velorin;

namespace {

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

bool passesLuhn(const int *digits, int count)
{
    int sum = 0;
    for (int k = 0; k < count; ++k) {
        int d = digits[count - 1 - k];
        if (k % 2 == 1)
            d = d * 2 > 9 ? d * 2 - 9 : d * 2;
        sum += d;
    }
    return sum % 10 == 0;
}

// From every digit, the 13 to 19 digits that follow it one after the other or apart by one
// blank or "-": none may pass.
bool holdsPassingCandidate(const QString &text)
{
    for (qsizetype start = 0; start < text.size(); ++start) {
        if (!isDigit(text.at(start)))
            continue;
        int digits[19];
        int count = 0;
        qsizetype at = start;
        while (count < 19) {
            digits[count++] = text.at(at).unicode() - u'0';
            if (count >= 13 && passesLuhn(digits, count))
                return true;
            if (at + 1 < text.size() && isDigit(text.at(at + 1)))
                at += 1;
            else if (at + 2 < text.size() && (text.at(at + 1) == u' ' || text.at(at + 1) == u'-')
                     && isDigit(text.at(at + 2)))
                at += 2;
            else
                break;
        }
    }
    return false;
}

// Mostly the characters that matter to the mask, so that long candidates are common.
QString fromAlphabet(const uint8_t *data, size_t size)
{
    return fuzzing::fromAlphabet("0123456789012345678901234567890123456789 -  -*=DF^%;?\x1b", data,
                                 size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses: the rest as Latin-1 text, or read through the alphabet.
    const QString text = data[0] % 2 == 0
        ? QString::fromLatin1(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1))
        : fromAlphabet(data + 1, size - 1);
    const QString masked = maskCardNumbers(text);
    if (masked.size() != text.size())
        std::abort();
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (masked.at(i) != text.at(i) && !(isDigit(text.at(i)) && masked.at(i) == u'*'))
            std::abort();
    }
    if (maskCardNumbers(masked) != masked)
        std::abort();
    if (holdsPassingCandidate(masked))
        std::abort();
    return 0;
}
