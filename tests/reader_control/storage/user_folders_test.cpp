// A program's own folders win over the environment, for every file the library finds for the
// user, and giving them up hands the choice back to the environment.
#include "platform/user_paths_p.h"

#include <support/scoped_environment.h>

#include <velorin/port_map.h>
#include <velorin/settings_store.h>
#include <velorin/user_folders.h>

#include <gtest/gtest.h>

using namespace velorin;
using velorin::testing::ScopedEnvironment;

TEST(UserFolders, TheProgramsOwnFoldersWinOverTheEnvironment)
{
    const ScopedEnvironment config{"XDG_CONFIG_HOME", "/env/config"};
    const ScopedEnvironment data{"XDG_DATA_HOME", "/env/data"};
    const ScopedEnvironment ports{"VELORIN_PORTS_DIR", "/env/ports"};
    const ScopedEnvironment registry{"VELORIN_CLASS_REGISTRY", "/env/classes.ini"};
    const ScopedEnvironment detect{"VELORIN_DETECT_PORTS", "1"};
    const ScopedEnvironment root{"VELORIN_SYSTEM_ROOT", "/env/root"};

    setUserFolders(
        {"/own/config", "/own/data", "/own/ports", "/own/classes.ini", false, "/own/root"});
    EXPECT_EQ(SettingsStore().fileName(), "/own/config/VIVODI.ini");
    EXPECT_EQ(userPaths::dataFolder(), "/own/data");
    EXPECT_EQ(PortMap().portsFolder(), "/own/ports");
    EXPECT_EQ(PortMap::defaultPortsFolder(), "/own/ports");
    EXPECT_EQ(userPaths::classRegistryFile(), "/own/classes.ini");
    EXPECT_FALSE(userPaths::detectPorts());
    EXPECT_EQ(userPaths::systemRoot(), "/own/root");
    EXPECT_EQ(userFolders().portsFolder, "/own/ports");

    // Only what was chosen: the rest still comes from the environment.
    UserFolders portsOnly;
    portsOnly.portsFolder = "/own/ports";
    setUserFolders(portsOnly);
    EXPECT_EQ(SettingsStore().fileName(), "/env/config/VIVODI.ini");
    EXPECT_EQ(PortMap().portsFolder(), "/own/ports");
    EXPECT_TRUE(userPaths::detectPorts());
    EXPECT_EQ(userPaths::systemRoot(), "/env/root");

    setUserFolders({});
    EXPECT_EQ(PortMap().portsFolder(), "/env/ports");
    EXPECT_EQ(userPaths::classRegistryFile(), "/env/classes.ini");
}
