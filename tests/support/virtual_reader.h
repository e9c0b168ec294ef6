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

// One velorin-sim process: a virtual reader that appears as COM<com> in a ports folder. It is
// the simulator's client (lines go out through post(), what it prints is read while the thread
// processes events), started for a test: a simulator that does not place its entry fails the
// test at once.
class VirtualReader : public sim::SimClient
{
public:
    // extraArguments: e.g. {"--reply", "0003|OK\\r", "--delay", "50"}.
    VirtualReader(const QString &portsFolder, int com, const QStringList &extraArguments = {});

    // Sends one control line ("swipe visa", "split 2 30", "hangup", ...) and processes events
    // until the simulator acknowledges it. False (with its reason in error) for "error ...".
    bool control(const QString &line, QString *error = nullptr);

    bool waitForReceived(int count, int timeoutMs = 10000);
};

} // namespace velorin::testing
