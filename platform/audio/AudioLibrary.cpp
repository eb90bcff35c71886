#include "platform/audio/AudioLibrary.h"

#include "platform/audio/AudioStreams.h"
#include "platform/media/MediaThread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

struct ALconfigRec {
    int width = AL_SAMPLE_16;
    int channels = 2;
    int queue = vek::media::k_iAudioRate;
};

// A port: its queue is a ring of sample frames, frame f of the device at its
// place in a loop of the queue's size (LoopPlace: device frames before the
// epoch are negative). An input port holds the device
// frames [next, end); an output port the frames [played, end) still to play.
struct ALportRec {
    std::string name;
    bool input = false;
    int channels = 2;
    int queue = 0;
    std::vector<int16_t> ring;
    long long next = 0;    // input: the next frame to read
    long long played = 0;  // output: the next frame the device plays
    long long end = 0;     // input: the frame after the last put in; output: after the last written
    bool closing = false;
    int users = 0;  // calls waiting on the queue
    std::mutex mutex;
    std::condition_variable moved;  // the device put frames in or played some, or a call left

    long long Filled() const { return input ? end - next : std::max(0LL, end - played); }
    // The ring's frame of device frame f.
    int16_t* Slot(long long f) { return &ring[static_cast<size_t>(vek::media::LoopPlace(f, queue)) * channels]; }
};

namespace vek::audio {
namespace {

using vek::media::k_iAudioRate;

constexpr int k_iMaxPorts = 8;
constexpr int k_iMaxQueue = 1 << 20;
// The device thread's period, and the most it catches up at once after a
// stall (older frames pass unheard).
constexpr long long k_llPeriodNs = 5000000;
constexpr long long k_llMaxCatchUp = k_iAudioRate;
constexpr int k_iChunk = 1024;
// Periods between two updates of the output file's header.
constexpr int k_iSyncPeriods = 100;

constexpr ALid k_idLineIn = 10;
constexpr ALid k_idLineInInterface = 11;
constexpr ALid k_idAnalogOut = 20;
constexpr const char* k_szLineIn = "A3.LineIn";
constexpr const char* k_szAnalogOut = "A3.AnalogOut";

void DefaultHandler(long code, const char* format, ...)
{
    std::fprintf(stderr, "Audio Library error %ld: ", code);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

std::atomic<ALerrfunc> g_Handler{DefaultHandler};

int Fail(int error)
{
    errno = error;
    ALerrfunc handler = g_Handler.load();
    if (handler != nullptr)
        handler(error, "%s", alGetErrorString(error));
    return k_iALFailed;
}

// The audio hardware of the process: its settings, its ports and the thread
// that runs it.
class Device {
public:
    // Loads the settings when none are loaded and starts the hardware; false
    // (with the reason on standard error) when a setting is bad.
    bool Open();
    bool Reset();

    std::mutex mutex;  // the port list and the settings
    std::vector<ALport> ports;
    bool hasInput = false;
    bool hasOutput = false;
    std::atomic<bool> monitor{false};
    std::atomic<long long> position{0};  // the next device frame to run
    std::atomic<bool> running{false};

private:
    void Run();
    void CatchUp();
    void RunFrames(long long first, int frames);

    bool m_bLoaded = false;
    std::unique_ptr<AudioSource> m_Source;
    std::unique_ptr<AudioSink> m_Sink;
    vek::media::DeviceThread m_Thread;
};

Device& TheDevice()
{
    // Never destroyed: its thread may still run while the program exits.
    static Device* s_pDevice = new Device;
    return *s_pDevice;
}

bool Device::Open()
{
    if (m_bLoaded)
        return true;
    const char* in = std::getenv(k_szAudioInVariable);
    const char* out = std::getenv(k_szAudioOutVariable);
    std::string inSetting = in != nullptr ? in : "";
    std::string outSetting = out != nullptr ? out : "";
    std::string error;
    hasInput = inSetting != "none";
    hasOutput = outSetting != "none";
    m_Source = AudioSource::FromSetting(hasInput ? inSetting : "silence", error);
    if (!m_Source) {
        std::fprintf(stderr, "audio: %s: %s\n", k_szAudioInVariable, error.c_str());
        return false;
    }
    m_Sink = AudioSink::FromSetting(hasOutput ? outSetting : "null", error);
    if (!m_Sink) {
        std::fprintf(stderr, "audio: %s: %s\n", k_szAudioOutVariable, error.c_str());
        m_Source.reset();
        return false;
    }
    monitor = false;
    position = vek::media::AudioFrameAt(vek::media::UstNow()) + 1;
    running = true;
    // At exit the output file is closed once the device has stopped; one
    // left running leaves the file as last brought up to date.
    m_Thread.Start([this] { Run(); }, [this] { m_Sink.reset(); });
    m_bLoaded = true;
    return true;
}

// For tests, with no other thread in the layer.
bool Device::Reset()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!ports.empty())
            return false;
        if (!m_bLoaded)
            return true;
        m_bLoaded = false;
    }
    m_Thread.Stop();
    m_Sink.reset();
    m_Source.reset();
    return true;
}

