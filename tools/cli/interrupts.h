#pragma once

#include <velorin/termination_signals.h>

#include <functional>

namespace velorin::cli {

// Turns SIGINT (Ctrl-C), SIGTERM and SIGHUP into a call on this thread, made whenever events are
// processed (also inside the control's waits), so the tool can close its port before it ends.
// A second signal ends the tool at once with ExitInterrupted, whatever it is doing (the first
// cannot be handled while the thread is stuck in a call); the port's lock file may then stay
// behind, until the next open finds it stale. One at a time; the signals get their earlier
// action back when it is destroyed.
class Interrupts
{
public:
    explicit Interrupts(const std::function<void(int signal)> &handler);

private:
    TerminationSignals m_signals;
};

} // namespace velorin::cli
