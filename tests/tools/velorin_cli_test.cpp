// The velorin command-line tool as a technician or a script meets it: a child process against
// virtual readers over ptys, in a private ports folder and settings folder.
#include <support/line_process.h>
#include <support/pty.h>
#include <support/sample_message.h>
#include <support/shell_process.h>
#include <support/virtual_reader.h>

#include "serial/uucp_lock_p.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <iterator>

#include <fcntl.h>
#include <functional>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace velorin::testing;

namespace {

// What one run of the tool left behind.
struct Outcome
{
    // Stays -1 for a run that was killed because it did not end, and is set to -1 after a crash.
    // No test expects that value, so either case fails the comparison with a real status.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;

    // The piece after the last line feed is dropped: "a\nb\n" splits into "a", "b" and "", and its
    // two line feeds keep the first two. Empty output gives no lines, and a last line without its
    // line feed is left out.
    QList<QByteArray> lines() const { return out.split('\n').mid(0, out.count('\n')); }
    // Every line as a JSON object; a line that is none fails the test.
    QList<QJsonObject> records() const
    {
        QList<QJsonObject> result;
        for (const QByteArray &line : lines()) {
            const QJsonDocument document = QJsonDocument::fromJson(line);
            EXPECT_TRUE(document.isObject()) << "not a JSON object: " << line.toStdString();
            // A line that is no object still adds an empty record, so the indexes here stay those
            // of lines().
            result.append(document.object());
        }
        return result;
    }
    // A record without a type gives an empty string, so it shows up in the comparison of the
    // sequence instead of vanishing from it.
    QStringList types() const
    {
        QStringList result;
        for (const QJsonObject &record : records())
            result.append(record.value(QLatin1String("type")).toString());
        return result;
    }
};

// For a single line taken from a process that is still running. An empty line fails the test as
// well, which is what callers count on when they pass an empty array for a line that did not come;
// the object returned then has no keys.
QJsonObject recordOf(const QByteArray &line)
{
    const QJsonDocument document = QJsonDocument::fromJson(line);
    EXPECT_TRUE(document.isObject()) << "not a JSON object: " << line.toStdString();
    return document.object();
}

// Gives a null array when no line matches. Callers check it with isEmpty() or look for further
// text in it, and both fail as they should on a missing line.
QByteArray firstWith(const QList<QByteArray> &lines, const QByteArray &text)
{
    for (const QByteArray &line : lines)
        if (line.contains(text))
            return line;
    return QByteArray();
}

// The UUCP lock file the library takes for a device while it has it open.
QString lockFileOf(const QString &device)
{
    return velorin::uucpLockFolder(device) + QLatin1Char('/') + velorin::uucpLockFileName(device);
}

// One string form for a whole JSON value, so that it can be compared with a raw literal, searched
// for a word or shown in a trace.
std::string text(const QJsonValue &value) { return jsonText(value).toStdString(); }

QString sample(const char *name) { return velorin::testing::sample(QLatin1String(name)); }

// The deleter behind Running, so letting go of the pointer is what ends the tool. A test declares
// its VirtualReader before the Running that uses it; locals go in reverse order, so the tool is
// told to end while the reader's device still exists.
struct EndWithCtrlC
{
    void operator()(LineProcess *process) const
    {
        if (process->processId() > 0) // 0 once it has ended: never signal a whole group
            ::kill(pid_t(process->processId()), SIGINT);
        delete process;
    }
};
using Running = std::unique_ptr<LineProcess, EndWithCtrlC>;

class VelorinCli : public ::testing::Test
{
protected:
    // The members below are ready before this body runs, so both temporary folders exist and have
    // paths to put into the environment. Each test gets a fixture of its own, and what one test
    // adds to the environment or saves as a setting does not reach the next.
    VelorinCli()
    {
        // Everything the tool may touch on disk stays in the test's own folders, and only the
        // folder's entries are ports (the machine's own serial ports are left alone).
        environment.insert(QStringLiteral("VELORIN_PORTS_DIR"), ports.path());
        environment.insert(QStringLiteral("VELORIN_DETECT_PORTS"), QStringLiteral("0"));
        environment.insert(QStringLiteral("VELORIN_CLASS_REGISTRY"),
                           home.filePath(QStringLiteral("classes.ini")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                           home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        // A velorin serve of the test's own, never the user's, is the one monitor and send find.
        QDir(home.path()).mkdir(QStringLiteral("run"));
        // A runtime folder has to belong to its user with mode 0700, while mkdir leaves the mode
        // to the umask. It is set here so that the result does not depend on the shell the tests
        // run from.
        QFile::setPermissions(home.filePath(QStringLiteral("run")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
        // A NO_COLOR inherited from whoever runs the tests would switch colour off, and the test
        // that expects colour on a terminal would fail.
        environment.remove(QStringLiteral("NO_COLOR"));
    }

    // Runs the tool to its end; events are processed meanwhile, so virtual readers keep going.
    Outcome run(const QStringList &arguments, const QProcessEnvironment &env = {})
    {
        QProcess process;
        // An empty env stands for the fixture's own environment, so a test that needs a variation
        // copies that one, changes the copy and passes it.
        process.setProcessEnvironment(env.isEmpty() ? environment : env);
        process.start(QStringLiteral(VELORIN_BIN_DIR "/velorin"), arguments);
        // The tool sees the end of its input at once. That is what lets a plain run of sim, which
        // goes on until its input ends, come back with status 0.
        process.closeWriteChannel();
        Outcome result;
        // Sixty seconds is a guard against a tool that hangs. The run is then killed and reported,
        // and the caller gets an Outcome with status -1 and no output, so its own expectations
        // fail too.
        if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, 60000)) {
            ADD_FAILURE() << "velorin " << arguments.join(' ').toStdString() << " did not end";
            process.kill();
            process.waitForFinished();
            return result;
        }
        // After a crash exitCode() tells nothing of use, so a crash becomes -1 and cannot pass for
        // one of the tool's statuses.
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    }

    // The tool left running (monitor, sim): its lines as they come. Still running when the test
    // lets go of it, it is ended as Ctrl-C ends it.
    Running start(const QStringList &arguments)
    {
        return Running(new LineProcess(QStringLiteral("velorin"), environment, arguments));
    }

    // The lines up to and including the first that contains text; the test fails without one.
    static QList<QByteArray> linesUntil(LineProcess &process, const QByteArray &text)
    {
        // Lines after the match stay unread in the process, so a test can collect the output piece
        // by piece with several calls and lose none. When the line does not come, the lines read
        // so far are returned as well as shown in the failure.
        QList<QByteArray> lines;
        while (const std::optional<QByteArray> line = process.nextRawLine()) {
            lines.append(*line);
            if (line->contains(text))
                return lines;
        }
        ADD_FAILURE() << "no line with " << text.toStdString()
                      << " after: " << lines.join('\n').toStdString();
        return lines;
    }

    // The lines left unread once the process has finished.
    static QList<QByteArray> remainingLines(LineProcess &process)
    {
        QList<QByteArray> lines;
        // The 0 asks for no waiting, which gives the complete rest only after finish() has seen
        // the process end.
        while (const std::optional<QByteArray> line = process.nextRawLine(0))
            lines.append(*line);
        return lines;
    }

    // A monitor holding the port, so that others find it in use.
    Running holdPort(const QString &port)
    {
        // The " open " line is the sign that the port is taken, so on return others already find
        // it in use. The caller has to keep the result: dropping it ends the monitor and frees the
        // port.
        auto holder = start({QStringLiteral("monitor"), port});
        linesUntil(*holder, " open ");
        return holder;
    }

    // velorin serve holding the ports, on the test's own socket; ended as Ctrl-C ends it.
    Running serving(const QStringList &portNames)
    {
        // Each name becomes a --port of its own, so {"COM1"} gives serve --listen 0 --port COM1.
        // As with holdPort, the service lasts as long as the caller keeps the returned pointer.
        QStringList arguments{"serve", "--listen", "0"};
        for (const QString &port : portNames)
            arguments += QStringList{"--port", port};
        auto service = start(arguments);
        // Clients started before this line could miss the service and open the port directly,
        // which would make the "via" checks depend on timing.
        linesUntil(*service, "Serving");
        return service;
    }

    // Holds the settings, the data, the runtime folder and whatever files a test plants; removed
    // with the fixture.
    QTemporaryDir home;
    // The ports folder: each entry is a symbolic link named COMn to a device. A VirtualReader
    // given this path and a number adds its own entry, and tests plant others with QFile::link.
    QTemporaryDir ports;
    // Starts as a copy of the environment of the test run, so the tool still finds what it needs
    // from the system; the constructor then redirects the places it reads and writes.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
};

// --- the command line ---

struct UsageRow
{
    // What follows the program's name; an empty list is the tool run bare.
    QStringList arguments;
    const char *says; // on standard error
};

// Status 2 is kept for mistakes in the command line. Other tests here see 1 for a port that cannot
// be opened, 3 for a time-out and 130 for an interrupted scan, so a script can tell them apart by
// number alone.
TEST_F(VelorinCli, AWrongCommandLineEndsWithTwoAndSaysWhatIsWrong)
{
    const UsageRow rows[] = {
        {{}, "Usage: velorin COMMAND"},
        {{"frobnicate"}, "unknown command \"frobnicate\""},
        {{"ports", "--bogus"}, "unknown option --bogus"},
        {{"ports", "extra"}, "unexpected argument \"extra\""},
        {{"monitor"}, "missing the port"},
        {{"monitor", "COMx"}, "\"COMx\" is not a port"},
        {{"monitor", "COM0"}, "\"COM0\" is not a port"},
        {{"monitor", "COM1", "--raw", "--hex"}, "--raw and --hex exclude each other"},
        {{"monitor", "COM1", "--count", "0"}, "--count takes a whole number from 1"},
        {{"monitor", "COM1", "--timeout"}, "--timeout needs a value"},
        {{"send", "COM1"}, "missing the port and the command"},
        {{"send", "COM1", "00\\q"}, "unknown escape \\q"},
        {{"send", "COM1", "café"}, "not printable ASCII"},
        {{"send", "COM1", "0003", "--async", "--timeout", "500"}, "at least 3000 ms"},
        {{"scan", "--timeout", "0"}, "--timeout takes seconds from 0.1 to 600"},
        {{"settings"}, "missing what to do"},
        {{"settings", "frob"}, "unknown action \"frob\""},
        {{"settings", "get"}, "missing the key"},
        {{"sim", "--com", "256"}, "--com takes a whole number from 1 to 255"},
    };
    for (const UsageRow &row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        const Outcome r = run(row.arguments);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(row.says)) << r.err.toStdString();
        // The complaint goes to standard error alone, so a script that pipes the output gets
        // nothing it could take for a result.
        EXPECT_EQ(r.out, QByteArray());
    }

    // Asked for JSON, even the mistake comes as one object on standard output.
    const Outcome json = run({"monitor", "COMx", "--json"});
    EXPECT_EQ(json.exitCode, 2);
    ASSERT_EQ(json.records().size(), 1);
    EXPECT_EQ(json.records()[0][QLatin1String("type")], QJsonValue("usage"));
    EXPECT_TRUE(json.records()[0][QLatin1String("description")].toString().contains(
        "see velorin monitor --help"));
    // With --json a caller has one stream to read: the mistake is already a record there and is
    // not repeated here.
    EXPECT_EQ(json.err, QByteArray());
}

TEST_F(VelorinCli, EverySubcommandExplainsItselfAndItsExitStatus)
{
    const Outcome overview = run({"--help"});
    EXPECT_EQ(overview.exitCode, 0);
    for (const char *command : {"ports", "monitor", "send", "scan", "settings", "sim"}) {
        SCOPED_TRACE(command);
        // The line feed and two blanks tie the name to the start of an entry in the list; a
        // mention of the command inside a sentence would not count.
        EXPECT_TRUE(overview.out.contains(QByteArray("\n  ") + command))
            << overview.out.toStdString();
        const Outcome help = run({QLatin1String(command), QStringLiteral("--help")});
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_TRUE(help.out.startsWith(QByteArray("Usage: velorin ") + command))
            << help.out.toStdString();
        EXPECT_TRUE(help.out.contains("Exit status: 0")) << help.out.toStdString();
        EXPECT_TRUE(help.out.contains("--json")) << help.out.toStdString();
    }
}

// --- ports ---

TEST_F(VelorinCli, PortsTellsEachPortsDeviceAndWhetherItCanBeOpenedNow)
{
    VirtualReader free(ports.path(), 1);
    VirtualReader busy(ports.path(), 2);
    // No rfcomm9 was ever created in home, so the entry dangles. That is how a port whose device
    // is not there looks, and it has to be listed as missing, not left out.
    ASSERT_TRUE(QFile::link(home.filePath(QStringLiteral("rfcomm9")),
                            ports.filePath(QStringLiteral("COM3"))));
    const auto holder = holdPort(QStringLiteral("COM2"));

    const Outcome listing = run({"ports", "--verbose"});
    EXPECT_EQ(listing.exitCode, 0);
    const QString out = QString::fromUtf8(listing.out);
    const struct
    {
        const char *port;
        QString device;
        const char *state;
    } rows[] = {
        {"COM1", free.devicePath(), "free"},
        {"COM2", busy.devicePath(), "in use"},
        {"COM3", home.filePath(QStringLiteral("rfcomm9")), "missing"},
    };
    for (const auto &row : rows) {
        // The columns are as wide as their contents need, so any run of blanks is accepted between
        // them. The device path is escaped since it goes into a pattern, and the multiline option
        // lets ^ match at each line of the listing.
        const QRegularExpression line(QStringLiteral("^%1 +%2 +entry +%3 +ports folder entry")
                                          .arg(QLatin1String(row.port),
                                               QRegularExpression::escape(row.device),
                                               QLatin1String(row.state)),
                                      QRegularExpression::MultilineOption);
        EXPECT_TRUE(line.match(out).hasMatch()) << row.port << "\n" << out.toStdString();
    }
    // The verbose lines name the entry and say why a port cannot be opened.
    EXPECT_TRUE(
        out.contains(QStringLiteral("entry      %1").arg(ports.filePath(QStringLiteral("COM1")))))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("why        error 8005: COM2"))) << out.toStdString();

    const Outcome json = run({"ports", "--json"});
    EXPECT_EQ(json.exitCode, 0);
    const QList<QJsonObject> records = json.records();
    // One record for the folder and then three ports, in the order of their numbers; hence
    // records[i + 1] in the loop.
    ASSERT_EQ(records.size(), 4);
    EXPECT_EQ(records[0][QLatin1String("type")], QJsonValue("folder"));
    EXPECT_EQ(records[0][QLatin1String("path")], QJsonValue(ports.path()));
    const struct
    {
        int number;
        const char *state;
        bool inUse;
        // 0 is also what toInt() gives for a key that is not there, so the free port passes
        // whether it has no error at all or one numbered 0.
        int error;
    } expected[] = {{1, "free", false, 0}, {2, "in use", true, 8005}, {3, "missing", false, 8002}};
    for (int i = 0; i < 3; ++i) {
        const QJsonObject &port = records[i + 1];
        SCOPED_TRACE(text(port));
        EXPECT_EQ(port[QLatin1String("type")], QJsonValue("port"));
        EXPECT_EQ(port[QLatin1String("number")], QJsonValue(expected[i].number));
        EXPECT_EQ(port[QLatin1String("mapped")], QJsonValue("entry"));
        EXPECT_EQ(port[QLatin1String("state")], QJsonValue(expected[i].state));
        EXPECT_EQ(port[QLatin1String("inUse")], QJsonValue(expected[i].inUse));
        EXPECT_EQ(port[QLatin1String("error")][QLatin1String("number")].toInt(), expected[i].error);
    }
    EXPECT_EQ(records[1][QLatin1String("device")], QJsonValue(free.devicePath()));
    EXPECT_EQ(records[1][QLatin1String("entry")],
              QJsonValue(ports.filePath(QStringLiteral("COM1"))));

