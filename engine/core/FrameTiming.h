// The frame loop's timing arithmetic, apart from the devices: the delay from
// a frame's capture to its output against the frame delay, the audio sample
// frames that go with one video frame, and the fault windows that limit
// restarts and delay errors. Times are UST nanoseconds.
#pragma once

#include <cstdint>
#include <ctime>

// One video frame at 29.97 frames a second.
inline constexpr int64_t k_llFrameTimeNs = 33366666;
// Tolerance around the expected video delay and the expected audio delay.
inline constexpr int64_t k_llDelayToleranceNs = 10000000;
// The audio delay is held at the video delay plus this.
inline constexpr int64_t k_llAudioOffsetNs = 16000000;
// A frame younger than this when it is handled is a fault.
inline constexpr int64_t k_llMinFrameAgeNs = 25000000;
// Audio sample frames of one video frame when no timing is available.
inline constexpr int k_iDefaultAudioCount = 1471;
// Audio sample frames a second, and per nanosecond.
inline constexpr int k_iAudioFrameRate = 44100;
extern const float _samples_per_nanosec;

// The bounds of a measured delay for frameDelay frames, in 64-bit arithmetic
// (any frame delay the option allows is representable).
struct DelayBounds {
    int64_t llMax;
    int64_t llMin;
};
DelayBounds FrameDelayBounds(int frameDelay);

// 1 when delay exceeds the upper bound, -1 when it falls below the lower
// one, else 0; always 0 for a frame delay of 0.
int ClassifyFrameDelay(int64_t llDelay, int frameDelay);

// Capture time of the last input field delivered, and the time at which the
// next frame sent will be shown, from a path's UST/MSC pair, its frontier
// MSC and its UST per MSC.
int64_t InputFieldUst(int64_t llPairUst, int64_t llPairMsc, int64_t llFrontierMsc, double dUstPerMsc);
int64_t OutputFieldUst(int64_t llPairUst, int64_t llPairMsc, int64_t llFrontierMsc, double dUstPerMsc);

// UST of a port's sample frame n from a recent pair (frame m, UST u).
int64_t PortFrameUst(int64_t llFrame, int64_t llPairFrame, int64_t llPairUst);

// What the frame loop knows of one frame's audio.
struct AudioTiming {
    int iInFill = 0;            // sample frames waiting in the input port
    int iOutRoom = 0;           // room in the output port
    int64_t llInUst = 0;        // UST of the next input sample frame
    int64_t llOutUst = 0;       // UST of the next output sample frame
    int64_t llVideoInUst = 0;   // 0: not measured in this frame
    int64_t llVideoOutUst = 0;  // 0: not measured in this frame
    int iFrameDelay = 0;
    int iNumDMBuffers = 0;
};

// The sample frames to drop from the input, to move, and of silence to add.
struct AudioAmounts {
    int iDrop = 0;
    int iCount = k_iDefaultAudioCount;
    int iFiller = 0;
    bool bDropClamped = false;  // more to drop than the input held
    bool bNoMatch = false;      // no input sample lies within the frame
    bool bRoomShort = false;    // the output could not take it all
    int iDropAsked = 0;         // the drop count before it was clamped
    int iFillerAsked = 0;       // filler and count before the output room cut them
    int iCountAsked = 0;
};
AudioAmounts AlignAudio(const AudioTiming& timing);

// A window of faults: a fault that comes when the window has run longer than
// its length starts a new one.
class FaultWindow {
public:
    FaultWindow(int iLengthSeconds, int iLimit) : m_iLength(iLengthSeconds), m_iLimit(iLimit) {}

    // A restart is asked for: true when it may be made (fewer than limit + 1
    // made in the window); false ends the loop and clears the count.
    // bNewWindow tells that the window was started afresh.
    bool AllowRestart(time_t now, bool& bNewWindow);
    // A delay error: false when the window now holds more than the limit
    // (the count is cleared).
    bool NoteError(time_t now, bool& bNewWindow);

    int Count() const { return m_iCount; }

private:
    bool _Renew(time_t now);

    int m_iLength;
    int m_iLimit;
    int m_iCount = 0;
    time_t m_Start = 0;
};
