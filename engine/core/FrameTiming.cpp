/*
 * Turns UST/MSC readings into decisions for the frame loop: whether the video delay is out of
 * bounds, how many audio sample frames to drop, move or pad, and whether another fault is
 * tolerated. The timing functions keep no state and work only on their arguments. FaultWindow
 * alone remembers anything between calls, a start time and a count that both its public checks
 * renew first.
 */
#include "engine/core/FrameTiming.h"

#include <cmath>

const float _samples_per_nanosec = static_cast<float>(k_iAudioFrameRate / 1e9);

DelayBounds FrameDelayBounds(int frameDelay)
{
    const int64_t llExpected = static_cast<int64_t>(frameDelay) * k_llFrameTimeNs;
    return DelayBounds{llExpected + k_llDelayToleranceNs, llExpected - k_llDelayToleranceNs};
}

int ClassifyFrameDelay(int64_t llDelay, int frameDelay)
{
    if (frameDelay == 0)
        return 0;
    // For a delay of 2 the bounds are 56733332 and 76733332 ns; a delay exactly on either one
    // still counts as in range.
    const DelayBounds bounds = FrameDelayBounds(frameDelay);
    if (llDelay > bounds.llMax)
        return 1;
    if (llDelay < bounds.llMin)
        return -1;
    return 0;
}

int64_t InputFieldUst(int64_t llPairUst, int64_t llPairMsc, int64_t llFrontierMsc, double dUstPerMsc)
{
    // The frontier is the next field to come, so the last one delivered is one MSC earlier.
    return static_cast<int64_t>(static_cast<double>(llPairUst) +
                                static_cast<double>(llFrontierMsc - 1 - llPairMsc) * dUstPerMsc);
}

int64_t OutputFieldUst(int64_t llPairUst, int64_t llPairMsc, int64_t llFrontierMsc, double dUstPerMsc)
{
    return static_cast<int64_t>(static_cast<double>(llPairUst) +
                                static_cast<double>(llFrontierMsc - llPairMsc) * dUstPerMsc);
}

int64_t PortFrameUst(int64_t llFrame, int64_t llPairFrame, int64_t llPairUst)
{
    return llPairUst - static_cast<int64_t>(static_cast<double>(llPairFrame - llFrame) / _samples_per_nanosec);
}

namespace {

// Nanoseconds to sample frames, through a single-precision float as the
// engine has always converted them.
int _Samples(int64_t llNs) { return static_cast<int>(std::rint(static_cast<float>(llNs) * _samples_per_nanosec)); }

}  // namespace

AudioAmounts AlignAudio(const AudioTiming& t)
{
    AudioAmounts a;
    // Without both video times the default count stays, with no drop or filler, and only the fill
    // and room limits below apply.
    if (t.llVideoOutUst != 0 && t.llVideoInUst != 0) {
        int64_t llVideo = 0;
        if (t.iFrameDelay != 0) {
            llVideo = static_cast<int64_t>(t.iFrameDelay) * k_llFrameTimeNs;
        } else {
            llVideo = t.llVideoOutUst - t.llVideoInUst;
            if (llVideo > static_cast<int64_t>(t.iNumDMBuffers) * k_llFrameTimeNs)
                llVideo = t.llOutUst - t.llInUst;
        }
        const int64_t llAudio = t.llOutUst - t.llInUst;
        const int64_t llTarget = llVideo + k_llAudioOffsetNs;
        if (llAudio > llTarget + k_llDelayToleranceNs) {
            // Corrects back to the target, not just to the tolerance edge: 17266668 ns too late
            // drops 761 sample frames.
            a.iDrop = _Samples(llAudio - llTarget);
            if (a.iDrop > t.iInFill) {
                a.bDropClamped = true;
                a.iDropAsked = a.iDrop;
                a.iDrop = t.iInFill;
            }
        } else if (llAudio < llTarget - k_llDelayToleranceNs) {
            a.iFiller = _Samples(llTarget - llAudio);
        }
        const int64_t llFrameEnd = t.llVideoInUst + k_llFrameTimeNs;
        if (t.llInUst >= llFrameEnd) {
            a.bNoMatch = true;
            a.iCount = 0;
        } else {
            const int iCount = _Samples(llFrameEnd - t.llInUst);
            // Dropped sample frames come out of the same span up to the frame's end, so they
            // reduce what is moved.
            a.iCount = a.iDrop < iCount ? iCount - a.iDrop : 0;
        }
    }
    if (t.iInFill < a.iDrop + a.iCount) {
        a.iDrop = a.iDrop < t.iInFill ? a.iDrop : t.iInFill;
        a.iCount = t.iInFill - a.iDrop;
    }
    if (t.iOutRoom < a.iFiller + a.iCount) {
        a.bRoomShort = true;
        a.iFillerAsked = a.iFiller;
        a.iCountAsked = a.iCount;
        // Real samples get the room before silence: room 1000, count 800 and filler 400 give 800
        // and 200.
        a.iCount = a.iCount < t.iOutRoom ? a.iCount : t.iOutRoom;
        a.iFiller = t.iOutRoom - a.iCount;
    }
    return a;
}

bool FaultWindow::_Renew(time_t now)
{
    if (m_Start + m_iLength < now) {
        m_Start = now;
        m_iCount = 0;
        return true;
    }
    return false;
}

bool FaultWindow::AllowRestart(time_t now, bool& bNewWindow)
{
    bNewWindow = _Renew(now);
    // Tested before counting, so a limit of 3 lets four restarts through; NoteError counts first
    // and fails on the fourth error.
    if (m_iCount > m_iLimit) {
        m_iCount = 0;
        return false;
    }
    ++m_iCount;
    return true;
}

bool FaultWindow::NoteError(time_t now, bool& bNewWindow)
{
    bNewWindow = _Renew(now);
    ++m_iCount;
    if (m_iCount > m_iLimit) {
        m_iCount = 0;
        return false;
    }
    return true;
}
