#pragma once

#include <velorin/velorin_global.h>

namespace velorin {

// Seconds on a monotonic clock. The waits read it; tests substitute one they drive.
class VELORIN_EXPORT Clock
{
public:
    virtual ~Clock();
    virtual double seconds() = 0;
    // The clock every control uses unless told otherwise (steady, never jumps).
    static Clock &monotonic();
};

} // namespace velorin
