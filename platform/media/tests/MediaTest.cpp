/*
 * Checks the media layers' timing, thread start-up and fault plans through their public functions.
 * The clock tests convert frame numbers to times and back on both sides of a boundary, where a
 * rounding slip would show. The thread test compares the signal mask inside a started thread with
 * its starter's. The fault tests parse text into a plan and ask it which frames fire, directly and
 * through the process environment.
 */
#include "platform/media/MediaClock.h"
#include "platform/media/MediaFaults.h"
#include "platform/media/MediaThread.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <pthread.h>

namespace {

using namespace vek::media;

TEST(MediaClock, VideoAndAudioFramesShareOneEpochAtTheirRates)
{
    stamp_t epoch = Epoch();
    EXPECT_EQ(epoch, VideoFrameUst(0));
    // 1001000000 / 30 is 33366666.67, and a frame's start is rounded down to whole nanoseconds.
    EXPECT_EQ(epoch + 33366666, VideoFrameUst(1));
    EXPECT_EQ(epoch + 1001000000LL, VideoFrameUst(30));  // 30 frames take 1.001 s
    EXPECT_EQ(epoch + 1000000000LL, AudioFrameUst(44100));
    EXPECT_EQ(29, VideoFrameAt(VideoFrameUst(30) - 1));
    EXPECT_EQ(30, VideoFrameAt(VideoFrameUst(30)));
    // A time before the epoch must round down to -1; division that truncates toward zero would
    // give frame 0.
    EXPECT_EQ(-1, VideoFrameAt(epoch - 1));
    EXPECT_EQ(44099, AudioFrameAt(epoch + 999999999LL));
    EXPECT_EQ(-1, AudioFrameAt(epoch - 1));
}

TEST(MediaClock, EachVideoFrameBeginsAtItsFirstAudioSample)
{
    // 1471.47 samples a frame: frame k's first sample is ceil(k * 1471.47).
    struct Case {
        long long sample;
        long long frame;
    } cases[] = {{0, 0}, {1471, 0}, {1472, 1}, {2942, 1}, {2943, 2}, {147146, 99}, {147147, 100}};
    for (const Case& c : cases)
        EXPECT_EQ(c.frame, VideoFrameOfAudioFrame(c.sample)) << c.sample;
    for (long long k = 0; k < 3000; ++k) {
        // Rounds up in whole numbers: k = 1 gives (147147 + 99) / 100 = 1472, the first sample
        // past 1471.47.
        long long first = (k * 147147 + 99) / 100;
        ASSERT_EQ(k, VideoFrameOfAudioFrame(first));
        // At k = 0 this asks for sample -1, which must belong to frame -1.
        ASSERT_EQ(k - 1, VideoFrameOfAudioFrame(first - 1));
        // The same sample by time: it starts within one sample of the frame.
        ASSERT_LE(VideoFrameUst(k), AudioFrameUst(first));
        // One sample lasts about 22676 ns; the extra 1 allows for times cut to whole nanoseconds.
        ASSERT_LT(AudioFrameUst(first) - VideoFrameUst(k), 1e9 / 44100 + 1);
    }
}

TEST(MediaClock, SleepUntilWakesAtTheTimeAsked)
{
    stamp_t target = UstNow() + 20000000;
    SleepUntil(target);
    EXPECT_GE(UstNow(), target);
    SleepUntil(target - 1000000000);  // past: returns at once
}

TEST(MediaThread, SignalsStayBlockedInTheThreadAndNotInItsStarter)
{
    bool blocked = false;
    // The join comes before blocked is read, so a plain bool is enough.
    StartMediaThread([&] {
        sigset_t mask;
        // With a null new set the call changes nothing and only reports the current mask.
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        blocked = sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGCHLD) == 1;
    }).join();
    EXPECT_TRUE(blocked);
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_EQ(0, sigismember(&mask, SIGINT));
}

TEST(MediaFaults, EntriesFireAtTheirFramesAndRepeatEveryStep)
{
    FaultPlan plan;
    std::string error;
    ASSERT_TRUE(plan.Parse("lost@10,late@3+5,nobuf@0,convfail@2", error)) << error;
    EXPECT_TRUE(plan.At(Fault::LostEvent, 10));
    EXPECT_FALSE(plan.At(Fault::LostEvent, 11));
    // Without a step an entry fires once: 20 is a multiple of 10 but does not count.
    EXPECT_FALSE(plan.At(Fault::LostEvent, 20));
    EXPECT_FALSE(plan.At(Fault::LateFrame, 2));
    // late@3+5 fires at 3 + 5n, so 103 is n = 20.
    for (long long f : {3, 8, 13, 103})
        EXPECT_TRUE(plan.At(Fault::LateFrame, f)) << f;
    EXPECT_FALSE(plan.At(Fault::LateFrame, 9));
    EXPECT_TRUE(plan.At(Fault::NoBuffer, 0));
    EXPECT_TRUE(plan.At(Fault::ConverterFailure, 2));
    EXPECT_FALSE(plan.At(Fault::ConverterFailure, 10));
}

TEST(MediaFaults, BadEntriesAreReportedAndLeftOut)
{
    struct Case {
        const char* text;
        bool good;
    } cases[] = {{"", true},          {"lost@5,", true},   {"lost@", false},  {"lost@-1", false},
                 {"lost@5+0", false}, {"lost@5+x", false}, {"drop@5", false}, {"lost5", false},
                 {"lostx@5", false},  {" lost@5", false},  {"late@1+2", true}};
    for (const Case& c : cases) {
        FaultPlan plan;
        std::string error;
        EXPECT_EQ(c.good, plan.Parse(c.text, error)) << c.text;
        EXPECT_EQ(c.good, error.empty()) << c.text;
    }
    FaultPlan plan;
    std::string error;
    // One bad entry makes Parse return false, yet the good entry after it still takes effect.
    EXPECT_FALSE(plan.Parse("drop@1,lost@7", error));
    EXPECT_NE(std::string::npos, error.find("drop@1"));
    EXPECT_TRUE(plan.At(Fault::LostEvent, 7));

    setenv(k_szFaultsVariable, "nobuf@4,bogus", 1);
    testing::internal::CaptureStderr();
    FaultPlan fromEnv = FaultPlan::FromEnvironment();
    std::string err = testing::internal::GetCapturedStderr();
    // Must precede the last check, which expects an empty plan when the variable is unset.
    unsetenv(k_szFaultsVariable);
    EXPECT_TRUE(fromEnv.At(Fault::NoBuffer, 4));
    EXPECT_NE(std::string::npos, err.find("VEK_MEDIA_FAULTS: unknown fault \"bogus\""));
    EXPECT_TRUE(FaultPlan::FromEnvironment().Empty());
}

}  // namespace
