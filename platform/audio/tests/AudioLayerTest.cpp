#include "platform/audio/AudioLibrary.h"
#include "platform/audio/AudioStreams.h"
#include "platform/video/VideoFrame.h"
#include "platform/video/VideoLibrary.h"

#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using vek::audio::k_iALDone;
using vek::audio::k_iALFailed;
using vek::media::AudioFrameUst;
using vek::media::UstNow;

const char* k_szWavInfo = VEK_AUDIO_TESTS "/wavinfo.py";

// What wavinfo.py printed: its "name value" lines, and the runs.
struct WavInfo {
    std::map<std::string, long long> values;
    std::vector<std::pair<int, long long>> runs;
};

WavInfo ReadInfo(const imagetest::TempDir& dir, const std::vector<std::string>& args)
{
    std::string out = dir.File("info.txt");
    std::vector<std::string> argv = {"python3", k_szWavInfo};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_EQ(0, imagetest::RunTool(argv, out));
    WavInfo info;
    std::istringstream lines(imagetest::ReadFile(out));
    std::string name;
    while (lines >> name) {
        if (name == "run") {
            int value = 0;
            long long length = 0;
            lines >> value >> length;
            info.runs.emplace_back(value, length);
        } else {
            lines >> info.values[name];
        }
    }
    return info;
}

// A port of 16-bit frames, 1 or 2 channels, with a queue of the given frames.
ALport OpenPort(const char* direction, int queue, int channels = 2)
{
    ALconfig config = alNewConfig();
    EXPECT_EQ(k_iALDone, alSetWidth(config, AL_SAMPLE_16));
    EXPECT_EQ(k_iALDone, alSetChannels(config, channels));
    EXPECT_EQ(k_iALDone, alSetQueueSize(config, queue));
    ALport port = alOpenPort(direction[0] == 'r' ? "VroKetraIn" : "VroKetraOut", direction, config);
    alFreeConfig(config);
    return port;
}

// Waits until the port's frame number reaches frame, as the device runs;
// whether it did within ten seconds.
bool WaitFrameNumber(ALport port, stamp_t frame)
{
    const stamp_t deadline = UstNow() + 10000000000LL;
    stamp_t now = 0;
    while (alGetFrameNumber(port, &now) == k_iALDone && now < frame && UstNow() < deadline)
        usleep(1000);
    return now >= frame;
}

// The video frame number a timecode sample pair carries.
long long Timecode(const int16_t* frame)
{
    return (static_cast<long long>(static_cast<uint16_t>(frame[0])) << 16) | static_cast<uint16_t>(frame[1]);
}

class AudioLayer : public testing::Test {
protected:
    void SetUp() override
    {
        ALseterrorhandler(nullptr);
        ASSERT_TRUE(vek::audio::ResetDevice());
        ASSERT_TRUE(vek::video::ResetDevice());
    }
    void TearDown() override
    {
        vek::audio::ResetDevice();
        vek::video::ResetDevice();
        unsetenv(vek::audio::k_szAudioInVariable);
        unsetenv(vek::audio::k_szAudioOutVariable);
    }
    void Settings(const std::string& in, const std::string& out)
    {
        setenv(vek::audio::k_szAudioInVariable, in.c_str(), 1);
        setenv(vek::audio::k_szAudioOutVariable, out.c_str(), 1);
    }

    imagetest::TempDir dir;
};

