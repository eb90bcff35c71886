#include "engine/core/EngineAudio.h"

#include "engine/base/EngineTrace.h"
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
int AUDIOSAMPLEBLOCKS = AUDIOFRAMEPERTRANS * (AUDIOCHANNELS == 1 ? 1 : 2);

ALport _AudioInPort = nullptr;
ALport _AudioOutPort = nullptr;
unsigned char* _AudioBuffer = nullptr;
int _AudioBufferSize = 0;
int _AudioCount = 0;

namespace {

int _BytesPerSample() { return AUDIOSAMPLESIZE == 1 ? 1 : AUDIOSAMPLESIZE == 2 ? 2 : 4; }

// Sets a device's rate to 44,100 and reads it back, printing what happened.
void _SetRate(ALid device)
{
    ALpv pv{};
    pv.param = AL_RATE;
    pv.value.ll = alDoubleToFixed(AUDIOFRAMERATE);
    if (alSetParams(device, &pv, 1) < 0)
        std::printf("setparams failed: %s\n", alGetErrorString(oserror()));
    else if (pv.sizeOut < 0)
        std::printf("AL_RATE was not accepted on the given resource\n");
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

int _Monitor(long value)
{
    ALerrfunc previous = ALseterrorhandler(nullptr);
    long pairs[2] = {AL_MONITOR_CTL, value};
    int result = ALsetparams(AL_DEFAULT_DEVICE, pairs, 2);
    ALseterrorhandler(previous);
    return result;
}

}  // namespace

int64_t AudioBufferBytes(int n)
{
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
    alSetWidth(config, AL_SAMPLE_16);
    alSetChannels(config, AUDIOCHANNELS);
    AUDIOSAMPLEPERFRAME = AUDIOCHANNELS == 1 ? 1 : 2;
    AUDIOSAMPLEBLOCKS = AUDIOFRAMEPERTRANS * AUDIOSAMPLEPERFRAME;
    const int64_t llBytes = AudioBufferBytes(n);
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
    _AudioPassThruOff();
    engine::Trace("PE|InitAudio|Out.$\n");
}

int _AudioPassThruOn() { return _Monitor(AL_MONITOR_ON); }

int _AudioPassThruOff() { return _Monitor(AL_MONITOR_OFF); }

int _AudioOutputHardwareInUse()
{
    long pairs[4] = {AL_OUTPUT_COUNT, 0, AL_MONITOR_CTL, 0};
    ALgetparams(AL_DEFAULT_DEVICE, pairs, 4);
    return pairs[1] != 0 || pairs[3] != 0 ? 1 : 0;
}
