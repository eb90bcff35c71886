/*
 * Fixes the hardware's rate, opens the two ports and sizes the sample buffer, and later adjusts
 * the output rate for a movie. InitAudio is the entry: it sets the devices, allocates the buffer,
 * opens both ports with one configuration and turns the monitor off. The rate and monitor
 * functions after it use the library's older calls, which take an array of alternating names and
 * values. Ports, buffer and sizes are globals that the frame loop uses directly.
 */
#include "engine/core/EngineAudio.h"

#include "engine/base/EngineTrace.h"
#include "engine/core/CoreLinks.h"
#include "foundation/core/ProcessEnd.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>

const int AUDIOFRAMERATE = 44100;
const int AUDIOCHANNELS = 2;
const int AUDIOSAMPLESIZE = 2;
const int AUDIOFRAMEPERTRANS = 1480;
int AUDIOSAMPLEPERFRAME = AUDIOCHANNELS == 1 ? 1 : 2;
// With two channels this is 1480 * 2 = 2960 samples a transfer. InitAudio computes both figures
// again.
int AUDIOSAMPLEBLOCKS = AUDIOFRAMEPERTRANS * (AUDIOCHANNELS == 1 ? 1 : 2);

ALport _AudioInPort = nullptr;
ALport _AudioOutPort = nullptr;
unsigned char* _AudioBuffer = nullptr;
int _AudioBufferSize = 0;
int _AudioCount = 0;

namespace {

// A sample size other than 1 or 2 counts as four bytes.
int _BytesPerSample() { return AUDIOSAMPLESIZE == 1 ? 1 : AUDIOSAMPLESIZE == 2 ? 2 : 4; }

// Sets a device's rate to 44,100 and reads it back, printing what happened.
void _SetRate(ALid device)
{
    ALpv pv{};
    pv.param = AL_RATE;
    pv.value.ll = alDoubleToFixed(AUDIOFRAMERATE);
    // The call can succeed while the single parameter is refused, which shows as a negative
    // sizeOut, so both are tested.
    if (alSetParams(device, &pv, 1) < 0)
        std::printf("setparams failed: %s\n", alGetErrorString(oserror()));
    else if (pv.sizeOut < 0)
        std::printf("AL_RATE was not accepted on the given resource\n");
    // Cleared so that a failed read prints 0 below and not the rate that was asked for.
    pv.value.ll = 0;
    if (alGetParams(device, &pv, 1) < 0)
        std::printf("getparams failed: %s\n", alGetErrorString(oserror()));
    std::printf("Source rate is now %lf\n", alFixedToDouble(pv.value.ll));
}

ALid _Device(const char* pszName)
{
    ALid device = alGetResourceByName(AL_SYSTEM, pszName, AL_DEVICE_TYPE);
    if (device == 0) {
        std::printf("invalid device %s\n", pszName);
        std::fflush(stdout);
        vek::EndProcess(-1);
    }
    return device;
}

// Returns null after a failure, and InitAudio carries on: the engine then runs without that port,
// and the frame loop tests for null before it uses one.
ALport _OpenPort(const char* pszName, const char* pszDirection, ALconfig config)
{
    ALport port = alOpenPort(pszName, pszDirection, config);
    if (port == nullptr) {
        switch (oserror()) {
        case AL_BAD_NO_PORTS: engine::Trace("PE|InitAudio System is out of audio ports\n"); break;
        case AL_BAD_DEVICE_ACCESS: engine::Trace("PE|InitAudio Couldn't access audio device\n"); break;
        case AL_BAD_OUT_OF_MEM: engine::Trace("PE|InitAudio Out of memory\n"); break;
        default: break;
        }
    }
    return port;
}

// The error handler is taken away for the one call and then put back, so the caller's own setting
// survives. The result of the call is the return value.
int _Monitor(long value)
{
    ALerrfunc previous = ALseterrorhandler(nullptr);
    long pairs[2] = {AL_MONITOR_CTL, value};
    int result = ALsetparams(AL_DEFAULT_DEVICE, pairs, 2);
    ALseterrorhandler(previous);
    return result;
}

// The digital input's rate as read, or AL_RATE_UNDEFINED when the hardware
// has no default for it.
long _DigitalInputRate(long lRead)
{
    return ALgetdefault(AL_DEFAULT_DEVICE, AL_DIGITAL_INPUT_RATE) < 0 ? AL_RATE_UNDEFINED : lRead;
}

// The rate the output plays at: its own rate, the input's when it follows
// the input, else the digital input's.
long _OutputRateInUse()
{
    long pairs[4] = {AL_OUTPUT_RATE, 0, AL_DIGITAL_INPUT_RATE, 0};
    ALgetparams(AL_DEFAULT_DEVICE, pairs, 4);
    // Real rates are positive; the symbolic settings are not, so they are told apart after this
    // test.
    if (pairs[1] > 0)
        return pairs[1];
    if (pairs[1] == AL_RATE_INPUTRATE)
        return _GetAudioHardwareInputRate();
    return _DigitalInputRate(pairs[3]);
}

}  // namespace

int64_t AudioBufferBytes(int n)
{
    // The first factor is widened so that the whole product is computed in 64 bits. For n = 8 it
    // is 8 * 2 * 2 * 1480 = 47,360 bytes.
    return static_cast<int64_t>(n) * _BytesPerSample() * AUDIOSAMPLEPERFRAME * AUDIOFRAMEPERTRANS;
}