TEST_F(AudioLayer, TimecodeSamplesCarryTheVideoFrameCapturedAtTheirTime)
{
    Settings("timecode", "null");

    // The video input on the same machine: its frames' times and codes.
    DMparams* p = nullptr;
    dmParamsCreate(&p);
    dmBufferSetPoolDefaults(p, 8, static_cast<int>(vek::video::k_uFrameBytes), DM_FALSE, DM_TRUE);
    DMbufferpool pool = nullptr;
    ASSERT_EQ(DM_SUCCESS, dmBufferCreatePool(p, &pool));
    dmParamsDestroy(p);
    VLServer server = vlOpenVideo("");
    VLDevList list{};
    vlGetDeviceList(server, &list);
    VLNode drain = vlGetNode(server, VL_DRN, VL_MEM, VL_ANY);
    VLPath path = vlCreatePath(server, list.devices[0].dev, vlGetNode(server, VL_SRC, VL_VIDEO, VL_ANY), drain);
    vlSetupPaths(server, &path, 1, VL_SHARE, VL_SHARE);
    vlDMPoolRegister(server, path, drain, pool);
    vlSelectEvents(server, path, VLTransferCompleteMask);
    int fd = -1;
    vlPathGetFD(server, path, &fd);
    ASSERT_EQ(vek::video::k_iVLDone, vlBeginTransfer(server, path, 0, nullptr));

    ALport in = OpenPort("r", 2 * 44100);
    ASSERT_NE(nullptr, in);
    stamp_t first = 0;
    ASSERT_EQ(k_iALDone, alGetFrameNumber(in, &first));
    std::vector<int16_t> samples(2 * 44100);
    std::vector<std::pair<stamp_t, uint32_t>> frames;  // UST and frame code
    std::thread video([&] {
        // The first ten frames captured after the port opened.
        while (frames.size() < 10) {
            pollfd pfd{fd, POLLIN, 0};
            VLEvent event{};
            DMbuffer frame = nullptr;
            // A starved machine may keep the thread waiting long for its event.
            if (poll(&pfd, 1, 120000) != 1 || vlEventRecv(server, path, &event) != 0 ||
                vlEventToDMBuffer(&event, &frame) != 0)
                return;
            const unsigned char* pixels = static_cast<const unsigned char*>(dmBufferMapData(frame));
            uint32_t code = 0;
            for (int bit = 0; bit < 32; ++bit)
                code = (code << 1) | (pixels[vek::video::RowOffset(12) + static_cast<size_t>(bit * 8 + 4) * 4] >= 128);
            stamp_t ust = dmBufferGetUSTMSCpair(frame).ust;
            if (ust > AudioFrameUst(first + 2))
                frames.emplace_back(ust, code);
            dmBufferFree(frame);
        }
    });
    ASSERT_EQ(k_iALDone, alReadFrames(in, samples.data(), 44100));
    video.join();
    ASSERT_EQ(10u, frames.size());

    stamp_t pairFrame = 0, pairUst = 0;
    ASSERT_EQ(k_iALDone, alGetFrameTime(in, &pairFrame, &pairUst));
    for (auto [ust, code] : frames) {
        // The first sample from the frame's UST on, by the port's own
        // frame/UST pair.
        long long at = pairFrame + static_cast<long long>(std::ceil((ust - pairUst) * 44100.0 / 1e9)) - first;
        ASSERT_GT(at, 1);
        ASSERT_LT(at, 44100);
        EXPECT_EQ(code, Timecode(&samples[2 * at]));
        EXPECT_EQ(code - 1, Timecode(&samples[2 * (at - 2)]));
    }
    // Frames follow one another, 1471 or 1472 samples each.
    long long runStart = -1;
    for (long long i = 1; i < 44100; ++i) {
        long long step = Timecode(&samples[2 * i]) - Timecode(&samples[2 * (i - 1)]);
        ASSERT_TRUE(step == 0 || step == 1) << i;
        if (step == 1) {
            if (runStart >= 0) {
                EXPECT_TRUE(i - runStart == 1471 || i - runStart == 1472) << i - runStart;
            }
            runStart = i;
        }
    }
    EXPECT_EQ(k_iALDone, alClosePort(in));
    vlCloseVideo(server);
    dmBufferDestroyPool(pool);
}