void Device::Run()
{
    int periods = 0;
    stamp_t wake = vek::media::UstNow();
    while (!m_Thread.StopAsked()) {
        wake += k_llPeriodNs;
        vek::media::SleepUntil(wake);
        CatchUp();
        if (++periods % k_iSyncPeriods == 0)
            m_Sink->Sync();
        if (wake < vek::media::UstNow() - 100 * k_llPeriodNs)
            wake = vek::media::UstNow();  // after a long stall the period starts afresh
    }
    CatchUp();  // the output holds everything up to the stop
    m_Sink->Sync();
    running = false;
    {
        // Calls waiting on a queue see the device gone.
        std::lock_guard<std::mutex> lock(mutex);
        for (ALport port : ports)
            port->moved.notify_all();
    }
}

// Runs the device frames whose time has come.
void Device::CatchUp()
{
    long long target = vek::media::AudioFrameAt(vek::media::UstNow()) + 1;
    long long first = std::max<long long>(position, target - k_llMaxCatchUp);
    while (first < target) {
        int frames = static_cast<int>(std::min<long long>(k_iChunk, target - first));
        RunFrames(first, frames);
        first += frames;
        position = first;
    }
}

// One chunk of device frames: captured into the input ports, played from the
// output ports (and the input, while the monitor is on) into the output.
void Device::RunFrames(long long first, int frames)
{
    int16_t in[2 * k_iChunk];
    int32_t mix[2 * k_iChunk];
    int16_t out[2 * k_iChunk];
    m_Source->Fill(first, in, frames);
    bool monitoring = monitor;
    for (int i = 0; i < 2 * frames; ++i)
        mix[i] = monitoring ? in[i] : 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (ALport port : ports) {
            std::lock_guard<std::mutex> portLock(port->mutex);
            int q = port->queue;
            int c = port->channels;
            for (int i = 0; i < frames; ++i) {
                long long f = first + i;
                int16_t* slot = port->Slot(f);
                if (port->input) {
                    if (f < port->end)
                        continue;  // from before the port opened
                    if (c == 2) {
                        slot[0] = in[2 * i];
                        slot[1] = in[2 * i + 1];
                    } else {
                        slot[0] = static_cast<int16_t>((in[2 * i] + in[2 * i + 1]) / 2);
                    }
                } else if (f >= port->played && f < port->end) {
                    mix[2 * i] += slot[0];
                    mix[2 * i + 1] += slot[c == 2 ? 1 : 0];
                }
            }
            if (port->input) {
                port->end = std::max(port->end, first + frames);
                port->next = std::max(port->next, port->end - q);  // the oldest frames are lost
            } else {
                port->played = std::max(port->played, first + frames);
            }
            port->moved.notify_all();
        }
    }
    for (int i = 0; i < 2 * frames; ++i)
        out[i] = static_cast<int16_t>(std::clamp(mix[i], -32768, 32767));
    m_Sink->Write(out, frames);
}

