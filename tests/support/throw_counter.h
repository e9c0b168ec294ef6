#pragma once

// Counts the exceptions a program throws, by standing in for the C++ runtime's __cxa_throw: a
// program's own definition is found before the runtime library's, and it passes each throw on.
// Include this in one file of a program only. Under AddressSanitizer, which has its own
// stand-in, nothing is counted and kCountsThrows is false.
#include <atomic>

#include <dlfcn.h>

#if defined(__SANITIZE_ADDRESS__)
#define VELORIN_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELORIN_ADDRESS_SANITIZER 1
#endif
#endif

namespace velorin::testing {

inline std::atomic<long> &exceptionsThrown()
{
    static std::atomic<long> count{0};
    return count;
}

#ifdef VELORIN_ADDRESS_SANITIZER
constexpr bool kCountsThrows = false;
#else
constexpr bool kCountsThrows = true;
#endif

} // namespace velorin::testing

#ifndef VELORIN_ADDRESS_SANITIZER
// g++ and clang declare __cxa_throw each their own way (the type as void * or std::type_info *),
// so the stand-in has a name of its own and only its symbol is the runtime's.
extern "C" [[noreturn]] void velorinCountingThrow(void *object, void *type,
                                                  void (*destroy)(void *)) __asm__("__cxa_throw");
extern "C" void velorinCountingThrow(void *object, void *type, void (*destroy)(void *))
{
    velorin::testing::exceptionsThrown().fetch_add(1, std::memory_order_relaxed);
    using Throw = void (*)(void *, void *, void (*)(void *));
    static const auto runtimeThrow = reinterpret_cast<Throw>(dlsym(RTLD_NEXT, "__cxa_throw"));
    runtimeThrow(object, type, destroy);
    __builtin_unreachable();
}
#endif