TEST_F(AudioLayer, OutputPortPlaysWhatIsWrittenIntoTheWavFileOnTime)
{
    std::string wav = dir.File("out.wav");
    Settings("silence", "wav:" + wav);
    ALport out = OpenPort("w", 8 * 1480);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(8 * 1480, alGetFillable(out));

    std::vector<int16_t> ramp(2 * 13230);
    for (int i = 0; i < 13230; ++i) {
        ramp[2 * i] = static_cast<int16_t>(1 + i % 30000);
        ramp[2 * i + 1] = static_cast<int16_t>(-(1 + i % 30000));
    }
    stamp_t at = 0;
    ASSERT_EQ(k_iALDone, alGetFrameNumber(out, &at));
    stamp_t started = UstNow();
    // More than the queue holds: the write waits for room as the device plays
    // (the file shows that nothing was written over before it was played).
    ASSERT_EQ(k_iALDone, alWriteFrames(out, ramp.data(), 13230));
    stamp_t next = 0;
    ASSERT_EQ(k_iALDone, alGetFrameNumber(out, &next));
    EXPECT_EQ(at + 13230, next);
    // The queue runs dry: the next write goes where the device is then.
    stamp_t played = 0, ust = 0;
    for (int i = 0; i < 400 && played < at + 13230 + 2205; ++i) {
        usleep(5000);
        ASSERT_EQ(k_iALDone, alGetFrameTime(out, &played, &ust));
    }
    EXPECT_EQ(AudioFrameUst(played), ust);
    EXPECT_EQ(0, alGetFilled(out));
    ASSERT_EQ(k_iALDone, alGetFrameNumber(out, &next));
    EXPECT_GE(next, played);
    long count[2] = {AL_OUTPUT_COUNT, -1};
    ASSERT_EQ(k_iALDone, ALgetparams(AL_DEFAULT_DEVICE, count, 2));
    EXPECT_EQ(1, count[1]);
    EXPECT_EQ(k_iALDone, alClosePort(out));
    stamp_t ran = UstNow() - started;
    ASSERT_TRUE(vek::audio::ResetDevice());

    WavInfo info = ReadInfo(dir, {wav, "ramp", "13230"});
    EXPECT_EQ(44100, info.values["rate"]);
    EXPECT_EQ(2, info.values["channels"]);
    EXPECT_EQ(2, info.values["width"]);
    EXPECT_EQ(1, info.values["ramp"]);  // whole, in order, once
    // The file holds everything the device played, from its start.
    EXPECT_GE(info.values["frames"], ran * 44100 / 1000000000LL);
    EXPECT_GE(info.values["first"], 0);
}

TEST_F(AudioLayer, MonitorPassesTheInputToTheOutputWhileOn)
{
    std::string wav = dir.File("monitor.wav");
    Settings("timecode", "wav:" + wav);
    long state[2] = {AL_MONITOR_CTL, -1};
    ASSERT_EQ(k_iALDone, ALgetparams(AL_DEFAULT_DEVICE, state, 2));
    EXPECT_EQ(AL_MONITOR_OFF, state[1]);
    // The device's frames counted through an input port of its own: 100 ms
    // off, 300 ms on, 100 ms off.
    ALport clock = OpenPort("r", 1024);
    ASSERT_NE(nullptr, clock);
    stamp_t at = 0;
    ASSERT_EQ(k_iALDone, alGetFrameNumber(clock, &at));
    ASSERT_TRUE(WaitFrameNumber(clock, at += 4410));
    long pairs[4] = {AL_MONITOR_CTL, AL_MONITOR_ON, AL_OUTPUT_RATE, 44100};
    ASSERT_EQ(k_iALDone, ALsetparams(AL_DEFAULT_DEVICE, pairs, 4));
    ASSERT_EQ(k_iALDone, ALgetparams(AL_DEFAULT_DEVICE, state, 2));
    EXPECT_EQ(AL_MONITOR_ON, state[1]);
    ASSERT_TRUE(WaitFrameNumber(clock, at += 13230));
    pairs[1] = AL_MONITOR_OFF;
    ASSERT_EQ(k_iALDone, ALsetparams(AL_DEFAULT_DEVICE, pairs, 2));
    ASSERT_TRUE(WaitFrameNumber(clock, at += 4410));
    ASSERT_EQ(k_iALDone, alClosePort(clock));
    ASSERT_TRUE(vek::audio::ResetDevice());

    // The right channel: silence, then the timecode's frames (whole ones
    // 1471 or 1472 samples long, rising by one), then silence.
    WavInfo info = ReadInfo(dir, {wav, "runs"});
    ASSERT_GE(info.runs.size(), 8u);
    EXPECT_EQ(0, info.runs.front().first);
    EXPECT_EQ(0, info.runs.back().first);
    size_t live = 0;
    for (size_t i = 2; i + 2 < info.runs.size(); ++i) {
        EXPECT_EQ(info.runs[i - 1].first + 1, info.runs[i].first);
        EXPECT_TRUE(info.runs[i].second == 1471 || info.runs[i].second == 1472) << info.runs[i].second;
        ++live;
    }
    EXPECT_GE(live, 5u);
}

