#pragma once

#include <atomic>

namespace velorin {

// Live control objects and class objects; the library may be unloaded only at zero. Kept here,
// beside the control, and counted by the class factory above it too.
std::atomic<int> &objectCount();

} // namespace velorin