// The device for a call, started when needed; null with the error set.
Device* Hardware()
{
    Device& device = TheDevice();
    std::lock_guard<std::mutex> lock(device.mutex);
    if (!device.Open()) {
        Fail(AL_BAD_DEVICE_ACCESS);
        return nullptr;
    }
    return &device;
}

// Locks a port of the device; an empty lock when the port is not open. The
// device lock is held while the port's is taken, so a port closing meanwhile
// is not touched.
std::unique_lock<std::mutex> LockPort(ALport port)
{
    Device& device = TheDevice();
    std::lock_guard<std::mutex> lock(device.mutex);
    if (port == nullptr || std::find(device.ports.begin(), device.ports.end(), port) == device.ports.end())
        return {};
    return std::unique_lock<std::mutex>(port->mutex);
}

// Waits until a port's queue has frames to read (input) or room to write
// (output); false when the port closes or the device stops meanwhile.
bool WaitFor(ALport port, std::unique_lock<std::mutex>& lock, long long wanted)
{
    Device& device = TheDevice();
    auto ready = [&] {
        long long have = port->input ? port->Filled() : port->queue - port->Filled();
        return port->closing || !device.running || have >= wanted;
    };
    port->moved.wait(lock, ready);
    return !port->closing && device.running;
}

int Transfer(ALport port, void* readInto, const void* writeFrom, int frames)
{
    std::unique_lock<std::mutex> lock = LockPort(port);
    if (!lock)
        return Fail(AL_BAD_PORT);
    if (frames < 0)
        return Fail(AL_BAD_COUNT_NEG);
    if (port->input != (readInto != nullptr))
        return Fail(AL_BAD_DIRECTION);
    struct User {
        ALport port;
        explicit User(ALport p) : port(p) { ++port->users; }
        ~User()
        {
            --port->users;
            port->moved.notify_all();
        }
    } user(port);
    int c = port->channels;
    int done = 0;
    while (done < frames) {
        int step = std::min(frames - done, port->queue);
        if (!WaitFor(port, lock, step))
            return Fail(port->closing ? AL_BAD_PORT : AL_BAD_DEVICE_ACCESS);
        if (port->input) {
            auto* to = static_cast<int16_t*>(readInto) + static_cast<size_t>(done) * c;
            for (int i = 0; i < step; ++i, ++port->next)
                std::memcpy(to + i * c, port->Slot(port->next), sizeof(int16_t) * c);
        } else {
            long long at = std::max(port->end, port->played);  // behind the device: its frames have passed
            const auto* from =
                writeFrom != nullptr ? static_cast<const int16_t*>(writeFrom) + static_cast<size_t>(done) * c : nullptr;
            for (int i = 0; i < step; ++i, ++at) {
                int16_t* slot = port->Slot(at);
                for (int k = 0; k < c; ++k)
                    slot[k] = from != nullptr ? from[i * c + k] : 0;
            }
            port->end = at;
        }
        done += step;
    }
    return 0;
}

}  // namespace

bool ResetDevice() { return TheDevice().Reset(); }

}  // namespace vek::audio

using vek::audio::Device;
using vek::audio::Fail;

ALerrfunc ALseterrorhandler(ALerrfunc handler) { return vek::audio::g_Handler.exchange(handler); }

const char* alGetErrorString(int error)
{
    switch (error) {
    case AL_BAD_NOT_IMPLEMENTED: return "not implemented";
    case AL_BAD_PORT: return "bad port";
    case AL_BAD_CONFIG: return "bad configuration";
    case AL_BAD_DEVICE: return "bad device";
    case AL_BAD_DEVICE_ACCESS: return "cannot access the audio device";
    case AL_BAD_DIRECTION: return "bad direction";
    case AL_BAD_OUT_OF_MEM: return "out of memory";
    case AL_BAD_NO_PORTS: return "out of audio ports";
    case AL_BAD_WIDTH: return "bad sample width";
    case AL_BAD_QSIZE: return "bad queue size";
    case AL_BAD_BUFFER_NULL: return "null buffer";
    case AL_BAD_COUNT_NEG: return "negative count";
    case AL_BAD_PVBUFFER: return "bad parameter list";
    case AL_BAD_CHANNELS: return "bad channel count";
    case AL_BAD_PARAM: return "bad parameter";
    case AL_BAD_RATE: return "bad rate";
    case AL_BAD_RESOURCE: return "bad resource";
    default: return "unknown error";
    }
}