TEST_F(AudioLayer, AFullInputQueueKeepsItsNewestFrames)
{
    Settings("timecode", "null");
    ALport in = OpenPort("r", 4410);
    ASSERT_NE(nullptr, in);
    stamp_t opened = 0;
    ASSERT_EQ(k_iALDone, alGetFrameNumber(in, &opened));
    // The queue fills, then loses as many of its oldest frames again.
    ASSERT_TRUE(WaitFrameNumber(in, opened + 4410));
    EXPECT_EQ(4410, alGetFilled(in));
    EXPECT_EQ(0, alGetFillable(in));
    stamp_t next = 0;
    ASSERT_EQ(k_iALDone, alGetFrameNumber(in, &next));
    std::vector<int16_t> samples(2 * 4410);
    ASSERT_EQ(k_iALDone, alReadFrames(in, samples.data(), 4410));
    // Which device frames came is told by the timecode: where it steps to
    // frame k is device frame ceil(k * 1471.47). They are consecutive and
    // from the port's frame number on (the queue may have lost more of its
    // oldest between the two calls).
    long long step = 1;
    while (step < 4410 && Timecode(&samples[2 * step]) == Timecode(&samples[2 * (step - 1)]))
        ++step;
    ASSERT_LT(step, 4410);
    long long firstFrame = (Timecode(&samples[2 * step]) * 147147 + 99) / 100 - step;
    EXPECT_GE(firstFrame, next);
    for (long long i = 0; i < 4410; ++i)
        ASSERT_EQ(vek::media::VideoFrameOfAudioFrame(firstFrame + i), Timecode(&samples[2 * i])) << i;
    EXPECT_EQ(k_iALDone, alClosePort(in));
}

TEST_F(AudioLayer, WavInputLoopsItsFramesAndMonoComesOnBothChannels)
{
    for (int channels : {2, 1}) {
        std::string wav = dir.File("in" + std::to_string(channels) + ".wav");
        ReadInfo(dir, {wav, "make", "1000", "44100", std::to_string(channels)});
        Settings("wav:" + wav, "null");
        ALport in = OpenPort("r", 44100);
        ASSERT_NE(nullptr, in);
        stamp_t first = 0;
        ASSERT_EQ(k_iALDone, alGetFrameNumber(in, &first));
        std::vector<int16_t> samples(2 * 2500);
        ASSERT_EQ(k_iALDone, alReadFrames(in, samples.data(), 2500));
        for (long long i = 0; i < 2500; ++i) {
            int expected = 1 + static_cast<int>(((first + i) % 1000 + 1000) % 1000);
            ASSERT_EQ(expected, samples[2 * i]) << i;
            ASSERT_EQ(channels == 2 ? -expected : expected, samples[2 * i + 1]) << i;
        }
        EXPECT_EQ(k_iALDone, alClosePort(in));
        ASSERT_TRUE(vek::audio::ResetDevice());
    }
}

// The device's frames count from the media clock's epoch, so its first
// frames may come before it (a device opened as the epoch is fixed): every
// source gives those frames as its loop goes on, from within its samples.
TEST_F(AudioLayer, SourcesGiveFramesBeforeTheEpochAsTheirLoopGoesOn)
{
    std::string wav = dir.File("loop.wav");
    ReadInfo(dir, {wav, "make", "1000", "44100", "2"});
    struct Source {
        std::string setting;
        long long period;  // frames after which the source repeats
    };
    for (const Source& source : {Source{"wav:" + wav, 1000}, Source{"tone", 441}, Source{"silence", 1}}) {
        std::string error;
        std::unique_ptr<vek::audio::AudioSource> from = vek::audio::AudioSource::FromSetting(source.setting, error);
        ASSERT_NE(nullptr, from) << error;
        const long long first = -2500;
        std::vector<int16_t> before(2 * 3000), after(2 * 3000);
        from->Fill(first, before.data(), 3000);
        from->Fill(first + 10000 * source.period, after.data(), 3000);  // the same frames of a later turn
        EXPECT_EQ(after, before) << source.setting;
        if (source.period == 1000) {
            for (long long i = 0; i < 3000; ++i) {
                int expected = 1 + static_cast<int>(((first + i) % 1000 + 1000) % 1000);
                ASSERT_EQ(expected, before[2 * i]) << i;
                ASSERT_EQ(-expected, before[2 * i + 1]) << i;
            }
        }
    }
}