void SetAudioParams()
{
    ALid in = _Device("A3.LineIn");
    ALid interface = alGetResourceByName(AL_SYSTEM, "A3.LineIn", AL_INTERFACE_TYPE);
    if (interface != 0) {
        ALpv pv{};
        pv.param = AL_INTERFACE;
        pv.value.i = interface;
        if (alSetParams(in, &pv, 1) < 0 || pv.sizeOut < 0)
            std::printf("set interface failed\n");
    }
    _SetRate(in);
    _SetRate(_Device("A3.AnalogOut"));
}

void InitAudio(int n)
{
    engine::Trace("PE|InitAudio|In\n");
    SetAudioParams();
    ALseterrorhandler(nullptr);
    ALconfig config = alNewConfig();
    // Must agree with AUDIOSAMPLESIZE, from which the buffer's bytes are computed.
    alSetWidth(config, AL_SAMPLE_16);
    alSetChannels(config, AUDIOCHANNELS);
    AUDIOSAMPLEPERFRAME = AUDIOCHANNELS == 1 ? 1 : 2;
    AUDIOSAMPLEBLOCKS = AUDIOFRAMEPERTRANS * AUDIOSAMPLEPERFRAME;
    const int64_t llBytes = AudioBufferBytes(n);
    // The queue is counted in sample frames and the buffer in bytes: n = 8 gives 11,840 frames
    // against 47,360 bytes. Both are checked against INT_MAX before the casts below, and an n of 0
    // or less fails the check for positive bytes.
    const int64_t llQueue = static_cast<int64_t>(n) * AUDIOFRAMEPERTRANS;
    engine::Trace("PE|InitAudio|QueueSize=%lld\n", static_cast<long long>(llQueue));
    engine::Trace("PE|InitAudio|_AudioBufferSize=%lld\n", static_cast<long long>(llBytes));
    // The frame loop reads into the buffer every frame: without it the
    // engine cannot run, so a failed allocation ends the start-up.
    if (llBytes <= 0 || llBytes > INT_MAX || llQueue > INT_MAX ||
        (_AudioBuffer = new (std::nothrow) unsigned char[static_cast<size_t>(llBytes)]) == nullptr) {
        engine::Trace("PE|InitAudio|Audio Memory Failed.$\n");
        std::fflush(stdout);
        vek::EndProcess(1);
    }
    _AudioBufferSize = static_cast<int>(llBytes);
    alSetQueueSize(config, static_cast<int>(llQueue));
    _AudioInPort = _OpenPort("VroKetraIn", "r", config);
    _AudioOutPort = _OpenPort("VroKetraOut", "w", config);
    alFreeConfig(config);
    // With the monitor on, the input would be heard directly as well as through the frame loop's
    // own writing.
    _AudioPassThruOff();
    engine::Trace("PE|InitAudio|Out.$\n");
}

int _AudioPassThruOn() { return _Monitor(AL_MONITOR_ON); }

int _AudioPassThruOff() { return _Monitor(AL_MONITOR_OFF); }

int _AudioOutputHardwareInUse()
{
    long pairs[4] = {AL_OUTPUT_COUNT, 0, AL_MONITOR_CTL, 0};
    ALgetparams(AL_DEFAULT_DEVICE, pairs, 4);
    // The monitor counts as use too, since it sends sound to the output without an open port.
    return pairs[1] != 0 || pairs[3] != 0 ? 1 : 0;
}

long _GetAudioHardwareInputRate()
{
    long pairs[6] = {AL_INPUT_RATE, 0, AL_INPUT_SOURCE, 0, AL_DIGITAL_INPUT_RATE, 0};
    ALgetparams(AL_DEFAULT_DEVICE, pairs, 6);
    if (pairs[3] != AL_INPUT_DIGITAL && pairs[1] > 0)
        return pairs[1];
    return _DigitalInputRate(pairs[5]);
}

void _SetAudioFrameRate()
{
    ALerrfunc previous = ALseterrorhandler(nullptr);
    long rate = _OutputRateInUse();
    // A slot without a sound track reports 0, which differs from a real rate, so a free output is
    // set in that case as well.
    if (rate != TheMovieLink().MovieAudioRate(0) && _AudioOutputHardwareInUse() == 0) {
        long pairs[2] = {AL_OUTPUT_RATE, AUDIOFRAMERATE};
        ALsetparams(AL_DEFAULT_DEVICE, pairs, 2);
        // Read back because the hardware may not have taken the rate; the reports below go by what
        // it plays at now.
        rate = _OutputRateInUse();
        engine::Trace("Hardware rate =%ld\n", rate);
    }
    // An undefined rate gives nothing to compare, so it is not reported.
    if (rate != AL_RATE_UNDEFINED && rate != AUDIOFRAMERATE) {
        if (_AudioOutputHardwareInUse() != 0) {
            engine::Trace("PE|Audio Hardware in use. Playing at %ld\n", rate);
            engine::Trace("  |Hz, not movie rate %d\n", AUDIOFRAMERATE);
        } else {
            engine::Trace("PE|File rate %g Hz unsupported \n", static_cast<double>(AUDIOFRAMERATE));
            engine::Trace("  |Playing at %ld\n", rate);
        }
    }
    ALseterrorhandler(previous);
}
