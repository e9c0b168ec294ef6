// velorin-sim: a virtual card reader on a pseudo-terminal. It answers every command it receives,
// sends swipes on request, and can misbehave on purpose (split or joined writes, silence, a
// hang-up) so that hosts and tests meet the link's hard cases. See docs/velorin-sim.md.
#include "decimal_number.h"
#include "text_escapes.h"
#include "virtual_reader.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace velorin::sim {
namespace {

volatile std::sig_atomic_t g_stopSignal = 0;
void onStopSignal(int signal) { g_stopSignal = signal; }

const char kUsage[] =
    "usage: velorin-sim [--ports-dir DIR --com N] [--reply TEXT] [--delay MS] | --version\n"
    "A virtual card reader on a pseudo-terminal; control lines on standard input.\n"
    "See man velorin-sim, or docs/velorin-sim.md in the source tree.\n";

std::optional<Options> parseArguments(int argc, char **argv, std::string *error)
{
    Options options;
    bool comGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (arg == "--version") {
            // The simulator stands apart from the library on purpose (a fault the two shared
            // would go unseen), so there is no library version to tell.
            std::puts("velorin-sim " VELORIN_VERSION
                      " (stands alone: it loads no Velorin library)");
            std::exit(0);
        }
        if (i + 1 >= argc) {
            *error = "missing value after " + arg;
            return std::nullopt;
        }
        const std::string value = argv[++i];
        if (arg == "--ports-dir") {
            options.portsDir = value;
        } else if (arg == "--com") {
            const auto n = parseNumber(value, 1, 255);
            if (!n) {
                *error = "--com takes a port number from 1 to 255";
                return std::nullopt;
            }
            options.com = *n;
            comGiven = true;
        } else if (arg == "--reply") {
            const auto reply = unescape(value, error);
            if (!reply)
                return std::nullopt;
            options.reply = *reply;
        } else if (arg == "--delay") {
            const auto ms = parseNumber(value, 0, 600000);
            if (!ms) {
                *error = "--delay takes milliseconds from 0 to 600000";
                return std::nullopt;
            }
            options.delayMs = *ms;
        } else {
            *error = "unknown option " + arg;
            return std::nullopt;
        }
    }
    if (options.portsDir.empty() != !comGiven) {
        *error = "--ports-dir and --com go together";
        return std::nullopt;
    }
    return options;
}

} // namespace
} // namespace velorin::sim

int main(int argc, char **argv)
{
    using namespace velorin::sim;
    std::string error;
    const std::optional<Options> options = parseArguments(argc, argv, &error);
    if (!options) {
        std::fprintf(stderr, "velorin-sim: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction stop
    {
    };
    stop.sa_handler = onStopSignal;
    ::sigaction(SIGTERM, &stop, nullptr);
    ::sigaction(SIGINT, &stop, nullptr);
    ::sigaction(SIGHUP, &stop, nullptr);

    VirtualReader reader(*options);
    if (!reader.start(&error)) {
        std::fprintf(stderr, "velorin-sim: %s\n", error.c_str());
        return 1;
    }
    return reader.run(g_stopSignal);
}
