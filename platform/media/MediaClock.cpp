#include "platform/media/MediaClock.h"

#include <cerrno>
#include <ctime>

namespace vek::media {
namespace {

// a / b rounded toward minus infinity (b > 0).
long long FloorDiv(long long a, long long b)
{
    long long q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// Nanoseconds of video frame n, times 3 (1001/30000 s = 100,100,000 / 3 ns).
constexpr long long k_llVideoFrameNs3 = 100100000;
// Audio frame f starts at f * 10,000,000 / 441 ns.
constexpr long long k_llAudioNsNum = 10000000;
constexpr long long k_llAudioNsDen = 441;

}  // namespace

stamp_t UstNow()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<stamp_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

stamp_t Epoch()
{
    static const stamp_t s_llEpoch = UstNow();
    return s_llEpoch;
}

stamp_t VideoFrameUst(long long n) { return Epoch() + FloorDiv(n * k_llVideoFrameNs3, 3); }

long long VideoFrameAt(stamp_t ust) { return FloorDiv((ust - Epoch()) * 3, k_llVideoFrameNs3); }

stamp_t AudioFrameUst(long long f) { return Epoch() + FloorDiv(f * k_llAudioNsNum, k_llAudioNsDen); }

long long AudioFrameAt(stamp_t ust) { return FloorDiv((ust - Epoch()) * k_llAudioNsDen, k_llAudioNsNum); }

long long VideoFrameOfAudioFrame(long long f)
{
    // f / 44100 s over 1001 / 30000 s: f * 30000 / (44100 * 1001) = f * 100 / 147147.
    return FloorDiv(f * 100, 147147);
}

void SleepUntil(stamp_t ust)
{
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ust / 1000000000LL);
    ts.tv_nsec = static_cast<long>(ust % 1000000000LL);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

}  // namespace vek::media
