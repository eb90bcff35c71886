#include "platform/video/VideoFrame.h"
#include "platform/video/VideoLibrary.h"
#include "platform/video/VideoSources.h"

#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace vek::video;
using vek::media::UstNow;
using vek::media::VideoFrameAt;
using vek::media::VideoFrameUst;

const long long k_llFrameNs = 33366667;
// The most a test waits for an event of the device.
const int k_iEventWaitMs = 120000;
// The events the engine selects on its input path.
const unsigned k_uEngineInputEvents = VLEventMask(VLStreamBusy) | VLEventMask(VLStreamPreempted) |
                                      VLEventMask(VLAdvanceMissed) | VLEventMask(VLSyncLost) | VLSequenceLostMask |
                                      VLTransferFailedMask | VLTransferCompleteMask;

// The pattern's frame code, read back from a frame in memory (rows bottom
// first): the middle of each block, white 1.
uint32_t ReadCode(const unsigned char* pixels)
{
    uint32_t code = 0;
    for (int bit = 0; bit < 32; ++bit)
        code = (code << 1) | (pixels[RowOffset(12) + static_cast<size_t>(bit * 8 + 4) * 4] >= 128 ? 1u : 0u);
    return code;
}

// The first three bytes of a pixel, counted from the top line.
bool Lit(const unsigned char* pixels, int rowFromTop, int column)
{
    const unsigned char* p = pixels + RowOffset(rowFromTop) + static_cast<size_t>(column) * 4;
    return p[0] >= 65 || p[1] >= 65 || p[2] >= 65;
}

bool AllBlack(const unsigned char* pixels)
{
    for (size_t i = 0; i < k_uFrameBytes; i += 4)
        if (pixels[i] != 0 || pixels[i + 1] != 0 || pixels[i + 2] != 0 || pixels[i + 3] != 255)
            return false;
    return true;
}

bool Readable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1;
}

// The device with an input and an output path, set up as the engine sets
// them up, over the settings of the test. The pools are large enough that a
// test falling behind on a busy machine does not run its input dry.
class VideoRig {
public:
    // The pool is made first, before the settings are read: it takes the
    // longest.
    explicit VideoRig(int buffers)
    {
        DMparams* format = nullptr;
        DMparams* p = nullptr;
        dmParamsCreate(&format);
        dmParamsCreate(&p);
        dmSetImageDefaults(format, k_iFrameWidth, k_iFrameHeight, DM_IMAGE_PACKING_ABGR);
        dmBufferSetPoolDefaults(p, buffers, static_cast<int>(k_uFrameBytes), DM_FALSE, DM_TRUE);
        EXPECT_EQ(DM_SUCCESS, dmBufferGetGLPoolParams(format, p));
        EXPECT_EQ(DM_SUCCESS, dmBufferCreatePool(p, &pool));
        dmParamsDestroy(p);
        dmParamsDestroy(format);
    }

    void Open()
    {
        server = vlOpenVideo("");
        EXPECT_NE(nullptr, server);
        VLDevList list{};
        EXPECT_EQ(k_iVLDone, vlGetDeviceList(server, &list));
        EXPECT_EQ(1, list.numDevices);
        EXPECT_STREQ("mvp", list.devices[0].name);
        device = list.devices[0].dev;
        memoryDrain = vlGetNode(server, VL_DRN, VL_MEM, VL_ANY);
        videoSource = vlGetNode(server, VL_SRC, VL_VIDEO, VL_ANY);
        memorySource = vlGetNode(server, VL_SRC, VL_MEM, VL_ANY);
        videoDrain = vlGetNode(server, VL_DRN, VL_VIDEO, VL_ANY);
        in = vlCreatePath(server, device, videoSource, memoryDrain);
        out = vlCreatePath(server, device, memorySource, videoDrain);
        EXPECT_GT(in, 0);
        EXPECT_GT(out, 0);
        VLPath both[] = {in, out};
        EXPECT_EQ(k_iVLDone, vlSetupPaths(server, both, 2, VL_SHARE, VL_SHARE));

        EXPECT_EQ(k_iVLDone, vlDMPoolRegister(server, in, memoryDrain, pool));
        EXPECT_EQ(k_iVLDone, vlSelectEvents(server, in, k_uEngineInputEvents));
        EXPECT_EQ(k_iVLDone, vlPathGetFD(server, in, &inFd));
        EXPECT_EQ(k_iVLDone, vlPathGetFD(server, out, &outFd));
    }

