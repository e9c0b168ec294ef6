// velorin status: what the running velorin serve holds, asked over its Unix socket.
#include "exit_status.h"
#include "output.h"
#include "subcommand.h"

#include "service.h"

#include <velorin/user_folders.h>

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>

namespace velorin::cli {

namespace {

// runSubcommand prints this as it stands for --help, before showStatus runs, so the help needs no
// running service.
const char kHelp[] = R"(Usage: velorin status [--socket PATH] [--json]

What the running velorin serve holds: each reader with its state, device and last activity, the
clients connected, the last connections it refused and why, its version and uptime. The same is
on http://127.0.0.1:8750/ (a page) and http://127.0.0.1:8750/status.json.

Options:
  --socket PATH   the service's Unix socket, default $XDG_RUNTIME_DIR/velorin/serve.sock
  --json          the status as one JSON object (the result of the protocol's "status")

Exit status: 0 the service answered; 1 no service answers on the socket; 2 usage.
)";

// The timeout message prints this divided by 1000, so a whole number of seconds keeps that text
// exact: 3000 gives "3 s".
constexpr int kWaitMs = 3000;

// A number comes out as a whole number, a string as itself. Anything else, a missing key included,
// gives an empty string, which describe() tests to leave a part out.
QString field(const QJsonValue &value)
{
    if (value.isDouble())
        return QString::number(value.toInteger());
    return value.toString();
}

// A missing key reads as an undefined value, whose array is empty and whose number is 0, so a
// partial status still gives the first line and just lacks the absent sections.
QString describe(const QJsonObject &status)
{
    // uptime is in milliseconds and the division drops the remainder: 61999 shows as 61 s.
    QStringList lines{QStringLiteral("velorin serve %1, up %2 s, %3 client(s)")
                          .arg(field(status[QLatin1String("version")]))
                          .arg(status[QLatin1String("uptime")].toInteger() / 1000)
                          .arg(status[QLatin1String("clients")].toInt())};
    for (const auto &reader : status[QLatin1String("readers")].toArray()) {
        // Both texts go into one arg() call, so a name that itself holds "%2" is not filled in a
        // second time.
        QString line = QStringLiteral("  %1 %2").arg(field(reader[QLatin1String("name")]),
                                                     field(reader[QLatin1String("state")]));
        if (const QString device = field(reader[QLatin1String("device")]); !device.isEmpty())
            line += QLatin1Char(' ') + device;
        // Only an object counts as an error; a null or absent one adds nothing.
        if (const QJsonValue error = reader[QLatin1String("error")]; error.isObject())
            line += QStringLiteral(" (error %1: %2)")
                        .arg(error[QLatin1String("number")].toInt())
                        .arg(field(error[QLatin1String("text")]));
        const QString last = field(reader[QLatin1String("lastActivity")]);
        line += last.isEmpty() ? QStringLiteral(", nothing received yet")
                               : QStringLiteral(", last activity %1").arg(last);
        lines.append(line);
    }
    for (const auto &client : status[QLatin1String("connections")].toArray()) {
        QString line = QStringLiteral("  client %1: %2")
                           .arg(field(client[QLatin1String("client")]),
                                field(client[QLatin1String("transport")]));
        // Keys the service left out are skipped. uid is a number, which field() turns into text:
        // 1000 gives ", uid 1000".
        for (const char *key : {"origin", "uid", "name"}) {
            if (client[QLatin1String(key)].isUndefined())
                continue;
            line += QStringLiteral(", %1 %2").arg(QLatin1String(key),
                                                  field(client[QLatin1String(key)]));
        }
        lines.append(line);
    }
    for (const auto &refusal : status[QLatin1String("refusals")].toArray())
        lines.append(QStringLiteral("  refused %1 (%2): %3")
                         .arg(field(refusal[QLatin1String("time")]),
                              field(refusal[QLatin1String("transport")]),
                              field(refusal[QLatin1String("reason")])));
    return lines.join(QLatin1Char('\n'));
}

int showStatus(const CommandLine &line, Output &out)
{
    line.expectPositional(0, 0, "");
    const QString path = line.isSet("--socket") ? line.value("--socket") : serviceSocketPath();
    // An empty path stops here as a usage error (exit 2), not as a failed connection (exit 1).
    if (path.isEmpty())
        throw UsageError(QStringLiteral("XDG_RUNTIME_DIR is not set to an absolute path (no login "
                                        "session?): give --socket PATH"));
    QLocalSocket socket;
    socket.connectToServer(path);
    // One deadline covers connecting and the reply together: after 1 s spent connecting, 2 s are
    // left for the answer.
    const QDeadlineTimer deadline(kWaitMs);
    if (!socket.waitForConnected(int(deadline.remainingTime()))) {
        // Qt names a missing socket "Invalid name"; say what it means and what to do.
        const QLocalSocket::LocalSocketError error = socket.error();
        // A missing socket file and one that no process listens on have the same remedy, starting
        // the service. Other errors, such as denied access, keep Qt's own text.
        const QString reason = error == QLocalSocket::ServerNotFoundError
                || error == QLocalSocket::ConnectionRefusedError
            ? QStringLiteral("nothing listens there; start it with systemctl --user start "
                             "velorin or velorin serve")
            : socket.errorString();
        out.failure(QStringLiteral("no velorin serve answers on %1 (%2)").arg(path, reason));
        return ExitFailure;
    }
    // The newline ends the request line. The write is only queued here; waitForReadyRead() below
    // sends it, as no event loop runs.
    socket.write(R"({"v":1,"id":1,"op":"status"})"
                 "\n");
    QByteArray received;
    // The reply may come in pieces, so they are gathered until a newline, the deadline or a failed
    // wait, such as on a closed connection.
    while (!received.contains('\n') && !deadline.hasExpired()
           && socket.waitForReadyRead(int(deadline.remainingTime())))
        received += socket.readAll();
    // If the bytes do not parse as a JSON object, reply is empty, so ok reads false and the
    // failure branch below takes over.
    const QJsonObject reply =
        QJsonDocument::fromJson(received.left(received.indexOf('\n'))).object();
    if (!reply.value(QLatin1String("ok")).toBool()) {
        const QJsonObject error = reply.value(QLatin1String("error")).toObject();
        // Without an error object the number passed on is 0.
        out.failure(error.isEmpty()
                        ? QStringLiteral("velorin serve on %1 did not answer within %2 s")
                              .arg(path)
                              .arg(kWaitMs / 1000)
                        : QStringLiteral("velorin serve on %1 refused: %2")
                              .arg(path, field(error[QLatin1String("text")])),
                    error.value(QLatin1String("number")).toInt());
        return ExitFailure;
    }
    QJsonObject status = reply.value(QLatin1String("result")).toObject();
    const QString text = describe(status);
    // type marks the kind of record, as "error" does in the one runSubcommand reports.
    status.insert(QStringLiteral("type"), QStringLiteral("status"));
    out.report(status, text);
    return ExitSuccess;
}

} // namespace

int statusCommand(const QStringList &words)
{
    // showStatus's result becomes the exit status, and a UsageError it throws becomes ExitUsage
    // there.
    return runSubcommand("status", words, {{"--socket", "PATH"}}, kHelp, showStatus);
}

} // namespace velorin::cli
