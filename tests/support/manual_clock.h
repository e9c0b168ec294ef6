#pragma once

#include <velorin/clock.h>

namespace velorin::testing {

// A clock that moves only when the test moves it, so time-outs of seconds pass at once.
class ManualClock : public Clock
{
public:
    double seconds() override { return m_now; }
    void advance(double seconds) { m_now += seconds; }

private:
    double m_now = 1000.0;
};

} // namespace velorin::testing
