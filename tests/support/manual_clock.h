#pragma once

#include <velorin/clock.h>

#include <QTimer>

#include <functional>

namespace velorin::testing {

// A clock that moves only when the test moves it, so time-outs of seconds pass at once.
class ManualClock : public Clock
{
public:
    ManualClock()
    {
        QObject::connect(&m_ticker, &QTimer::timeout, [this] {
            if (!m_when || m_when())
                m_now += m_step;
        });
    }

    double seconds() override { return m_now; }
    void advance(double seconds) { m_now += seconds; }

    // Moves the clock by step on every pass of the event loop (or every intervalMs) on which
    // when() holds, until stopped: a wait then ends after a few passes, where the clock says
    // it should. An interval leaves real time for a peer process to answer meanwhile.
    void tick(double step, std::function<bool()> when = {}, int intervalMs = 0)
    {
        m_step = step;
        m_when = std::move(when);
        m_ticker.start(intervalMs);
    }
    void stop() { m_ticker.stop(); }

private:
    double m_now = 1000.0;
    double m_step = 0.0;
    std::function<bool()> m_when;
    QTimer m_ticker;
};

// For a wait that only something else (a lost link, a quitting application) should end while
// the clock stands still: once realMs of real time have passed it moves the clock far ahead,
// so a fault shows as a failure and never as a hang.
class ClockGuard
{
public:
    explicit ClockGuard(ManualClock &clock, int realMs = 20000)
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [this, &clock] {
            m_fired = true;
            clock.advance(1e6);
        });
        m_timer.start(realMs);
    }
    bool fired() const { return m_fired; }

private:
    QTimer m_timer;
    bool m_fired = false;
};

} // namespace velorin::testing
