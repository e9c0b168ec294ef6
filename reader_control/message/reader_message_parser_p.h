#pragma once

#include "message/card_fields_p.h"

#include <QString>

namespace velorin {

// Splits message at separator into `into`, field by field (masked card data, field 2, tracks
// 1-3, Fluxsign status and data, serial number, session id, KSN, an optional six-character
// field, two extra fields, up to four tail characters), then cuts the three masked tracks from
// field 1. Members are overwritten only as their field is taken; the walk stops at the first
// field it cannot take. True when everything was taken; never throws. Positions and lengths are
// 16-bit: a field beyond 32767 is one that cannot be taken.
bool parseReaderMessage(const QString &message, const QString &separator, CardFields &into);

} // namespace velorin
