#pragma once

#include <velorin/card_swipe.h>
#include <velorin/velorin_global.h>

#include <QJsonObject>

namespace velorin {

// The one JSON form of a CardSwipe, which velorin serve's events and the velorin CLI's --json
// records carry (docs/protocol.md, the swipe object). A swipe writes every field of the value
// under its property's name: "message" (masked), "complete", "track1Masked" to "track3Masked",
// "track1Encrypted" to "track3Encrypted", "maskedNumber", "expiry", "firstName", "lastName",
// "firstNameMasked", "lastNameMasked", "deviceSerialNumber", "keySerialNumber", "sessionId",
// "fluxsignStatus", "fluxsignLength", "track1Length" to "track3Length" and
// "track1LengthMasked" to "track3LengthMasked" (25 keys). Any other message (an answer) writes
// "message" alone.
VELORIN_EXPORT QJsonObject swipeToJson(const CardSwipe &swipe);

// The value that form describes: a swipe when it has "complete", else a message that is none;
// what swipeToJson() wrote reads back as the same value (operator==). A key the form lacks
// leaves its field empty or 0, except the masked names of a form without them, written before
// they had keys, which are "firstName" and "lastName" (then the masked data's names). What it
// reads keeps the value's promise whoever wrote it: every text in clear (the masked tracks, the
// number, the expiry, the names) passes the masking rule, and the message is masked as
// swipeFrom() masks it (maskReaderMessage(): its clear-text field alone); the encrypted tracks
// (all digits or not), the serial numbers and the session id, which a payment needs as they
// are, are taken as they stand.
VELORIN_EXPORT CardSwipe swipeFromJson(const QJsonObject &object);

} // namespace velorin
