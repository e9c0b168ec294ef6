#pragma once

#include <velorin/velorin_global.h>

#include <QString>
#include <QStringView>

namespace velorin {

// The text with every card number that could be in it masked, as a reader masks one: for
// whatever a program shows or sends of a swipe (messages, tracks, names), should a reader send
// a number in clear.
//
// A candidate is any stretch of 13 to 19 decimal digits ("0"-"9") in which two neighbouring
// digits are adjacent or apart by one blank or one "-" ("4111 1111 1111 1111"), whatever
// stands around it: inside a longer digit run (track 3's ";01" and the number, a number and its
// expiry date), beside a letter ("%b", "%A", an EMV "D" separator or "F" padding) or in a
// hexadecimal word. Every candidate that passes the Luhn check is masked: its digits except
// the first four and the last four become "*", separators and everything else stay, so the
// length never changes. Candidates may overlap in a long run; the masked digits are the union
// of theirs. The result holds no candidate that passes the check, so masking it again changes
// nothing.
//
// Wider than a reader's own masking on purpose: encrypted hexadecimal text may lose a few
// digits to it, which is harmless in a text meant for people. Linear in the text's length.
VELORIN_EXPORT QString maskCardNumbers(QStringView text);
// The same; a text with nothing to mask comes back as itself, shared, without a copy.
VELORIN_EXPORT QString maskCardNumbers(const QString &text);

// Whether text looks like a track as the reader encrypts it, which the mask would spoil and
// which holds no card number to hide: hexadecimal digits only, at least one of them a letter
// (among so many digits a letter always turns up), and not beginning with a card number (13 to
// 19 digits passing the Luhn check) followed by "D", "d" or "=", as a clear ISO or EMV track 2
// does. CardSwipe keeps its encrypted tracks, and velorin-shell writes a whole value, by this
// test; all else goes through maskCardNumbers().
VELORIN_EXPORT bool looksEncrypted(QStringView text);

} // namespace velorin
