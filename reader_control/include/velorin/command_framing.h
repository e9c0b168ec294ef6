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

} // namespace velorin