    ~VideoRig()
    {
        if (server != nullptr)
            vlCloseVideo(server);
        dmBufferDestroyPool(pool);
    }

    // The next event of a path. The device waits for a sink writer that
    // has fallen behind (a starved machine, the sanitized build), so the wait
    // for the event is long: it ends as soon as the event comes.
    bool Next(VLPath path, VLEvent& event)
    {
        if (!Readable(path == in ? inFd : outFd, k_iEventWaitMs))
            return false;
        return vlEventRecv(server, path, &event) == k_iVLDone;
    }

    // The next input frame (skipping nothing): false on any other event.
    bool NextFrame(DMbuffer& frame, VLEvent& event)
    {
        if (!Next(in, event) || event.reason != VLTransferComplete)
            return false;
        return vlEventToDMBuffer(&event, &frame) == k_iVLDone;
    }

    int FreeBuffers()
    {
        int free = 0;
        dmBufferGetPoolState(pool, nullptr, &free);
        return free;
    }

    VLServer server = nullptr;
    VLDev device = 0;
    VLNode memoryDrain = 0, videoSource = 0, memorySource = 0, videoDrain = 0;
    VLPath in = 0, out = 0;
    int inFd = -1, outFd = -1;
    DMbufferpool pool = nullptr;
};

class VideoLayer : public testing::Test {
protected:
    void SetUp() override
    {
        unsetenv(k_szVideoInVariable);
        unsetenv(k_szVideoOutVariable);
        unsetenv("VEK_MEDIA_FAULTS");
        ASSERT_TRUE(ResetDevice());
    }
    void TearDown() override
    {
        ResetDevice();
        unsetenv(k_szVideoInVariable);
        unsetenv(k_szVideoOutVariable);
        unsetenv("VEK_MEDIA_FAULTS");
    }

    // The frame the device is in now.
    static long long Now() { return VideoFrameAt(UstNow()); }

    imagetest::TempDir dir;
};

TEST_F(VideoLayer, PatternFramesCarryTheirNumberAndTimeAndRiseByOnePerFrame)
{
    VideoRig rig(16);
    rig.Open();
    ASSERT_EQ(k_iVLDone, vlBeginTransfer(rig.server, rig.in, 0, nullptr));
    long long previous = -1;
    for (int i = 0; i < 30; ++i) {
        DMbuffer frame = nullptr;
        VLEvent event{};
        ASSERT_TRUE(rig.NextFrame(frame, event)) << i;
        stamp_t received = UstNow();
        const unsigned char* pixels = static_cast<const unsigned char*>(dmBufferMapData(frame));
        USTMSCpair stamp = dmBufferGetUSTMSCpair(frame);
        EXPECT_EQ(event.msc, stamp.msc);
        EXPECT_EQ(VideoFrameUst(stamp.msc), stamp.ust);
        EXPECT_EQ(static_cast<uint32_t>(stamp.msc), ReadCode(pixels));
        if (previous >= 0) {
            EXPECT_EQ(previous + 1, stamp.msc);
        }
        previous = stamp.msc;
        // Delivered once captured whole, one frame time after it began.
        EXPECT_GE(received - stamp.ust, k_llFrameNs - 1);

        // The blanking band: the signal test's runs are lit, the rest of it
        // black but for the code; the picture below is bars.
        for (const BandMark& mark : k_aBandMarks)
            for (int x = 0; x < mark.width; ++x)
                ASSERT_TRUE(Lit(pixels, mark.line, mark.column + x));
        EXPECT_FALSE(Lit(pixels, 2, 495));
        EXPECT_FALSE(Lit(pixels, 6, 208));
        EXPECT_FALSE(Lit(pixels, 0, 100));
        EXPECT_FALSE(Lit(pixels, 21, 300));
        EXPECT_TRUE(Lit(pixels, 22, 300));
        EXPECT_EQ(255, pixels[RowOffset(300) + 3]);

        // The input's timing: its last frame and the next one to come.
        USTMSCpair pair{};
        ASSERT_EQ(k_iVLDone, vlGetUSTMSCPair(rig.server, rig.in, rig.videoSource, rig.memoryDrain, &pair));
        stamp_t frontier = vlGetFrontierMSC(rig.server, rig.in, rig.memoryDrain);
        EXPECT_GE(pair.msc, stamp.msc);
        EXPECT_EQ(pair.msc + 1, frontier);
        EXPECT_EQ(VideoFrameUst(pair.msc), pair.ust);
        dmBufferFree(frame);
    }
    EXPECT_DOUBLE_EQ(1001e9 / 30000, vlGetUSTPerMSC(rig.server, rig.in, rig.memoryDrain));
    EXPECT_EQ(k_iVLDone, vlEndTransfer(rig.server, rig.in));
    EXPECT_EQ(16, rig.FreeBuffers());
}