    // Looking did not take the free port: it opens at once.
    EXPECT_EQ(run({"send", "COM1", "0003"}).exitCode, 0);
}

// A planted entry whose target would set the terminal's title, clear the screen, or start a
// line of its own: every line for people shows those characters escaped.
TEST_F(VelorinCli, PortsShowsControlCharactersInATargetEscaped)
{
    // The target holds an escape, a bell, a line feed, the one-character control sequence
    // introducer U+009B and a delete. In the output they have to appear as \e, \x07, \x0A, \x9B
    // and \x7F, while the ordinary characters between them, such as "2J", stay as they are.
    const QString target = QStringLiteral("/dev/\u001b]0;TITLE\u0007\n\u009b2J\u007f");
    ASSERT_TRUE(QFile::link(target, ports.filePath(QStringLiteral("COM4"))));
    for (const QStringList &arguments : {QStringList{"ports"}, QStringList{"ports", "--verbose"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const Outcome r = run(arguments);
        EXPECT_EQ(r.exitCode, 0);
        // Decoded before the check because U+009B is two bytes in UTF-8 (C2 9B); looking at single
        // bytes would also hit the second bytes of harmless characters.
        const QString shown = QString::fromUtf8(r.out + r.err);
        for (const QChar c : shown) {
            const char16_t u = c.unicode();
            // Allowed are the line feed, 0x20 to 0x7e, and everything above 0x9f. That leaves out
            // both control ranges, 0x00 to 0x1f and 0x80 to 0x9f, and the delete at 0x7f.
            EXPECT_TRUE(u == u'\n' || (u >= 0x20 && u < 0x7f) || u > 0x9f)
                << "raw control character " << int(u) << " in:\n"
                << shown.toStdString();
        }
        EXPECT_TRUE(shown.contains(QStringLiteral("/dev/\\e]0;TITLE\\x07\\x0A\\x9B2J\\x7F")))
            << shown.toStdString();
        // One line for the folder, one for the port (and its verbose lines, each its own).
        EXPECT_EQ(r.lines().size(), arguments.contains("--verbose") ? 4 : 2) << shown.toStdString();
    }
}

// --- monitor ---

struct FormRow
{
    // Added after the monitor's --count 2; an empty list is the plain text form.
    QStringList options;
    // Lines (text) or JSON texts that must appear, in this order, among the output's lines.
    QList<QRegularExpression> expected;
};

TEST_F(VelorinCli, MonitorShowsEachMessageInTheFormAsked)
{
    // The sample ends in a carriage return. The raw form shows that character as a backslash and
    // an r, so the pattern takes the sample without its last character and adds the two printed
    // ones.
    const QString visa = sample("visa");
    const auto line = [](const QString &pattern) { return QRegularExpression(pattern); };
    const QString time = QStringLiteral("\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d");
    // The counts of blanks in the hex patterns follow from the row layout. 522 bytes end in row
    // 0x200 = 512 with ten bytes; six missing ones at three columns each and the two blanks before
    // the ASCII make 20. A row of eight bytes also lacks the gap between the groups: 24 + 1 + 2 =
    // 27.
    const FormRow rows[] = {
        {{},
         {line(QStringLiteral("^COM1 open \\(/dev/pts/\\d+, 9600,N,8,1\\); waiting for messages")),
          line(QStringLiteral("^%1  522 chars  card$").arg(time)),
          line(QStringLiteral("^  track 1   %B4111\\*{8}1111\\^TEST/CARD\\^2812\\?$")),
          line(QStringLiteral("^  track 2   ;4111\\*{8}1111=2812\\?$")),
          line(QStringLiteral("^  track 3   \\+4111\\*{8}1111=2812\\?$")),
          line(QStringLiteral("^  name      CARD TEST$")),
          line(QStringLiteral("^  serial    B07C1A2F3D$")),
          line(QStringLiteral("^  KSN       9011880B07C1A2000014$")),
          line(QStringLiteral("^  Fluxsign  0$")),
          // An answer after the swipe: none of the swipe's fields stay with it.
          line(QStringLiteral("^%1  8 chars  0003\\|OK\\\\r$").arg(time)),
          line(QStringLiteral("^COM1 closed\\.$"))}},
        {{"--raw"},
         {line(QStringLiteral("^%1  522 chars  %2$")
                   .arg(time, QRegularExpression::escape(visa.chopped(1) + "\\r"))),
          line(QStringLiteral("^%1  8 chars  0003\\|OK\\\\r$").arg(time))}},
        // Sixteen bytes a row: the offset, the bytes in two groups of eight, the ASCII.
        {{"--hex"},
         {line(QStringLiteral("^%1  522 bytes$").arg(time)),
          line(QStringLiteral(
              "^  0000  25 42 34 31 31 31 2A 2A  2A 2A 2A 2A 2A 2A 31 31  \\|%B4111\\*{8}11\\|$")),
          line(QStringLiteral("^  0010  31 31 5E 54 45 53 54 2F  43 41 52 44 5E 32 38 31  "
                              "\\|11\\^TEST/CARD\\^281\\|$")),
          line(QStringLiteral(
              "^  0200  7C 30 7C 30 7C 30 30 30  30 0D {20}\\|\\|0\\|0\\|0000\\.\\|$")),
          line(QStringLiteral("^%1  8 bytes$").arg(time)),
          line(QStringLiteral("^  0000  30 30 30 33 7C 4F 4B 0D {27}\\|0003\\|OK\\.\\|$"))}},
        {{"--json"},
         {line(QStringLiteral("^\\{\"again\":false,\"device\":\"/dev/pts/"
                              "\\d+\",\"port\":\"COM1\",\"settings\":\"9600,N,8,1\",\"time\":\"[^"
                              "\"]+Z\",\"type\":\"open\"\\}$")),
          line(QStringLiteral(
              "^\\{\"length\":522,\"port\":\"COM1\",\"swipe\":\\{\"complete\":true,"
              "\"deviceSerialNumber\":\"B07C1A2F3D\",\"expiry\":\"2812\",\"firstName\":\"CARD\","
              "\"firstNameMasked\":\"CARD\",\"fluxsignLength\":80,\"fluxsignStatus\":0,"
              "\"keySerialNumber\":\"9011880B07C1A2000014\",\"lastName\":\"TEST\","
              "\"lastNameMasked\":\"TEST\","
              "\"maskedNumber\":\"4111\\*{8}1111\",\"message\":\"%B4111\\*{8}1111\\^[^\"]+\\\\r\","
              "\"sessionId\":\"AD84173581569969\",\"track1Encrypted\":\"[0-9A-F]+\","
              "\"track1Length\":56,\"track1LengthMasked\":34,"
              "\"track1Masked\":\"%B4111\\*{8}1111\\^TEST/"
              "CARD\\^2812\\?\",\"track2Encrypted\":\"[0-9A-F]+\","
              "\"track2Length\":24,\"track2LengthMasked\":23,"
              "\"track2Masked\":\";4111\\*{8}1111=2812\\?\",\"track3Encrypted\":\"[0-9A-F]+\","
              "\"track3Length\":24,\"track3LengthMasked\":23,"
              "\"track3Masked\":\"\\+4111\\*{8}1111=2812\\?\"\\},"
              "\"time\":\"[^\"]+Z\",\"type\":\"message\"\\}$")),
          line(QStringLiteral("^\\{\"length\":8,\"port\":\"COM1\",\"text\":\"0003\\|OK\\\\r\","
                              "\"time\":\"[^\"]+\",\"type\":\"message\"\\}$")),
          line(QStringLiteral(
              "^\\{\"port\":\"COM1\",\"time\":\"[^\"]+\",\"type\":\"closed\"\\}$"))}},
        {{"--raw", "--json"},
         {line(QStringLiteral("\"length\":522,\"port\":\"COM1\",\"text\":\"%1\\\\r\"")
                   .arg(QRegularExpression::escape(visa.chopped(1)))),
          line(QStringLiteral("\"length\":8,\"port\":\"COM1\",\"text\":\"0003\\|OK\\\\r\""))}},
        {{"--hex", "--json"},
         {line(QStringLiteral("\"hex\":\"25423431313\\w+0D\",\"length\":522")),
          line(QStringLiteral("\"hex\":\"303030337C4F4B0D\",\"length\":8"))}},
    };
    // One reader serves every row. Each monitor ends by its count and closes the port before the
    // next row opens it.
    VirtualReader reader(ports.path(), 1);
    for (const FormRow &row : rows) {
        SCOPED_TRACE(row.options.join(' ').toStdString());
        const auto monitor = start(QStringList{"monitor", "COM1", "--count", "2"} + row.options);
        // The messages are sent once the port is known to be open, so that both are seen and
        // counted by this monitor.
        QList<QByteArray> lines = linesUntil(*monitor, "open");
        ASSERT_TRUE(reader.control(QStringLiteral("swipe visa")));
        ASSERT_TRUE(reader.control(QStringLiteral("send 0003|OK\\r")));
        EXPECT_EQ(monitor->finish(), 0);
        lines += remainingLines(*monitor);
        EXPECT_EQ(monitor->standardError(), QByteArray());

        // The index moves forward and stays on the line just matched, which makes the patterns
        // hold in order while other lines may stand between them.
        qsizetype at = 0;
        for (const QRegularExpression &pattern : row.expected) {
            while (at < lines.size() && !pattern.match(QString::fromLatin1(lines[at])).hasMatch())
                ++at;
            // After one miss the index stays at the end of the output and the patterns that follow
            // fail too, so the first failure reported is the one to read.
            EXPECT_LT(at, lines.size())
                << "no line matching " << pattern.pattern().toStdString() << " in order among:\n"
                << lines.join('\n').toStdString();
        }
    }
}

// A reader with its encryption off, or one that masks badly: a clear number where the masked
// tracks belong (field 1) and where the encrypted track 2 belongs (field 4).
struct ClearNumberRow
{
    // Names the case in failure messages.
    const char *what;
    // Goes in as field 1 of the message, before the first separator.
    const char *maskedData;
    const char *track2; // ciphertext, some of it holding a Luhn-passing run, passed on as sent
    const char *clear = "4111111111111111"; // the number as it stands, separators included
};

// Field 1, the clear-text field, holds the number and all three masked tracks, so that the
// control cuts each of them from it.
const ClearNumberRow kClearNumberRows[] = {
    {"track 1, format code b", "%b4111111111111111^DOE/JOHN^2812?;?+?", ""},
    {"track 1, format code A", "%A4111111111111111^DOE/JOHN^2812?;?+?", ""},
    {"EMV D separator", "%B^DOE/JOHN^?;4111111111111111D2812101?+?",
     "5555555555554444D28121011234500000F"},
    {"F padding", "%B^DOE/JOHN^?;4111111111111111=2812?+?", "5555555555554444FFFF"},
    {"inside a hexadecimal word", "%B4111111111111111^DOE/JOHN^2812?;?+?", "AB5555555555554444CD"},
    {"track 3 with its format code", "%B^DOE/JOHN^?;?+014111111111111111=2812?", ""},
    {"expiry right after", "%B^DOE/JOHN^?;41111111111111112812?+?", ""},
    {"EMV tag 57", "%B^DOE/JOHN^?;57134111111111111111D2812201?+?",
     "57135555555555554444D2812201F"},
    {"groups of four, blanks", "%B4111 1111 1111 1111^DOE/JOHN^2812?;?+?", "",
     "4111 1111 1111 1111"},
    {"groups of four, dashes", "%B4111-1111-1111-1111^DOE/JOHN^2812?;?+?", "",
     "4111-1111-1111-1111"},
    {"in the name field", "%B4111********1111^4111111111111111/JOHN^2812?;?+?", ""},
};

// The whole message as the simulator's control line writes it.
QString clearNumberMessage(const ClearNumberRow &row)
{
    // Counted by the separators, the first argument lands in field 1 and the second in field 4.
    // The closing \r stays two characters here, the way a control line spells a carriage return;
    // the caller puts "send " or "reply " in front.
    return QStringLiteral("%1|61403000||%2||0||B07C1A2F3D|AD84|9011880B07C1A2000014|0|0|0000\\r")
        .arg(QLatin1String(row.maskedData), QLatin1String(row.track2));
}

// The output shows the number in no form: as it stood, without its separators, or as the
// hexadecimal of either (--hex writes bytes apart by blanks, JSON without).
void expectNoClearNumber(const QByteArray &out, const ClearNumberRow &row)
{
    // Removing blanks and dashes joins what the output sets apart: "34 31 31 31" becomes
    // "34313131" and "4111-1111" becomes "41111111". One search then covers the grouped and the
    // ungrouped spelling.
    QByteArray compact = out;
    compact.replace(" ", "").replace("-", "");
    // Three forms are looked for: the bare digits, the hexadecimal of the number as it was sent,
    // and that of the bare digits. They differ for grouped numbers, where "4111 1111" is
    // 343131312031313131 with the separator's 20 in the middle.
    QByteArray digits = row.clear;
    digits.replace(" ", "").replace("-", "");
    for (const QByteArray &form :
         {digits, QByteArray(row.clear).toHex().toUpper(), digits.toHex().toUpper()})
        EXPECT_FALSE(compact.contains(form)) << row.what << ": " << form.toStdString() << " in\n"
                                             << out.toStdString();
    // ... and it was shown, masked.
    EXPECT_TRUE(compact.contains("****") || compact.contains("2A2A2A2A")) << row.what << ":\n"
                                                                          << out.toStdString();
}

// Six forms times eleven rows, each with a monitor of its own that ends after one message, so that
// a failure names exactly one form and one way of writing the number.
TEST_F(VelorinCli, AClearCardNumberIsMaskedWhereverItStandsInEveryMonitorForm)
{
    VirtualReader reader(ports.path(), 1);
    for (const QStringList &options : {QStringList{},
                                       {"--raw"},
                                       {"--hex"},
                                       {"--json"},
                                       {"--raw", "--json"},
                                       {"--hex", "--json"}}) {
        SCOPED_TRACE(options.join(' ').toStdString());
        for (const ClearNumberRow &row : kClearNumberRows) {
            const auto monitor = start(QStringList{"monitor", "COM1", "--count", "1"} + options);
            linesUntil(*monitor, "open");
            ASSERT_TRUE(reader.control(QStringLiteral("send ") + clearNumberMessage(row)));
            EXPECT_EQ(monitor->finish(), 0);
            // Standard error is searched as well: a number that slipped into a warning would be
            // shown just the same.
            const QByteArray out = remainingLines(*monitor).join('\n') + monitor->standardError();
            expectNoClearNumber(out, row);
            // The masking must not touch ciphertext that happens to hold digits which look like a
            // card number. The raw forms show field 4 as it came, so it has to be there unchanged;
            // rows whose field is empty pass this trivially.
            if (options == QStringList{"--raw"} || options == QStringList{"--raw", "--json"}) {
                EXPECT_TRUE(out.contains(row.track2)) << row.what << ":\n" << out.toStdString();
            }
            // In this form the hexadecimal is one unbroken run, so the field can be searched for
            // directly. The plain --hex form splits the bytes over rows and is left out.
            if (options == QStringList{"--hex", "--json"}) {
                EXPECT_TRUE(out.contains(QByteArray(row.track2).toHex().toUpper())) << row.what;
            }
        }
    }
}

TEST_F(VelorinCli, AClearCardNumberIsMaskedInEveryAnswerOfSendAndScan)
{
    VirtualReader reader(ports.path(), 1);
    // A swipe is no answer to a request: send shows it and waits on, in vain, so for a short
    // time; the simulator's reply comes long before it ends.
    const QList<QStringList> commands = {
        {"send", "COM1", "0003", "--timeout", "250ms"},
        {"send", "COM1", "0003", "--hex", "--timeout", "250ms"},
        {"send", "COM1", "0003", "--json", "--timeout", "250ms"},
        {"send", "COM1", "0003", "--async"},
        {"scan", "--timeout", "5"},
        {"scan", "--timeout", "5", "--json"},
    };
    for (const ClearNumberRow &row : kClearNumberRows) {
        // The reply stays set for all the commands of the inner loop, so each of them gets this
        // same swipe as the answer to what it sends.
        ASSERT_TRUE(reader.control(QStringLiteral("reply ") + clearNumberMessage(row)));
        for (const QStringList &command : commands) {
            SCOPED_TRACE(command.join(' ').toStdString());
            const Outcome r = run(command);
            // A plain send waits for an answer to its own command, which a swipe is not, so it
            // runs into its time-out and ends with 3. With --async, and for scan, the swipe counts
            // as the answer and the status is 0.
            const bool request = command.front() == "send" && !command.contains("--async");
            EXPECT_EQ(r.exitCode, request ? 3 : 0) << r.err.toStdString();
            expectNoClearNumber(r.out + r.err, row);
        }
    }
}

TEST_F(VelorinCli, MonitorReopensThePortWhenTheDeviceComesBack)
{
    VirtualReader reader(ports.path(), 1);
    // The count runs on across the lost link: the first message comes before the hang-up and the
    // second after the port is open again, and the two together end the monitor.
    const auto monitor = start({"monitor", "COM1", "--reconnect", "--count", "2", "--json"});
    QList<QByteArray> lines = linesUntil(*monitor, "\"open\"");
    ASSERT_TRUE(reader.control(QStringLiteral("swipe amex")));
    // Taken before the hang-up: a pty drops what its reader had not read when the other end closes.
    lines += linesUntil(*monitor, "\"message\"");
    ASSERT_TRUE(reader.control(QStringLiteral("hangup")));
    lines += linesUntil(*monitor, "\"waiting\"");
    ASSERT_TRUE(reader.control(QStringLiteral("back")));
    // The record with "again":true says the port is open once more; a card swiped sooner could be
    // lost while there is nobody to read it.
    lines += linesUntil(*monitor, "\"again\":true");
    ASSERT_TRUE(reader.control(QStringLiteral("swipe mastercard")));
    EXPECT_EQ(monitor->finish(), 0);
    lines += remainingLines(*monitor);

    QStringList types;
    QList<QJsonObject> messages;
    for (const QByteArray &line : lines) {
        const QJsonObject record = recordOf(line);
        const QString type = record[QLatin1String("type")].toString();
        if (type == QLatin1String("message"))
            messages.append(record);
        // Neighbouring records of the same type are folded into one, so a wait that reports
        // several reasons still gives a single "waiting" in the sequence below.
        if (types.isEmpty() || types.last() != type) // the wait may say why more than once
            types.append(type);
    }
    EXPECT_EQ(
        types,
        (QStringList{"open", "message", "link-lost", "waiting", "open", "message", "closed"}));
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0][QLatin1String("swipe")][QLatin1String("lastName")], QJsonValue("TEST"));
    EXPECT_EQ(messages[1][QLatin1String("swipe")][QLatin1String("lastName")], QJsonValue("SAMPLE"));
    EXPECT_TRUE(firstWith(lines, "link-lost").contains("hung up"))
        << lines.join('\n').toStdString();
    EXPECT_TRUE(firstWith(lines, "\"again\":true").contains(reader.devicePath().toUtf8()));
}

