// velorin: the reader from a terminal, for the people who set up and test readers. See
// docs/velorin-cli.md.
#include "exit_status.h"
#include "subcommand.h"

#include <velorin/version.h>

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

namespace {

// Printed with fputs, not as a format string, so a percent sign in it would need no doubling. The
// text starts right after the opening parenthesis, which avoids a blank first line. Nothing
// derives it from kCommands: a subcommand added, renamed or removed there has to be changed here
// by hand.
const char kHelp[] = R"(Usage: velorin COMMAND [OPTIONS]

The card reader from a terminal: which port it is on, whether swipes arrive, what a command
answers. Each command takes --help, and --json for one JSON object per line.

Commands:
  ports              the ports the reader control can open, and whether each is in use
  monitor PORT       every message from the reader as it arrives (masked fields only)
  send PORT COMMAND  one command, framed as the control frames it, and its answer
  scan               the port scan: which port a reader answers on
  settings           the per-user settings: list, get KEY, set KEY VALUE, unset KEY
  sim                a virtual reader as the next free port, to try all this without one
  serve              share readers with every program and web page of yours (WebSocket,
                     Unix socket; docs/protocol.md)
  status             what the running velorin serve holds: readers, clients, refusals

PORT is COM5, 5, or a device path; monitor and send take $VELORIN_PORT, else the saved setting
Port, when it is left out. Ports are numbered by the ports folder ($VELORIN_PORTS_DIR, else
~/.config/velorin/ports) and the serial devices detected; `velorin ports --add` writes entries.
While velorin serve holds a port, monitor, send and scan go through it (--direct: not), so
several of them use the reader at once.

--version prints the version of velorin and of the Velorin library it runs with.

Colour is used only when the output is a terminal (and NO_COLOR is not set).

Exit status: 0 success; 1 failure (the port cannot be used, the link was lost, nothing found);
2 usage; 3 time-out (no answer, no message); 130 interrupted by Ctrl-C during a send or a scan.
A second Ctrl-C (or SIGTERM) ends any command at once, whatever it waits on, with 130.

Try it without a reader:   velorin sim          (in one terminal; then type swipe)
                           velorin monitor COM1 (in another, with the number sim gave)
)";

// One row of the dispatch table: the word typed after velorin, and the function that gets the
// words after it. What the function returns becomes the exit status of the process.
struct Command
{
    const char *name;
    int (*run)(const QStringList &words);
};

// main() compares names exactly, so neither an abbreviation nor another letter case finds a row.
constexpr Command kCommands[] = {
    {"ports", velorin::cli::portsCommand},       {"monitor", velorin::cli::monitorCommand},
    {"send", velorin::cli::sendCommand},         {"scan", velorin::cli::scanCommand},
    {"settings", velorin::cli::settingsCommand}, {"sim", velorin::cli::simCommand},
    {"serve", velorin::cli::serveCommand},       {"status", velorin::cli::statusCommand},
};

} // namespace

// Answers help and version requests itself and passes everything else to the subcommand named by
// the first word.
int main(int argc, char **argv)
{
    // A reader of our output that goes away shows as a failed write, not as a signal that ends
    // the tool before it closes its port.
    std::signal(SIGPIPE, SIG_IGN);
    // Created before anything else of Qt is used here: arguments() needs the application object,
    // and so does the event processing of the subcommands.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velorin"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELORIN_VERSION));

    QStringList arguments = QCoreApplication::arguments().mid(1);
    // "velorin help monitor" is "velorin monitor --help".
    if (arguments.size() == 2 && arguments.at(0) == QLatin1String("help"))
        arguments = {arguments.at(1), QStringLiteral("--help")};
    // value(0) gives an empty string for an empty list, where at(0) would be out of range. "help"
    // followed by two or more words is not rewritten above, so it gets the general help.
    const QString first = arguments.value(0);
    if (first.isEmpty() || first == QLatin1String("--help") || first == QLatin1String("-h")
        || first == QLatin1String("help")) {
        // Help that was asked for is a result and goes to stdout with success. Without a command
        // it is a usage error, and stderr keeps it out of a pipe that expects output.
        std::fputs(kHelp, first.isEmpty() ? stderr : stdout);
        return first.isEmpty() ? velorin::cli::ExitUsage : velorin::cli::ExitSuccess;
    }
    // Recognised only as the first word; after a subcommand's name it is left to that subcommand.
    if (first == QLatin1String("--version")) {
        std::printf("%s\n",
                    qUtf8Printable(velorin::versionLine(QStringLiteral("velorin"),
                                                        QStringLiteral(VELORIN_VERSION))));
        return velorin::cli::ExitSuccess;
    }
    // mid(1) drops the subcommand's own name, so "send COM5 X" runs sendCommand with "COM5" and
    // "X".
    for (const Command &command : kCommands) {
        if (first == QLatin1String(command.name))
            return command.run(arguments.mid(1));
    }
    std::fprintf(stderr, "velorin: unknown command \"%s\"\nSee velorin --help.\n",
                 qUtf8Printable(first));
    return velorin::cli::ExitUsage;
}