TEST_F(AudioLayer, ClosingAPortReturnsACallWaitingOnIt)
{
    Settings("silence", "null");
    const int queue = 1000;
    ALport in = OpenPort("r", queue);
    ASSERT_NE(nullptr, in);
    stamp_t first = 0;
    ASSERT_EQ(k_iALDone, alGetFrameNumber(in, &first));
    int result = 0, error = 0;
    std::thread reader([&] {
        // A minute of frames, read a queue at a time: far longer than the
        // test takes to close the port once the reader is in its call.
        std::vector<int16_t> samples(2 * 60 * 44100);
        result = alReadFrames(in, samples.data(), 60 * 44100);
        error = oserror();
    });
    // The reader's first queue read: it is inside its call, waiting for the next.
    const bool bReading = WaitFrameNumber(in, first + queue);
    EXPECT_TRUE(bReading);
    EXPECT_EQ(k_iALDone, alClosePort(in));
    reader.join();
    EXPECT_EQ(k_iALFailed, result);
    EXPECT_EQ(AL_BAD_PORT, error);
}

TEST_F(AudioLayer, DevicesParametersAndPortsRefuseWhatTheHardwareCannotDo)
{
    Settings("silence", "null");
    ALid lineIn = alGetResourceByName(AL_SYSTEM, "A3.LineIn", AL_DEVICE_TYPE);
    ALid face = alGetResourceByName(AL_SYSTEM, "A3.LineIn", AL_INTERFACE_TYPE);
    ALid analogOut = alGetResourceByName(AL_SYSTEM, "A3.AnalogOut", AL_DEVICE_TYPE);
    EXPECT_NE(0, lineIn);
    EXPECT_NE(0, face);
    EXPECT_NE(0, analogOut);
    EXPECT_EQ(0, alGetResourceByName(AL_SYSTEM, "A3.DigitalIn", AL_DEVICE_TYPE));
    EXPECT_EQ(AL_BAD_RESOURCE, oserror());

    ALpv pv[3] = {};
    pv[0].param = AL_INTERFACE;
    pv[0].value.i = face;
    pv[1].param = AL_RATE;
    pv[1].value.ll = alDoubleToFixed(44100.0);
    pv[2].param = AL_RATE;
    pv[2].value.ll = alDoubleToFixed(48000.0);
    EXPECT_EQ(3, alSetParams(lineIn, pv, 3));
    EXPECT_EQ(0, pv[0].sizeOut);
    EXPECT_EQ(0, pv[1].sizeOut);
    EXPECT_EQ(-1, pv[2].sizeOut);
    ALpv rate{};
    rate.param = AL_RATE;
    ASSERT_EQ(1, alGetParams(analogOut, &rate, 1));
    EXPECT_DOUBLE_EQ(44100.0, alFixedToDouble(rate.value.ll));
    EXPECT_EQ(k_iALFailed, alSetParams(12345, pv, 1));
    EXPECT_EQ(k_iALFailed, ALgetdefault(AL_DEFAULT_DEVICE, AL_DIGITAL_INPUT_RATE));
    EXPECT_EQ(AL_BAD_PARAM, oserror());
    EXPECT_EQ(44100, ALgetdefault(AL_DEFAULT_DEVICE, AL_INPUT_RATE));
    long bad[2] = {AL_OUTPUT_RATE, 48000};
    EXPECT_EQ(k_iALFailed, ALsetparams(AL_DEFAULT_DEVICE, bad, 2));

    ALconfig config = alNewConfig();
    EXPECT_EQ(k_iALFailed, alSetWidth(config, AL_SAMPLE_24));
    EXPECT_EQ(AL_BAD_WIDTH, oserror());
    EXPECT_EQ(k_iALFailed, alSetChannels(config, 4));
    EXPECT_EQ(k_iALFailed, alSetQueueSize(config, 0));
    EXPECT_EQ(nullptr, alOpenPort("x", "rw", config));
    EXPECT_EQ(AL_BAD_DIRECTION, oserror());
    std::vector<ALport> ports;
    for (int i = 0; i < 8; ++i)
        ports.push_back(alOpenPort("p", i % 2 ? "r" : "w", config));
    EXPECT_EQ(nullptr, alOpenPort("one too many", "r", config));
    EXPECT_EQ(AL_BAD_NO_PORTS, oserror());           // 7, "System is out of audio ports"
    EXPECT_EQ(k_iALFailed, alWriteFrames(ports[1], bad, 1));  // an input port
    EXPECT_EQ(AL_BAD_DIRECTION, oserror());
    for (ALport port : ports)
        EXPECT_EQ(k_iALDone, alClosePort(port));
    EXPECT_EQ(k_iALFailed, alClosePort(ports[0]));
    alFreeConfig(config);

    // The handler the library starts with writes errors out; a null one
    // keeps them quiet.
    ALerrfunc quiet = ALseterrorhandler(ALseterrorhandler(nullptr));
    EXPECT_EQ(nullptr, quiet);
    testing::internal::CaptureStderr();
    alGetFilled(nullptr);
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

TEST_F(AudioLayer, MissingDevicesAndBadSettingsFailToOpen)
{
    struct Case {
        const char* in;
        const char* out;
        const char* direction;
        const char* message;  // on standard error, "" none
    } cases[] = {
        {"none", "null", "r", ""},
        {"silence", "none", "w", ""},
        {"hum", "null", "r", "audio: VEK_AUDIO_IN: unknown audio input \"hum\""},
        {"wav:/nonexistent.wav", "null", "r", "audio: VEK_AUDIO_IN: cannot read"},
        {"silence", "wav:/nonexistent/dir/out.wav", "w", "audio: VEK_AUDIO_OUT: cannot make"},
        {"silence", "mp3:x", "w", "audio: VEK_AUDIO_OUT: unknown audio output"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(vek::audio::ResetDevice());
        Settings(c.in, c.out);
        testing::internal::CaptureStderr();
        EXPECT_EQ(nullptr, OpenPort(c.direction, 1000)) << c.in << " " << c.out;
        EXPECT_EQ(AL_BAD_DEVICE_ACCESS, oserror());  // 4, "Couldn't access audio device"
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(0u, err.find(c.message)) << err;
    }
    ASSERT_TRUE(vek::audio::ResetDevice());
    Settings("none", "null");
    EXPECT_EQ(0, alGetResourceByName(AL_SYSTEM, "A3.LineIn", AL_DEVICE_TYPE));
    EXPECT_NE(0, alGetResourceByName(AL_SYSTEM, "A3.AnalogOut", AL_DEVICE_TYPE));

    // A file at another rate is refused.
    ASSERT_TRUE(vek::audio::ResetDevice());
    std::string wav = dir.File("slow.wav");
    ReadInfo(dir, {wav, "make", "100", "22050", "2"});
    Settings("wav:" + wav, "null");
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, OpenPort("r", 1000));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("is not at 44100 frames a second"));
}

TEST_F(AudioLayer, TheWavFileIsCompleteWhenTheProgramExitsWithoutClosing)
{
    std::string wav = dir.File("exit.wav");
    Settings("silence", "wav:" + wav);
    testing::FLAGS_gtest_death_test_style = "fast";  // the child keeps the test's folder; no thread runs yet
    EXPECT_EXIT(
        {
            ALport out = OpenPort("w", 44100);
            std::vector<int16_t> ramp(2 * 4410);
            for (int i = 0; i < 4410; ++i) {
                ramp[2 * i] = static_cast<int16_t>(1 + i);
                ramp[2 * i + 1] = static_cast<int16_t>(-(1 + i));
            }
            alWriteFrames(out, ramp.data(), 4410);
            while (alGetFilled(out) > 0)
                usleep(5000);
            std::exit(3);  // the port still open
        },
        testing::ExitedWithCode(3), "");
    WavInfo info = ReadInfo(dir, {wav, "ramp", "4410"});
    EXPECT_EQ(1, info.values["ramp"]);
    EXPECT_GE(info.values["frames"], info.values["first"] + 4410);
}

}  // namespace