TEST_F(VelorinCli, WithoutReconnectALostLinkEndsTheMonitorWithOne)
{
    VirtualReader reader(ports.path(), 1);
    const auto monitor = start({"monitor", "COM1"});
    linesUntil(*monitor, " open ");
    ASSERT_TRUE(reader.control(QStringLiteral("hangup")));
    // The line that reports the loss is the last one collected, so its reason can be checked
    // through last().
    const QList<QByteArray> lines = linesUntil(*monitor, "link lost");
    EXPECT_EQ(monitor->finish(), 1);
    EXPECT_TRUE(lines.last().contains("hung up")) << lines.last().toStdString();
}

TEST_F(VelorinCli, MonitorEndsCleanlyOnCtrlCAndAfterItsTimeOut)
{
    VirtualReader reader(ports.path(), 1);
    const auto monitor = start({"monitor", "COM1"});
    linesUntil(*monitor, " open ");
    ASSERT_EQ(::kill(pid_t(monitor->processId()), SIGINT), 0);
    EXPECT_EQ(monitor->finish(), 0);
    // After the line read above, the farewell is all there is: an interrupt is a normal end and
    // adds no message of its own.
    EXPECT_EQ(remainingLines(*monitor), QList<QByteArray>{"COM1 closed."});
    // Closed for real: the port is free at once.
    EXPECT_EQ(run({"send", "COM1", "0003"}).exitCode, 0);

    const Outcome timedOut = run({"monitor", "COM1", "--timeout", "0.6", "--json"});
    EXPECT_EQ(timedOut.exitCode, 3);
    // Has to be an ASSERT: the lambda below indexes the first two records.
    ASSERT_EQ(timedOut.types(), (QStringList{"open", "timeout", "closed"}));
    // Not a moment early (a coarse timer may end up to 5 % sooner).
    const auto timeOf = [&](int i) {
        return QDateTime::fromString(timedOut.records()[i][QLatin1String("time")].toString(),
                                     Qt::ISODateWithMs);
    };
    // For 600 ms a coarse timer could fire at about 570, which this bound rejects. Both times are
    // the tool's own stamps, so a slow start of the process does not count.
    EXPECT_GE(timeOf(0).msecsTo(timeOf(1)), 600);
}

TEST_F(VelorinCli, MonitorTakesADevicePathMappedOrNot)
{
    // A reader's device that the ports folder names is that port.
    VirtualReader reader(ports.path(), 4);
    // Given by its device path, the port is still reported under the number the folder has for it.
    auto monitor = start({"monitor", reader.devicePath(), "--count", "1", "--json"});
    EXPECT_TRUE(recordOf(linesUntil(*monitor, "open").last())[QLatin1String("port")]
                == QJsonValue("COM4"));
    ASSERT_TRUE(reader.control(QStringLiteral("send mapped\\r")));
    EXPECT_EQ(monitor->finish(), 0);

    // One it does not name is opened all the same, under its own path.
    Pty pty;
    ASSERT_TRUE(pty.isValid());
    // The assignment lets go of the first monitor, which has already ended; its process id is then
    // 0 and no signal is sent.
    monitor = start({"monitor", pty.slavePath(), "--count", "1", "--json"});
    const QJsonObject open = recordOf(linesUntil(*monitor, "open").last());
    EXPECT_EQ(open[QLatin1String("port")], QJsonValue(pty.slavePath()));
    EXPECT_EQ(open[QLatin1String("device")], QJsonValue(pty.slavePath()));
    ASSERT_TRUE(pty.write("unmapped\r"));
    EXPECT_EQ(monitor->finish(), 0);
    const QList<QByteArray> lines = remainingLines(*monitor);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(recordOf(lines.first())[QLatin1String("text")], QJsonValue("unmapped\r"));
    // The user's own folder was not touched.
    EXPECT_EQ(QDir(ports.path()).entryList(QDir::System | QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("COM4")});
}

// --- typing into a monitor ---

// The tool with a terminal of its own as standard input (and controlling terminal), as a
// person runs it: the test types on the terminal's other side, Enter, Ctrl-D and Ctrl-C
// included; its standard output and error stay pipes the test reads.
class OnATerminal
{
public:
    // EXPECT is used throughout because the ASSERT macros return from the function, which a
    // constructor does not allow.
    OnATerminal(const QProcessEnvironment &environment, const QStringList &arguments)
    {
        {
            // Not while a simulated reader takes its number again (see raw_pty.h).
            const velorin::sim::PairNumberLock numbers(velorin::sim::PairNumberLock::Mode::Shared);
            // O_NOCTTY keeps this terminal from becoming the test program's own controlling
            // terminal. O_CLOEXEC keeps the master side out of child processes, so closing it here
            // really closes it.
            m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        }
        EXPECT_GE(m_master, 0);
        EXPECT_EQ(::grantpt(m_master), 0);
        EXPECT_EQ(::unlockpt(m_master), 0);
        // ptsname() returns a buffer that its next call overwrites, so the path is copied into the
        // member right away.
        m_slave = ::ptsname(m_master);
        // Left in the mode a new terminal starts in: lines, echo, Ctrl-C and Ctrl-D as such.
        m_process.setProcessEnvironment(environment);
        const QByteArray slave = m_slave;
        // This runs in the child between fork and exec, where little more than plain system calls
        // is permitted; the path was turned into bytes beforehand for that reason. setsid() has to
        // come first, since only a session leader can take a controlling terminal, and without one
        // a typed Ctrl-C would raise no signal in the tool.
        m_process.setChildProcessModifier([slave] {
            // A session of its own whose controlling terminal this is, as a login shell's child.
            ::setsid();
            const int terminal = ::open(slave.constData(), O_RDWR);
            ::ioctl(terminal, TIOCSCTTY, 0);
            ::dup2(terminal, STDIN_FILENO);
            ::close(terminal);
        });
        m_process.start(QStringLiteral(VELORIN_BIN_DIR "/velorin"), arguments);
        EXPECT_TRUE(m_process.waitForStarted(10000));
    }
    ~OnATerminal()
    {
        // A test that stopped early leaves the tool running. It is killed outright here, and the
        // master side is closed after that.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
        ::close(m_master);
    }

    // What a person types: text, "\n" for Enter, "\x04" for Ctrl-D, "\x03" for Ctrl-C.
    void type(const QByteArray &keys)
    {
        // The terminal has to take all the keys in one write. The ASSERT returns from this
        // function only, so a test notices the failure at its next wait for output.
        ASSERT_EQ(::write(m_master, keys.constData(), size_t(keys.size())), keys.size());
    }

