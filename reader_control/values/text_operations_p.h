#pragma once

#include <velorin/runtime_error.h>

#include <QString>
#include <QStringView>
#include <QtAlgorithms>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The text operations that the parser and extraction share (LeadingNumber, which hosts use
// too, is declared in automation.h).
// Positions are 1-based and count UTF-16 characters; 0 means "not found".
namespace velorin {

// The index of ch in text at or after from (0 <= from <= size), -1 when there is none. Inline,
// as the parser searches once per field and the library's own search costs three calls each time.
inline qsizetype indexOfChar(QStringView text, char16_t ch, qsizetype from)
{
    const char16_t *const begin = text.utf16();
    const char16_t *const end = begin + text.size();
    const char16_t *p = begin + from;
#if defined(__SSE2__)
    // Sixteen characters a step: two compares packed into one mask of a bit per character.
    const __m128i wanted = _mm_set1_epi16(short(ch));
    const auto matches = [&](const char16_t *at) {
        return _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at)), wanted);
    };
    for (; end - p >= 16; p += 16) {
        const uint mask = uint(_mm_movemask_epi8(_mm_packs_epi16(matches(p), matches(p + 8))));
        if (mask != 0)
            return (p - begin) + qCountTrailingZeroBits(mask);
    }
    // The last few characters: the sixteen that end the text again, those before p masked off.
    if (p != end && end - begin >= 16) {
        const uint mask =
            uint(_mm_movemask_epi8(_mm_packs_epi16(matches(end - 16), matches(end - 8))))
            >> (p - (end - 16));
        return mask != 0 ? (p - begin) + qCountTrailingZeroBits(mask) : -1;
    }
#endif
    for (; p != end; ++p) {
        if (*p == ch)
            return p - begin;
    }
    return -1;
}

// FindFrom for a pattern of other than one character.
qint32 findTextFrom(const QString &text, const QString &pattern, qint32 start);

// First position of pattern in text at or after start; 0 when there is none, when start lies
// beyond the end of text or when text is empty. Raises 5 when start is below 1. Inline, for the
// parser's field walk.
inline qint32 FindFrom(const QString &text, const QString &pattern, qint32 start)
{
    if (start < 1)
        raiseError(InvalidProcedureCall);
    if (text.isEmpty() || start > text.size())
        return 0;
    // The parser searches for one character at a time: straight to the character search.
    if (pattern.size() == 1)
        return qint32(indexOfChar(text, pattern.front().unicode(), start - 1)) + 1;
    return findTextFrom(text, pattern, start);
}

// At most length characters of text from start on; empty when start lies beyond the end.
// Raises 5 when start is below 1 or length is negative.
QString CutText(const QString &text, qint32 start, qint32 length);

// CutText into a string that is kept from message to message: a part is copied into the storage
// `into` already has instead of a new one, so a field costs no allocation once its string has
// room. The result is the same text CutText gives (null and empty as it gives them).
void CutTextInto(QString &into, const QString &text, qint32 start, qint32 length);

// LeadingNumber of a part of a text, without copying it out.
double leadingNumber(QStringView text);

// The value as a signed 16-bit position or length; raises 6 outside -32768..32767.
qint16 checkedInt16(qint64 value);

} // namespace velorin
