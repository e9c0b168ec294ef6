#pragma once

#include "command_line.h"

#include <QStringList>

#include <functional>

namespace velorin::cli {

class Output;

using SubcommandBody = std::function<int(const CommandLine &, Output &)>;

// Runs one subcommand: parses its words (a mistake ends it with ExitUsage), prints its help for
// --help, and turns a library error that escapes the body into ExitFailure with the error's
// number and text.
int runSubcommand(const char *name, const QStringList &words,
                  const QList<CommandLine::Option> &options, const char *help,
                  const SubcommandBody &body);

// The subcommands; words are those after the subcommand's name.
int portsCommand(const QStringList &words);
int monitorCommand(const QStringList &words);
int sendCommand(const QStringList &words);
int scanCommand(const QStringList &words);
int settingsCommand(const QStringList &words);
int simCommand(const QStringList &words);
int serveCommand(const QStringList &words);
int statusCommand(const QStringList &words);

} // namespace velorin::cli
