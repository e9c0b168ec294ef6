#pragma once

#include <velorin/velorin_global.h>

#include <QString>

namespace velorin {

// The text the control's sends write for command: one carriage return appended unless it is
// already the last character; with insertLength (SendData, SendDataSync) also the two-digit
// length field after the first two characters ("0003" -> "000103\r"). Raises 5 for an empty
// command or a character that does not fit one byte, 6 for a data part too long for the field:
// the errors for which the sends refuse a command.
VELORIN_EXPORT QString framedCommand(const QString &command, bool insertLength);

// Raises 5, naming the character and its position, when command holds a line end (a carriage
// return before its last character, a line feed anywhere) or terminator (the character that
// ends the reader's messages) other than a last carriage return: on the line it is two
// commands, and every answer after it would be taken for the next command's. The control's
// own sends frame such a command as it is; the Reader and the tools refuse it.
VELORIN_EXPORT void requireOneCommand(const QString &command, const QString &terminator);

} // namespace velorin
