#include "subcommand.h"

#include "exit_status.h"
#include "output.h"
#include "port_lookup.h"

#include <velorin/runtime_error.h>

#include <cstdio>

namespace velorin::cli {

int runSubcommand(const char *name, const QStringList &words,
                  const QList<CommandLine::Option> &options, const char *help,
                  const SubcommandBody &body)
{
    // Known before the words are parsed, so that even a usage error comes as JSON when asked.
    const qsizetype endOfOptions = words.indexOf(QStringLiteral("--"));
    const bool json = words.mid(0, endOfOptions < 0 ? words.size() : endOfOptions)
                          .contains(QStringLiteral("--json"));
    Output out(QString::fromLatin1(name), json);
    try {
        const CommandLine line(QString::fromLatin1(name), words, options);
        if (line.isSet("--help")) {
            std::fputs(help, stdout);
            return ExitSuccess;
        }
        return body(line, out);
    } catch (const UsageError &error) {
        out.usageError(error.message());
        return ExitUsage;
    } catch (const PortInUse &error) {
        // The library's error as it is, then who holds the port, as far as the system says.
        if (out.json()) {
            QJsonObject record{{QStringLiteral("type"), QStringLiteral("error")},
                               {QStringLiteral("number"), error.number()},
                               {QStringLiteral("description"), error.description()}};
            if (error.holder())
                record.insert(QStringLiteral("holder"), holderRecord(*error.holder()));
            out.report(record, QString());
        } else {
            out.failure(error.description(), error.number());
            out.failure(holderText(error.holder()));
        }
        return ExitFailure;
    } catch (const RuntimeError &error) {
        out.failure(error.description(), error.number());
        return ExitFailure;
    }
}

} // namespace velorin::cli