TEST_F(VideoLayer, ScriptSwitchesBetweenLiveAndBlackAtItsFrameCounts)
{
    // Frames are counted from the clock's frame 0: the script begins its
    // parts a while after the test's time, and each frame is judged by its
    // own count, so a set-up that a busy machine makes slow only means that
    // fewer of the script's frames are seen.
    VideoRig rig(16);
    const long long start = Now() + 60;
    std::string script = "script:live:" + std::to_string(start + 6) + ",black:5,live:3,black:2";
    setenv(k_szVideoInVariable, script.c_str(), 1);
    rig.Open();
    ASSERT_EQ(k_iVLDone, vlBeginTransfer(rig.server, rig.in, 0, nullptr));
    // live to start + 6, 5 black, 3 live, then black for good.
    const std::string expected = "LLLLLLBBBBBLLLBBBBBB";
    const long long end = start + static_cast<long long>(expected.size());
    std::string seen(expected.size(), '-');  // per frame from start: L live, B black, - not seen
    for (;;) {
        DMbuffer frame = nullptr;
        VLEvent event{};
        ASSERT_TRUE(rig.NextFrame(frame, event));
        const unsigned char* pixels = static_cast<const unsigned char*>(dmBufferMapData(frame));
        const bool black = AllBlack(pixels);
        if (!black) {
            EXPECT_EQ(static_cast<uint32_t>(event.msc), ReadCode(pixels));
        }
        dmBufferFree(frame);
        if (event.msc >= end) {
            EXPECT_TRUE(black) << "frame " << event.msc << " after the script's end";
            break;
        }
        if (event.msc >= start)
            seen[static_cast<size_t>(event.msc - start)] = black ? 'B' : 'L';
    }
    for (size_t i = 0; i < expected.size(); ++i)
        if (seen[i] != '-') {
            EXPECT_EQ(expected[i], seen[i]) << "frame start + " << i << " of " << seen;
        }
}

TEST_F(VideoLayer, RawSourceLoopsItsFramesTopRowFirst)
{
    // Three frames, each a solid grey with its top row red.
    std::string file = dir.File("in.raw");
    {
        std::ofstream raw(file, std::ios::binary);
        for (int f = 0; f < 3; ++f)
            for (int row = 0; row < k_iFrameHeight; ++row)
                for (int x = 0; x < k_iFrameWidth; ++x) {
                    unsigned char grey = static_cast<unsigned char>(40 + 60 * f);
                    unsigned char px[4] = {grey, grey, grey, 255};
                    if (row == 0) {
                        px[0] = 255;
                        px[1] = px[2] = 0;
                    }
                    raw.write(reinterpret_cast<const char*>(px), 4);
                }
        raw.write("partial", 7);  // a frame cut short is left out
    }
    setenv(k_szVideoInVariable, ("raw:" + file).c_str(), 1);
    VideoRig rig(16);
    rig.Open();
    ASSERT_EQ(k_iVLDone, vlBeginTransfer(rig.server, rig.in, 0, nullptr));
    for (int i = 0; i < 7; ++i) {
        DMbuffer frame = nullptr;
        VLEvent event{};
        ASSERT_TRUE(rig.NextFrame(frame, event));
        const unsigned char* pixels = static_cast<const unsigned char*>(dmBufferMapData(frame));
        int expected = 40 + 60 * static_cast<int>(event.msc % 3);
        const unsigned char* top = pixels + RowOffset(0);
        EXPECT_EQ(255, top[0]);
        EXPECT_EQ(0, top[1]);
        EXPECT_EQ(expected, pixels[RowOffset(1)]);
        EXPECT_EQ(expected, pixels[0]);  // bottom row, first in memory
        dmBufferFree(frame);
    }
}

