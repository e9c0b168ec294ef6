#pragma once

#include <velorin/user_folders.h>

#include <QString>

namespace velorin::testing {

// Hands the library folders of the test's own through its seam (velorin::setUserFolders) for a
// scope, and puts back what it held before when the scope ends. Each setter changes one folder
// and leaves the others as they are, so scopes nest. Programs the test starts do not see these:
// they get the environment (QProcess::setProcessEnvironment).
class ScopedUserFolders
{
public:
    ScopedUserFolders() : m_saved(userFolders()) { }
    ~ScopedUserFolders() { setUserFolders(m_saved); }
    ScopedUserFolders(const ScopedUserFolders &) = delete;
    ScopedUserFolders &operator=(const ScopedUserFolders &) = delete;

    void setConfigFolder(const QString &folder) { change(&UserFolders::configFolder, folder); }
    void setDataFolder(const QString &folder) { change(&UserFolders::dataFolder, folder); }
    void setPortsFolder(const QString &folder) { change(&UserFolders::portsFolder, folder); }
    void setClassRegistryFile(const QString &file)
    {
        change(&UserFolders::classRegistryFile, file);
    }
    // A folder that stands for "/" where the port map looks for identity entries' devices.
    void setSystemRoot(const QString &folder) { change(&UserFolders::systemRoot, folder); }
    // False: the ports folder's entries and nothing else (no device of this machine).
    void setDetectPorts(bool detect)
    {
        change(&UserFolders::detectPorts, std::optional<bool>(detect));
    }

private:
    template <typename T>
    void change(T UserFolders::*member, const T &value)
    {
        UserFolders folders = userFolders();
        folders.*member = value;
        setUserFolders(folders);
    }

    UserFolders m_saved;
};

// The machine's serial devices kept out of the test: only the ports folder's entries count.
class NoDetectedPorts
{
public:
    NoDetectedPorts() { m_folders.setDetectPorts(false); }

private:
    ScopedUserFolders m_folders;
};

} // namespace velorin::testing
