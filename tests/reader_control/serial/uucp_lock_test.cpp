/*
 * Checks what a plain user is told when a lock file cannot be taken, and that a lock of the user's
 * own is taken and given back. The suite itself runs as root: each test sets up a folder, and
 * where needed a lock in it, with chosen modes. A forked child then becomes the user nobody, tries
 * the lock and sends the outcome back through a pipe as text. The parent compares that text and
 * looks at what is left on disk. Without root or a user nobody, both tests skip.
 */
#include "serial/uucp_lock_p.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

using namespace velorin;

namespace {

// What taking the lock at path says, taken by a process of the user nobody: "held", or the
// refusal. The folders and files are made by root beforehand, so they are another user's.
QString takenAsNobody(const QString &path)
{
    const passwd *nobody = ::getpwnam("nobody");
    int channel[2] = {-1, -1};
    // The pipe has to exist before the fork, so that parent and child hold ends of the same one.
    if (!nobody || ::pipe(channel) != 0)
        return QStringLiteral("(no user nobody, or no pipe)");
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups. Clearing the supplementary groups keeps root's group rights from opening files
        // that nobody could not open.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(2);
        QString refusal;
        UucpLock lock = UucpLock::take(path, &refusal);
        const QByteArray said = lock.isHeld() ? QByteArray("held") : refusal.toUtf8();
        lock.release(); // _exit runs no destructor
        const bool written =
            ::write(channel[1], said.constData(), size_t(said.size())) == said.size();
        ::_exit(written ? 0 : 3);
    }
    ::close(channel[1]);
    QByteArray said;
    char buffer[4096];
    ssize_t length = 0;
    // Reads until end of file, which comes only once no write end is open; that is why the parent
    // has closed its own copy first. Reading before waitpid also means that the child cannot block
    // for good on a full pipe.
    while ((length = ::read(channel[0], buffer, sizeof buffer)) > 0)
        said.append(buffer, qsizetype(length));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Exit code 2 means that the change of user failed, 3 that the text was not written whole. The
    // message shows the raw wait status, so on Linux exit code 2 reads as 512 (2 * 256).
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return QStringLiteral("(the process as nobody failed: %1)").arg(status);
    return QString::fromUtf8(said);
}

// The id of a process that has ended. The waitpid is needed: until it is reaped, an ended child
// stays in the process table and its id still counts as existing.
qint64 goneProcess()
{
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    return gone;
}

// The file name of the running test executable, taken from the link in /proc. Locks that name the
// live process id thus also name the program which that process runs.
QByteArray ourProgram()
{
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).fileName().toUtf8();
}

} // namespace

