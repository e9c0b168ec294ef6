// example_reader_signals on the virtual reader: it says how it reached the port, on it or
// through the velorin serve that holds it, and prints the swipe either way.
#include <support/line_process.h>
#include <support/virtual_reader.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <csignal>
#include <memory>

using namespace velorin::testing;

// Runs the example twice against one simulated reader, first with the port free and then with a
// velorin serve process already holding it, and compares what it prints. Both programs get the
// same environment, with their port, runtime and config folders under one temporary folder.
// Waiting for a line of output before each next step keeps the processes in order without sleeps.
TEST(ReaderSignalsExample, SaysWhetherItGoesThroughVelorinServeAndPrintsTheSwipe)
{
    QTemporaryDir folder;
    const QString runtime = folder.filePath(QStringLiteral("run"));
    ASSERT_TRUE(QDir().mkdir(runtime));
    // The XDG rules want a runtime folder that only its owner can enter (mode 0700), while mkdir
    // alone would follow the umask.
    ASSERT_TRUE(
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    VirtualReader sim(folder.path(), 1);
    ASSERT_TRUE(sim.isPlaced());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELORIN_PORTS_DIR"), folder.path());
    environment.insert(QStringLiteral("VELORIN_DETECT_PORTS"), QStringLiteral("0"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                       folder.filePath(QStringLiteral("config")));

    const struct
    {
        const char *name;
        bool served;
        QString opened;
    } rows[] = {
        {"on the port", false, QStringLiteral("COM1 open, waiting for swipes")},
        {"through velorin serve", true,
         QStringLiteral("COM1 open through velorin serve (%1), waiting for swipes")
             .arg(sim.devicePath())},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Stays null in the first row, so the example finds the port free.
        std::unique_ptr<LineProcess> serve;
        if (row.served) {
            serve = std::make_unique<LineProcess>(
                QStringLiteral("velorin"), environment,
                QStringList{QStringLiteral("serve"), QStringLiteral("--port"),
                            QStringLiteral("COM1"), QStringLiteral("--listen"), QStringLiteral("0"),
                            QStringLiteral("--json")});
            // This line shows that the service has the port open; started earlier, the example
            // could get to the port first and print the other row's text.
            const std::optional<QByteArray> listening = serve->nextRawLine();
            ASSERT_TRUE(listening) << serve->standardError().toStdString();
            ASSERT_EQ(QJsonDocument::fromJson(*listening)["readers"][0]["state"].toString(),
                      QStringLiteral("open"))
                << listening->toStdString();
        }
        LineProcess example(QStringLiteral("example_reader_signals"), environment,
                            {QStringLiteral("1"), QStringLiteral("1")});
        // The swipe must wait for this line, since before it the example may not be listening yet.
        const std::optional<QByteArray> opened = example.nextRawLine();
        ASSERT_TRUE(opened) << example.standardError().toStdString();
        EXPECT_EQ(QString::fromLocal8Bit(opened->trimmed()), row.opened);
        ASSERT_TRUE(sim.control(QStringLiteral("swipe")));
        const std::optional<QByteArray> swiped = example.nextRawLine();
        ASSERT_TRUE(swiped) << example.standardError().toStdString();
        EXPECT_EQ(swiped->trimmed(), QByteArray("swipe 1"));
        // The example ends by itself with 0 after the one swipe, and does so before the service it
        // may depend on is stopped.
        EXPECT_EQ(example.finish(), 0) << example.standardError().toStdString();
        if (serve) {
            ::kill(pid_t(serve->processId()), SIGTERM);
            EXPECT_EQ(serve->finish(), 0) << serve->standardError().toStdString();
        }
    }
}