    // Output arrives in pieces that need not end at a line, so whatever follows the first line
    // feed is kept in m_pending for the next call. Nothing is returned when no complete line comes
    // within 20 seconds.
    std::optional<QByteArray> nextRawLine()
    {
        const auto haveLine = [this] {
            m_pending += m_process.readAllStandardOutput();
            return m_pending.contains('\n');
        };
        // The buffer is tried first without waiting, as one read often brings several lines.
        if (!haveLine() && !waitUntil(haveLine, 20000))
            return std::nullopt;
        const qsizetype end = m_pending.indexOf('\n');
        const QByteArray line = m_pending.left(end);
        m_pending.remove(0, end + 1);
        return line;
    }
    // Its exit code once it has ended by itself, and the lines it wrote that were not read yet.
    int finish(QList<QByteArray> &rest)
    {
        // Gives -1 when the tool is still running after 30 seconds or has crashed. Lines are added
        // to what rest already holds, and a tail without its line feed is dropped, as in
        // Outcome::lines().
        const bool ended =
            waitUntil([this] { return m_process.state() == QProcess::NotRunning; }, 30000);
        m_pending += m_process.readAllStandardOutput();
        rest += m_pending.split('\n').mid(0, m_pending.count('\n'));
        m_pending.clear();
        return ended && m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    // Gives what has arrived so far, so it is complete once finish() has returned.
    QByteArray standardError() { return m_process.readAllStandardError(); }

private:
    // The side the test types on. It stays open as long as the object lives: closing it would hang
    // up the tool's terminal.
    int m_master = -1;
    QByteArray m_slave;
    QProcess m_process;
    // Standard output read from the process but not yet handed out as lines.
    QByteArray m_pending;
};

// Where the typed lines come from and how the session ends.
enum class Input { Terminal, Pipe };
// The first two are keys typed on the terminal. The last needs no key, as the row with the pipe
// ends by calling finish() on the process.
enum class Ending { CtrlD, CtrlC, EndOfPipe };

struct SessionRow
{
    Input input;
    QStringList options;
    Ending ending;
    // The lines of the output that must appear in this order (text or JSON), once the reader has
    // swiped, 0003 was typed and answered, a second card swiped, !0003 typed and answered.
    QList<QRegularExpression> expected;
};

// One session is played in five settings: on a terminal or through a pipe, as text, JSON or hex.
// The exchange with the reader is the same each time; what differs is how the lines are typed, how
// the session is ended and which patterns the output has to match.
TEST_F(VelorinCli, TypedCommandsGoOutAsSendSendsThemAndTheirAnswersShowAmongTheSwipes)
{
    const auto line = [](const QString &pattern) { return QRegularExpression(pattern); };
    const QString time = QStringLiteral("\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d");
    // The typed 0003 goes out as 000103, with a two-digit length put in after the first two
    // characters, while !0003 goes out as it stands without its mark. The two "sent" lines differ
    // by just that.
    const QList<QRegularExpression> text = {
        line(QStringLiteral("^COM1 open ")),
        line(QStringLiteral("^Type a command and Enter to send it")),
        line(QStringLiteral("^%1  522 chars  card$").arg(time)),
        line(QStringLiteral("^  track 2   ;4111\\*{8}1111=2812\\?$")),
        line(QStringLiteral("^%1  sent  000103\\\\r$").arg(time)),
        line(QStringLiteral("^%1  3 chars  OK\\\\r$").arg(time)),
        line(QStringLiteral("^  name      JANE M SAMPLE$")),
        line(QStringLiteral("^%1  sent  0003\\\\r$").arg(time)),
        line(QStringLiteral("^%1  3 chars  OK\\\\r$").arg(time)),
        line(QStringLiteral("^COM1 closed\\.$")),
    };
    // The keys of a record come in alphabetical order, so the swipe's lastName can be expected
    // before the type at the end. The lengths include the carriage return: 000103 counts 7 and
    // 0003 counts 5.
    const QList<QRegularExpression> json = {
        line(QStringLiteral("\"type\":\"open\"")),
        line(QStringLiteral("\"lastName\":\"TEST\".*\"type\":\"message\"")),
        line(QStringLiteral("^\\{\"command\":\"000103\\\\r\",\"length\":7,\"port\":\"COM1\","
                            "\"time\":\"[^\"]+Z\",\"type\":\"sent\"\\}$")),
        line(QStringLiteral("^\\{\"complete\":true,\"length\":3,\"port\":\"COM1\",\"text\":"
                            "\"OK\\\\r\",\"time\":\"[^\"]+Z\",\"type\":\"response\"\\}$")),
        line(QStringLiteral("\"lastName\":\"SAMPLE\".*\"type\":\"message\"")),
        line(QStringLiteral("^\\{\"command\":\"0003\\\\r\",\"length\":5,")),
        line(QStringLiteral("\"text\":\"OK\\\\r\",\"time\":\"[^\"]+Z\",\"type\":\"response\"")),
        line(QStringLiteral("\"type\":\"closed\"")),
    };
    // The padding is counted as in the monitor's hex rows: seven bytes leave nine out, 9 * 3 + 1 +
    // 2 = 30 blanks, and three bytes leave thirteen out, 13 * 3 + 1 + 2 = 42.
    const QList<QRegularExpression> hex = {
        line(QStringLiteral("^%1  sent  7 bytes$").arg(time)),
        line(QStringLiteral("^  0000  30 30 30 31 30 33 0D {30}\\|000103\\.\\|$")),
        line(QStringLiteral("^%1  3 bytes$").arg(time)),
        line(QStringLiteral("^  0000  4F 4B 0D {42}\\|OK\\.\\|$")),
    };
    const SessionRow rows[] = {
        {Input::Terminal, {}, Ending::CtrlD, text},
        {Input::Terminal, {"--json"}, Ending::CtrlC, json},
        {Input::Pipe, {"--commands"}, Ending::EndOfPipe, text},
        {Input::Pipe, {"--commands", "--json"}, Ending::EndOfPipe, json},
        {Input::Pipe, {"--commands", "--hex"}, Ending::EndOfPipe, hex},
    };
    for (const SessionRow &row : rows) {
        SCOPED_TRACE((row.input == Input::Terminal ? "terminal " : "pipe ")
                     + row.options.join(' ').toStdString());
        // New for each row, because the commands a reader has received add up and are compared as
        // a whole below.
        VirtualReader reader(ports.path(), 1);
        const QStringList arguments = QStringList{"monitor", "COM1"} + row.options;
        // Exactly one of the two is set, and the lambdas below choose by whether terminal is null,
        // so the steps of the session are written once for both.
        std::unique_ptr<OnATerminal> terminal;
        Running piped;
        if (row.input == Input::Terminal)
            terminal = std::make_unique<OnATerminal>(environment, arguments);
        else
            piped = start(arguments);
        const auto type = [&](const QByteArray &keys) {
            if (terminal)
                terminal->type(keys);
            else
                piped->write(keys);
        };
        QList<QByteArray> lines;
        // Does for either kind of process what linesUntil does for one, but gathers into the
        // shared list, since the whole output is matched in order at the end.
        const auto until = [&](const QByteArray &wanted) {
            while (const std::optional<QByteArray> next =
                       terminal ? terminal->nextRawLine() : piped->nextRawLine()) {
                lines.append(*next);
                if (next->contains(wanted))
                    return true;
            }
            ADD_FAILURE() << "no line with " << wanted.toStdString() << " after:\n"
                          << lines.join('\n').toStdString();
            return false;
        };
        const bool asJson = row.options.contains("--json");
        // A swipe is written whole at once: seeing its first line (or its record) is seeing it.
        const QByteArray swipeShown = asJson ? "\"message\""
            : row.options.contains("--hex")  ? "  0000  "
                                             : "  track 1";
        ASSERT_TRUE(until(asJson ? "\"open\"" : " open "));
        ASSERT_TRUE(reader.control(QStringLiteral("swipe visa")));
        ASSERT_TRUE(until(swipeShown));
        // A line that cannot go out is said, and the session goes on.
        type("00\\q\n");
        type("0003\n");
        // Waiting for the reader as well as for the output shows that the command reached the
        // device and was not just reported as sent.
        ASSERT_TRUE(reader.waitForReceived(1));
        ASSERT_TRUE(until("OK"));
        ASSERT_TRUE(reader.control(QStringLiteral("swipe mastercard")));
        ASSERT_TRUE(until(swipeShown));
        type("!0003\n");
        ASSERT_TRUE(reader.waitForReceived(2));
        ASSERT_TRUE(until("OK"));
        // The refused line is missing from this list, which proves that nothing of it was written
        // to the port.
        EXPECT_EQ(reader.received(), (QStringList{"000103", "0003"}));

        int status = -1;
        QByteArray errors;
        if (terminal) {
            // Ctrl-D means the end of input only at the start of a line, which holds here since
            // the last thing typed ended with Enter. Ctrl-C is turned into an interrupt by the
            // terminal itself. Status 0 is expected after both.
            type(row.ending == Ending::CtrlD ? "\x04" : "\x03");
            status = terminal->finish(lines);
            errors = terminal->standardError();
        } else {
            status = piped->finish();
            lines += remainingLines(*piped);
            errors = piped->standardError();
        }
        EXPECT_EQ(status, 0);
        // The refusal is a record among the others with --json, where its backslash is doubled by
        // JSON's own escaping, and a line on standard error otherwise.
        if (asJson) {
            EXPECT_TRUE(firstWith(lines, "\"type\":\"error\"")
                            .contains("not sent: the command: unknown escape \\\\q"))
                << lines.join('\n').toStdString();
        } else {
            EXPECT_TRUE(
                errors.startsWith("velorin monitor: not sent: the command: unknown escape \\q"))
                << errors.toStdString();
        }

        qsizetype at = 0;
        for (const QRegularExpression &pattern : row.expected) {
            while (at < lines.size() && !pattern.match(QString::fromLatin1(lines[at])).hasMatch())
                ++at;
            EXPECT_LT(at, lines.size())
                << "no line matching " << pattern.pattern().toStdString() << " in order among:\n"
                << lines.join('\n').toStdString();
        }
    }
}

// Standard input that is no terminal is left alone unless --commands asks for it: a script's
// input meant for something else never reaches the reader.
TEST_F(VelorinCli, AMonitorReadsNoCommandsFromAPipeUnlessAsked)
{
    VirtualReader reader(ports.path(), 1);
    const auto monitor = start({"monitor", "COM1", "--count", "1"});
    linesUntil(*monitor, " open ");
    // Written to the tool's standard input before the swipe, so the command would have had its
    // chance to go out by the time the swipe ends the monitor.
    monitor->send("0003");
    ASSERT_TRUE(reader.control(QStringLiteral("swipe")));
    EXPECT_EQ(monitor->finish(), 0);
    EXPECT_TRUE(reader.received().isEmpty()) << reader.received().join(' ').toStdString();
}

// Lines typed at once go out one after the other, each once the one before has its answer, and
// the end of the input does not cut off the last answer.
TEST_F(VelorinCli, TypedLinesGoOutOneAnswerAtATimeAndTheEndWaitsForTheLast)
{
    // The delay makes the order visible: if both lines went out at once, the two "sent" records
    // would come before the first "response".
    VirtualReader reader(ports.path(), 1, {"--delay", "300"});
    const auto monitor = start({"monitor", "COM1", "--commands", "--json"});
    linesUntil(*monitor, "\"open\"");
    monitor->write("0003\n!0003\n");
    // No --count is given, so the end of the input is what ends the monitor. Both answers still
    // have to be shown first, although the second command is not even sent when the input ends.
    EXPECT_EQ(monitor->finish(), 0);
    // The closing line feed is put back because join() leaves it out, and Outcome::lines() would
    // then drop the last record.
    const Outcome rest{0, remainingLines(*monitor).join('\n') + '\n', {}};
    EXPECT_EQ(rest.types(), (QStringList{"sent", "response", "sent", "response", "closed"}));
    EXPECT_EQ(reader.received(), (QStringList{"000103", "0003"}));
}

// A line that would not go out as typed is not sent: too long for the two-digit length field
// (which would wrap), or two commands in one. The longest that fits goes out with 99.
TEST_F(VelorinCli, TypedLinesThatWouldNotGoOutAsTypedAreNotSent)
{
    VirtualReader reader(ports.path(), 1);
    const auto monitor = start({"monitor", "COM1", "--commands", "--json"});
    linesUntil(*monitor, "\"open\"");
    // Five lines in one write. The length field counts pairs of characters, so 198 after the first
    // two give 198 / 2 = 99, the most two digits can hold, and 199 are refused. The third and
    // fourth hold an escaped line end. The last starts with the mark that leaves the length out,
    // so its 300 characters are no problem.
    monitor->write("00" + QByteArray(199, '7') + "\n00" + QByteArray(198, '7') + "\n"
                   + "00AA\\r00AB\n!00AA\\n\n!00" + QByteArray(300, '7') + "\n");
    EXPECT_EQ(monitor->finish(), 0);
    const Outcome rest{0, remainingLines(*monitor).join('\n') + '\n', {}};
    EXPECT_EQ(
        rest.types(),
        (QStringList{"error", "sent", "response", "error", "error", "sent", "response", "closed"}));
    const QList<QJsonObject> records = rest.records();
    const auto textOf = [&](int i) { return records[i][QLatin1String("description")].toString(); };
    EXPECT_TRUE(textOf(0).contains("not sent: the command is too long for the two-digit length "
                                   "field: 199 characters after the first two, at most 198"))
        << textOf(0).toStdString();
    // "00AA" takes the first four positions, so the line end stands at the fifth. The next record
    // also says 5: a monitor does not count the leading mark.
    EXPECT_TRUE(textOf(3).contains("not sent: The command holds a carriage return at position 5"))
        << textOf(3).toStdString();
    EXPECT_TRUE(textOf(4).contains("a line feed at position 5")) << textOf(4).toStdString();
    EXPECT_EQ(reader.received(),
              (QStringList{"0099" + QString(198, u'7'), "00" + QString(300, u'7')}));
}

// An answer that comes after its command's time-out is shown, marked late, and never taken for
// the next command's: the next send, in another process, gets its own, whether the port is its
// own or velorin serve's.
TEST_F(VelorinCli, ALateAnswerIsShownAsLateAndTheNextSendGetsItsOwn)
{
    for (const bool viaService : {false, true}) {
        SCOPED_TRACE(viaService ? "through velorin serve" : "on the port itself");
        // The answer comes after 420 ms and the command waits 300, so it is about 120 ms late:
        // past the time-out, yet soon enough for the tool to still be there and show it.
        VirtualReader reader(ports.path(), 1, {"--reply", "0003|LATE\\r", "--delay", "420"});
        Running service;
        if (viaService)
            service = serving({"COM1"});
        const Outcome late = run({"send", "COM1", "0003", "--timeout", "300ms", "--json"});
        // The late answer is shown but does not change the result; for a script the command has
        // timed out.
        EXPECT_EQ(late.exitCode, 3) << late.err.toStdString();
        ASSERT_EQ(late.types(), (QStringList{"sent", "timeout", "response"}))
            << late.out.toStdString();
        const QJsonObject lateAnswer = late.records().last();
        EXPECT_EQ(lateAnswer[QLatin1String("text")].toString(), QStringLiteral("0003|LATE\r"));
        EXPECT_EQ(lateAnswer[QLatin1String("late")], QJsonValue(true));

        // The reply is changed between the two commands so that the texts differ. If the old
        // answer were still on the line, the second send would show LATE in place of OWN.
        ASSERT_TRUE(reader.control(QStringLiteral("reply 0004|OWN\\r")));
        ASSERT_TRUE(reader.control(QStringLiteral("delay 0")));
        const Outcome own = run({"send", "COM1", "0004", "--json"});
        EXPECT_EQ(own.exitCode, 0) << own.err.toStdString();
        ASSERT_EQ(own.types(), (QStringList{"sent", "response"})) << own.out.toStdString();
        EXPECT_EQ(own.records().last()[QLatin1String("text")].toString(),
                  QStringLiteral("0004|OWN\r"));
    }
}

// In a monitor's typing session the late answer is shown as the late one's, and the next typed
// line gets its own.
TEST_F(VelorinCli, AMonitorShowsALateAnswerAsTheLateCommandsAndTheNextItsOwn)
{
    // The delay of 1.3 s is longer than a typed command is given, as the "no-answer" record
    // awaited below shows.
    VirtualReader reader(ports.path(), 1, {"--reply", "0003|LATE\\r", "--delay", "1300"});
    const auto monitor = start({"monitor", "COM1", "--commands", "--json"});
    linesUntil(*monitor, "\"open\"");
    monitor->write("0003\n");
    // This uses up the first command's "sent" and "no-answer" records, so the sequence checked
    // further down starts with the second command.
    linesUntil(*monitor, "\"no-answer\"");
    ASSERT_TRUE(reader.control(QStringLiteral("reply 0004|OWN\\r")));
    ASSERT_TRUE(reader.control(QStringLiteral("delay 0")));
    // Typed while the first answer is still on its way. The reader then delivers LATE and OWN one
    // after the other, and the monitor has to match each with the command it belongs to.
    monitor->write("0004\n");
    EXPECT_EQ(monitor->finish(), 0);
    const Outcome rest{0, remainingLines(*monitor).join('\n') + '\n', {}};
    ASSERT_EQ(rest.types(), (QStringList{"sent", "response", "response", "closed"}))
        << rest.out.toStdString();
    const QList<QJsonObject> records = rest.records();
    EXPECT_EQ(records[1][QLatin1String("text")].toString(), QStringLiteral("0003|LATE\r"));
    EXPECT_EQ(records[1][QLatin1String("late")], QJsonValue(true));
    // The late record names the command it answers, with its length field and the carriage return
    // spelled out, so a reader of the log can tell it from the answer to the newer one.
    EXPECT_EQ(records[1][QLatin1String("command")].toString(), QStringLiteral("000103\\r"));
    EXPECT_EQ(records[2][QLatin1String("text")].toString(), QStringLiteral("0004|OWN\r"));
    EXPECT_FALSE(records[2].contains(QLatin1String("late")));
    EXPECT_EQ(reader.received(), (QStringList{"000103", "000104"}));
}

// --- the log ---

TEST_F(VelorinCli, TheLogHoldsEveryRecordShownMaskedInAFileOfTheUsersAlone)
{
    VirtualReader reader(ports.path(), 1);
    const ClearNumberRow &clear = kClearNumberRows[0];
    struct Row
    {
        QStringList options;
        mode_t umask;
    };
    // The umasks run from 0, which would leave a newly made file open to everybody, to 0277, which
    // would take even the owner's right to write. The log has to end up with the same mode, 0600,
    // under each of them.
    const Row rows[] = {
        {{}, 0022}, {{"--raw"}, 0277}, {{"--json"}, 0}, {{"--hex", "--json"}, 0077}};
    // Counted across the rows, as the one reader keeps every command it has received.
    int sent = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.options.join(' ').toStdString() + " umask " + std::to_string(row.umask));
        const QString log = home.filePath(QStringLiteral("monitor.log"));
        QFile::remove(log);
        // The umask belongs to the whole process and a child inherits it when it is started, so it
        // is changed just around the start and put back before the test creates files of its own.
        const mode_t saved = ::umask(row.umask);
        const auto monitor =
            start(QStringList{"monitor", "COM1", "--count", "2", "--commands", "--log", log}
                  + row.options);
        ::umask(saved);
        // Each step once the one before is shown, so that the log's order is known.
        const auto messageOf = [&](int length) {
            return row.options.contains("--json")
                ? QStringLiteral("\"length\":%1,").arg(length).toUtf8()
                : QByteArray::number(length) + " chars";
        };
        QList<QByteArray> shown = linesUntil(*monitor, "open");
        ASSERT_TRUE(reader.control(QStringLiteral("send ") + clearNumberMessage(clear)));
        // The message built from the first row is 99 characters long: 37 in field 1, 61 in the
        // rest of the line, and the carriage return.
        shown += linesUntil(*monitor, messageOf(99));
        monitor->send("0003");
        ASSERT_TRUE(reader.waitForReceived(++sent));
        shown += linesUntil(*monitor, row.options.contains("--json") ? "\"response\"" : "OK");
        ASSERT_TRUE(reader.control(QStringLiteral("swipe amex")));
        shown += linesUntil(*monitor, messageOf(265));
        EXPECT_EQ(monitor->finish(), 0);
        shown += remainingLines(*monitor);

        struct stat info = {};
        ASSERT_EQ(::stat(QFile::encodeName(log).constData(), &info), 0);
        // The mask keeps the permission bits and the three special bits above them, and drops the
        // file type that st_mode holds as well.
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        QFile file(log);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray logged = file.readAll();
        const Outcome records{0, logged, {}};
        // The log holds JSON records whatever form the screen shows, so the same sequence is
        // expected for the text and the raw rows.
        EXPECT_EQ(records.types(),
                  (QStringList{"open", "message", "sent", "response", "message", "closed"}))
            << logged.toStdString();
        expectNoClearNumber(logged, clear);
        // The records are those --json shows.
        if (row.options.contains("--json")) {
            // With --json the screen and the log have to agree byte for byte, times included, so
            // each record is made once and written to both.
            EXPECT_EQ(logged, shown.join('\n') + '\n');
        }
    }
}

