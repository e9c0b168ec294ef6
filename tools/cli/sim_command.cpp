// velorin sim: the virtual reader velorin-sim, as the next free port of the user's ports folder.
#include "exit_status.h"
#include "interrupts.h"
#include "output.h"
#include "port_lookup.h"
#include "subcommand.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace velorin::cli {

namespace {

const char kHelp[] = R"(Usage: velorin sim [--com N] [--reply TEXT] [--delay MS] [--json]

Starts the virtual reader velorin-sim as the next free port of your ports folder (the lowest
number, from 1 up, that neither an entry nor a detected device holds) and says which. It behaves
as a reader: it answers every command and sends a card swipe when you type one of its control
lines here and press Enter:

  swipe, swipe amex, swipe mastercard, swipe sixchar   a card swipe (synthetic test cards)
  send TEXT                                           any message (\r for a carriage return)
  silent, answer, reply TEXT, delay MS                how it answers commands
  hangup, back                                        a lost link, and the device coming back
  quit (or Ctrl-C, or the end of input)               ends it and removes its entry

What it receives is printed as "rx COMMAND". See docs/velorin-sim.md.

Options:
  --com N        this number (1 to 255) instead of the next free one; it must be free
  --reply TEXT   what it answers to every command, default OK\r
  --delay MS     how long it waits before answering
  --json         one JSON object per line: "sim" (its port), then "rx", "ok", "device",
                 "sim-error" and "output" for what it prints

Exit status: 0 it ended normally; 1 it could not be started; 2 usage.
)";

// Another simulator may take the number between the look and the start; the next one is tried.
constexpr int kStartAttempts = 5;
// Bounds both --com and the search for a free number, so a number found by the search could also
// have been asked for.
constexpr int kHighestSimPort = 255;
// The limit of each single wait on the child, not of the whole start: output that keeps arriving
// without a "port" line begins a new wait every time.
constexpr int kStartDeadlineMs = 10000;

// A copy in this program's own folder wins over one on PATH, so the two programs of one build stay
// together. An empty result means neither exists, and sim() must check for it before starting
// anything.
QString simProgram()
{
    QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/velorin-sim");
    if (QFileInfo(beside).isExecutable())
        return beside;
    return QStandardPaths::findExecutable(QStringLiteral("velorin-sim"));
}

// Sorts one line of the simulator by its first word and drops that word: "rx ABC" becomes
// {"type":"rx","command":"ABC"}. The numbers given to mid() are the prefix lengths, space
// included, and must change with the prefixes.
QJsonObject simLineRecord(const QString &line)
{
    // A null key gives a record that holds its type alone, as "ok" needs.
    const auto record = [](const char *type, const char *key, const QString &value) {
        QJsonObject r{{QStringLiteral("type"), QLatin1String(type)}};
        if (key)
            r.insert(QLatin1String(key), value);
        return r;
    };
    if (line.startsWith(QLatin1String("rx ")))
        return record("rx", "command", line.mid(3));
    // The whole line must match here, so "ok then" is not an answer and ends up as plain output.
    if (line == QLatin1String("ok"))
        return record("ok", nullptr, QString());
    if (line.startsWith(QLatin1String("device ")))
        return record("device", "device", line.mid(7));
    if (line.startsWith(QLatin1String("error ")))
        return record("sim-error", "description", line.mid(6));
    return record("output", "line", line);
}

// Takes the complete lines from the buffer.
QStringList takeLines(QByteArray &pending)
{
    // Output arrives in arbitrary pieces: from "ok\nrx A\nrx" this returns "ok" and "rx A" and
    // leaves "rx" for the next call. Decoding waits for the line feed, so a UTF-8 character split
    // between two reads is still read whole.
    QStringList lines;
    for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
        lines.append(QString::fromUtf8(pending.left(end)));
        pending.remove(0, end + 1);
    }
    return lines;
}

bool taken(const PortMap &map, qint32 number)
{
    const QFileInfo file(QDir(map.portsFolder()).filePath(QStringLiteral("COM%1").arg(number)));
    // exists() follows a link and is false when its target is gone; isSymLink() makes such a
    // dangling entry count as taken too. The map is asked last, for a number that has no file in
    // the folder.
    return file.exists() || file.isSymLink() || map.entryFor(QStringLiteral("COM%1").arg(number));
}

