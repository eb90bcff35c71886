// The one clock of the media layers and the timing of their frames.
//
// UST (unadjusted system time) is CLOCK_MONOTONIC in nanoseconds. Video and
// audio run on it from one epoch, fixed the first time anything here is
// asked: video frame n is captured from VideoFrameUst(n) for one frame time
// (1001/30000 s, 29.97 frames a second), audio sample frame f at
// AudioFrameUst(f) (44100 a second). So a sample's video frame, and a video
// frame's first sample, follow from the numbers alone.
#pragma once

// A UST or a media stream count.
typedef long long stamp_t;

// A media stream count with the UST at which it happened.
struct USTMSCpair {
    stamp_t ust;
    stamp_t msc;
};

namespace vek::media {

// Video frames: 30000 frames every 1001 seconds.
inline constexpr long long k_llVideoRateNum = 30000;
inline constexpr long long k_llVideoRateDen = 1001;
// Nanoseconds of one video frame (33,366,666.67).
inline constexpr double k_dUstPerVideoFrame = 1e9 * k_llVideoRateDen / k_llVideoRateNum;
// Audio sample frames a second.
inline constexpr int k_iAudioRate = 44100;

// The present UST.
stamp_t UstNow();
// The UST of video frame 0 and audio frame 0.
stamp_t Epoch();

// Start of video frame n (rounded down to the nanosecond).
stamp_t VideoFrameUst(long long n);
// The video frame that holds ust (frames before the epoch are negative).
long long VideoFrameAt(stamp_t ust);
// The audio sample frame f (rounded down to the nanosecond).
stamp_t AudioFrameUst(long long f);
// The audio sample frame that holds ust.
long long AudioFrameAt(stamp_t ust);
// The video frame being captured while audio sample frame f is.
long long VideoFrameOfAudioFrame(long long f);

// The place of frame f in a loop of n frames (n > 0) begun at frame 0: 0 to
// n - 1 for every frame, those before the epoch (negative) included.
inline long long LoopPlace(long long f, long long n)
{
    const long long place = f % n;
    return place < 0 ? place + n : place;
}

// Sleeps until the UST ust (at once when it has passed).
void SleepUntil(stamp_t ust);

}  // namespace vek::media