TEST_F(VelorinCli, TheLogAppendsToTheUsersOwnFileAndRefusesAnyOther)
{
    VirtualReader reader(ports.path(), 1);
    // An existing log of the user's: what it holds and its mode stay.
    const QString own = home.filePath(QStringLiteral("own.log"));
    {
        // The inner block closes the file, and so writes it out, before the tool appends to it.
        QFile file(own);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{\"type\":\"earlier\"}\n");
    }
    // The mode differs from the 0600 that a new log gets, so the check at the end can tell a file
    // left alone from one whose mode was set again.
    ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0640), 0);
    const Outcome appended = run({"monitor", "COM1", "--timeout", "0.1", "--log", own});
    EXPECT_EQ(appended.exitCode, 3) << appended.err.toStdString();
    QFile file(own);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The line that was there stays first and the run's three records follow it.
    EXPECT_EQ(Outcome({0, file.readAll(), {}}).types(),
              (QStringList{"earlier", "open", "timeout", "closed"}));
    struct stat info = {};
    ASSERT_EQ(::stat(QFile::encodeName(own).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    // One thing that stands where the log should go: how to put it there, and the reason the tool
    // has to give for not writing to it.
    struct Refusal
    {
        const char *name;
        const char *what;
        std::function<bool(const QString &path)> plant;
        const char *says;
        bool neverOpened = false; // opening it would already be something to its reader
    };
    // Kept open while the tool runs. Opening a FIFO for writing without blocking fails when nobody
    // reads it, so the case with a reader shows that the refusal comes from the kind of file and
    // not from a failed open.
    int fifoReader = -1;
    const auto closeReader = qScopeGuard([&] {
        if (fifoReader >= 0)
            ::close(fifoReader);
    });
    const Refusal refusals[] = {
        {"fifo.log", "a FIFO",
         [](const QString &path) {
             return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
         },
         "it is a FIFO, not a regular file", true},
        {"read-fifo.log", "a FIFO that has a reader",
         [&](const QString &path) {
             const QByteArray name = QFile::encodeName(path);
             // O_NONBLOCK lets the reading side open at once; without it the call would wait for a
             // writer.
             return ::mkfifo(name.constData(), 0600) == 0
                 && (fifoReader = ::open(name.constData(), O_RDONLY | O_NONBLOCK)) >= 0;
         },
         "it is a FIFO, not a regular file", true},
        {"device.log", "a character device",
         [](const QString &path) {
             return ::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0600, makedev(1, 3))
                 == 0;
         },
         "it is a character device, not a regular file", true},
        {"link.log", "a link to the user's own file",
         [&](const QString &path) { return QFile::link(own, path); },
         "it is a symbolic link, not a regular file"},
        {"folder.log", "a folder", [](const QString &path) { return QDir().mkdir(path); },
         "it is a folder, not a regular file"},
        {"other.log", "another user's file",
         [](const QString &path) {
             QFile other(path);
             return other.open(QIODevice::WriteOnly)
                 && ::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
         },
         "it belongs to user 65534, not to you"},
    };
    for (const Refusal &refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        if (::geteuid() != 0
            && (QByteArray(refusal.what) == "another user's file"
                || QByteArray(refusal.what) == "a character device"))
            continue; // only the superuser can give a file away or make a device
        const QString path = home.filePath(QLatin1String(refusal.name));
        ASSERT_TRUE(refusal.plant(path));
        // Every open of it from here on is an event.
        const int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(opens, 0);
        const auto closeOpens = qScopeGuard([&] { ::close(opens); });
        ASSERT_GE(::inotify_add_watch(opens, QFile::encodeName(path).constData(),
                                      IN_OPEN | IN_DONT_FOLLOW),
                  0);
        const Outcome r = run({"monitor", "COM1", "--count", "1", "--log", path});
        if (refusal.neverOpened) {
            // Room for one event with the longest possible name. The descriptor does not block, so
            // with no event waiting read() fails, and that failure is the result hoped for.
            char event[sizeof(inotify_event) + NAME_MAX + 1];
            EXPECT_LT(::read(opens, event, sizeof event), 0) << "it was opened";
        }
        EXPECT_EQ(r.exitCode, 1);
        // The message is compared with the path and the reason together, so each refusal has to
        // name the very file it is about.
        EXPECT_TRUE(r.err.contains("error 75: cannot write the log " + QFile::encodeName(path)
                                   + ": " + refusal.says))
            << r.err.toStdString();
        EXPECT_EQ(r.out, QByteArray()); // refused before the port was opened
    }
}

// --- one unit for every time-out ---

struct TimeoutRow
{
    // The whole command, unlike the rows for send further down, because both send and monitor are
    // tried here.
    QStringList arguments;
    const char *says; // in the output
};

TEST_F(VelorinCli, EveryTimeoutTakesSecondsWithFractionsOrMilliseconds)
{
    VirtualReader reader(ports.path(), 1);
    // What each command made of its --timeout: the scan's first record in seconds, the time the
    // send waits in its "sent" record, the line a monitor ends with.
    const TimeoutRow rows[] = {
        {{"send", "COM1", "0003", "--json"}, "\"timeoutMs\":1000"},
        {{"send", "COM1", "0003", "--json", "--timeout", "2"}, "\"timeoutMs\":2000"},
        {{"send", "COM1", "0003", "--json", "--timeout", "0.5"}, "\"timeoutMs\":500"},
        {{"send", "COM1", "0003", "--json", "--timeout", "2.5s"}, "\"timeoutMs\":2500"},
        {{"send", "COM1", "0003", "--json", "--timeout", "750ms"}, "\"timeoutMs\":750"},
        {{"send", "COM1", "0003", "--json", "--timeout=1500 ms"}, "\"timeoutMs\":1500"},
        // The older form of send: a bare whole number from 100 up is milliseconds.
        {{"send", "COM1", "0003", "--json", "--timeout", "2000"}, "\"timeoutMs\":2000"},
        {{"send", "COM1", "0003", "--json", "--timeout", "100"}, "\"timeoutMs\":100"},
        {{"send", "COM1", "0003", "--json", "--timeout", "99"}, "\"timeoutMs\":99000"},
        {{"send", "COM1", "0003", "--json", "--timeout", "100.0"}, "\"timeoutMs\":100000"},
        {{"send", "COM1", "0003", "--json", "--async", "--timeout", "3"}, "\"timeoutMs\":3000"},
        {{"monitor", "COM1", "--timeout", "0.1"}, "0.1 s passed; ending."},
        {{"monitor", "COM1", "--timeout", "100ms"}, "0.1 s passed; ending."},
    };
    for (const TimeoutRow &row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        const Outcome r = run(row.arguments);
        // A monitor that runs into its time-out ends with 3, while each send has its answer and
        // ends with 0.
        EXPECT_EQ(r.exitCode, row.arguments.front() == "monitor" ? 3 : 0) << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(row.says)) << r.out.toStdString();
    }

    // The scan, with no port to try, ends at once and says what it would have given each.
    QProcessEnvironment empty = environment;
    QTemporaryDir noPorts;
    empty.insert(QStringLiteral("VELORIN_PORTS_DIR"), noPorts.path());
    const struct
    {
        QStringList timeout;
        double seconds;
    } scans[] = {{{}, 2},
                 {{"--timeout", "5"}, 5},
                 {{"--timeout", "0.5"}, 0.5},
                 {{"--timeout", "250ms"}, 0.25},
                 {{"--timeout", "600s"}, 600}};
    for (const auto &scan : scans) {
        SCOPED_TRACE(scan.timeout.join(' ').toStdString());
        const Outcome r = run(QStringList{"scan", "--json"} + scan.timeout, empty);
        ASSERT_FALSE(r.records().isEmpty()) << r.err.toStdString();
        // The fractions used, 0.5 and 0.25, are exact in binary, so comparing the doubles for
        // equality is sound.
        EXPECT_EQ(r.records().first()[QLatin1String("timeout")].toDouble(), scan.seconds);
    }

    // The limits differ by command: a monitor takes 0.001 to 86400 seconds, a send from 0, a scan
    // 0.1 to 600, and --async at least 3000 ms, so "2" is refused there as 2000. Exponents,
    // infinity, a negative number, a bare unit and an unknown one such as "5m" are no numbers at
    // all to the option.
    const UsageRow refused[] = {
        {{"monitor", "COM1", "--timeout", "soon"}, "--timeout takes seconds from 0.001 to 86400"},
        {{"monitor", "COM1", "--timeout", "-1"}, "not \"-1\""},
        {{"monitor", "COM1", "--timeout", "1e3"}, "not \"1e3\""},
        {{"monitor", "COM1", "--timeout", "inf"}, "not \"inf\""},
        {{"monitor", "COM1", "--timeout", "0"}, "not \"0\""},
        {{"monitor", "COM1", "--timeout", "0.0001"}, "not \"0.0001\""},
        {{"monitor", "COM1", "--timeout", "5m"}, "not \"5m\""},
        {{"send", "COM1", "0003", "--timeout", "ms"}, "--timeout takes seconds from 0 to 86400"},
        {{"send", "COM1", "0003", "--timeout", "86401s"}, "not \"86401s\""},
        {{"send", "COM1", "0003", "--async", "--timeout", "2"}, "at least 3000 ms"},
        {{"scan", "--timeout", "50ms"}, "--timeout takes seconds from 0.1 to 600"},
        {{"scan", "--timeout", "601"}, "not \"601\""},
    };
    for (const UsageRow &row : refused) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        const Outcome r = run(row.arguments);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(row.says)) << r.err.toStdString();
    }
}

// --- with velorin serve running ---

TEST_F(VelorinCli, TwoMonitorsAtOnceThroughTheServiceBothShowTheSameSwipe)
{
    VirtualReader reader(ports.path(), 1);
    const auto service = serving({"COM1"});
    const auto asText = start({"monitor", "COM1", "--count", "1"});
    const auto asJson = start({"monitor", "COM1", "--count", "1", "--json"});
    // Both monitors are known to be open before the card is swiped, so neither can miss it.
    const QList<QByteArray> textOpen = linesUntil(*asText, " open ");
    const QJsonObject open = recordOf(linesUntil(*asJson, "\"open\"").last());
    EXPECT_TRUE(textOpen.last().contains("via velorin serve")) << textOpen.last().toStdString();
    // The "via" key is how a record tells that the port is reached through the service; tests of
    // direct opening check that it is absent.
    EXPECT_EQ(open[QLatin1String("via")], QJsonValue("service"));
    EXPECT_EQ(open[QLatin1String("device")], QJsonValue(reader.devicePath()));

    ASSERT_TRUE(reader.control(QStringLiteral("swipe visa")));
    EXPECT_EQ(asText->finish(), 0);
    EXPECT_EQ(asJson->finish(), 0);
    const QList<QByteArray> text = remainingLines(*asText);
    // The same masked track is looked for in both outputs: one monitor shows it in a line of text,
    // the other in a record.
    EXPECT_FALSE(firstWith(text, "  track 2   ;4111********1111=2812?").isEmpty())
        << text.join('\n').toStdString();
    const QByteArray message = firstWith(remainingLines(*asJson), "\"message\"");
    EXPECT_EQ(recordOf(message)[QLatin1String("swipe")][QLatin1String("track2Masked")],
              QJsonValue(";4111********1111=2812?"))
        << message.toStdString();
    EXPECT_EQ(asText->standardError(), QByteArray());
}

// Before, the monitor held the port and send failed with 8005; now both share the service's.
TEST_F(VelorinCli, SendGoesThroughTheServiceWhileAMonitorRuns)
{
    VirtualReader reader(ports.path(), 1);
    const auto service = serving({"COM1"});
    const auto monitor = start({"monitor", "COM1", "--json"});
    linesUntil(*monitor, "\"open\"");

    const Outcome answered = run({"send", "COM1", "0003", "--json"});
    EXPECT_EQ(answered.exitCode, 0) << answered.out.toStdString() << answered.err.toStdString();
    ASSERT_EQ(answered.types(), (QStringList{"sent", "response"}));
    EXPECT_EQ(answered.records()[0][QLatin1String("via")], QJsonValue("service"));
    EXPECT_EQ(answered.records()[1][QLatin1String("text")].toString(), QStringLiteral("OK\r"));
    EXPECT_EQ(reader.received(), QStringList{"000103"});

    // With --no-length nothing is added and nothing taken away: the exclamation mark, which a
    // monitor takes as a sign and strips, goes to the reader as part of the command.
    const Outcome plain = run({"send", "COM1", "!0003", "--no-length"});
    EXPECT_EQ(plain.exitCode, 0) << plain.err.toStdString();
    EXPECT_TRUE(plain.out.contains("COM1 <- !0003\\r  (via velorin serve)"))
        << plain.out.toStdString();
    EXPECT_TRUE(plain.out.contains("COM1 -> ")) << plain.out.toStdString();

    // No answer (the service's 1011) is send's time-out, as it is on a port of its own.
    ASSERT_TRUE(reader.control(QStringLiteral("silent")));
    const Outcome silent = run({"send", "COM1", "0003", "--timeout", "0.3", "--json"});
    EXPECT_EQ(silent.exitCode, 3) << silent.out.toStdString() << silent.err.toStdString();
    EXPECT_EQ(silent.types(), (QStringList{"sent", "timeout"}));
    // The silent reader did receive the third command, so the time-out came from the missing
    // answer and not from a command that was held back.
    EXPECT_EQ(reader.received(), (QStringList{"000103", "!0003", "000103"}));
}

TEST_F(VelorinCli, AMonitorsTypedCommandGetsItsAnswerThroughTheService)
{
    VirtualReader reader(ports.path(), 1);
    const auto service = serving({"COM1"});
    const auto monitor = start({"monitor", "COM1", "--commands", "--json"});
    linesUntil(*monitor, "\"open\"");
    // Both lines are written at once and the input then ends, as in the test on the port itself;
    // the expected sequence is the same, so the service changes nothing a script would notice.
    monitor->write("0003\n!0003\n");
    EXPECT_EQ(monitor->finish(), 0);
    const Outcome rest{0, remainingLines(*monitor).join('\n') + '\n', {}};
    EXPECT_EQ(rest.types(), (QStringList{"sent", "response", "sent", "response", "closed"}));
    EXPECT_EQ(rest.records().value(1)[QLatin1String("text")].toString(), QStringLiteral("OK\r"));
    EXPECT_EQ(reader.received(), (QStringList{"000103", "0003"}));
}

// --direct opens the port as before, and finds it the service's, which the error names with
// what to do; a port the service does not serve is opened directly without asking.
TEST_F(VelorinCli, DirectOrAPortTheServiceDoesNotServeOpensThePortItself)
{
    VirtualReader served(ports.path(), 1);
    VirtualReader other(ports.path(), 2);
    const auto service = serving({"COM1"});
    // Matched as one piece in the output of each row, so a change of wording in the tool has to be
    // made here too.
    const QByteArray held = "holds it: open it without direct (the CLI: without --direct) to share "
                            "it through the service";
    // The last column says whether the hint about the service has to appear. It belongs to the
    // ports the service holds, so a send to COM2, which it does not serve, has to do without it.
    const struct
    {
        QStringList arguments;
        int exitCode;
        const char *says;
        bool held;
    } rows[] = {
        {{"send", "COM1", "0003", "--direct"}, 1, "\"number\":8005", true},
        {{"monitor", "COM1", "--direct", "--count", "1"}, 1, "\"number\":8005", true},
        {{"scan", "--port", "COM1", "--direct", "--timeout", "100ms"}, 1, "\"number\":8005", true},
        {{"send", "COM2", "0003"}, 0, "\"type\":\"response\"", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        const Outcome r = run(row.arguments + QStringList{"--json"});
        EXPECT_EQ(r.exitCode, row.exitCode) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(row.says)) << r.out.toStdString();
        EXPECT_EQ(r.out.contains(held), row.held) << r.out.toStdString();
        // No row may say "via": the three failures are those of a direct open, and COM2 was opened
        // directly as well.
        EXPECT_FALSE(r.out.contains("\"via\"")) << r.out.toStdString();
    }
    // The refused opens wrote nothing to the served reader, not even the scan's probe.
    EXPECT_EQ(served.received(), QStringList());

    const auto monitor = start({"monitor", "COM2", "--json", "--count", "1"});
    const QJsonObject open = recordOf(linesUntil(*monitor, "\"open\"").last());
    EXPECT_FALSE(open.contains(QLatin1String("via")));
    // The line settings stand in the record when the monitor has opened the port itself.
    EXPECT_EQ(open[QLatin1String("settings")], QJsonValue("9600,N,8,1"));
}