TEST_F(VideoLayer, OutputShowsEveryFrameOnceAndRepeatsTheLastIntoTheSinks)
{
    std::string raw = dir.File("out.raw");
    std::string png = dir.File("snaps");
    // A link left at a picture's temporary name is replaced, never written
    // through.
    ASSERT_EQ(0, mkdir(png.c_str(), 0755));
    const std::string victim = dir.File("victim");
    imagetest::WriteFile(victim, "not a picture");
    ASSERT_EQ(0, symlink(victim.c_str(), (png + "/frame000000.png.part").c_str()));
    setenv(k_szVideoOutVariable, ("raw:" + raw + ",png:" + png + "/every=4,null").c_str(), 1);
    std::vector<uint32_t> shown;  // the code of every shown frame, as the output events tell
    {
        VideoRig rig(16);
        rig.Open();
        ASSERT_EQ(k_iVLDone, vlSelectEvents(rig.server, rig.out, VLTransferCompleteMask | VLSequenceLostMask));
        ASSERT_EQ(k_iVLDone, vlBeginTransfer(rig.server, rig.out, 0, nullptr));
        ASSERT_EQ(k_iVLDone, vlBeginTransfer(rig.server, rig.in, 0, nullptr));
        std::vector<uint32_t> sent;
        size_t repeats = 0;
        auto take = [&](const VLEvent& event) {
            if (event.reason == VLTransferComplete) {
                ASSERT_LT(shown.size() - repeats, sent.size());
                uint32_t code = sent[shown.size() - repeats];
                EXPECT_GE(event.msc, static_cast<stamp_t>(code) + 2);  // captured, sent, then shown
                shown.push_back(code);
            } else {
                ASSERT_EQ(VLSequenceLost, event.reason);
                ASSERT_FALSE(shown.empty());
                shown.push_back(shown.back());
                ++repeats;
            }
            EXPECT_EQ(VideoFrameUst(event.msc), event.ust);
        };
        // Pass 20 frames through, each sent as soon as it has come in (on a
        // busy machine some may be lost on the way in: the output's events
        // tell what was shown all the same).
        for (int i = 0; i < 20; ++i) {
            DMbuffer frame = nullptr;
            VLEvent event{};
            do
                ASSERT_TRUE(rig.Next(rig.in, event));
            while (event.reason == VLSequenceLost);
            ASSERT_EQ(k_iVLDone, vlEventToDMBuffer(&event, &frame));
            sent.push_back(ReadCode(static_cast<const unsigned char*>(dmBufferMapData(frame))));
            stamp_t before = vlGetFrontierMSC(rig.server, rig.out, rig.memorySource);
            ASSERT_EQ(k_iVLDone, vlDMBufferSend(rig.server, rig.out, frame));
            stamp_t after = vlGetFrontierMSC(rig.server, rig.out, rig.memorySource);
            EXPECT_LE(before + 1, after);  // the frame sent waits its turn
            dmBufferFree(frame);
            while (vlEventRecv(rig.server, rig.out, &event) == k_iVLDone)
                take(event);
        }
        ASSERT_EQ(k_iVLDone, vlEndTransfer(rig.server, rig.in));
        // Nothing more comes: once all are shown, the last is shown again.
        // (On a busy machine the test may send a frame late: the frame before
        // it is then shown again in between.)
        while (shown.size() - repeats < sent.size() || shown.size() < 3 || shown[shown.size() - 3] != sent.back()) {
            VLEvent event{};
            ASSERT_TRUE(rig.Next(rig.out, event));
            take(event);
        }
        ASSERT_EQ(k_iVLDone, vlEndTransfer(rig.server, rig.out));
        VLEvent event{};
        while (vlEventRecv(rig.server, rig.out, &event) == k_iVLDone)  // those shown before the end
            take(event);
        EXPECT_EQ(sent.size(), shown.size() - repeats);
        EXPECT_EQ(sent.back(), shown.back());
        EXPECT_EQ(16, rig.FreeBuffers());
    }
    ASSERT_TRUE(ResetDevice());  // writes the sinks out

    // ffprobe counts the frames of the raw file; ffmpeg reads them back.
    std::string count = dir.File("count.txt");
    ASSERT_EQ(0,
              imagetest::RunTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                  "stream=nb_read_frames", "-of", "csv=p=0", "-f", "rawvideo", "-pixel_format", "rgba",
                                  "-video_size", "720x508", "-framerate", "30000/1001", raw},
                                 count));
    EXPECT_EQ(std::to_string(shown.size()) + "\n", imagetest::ReadFile(count));
    std::string codes = dir.File("codes.txt");
    ASSERT_EQ(0, imagetest::RunTool({"python3", VEK_VIDEO_TESTS "/rawcodes.py", raw}, codes));
    std::ostringstream expected;
    for (uint32_t code : shown)
        expected << code << "\n";
    EXPECT_EQ(expected.str(), imagetest::ReadFile(codes));

    // Every fourth shown frame as a picture, the same as in the raw file.
    for (size_t index = 0; index < shown.size() + 8; ++index) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame%06zu.png", index);
        std::string file = png + name;
        bool exists = std::ifstream(file).good();
        EXPECT_EQ(index % 4 == 0 && index < shown.size(), exists) << file;
        if (!exists)
            continue;
        std::string pnm = dir.File("snap.pnm");
        ASSERT_EQ(0, imagetest::RunTool({"pngtopnm", file}, pnm));
        imagetest::Picture picture;
        ASSERT_TRUE(imagetest::ReadNetpbm(pnm, picture));
        ASSERT_EQ(720, picture.iWidth);
        ASSERT_EQ(508, picture.iHeight);
        uint32_t code = 0;
        for (int bit = 0; bit < 32; ++bit)
            code = (code << 1) | (picture.At(bit * 8 + 4, 12, 0) >= 128 ? 1u : 0u);
        EXPECT_EQ(shown[index], code) << file;
        EXPECT_EQ(191, picture.At(10, 300, 0));  // the white bar, 75%
    }
    EXPECT_EQ("not a picture", imagetest::ReadFile(victim));
}

