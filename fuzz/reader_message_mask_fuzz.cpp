// Feeds arbitrary text to the reader-message mask at a separator of one or two characters, and
// checks it against a plain walk over the fields: a text with the ten fields of a swipe comes
// back with field 1 as maskCardNumbers() masks it and every character after it exactly as it
// was; any other text as maskCardNumbers() masks the whole; masking again changes nothing.
#include <velorin/card_number_mask.h>

#include "fuzz_values.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

using namespace velorin;

namespace {

// Field 1's length by a plain walk, as the parser takes fields: separator n is looked for from
// the character after separator n - 1 begins; -1 when the text holds fewer than ten.
qsizetype plainClearTextLength(const QString &text, const QString &separator)
{
    qsizetype first = -1, found = 0;
    for (qsizetype at = 0; at + separator.size() <= text.size() && found < 10; ++at) {
        if (QStringView(text).sliced(at, separator.size()) != separator)
            continue;
        if (found++ == 0)
            first = at;
        // The next search starts one character on, overlapping a separator of two.
    }
    return found == 10 ? first : -1;
}

// Mostly the characters that matter: digits, the separators, blanks and dashes, track marks.
QString fromAlphabet(const uint8_t *data, size_t size)
{
    return fuzzing::fromAlphabet("0123456789012345678901234567890123456789||||| -;%^=?D\r", data,
                                 size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses the separator ("|", "||" or "4", a digit the mask may touch) and
    // whether the rest is Latin-1 or read through the alphabet.
    static const char *const separators[] = {"|", "||", "4"};
    const QString separator = QString::fromLatin1(separators[(data[0] >> 1) % 3]);
    const QString text = data[0] % 2 == 0
        ? QString::fromLatin1(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1))
        : fromAlphabet(data + 1, size - 1);
    const QString masked = maskReaderMessage(text, separator);
    const qsizetype clear = plainClearTextLength(text, separator);
    if (clear < 0) {
        if (masked != maskCardNumbers(text))
            std::abort();
    } else if (masked.left(clear) != maskCardNumbers(text.left(clear))
               || QStringView(masked).sliced(clear) != QStringView(text).sliced(clear)) {
        std::abort();
    }
    if (maskReaderMessage(masked, separator) != masked)
        std::abort();
    return 0;
}