// The service gone is the link lost, as the reader tells it.
TEST_F(VelorinCli, AMonitorWhoseServiceGoesAwaySaysSoAndEndsWithOne)
{
    VirtualReader reader(ports.path(), 1);
    auto service = serving({"COM1"});
    const auto monitor = start({"monitor", "COM1", "--json"});
    linesUntil(*monitor, "\"open\"");
    service.reset(); // Ctrl-C: the service ends
    // Without --reconnect the monitor does not wait for the service to come back; status 1 is that
    // of a lost link on a port of its own.
    EXPECT_EQ(monitor->finish(), 1);
    const QByteArray lost = firstWith(remainingLines(*monitor), "\"link-lost\"");
    EXPECT_TRUE(lost.contains("velorin serve (")) << lost.toStdString();
    EXPECT_TRUE(lost.contains("closed the connection")) << lost.toStdString();
}

// Through the service a lost link is the service's to open again, with or without --reconnect;
// with it, the service itself gone is waited for too, and the monitor goes on through it once it
// runs again (the port, free meanwhile, is left to the service).
TEST_F(VelorinCli, AMonitorThroughTheServiceFollowsTheLinkBackAndOutlivesTheServiceToo)
{
    VirtualReader reader(ports.path(), 1);
    auto service = serving({"COM1"});
    // The service lives across both passes. The second one ends it and starts a new one in the
    // same variable, so the order of the two passes matters.
    for (const bool reconnect : {false, true}) {
        SCOPED_TRACE(reconnect ? "--reconnect" : "without --reconnect");
        QStringList arguments{"monitor", "COM1", "--count", "1", "--json"};
        if (reconnect)
            arguments.append("--reconnect");
        const auto monitor = start(arguments);
        QList<QByteArray> lines = linesUntil(*monitor, "\"open\"");
        ASSERT_TRUE(reader.control(QStringLiteral("hangup")));
        // The device is brought back once the monitor has said that it waits, so the loss is known
        // to have been noticed and the "again" that follows belongs to this hang-up.
        lines += linesUntil(*monitor, "\"waiting\"");
        ASSERT_TRUE(reader.control(QStringLiteral("back")));
        lines += linesUntil(*monitor, "\"again\":true");
        if (reconnect) {
            service.reset();
            // The new service starts after the monitor has reported the old one gone. The "open"
            // that follows then has to come through the new service, which the list of "via"
            // values checks.
            lines += linesUntil(*monitor, "\"waiting\"");
            service = serving({"COM1"});
            lines += linesUntil(*monitor, "\"again\":true");
        }
        ASSERT_TRUE(reader.control(QStringLiteral("swipe visa")));
        EXPECT_EQ(monitor->finish(), 0);
        lines += remainingLines(*monitor);
        QStringList types;
        QStringList via;
        // The constant view keeps the loop from making a copy of the shared list.
        for (const QByteArray &line : std::as_const(lines)) {
            types.append(recordOf(line)[QLatin1String("type")].toString());
            // A record without the key gives an empty string, so this list has one entry for each
            // line and can be compared with the types position by position.
            via.append(recordOf(line)[QLatin1String("via")].toString());
        }
        QStringList expected{"open", "link-lost", "waiting", "open"};
        QStringList expectedVia{"service", "", "", "service"};
        if (reconnect) {
            expected += QStringList{"link-lost", "waiting", "open"};
            expectedVia += QStringList{"", "", "service"};
        }
        expected += QStringList{"message", "closed"};
        expectedVia += QStringList{"", ""};
        EXPECT_EQ(types, expected) << lines.join('\n').toStdString();
        EXPECT_EQ(via, expectedVia) << lines.join('\n').toStdString();
    }
}

// Before, a port the service holds was skipped as in use, and the scan found no reader.
TEST_F(VelorinCli, ScanTriesAPortTheServiceHoldsThroughItAndSaysSo)
{
    // The reply set here differs from the simulator's usual OK, so the answer shown is known to be
    // this reader's.
    VirtualReader reader(ports.path(), 1, {"--reply", "0003|served\\r"});
    const auto service = serving({"COM1"});
    const Outcome r = run({"scan", "--timeout", "2"});
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    // The whole output is compared, so an extra line, such as one about a skipped port, would fail
    // the test too.
    EXPECT_EQ(r.lines(),
              (QList<QByteArray>{"Scanning COM1, up to 2 s each; Ctrl-C stops.",
                                 QStringLiteral("COM1  %1 through velorin serve  trying...")
                                     .arg(reader.devicePath())
                                     .toUtf8(),
                                 "COM1 answered: 0003|served\\r  (via velorin serve)"}));

    const Outcome json = run({"scan", "--json"});
    EXPECT_EQ(json.exitCode, 0) << json.err.toStdString();
    ASSERT_EQ(json.types(), (QStringList{"scan", "trying", "found"})) << json.out.toStdString();
    // The first record describes the scan as a whole; the device and the way to it are in the
    // records for single ports that follow.
    for (const QJsonObject &record : json.records().mid(1)) {
        EXPECT_EQ(record[QLatin1String("via")], QJsonValue("service"));
        EXPECT_EQ(record[QLatin1String("device")], QJsonValue(reader.devicePath()));
    }
    EXPECT_EQ(json.records().last()[QLatin1String("answer")], QJsonValue("0003|served\r"));

    // Silent through the service is silent as on the port itself.
    ASSERT_TRUE(reader.control(QStringLiteral("silent")));
    const Outcome silent = run({"scan", "--timeout", "0.2", "--json"});
    EXPECT_EQ(silent.exitCode, 1);
    ASSERT_EQ(silent.types(), (QStringList{"scan", "trying", "no-answer", "not-found"}))
        << silent.out.toStdString();
    EXPECT_EQ(silent.records()[2][QLatin1String("via")], QJsonValue("service"));
    // Three scans, one probe each: the service neither repeats a probe nor adds one of its own.
    EXPECT_EQ(reader.received(), (QStringList{"000103", "000103", "000103"}));
}

// --- failures shared by the commands that open a port ---

struct FailureRow
{
    // The whole command without --json; each row is run once as it stands and once with it.
    QStringList arguments;
    int number;
    const char *says;
};

TEST_F(VelorinCli, AMissingPortOrOneInUseEndsWithOneAndTheLibrarysError)
{
    VirtualReader reader(ports.path(), 1);
    const auto holder = holdPort(QStringLiteral("COM1"));
    // The number 8002 covers both a port without an entry and a device path that does not exist,
    // and 8005 a port somebody else has open. A bare 9 is short for COM9, and the message uses the
    // full name.
    const FailureRow rows[] = {
        {{"monitor", "COM9"}, 8002, "COM9 is not mapped to a device: no entry COM9 in"},
        {{"send", "9", "0003"}, 8002, "COM9 is not mapped to a device"},
        {{"monitor", "/dev/no-such-reader"}, 8002, "/dev/no-such-reader: no such device"},
        {{"monitor", "COM1"}, 8005, "COM1: cannot open"},
        {{"send", "COM1", "0003"}, 8005, "in use by another program"},
    };
    for (const FailureRow &row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        const Outcome r = run(row.arguments);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains(QByteArray("error ") + QByteArray::number(row.number) + ": "))
            << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(row.says)) << r.err.toStdString();

        const Outcome json = run(row.arguments + QStringList{"--json"});
        EXPECT_EQ(json.exitCode, 1);
        ASSERT_FALSE(json.records().isEmpty());
        // The error is the last record, whatever the command wrote before it.
        const QJsonObject error = json.records().last();
        EXPECT_EQ(error[QLatin1String("type")], QJsonValue("error"));
        EXPECT_EQ(error[QLatin1String("number")], QJsonValue(row.number));
        EXPECT_TRUE(
            error[QLatin1String("description")].toString().contains(QLatin1String(row.says)));
        EXPECT_EQ(json.err, QByteArray());
    }
    // Neither the refused monitor nor the refused send got a byte through to the reader while
    // another process held the port.
    EXPECT_TRUE(reader.received().isEmpty()) << reader.received().join(' ').toStdString();
}

// --- send ---

struct SendRow
{
    // What follows "send COM1".
    QStringList arguments;
    QString simSetUp;     // a control line for the simulator first, or nothing
    const char *received; // what the reader got, as the simulator prints it
    int exitCode;
    QList<QByteArray> expected; // lines of the output, in order
};

TEST_F(VelorinCli, SendFramesTheCommandAsTheControlDoesAndShowsTheAnswer)
{
    // The length put in after the first two characters counts pairs and rounds down: 0003 has two
    // more characters and becomes 000103, while ab followed by one character becomes ab00 and that
    // character. The reply "part" has no carriage return, so it is shown as incomplete and the
    // time-out still follows. A bare 100 means milliseconds here.
    const SendRow rows[] = {
        {{"0003"}, {}, "000103", 0, {"COM1 <- 000103\\r", "  3 chars  OK\\r"}},
        {{"0003", "--no-length"}, {}, "0003", 0, {"COM1 <- 0003\\r", "  3 chars  OK\\r"}},
        {{"ab\\x01"}, {}, "ab00\\x01", 0, {"COM1 <- ab00\\x01\\r", "OK\\r"}},
        {{"0003", "--async"}, {}, "000103", 0, {"COM1 <- 000103\\r", "  3 chars  OK\\r"}},
        {{"0003", "--hex"},
         {},
         "000103",
         0,
         {"COM1 <- 7 bytes", "  0000  30 30 30 31 30 33 0D                              |000103.|",
          "  3 bytes", "  0000  4F 4B 0D                                          |OK.|"}},
        {{"0003", "--json"},
         {},
         "000103",
         0,
         {R"({"command":"000103\r","device":")",
          R"("complete":true,"length":3,"port":"COM1","text":"OK\r")"}},
        {{"0003", "--async", "--json"},
         QStringLiteral("reply ") + sample("visa").chopped(1) + QStringLiteral("\\r"),
         "000103",
         0,
         {R"("swipe":{)", R"("firstName":"CARD")", R"("type":"response")"}},
        {{"0003", "--timeout", "100"},
         QStringLiteral("silent"),
         "000103",
         3,
         {"no complete answer within 100 ms"}},
        {{"0003", "--timeout", "100", "--json"},
         "reply part",
         "000103",
         3,
         {R"("complete":false,"length":4,"port":"COM1","text":"part")",
          R"({"port":"COM1","timeoutMs":100,"type":"timeout"})"}},
    };
    for (const SendRow &row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        // A new reader for each row, so a reply or a silence set for one does not carry over to
        // the next, and received() holds one command.
        VirtualReader reader(ports.path(), 1);
        if (!row.simSetUp.isEmpty()) {
            ASSERT_TRUE(reader.control(row.simSetUp));
        }
        const Outcome r = run(QStringList{"send", "COM1"} + row.arguments);
        EXPECT_EQ(r.exitCode, row.exitCode) << r.err.toStdString();
        // The process may have ended before the simulator's report of the command has been read,
        // so the list is compared once that is in.
        ASSERT_TRUE(reader.waitForReceived(1));
        EXPECT_EQ(reader.received(), QStringList{QLatin1String(row.received)});
        qsizetype at = 0;
        const QList<QByteArray> lines = r.lines();
        for (const QByteArray &expected : row.expected) {
            while (at < lines.size() && !lines[at].contains(expected))
                ++at;
            EXPECT_LT(at, lines.size()) << expected.toStdString() << " not in order in:\n"
                                        << r.out.toStdString();
        }
        if (row.arguments.contains("--json")) {
            // With --json every line has to be a record, so no line of text for people may have
            // slipped in between.
            EXPECT_EQ(r.records().size(), lines.size());
        }
    }
}

struct SendFailureRow
{
    const char *name;
    // A control line for the simulator, given before the command is sent.
    QString simSetUp;
    // Whether the device is to vanish once the command has reached it.
    bool hangUpMidSend;
    int number;
    const char *says;
};

// A command with a line end inside is two on the line: refused before anything is shown as sent.
TEST_F(VelorinCli, ASendOfTwoCommandsInOneIsRefusedBeforeAnythingGoesOut)
{
    VirtualReader reader(ports.path(), 1);
    // Positions count from 1. "00AA" puts the line end at 5, and in the last row the leading mark
    // is counted too, which makes it 6. A monitor strips the mark first and says 5 for the same
    // text.
    const struct
    {
        QStringList arguments;
        const char *says;
    } rows[] = {
        {{"send", "COM1", "00AA\\r00AB"}, "a carriage return at position 5"},
        {{"send", "COM1", "00AA\\n", "--no-length"}, "a line feed at position 5"},
        {{"send", "COM1", "!00AA\\n00AB", "--json"}, "a line feed at position 6"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        const Outcome r = run(row.arguments);
        EXPECT_EQ(r.exitCode, 1);
        const bool json = row.arguments.contains("--json");
        const QByteArray said = json ? r.out : r.err;
        EXPECT_TRUE(said.contains(json ? "\"number\":5" : "error 5: ") && said.contains(row.says))
            << said.toStdString();
        // The line with the arrow tells what was sent, so a command refused beforehand must not
        // show one.
        EXPECT_FALSE(r.out.contains("COM1 <- ")) << r.out.toStdString();
    }
    // Anything that had gone out by mistake gets 50 ms to reach the reader before the list is
    // checked.
    processEventsFor(50);
    EXPECT_TRUE(reader.received().isEmpty());
}

TEST_F(VelorinCli, ASendThatFailsSaysWhyWithTheLibrarysNumber)
{
    // In the first row the reader keeps silent, so the hang-up falls into the wait for the answer.
    // In the second it sends 70000 characters without a carriage return, which fills the receive
    // buffer before any answer is complete.
    const SendFailureRow rows[] = {
        {"lost link", QStringLiteral("silent"), true, 1010,
         "the link was lost: the device hung up"},
        {"overflow", QStringLiteral("reply ") + QString(70000, u'A'), false, 1008,
         "Receive buffer overflow on COM1"},
    };
    for (const SendFailureRow &row : rows) {
        for (const bool json : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (json ? " --json" : ""));
            VirtualReader reader(ports.path(), 1);
            ASSERT_TRUE(reader.control(row.simSetUp));
            // Looks every 5 ms whether the command has reached the reader, and hangs up once it
            // has. It fires while run() is processing events, so the link is lost in the middle of
            // the send and not before it.
            QTimer hangUp;
            QObject::connect(&hangUp, &QTimer::timeout, [&] {
                if (reader.received().isEmpty())
                    return;
                reader.post(QStringLiteral("hangup"));
                hangUp.stop();
            });
            if (row.hangUpMidSend)
                hangUp.start(5);
            // 20000 is read as milliseconds. Twenty seconds leave room for the failure to come
            // first, so the result cannot be a time-out.
            const Outcome r = run(QStringList{"send", "COM1", "0003", "--timeout", "20000"}
                                  + (json ? QStringList{"--json"} : QStringList{}));
            EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
            // Both forms have to start with these words, whatever the reason that follows.
            const QByteArray failed = "the control could not send the command on COM1: ";
            if (json) {
                ASSERT_FALSE(r.records().isEmpty());
                const QJsonObject error = r.records().last();
                EXPECT_EQ(error[QLatin1String("type")], QJsonValue("error"));
                EXPECT_EQ(error[QLatin1String("number")], QJsonValue(row.number));
                const QString description = error[QLatin1String("description")].toString();
                EXPECT_TRUE(description.startsWith(QLatin1String(failed)))
                    << description.toStdString();
                EXPECT_TRUE(description.contains(QLatin1String(row.says)))
                    << description.toStdString();
            } else {
                // One line says it all, number and reason.
                EXPECT_TRUE(r.err.startsWith("velorin send: error " + QByteArray::number(row.number)
                                             + ": " + failed))
                    << r.err.toStdString();
                // A count of exactly one makes sure that the reason is not given a second time
                // after the summary.
                EXPECT_EQ(r.err.count(row.says), 1) << r.err.toStdString();
            }
        }
    }
}

// --- scan ---