int oserror() { return errno; }

namespace {

// The value of a parameter of the default device; false when it has none.
bool DeviceParam(Device& device, long param, long& value)
{
    switch (param) {
    case AL_INPUT_SOURCE: value = AL_INPUT_LINE; return true;
    case AL_INPUT_RATE:
    case AL_OUTPUT_RATE: value = vek::media::k_iAudioRate; return true;
    case AL_MONITOR_CTL: value = device.monitor ? AL_MONITOR_ON : AL_MONITOR_OFF; return true;
    case AL_DIGITAL_INPUT_RATE: value = AL_RATE_UNDEFINED; return true;  // there is no digital input
    case AL_OUTPUT_COUNT: {
        std::lock_guard<std::mutex> lock(device.mutex);
        value = std::count_if(device.ports.begin(), device.ports.end(), [](ALport p) { return !p->input; });
        return true;
    }
    default: return false;
    }
}

// The device of a call with (parameter, value) pairs; null with the error
// set for a bad call.
Device* DefaultDevice(long deviceId, const long* pairs, long length)
{
    if (deviceId != AL_DEFAULT_DEVICE) {
        Fail(AL_BAD_DEVICE);
        return nullptr;
    }
    if (pairs == nullptr || length < 0 || length % 2 != 0) {
        Fail(AL_BAD_PVBUFFER);
        return nullptr;
    }
    return vek::audio::Hardware();
}

}  // namespace

int ALsetparams(long deviceId, long* pairs, long length)
{
    Device* device = DefaultDevice(deviceId, pairs, length);
    if (device == nullptr)
        return -1;
    for (long i = 0; i < length; i += 2) {
        long param = pairs[i];
        long value = pairs[i + 1];
        if (param == AL_MONITOR_CTL && (value == AL_MONITOR_OFF || value == AL_MONITOR_ON))
            device->monitor = value == AL_MONITOR_ON;
        else if ((param == AL_INPUT_RATE || param == AL_OUTPUT_RATE) && value == vek::media::k_iAudioRate)
            continue;
        else if (param == AL_INPUT_RATE || param == AL_OUTPUT_RATE)
            return Fail(AL_BAD_RATE);
        else
            return Fail(AL_BAD_PARAM);
    }
    return 0;
}

int ALgetparams(long deviceId, long* pairs, long length)
{
    Device* device = DefaultDevice(deviceId, pairs, length);
    if (device == nullptr)
        return -1;
    for (long i = 0; i < length; i += 2)
        if (!DeviceParam(*device, pairs[i], pairs[i + 1]))
            return Fail(AL_BAD_PARAM);
    return 0;
}

long ALgetdefault(long deviceId, long parameter)
{
    if (deviceId != AL_DEFAULT_DEVICE)
        return Fail(AL_BAD_DEVICE);
    switch (parameter) {
    case AL_INPUT_SOURCE: return AL_INPUT_LINE;
    case AL_INPUT_RATE:
    case AL_OUTPUT_RATE: return vek::media::k_iAudioRate;
    case AL_OUTPUT_COUNT: return 0;
    case AL_MONITOR_CTL: return AL_MONITOR_OFF;
    default: return Fail(AL_BAD_PARAM);
    }
}