TEST_F(VideoLayer, InjectedFaultsHappenAtTheirFrames)
{
    VideoRig rig(16);
    long long s0 = Now() + 20;
    std::string faults =
        "lost@" + std::to_string(s0 + 2) + ",late@" + std::to_string(s0 + 5) + ",nobuf@" + std::to_string(s0 + 8);
    setenv("VEK_MEDIA_FAULTS", faults.c_str(), 1);
    rig.Open();
    ASSERT_EQ(k_iVLDone, vlBeginTransfer(rig.server, rig.in, 0, nullptr));
    ASSERT_LT(Now(), s0) << "the set-up took longer than its room";
    std::string seen;  // from s0 on: C complete, S sequence lost, per event
    std::vector<long long> mscs;
    while (mscs.empty() || mscs.back() < s0 + 11) {
        VLEvent event{};
        ASSERT_TRUE(rig.Next(rig.in, event));
        stamp_t received = UstNow();
        if (event.msc < s0)
            continue;
        mscs.push_back(event.msc);
        seen += event.reason == VLTransferComplete ? 'C' : event.reason == VLSequenceLost ? 'S' : '?';
        if (event.msc == s0 + 5) {
            // One frame late: it comes with the next frame's event.
            EXPECT_GE(received - event.ust, 2 * k_llFrameNs - 1);
            EXPECT_TRUE(Readable(rig.inFd, 0));
        }
        if (event.reason == VLTransferComplete) {
            DMbuffer frame = nullptr;
            ASSERT_EQ(k_iVLDone, vlEventToDMBuffer(&event, &frame));
            EXPECT_EQ(static_cast<uint32_t>(event.msc), ReadCode(static_cast<unsigned char*>(dmBufferMapData(frame))));
            dmBufferFree(frame);
        } else {
            DMbuffer none = nullptr;
            EXPECT_EQ(k_iVLFailed, vlEventToDMBuffer(&event, &none));
        }
    }
    EXPECT_EQ(
        (std::vector<long long>{s0, s0 + 1, s0 + 3, s0 + 4, s0 + 5, s0 + 6, s0 + 7, s0 + 8, s0 + 9, s0 + 10, s0 + 11}),
        mscs);
    EXPECT_EQ("CCCCCCCSCCC", seen);
    EXPECT_STREQ("VLSequenceLost", vlEventToName(VLSequenceLost));
}