TEST_F(VelorinCli, ScanSkipsAPortInUseAndFindsTheReaderOnTheSecond)
{
    // The third reader is there to show that the scan stops at the first answer: it must not
    // receive a probe.
    VirtualReader first(ports.path(), 1);
    VirtualReader second(ports.path(), 2, {"--reply", "0003|found\\r"});
    VirtualReader third(ports.path(), 3);
    const auto holder = holdPort(QStringLiteral("COM1"));

    const Outcome r = run({"scan", "--timeout", "5"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QList<QByteArray> lines = r.lines();
    // Has to be an ASSERT, since the lines are indexed below: the heading, the port skipped, the
    // port tried and the answer.
    ASSERT_EQ(lines.size(), 4) << r.out.toStdString();
    EXPECT_EQ(lines[0], "Scanning COM1 COM2 COM3, up to 5 s each; Ctrl-C stops.");
    EXPECT_TRUE(lines[1].startsWith("COM1  skipped, in use: error 8005: COM1: cannot open"))
        << lines[1].toStdString();
    EXPECT_EQ(lines[2], QStringLiteral("COM2  %1  trying...").arg(second.devicePath()).toUtf8());
    EXPECT_EQ(lines[3], "COM2 answered: 0003|found\\r");
    ASSERT_TRUE(second.waitForReceived(1));
    EXPECT_EQ(second.received(), QStringList{"000103"});
    EXPECT_TRUE(third.received().isEmpty());

    const Outcome json = run({"scan", "--json"});
    EXPECT_EQ(json.exitCode, 0);
    // The port in use gives "skipped" without a "trying" before it, and COM3 does not appear at
    // all once COM2 has answered.
    EXPECT_EQ(json.types(), (QStringList{"scan", "skipped", "trying", "found"}));
    const QJsonObject found = json.records().last();
    EXPECT_EQ(found[QLatin1String("port")], QJsonValue("COM2"));
    EXPECT_EQ(found[QLatin1String("device")], QJsonValue(second.devicePath()));
    EXPECT_EQ(found[QLatin1String("answer")], QJsonValue("0003|found\r"));
    EXPECT_EQ(json.records().first()[QLatin1String("ports")], QJsonArray({"COM1", "COM2", "COM3"}));
}

// With --port the probe goes to the ports named alone, in their order.
TEST_F(VelorinCli, ScanOfNamedPortsWritesToThoseAlone)
{
    VirtualReader first(ports.path(), 1);
    VirtualReader second(ports.path(), 2, {"--reply", "0003|found\\r"});
    // "2" and "COM2" are the same port, so it is tried once, at the place where it was first
    // named. COM9 has no entry and is skipped with 8002, and the scan goes on to the next.
    const Outcome json = run({"scan", "--port", "COM9", "--port", "2", "--port", "COM2", "--json"});
    EXPECT_EQ(json.exitCode, 0) << json.err.toStdString();
    EXPECT_EQ(json.types(), (QStringList{"scan", "skipped", "trying", "found"}));
    EXPECT_EQ(json.records().first()[QLatin1String("ports")], QJsonArray({"COM9", "COM2"}));
    EXPECT_EQ(json.records()[1][QLatin1String("error")][QLatin1String("number")].toInt(), 8002);
    EXPECT_EQ(json.records().last()[QLatin1String("port")], QJsonValue("COM2"));
    // Gives a stray probe to COM1 time to arrive before its absence is checked.
    processEventsFor(100);
    EXPECT_TRUE(first.received().isEmpty()) << "COM1 was not named";

    const Outcome outside = run({"scan", "--port", "/dev/null"});
    // A path without an entry in the folder is a mistake in the command line, so the status is 2
    // and not the 1 of a scan that found nothing.
    EXPECT_EQ(outside.exitCode, 2);
    EXPECT_TRUE(outside.err.contains("is not in the ports folder")) << outside.err.toStdString();
}

TEST_F(VelorinCli, ScanSaysNoReaderFoundWhenNoPortCanAnswer)
{
    // With an empty ports folder there is nothing to try. That ends with the same status as a scan
    // in which no port answered.
    EXPECT_EQ(run({"scan"}).exitCode, 1);
    EXPECT_EQ(run({"scan", "--json"}).types(), (QStringList{"scan", "not-found"}));

    VirtualReader busy(ports.path(), 1);
    const auto holder = holdPort(QStringLiteral("COM1"));
    // An ordinary file behind a port entry. It exists, but it is no terminal, so the port is
    // skipped and the scan goes on to its end.
    QFile notATerminal(home.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(notATerminal.open(QIODevice::WriteOnly));
    ASSERT_TRUE(QFile::link(notATerminal.fileName(), ports.filePath(QStringLiteral("COM2"))));

    const Outcome r = run({"scan"});
    EXPECT_EQ(r.exitCode, 1);
    const QList<QByteArray> lines = r.lines();
    ASSERT_EQ(lines.size(), 4) << r.out.toStdString();
    EXPECT_TRUE(lines[1].startsWith("COM1  skipped, in use: error 8005")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith("COM2  skipped")) << lines[2].toStdString();
    EXPECT_EQ(lines[3], "no reader found");

    EXPECT_EQ(run({"scan", "--json"}).types(),
              (QStringList{"scan", "skipped", "skipped", "not-found"}));
}

TEST_F(VelorinCli, CtrlCDuringAScanLeavesNoLockFileBehind)
{
    VirtualReader reader(ports.path(), 1);
    ASSERT_TRUE(reader.control(QStringLiteral("silent"))); // the scan waits on it
    const QString lock = lockFileOf(reader.devicePath());
    const auto scan = start({"scan", "--timeout", "60"});
    linesUntil(*scan, "trying...");
    // Checked while the scan is waiting on the port; without it, the absence of the file at the
    // end would prove nothing.
    ASSERT_TRUE(QFileInfo(lock).isFile()) << lock.toStdString();
    ASSERT_EQ(::kill(pid_t(scan->processId()), SIGINT), 0);
    // 128 plus 2, the number of the interrupt signal, as shells report a program that was
    // interrupted. A monitor ended in the same way gives 0, because for it that is the usual end.
    EXPECT_EQ(scan->finish(), 130);
    EXPECT_FALSE(QFileInfo::exists(lock)) << lock.toStdString();
    // And the port is free at once.
    ASSERT_TRUE(reader.control(QStringLiteral("answer")));
    EXPECT_EQ(run({"send", "COM1", "0003"}).exitCode, 0);
}

TEST_F(VelorinCli, ASecondSignalEndsTheToolWhateverItWaitsOn)
{
    // The output goes to a full pipe that nobody reads: the tool's next line waits for ever,
    // and the first signal cannot be handled while it does.
    VirtualReader reader(ports.path(), 1);
    const QString output = home.filePath(QStringLiteral("output"));
    const QByteArray outputName = QFile::encodeName(output);
    ASSERT_EQ(::mkfifo(outputName.constData(), 0600), 0);
    // The reading side has to be opened first, since opening a FIFO for writing without blocking
    // fails while it has no reader. It also stays open to the end, so that the tool's write waits
    // and does not fail for want of a reader.
    const int reading = ::open(outputName.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int filling = ::open(outputName.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_TRUE(reading >= 0 && filling >= 0);
    // One byte at a time until the pipe takes no more, so there is not even room for a short line.
    // EAGAIN confirms that it stopped because the pipe is full and not for another error.
    while (::write(filling, "x", 1) == 1) { }
    ASSERT_EQ(errno, EAGAIN);

    const QString lock = lockFileOf(reader.devicePath());
    QProcess monitor;
    monitor.setProcessEnvironment(environment);
    // The file is opened anew for the tool. The non-blocking flag belongs to the test's own
    // descriptor and does not pass over, so the tool's writes do wait.
    monitor.setStandardOutputFile(output);
    monitor.start(QStringLiteral(VELORIN_BIN_DIR "/velorin"), {"monitor", "COM1"});
    // Signals are taken from before the port opens; the line saying it is open then waits.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(lock).isFile(); })) << lock.toStdString();
    // Two different signals, because a second one of the same kind can merge with the first while
    // that is still pending, and the tool would then see just one.
    ASSERT_EQ(::kill(pid_t(monitor.processId()), SIGINT), 0);
    ASSERT_EQ(::kill(pid_t(monitor.processId()), SIGTERM), 0);
    const bool ended = waitUntil([&] { return monitor.state() == QProcess::NotRunning; }, 20000);
    if (!ended) {
        monitor.kill();
        monitor.waitForFinished();
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(monitor.exitStatus(), QProcess::NormalExit);
    // 130 is the status that goes with the first signal, the interrupt, although it was the second
    // that brought the end.
    EXPECT_EQ(monitor.exitCode(), 130);
    ::close(filling);
    ::close(reading);
    QFile::remove(lock); // left behind by an end at once; the next open would find it stale
}

// --- who holds a port, readers by what they are, the default port, versions ---

// A port held by another velorin: every command that meets it in use says which process has it.
TEST_F(VelorinCli, APortInUseNamesTheProgramAndProcessHoldingIt)
{
    VirtualReader reader(ports.path(), 1);
    const auto holder = holdPort(QStringLiteral("COM1"));
    const QByteArray pid = QByteArray::number(holder->processId());
    // The port is given by number and by device path. The path has an entry in the folder, so all
    // three messages call it COM1.
    const QStringList rows[] = {
        {"monitor", "COM1"},
        {"send", "COM1", "0003"},
        {"monitor", reader.devicePath()},
    };
    for (const QStringList &row : rows) {
        SCOPED_TRACE(row.join(' ').toStdString());
        const Outcome r = run(row);
        EXPECT_EQ(r.exitCode, 1);
        const QList<QByteArray> lines = r.err.split('\n');
        // The first line holds the error and the second the holder, so both have to be there
        // before they are indexed.
        ASSERT_GE(lines.size(), 2) << r.err.toStdString();
        EXPECT_TRUE(lines[0].contains("error 8005: COM1: cannot open")) << r.err.toStdString();
        EXPECT_TRUE(lines[1].contains("held by velorin (process " + pid + ", "))
            << r.err.toStdString();

        // The port cannot be opened, so the error is the first record; value(0) gives an empty
        // object if there is none, and the comparisons then fail without a crash.
        const QJsonObject error = run(row + QStringList{"--json"}).records().value(0);
        EXPECT_EQ(error[QLatin1String("number")], QJsonValue(8005));
        EXPECT_EQ(error[QLatin1String("holder")][QLatin1String("pid")].toInteger(),
                  holder->processId());
        EXPECT_EQ(error[QLatin1String("holder")][QLatin1String("program")], QJsonValue("velorin"));
    }

    const Outcome listing = run({"ports"});
    EXPECT_TRUE(listing.out.contains("held by velorin (process " + pid + ", "))
        << listing.out.toStdString();
    // Record 0 is the folder, record 1 the only port.
    const QJsonObject port = run({"ports", "--json"}).records().value(1);
    EXPECT_EQ(port[QLatin1String("holder")][QLatin1String("pid")].toInteger(), holder->processId());
}

// A device outside the user's map is named by its path, also in the library's words.
TEST_F(VelorinCli, ADevicePathOutsideTheMapIsNamedByItsPathInUseToo)
{
    Pty pty;
    ASSERT_TRUE(pty.isValid());
    const auto holder = holdPort(pty.slavePath());
    const Outcome r = run({"send", pty.slavePath(), "0003"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("error 8005: " + pty.slavePath().toUtf8() + ": cannot open"))
        << r.err.toStdString();
    // An unmapped device has no number, and the message must not make one up for it.
    EXPECT_FALSE(r.err.contains("COM1")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("held by velorin")) << r.err.toStdString();
}

// An entry that names a reader by its USB identity, against a copy of a recorded /sys and /dev
// whose ttyUSB0 is the virtual reader's pty.
TEST_F(VelorinCli, PortsAddsAndRemovesEntriesThatNameAReaderByWhatItIs)
{
    // The simulated reader gets a ports folder of its own, so the folder under test starts empty
    // and holds just the entries that the commands below add.
    QTemporaryDir simFolder;
    VirtualReader reader(simFolder.path(), 1);
    QTemporaryDir root;
    const QString fixture =
        QStringLiteral(VELORIN_SOURCE_DIR "/tests/reader_control/serial/fixtures/system");
    // The -a keeps symbolic links as links, which a copy of /sys depends on: its entries for
    // devices point into one another.
    ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {"-a", fixture + "/.", root.path()}), 0);
    // The recorded device is replaced by a link to the virtual reader's terminal, so that
    // following the identity leads to something that really answers.
    ASSERT_TRUE(QFile::remove(root.filePath(QStringLiteral("dev/ttyUSB0"))));
    ASSERT_TRUE(QFile::link(reader.devicePath(), root.filePath(QStringLiteral("dev/ttyUSB0"))));
    environment.insert(QStringLiteral("VELORIN_SYSTEM_ROOT"), root.path());

    const Outcome added = run({"ports", "--add", "COM7", "usb:0403:6001:A1B2C3"});
    EXPECT_EQ(added.exitCode, 0) << added.err.toStdString();
    EXPECT_TRUE(
        added.out.contains("COM7 -> usb:0403:6001:A1B2C3 added in " + ports.path().toUtf8()))
        << added.out.toStdString();
    EXPECT_TRUE(added.out.contains("identity   usb:0403:6001:A1B2C3")) << added.out.toStdString();
    // The entry is a link whose target is the text of the identity, not a file, so it is looked at
    // as a link and not followed.
    EXPECT_TRUE(QFileInfo(ports.filePath(QStringLiteral("COM7"))).isSymLink());
    // Proof that the identity is resolved: the number COM7 leads through the copied system tree to
    // the virtual reader, which answers.
    const Outcome answer = run({"send", "COM7", "0003"});
    EXPECT_EQ(answer.exitCode, 0) << answer.err.toStdString();
    EXPECT_TRUE(answer.out.contains("COM7 -> ")) << answer.out.toStdString();

    // The rows build on each other. COM7 exists already, so adding it again fails; it is then
    // removed, and a second removal finds nothing. An entry may be added for a device that is not
    // connected, with a note that says so.
    const struct
    {
        QStringList arguments;
        int exitCode;
        const char *says;
    } rows[] = {
        {{"ports", "--add", "8", "bt:00:11:22:AA:BB:CC:2"},
         0,
         "no device that is bt:00:11:22:AA:BB:CC:2 is connected"},
        {{"ports", "--add", "COM7", "usb:1a86:7523"}, 1, "error 75: "},
        {{"ports", "--add", "COM9", "ttyUSB0"}, 1, "error 5: \"ttyUSB0\" names no reader"},
        {{"ports", "--add", "COM9"}, 2, "missing what the entry names"},
        {{"ports", "--add", "LPT1", "/dev/ttyS0"}, 2, "\"LPT1\" is not a port"},
        {{"ports", "--remove", "COM7"}, 0, "COM7 removed from"},
        {{"ports", "--remove", "COM7"}, 1, "no entry COM7 in"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        const Outcome r = run(row.arguments);
        EXPECT_EQ(r.exitCode, row.exitCode);
        EXPECT_TRUE((r.out + r.err).contains(row.says))
            << r.out.toStdString() << r.err.toStdString();
    }
    const QList<QJsonObject> listing = run({"ports", "--json"}).records();
    // The folder's record and COM8, the one entry left after the rows above.
    ASSERT_EQ(listing.size(), 2);
    EXPECT_EQ(listing[1][QLatin1String("name")], QJsonValue("COM8"));
    EXPECT_EQ(listing[1][QLatin1String("state")], QJsonValue("missing"));
    EXPECT_EQ(listing[1][QLatin1String("identity")], QJsonValue("bt:00:11:22:AA:BB:CC:2"));
}

TEST_F(VelorinCli, MonitorAndSendTakeTheDefaultPortFromTheEnvironmentElseTheSavedSetting)
{
    VirtualReader reader(ports.path(), 3);
    // The status separates the cases: 0 when the chosen port is the reader's, 1 when it is COM9,
    // which has no entry, and 2 when neither place names one.
    const struct
    {
        const char *environmentPort; // "" : not set
        const char *savedPort;       // "" : none saved
        int exitCode;
        const char *port; // the port used, or what the usage error says
    } rows[] = {
        {"", "3", 0, "COM3"},  {"COM3", "", 0, "COM3"},
        {"3", "9", 0, "COM3"}, // the environment wins
        {"9", "3", 1, "COM9"}, {"", "", 2, "missing the port"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.environmentPort) + " / " + row.savedPort);
        // Saved settings last from row to row within this test, so each row either sets its port
        // or removes the one before. The result of the removal is not checked, as there may be
        // nothing to remove.
        if (*row.savedPort)
            ASSERT_EQ(run({"settings", "set", "Port", row.savedPort}).exitCode, 0);
        else
            run({"settings", "unset", "Port"});
        QProcessEnvironment env = environment;
        if (*row.environmentPort)
            env.insert(QStringLiteral("VELORIN_PORT"), QLatin1String(row.environmentPort));
        else
            env.remove(QStringLiteral("VELORIN_PORT"));

        // The one argument is taken as the command, since no port stands before it.
        const Outcome sent = run({"send", "0003", "--json"}, env);
        EXPECT_EQ(sent.exitCode, row.exitCode) << sent.out.toStdString() << sent.err.toStdString();
        const Outcome monitored = run({"monitor", "--timeout", "0.1", "--json"}, env);
        if (row.exitCode == 0) {
            EXPECT_EQ(sent.records().value(0)[QLatin1String("port")], QJsonValue(row.port));
            EXPECT_EQ(monitored.records().value(0)[QLatin1String("port")], QJsonValue(row.port));
        } else {
            // Searched in the text of the whole record, because the two failing rows differ in
            // kind: one has an error that names COM9, the other a usage message.
            EXPECT_TRUE(text(sent.records().value(0)).find(row.port) != std::string::npos)
                << sent.out.toStdString();
            EXPECT_TRUE(text(monitored.records().value(0)).find(row.port) != std::string::npos)
                << monitored.out.toStdString();
        }
    }
    EXPECT_EQ(run({"settings", "unset", "Port"}).exitCode, 1); // nothing left to remove
}

TEST_F(VelorinCli, EveryProgramTellsItsVersionAndTheLibrarys)
{
    const QRegularExpression withLibrary(QStringLiteral(
        "^(\\S+) (\\d+\\.\\d+\\.\\d+) \\(Velorin library (\\d+\\.\\d+\\.\\d+)\\)\n$"));
    // The simulator does not load the library, so its version line has no second number and is
    // checked by its start alone.
    const struct
    {
        const char *program;
        bool loadsLibrary;
    } rows[] = {
        {"velorin", true}, {"velorin-shell", true}, {"Tessaly", true}, {"velorin-sim", false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.program);
        const QString path = QStringLiteral(VELORIN_BIN_DIR "/") + QLatin1String(row.program);
        if (!QFile::exists(path)) {
            // Tessaly is built only with the window (VELORIN_BUILD_DEMO); the tools always are.
            if (QLatin1String(row.program) != QLatin1String("Tessaly"))
                ADD_FAILURE() << path.toStdString() << " is not built";
            continue;
        }
        QProcess process;
        process.start(path, {QStringLiteral("--version")});
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), 0);
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        if (row.loadsLibrary) {
            const QRegularExpressionMatch match = withLibrary.match(out);
            ASSERT_TRUE(match.hasMatch()) << out.toStdString();
            EXPECT_EQ(match.captured(1), QLatin1String(row.program));
            // The program's own version and that of the library it has loaded at run time; they
            // would differ if an older library were found first.
            EXPECT_EQ(match.captured(2), match.captured(3)); // built and installed together
        } else {
            EXPECT_TRUE(out.startsWith(QLatin1String(row.program) + QLatin1Char(' ')))
                << out.toStdString();
        }
    }
}

// --- settings ---

TEST_F(VelorinCli, SettingsAreThoseEveryReaderControlHostKeeps)
{
    const Outcome set = run({"settings", "set", "Port", "7"});
    EXPECT_EQ(set.exitCode, 0);
    EXPECT_TRUE(
        set.out.startsWith("Port=7 saved in " + home.filePath("config/VIVODI.ini").toUtf8()))
        << set.out.toStdString();
    // The key holds a slash and the value a line feed, both of which have to survive the file: the
    // record shows the value as it was given, and the later get returns it whole.
    const Outcome setJson = run({"settings", "set", "a/b", "two\nlines", "--json"});
    EXPECT_EQ(setJson.exitCode, 0);
    EXPECT_EQ(setJson.records().value(0)[QLatin1String("value")], QJsonValue("two\nlines"));

    const Outcome get = run({"settings", "get", "Port"});
    EXPECT_EQ(get.exitCode, 0);
    // The bare value and a line feed, with no key in front, so a script can use it directly.
    EXPECT_EQ(get.out, "7\n");
    EXPECT_EQ(text(run({"settings", "get", "a/b", "--json"}).records().value(0)),
              R"({"key":"a/b","type":"setting","value":"two\nlines"})");

    const Outcome list = run({"settings", "list"});
    EXPECT_EQ(list.exitCode, 0);
    // One line for each setting; the line feed inside the second value is shown escaped, as it
    // would otherwise look like another entry.
    EXPECT_EQ(list.out, "Port=7\na/b=two\\nlines\n");
    EXPECT_EQ(run({"settings", "list", "--json"}).records().size(), 2);

    const Outcome missing = run({"settings", "get", "port"}); // another key: case matters
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.contains("no setting \"port\"")) << missing.err.toStdString();

    // The same settings a control reads with GetDefSetting.
    ShellProcess shell(environment);
    EXPECT_EQ(
        text(shell.request(
            R"({"op":"call","name":"GetDefSetting","args":["Port"]})")[QLatin1String("result")]),
        R"({"String":"7"})");
    EXPECT_EQ(
        shell.request(
            R"({"op":"call","name":"SaveDefSetting","args":["FromHost","yes"]})")[QLatin1String(
            "ok")],
        QJsonValue(true));
    EXPECT_EQ(run({"settings", "get", "FromHost"}).out, "yes\n");
}

// A FIFO where the settings file or its lock file should be ends the command naming it, where
// opening it to read would wait for ever.
TEST_F(VelorinCli, SettingsRefuseAFifoInPlaceOfTheFileOrItsLock)
{
    const QString folder = home.filePath(QStringLiteral("config"));
    // Nothing has been saved yet in this test, so the folder that would hold the file has to be
    // made first.
    ASSERT_TRUE(QDir().mkpath(folder));
    struct Row
    {
        const char *fifo;
        QStringList arguments;
    };
    const Row rows[] = {
        {"VIVODI.ini", {"settings", "list"}},
        {"VIVODI.ini", {"settings", "get", "Port"}},
        {"VIVODI.ini", {"settings", "set", "Port", "3"}},
        {"VIVODI.ini.lock", {"settings", "set", "Port", "3"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString() + " with a FIFO " + row.fifo);
        const QString fifo = folder + QLatin1Char('/') + QLatin1String(row.fifo);
        // Planted and removed again for each row: mkfifo() fails on a name that exists, and three
        // of the rows use the same one.
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const Outcome r = run(row.arguments);
        // A tool that did open the FIFO would hang until run() gives up and returns -1, so this
        // comparison covers the endless wait too.
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains(QFile::encodeName(fifo)) && r.err.contains("FIFO"))
            << r.err.toStdString();
        ASSERT_TRUE(QFile::remove(fifo));
    }
}

// A key a person wrote into the file by hand, with a "%" that starts no escape: what the list
// shows, get finds.
TEST_F(VelorinCli, SettingsListsAndGetsAHandWrittenKeyAlike)
{
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("config"))));
    QFile file(home.filePath(QStringLiteral("config/VIVODI.ini")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The percent sign is followed by "of", which is no pair of hexadecimal digits. The key
    // therefore has to be taken as it stands when it is listed and also when it is looked up.
    file.write("[Startup]\n50%off=half\n");
    file.close();
    const Outcome list = run({"settings", "list"});
    EXPECT_EQ(list.out, "50%off=half\n");
    const Outcome get = run({"settings", "get", "50%off"});
    EXPECT_EQ(get.exitCode, 0) << get.err.toStdString();
    EXPECT_EQ(get.out, "half\n");
}

// --- sim ---

// The ports folder velorin sim makes is the user's alone, whatever the umask, and root running
// with another user's HOME creates nothing in that user's tree.
TEST_F(VelorinCli, SimMakesItsFoldersPrivateAndNoneInAnotherUsersTree)
{
    // Stands in for a home folder. Only this folder is made here; the three below it are left for
    // the tool to create.
    const QString base = home.filePath(QStringLiteral("user"));
    ASSERT_TRUE(QDir().mkpath(base));
    // With 0022 a folder made without a mode of its own would come out as 0755, so finding 0700
    // means the tool asked for it. The mask is put back right after the run.
    const mode_t saved = ::umask(0022);
    const QString created = base + QStringLiteral("/.config/velorin/ports");
    QProcessEnvironment env = environment;
    env.insert(QStringLiteral("VELORIN_PORTS_DIR"), created);
    const Outcome made = run({"sim", "--com", "1"}, env);
    ::umask(saved);
    EXPECT_EQ(made.exitCode, 0) << made.err.toStdString();
    for (const QString &folder :
         {base + QStringLiteral("/.config"), base + QStringLiteral("/.config/velorin"), created}) {
        struct stat info = {};
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0) << folder.toStdString();
        EXPECT_EQ(info.st_mode & 07777, 0700u) << folder.toStdString();
    }

    // The modes have been checked by now for any user; what follows needs the right to give
    // folders away, so the test is then reported as skipped.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only the superuser can give a folder to another user";
    struct Row
    {
        const char *what;
        QString portsFolder;
        QString absent; // what must not appear
    };
    const Row rows[] = {
        {"ports folder of another user", created, created + QStringLiteral("/COM1")},
        {"missing folders in another user's home", base + QStringLiteral("/other/velorin/ports"),
         base + QStringLiteral("/other")},
    };
    // The -1 leaves the group alone. The ports folder itself is given away for the first row, and
    // the home folder above it for the second, where the missing folders would have to be made.
    ASSERT_EQ(::chown(QFile::encodeName(created).constData(), 65534, gid_t(-1)), 0);
    ASSERT_EQ(::chown(QFile::encodeName(base).constData(), 65534, gid_t(-1)), 0);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        env.insert(QStringLiteral("VELORIN_PORTS_DIR"), row.portsFolder);
        const Outcome refused = run({"sim", "--com", "1"}, env);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_TRUE(refused.err.contains("belongs to user 65534, not to you (user 0)"))
            << refused.err.toStdString();
        // exists() follows a link and is false for one that dangles, so a COM1 left behind without
        // its device would be overlooked without the second check.
        EXPECT_FALSE(QFileInfo(row.absent).exists() || QFileInfo(row.absent).isSymLink())
            << "created";
    }
}

