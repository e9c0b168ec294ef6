#pragma once

#include <functional>

namespace velorin::testing {

// Runs the thread's events until condition() holds; false when deadlineMs pass first. The
// deadline only guards against a hang; it measures nothing.
bool waitUntil(const std::function<bool()> &condition, int deadlineMs = 10000);

// Processes events for the given time; for checking that nothing further happens.
void processEventsFor(int milliseconds);

// Runs action from the application's own event loop, as a host runs its queued calls, and
// returns that loop's exit code once the application quits.
int execApplicationWith(const std::function<void()> &action);

} // namespace velorin::testing
