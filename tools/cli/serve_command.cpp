// velorin serve: the machine's readers shared with every program and web page of the user's.
#include "exit_status.h"
#include "interrupts.h"
#include "output.h"
#include "port_lookup.h"
#include "subcommand.h"

#include "service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QSettings>

namespace velorin::cli {

namespace {

// The option names here are the ones serveCommand() lists and serveReaders() asks for, and the
// names in parentheses are the configuration keys serveReaders() reads, so a renamed option or key
// has to change in each of those places.
const char kHelp[] =
    R"(Usage: velorin serve [--port PORT ...] [--config FILE] [--listen N] [--socket PATH]
                     [--allow-origin ORIGIN ...] [--allow-send ORIGIN ...] [--settings TEXT]
                     [--json]

Owns the readers and shares them with every program and web page of yours at once: each
subscribed client gets every swipe, commands from several clients are sent one at a time, each
answer goes to the client that asked. A lost link is reopened as soon as the device is back.
Clients connect over
  a WebSocket on ws://127.0.0.1:8750/ and ws://[::1]:8750/ (loopback only), and
  a Unix socket, $XDG_RUNTIME_DIR/velorin/serve.sock, one JSON object per line,
and speak the protocol of docs/protocol.md; velorin.js and the Python module velorin are
clients. Only your own processes are served. A clear card number never leaves the service.

Options (each may also be set in the configuration file, section [serve]):
  --port PORT          a reader to serve: COM5, 5, or a device path the ports folder names;
                       again for more readers                            (ports = COM5, COM6)
  --config FILE        the configuration file; default ~/.config/velorin/serve.ini when it exists
  --listen N           the WebSocket's port, default 8750; 0 picks a free one      (listen)
  --socket PATH        the Unix socket instead of the default one                  (socket)
  --allow-origin URL   a web page origin that may connect, as the browser sends it
                       (http://localhost:8000); again for more; none by default  (allowOrigin)
  --allow-send URL     an origin that may also send commands and scan, which can change the
                       reader's settings; allows it to connect too                (allowSend)
  --settings TEXT      line settings, default 9600,N,8,1                     (lineSettings)
  --json               one JSON object per line about the service itself

Ctrl-C or SIGTERM ends it (systemctl --user stop velorin).
Exit status: 0 ended by a signal; 1 it could not listen; 2 usage.
)";

// Reads a list from the configuration in either spelling. QSettings splits an unquoted ports =
// COM5, COM6 into two items itself, while a quoted "COM5, COM6" comes back as one text and is
// split here. A missing key gives an empty list.
QStringList listValue(const QSettings &config, const char *key)
{
    const QVariant value = config.value(QLatin1String(key));
    QStringList items = value.toStringList();
    if (items.size() == 1)
        items = items.first().split(QLatin1Char(','));
    QStringList trimmed;
    // Blank items are dropped, so "COM5,," gives just COM5 and an empty value counts as not set.
    for (const QString &item : std::as_const(items)) {
        if (!item.trimmed().isEmpty())
            trimmed.append(item.trimmed());
    }
    return trimmed;
}

// The path is returned whether or not the file exists; serveReaders() insists on the file only
// when --config names it.
QString defaultConfigFile()
{
    const QString configHome =
        qEnvironmentVariable("XDG_CONFIG_HOME", QDir::homePath() + QStringLiteral("/.config"));
    return configHome + QStringLiteral("/velorin/serve.ini");
}

// Brings each origin into the form serve::normalizedOrigin() gives it. The first text that is no
// origin ends the whole command with a usage error instead of being skipped, so a mistyped entry
// cannot go unnoticed.
QStringList origins(const QStringList &given)
{
    QStringList normalized;
    for (const QString &origin : given) {
        const QString one = serve::normalizedOrigin(origin);
        if (one.isEmpty())
            throw UsageError(
                QStringLiteral(
                    "\"%1\" is not an origin (scheme://host[:port], as http://localhost:8000)")
                    .arg(origin));
        normalized.append(one);
    }
    return normalized;
}

// Gathers the options, starts the service and blocks in the event loop until a signal ends it. A
// setting comes from the command line first, then from the configuration file, then from a
// default. The option checks made here come before the Service is constructed, so a usage error
// they raise leaves nothing half started.
int serveReaders(const CommandLine &line, Output &out)
{
    line.expectPositional(0, 0, "");
    const QString configFile =
        line.isSet("--config") ? line.value("--config") : defaultConfigFile();
    // A missing default file is no error: QSettings reads it as empty and the defaults apply.
    if (line.isSet("--config") && !QFileInfo(configFile).isFile())
        throw UsageError(QStringLiteral("no configuration file %1").arg(configFile));
    QSettings config(configFile, QSettings::IniFormat);
    config.beginGroup(QStringLiteral("serve"));

    // The command line replaces the file's list as a whole, the two are not merged: with ports =
    // COM5, COM6 in the file and --port COM7 given, COM7 alone is served.
    const auto given = [&](const char *option, const char *key) {
        const QStringList values = line.values(option);
        return values.isEmpty() ? listValue(config, key) : values;
    };
    serve::ServiceOptions options;
    for (const QString &port : given("--port", "ports")) {
        const PortChoice choice = choosePort(port);
        if (choice.privateMap) {
            throw UsageError(
                QStringLiteral("%1 is not in the ports folder; the service serves ports by "
                               "number: name it there first (velorin ports)")
                    .arg(port));
        }
        // Two spellings that lead to the same number, such as COM5 and 5, give one entry, kept at
        // its first place.
        if (!options.ports.contains(choice.number))
            options.ports.append(choice.number);
    }
    if (options.ports.isEmpty())
        throw UsageError(
            QStringLiteral("no reader to serve: give --port COM5, or ports = COM5 in %1")
                .arg(configFile));

    // Kept as text so that "not given" (empty) stays distinct from 0, which is a valid choice and
    // asks for a free port.
    const QString listen = line.isSet("--listen")
        ? line.value("--listen")
        : config.value(QStringLiteral("listen")).toString();
    if (!listen.isEmpty()) {
        bool ok = false;
        const uint port = listen.toUInt(&ok);
        // The range is checked before the cast to quint16, which would turn 65536 into 0 and so
        // ask for a free port. A negative or non-numeric text already fails in toUInt(). A value
        // from the file passes the same check, though the message names --listen.
        if (!ok || port > 65535)
            throw UsageError(
                QStringLiteral("--listen takes a port number from 0 to 65535, not \"%1\"")
                    .arg(listen));
        options.webSocketPort = quint16(port);
    }
    options.socketPath = line.isSet("--socket") ? line.value("--socket")
                                                : config.value(QStringLiteral("socket")).toString();
    // An empty path, from either source, means the default socket. That one may be empty too, and
    // then there is nowhere to listen.
    if (options.socketPath.isEmpty()) {
        options.socketPath = serve::defaultSocketPath();
        if (options.socketPath.isEmpty())
            throw UsageError(QStringLiteral(
                "XDG_RUNTIME_DIR is not set (no login session?): give --socket PATH"));
    }
    // The two lists are checked and passed on separately; an origin given for sending is not
    // copied into the allowed list here.
    options.origins.allowedSend = origins(given("--allow-send", "allowSend"));
    options.origins.allowed = origins(given("--allow-origin", "allowOrigin"));
    // Stays empty when neither source sets it; no default is filled in at this point.
    options.lineSettings = line.isSet("--settings")
        ? line.value("--settings")
        : config.value(QStringLiteral("lineSettings")).toString();

    // Declared before the service and therefore destroyed after it, so the handler stays in place
    // while the service is torn down. The callback just makes exec() return ExitSuccess; the
    // cleanup then follows the normal way out of this function.
    const Interrupts interrupts([](int) { QCoreApplication::exit(ExitSuccess); });
    serve::Service service(options);
    // start() reports failure as a text, and an empty one means success.
    if (const QString failure = service.start(); !failure.isEmpty()) {
        out.failure(failure);
        return ExitFailure;
    }
    QStringList names;
    // Named from the numbers, so a port given as 5 or as a device path is shown in the COM form
    // too.
    for (const qint32 port : std::as_const(options.ports))
        names.append(QStringLiteral("COM%1").arg(port));
    // Asked of the service and not taken from the options: with --listen 0 the port is known only
    // once start() has picked one.
    const QString webSocket = QStringLiteral("ws://127.0.0.1:%1/").arg(service.webSocketPort());
    out.report({{QStringLiteral("type"), QStringLiteral("listening")},
                {QStringLiteral("ports"), QJsonArray::fromStringList(names)},
                {QStringLiteral("webSocket"), webSocket},
                {QStringLiteral("webSocketPort"), service.webSocketPort()},
                {QStringLiteral("socket"), service.socketPath()}},
               QStringLiteral("Serving %1 on %2 and %3; Ctrl-C ends.")
                   .arg(names.join(QStringLiteral(", ")), webSocket, service.socketPath()));
    const int status = QCoreApplication::exec();
    // Written while the service object still exists; it is destroyed when this function returns.
    out.report({{QStringLiteral("type"), QStringLiteral("stopped")}}, QStringLiteral("Stopped."));
    return status;
}

} // namespace

// The table holds the options that take a value, each with the placeholder the help shows for it.
int serveCommand(const QStringList &words)
{
    return runSubcommand("serve", words,
                         {{"--port", "PORT"},
                          {"--config", "FILE"},
                          {"--listen", "N"},
                          {"--socket", "PATH"},
                          {"--allow-origin", "URL"},
                          {"--allow-send", "URL"},
                          {"--settings", "TEXT"}},
                         kHelp, serveReaders);
}

} // namespace velorin::cli