TEST_F(VelorinCli, SimBecomesTheNextFreePortAndItsSwipesReachAMonitor)
{
    // Takes number 1, so that the simulator has to move on to COM2.
    VirtualReader taken(ports.path(), 1);
    const auto sim = start({"sim"});
    // The header ends with a hint that names velorin monitor, so once that line is read the entry
    // exists and can be used.
    const QList<QByteArray> header = linesUntil(*sim, "velorin monitor");
    const QRegularExpression first(
        QStringLiteral("^velorin-sim is COM2 \\((/dev/pts/\\d+)\\) in %1$")
            .arg(QRegularExpression::escape(ports.path())));
    const QRegularExpressionMatch match = first.match(QString::fromUtf8(header.value(0)));
    ASSERT_TRUE(match.hasMatch()) << header.join('\n').toStdString();
    const QFileInfo entry(ports.filePath(QStringLiteral("COM2")));
    // The entry has to lead to the very device that the header names.
    EXPECT_EQ(entry.symLinkTarget(), match.captured(1));

    const auto monitor = start({"monitor", "COM2", "--count", "1"});
    linesUntil(*monitor, " open ");
    sim->send("swipe");
    // The simulator confirms each line typed into it; read here, so that it is not taken for
    // something else later.
    EXPECT_EQ(sim->nextRawLine(), QByteArray("ok"));
    EXPECT_TRUE(linesUntil(*monitor, "track 2").last().contains(";4111********1111=2812?"));
    EXPECT_EQ(monitor->finish(), 0);

    // The end of its input ends it, and its entry goes with it.
    EXPECT_EQ(sim->finish(), 0);
    // A new QFileInfo is made because the one above may have kept what it found while the entry
    // still existed.
    EXPECT_FALSE(QFileInfo(entry.filePath()).isSymLink());

    // The number has become free again, so this second simulator also gets COM2.
    const auto json = start({"sim", "--json", "--reply", "R\\r"});
    const QJsonObject record = recordOf(json->nextRawLine().value_or(QByteArray()));
    EXPECT_EQ(record[QLatin1String("type")], QJsonValue("sim"));
    EXPECT_EQ(record[QLatin1String("port")], QJsonValue("COM2"));
    EXPECT_EQ(record[QLatin1String("portsFolder")], QJsonValue(ports.path()));
    EXPECT_EQ(run({"send", "COM2", "0003"}).exitCode, 0);
    // The simulator reports what it received without the carriage return: 0003 arrived with its
    // length put in.
    EXPECT_EQ(text(recordOf(json->nextRawLine().value_or(QByteArray()))),
              R"({"command":"000103","type":"rx"})");
    EXPECT_EQ(json->finish(), 0);

    // A number asked for must be free.
    const Outcome busy = run({"sim", "--com", "1"});
    // With a number asked for, the simulator does not move on to the next free one, as it did at
    // the start; it ends with 1.
    EXPECT_EQ(busy.exitCode, 1);
    EXPECT_TRUE(busy.err.contains("COM1 is taken")) << busy.err.toStdString();
}

// --- colour ---

TEST_F(VelorinCli, ColourOnlyWhenTheOutputIsATerminal)
{
    VirtualReader reader(ports.path(), 1);
    // Runs the listing once, with its output on a terminal or on a pipe. Standard error stays a
    // pipe either way, so it is the output alone that decides about colour.
    const auto colourOf = [&](bool onTerminal, bool noColor) {
        Pty pty;
        QProcess process;
        QProcessEnvironment env = environment;
        if (noColor)
            env.insert(QStringLiteral("NO_COLOR"), QStringLiteral("1"));
        // Colour may also depend on the kind of terminal, so a capable one is named, whatever the
        // tests themselves run on.
        env.insert(QStringLiteral("TERM"), QStringLiteral("xterm"));
        process.setProcessEnvironment(env);
        if (onTerminal)
            process.setStandardOutputFile(pty.slavePath());
        process.start(QStringLiteral(VELORIN_BIN_DIR "/velorin"), {"ports"});
        EXPECT_TRUE(waitUntil([&] { return process.state() == QProcess::NotRunning; }));
        return onTerminal ? pty.readAvailable() : process.readAllStandardOutput();
    };
    const QByteArray terminal = colourOf(true, false);
    // Bold for the port's name and green for a free one; the codes stand directly before the words
    // they colour.
    EXPECT_TRUE(terminal.contains("\033[1mCOM1")) << terminal.toStdString();
    EXPECT_TRUE(terminal.contains("\033[32mfree")) << terminal.toStdString();
    // First the pipe without NO_COLOR, then the terminal with it: either is enough to keep every
    // escape character out.
    for (const QByteArray &plain : {colourOf(false, false), colourOf(true, true)}) {
        EXPECT_TRUE(plain.contains("COM1")) << plain.toStdString();
        EXPECT_FALSE(plain.contains('\033')) << plain.toStdString();
    }
}

} // namespace
