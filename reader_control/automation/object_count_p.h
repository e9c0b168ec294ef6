#pragma once

#include <atomic>

namespace velorin {

// Live control objects and class objects; the library may be unloaded only at zero.
std::atomic<int> &objectCount();

} // namespace velorin
