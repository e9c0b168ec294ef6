#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <exception>

// The reader's message format, taken apart: tracks, names and elements of a message or of its
// fields. Pure text operations; nothing here touches a port.
// Positions and lengths in the track selector and the element finder are 16-bit: one beyond
// -32768..32767 fails with 6 "Overflow". Other failures are those of FindFrom and CutText (5),
// a missing occurrence (9) and a count that is not a number (13).

namespace velorin {

// Track 0: whole; 1..3: t1..t3; 4: first "#" through the next "?" of whole; 5: the same from
// "!"; any other number: "". Raises when the mark of 4 or 5 is missing, or not first and
// without a "?" after it.
QString SelectTrack(qint16 trackNumber, const QString &whole, const QString &t1, const QString &t2,
                    const QString &t3);

// The names of a track 1 in format A or B (the character after the first "%"); "" for any
// other format. The first name loses its surrounding spaces, the last name keeps them.
// Raise when the "/" or "^" around the name is missing.
QString ExtractFirstName(const QString &track);
QString ExtractLastName(const QString &track);

// Every position of ch in text, ascending; the single entry 0 when ch does not occur.
QList<qint32> FindAllPositions(const QString &ch, const QString &text);

// The element of text located from a reference character: refChar names the reference
// by its first character and its length ("^^" is the second "^"); numDigits is a count, or
// else names an end reference the same way. Forward the element starts displacement
// characters after the reference; backward it ends displacement characters before it.
// directionBack: nullptr when the caller left it out (then backward exactly for "?"); a
// Boolean true or a number equal to -1 means backward. Raises on a missing occurrence, an
// empty refChar or numDigits, a negative count or a 16-bit overflow.
QString ExtractElement(const QString &text, const QString &refChar, qint16 displacement,
                       const QString &numDigits, const QVariant *directionBack);

// Elements 0..7 of an array-valued session id as upper-case hexadecimal, two digits at least
// each (a negative Integer as four digits, other negatives as eight). Raises 13 when the id is
// no array or an element no number, 9 when it has fewer than eight elements.
QString SessionIdHex(const QVariant &sessionId);

// From the first sentinel of text through the first "?" at or after it, both included.
// Fails when the sentinel is missing, or when no "?" follows a sentinel that is not the first
// character (with the sentinel first and no "?", the cut is empty).
QString CutFromSentinel(const QString &text, const QString &sentinel);
// The same without raising, for the parser, to which a failed cut is an ordinary outcome: 0 with
// the cut in `cut`, or the number of the error CutFromSentinel raises (`cut` then unchanged).
qint32 tryCutFromSentinel(const QString &text, const QString &sentinel, QString &cut);

// Runs an extraction; any failure inside it gives the empty text, as the control's extraction
// members and the card-swipe value answer one.
template <typename Extraction>
QString trapped(Extraction &&extraction)
{
    try {
        return extraction();
    } catch (const std::exception &) {
        return QString();
    }
}

} // namespace velorin