int sim(const CommandLine &line, Output &out)
{
    line.expectPositional(0, 0, "");
    const bool comGiven = line.isSet("--com");
    qint32 com = line.number("--com", 1, kHighestSimPort, 0);
    QStringList options;
    if (line.isSet("--reply"))
        options << QStringLiteral("--reply") << line.value("--reply");
    if (line.isSet("--delay"))
        options << QStringLiteral("--delay")
                << QString::number(line.number("--delay", 0, 600000, 0));

    const QString program = simProgram();
    if (program.isEmpty()) {
        out.failure(QStringLiteral("velorin-sim is neither beside this program (%1) nor on PATH")
                        .arg(QCoreApplication::applicationDirPath()));
        return ExitFailure;
    }
    const PortMap map;
    if (comGiven && taken(map, com)) {
        out.failure(
            QStringLiteral("COM%1 is taken in %2; leave out --com to take the next free number")
                .arg(QString::number(com), map.portsFolder()));
        return ExitFailure;
    }

    QProcess process;
    // The simulator reads its control lines straight from this program's input.
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    QByteArray pending;
    QString device;
    bool placed = false;
    for (int attempt = 0; attempt < kStartAttempts && !placed; ++attempt) {
        if (!comGiven)
            com = nextFreeNumber(map, kHighestSimPort);
        if (com == 0) {
            out.failure(QStringLiteral("no free port number from 1 to %1 in %2")
                            .arg(kHighestSimPort)
                            .arg(map.portsFolder()));
            return ExitFailure;
        }
        process.start(program,
                      QStringList{QStringLiteral("--ports-dir"), map.portsFolder(),
                                  QStringLiteral("--com"), QString::number(com)}
                          + options);
        pending.clear();
        while (!placed && process.waitForReadyRead(kStartDeadlineMs)) {
            pending += process.readAllStandardOutput();
            for (qsizetype end = pending.indexOf('\n'); end >= 0 && !placed;
                 end = pending.indexOf('\n')) {
                const QString first = QString::fromUtf8(pending.left(end));
                pending.remove(0, end + 1);
                if (first.startsWith(QLatin1String("device ")))
                    device = first.mid(7);
                placed = first.startsWith(QLatin1String("port "));
            }
        }
        if (placed)
            break;
        process.waitForFinished(kStartDeadlineMs);
        const QString reason = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        // Someone else placed that number meanwhile: the next free one is tried.
        if (!comGiven && taken(map, com))
            continue;
        out.failure(
            QStringLiteral("velorin-sim did not start as COM%1: %2")
                .arg(QString::number(com), reason.isEmpty() ? process.errorString() : reason));
        return ExitFailure;
    }
    if (!placed) {
        out.failure(
            QStringLiteral("velorin-sim found no free port number in %1").arg(map.portsFolder()));
        return ExitFailure;
    }

    const QString name = QStringLiteral("COM%1").arg(com);
    out.report({{QStringLiteral("type"), QStringLiteral("sim")},
                {QStringLiteral("port"), name},
                {QStringLiteral("number"), com},
                {QStringLiteral("device"), device},
                {QStringLiteral("portsFolder"), map.portsFolder()}},
               QStringLiteral("velorin-sim is %1 (%2) in %3\n"
                              "Type swipe and Enter to swipe a card (also: swipe amex, send TEXT, "
                              "hangup, back, quit); Ctrl-C ends it.\n"
                              "In another terminal: velorin monitor %4")
                   .arg(out.paint(Colour::Bold, name), device, map.portsFolder(), name));

    const auto relay = [&] {
        pending += process.readAllStandardOutput();
        for (const QString &simLine : takeLines(pending))
            out.report(simLineRecord(simLine), simLine);
    };
    QObject::connect(&process, &QProcess::readyReadStandardOutput, relay);
    QObject::connect(&process, &QProcess::readyReadStandardError,
                     [&] { std::fputs(process.readAllStandardError().constData(), stderr); });
    QObject::connect(&process, &QProcess::finished, [&](int code, QProcess::ExitStatus status) {
        relay();
        QCoreApplication::exit(status == QProcess::NormalExit ? code : ExitFailure);
    });
    // Ctrl-C reaches the simulator too; a signal sent to this program alone is passed on.
    const Interrupts interrupts([&](int) { process.terminate(); });
    relay();                                     // lines that came with the "port" line
    if (process.state() == QProcess::NotRunning) // it ended before the handlers were there
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : int(ExitFailure);
    return QCoreApplication::exec();
}

} // namespace

int simCommand(const QStringList &words)
{
    return runSubcommand("sim", words, {{"--com", "N"}, {"--reply", "TEXT"}, {"--delay", "MS"}},
                         kHelp, sim);
}

} // namespace velorin::cli
