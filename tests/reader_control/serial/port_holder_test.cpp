// Who holds a device, from a stand-in /proc and lock files built per case.
#include "serial/port_holder_p.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace velorin;

namespace {

const QString kDevice = QStringLiteral("/dev/ttyUSB0");

// A temporary folder laid out like /proc: one folder per process id, holding the command name in
// comm and its open descriptors as links in fd. A process id that was never added has no folder
// and so counts as ended.
class StandInProc
{
public:
    // A process with its command name and, when given, a descriptor open on a device.
    void process(qint64 pid, const char *comm, const QString &openDevice = QString())
    {
        const QString folder = QStringLiteral("%1/%2").arg(m_root.path()).arg(pid);
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/fd")));
        write(folder + QStringLiteral("/comm"), QByteArray(comm) + '\n');
        // Gives every process an unrelated open descriptor, so a holder is found only by comparing
        // link targets, not by having descriptors at all.
        ASSERT_EQ(
            ::symlink("/dev/null", QFile::encodeName(folder + QStringLiteral("/fd/0")).constData()),
            0);
        if (!openDevice.isEmpty()) {
            // The link may dangle: symlink stores the text without looking at it, so no real
            // device is needed.
            ASSERT_EQ(::symlink(QFile::encodeName(openDevice).constData(),
                                QFile::encodeName(folder + QStringLiteral("/fd/7")).constData()),
                      0);
        }
    }
    QString path() const { return m_root.path(); }

    // Static because lock files outside this folder are written with it too. It returns void since
    // ASSERT_TRUE leaves the function with a plain return.
    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

private:
    QTemporaryDir m_root;
};

TEST(PortHolder, NamesTheLockFilesLiveProcessElseOneWithTheDeviceOpen)
{
    enum class Lock { None, Qt, Uucp, Fifo };
    const struct
    {
        const char *situation;
        Lock lock;
        qint64 lockPid;  // the process the lock file names
        bool holderOpen; // whether process 300 has the device open
        qint64 pid;      // the holder found; 0: none
        const char *program;
        const char *source; // "lock" or the descriptor's path below the stand-in /proc
    } rows[] = {
        {"a Qt program's lock", Lock::Qt, 200, false, 200, "picocom", "lock"},
        {"the old UUCP form", Lock::Uucp, 200, false, 200, "picocom", "lock"},
        {"a lock of a process that has ended", Lock::Qt, 999, true, 300, "minicom", "300/fd/7"},
        {"no lock: an open descriptor", Lock::None, 0, true, 300, "minicom", "300/fd/7"},
        {"a FIFO as lock is not read", Lock::Fifo, 0, true, 300, "minicom", "300/fd/7"},
        {"nothing says", Lock::None, 0, false, 0, "", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.situation);
        StandInProc proc;
        proc.process(200, "picocom");
        proc.process(300, "minicom", row.holderOpen ? kDevice : QString());
        // A near miss: this process has another device open and must not be reported in any row.
        proc.process(400, "bash", QStringLiteral("/dev/ttyUSB1"));
        QTemporaryDir locks;
        const QString lock = locks.filePath(QStringLiteral("LCK..ttyUSB0"));
        switch (row.lock) {
        case Lock::None: break;
        case Lock::Qt:
            // The second line names a program other than the process's own "picocom", which shows
            // that the name in comm wins when it can be read.
            StandInProc::write(lock, QByteArray::number(row.lockPid) + "\nvelorin\nhost\n");
            break;
        case Lock::Uucp:
            // Seven spaces and a three-digit number make the number right-aligned in ten
            // characters, so the leading blanks have to be skipped.
            StandInProc::write(lock, "       " + QByteArray::number(row.lockPid) + '\n');
            break;
        // Opening a FIFO for reading normally waits for a writer, and none comes here, so a lookup
        // that did so would hang instead of failing.
        case Lock::Fifo: ASSERT_EQ(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0); break;
        }

        const std::optional<PortHolder> holder = portHolder(kDevice, lock, proc.path());
        // Fatal on a mismatch, because the lines below read the holder.
        ASSERT_EQ(holder.has_value(), row.pid != 0);
        if (!holder)
            continue;
        EXPECT_EQ(holder->processId, row.pid);
        EXPECT_EQ(holder->program, QLatin1String(row.program));
        EXPECT_EQ(holder->source,
                  QLatin1String(row.source) == QLatin1String("lock")
                      ? lock
                      : proc.path() + QLatin1Char('/') + QLatin1String(row.source));
    }
}

// The lock's own name stands in where the process's command name cannot be read.
TEST(PortHolder, TakesTheLocksProgramNameWhenTheProcessHidesItsOwn)
{
    StandInProc proc;
    proc.process(200, "picocom");
    // Only the name goes; the process folder stays, so process 200 still counts as running and the
    // lock still holds.
    QFile::remove(proc.path() + QStringLiteral("/200/comm"));
    QTemporaryDir locks;
    const QString lock = locks.filePath(QStringLiteral("LCK..ttyUSB0"));
    StandInProc::write(lock, "200\nvelorin\nhost\n");
    const std::optional<PortHolder> holder = portHolder(kDevice, lock, proc.path());
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->program, QStringLiteral("velorin"));
}

} // namespace
