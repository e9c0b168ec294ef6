#pragma once

#include <velorin/velorin_global.h>

#include <QString>
#include <QStringView>

namespace velorin {

// The text with every card number that could be in it masked, as a reader masks one: for a
// text in clear (the masked card data of a swipe, the names, a command's answer), should a
// reader send a number in it. Whole reader messages go through maskReaderMessage(), which
// applies this to their clear-text field alone.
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
// Blind to what a text is: run over ciphertext or an identifier it would alter one in ten
// (hexadecimal holds Luhn-passing digit runs), which is why it is for clear text only. Linear
// in the text's length.
VELORIN_EXPORT QString maskCardNumbers(QStringView text);
// The same; a text with nothing to mask comes back as itself, shared, without a copy.
VELORIN_EXPORT QString maskCardNumbers(const QString &text);

// A message of the reader as a program may show or forward it: the one rule every face of the
// library's programs writes a message by.
//
// A reader message is a text that holds the ten fields a card swipe is read from, each closed
// by separator (masked card data, field 2, the three encrypted tracks, Fluxsign status and
// data, the reader's serial number, the session id, the key serial number), whatever follows
// them. Its first field is the only one in clear: the masked tracks with the card holder's
// name, where a reader without encryption puts the clear number. That field is masked as
// maskCardNumbers() masks a text; every other character (the encrypted tracks, whether or not
// they hold a letter, the Fluxsign data, the serial numbers, the session id, the fields after
// them and the terminator) comes back exactly as the reader sent it, since the payment that
// decrypts them needs them so.
//
// Any other text (a command's answer, a short notice, a text cut off before its tenth
// separator) goes through maskCardNumbers() whole. The length never changes, masking again
// changes nothing, and a message with nothing to mask comes back shared, without a copy.
VELORIN_EXPORT QString maskReaderMessage(const QString &message,
                                         const QString &separator = QStringLiteral("|"));

// Whether text looks like a track as the reader encrypts it: hexadecimal digits only, at least
// one of them a letter, and not beginning with a card number (13 to 19 digits passing the Luhn
// check) followed by "D", "d" or "=", as a clear ISO or EMV track 2 does.
//
// A guess, kept for the programs that call it: an encrypted track can be all digits, so the
// library no longer decides by it. What to mask is decided by where a text stands in the
// message (maskReaderMessage()).
VELORIN_EXPORT bool looksEncrypted(QStringView text);

} // namespace velorin