TEST_F(VideoLayer, AFullPoolLosesFramesUntilOneComesBack)
{
    VideoRig rig(4);
    rig.Open();
    ASSERT_EQ(k_iVLDone, vlBeginTransfer(rig.server, rig.in, 0, nullptr));
    std::vector<DMbuffer> held;
    VLEvent event{};
    while (held.size() < 4) {
        DMbuffer frame = nullptr;
        ASSERT_TRUE(rig.NextFrame(frame, event));
        held.push_back(frame);
    }
    long long last = event.msc;
    ASSERT_TRUE(rig.Next(rig.in, event));
    EXPECT_EQ(VLSequenceLost, event.reason);
    EXPECT_EQ(last + 1, event.msc);
    dmBufferFree(held.back());
    held.pop_back();
    do
        ASSERT_TRUE(rig.Next(rig.in, event));
    while (event.reason == VLSequenceLost);
    EXPECT_EQ(VLTransferComplete, event.reason);
    // The frame received and not taken goes back to the pool with the end of
    // the transfer.
    EXPECT_EQ(0, rig.FreeBuffers());
    EXPECT_EQ(k_iVLDone, vlEndTransfer(rig.server, rig.in));
    EXPECT_EQ(1, rig.FreeBuffers());
    for (DMbuffer frame : held)
        dmBufferFree(frame);
    EXPECT_EQ(4, rig.FreeBuffers());
}

TEST_F(VideoLayer, ControlsTakeOnlyTheDeviceFrameAndReturnToDefaults)
{
    VideoRig rig(2);
    rig.Open();
    struct Case {
        VLControlType type;
        VLControlValue value;
        int error;  // VLSuccess: taken
    };
    auto xy = [](int x, int y) {
        VLControlValue v{};
        v.xyVal = VLXY{x, y};
        return v;
    };
    auto i = [](int n) {
        VLControlValue v{};
        v.intVal = n;
        return v;
    };
    const Case cases[] = {
        {VL_SIZE, xy(k_iFrameWidth, k_iFrameHeight), VLSuccess},
        {VL_SIZE, xy(720, 486), VLValueOutOfRange},
        {VL_OFFSET, xy(0, -k_iBlankingLines), VLSuccess},
        {VL_OFFSET, xy(0, 0), VLValueOutOfRange},
        {VL_TIMING, i(VL_TIMING_525_CCIR601), VLSuccess},
        {VL_TIMING, i(VL_TIMING_625_CCIR601), VLValueOutOfRange},
        {VL_PACKING, i(VL_PACKING_RGBA_8), VLSuccess},
        {VL_PACKING, i(7), VLValueOutOfRange},
        {VL_FORMAT, i(2), VLSuccess},
        {VL_CAP_TYPE, i(VL_CAPTURE_INTERLEAVED), VLSuccess},
        {VL_LAYOUT, i(VL_LAYOUT_GRAPHICS), VLSuccess},
        {VL_SYNC, i(VL_SYNC_GENLOCK), VLSuccess},
        {VL_SYNC, i(7), VLValueOutOfRange},
        {99, i(0), VLBadControl},
    };
    for (const Case& c : cases) {
        VLControlValue value = c.value;
        vlErrno = VLSuccess;
        EXPECT_EQ(c.error == VLSuccess ? k_iVLDone : k_iVLFailed,
                  vlSetControl(rig.server, rig.out, rig.videoDrain, c.type, &value))
            << c.type;
        EXPECT_EQ(c.error, vlErrno) << c.type;
    }
    VLControlValue value{};
    ASSERT_EQ(k_iVLDone, vlGetControl(rig.server, rig.out, rig.videoDrain, VL_SYNC, &value));
    EXPECT_EQ(VL_SYNC_GENLOCK, value.intVal);
    ASSERT_EQ(k_iVLDone, vlGetControl(rig.server, rig.in, rig.memoryDrain, VL_SYNC, &value));
    EXPECT_EQ(VL_SYNC_INTERNAL, value.intVal);  // each path and node has its own
    EXPECT_EQ(k_iVLFailed, vlSetControl(rig.server, rig.out, rig.memoryDrain, VL_SYNC, &value));
    EXPECT_EQ(VLBadNode, vlErrno);
    ASSERT_EQ(k_iVLDone, vlRestoreSystemDefaults(rig.server));
    ASSERT_EQ(k_iVLDone, vlGetControl(rig.server, rig.out, rig.videoDrain, VL_SYNC, &value));
    EXPECT_EQ(VL_SYNC_INTERNAL, value.intVal);
    ASSERT_EQ(k_iVLDone, vlGetControl(rig.server, rig.out, rig.videoDrain, VL_RATE, &value));
    EXPECT_EQ(30000, value.fractVal.numerator);
    EXPECT_EQ(1001, value.fractVal.denominator);
}

