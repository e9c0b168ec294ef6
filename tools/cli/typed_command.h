#pragma once

#include <QString>

namespace velorin::cli {

// How long a typed command waits for its answer when nothing else is asked (send's --timeout,
// every line of a monitor session).
constexpr int kAnswerTimeoutMs = 1000;

// The command a person typed (on send's command line, or as a line of a monitor session):
// printable ASCII with the simulator's escapes \r \n \t \\ and \xHH. The characters it stands
// for, ready for framedCommand(); raises UsageError saying what is wrong (a character that is
// not printable ASCII, a malformed escape, nothing at all).
QString typedCommand(const QString &typed);

// Raises UsageError when command's data part (what follows its first two characters, its last
// carriage return aside) is too long for the two-digit length field: more than 198 characters,
// 99 bytes. The control would write the count's last two digits.
void requireLengthFieldFits(const QString &command);

} // namespace velorin::cli
