// The audio-library calls the engine uses: the audio system's devices and
// their parameters, ports with their queues of sample frames and frame/UST
// pairs, and the hardware monitor that passes the input to the output.
//
// One device thread runs the audio hardware at 44,100 sample frames a second,
// 16-bit stereo, on the media clock (platform/media/MediaClock.h): device
// frame f is captured, and played, at AudioFrameUst(f). Every period it puts
// the input's new frames into each input port's queue (a full queue loses
// its oldest frames) and plays from each output port's queue (an empty queue
// plays silence), mixing in the input while the monitor is on. A port's
// frame numbers are device frames.
//
// Settings (read when the device is first used, see ResetDevice):
//   VEK_AUDIO_IN   the input: "silence", "tone" (the default: 1 kHz at
//                  -18 dBFS), "timecode" (on the right channel the low 16 bits
//                  of the number of the video frame being captured at that
//                  sample, on the left its high 16 bits), "wav:FILE" (an audio
//                  file of 44,100 frames a second, played in a loop from
//                  device frame 0) or "none" (a machine without "A3.LineIn")
//   VEK_AUDIO_OUT  the output: "wav:FILE" (a 16-bit stereo WAV file of
//                  everything played from the device's start), "null" (the
//                  default) or "none" (a machine without "A3.AnalogOut")
//
// Failing calls return -1 (vek::audio::k_iALFailed; or a null handle) with
// the error number in errno (oserror), and call the error handler when one is
// set; calls that have nothing to give return 0 (vek::audio::k_iALDone).
#pragma once

#include "platform/media/MediaClock.h"

struct ALconfigRec;
struct ALportRec;
typedef ALconfigRec* ALconfig;
typedef ALportRec* ALport;
typedef int ALid;

union ALvalue {
    int i;
    long long ll;
    void* ptr;
};

// A parameter and its value; sizeOut is -1 for a parameter not taken.
struct ALpv {
    int param;
    ALvalue value;
    int sizeIn;
    int sizeOut;
};

// Resources and their types.
inline constexpr ALid AL_SYSTEM = 1;
inline constexpr ALid AL_DEFAULT_INPUT = 2;
inline constexpr ALid AL_DEFAULT_OUTPUT = 3;
inline constexpr int AL_DEVICE_TYPE = 1;
inline constexpr int AL_INTERFACE_TYPE = 2;

// Parameters of alSetParams and alGetParams.
inline constexpr int AL_RATE = 1;       // fixed-point sample frames a second
inline constexpr int AL_INTERFACE = 2;  // the interface resource of a device

// Sample widths.
inline constexpr int AL_SAMPLE_8 = 1;
inline constexpr int AL_SAMPLE_16 = 2;
inline constexpr int AL_SAMPLE_24 = 4;

// The default device of the parameter calls and its parameters.
inline constexpr long AL_DEFAULT_DEVICE = 1;
inline constexpr long AL_INPUT_SOURCE = 0;
inline constexpr long AL_INPUT_RATE = 3;
inline constexpr long AL_OUTPUT_RATE = 4;
inline constexpr long AL_OUTPUT_COUNT = 8;  // output ports open
inline constexpr long AL_MONITOR_CTL = 12;
inline constexpr long AL_DIGITAL_INPUT_RATE = 20;
inline constexpr long AL_INPUT_LINE = 0;
inline constexpr long AL_INPUT_MIC = 1;
inline constexpr long AL_INPUT_DIGITAL = 2;
// Rates of AL_OUTPUT_RATE and AL_DIGITAL_INPUT_RATE that are no number of
// sample frames: the output follows the input, no rate can be told.
inline constexpr long AL_RATE_INPUTRATE = -1;
inline constexpr long AL_RATE_UNDEFINED = -8;
inline constexpr long AL_MONITOR_OFF = 0;
inline constexpr long AL_MONITOR_ON = 1;

// Error numbers.
enum {
    AL_BAD_NOT_IMPLEMENTED = 0,
    AL_BAD_PORT = 1,
    AL_BAD_CONFIG = 2,
    AL_BAD_DEVICE = 3,
    AL_BAD_DEVICE_ACCESS = 4,
    AL_BAD_DIRECTION = 5,
    AL_BAD_OUT_OF_MEM = 6,
    AL_BAD_NO_PORTS = 7,
    AL_BAD_WIDTH = 8,
    AL_BAD_QSIZE = 10,
    AL_BAD_BUFFER_NULL = 12,
    AL_BAD_COUNT_NEG = 13,
    AL_BAD_PVBUFFER = 14,
    AL_BAD_CHANNELS = 17,
    AL_BAD_PARAM = 18,
    AL_BAD_RATE = 20,
    AL_BAD_RESOURCE = 21,
};

// The error handler (null: errors are only returned). The library starts
// with one that writes the error to standard error.
typedef void (*ALerrfunc)(long code, const char* format, ...);
ALerrfunc ALseterrorhandler(ALerrfunc handler);
const char* alGetErrorString(int error);
// The calling thread's last error number.
int oserror();

// The parameters of the default device, as (parameter, value) pairs.
int ALsetparams(long device, long* pairs, long length);
int ALgetparams(long device, long* pairs, long length);
// A parameter's default value; -1 with AL_BAD_PARAM when it has none.
long ALgetdefault(long device, long parameter);

// Devices and interfaces: "A3.LineIn" (input, with an interface of the same
// name) and "A3.AnalogOut" (output). 0 with AL_BAD_RESOURCE when missing.
ALid alGetResourceByName(ALid system, const char* name, int type);
// Returns the parameters handled; refused ones get sizeOut -1. The rate is
// 44,100 and can only be set to that.
int alSetParams(ALid resource, ALpv* params, int count);
int alGetParams(ALid resource, ALpv* params, int count);
// Fixed point of AL_RATE: 32 bits of fraction.
long long alDoubleToFixed(double value);
double alFixedToDouble(long long value);

// Port configurations: 16-bit samples, 1 or 2 channels, a queue of sample
// frames (44,100 by default).
ALconfig alNewConfig();
int alFreeConfig(ALconfig config);
int alSetWidth(ALconfig config, int width);
int alSetChannels(ALconfig config, int channels);
int alSetQueueSize(ALconfig config, int frames);

// Ports: "r" reads the input, "w" writes to the output; at most 8 open.
ALport alOpenPort(const char* name, const char* direction, ALconfig config);
int alClosePort(ALport port);
// Frames waiting in the queue (read: to be read; write: to be played) and
// room left in it.
int alGetFilled(ALport port);
int alGetFillable(ALport port);
// Reading and writing wait until the frames are there or fit; an output
// port written late loses the frames whose time has passed.
int alReadFrames(ALport port, void* samples, int frames);
int alWriteFrames(ALport port, const void* samples, int frames);
int alZeroFrames(ALport port, int frames);
// The device frame of the next frame read (or written), and a recent device
// frame with its UST.
int alGetFrameNumber(ALport port, stamp_t* frame);
int alGetFrameTime(ALport port, stamp_t* frame, stamp_t* ust);

namespace vek::audio {

inline constexpr const char* k_szAudioInVariable = "VEK_AUDIO_IN";
inline constexpr const char* k_szAudioOutVariable = "VEK_AUDIO_OUT";
inline constexpr int k_iALDone = 0;
inline constexpr int k_iALFailed = -1;

// Stops the device and closes its output file, so that the next use reads
// the settings again (tests use it between cases). False while a port is
// open.
bool ResetDevice();

}  // namespace vek::audio
