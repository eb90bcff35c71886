// The sources of the video input, chosen by the setting VEK_VIDEO_IN:
//   pattern   colour bars, with in the blanking band a white mark on line 2
//             (columns 496-527) and on line 6 (columns 176-207), lines
//             counted from the top from 0 (the runs the engine's signal test
//             looks at), and the frame code on lines 8-15: the 32-bit input
//             frame number in 32 blocks of 8 x 8 pixels from column 0, most
//             significant bit first, white 1 and black 0
//   black     black frames (no marks, no code)
//   script:live:N,black:M,...  N frames of the pattern, then M black ones and
//             so on, counted from frame 0; the last part goes on for ever
//   raw:FILE  720 x 508 RGBA frames, top row first, frame n of the input
//             taken from frame n modulo the frames in the file
// Every pixel's alpha is 255.
#pragma once

#include <memory>
#include <string>

namespace vek::video {

// First line and size of the frame code and of its blocks.
inline constexpr int k_iCodeTopLine = 8;
inline constexpr int k_iCodeBlock = 8;
inline constexpr int k_iCodeBits = 32;
// The marks of the blanking band: line, first column, pixels.
struct BandMark {
    int line;
    int column;
    int width;
};
inline constexpr BandMark k_aBandMarks[] = {{2, 496, 32}, {6, 176, 32}};

class VideoSource {
public:
    virtual ~VideoSource() = default;
    // Draws input frame n into pixels (one frame, rows bottom first).
    virtual void Fill(long long n, unsigned char* pixels) = 0;

    // The source a setting names (empty: the pattern); null with a message in
    // error when the setting is bad or its file cannot be used.
    static std::unique_ptr<VideoSource> FromSetting(const std::string& setting, std::string& error);
};

}  // namespace vek::video
