#pragma once

#include <QString>

#include <sys/types.h>

namespace velorin {

// The UUCP lock file QSerialPort takes for a device on opening it ("LCK..ttyUSB0"), and the
// checks made before QSerialPort gets to it.

// The folder QSerialPort puts the lock in, by its own rule: the first of its list of lock
// folders (/var/lock first, which on Debian is /run/lock) that may be read and either holds
// the file already or may be written.
QString uucpLockFolder(const QString &devicePath);

// The lock's file name: the path below /dev with "/" turned into "_" ("LCK..pts_3").
QString uucpLockFileName(const QString &devicePath);

// Why the lock path may not be left to QSerialPort, naming the file and its owner; empty when
// nothing is there or a regular file is. QSerialPort reads a lock it finds to see whether it
// is stale, and reading a FIFO waits for a writer for ever: anything but a regular file
// (FIFO, link, folder, device) is refused. The path is only looked at, never opened.
QString uucpLockRefusal(const QString &lockPath);

// While it lives, files are created without write permission for group and others, whatever
// the umask: QSerialPort creates its lock with mode 0666 less the umask. The umask belongs to
// the process, so other threads' files are created as strictly meanwhile, never less.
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
