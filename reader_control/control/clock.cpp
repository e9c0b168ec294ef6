#include <velorin/clock.h>

#include <QElapsedTimer>

namespace velorin {

Clock::~Clock() = default;

namespace {
class MonotonicClock final : public Clock
{
public:
    MonotonicClock() { m_timer.start(); }
    double seconds() override { return double(m_timer.nsecsElapsed()) / 1e9; }

private:
    QElapsedTimer m_timer; // steady clock: a wait across midnight or a clock change ends on time
};
} // namespace

Clock &Clock::monotonic()
{
    static MonotonicClock clock;
    return clock;
}

} // namespace velorin
