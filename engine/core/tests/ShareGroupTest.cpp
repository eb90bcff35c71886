#include "engine/core/ShareGroup.h"

#include "engine/base/EngineGlobals.h"
#include "engine/core/CoreLinks.h"
#include "engine/core/FrameLoop.h"

#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

// Printing one faults: it writes to a page that may not be written.
struct Faulting {
};
std::ostream& operator<<(std::ostream& os, const Faulting&)
{
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile char*>(page) = 1;
    return os;
}

class ShareGroup : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vek-sharegroup-XXXXXX";
        m_Root = mkdtemp(pattern);
        std::filesystem::create_directories(m_Root + "/zdn/log");
        setenv("VEK_ROOT", m_Root.c_str(), 1);
        setenv("VEK_AUDIO_OUT", "null", 1);
    }
    void TearDown() override
    {
        int id = semget(RunSemaphoreKey(), 1, 0);
        if (id >= 0)
            semctl(id, 0, IPC_RMID);
        std::filesystem::remove_all(m_Root);
    }
    std::string m_Root;
};

TEST_F(ShareGroup, TheRunSemaphoreIsResetAndTakenAtStart)
{
    EXPECT_NE(123456, RunSemaphoreKey());  // a key of this root's own
    // Left taken twice by an earlier run: the start resets it and takes it.
    int id = semget(RunSemaphoreKey(), 1, IPC_CREAT | 0666);
    ASSERT_GE(id, 0);
    semctl(id, 0, SETVAL, 2);
    InitSemaphore();
    EXPECT_EQ(id, g_iSemaphoreID);
    EXPECT_EQ(1, semctl(id, 0, GETVAL));
    EXPECT_EQ(0, UnlockNextMovie());
    EXPECT_EQ(0, semctl(id, 0, GETVAL));
    // Unlocking a released semaphore fails without waiting.
    EXPECT_EQ(-1, UnLockSemaphore("again"));
    EXPECT_EQ(1, BlockForNextMovie());
    EXPECT_EQ(1, semctl(id, 0, GETVAL));
    EXPECT_EQ(0, UnlockNextMovie());
}

// A pass of the looping flavor that ends out of sync plays it again: the
// movies' rewind releases the run semaphore, and the end of the pass releases
// it once more, which fails and says so.
TEST_F(ShareGroup, ALoopingPassOutOfSyncReleasesTheRunSemaphoreTwice)
{
    struct Rewinding : CoreMovieLink {
        void StartMovies() override {}
        void RewindAllMovies() override
        {
            ++iRewinds;
            UnlockNextMovie();
        }
        double MovieAudioRate(int) override { return 0; }
        int iRewinds = 0;
    } movies;
    InitSemaphore();
    ASSERT_EQ(1, semctl(g_iSemaphoreID, 0, GETVAL));
    SetCoreMovieLink(&movies);
    g_iSyncState = 0;
    gLocalLoopingTimeout = 0;
    testing::internal::CaptureStdout();
    NoSyncEndOfLoop(nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    g_iSyncState = 2;
    SetCoreMovieLink(nullptr);
    EXPECT_EQ(1, movies.iRewinds);
    EXPECT_EQ(0, semctl(g_iSemaphoreID, 0, GETVAL));
    EXPECT_EQ("PE|NoSyncEndOfLoop|In\n"
              "PE|NoSyncEndOfLoop| calling UnlockNextMovie()\n"
              "PE|UnLockSemaphore| Run Movie: Fails to unlock semaphore.\n",
              out);
}

// Whether the file comes to hold the text within ten seconds.
bool WaitForText(const std::string& path, const std::string& text)
{
    for (int i = 0; i < 1000; ++i) {
        std::ifstream in(path);
        if (std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()).find(text) !=
            std::string::npos)
            return true;
        usleep(10000);
    }
    return false;
}

TEST_F(ShareGroup, AChildThatFailsEndsTheEngineWithStatus18)
{
    const std::string traces = m_Root + "/traces.out";
    EXPECT_EXIT(
        {
            _ErrorLog.SetFilename("sharegroup_Error.log");  // under this test's root
            // The engine's traces, each written at once, where this test reads them.
            if (std::freopen(traces.c_str(), "w", stdout) == nullptr)
                std::exit(97);
            std::setvbuf(stdout, nullptr, _IONBF, 0);
            SetSignals();
            // A child that ends cleanly is reaped and the engine goes on.
            StartChild("clean", [] { return 0; });
            if (!WaitForText(traces, "Signal from PID"))
                std::exit(98);
            if (_ExitFlag != 0)
                std::exit(99);
            StartChild("failing", [] {
                ChildExit(3);
                return 0;
            });
            for (;;)
                pause();
        },
        testing::ExitedWithCode(18), "");
    std::string log;
    for (const char* name : {"/zdn/log/sharegroup_Error.log"}) {
        std::ifstream in(m_Root + name);
        log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_NE(std::string::npos, log.find("PID status was : 0300"));
    // The clean child's reap was no failure.
    EXPECT_EQ(std::string::npos, log.find("PID status was : 0000"));
    EXPECT_NE(std::string::npos, log.find("PE|VroCloseAll|Completed shutdown"));
}

TEST_F(ShareGroup, AFaultEndsTheEngineWith255AfterItsCloseDownOrItsBound)
{
    // A fault of a thread that holds nothing: the close-down runs whole.
    EXPECT_EXIT(
        {
            _ErrorLog.SetFilename("sharegroup_Error.log");  // under this test's root
            SetSignals();
            std::cout << Faulting{};
            std::exit(99);
        },
        testing::ExitedWithCode(255), "");
    std::ifstream in(m_Root + "/zdn/log/sharegroup_Error.log");
    const std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(std::string::npos, log.find("PE|SigKillMe|Signal= 11 Received (Core Created) \n"));
    EXPECT_NE(std::string::npos, log.find("PE|VroCloseAll|Completed shutdown"));

    // A fault while its thread writes the error log, which the close-down
    // writes to first: the close-down cannot go on, and its bound ends the
    // process.
    EXPECT_EXIT(
        {
            _ErrorLog.SetFilename("sharegroup_Error.log");
            SetSignals();
            _ErrorLog << Faulting{};
            std::exit(99);
        },
        testing::ExitedWithCode(255), "");
}

}  // namespace
