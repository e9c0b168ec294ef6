// The user's home from the password database, for a program started without HOME.
#include "platform/user_paths_p.h"

#include <QDir>
#include <QFile>

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace velorin::userPaths {

QString homeFolder()
{
    QString fromEnvironment = qEnvironmentVariable("HOME");
    if (QDir::isAbsolutePath(fromEnvironment))
        return fromEnvironment;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? std::size_t(size) : 16384);
    struct passwd entry = {};
    struct passwd *found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found
        && found->pw_dir && found->pw_dir[0] == '/')
        return QFile::decodeName(found->pw_dir);
    return QDir::homePath();
}

} // namespace velorin::userPaths
