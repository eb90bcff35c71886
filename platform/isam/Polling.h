// Waits for a state another process brings about, where nothing wakes the
// waiter when it comes: the state is looked at each millisecond, with a
// bound.
#pragma once

#include <unistd.h>

#include <chrono>

namespace isam {

// Looks at the state (holds(), true once it holds) until it holds or the
// bound has passed, then once more: true when it held.
template <typename Holds>
bool PollUntil(std::chrono::steady_clock::duration bound, Holds holds)
{
    const auto giveUp = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (holds())
            return true;
        if (std::chrono::steady_clock::now() >= giveUp)
            return false;
        usleep(1000);
    }
}

}  // namespace isam
