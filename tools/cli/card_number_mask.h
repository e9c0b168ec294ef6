#pragma once

#include <QString>

namespace velorin::cli {

// The text with every clear card number in it masked as a reader masks one: the first four and
// the last four digits stay, the digits between become "*", so the length is unchanged.
// A clear card number is a run of 13 to 19 decimal digits that passes the Luhn check and stands
// on its own: not inside a longer hexadecimal word (so encrypted fields, which are hexadecimal,
// are left alone), a "B" right after "%" (the format code of track 1) counting as a boundary.
// An encrypting reader never sends one; this keeps the tool from printing it should a reader
// send clear tracks all the same.
QString maskCardNumbers(const QString &text);

} // namespace velorin::cli
