// velorin serve: the machine's readers shared with every program and web page of the user's.
#include "exit_status.h"
#include "interrupts.h"
#include "output.h"
#include "port_lookup.h"
#include "subcommand.h"

#include "metrics_listener.h"
#include "serve_config.h"
#include "service.h"
#include "socket_folder.h"
#include "websocket_gate.h"

#include "service_log.h"
#include <velorin/runtime_error.h>
#include <velorin/user_folders.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>

namespace velorin::cli {

namespace {

// Turns the command line and the configuration file into the options of a Service, and then either
// checks them or runs the service until a signal ends it. Problems are gathered in one list
// instead of stopping at the first: with --check they are reported together with those found by
// trying to listen, and otherwise any of them is a usage error. In a normal run the records the
// service logs while starting are held back until the line saying where it listens is out, and
// later ones are told at once. The signal handler only ends the event loop, so the service is
// destroyed in the normal way when serveReaders returns.
const char kHelp[] =
    R"(Usage: velorin serve [--port PORT ...] [--config FILE] [--listen N] [--socket PATH]
                     [--allow-origin ORIGIN ...] [--allow-send ORIGIN ...] [--settings TEXT]
                     [--metrics-listen ADDRESS:PORT] [--max-clients N] [--check] [--json]

Owns the readers and shares them with every program and web page of yours at once: each
subscribed client gets every swipe, commands from several clients are sent one at a time, each
answer goes to the client that asked. A lost link is reopened as soon as the device is back
(that device only: another one under its name is reported, not opened). Clients connect over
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
  --metrics-listen ADDRESS:PORT
                       also serve GET /metrics (and nothing else) there, for a fleet's
                       Prometheus: 0.0.0.0:9750; off by default                (metricsListen)
  --max-clients N      clients at once, default 256; one more is refused (9107)   (maxClients)
  --check              check the configuration and exit: a line for each problem (the
                       readers, the origins, the port taken, the socket's folder)
  --json               one JSON object per line about the service itself

What happens is told as it happens, one line each on standard error (in the journal when the
unit runs it), or as JSON records on standard output with --json: a reader open, lost, back or
refused; a client connected, named, gone, cut, or refused with the reason. Never card data.
http://127.0.0.1:8750/ shows the status (also /status.json, /metrics; velorin status).

Ctrl-C or SIGTERM ends it (systemctl --user stop velorin).
Exit status: 0 ended by a signal (--check: no problem); 1 it could not listen (--check: a
problem); 2 usage.
)";

// Each client holds a descriptor, and the kernel's limit of them is the user's to raise.
constexpr int kMostClients = 65536;

// Accepts a setting stored as a list or as one string. A string becomes a list of one item, which
// is split at the commas, and blank items are dropped: "COM5, COM6," gives COM5 and COM6. A
// missing setting gives an empty list. In a list of several items the items are trimmed but not
// split again.
QStringList listValue(const QVariant &value)
{
    QStringList items = value.toStringList();
    if (items.size() == 1)
        items = items.first().split(QLatin1Char(','));
    QStringList trimmed;
    for (const QString &item : std::as_const(items)) {
        if (!item.trimmed().isEmpty())
            trimmed.append(item.trimmed());
    }
    return trimmed;
}

// Beside the library's own files: an empty or relative $XDG_CONFIG_HOME counts as unset.
QString defaultConfigFile() { return userConfigFolder() + QStringLiteral("/velorin/serve.ini"); }

// Brings each origin into its normalized form. One that cannot be normalized is left out and adds
// a line to problems, quoted as it was given, and the rest are still gone through, so one call
// finds all the bad ones.
QStringList origins(const QStringList &given, QStringList *problems)
{
    QStringList normalized;
    for (const QString &origin : given) {
        const QString one = serve::normalizedOrigin(origin);
        if (one.isEmpty())
            problems->append(
                QStringLiteral(
                    "\"%1\" is not an origin (scheme://host[:port], as http://localhost:8000)")
                    .arg(origin));
        else
            normalized.append(one);
    }
    return normalized;
}

// The service's options from the command line and the configuration file, with every problem
// found on the way (each a line, so that --check can list them all).
serve::ServiceOptions readOptions(const CommandLine &line, QString *configFile,
                                  QStringList *problems)
{
    *configFile = line.isSet("--config") ? line.value("--config") : defaultConfigFile();
    // The second argument tells whether the file was named with --config or is the default one,
    // which need not exist.
    const ServeConfig config = readServeConfig(*configFile, line.isSet("--config"));
    // Added before the options are looked at, so the file's own problems come first in the list,
    // and they also count in the "no reader to serve" test below.
    problems->append(config.problems);
    // The command line replaces the file's list as a whole; the two are not merged. With ports =
    // COM6, COM7 in the file, "--port COM5" serves COM5 alone. Values from the command line are
    // not split at commas; the option is repeated instead.
    const auto given = [&](const char *option, const char *key) {
        const QStringList values = line.values(option);
        return values.isEmpty() ? listValue(config.values.value(QLatin1String(key))) : values;
    };
    // An option present on the command line wins over the file. When neither gives a value the
    // result is an empty string, which the code below takes as not given.
    const auto single = [&](const char *option, const char *key) {
        return line.isSet(option) ? line.value(option)
                                  : config.values.value(QLatin1String(key)).toString();
    };

    // Starts with the defaults of ServiceOptions. The WebSocket's port and the client limit are
    // set below only when a value was given, so those defaults hold otherwise.
    serve::ServiceOptions options;
    for (const QString &port : given("--port", "ports")) {
        // The try is inside the loop so that a bad port costs only itself: its message becomes a
        // line in problems, and the ports after it are still examined.
        try {
            const PortChoice choice = choosePort(port);
            if (choice.privateMap) {
                problems->append(
                    QStringLiteral("%1 is not in the ports folder; the service serves ports by "
                                   "number: name it there first (velorin ports)")
                        .arg(port));
            } else if (!options.ports.contains(choice.number)) {
                // Reached once for each number, so COM5 and 5 together give one reader.
                options.ports.append(choice.number);
            }
        } catch (const UsageError &error) {
            problems->append(error.message());
        } catch (const RuntimeError &error) {
            problems->append(error.description());
        }
    }
    // Said only when nothing else is wrong. If the one port given was refused, its own line
    // already explains the empty list, and a second line would mislead.
    if (options.ports.isEmpty() && problems->isEmpty())
        problems->append(
            QStringLiteral("no reader to serve: give --port COM5, or ports = COM5 in %1")
                .arg(*configFile));

    if (const QString listen = single("--listen", "listen"); !listen.isEmpty()) {
        bool ok = false;
        const uint port = listen.toUInt(&ok);
        // Text that is not a number, or is negative, fails in toUInt, and 70000 is caught by the
        // comparison, so the cast to quint16 below cannot cut anything off. 0 passes, and asks for
        // a free port.
        if (!ok || port > 65535) {
            problems->append(
                QStringLiteral("--listen takes a port number from 0 to 65535, not \"%1\"")
                    .arg(listen));
            // No port was asked for that could be taken: the default's holder is not news.
            options.webSocketPort = 0;
        } else
            options.webSocketPort = quint16(port);
    }
    if (const QString most = single("--max-clients", "maxClients"); !most.isEmpty()) {
        bool ok = false;
        const int count = most.toInt(&ok);
        // Both ends are included: 1 and 65536 are accepted, 0 and 65537 refused. A number too
        // large for an int fails in toInt and gets the same message.
        if (!ok || count < 1 || count > kMostClients)
            problems->append(QStringLiteral("--max-clients takes a number from 1 to %1, not \"%2\"")
                                 .arg(kMostClients)
                                 .arg(most));
        else
            options.maxClients = count;
    }
    options.socketPath = single("--socket", "socket");
    // The default path is looked up only when neither the option nor the file gives one, so a
    // missing XDG_RUNTIME_DIR is no problem for someone who names the socket. If it stays empty,
    // startProblems skips the socket checks, as the reason is already in the list.
    if (options.socketPath.isEmpty()) {
        options.socketPath = serviceSocketPath();
        if (options.socketPath.isEmpty())
            problems->append(QStringLiteral("XDG_RUNTIME_DIR is not set to an absolute path (no "
                                            "login session?): give --socket PATH"));
    }
    // The two lists stay separate here: an origin that may send is not copied into the list of
    // those that may connect.
    options.origins.allowedSend = origins(given("--allow-send", "allowSend"), problems);
    options.origins.allowed = origins(given("--allow-origin", "allowOrigin"), problems);
    options.lineSettings = single("--settings", "lineSettings");
    // Empty means that no metrics are asked for, and startProblems then tries no listener.
    options.metricsListen = single("--metrics-listen", "metricsListen");
    return options;
}

// What would stop the service from starting with these options, beyond reading them: the
// WebSocket's port taken on either address, the socket's folder, a service already running.
QStringList startProblems(const serve::ServiceOptions &options)
{
    QStringList problems;
    // Really listens on the port for a moment to learn whether it can be had. The gate is local to
    // this block, so it is gone before the next check. Port 0 is left out, because a free port is
    // picked then and none can be taken.
    if (options.webSocketPort != 0) {
        serve::WebSocketGate gate(options.origins, nullptr);
        if (const QString failure = gate.listen(options.webSocketPort); !failure.isEmpty())
            problems.append(failure);
    }
    if (!options.socketPath.isEmpty()) {
        const QString folder = QFileInfo(options.socketPath).absolutePath();
        // The search for a running service is made only when the folder has no problem, so a bad
        // folder gives one line, not two.
        if (const QString problem = serve::socketFolderProblem(folder, false); !problem.isEmpty())
            problems.append(problem);
        else if (const QString running = serve::runningService(options.socketPath);
                 !running.isEmpty())
            problems.append(running);
    }
    if (!options.metricsListen.isEmpty()) {
        // The listener is here only to try the address, so the function that would supply the
        // metrics returns nothing. It too goes at the end of its block.
        serve::MetricsListener listener([] { return QByteArray(); }, nullptr);
        if (const QString failure = listener.listen(options.metricsListen); !failure.isEmpty())
            problems.append(QStringLiteral("metrics: %1").arg(failure));
    }
    return problems;
}

// "COM3", or "COM3 (error 8002: ...)" for a reader that is not open.
QString readerLine(const QJsonObject &reader)
{
    QString name = QStringLiteral("COM%1").arg(reader.value(QLatin1String("port")).toInt());
    const QJsonObject error = reader.value(QLatin1String("error")).toObject();
    // A record without an error, or with a null one, gives an empty object here, and the name
    // alone is returned.
    if (error.isEmpty())
        return name;
    // The error's text is filled in last, so a "%1" within it is not taken for a place to fill.
    return QStringLiteral("%1 (error %2: %3)")
        .arg(name)
        .arg(error.value(QLatin1String("number")).toInt())
        .arg(error.value(QLatin1String("text")).toString());
}

// Returns ExitFailure when the service cannot start or --check finds a problem; problems in the
// options of a normal run are thrown as a UsageError instead.
int serveReaders(const CommandLine &line, Output &out)
{
    line.expectPositional(0, 0, "");
    QString configFile;
    QStringList problems;
    const serve::ServiceOptions options = readOptions(line, &configFile, &problems);
    // Answered before a Service is made, so a check opens no reader. The problems from reading the
    // options are only reported here, not thrown, which lets them stand beside those of
    // startProblems.
    if (line.isSet("--check")) {
        problems.append(startProblems(options));
        for (const QString &problem : std::as_const(problems))
            out.report({{QStringLiteral("type"), QStringLiteral("problem")},
                        {QStringLiteral("description"), problem}},
                       problem);
        if (!problems.isEmpty())
            return ExitFailure;
        out.report({{QStringLiteral("type"), QStringLiteral("checked")}},
                   QStringLiteral("The configuration is good."));
        return ExitSuccess;
    }
    // One exception carries the whole list, a problem to a line, so that all can be put right in
    // one go.
    if (!problems.isEmpty())
        throw UsageError(problems.join(QLatin1Char('\n')));

    // Only ends the event loop, with the status that exec() returns below. Leaving with std::exit
    // here would skip the "stopped" record and the destructor of service.
    const Interrupts interrupts([](int) { QCoreApplication::exit(ExitSuccess); });
    serve::Service service(options);
    // What happens while it starts (the readers opened or not) is told after the line that
    // says where it listens.
    std::optional<QList<QJsonObject>> starting{QList<QJsonObject>()};
    // With --json a record goes out through Output; without it, the log line goes to standard
    // error, apart from the "listening" and "stopped" lines. Control characters are escaped first,
    // and the text is an argument of "%s", so a percent sign in it is harmless.
    const auto tell = [&out](const QJsonObject &record) {
        if (out.json())
            out.report(record, {});
        else
            std::fprintf(stderr, "%s\n", qPrintable(escapedControls(serve::log::line(record))));
    };
    // Connected before start(), or the first records would be lost. Whether starting holds a value
    // is the switch: while it does, records are appended to it, and once it is emptied they are
    // told directly.
    QObject::connect(&service, &serve::Service::logged, [&](const QJsonObject &record) {
        if (starting)
            starting->append(record);
        else
            tell(record);
    });
    // An empty string means that the service started; otherwise it is the reason, and the tool
    // ends without entering the event loop.
    if (const QString failure = service.start(); !failure.isEmpty()) {
        out.failure(failure);
        return ExitFailure;
    }
    QStringList names;
    // Names every port asked for, open or not; how each one stands is in the "readers" field of
    // the same record.
    for (const qint32 port : std::as_const(options.ports))
        names.append(QStringLiteral("COM%1").arg(port));
    // Which readers opened and which did not, and why: the service goes on trying those.
    const QJsonArray readers = service.readerList();
    QStringList opened;
    QStringList closed;
    for (const auto &reader : readers) {
        // Any state other than "open" puts the reader among the closed, where readerLine adds the
        // error if there is one.
        const bool open = reader[u"state"].toString() == QLatin1String("open");
        (open ? opened : closed).append(readerLine(reader.toObject()));
    }
    // The port is asked of the service, not taken from the options: with --listen 0 the options
    // still say 0, while the service knows which port it got.
    const QString webSocket = QStringLiteral("ws://127.0.0.1:%1/").arg(service.webSocketPort());
    // With COM3 open and COM4 not, the line begins "Serving COM3 on" and goes on with "; not open,
    // tried again until they open: COM4" and the error. With none open it begins "Listening on",
    // so that it does not claim to serve a reader.
    QString text = opened.isEmpty()
        ? QStringLiteral("Listening on %1 and %2 with no reader open")
              .arg(webSocket, service.socketPath())
        : QStringLiteral("Serving %1 on %2 and %3")
              .arg(opened.join(QStringLiteral(", ")), webSocket, service.socketPath());
    if (!closed.isEmpty())
        text += QStringLiteral("; not open, tried again until they open: %1")
                    .arg(closed.join(QStringLiteral(", ")));
    QJsonObject listening{{QStringLiteral("type"), QStringLiteral("listening")},
                          {QStringLiteral("ports"), QJsonArray::fromStringList(names)},
                          {QStringLiteral("readers"), readers},
                          {QStringLiteral("webSocket"), webSocket},
                          {QStringLiteral("webSocketPort"), service.webSocketPort()},
                          {QStringLiteral("socket"), service.socketPath()}};
    // Port 0 means that no metrics are served; the record then has no "metricsPort" field at all.
    if (service.metricsPort() != 0) {
        listening.insert(QStringLiteral("metricsPort"), service.metricsPort());
        text += QStringLiteral("; metrics on port %1").arg(service.metricsPort());
    }
    out.report(listening, text + QStringLiteral("; Ctrl-C ends."));
    // Takes the held records out and empties starting in one step, before any is told. From here
    // the logged handler tells new records itself, and nothing can be appended to the list while
    // the loop below goes through it.
    const QList<QJsonObject> early = *std::exchange(starting, std::nullopt);
    for (const QJsonObject &record : early)
        tell(record);
    // Runs until the interrupt handler calls exit(); its ExitSuccess comes back here and becomes
    // the tool's exit status.
    const int status = QCoreApplication::exec();
    out.report({{QStringLiteral("type"), QStringLiteral("stopped")}}, QStringLiteral("Stopped."));
    return status;
}

} // namespace

// Options that may be repeated are listed once like the others; what makes them repeatable is that
// readOptions reads them with values(). A new option needs its entry here, its text in kHelp, and
// its reading in readOptions, where the file's key may be spelt differently, as maxClients is for
// --max-clients.
int serveCommand(const QStringList &words)
{
    return runSubcommand("serve", words,
                         {{"--port", "PORT"},
                          {"--config", "FILE"},
                          {"--listen", "N"},
                          {"--socket", "PATH"},
                          {"--allow-origin", "URL"},
                          {"--allow-send", "URL"},
                          {"--settings", "TEXT"},
                          {"--metrics-listen", "ADDRESS:PORT"},
                          {"--max-clients", "N"},
                          {"--check"}},
                         kHelp, serveReaders);
}

} // namespace velorin::cli
