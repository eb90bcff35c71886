// The longest time line: what a flavor, and so anything played or waited for
// within one, can last. Some 103 days at 29.97 frames a second; frame
// numbers and lengths within it keep sums of a few of them far within int.
#pragma once

namespace engine {

inline constexpr int k_iMaxTimeLineFrames = 1 << 28;
// The same in the shell's ticks of 10 ms, at 29.97 frames a second.
inline constexpr int k_iMaxTimeLineTicks = static_cast<int>(k_iMaxTimeLineFrames / 29.97 * 100);

}  // namespace engine
