#pragma once

#include <QString>

// How the four sends frame a command before it goes out. Pure text operations that fail with
// numbered run-time errors; they know nothing of ports.
namespace velorin {

// Rule A: the command ending in one carriage return (appended unless it is already the last
// character). Raises 5 for an empty command.
QString withTerminator(const QString &command);

// Rule B, on a command that already ends in its carriage return: a two-digit field after the
// first two characters counting the bytes of the data part (the rest, written as two
// characters per byte): "0003\r" -> "000103\r". Raises 6 when the data part is longer than a
// 16-bit count allows.
QString withLengthField(const QString &command);

// Raises 5 when a character does not fit the one byte it is sent as.
void requireSingleByteCharacters(const QString &command);

} // namespace velorin
