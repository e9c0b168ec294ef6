#pragma once

#include <velorin/port_holder.h>

namespace velorin {

// portHolder() with the system's places given: the lock file to read (may be empty: none) and
// the folder that stands for /proc.
std::optional<PortHolder> portHolder(const QString &devicePath, const QString &lockFilePath,
                                     const QString &procFolder);

} // namespace velorin
