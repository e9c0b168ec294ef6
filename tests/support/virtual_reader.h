#pragma once

#include <support/event_wait.h>
#include <support/qt_printers.h>
#include <support/scoped_user_folders.h>

#include <sim_client.h>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

namespace velorin::testing {

// A temporary folder that is the user's default ports folder while it lives (handed to the
// library through its seam), so every control of this process finds the virtual readers' "COM"
// n entries there.
class DefaultPortsFolder
{
public:
    DefaultPortsFolder() { m_folders.setPortsFolder(m_dir.path()); }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    ScopedUserFolders m_folders;
};

// One velorin-sim process: a virtual reader that appears as COM<com> in a ports folder.
// Everything it prints is read while the thread processes events.
class VirtualReader
{
public:
    // extraArguments: e.g. {"--reply", "0003|OK\\r", "--delay", "50"}.
    VirtualReader(const QString &portsFolder, int com, const QStringList &extraArguments = {});
    ~VirtualReader() = default; // quits the simulator and removes its entry

    bool isRunning() const { return !m_sim.devicePath().isEmpty(); }
    QString devicePath() const { return m_sim.devicePath(); } // the current pty, new after "back"
    QString portName() const { return m_sim.portName(); }
    int com() const { return m_sim.com(); }

    // Sends one control line ("swipe visa", "split 2 30", "hangup", ...) and processes events
    // until the simulator acknowledges it. False (with its reason in error) for "error ...".
    bool control(const QString &line, QString *error = nullptr);
    // Sends one control line without waiting for its answer (a message nobody reads yet).
    void post(const QString &line) { m_sim.post(line); }

    qint64 processId() const { return m_sim.processId(); }

    // The commands received so far, as the simulator prints them ("000103", "ab\x01").
    QStringList received() const { return m_sim.received(); }
    bool waitForReceived(int count, int timeoutMs = 10000);

private:
    sim::SimClient m_sim;
};

} // namespace velorin::testing