ALid alGetResourceByName(ALid system, const char* name, int type)
{
    if (system != AL_SYSTEM || name == nullptr) {
        Fail(AL_BAD_RESOURCE);
        return 0;
    }
    Device* device = vek::audio::Hardware();
    if (device == nullptr)
        return 0;
    if (device->hasInput && std::strcmp(name, vek::audio::k_szLineIn) == 0) {
        if (type == AL_DEVICE_TYPE)
            return vek::audio::k_idLineIn;
        if (type == AL_INTERFACE_TYPE)
            return vek::audio::k_idLineInInterface;
    }
    if (device->hasOutput && std::strcmp(name, vek::audio::k_szAnalogOut) == 0 && type == AL_DEVICE_TYPE)
        return vek::audio::k_idAnalogOut;
    Fail(AL_BAD_RESOURCE);
    return 0;
}

namespace {

// The device a resource names: 1 input, 2 output, 0 none.
int Direction(const Device& device, ALid resource)
{
    if (device.hasInput && (resource == vek::audio::k_idLineIn || resource == AL_DEFAULT_INPUT))
        return 1;
    if (device.hasOutput && (resource == vek::audio::k_idAnalogOut || resource == AL_DEFAULT_OUTPUT))
        return 2;
    return 0;
}

}  // namespace

namespace {

// The device behind a resource for a parameter call: 1 input, 2 output; 0
// with the error set for a bad call.
int ParamsTarget(ALid resource, const ALpv* params, int count)
{
    if (params == nullptr || count < 0) {
        Fail(AL_BAD_PVBUFFER);
        return 0;
    }
    Device* device = vek::audio::Hardware();
    if (device == nullptr)
        return 0;
    int direction = Direction(*device, resource);
    if (direction == 0)
        Fail(AL_BAD_RESOURCE);
    return direction;
}

}  // namespace

int alSetParams(ALid resource, ALpv* params, int count)
{
    int direction = ParamsTarget(resource, params, count);
    if (direction == 0)
        return -1;
    for (int i = 0; i < count; ++i) {
        bool taken =
            (params[i].param == AL_RATE && alFixedToDouble(params[i].value.ll) == vek::media::k_iAudioRate) ||
            (params[i].param == AL_INTERFACE && direction == 1 && params[i].value.i == vek::audio::k_idLineInInterface);
        params[i].sizeOut = taken ? 0 : -1;
    }
    return count;
}

int alGetParams(ALid resource, ALpv* params, int count)
{
    int direction = ParamsTarget(resource, params, count);
    if (direction == 0)
        return -1;
    for (int i = 0; i < count; ++i) {
        params[i].sizeOut = 0;
        if (params[i].param == AL_RATE)
            params[i].value.ll = alDoubleToFixed(vek::media::k_iAudioRate);
        else if (params[i].param == AL_INTERFACE && direction == 1)
            params[i].value.i = vek::audio::k_idLineInInterface;
        else
            params[i].sizeOut = -1;
    }
    return count;
}

long long alDoubleToFixed(double value) { return std::llround(value * 4294967296.0); }

double alFixedToDouble(long long value) { return static_cast<double>(value) / 4294967296.0; }

ALconfig alNewConfig() { return new ALconfigRec; }

int alFreeConfig(ALconfig config)
{
    if (config == nullptr)
        return Fail(AL_BAD_CONFIG);
    delete config;
    return 0;
}

int alSetWidth(ALconfig config, int width)
{
    if (config == nullptr)
        return Fail(AL_BAD_CONFIG);
    if (width != AL_SAMPLE_16)
        return Fail(AL_BAD_WIDTH);
    config->width = width;
    return 0;
}

int alSetChannels(ALconfig config, int channels)
{
    if (config == nullptr)
        return Fail(AL_BAD_CONFIG);
    if (channels != 1 && channels != 2)
        return Fail(AL_BAD_CHANNELS);
    config->channels = channels;
    return 0;
}

int alSetQueueSize(ALconfig config, int frames)
{
    if (config == nullptr)
        return Fail(AL_BAD_CONFIG);
    if (frames < 1 || frames > vek::audio::k_iMaxQueue)
        return Fail(AL_BAD_QSIZE);
    config->queue = frames;
    return 0;
}

