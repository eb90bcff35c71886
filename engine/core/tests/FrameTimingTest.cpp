#include "engine/core/EngineAudio.h"
#include "engine/core/FrameTiming.h"

#include <gtest/gtest.h>

namespace {

TEST(FrameTiming, DelayBoundsAndClassification)
{
    struct Row {
        int frameDelay;
        int64_t delay;
        int status;
    };
    const int64_t f = k_llFrameTimeNs;
    const Row rows[] = {
        {5, 5 * f, 0},
        {5, 5 * f + 10000000, 0},  // on the bound
        {5, 5 * f + 10000001, 1},
        {5, 5 * f + 12000000, 1},   // 12 ms long: dropped
        {5, 5 * f - 12000000, -1},  // 12 ms short: repeated
        {5, 5 * f - 10000000, 0},
        {17, 17 * f, 0},
        {0, 123456789, 0},  // checks off
        {0, -5, 0},
        // Beyond 64 frames the 32-bit product wrapped; the bounds hold now.
        {65, 65 * f, 0},
        {100000, 100000 * f, 0},
        {100000, 100000 * f + 11000000, 1},
        {999999997, 999999997LL * f - 11000000, -1},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.status, ClassifyFrameDelay(row.delay, row.frameDelay))
            << row.frameDelay << " frames, " << row.delay << " ns";
    DelayBounds b = FrameDelayBounds(100);
    EXPECT_EQ(3336666600LL + 10000000, b.llMax);
    EXPECT_EQ(3336666600LL - 10000000, b.llMin);
}

TEST(FrameTiming, FieldAndPortTimes)
{
    // Input pair at MSC 100, frontier 103: the last field delivered is 102.
    EXPECT_EQ(1000000000 + 2 * 33366667, InputFieldUst(1000000000, 100, 103, 33366667.0));
    EXPECT_EQ(1000000000 + 3 * 33366667, OutputFieldUst(1000000000, 100, 103, 33366667.0));
    // 441 sample frames before the pair are 10 ms earlier.
    EXPECT_NEAR(2000000000 - 10000000, PortFrameUst(1000, 1441, 2000000000), 2);
    EXPECT_NEAR(2000000000 + 10000000, PortFrameUst(1441, 1000, 2000000000), 2);
}

TEST(FrameTiming, AudioAlignment)
{
    const int64_t f = k_llFrameTimeNs;
    const int64_t vin = 10000000000LL;
    auto timing = [&](int64_t audioDelay, int64_t inUst, int fill, int room) {
        AudioTiming t;
        t.iInFill = fill;
        t.iOutRoom = room;
        t.llVideoInUst = vin;
        t.llVideoOutUst = vin + 5 * f;
        t.llInUst = inUst;
        t.llOutUst = inUst + audioDelay;
        t.iFrameDelay = 5;
        t.iNumDMBuffers = 8;
        return t;
    };
    const int64_t target = 5 * f + k_llAudioOffsetNs;
    struct Row {
        const char* what;
        AudioTiming t;
        int drop, count, filler;
    };
    const Row rows[] = {
        // On target: the samples up to the frame's end (33.4 ms = 1471).
        {"on target", timing(target, vin, 5000, 5000), 0, 1471, 0},
        {"within tolerance", timing(target + 9000000, vin, 5000, 5000), 0, 1471, 0},
        // 30 ms late: 1323 samples dropped, taken from this frame's share.
        {"30 ms late", timing(target + 30000000, vin, 5000, 5000), 1323, 148, 0},
        // 20 ms early: 882 samples of silence added.
        {"20 ms early", timing(target - 20000000, vin, 5000, 5000), 0, 1471, 882},
        // The input already past the frame's end: nothing to move.
        {"no match", timing(target, vin + f, 5000, 5000), 0, 0, 0},
        // Half the frame left: 736 samples (16.68 ms).
        {"half a frame", timing(target, vin + f / 2, 5000, 5000), 0, 736, 0},
        // The drop cut to what the input holds, the count to nothing.
        {"input short", timing(target + 30000000, vin, 1000, 5000), 1000, 0, 0},
        // The output fills up: the count cut to the room, no filler.
        {"output short", timing(target, vin, 5000, 1000), 0, 1000, 0},
        {"output short with filler", timing(target - 20000000, vin, 5000, 2000), 0, 1471, 529},
    };
    for (const Row& row : rows) {
        AudioAmounts a = AlignAudio(row.t);
        EXPECT_EQ(row.drop, a.iDrop) << row.what;
        EXPECT_EQ(row.count, a.iCount) << row.what;
        EXPECT_EQ(row.filler, a.iFiller) << row.what;
    }

    // No video timing in this frame: 1471, limited by input and output.
    AudioTiming none;
    none.iInFill = 5000;
    none.iOutRoom = 5000;
    EXPECT_EQ(1471, AlignAudio(none).iCount);
    none.iInFill = 300;
    EXPECT_EQ(300, AlignAudio(none).iCount);
    none.iInFill = 5000;
    none.iOutRoom = 200;
    EXPECT_EQ(200, AlignAudio(none).iCount);

    // Frame delay 0: the measured video delay, or the audio delay itself when
    // that exceeds the buffers (16 ms of silence then: 706 sample frames).
    AudioTiming zero = timing(3 * f + k_llAudioOffsetNs, vin, 5000, 5000);
    zero.iFrameDelay = 0;
    zero.llVideoOutUst = vin + 3 * f;
    EXPECT_EQ(0, AlignAudio(zero).iFiller);
    zero.llVideoOutUst = vin + 9 * f;
    AudioAmounts a = AlignAudio(zero);
    EXPECT_EQ(706, a.iFiller);
}

TEST(FrameTiming, RestartAndErrorWindows)
{
    // 31 restarts in a window; the 32nd fault ends the loop.
    FaultWindow restarts(300, 30);
    bool bNew = false;
    time_t t = 1000000;
    EXPECT_TRUE(restarts.AllowRestart(t, bNew));
    EXPECT_TRUE(bNew);
    for (int i = 2; i <= 31; ++i) {
        EXPECT_TRUE(restarts.AllowRestart(t + i, bNew)) << i;
        EXPECT_FALSE(bNew);
    }
    EXPECT_FALSE(restarts.AllowRestart(t + 40, bNew));
    EXPECT_EQ(0, restarts.Count());
    // A fault after the window has run 300 s starts a new one.
    FaultWindow later(300, 30);
    for (int i = 0; i < 31; ++i)
        later.AllowRestart(t, bNew);
    EXPECT_TRUE(later.AllowRestart(t + 301, bNew));
    EXPECT_TRUE(bNew);
    EXPECT_EQ(1, later.Count());
    EXPECT_TRUE(later.AllowRestart(t + 301, bNew));
    EXPECT_FALSE(bNew);

    // The 301st delay error in a window is a fault.
    FaultWindow errors(300, 300);
    for (int i = 1; i <= 300; ++i)
        EXPECT_TRUE(errors.NoteError(t, bNew)) << i;
    EXPECT_FALSE(errors.NoteError(t, bNew));
    EXPECT_EQ(0, errors.Count());
}

TEST(EngineAudio, BufferSizesForTheTransferCount)
{
    EXPECT_EQ(47360, AudioBufferBytes(8));
    EXPECT_EQ(118400, AudioBufferBytes(20));
    // A huge -b no longer wraps the size.
    EXPECT_EQ(5920LL * 1000000000LL, AudioBufferBytes(1000000000));
}

}  // namespace
