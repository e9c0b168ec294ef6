#pragma once

#include <QString>

namespace velorin {

// Makes path a folder, creating it and each missing folder above it with mode 0700 whatever the
// umask; folders that exist keep their mode. A folder is created only inside one that is yours
// or the superuser's (the system's own, such as /home or /tmp): never in another user's tree,
// where it would belong to you and not to them (root running with a user's HOME, say).
// Empty when path is a folder at the end, else why not, naming the folder ("cannot create the
// folder ...: reason").
QString makePrivateFolder(const QString &path);

} // namespace velorin
