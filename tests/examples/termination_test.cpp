// The example programs and Tessaly, told to end by a signal, close their port on the way out, so
// their lock file goes with them (a killed kiosk used to leave its lock behind).
#include <support/event_wait.h>
#include <support/line_process.h>
#include <support/virtual_reader.h>

#include "serial/uucp_lock_p.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>
#include <cstring>
#include <vector>

using namespace velorin;
using namespace velorin::testing;

namespace {

QProcessEnvironment environmentFor(const QString &ports)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELORIN_PORTS_DIR"), ports);
    environment.insert(QStringLiteral("VELORIN_DETECT_PORTS"), QStringLiteral("0"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

// Whether the process has its own handler for signal (its SigCgt mask): before that, the signal
// would end it at once.
bool catches(qint64 pid, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

} // namespace

TEST(Termination, AnExampleEndedBySignalClosesItsPortAndItsLockFileGoes)
{
    QTemporaryDir ports;
    VirtualReader reader(ports.path(), 1);
    const QString device = reader.devicePath();
    const QString lock = uucpLockFolder(device) + QLatin1Char('/') + uucpLockFileName(device);

    const struct
    {
        const char *program;
        QStringList arguments;
        int signal;
    } rows[] = {
        {"example_reader_signals", {QStringLiteral("1")}, SIGTERM},
        {"example_reader_signals", {QStringLiteral("1")}, SIGINT},
        {"example_reader_signals", {QStringLiteral("1")}, SIGHUP},
        {"example_await_swipe", {QStringLiteral("1"), QStringLiteral("600")}, SIGTERM},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.program) + " " + ::strsignal(row.signal));
        LineProcess example(QString::fromLatin1(row.program), environmentFor(ports.path()),
                            row.arguments);
        const std::optional<QByteArray> line = example.nextRawLine();
        ASSERT_TRUE(line && line->startsWith("COM1 open")) << example.standardError().toStdString();
        // Its signals are taken over before the port opens.
        ASSERT_TRUE(QFileInfo(lock).isFile()) << lock.toStdString();

        ASSERT_EQ(::kill(pid_t(example.processId()), row.signal), 0);
        EXPECT_EQ(example.finish(), 128 + row.signal) << example.standardError().toStdString();
        EXPECT_FALSE(QFileInfo::exists(lock)) << "the lock outlived " << row.program;
    }
}

// The windows open their port by a press; here they show that a signal ends them through their
// event loop, the way out on which the port closes, and not where they stand.
TEST(Termination, TheWindowsEndedBySignalLeaveThroughTheirEventLoop)
{
    QTemporaryDir ports;
    struct Row
    {
        const char *program;
        QStringList arguments;
    };
    std::vector<Row> rows;
#ifdef VELORIN_HAS_KIOSK
    rows.push_back({"example_kiosk", {QStringLiteral("1")}});
#endif
#ifdef VELORIN_HAS_TESSALY
    rows.push_back({"Tessaly", {}});
#endif
    if (rows.empty())
        GTEST_SKIP() << "neither the kiosk nor Tessaly is built here";
    for (const auto &row : rows) {
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(std::string(row.program) + " " + ::strsignal(signal));
            LineProcess window(QString::fromLatin1(row.program), environmentFor(ports.path()),
                               row.arguments);
            ASSERT_TRUE(waitUntil([&] { return catches(window.processId(), signal); }))
                << window.standardError().toStdString();
            ASSERT_EQ(::kill(pid_t(window.processId()), signal), 0);
            EXPECT_EQ(window.finish(), 128 + signal) << window.standardError().toStdString();
        }
    }
}
