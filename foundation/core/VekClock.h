// The one clock of the unit's "now": replaceable so tests can pin the time.
#pragma once

#include <ctime>

namespace vek {

using ClockHook = time_t (*)();

// Current time in seconds since the epoch, from the hook when one is set.
time_t Now();

// Replaces the clock (null restores the system clock). Returns the previous hook.
ClockHook SetClockHook(ClockHook hook);

}  // namespace vek