ALport alOpenPort(const char* name, const char* direction, ALconfig config)
{
    bool input = direction != nullptr && std::strcmp(direction, "r") == 0;
    if (!input && (direction == nullptr || std::strcmp(direction, "w") != 0)) {
        Fail(AL_BAD_DIRECTION);
        return nullptr;
    }
    Device* device = vek::audio::Hardware();
    if (device == nullptr)
        return nullptr;
    if (input ? !device->hasInput : !device->hasOutput) {
        Fail(AL_BAD_DEVICE_ACCESS);
        return nullptr;
    }
    ALconfigRec defaults;
    const ALconfigRec& c = config != nullptr ? *config : defaults;
    std::lock_guard<std::mutex> lock(device->mutex);
    if (static_cast<int>(device->ports.size()) >= vek::audio::k_iMaxPorts) {
        Fail(AL_BAD_NO_PORTS);
        return nullptr;
    }
    auto port = new (std::nothrow) ALportRec;
    if (port == nullptr) {
        Fail(AL_BAD_OUT_OF_MEM);
        return nullptr;
    }
    port->name = name != nullptr ? name : "";
    port->input = input;
    port->channels = c.channels;
    port->queue = c.queue;
    port->ring.assign(static_cast<size_t>(c.queue) * static_cast<size_t>(c.channels), 0);
    // The port begins with the present frame, also while the device is
    // catching up after a stall.
    long long now = std::max<long long>(device->position, vek::media::AudioFrameAt(vek::media::UstNow()) + 1);
    port->next = port->played = port->end = now;
    device->ports.push_back(port);
    return port;
}

int alClosePort(ALport port)
{
    std::unique_lock<std::mutex> lock = vek::audio::LockPort(port);
    if (!lock)
        return Fail(AL_BAD_PORT);
    {
        Device& device = vek::audio::TheDevice();
        lock.unlock();  // the device lock comes first
        std::lock_guard<std::mutex> deviceLock(device.mutex);
        lock.lock();
        device.ports.erase(std::find(device.ports.begin(), device.ports.end(), port));
    }
    // Calls waiting on its queue return before it goes.
    port->closing = true;
    port->moved.notify_all();
    port->moved.wait(lock, [port] { return port->users == 0; });
    lock.unlock();
    delete port;
    return 0;
}

int alGetFilled(ALport port)
{
    std::unique_lock<std::mutex> lock = vek::audio::LockPort(port);
    if (!lock)
        return Fail(AL_BAD_PORT);
    return static_cast<int>(port->Filled());
}

int alGetFillable(ALport port)
{
    std::unique_lock<std::mutex> lock = vek::audio::LockPort(port);
    if (!lock)
        return Fail(AL_BAD_PORT);
    return static_cast<int>(port->queue - port->Filled());
}

int alReadFrames(ALport port, void* samples, int frames)
{
    if (samples == nullptr)
        return Fail(AL_BAD_BUFFER_NULL);
    return vek::audio::Transfer(port, samples, nullptr, frames);
}

int alWriteFrames(ALport port, const void* samples, int frames)
{
    if (samples == nullptr)
        return Fail(AL_BAD_BUFFER_NULL);
    return vek::audio::Transfer(port, nullptr, samples, frames);
}

int alZeroFrames(ALport port, int frames) { return vek::audio::Transfer(port, nullptr, nullptr, frames); }

int alGetFrameNumber(ALport port, stamp_t* frame)
{
    std::unique_lock<std::mutex> lock = vek::audio::LockPort(port);
    if (!lock)
        return Fail(AL_BAD_PORT);
    if (frame == nullptr)
        return Fail(AL_BAD_BUFFER_NULL);
    *frame = port->input ? port->next : std::max(port->end, port->played);
    return 0;
}

int alGetFrameTime(ALport port, stamp_t* frame, stamp_t* ust)
{
    std::unique_lock<std::mutex> lock = vek::audio::LockPort(port);
    if (!lock)
        return Fail(AL_BAD_PORT);
    if (frame == nullptr || ust == nullptr)
        return Fail(AL_BAD_BUFFER_NULL);
    *frame = port->input ? port->end : port->played;
    *ust = vek::media::AudioFrameUst(*frame);
    return 0;
}