// Root may remove any lock; the errors of a plain user need the suite to run as root (as CI
// does), which makes the files another user's and takes the lock as nobody.
TEST(UucpLockTest, APlainUserIsToldWhyAnotherUsersLockStaysAndWhatToDo)
{
    if (::geteuid() != 0 || !::getpwnam("nobody"))
        GTEST_SKIP() << "needs root and the user nobody, to make lock files of another user";
    QTemporaryDir root;
    // QTemporaryDir makes its folder for the owner alone; without this, nobody could not reach any
    // of the folders below it.
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    const qint64 gone = goneProcess();
    // This test's own process serves as the live holder: it is root's, and it waits in
    // takenAsNobody while the child tries the lock.
    const qint64 live = QCoreApplication::applicationPid();
    const passwd *nobody = ::getpwnam("nobody");

    struct Row
    {
        const char *name;
        mode_t folderMode; // the folder, root's
        QByteArray holder; // the lock's contents; null: no lock there
        mode_t fileMode;   // the lock, root's unless nobodysOwn
        int ageSeconds;    // since it was last touched
        bool nobodysOwn;
        QStringList says; // empty: the lock is taken
    };
    const QByteArray program = '\n' + ourProgram() + '\n';
    // The folder mode decides which error the removal meets. In a sticky folder (01777) anyone may
    // create files, but only the file's owner, the folder's owner or root may remove them:
    // "Operation not permitted". A 0755 folder of root's refuses the write itself: "Permission
    // denied".
    const Row rows[] = {
        {"a stale lock of another user in a sticky folder",
         01777,
         QByteArray::number(gone) + program,
         0644,
         0,
         false,
         {QStringLiteral("process %1, which it names, is gone").arg(gone),
          QStringLiteral("it is root's"), QStringLiteral("this user, nobody, may not remove it"),
          QStringLiteral("Operation not permitted"), QStringLiteral("remove it: sudo rm ")}},
        {"a stale lock in a folder nobody may write",
         0755,
         QByteArray::number(gone) + program,
         0644,
         0,
         false,
         {QStringLiteral("is gone"), QStringLiteral("may not remove it (Permission denied)"),
          QStringLiteral("sudo rm ")}},
        {"a lock nobody may read",
         01777,
         QByteArray::number(live) + program,
         0600,
         0,
         false,
         {QStringLiteral("the port counts as in use"), QStringLiteral("is root's"),
          QStringLiteral("cannot be read by this user, nobody (Permission denied)")}},
        {"an unreadable lock nobody touched for a minute",
         01777,
         QByteArray::number(live) + program,
         0600,
         60,
         false,
         {QStringLiteral("nobody touched it for 60 seconds"), QStringLiteral("may not remove it"),
          QStringLiteral("sudo rm ")}},
        {"a lock of another user's live process",
         01777,
         QByteArray::number(live) + program,
         0644,
         0,
         false,
         {QStringLiteral("in use by another program"),
          QStringLiteral("names process %1").arg(live)}},
        {"a lock of another user's live process, untouched for a minute",
         01777,
         QByteArray::number(live) + program,
         0644,
         60,
         false,
         {QStringLiteral("in use by another program"),
          QStringLiteral("names process %1, which still runs").arg(live),
          QStringLiteral("the file is root's, and this user, nobody, may not take it over")}},
        {"a folder nobody may write, no lock there",
         0755,
         QByteArray(),
         0,
         0,
         false,
         {QStringLiteral("cannot be created: this user, nobody, may not write to the folder"),
          QStringLiteral("Permission denied")}},
        {"a stale lock of nobody's own in a sticky folder",
         01777,
         QByteArray::number(gone) + program,
         0644,
         0,
         true,
         {}},
    };
    int number = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row has a folder of its own, since the locks that are refused stay behind and all
        // have the same name.
        const QString folder = root.filePath(QString::number(++number));
        ASSERT_TRUE(QDir().mkdir(folder));
        // Set separately because the mode mkdir gives depends on the umask and lacks the sticky
        // bit.
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), row.folderMode), 0);
        const QString lock = folder + QStringLiteral("/LCK..ttyV0");
        const QByteArray lockName = QFile::encodeName(lock);
        if (!row.holder.isNull()) {
            QFile file(lock);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(row.holder);
            file.close();
            ASSERT_EQ(::chmod(lockName.constData(), row.fileMode), 0);
            if (row.nobodysOwn)
                ASSERT_EQ(::chown(lockName.constData(), nobody->pw_uid, nobody->pw_gid), 0);
            // Backdating comes last, since writing the file would set its modification time to now
            // again. With ageSeconds 60, the lock looks untouched for a minute.
            const time_t then = ::time(nullptr) - row.ageSeconds;
            const utimbuf times = {then, then};
            ASSERT_EQ(::utime(lockName.constData(), &times), 0);
        }

        const QString said = takenAsNobody(lock);
        if (row.says.isEmpty()) {
            EXPECT_EQ(said, "held");
            EXPECT_FALSE(QFileInfo::exists(lock)) << "the lock outlived its holder";
            continue;
        }
        EXPECT_TRUE(said.contains(lock)) << said.toStdString();
        for (const QString &part : row.says)
            EXPECT_TRUE(said.contains(part))
                << said.toStdString() << "\n  lacks: " << part.toStdString();
        // Nothing alters these locks while the child tries, so a refusal that speaks of change
        // would give a wrong reason.
        EXPECT_FALSE(said.contains(QLatin1String("kept changing"))) << said.toStdString();
        // The lock of another user is left as it was.
        EXPECT_EQ(QFileInfo::exists(lock), !row.holder.isNull());
    }
}

// The folder name holds an apostrophe and spaces. Unquoted, the apostrophe would open a quotation
// in the shell and the spaces would split the path into several words.
TEST(UucpLockTest, TheRemovalItSuggestsIsOneShellWordWhateverThePath)
{
    if (::geteuid() != 0 || !::getpwnam("nobody"))
        GTEST_SKIP() << "needs root and the user nobody, to make lock files of another user";
    QTemporaryDir root;
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    const QString folder = root.filePath(QStringLiteral("it's a lock folder"));
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 01777), 0);
    const QString lock = folder + QStringLiteral("/LCK..ttyV0");
    QFile file(lock);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::number(goneProcess()) + '\n');
    file.close();

    const QString said = takenAsNobody(lock);
    // "sudo " is five characters, so the command cut out below starts at "rm". It runs to the end
    // of the refusal, so the message has to end with the command: any text after it would go to
    // the shell too.
    const qsizetype at = said.indexOf(QLatin1String("sudo rm "));
    ASSERT_GE(at, 0) << said.toStdString();
    // The command, run by a shell (as root already, so without sudo), removes that file.
    const QString command = said.mid(at + 5);
    EXPECT_EQ(::system(QFile::encodeName(command).constData()), 0) << command.toStdString();
    EXPECT_FALSE(QFileInfo::exists(lock)) << command.toStdString();
}