TEST_F(VideoLayer, CallsOutOfTurnFailWithTheirErrors)
{
    VideoRig rig(2);
    rig.Open();
    EXPECT_EQ(nullptr, vlOpenVideo("elsewhere:0"));
    EXPECT_EQ(VLBadServer, vlErrno);
    EXPECT_EQ(k_iVLFailed, vlCreatePath(rig.server, rig.device, rig.videoSource, rig.videoDrain));
    EXPECT_EQ(VLBadNode, vlErrno);
    EXPECT_EQ(k_iVLFailed, vlGetNode(rig.server, VL_SRC, 7, VL_ANY));
    EXPECT_EQ(k_iVLFailed, vlCreatePath(rig.server, 99, rig.videoSource, rig.memoryDrain));
    EXPECT_EQ(VLBadDevice, vlErrno);

    VLPath bare = vlCreatePath(rig.server, rig.device, rig.videoSource, rig.memoryDrain);
    EXPECT_EQ(k_iVLFailed, vlBeginTransfer(rig.server, bare, 0, nullptr));  // not set up
    EXPECT_EQ(VLBadRequest, vlErrno);
    ASSERT_EQ(k_iVLDone, vlSetupPaths(rig.server, &bare, 1, VL_SHARE, VL_SHARE));
    EXPECT_EQ(k_iVLFailed, vlBeginTransfer(rig.server, bare, 0, nullptr));  // no pool
    EXPECT_EQ(VLBadRequest, vlErrno);
    VLEvent event{};
    EXPECT_EQ(k_iVLFailed, vlEventRecv(rig.server, bare, &event));
    EXPECT_EQ(VLAgain, vlErrno);
    EXPECT_EQ(k_iVLFailed, vlEndTransfer(rig.server, bare));
    EXPECT_EQ(k_iVLDone, vlDestroyPath(rig.server, bare));
    EXPECT_EQ(k_iVLFailed, vlDestroyPath(rig.server, bare));
    EXPECT_EQ(VLBadPath, vlErrno);

    DMbuffer frame = nullptr;
    ASSERT_EQ(DM_SUCCESS, dmBufferAllocate(rig.pool, &frame));
    EXPECT_EQ(k_iVLFailed, vlDMBufferSend(rig.server, rig.in, frame));
    EXPECT_EQ(VLBadPath, vlErrno);
    dmBufferSetSize(frame, 100);
    EXPECT_EQ(k_iVLFailed, vlDMBufferSend(rig.server, rig.out, frame));
    EXPECT_EQ(VLBadBuffer, vlErrno);
    dmBufferFree(frame);
    EXPECT_EQ(k_iVLFailed, vlDMPoolDeregister(rig.server, rig.in, rig.memoryDrain, nullptr));
    EXPECT_STREQ("bad path", vlStrError(VLBadPath));

    // Closing the server ends its paths.
    ASSERT_EQ(k_iVLDone, vlCloseVideo(rig.server));
    EXPECT_EQ(k_iVLFailed, vlGetFrontierMSC(rig.server, rig.in, rig.memoryDrain));
    EXPECT_EQ(VLBadServer, vlErrno);
    rig.server = nullptr;
}

TEST_F(VideoLayer, AnOutputPathCountsTheFramesItHoldsUnshown)
{
    VideoRig rig(4);
    rig.Open();
    // Not transferring, the output shows nothing: what is sent stays queued
    // until the end of a transfer gives it back.
    EXPECT_EQ(0, vlGetFilled(rig.server, rig.out));
    for (int i = 0; i < 2; ++i) {
        DMbuffer frame = nullptr;
        ASSERT_EQ(DM_SUCCESS, dmBufferAllocate(rig.pool, &frame));
        ASSERT_EQ(k_iVLDone, vlDMBufferSend(rig.server, rig.out, frame));
        dmBufferFree(frame);
    }
    EXPECT_EQ(2, vlGetFilled(rig.server, rig.out));
    EXPECT_EQ(k_iVLFailed, vlGetFilled(rig.server, rig.in));
    EXPECT_EQ(VLBadPath, vlErrno);
    ASSERT_EQ(k_iVLDone, vlBeginTransfer(rig.server, rig.out, 0, nullptr));
    ASSERT_EQ(k_iVLDone, vlEndTransfer(rig.server, rig.out));
    EXPECT_EQ(0, vlGetFilled(rig.server, rig.out));
    EXPECT_EQ(4, rig.FreeBuffers());
}

