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

} // namespace velorin::cli
