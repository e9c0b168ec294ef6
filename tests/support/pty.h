#pragma once

#include <support/event_wait.h>

#include <raw_pty.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <functional>

namespace velorin::testing {

// A pseudo-terminal pair in raw mode on both ends: the slave stands in for the reader's serial
// device, the test plays the reader on the master. The fixture keeps its own slave descriptor
// open, so the pair lives until the master is closed, whoever else opens or closes the slave.
class Pty
{
public:
    Pty();
    ~Pty();
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    bool isValid() const { return m_pty.master() >= 0; }
    int masterFd() const { return m_pty.master(); }
    int slaveFd() const { return m_pty.slave(); }
    QString slavePath() const { return QString::fromStdString(m_pty.slavePath()); }

    // Writes all of bytes to the master (what the reader sends).
    bool write(const QByteArray &bytes);
    // Reads from the master until count bytes came or the deadline passed, processing the
    // thread's events meanwhile so the component under test can write.
    QByteArray read(qsizetype count, int deadlineMs = 5000);
    // Everything the master holds after the thread's events have been processed once.
    QByteArray readAvailable();

    // Hangs up the slave side: what a lost link looks like.
    void closeMaster();
    // After closeMaster(): the device comes back, as the same device (the same /dev/pts/N) when
    // the system gives its number again, which it does once everyone has closed the old one.
    bool comeBack();

private:
    sim::RawPty m_pty;
};

// A temporary ports folder holding COM<n> links.
class PortsFolder
{
public:
    PortsFolder();
    QString path() const { return m_dir.path(); }
    // Makes (or replaces) the link COM<n> -> target.
    bool link(qint32 number, const QString &target);
    bool link(const QString &name, const QString &target);

private:
    QTemporaryDir m_dir;
};

} // namespace velorin::testing
