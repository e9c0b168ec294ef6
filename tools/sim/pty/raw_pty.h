#pragma once

#include <optional>
#include <string>

namespace velorin::sim {

// A pseudo-terminal pair in raw mode (no echo, no line editing, 8-bit clean): the slave stands
// in for a reader's serial device, the master plays the reader. The master does not block; both
// descriptors are closed on exec, so programs started meanwhile do not hold the device open.
struct RawPty
{
    int master = -1;
    int slave = -1;
    std::string slavePath;
};

// The new pair; std::nullopt, with the OS reason in error, when none could be had. The caller
// closes both descriptors.
std::optional<RawPty> openRawPty(std::string *error);

} // namespace velorin::sim
