#pragma once

#include <string>
#include <vector>

// The synthetic swipes the simulator ships: realistic field shapes, test card numbers only.
namespace velorin::sim {

struct SwipeSample
{
    const char *name;
    const char *text; // without the terminating carriage return
};

const std::vector<SwipeSample> &swipeSamples();

// The sample that a bare "swipe" sends.
inline constexpr const char *kDefaultSample = "visa";

} // namespace velorin::sim