TEST_F(VideoLayer, BadSettingsKeepTheServerClosedAndNoneLeavesNoDevice)
{
    const char* cases[][2] = {
        {"bogus", ""},
        {"script:live:0", ""},
        {"script:live:5,grey:2", ""},
        {"raw:/nonexistent/frames.raw", ""},
        {"pattern", "raw:/nonexistent/dir/out.raw"},
        {"pattern", "png:/tmp/x/every=0"},
        {"pattern", "mpeg:out.mpg"},
    };
    for (const auto& c : cases) {
        setenv(k_szVideoInVariable, c[0], 1);
        setenv(k_szVideoOutVariable, c[1], 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(nullptr, vlOpenVideo("")) << c[0] << " " << c[1];
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(0u, err.find("video: VEK_VIDEO_")) << err;
        EXPECT_EQ(VLBadDevice, vlErrno);
    }
    setenv(k_szVideoInVariable, "none", 1);
    setenv(k_szVideoOutVariable, "null", 1);
    VLServer server = vlOpenVideo("");
    ASSERT_NE(nullptr, server);
    VLDevList list{};
    ASSERT_EQ(k_iVLDone, vlGetDeviceList(server, &list));
    EXPECT_EQ(0, list.numDevices);
    EXPECT_EQ(k_iVLFailed, vlCreatePath(server, 1, vlGetNode(server, VL_SRC, VL_VIDEO, VL_ANY),
                                        vlGetNode(server, VL_DRN, VL_MEM, VL_ANY)));
    EXPECT_EQ(VLBadDevice, vlErrno);
    EXPECT_FALSE(ResetDevice());  // a server is open
    vlCloseVideo(server);
}

TEST_F(VideoLayer, TheRawFileHoldsEveryShownFrameWhenTheProgramExitsWithoutClosing)
{
    std::string raw = dir.File("exit.raw");
    std::string shownFile = dir.File("shown.txt");
    setenv(k_szVideoOutVariable, ("raw:" + raw).c_str(), 1);
    testing::FLAGS_gtest_death_test_style = "fast";  // the child keeps the test's folder; no thread runs yet
    EXPECT_EXIT(
        {
            VideoRig rig(16);
            rig.Open();
            vlSelectEvents(rig.server, rig.out, VLTransferCompleteMask | VLSequenceLostMask);
            vlBeginTransfer(rig.server, rig.out, 0, nullptr);
            vlBeginTransfer(rig.server, rig.in, 0, nullptr);
            DMbuffer frame = nullptr;
            VLEvent event{};
            if (!rig.NextFrame(frame, event))
                std::exit(1);
            vlDMBufferSend(rig.server, rig.out, frame);
            dmBufferFree(frame);
            int shown = 0;
            long long first = -1;
            while (shown < 10 && rig.Next(rig.out, event)) {
                first = first < 0 ? event.msc : first;
                ++shown;
            }
            // No frame is shown after the end of the transfer; the server
            // stays open.
            vlEndTransfer(rig.server, rig.out);
            unsigned pending = 0;
            while (vlEventRecv(rig.server, rig.out, &event) == k_iVLDone)
                ++pending;
            std::ofstream(shownFile) << shown + pending << " " << event.msc - first + 1 << " "
                                     << (pending == k_uMaxPathEvents);
            std::exit(3);
        },
        testing::ExitedWithCode(3), "");
    // The frames shown by the events received, the frame times from the first
    // event to the last, and whether the events were still full at the end.
    long long shown = 0, span = 0;
    int full = 1;
    std::istringstream(imagetest::ReadFile(shownFile)) >> shown >> span >> full;
    EXPECT_GE(shown, 10);
    // Nothing shown is lost at the exit and no frame is cut short. A frame is
    // shown at every frame time, each with its event, so the file holds one
    // frame for each event and for each frame time: the counts are the same
    // unless this process stalled while the path's events were full, which
    // loses events (more frames than events), or the device stalled and left
    // frame times out (fewer frames than frame times).
    std::ifstream file(raw, std::ios::binary | std::ios::ate);
    const long long llBytes = static_cast<long long>(file.tellg());
    EXPECT_EQ(0, llBytes % static_cast<long long>(k_uFrameBytes));
    EXPECT_GE(llBytes / static_cast<long long>(k_uFrameBytes), shown);
    if (!full) {  // else events after the last received may have been lost
        EXPECT_LE(llBytes / static_cast<long long>(k_uFrameBytes), span);
    }
}

}  // namespace
