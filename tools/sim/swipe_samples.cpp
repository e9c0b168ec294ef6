#include "swipe_samples.h"

namespace velorin::sim {

const std::vector<SwipeSample> &swipeSamples()
{
    // Generated from samples/*.txt at configure time.
    static const std::vector<SwipeSample> samples = {
#include "sim_sample_table.inc"
    };
    return samples;
}

} // namespace velorin::sim
