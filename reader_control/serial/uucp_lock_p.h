#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace velorin {

// The UUCP lock of a device ("LCK..ttyUSB0" in the system's lock folder), which programs that
// share serial devices take before opening one. The lock folder is writable by every local
// user, so whatever stands at a lock's path is looked at without ever following a link or
// waiting on it: a FIFO read in blocking mode would wait for a writer for ever.

// The folder the lock goes in, by the rule Qt's serial ports follow (so programs on either
// find each other's locks): the first of its list of lock folders (/var/lock first, which on
// Debian is /run/lock) that may be read and either holds the file already or may be written.
QString uucpLockFolder(const QString &devicePath);

// The lock's file name: the path below /dev with "/" turned into "_" ("LCK..pts_3").
QString uucpLockFileName(const QString &devicePath);

// Why what stands at the lock's path is no lock, naming the file and its owner; empty when
// nothing is there or a regular file is. Looked at, never opened.
QString uucpLockRefusal(const QString &lockPath);

// A lock held while it lives, in the form Qt's lock files have (the process id, the program's
// name, the host's name, a line each), removed when it goes if it is still ours.
class UucpLock
{
public:
    UucpLock() = default;
    ~UucpLock();
    UucpLock(UucpLock &&other) noexcept;
    UucpLock &operator=(UucpLock &&other) noexcept;
    UucpLock(const UucpLock &) = delete;
    UucpLock &operator=(const UucpLock &) = delete;

    // Takes the lock at lockPath. A lock that names a process no longer running on this host,
    // or that nobody touched for 30 seconds, is stale and taken over. When it cannot be taken,
    // *refusal says why and the lock returned is not held: in use by a process it names, no
    // regular file there, a lock this user may not read (its owner named), a stale lock this
    // user may not remove (its owner, the reason and the command that removes it), a folder
    // this user may not write to. Never blocks, whatever stands there.
    static UucpLock take(const QString &lockPath, QString *refusal);

    bool isHeld() const { return m_descriptor >= 0; }
    // Lets go of it now.
    void release();

private:
    int m_descriptor = -1;
    QByteArray m_path;
};

// While it lives, files are created without write permission for group and others, whatever
// the umask. The umask belongs to the process, so other threads' files are created as strictly
// meanwhile, never less.
class StrictFileCreation
{
public:
    StrictFileCreation();
    ~StrictFileCreation();
    StrictFileCreation(const StrictFileCreation &) = delete;
    StrictFileCreation &operator=(const StrictFileCreation &) = delete;

private:
    mode_t m_previous;
};

} // namespace velorin
