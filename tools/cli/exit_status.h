#pragma once

namespace velorin::cli {

// What every subcommand ends with; documented in `velorin --help` and docs/velorin-cli.md.
enum ExitStatus : int {
    ExitSuccess = 0,
    ExitFailure = 1,       // the port could not be used, the link was lost, nothing found, ...
    ExitUsage = 2,         // the command line is wrong
    ExitTimedOut = 3,      // no (complete) answer, or no message, within the time-out
    ExitInterrupted = 130, // Ctrl-C in a send or a scan, a second one in anything (128 + SIGINT)
};

} // namespace velorin::cli
