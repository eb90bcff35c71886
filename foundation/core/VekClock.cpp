/*
 * Now() loads the shared hook pointer once, so clearing it on another thread cannot cause a null
 * call.
 */
#include "VekClock.h"

#include <atomic>

namespace vek {
namespace {
std::atomic<ClockHook> g_clockHook{nullptr};
}

time_t Now()
{
    const ClockHook hook = g_clockHook.load(std::memory_order_acquire);
    return hook != nullptr ? hook() : std::time(nullptr);
}

ClockHook SetClockHook(ClockHook hook) { return g_clockHook.exchange(hook, std::memory_order_acq_rel); }

}  // namespace vek
