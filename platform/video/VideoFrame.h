// The frame of the video device: 720 x 508 pixels of four bytes R, G, B, A,
// rows bottom first in memory, of which the top 22 lines are the blanking
// band above the picture.
#pragma once

#include <cstddef>

namespace vek::video {

inline constexpr int k_iFrameWidth = 720;
inline constexpr int k_iFrameHeight = 508;
inline constexpr int k_iBlankingLines = 22;
inline constexpr size_t k_uRowBytes = k_iFrameWidth * 4;
inline constexpr size_t k_uFrameBytes = k_uRowBytes * k_iFrameHeight;

// Offset in memory of the row rowFromTop (0 = the top line).
constexpr size_t RowOffset(int rowFromTop)
{
    return static_cast<size_t>(k_iFrameHeight - 1 - rowFromTop) * k_uRowBytes;
}

}  // namespace vek::video
