#include <support/virtual_reader.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace velorin::testing;

namespace {

struct ControlLine
{
    const char *name;
    const char *line;
    const char *errorContains; // nullptr: acknowledged with "ok"
};

class SimControlLines : public ::testing::TestWithParam<ControlLine>
{
};

TEST_P(SimControlLines, AreAcknowledgedOrRefusedWithAReason)
{
    QTemporaryDir folder;
    VirtualReader reader(folder.path(), 4);
    const ControlLine &c = GetParam();
    QString error;
    // One field states both expectations: a null errorContains means control() must return true,
    // any other value means it must return false with that text in error.
    EXPECT_EQ(reader.control(QString::fromLatin1(c.line), &error), c.errorContains == nullptr);
    if (c.errorContains) {
        EXPECT_TRUE(error.contains(QLatin1String(c.errorContains))) << error.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SimControlLines,
    ::testing::Values(ControlLine{"Swipe", "swipe", nullptr},
                      ControlLine{"SwipeNamed", "swipe sixchar", nullptr},
                      ControlLine{"SendEscapes", "send a\\x01\\\\\\r", nullptr},
                      ControlLine{"UnknownSample", "swipe nope",
                                  "amex, digits, luhn, mastercard, sixchar, visa"},
                      ControlLine{"MissingFile", "swipe @/no/such/file", "No such file"},
                      ControlLine{"BadEscape", "send bad\\q", "unknown escape \\q"},
                      ControlLine{"ShortHex", "send \\x4", "two hexadecimal digits"},
                      ControlLine{"ZeroPieces", "split 0 5", "usage: split K MS"},
                      ControlLine{"BackWhileThere", "back", "still there"},
                      ControlLine{"UnknownLine", "jump", "unknown control line: jump"}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(Sim, PrintsEachCommandEscapedAndAnswersIt)
{
    QTemporaryDir folder;
    VirtualReader reader(folder.path(), 4, {"--reply", "R\\x7f\\r"});
    const int fd = ::open(reader.devicePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    const char bytes[] = "a\x01\\b\rsecond\r";
    ASSERT_EQ(::write(fd, bytes, sizeof bytes - 1), ssize_t(sizeof bytes - 1));
    ASSERT_TRUE(reader.waitForReceived(2));
    EXPECT_EQ(reader.received(), (QStringList{"a\\x01\\\\b", "second"}));
    char answer[16] = {};
    ssize_t got = 0;
    while (got < 6) {
        const ssize_t n = ::read(fd, answer + got, sizeof answer - 1 - std::size_t(got));
        ASSERT_GT(n, 0);
        got += n;
    }
    EXPECT_STREQ(answer, "R\x7f\rR\x7f\r");
    ::close(fd);
}

TEST(Sim, SwipesFromRegularFilesOfAtMost64KiBOnly)
{
    QTemporaryDir files;
    const QString fifo = files.filePath(QStringLiteral("fifo"));
    // Nobody ever writes to this FIFO, so a simulator that simply opened it for reading would
    // block instead of refusing it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The file is flushed and closed when the lambda returns, so its contents are complete before
    // a swipe names it.
    const auto write = [&](const char *name, const QByteArray &bytes) {
        QFile file(files.filePath(QLatin1String(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        return file.fileName();
    };
    const QString line = write("line.txt", "%B4111111111111111^CARD/TEST^2512101?\n");
    // One byte over the limit: 64 * 1024 + 1 = 65537.
    const QString tooLarge = write("large.txt", QByteArray(64 * 1024 + 1, 'a'));

    struct Row
    {
        QString path;
        const char *errorContains; // nullptr: sent
    };
    const Row rows[] = {
        {line, nullptr},
        {files.path(), "it is a folder, not a regular file"},
        {fifo, "it is a FIFO, not a regular file"},
        {QStringLiteral("/dev/zero"), "it is a character device, not a regular file"},
        {tooLarge, "it holds 65537 bytes, more than the 65536 a swipe may have"},
    };
    VirtualReader reader(files.path(), 4);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        QString error;
        EXPECT_EQ(reader.control(QStringLiteral("swipe @") + row.path, &error),
                  row.errorContains == nullptr)
            << error.toStdString();
        if (row.errorContains) {
            EXPECT_TRUE(
                error.startsWith(QStringLiteral("cannot read ") + row.path + QStringLiteral(": ")))
                << error.toStdString();
            EXPECT_TRUE(error.contains(QLatin1String(row.errorContains))) << error.toStdString();
        }
    }
}

// Processor time a process has used so far, in clock ticks.
qint64 cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // The command name may itself contain spaces and parentheses, so the split starts after the
    // last one: "42 (a b) S 1" leaves "S 1". State is then at index 0, utime at 11 and stime at
    // 12.
    const QByteArray text = stat.readAll();
    // The fields after the command name: state is the first, utime the 12th, stime the 13th.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

TEST(Sim, WaitsWithoutSpinningWhileNobodyReadsAndDeliversAllOnceRead)
{
    QTemporaryDir folder;
    VirtualReader reader(folder.path(), 4);
    const qsizetype size = 200000; // far more than a pty holds
    reader.post(QStringLiteral("send ") + QString(size, u'a'));

    // The pty fills up at once; after that the simulator must sleep until someone reads.
    processEventsFor(200);
    const qint64 before = cpuTicks(reader.processId());
    processEventsFor(1000);
    const qint64 used = cpuTicks(reader.processId()) - before;
    ASSERT_GE(before, 0);
    EXPECT_LT(used, 20) << "clock ticks of processor time in one second with nothing to do";

    const int fd =
        ::open(reader.devicePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    qsizetype got = 0;
    QString error;
    const bool allRead = waitUntil([&] {
        char buffer[65536];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            got += n;
        return got >= size;
    });
    ::close(fd);
    EXPECT_TRUE(allRead) << got << " of " << size << " characters arrived";
    EXPECT_TRUE(reader.control(QStringLiteral("silent"), &error)) << error.toStdString();
}

// Runs velorin-sim to its end with the given arguments; its exit code and standard error.
std::pair<int, QString> runSim(const QStringList &arguments)
{
    QProcess sim;
    sim.start(QStringLiteral(VELORIN_BIN_DIR "/velorin-sim"), arguments);
    // Gives the simulator end of input at once, so it cannot wait for control lines from this
    // process.
    sim.closeWriteChannel();
    if (!sim.waitForFinished(10000)) {
        sim.kill();
        sim.waitForFinished();
        return {-1, QStringLiteral("did not end")};
    }
    return {sim.exitCode(), QString::fromLocal8Bit(sim.readAllStandardError())};
}

TEST(Sim, LeavesAnEntryThatIsNotItsOwnAsItIs)
{
    QTemporaryDir folder;
    const QString entry = folder.filePath(QStringLiteral("COM7"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/rfcomm0"), entry)); // the user's own mapping

    const auto [code, error] = runSim({QStringLiteral("--ports-dir"), folder.path(),
                                       QStringLiteral("--com"), QStringLiteral("7")});
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(error.contains(QLatin1String("COM7 already exists in "))
                && error.contains(folder.path()) && error.contains(QLatin1String("/dev/rfcomm0")))
        << error.toStdString();
    EXPECT_EQ(QFile::symLinkTarget(entry), QStringLiteral("/dev/rfcomm0"));

    // Nor does a second simulator take the entry of a running one, which keeps it after that.
    VirtualReader first(folder.path(), 8);
    const auto [secondCode, secondError] = runSim({QStringLiteral("--ports-dir"), folder.path(),
                                                   QStringLiteral("--com"), QStringLiteral("8")});
    EXPECT_EQ(secondCode, 1) << secondError.toStdString();
    EXPECT_EQ(QFile::symLinkTarget(folder.filePath(QStringLiteral("COM8"))), first.devicePath());

    // Its own entry follows its device through a hang-up and goes with it.
    QString controlError;
    EXPECT_TRUE(first.control(QStringLiteral("hangup"), &controlError))
        << controlError.toStdString();
    EXPECT_TRUE(first.control(QStringLiteral("back"), &controlError)) << controlError.toStdString();
    EXPECT_EQ(QFile::symLinkTarget(folder.filePath(QStringLiteral("COM8"))), first.devicePath());
}

} // namespace
