#pragma once

#include <velorin/runtime_error.h>

#include <functional>

namespace velorin::testing {

// The number of the run-time error an action raises, or 0 when it succeeds.
inline qint32 errorNumberOf(const std::function<void()> &action)
{
    try {
        action();
        return 0;
    } catch (const RuntimeError &e) {
        return e.number();
    }
}

} // namespace velorin::testing
