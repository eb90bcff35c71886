// Ending a program without tearing down the objects its threads use.
#include "foundation/core/ProcessEnd.h"
#include "foundation/db/tests/DbTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

using dbtest::TempDir;

namespace {

std::FILE* g_pLog = nullptr;

// An object a running thread might still be using.
struct InUse {
    ~InUse() { std::fputs(" torn down", g_pLog); }
};

void EndWithAnObjectInUse(const std::string& log)
{
    g_pLog = std::fopen(log.c_str(), "w");
    static InUse s_inUse;
    std::at_quick_exit([] { std::fputs(" handler", g_pLog); std::fflush(g_pLog); });
    std::fputs("buffered", g_pLog);  // left in the stream's buffer
    vek::EndProcess(3);
}

TEST(ProcessEnd, WritesOutStreamsRunsQuickExitHandlersAndLeavesObjectsStanding)
{
    testing::FLAGS_gtest_death_test_style = "fast";  // the child writes into the test's folder
    TempDir dir;
    const std::string log = dir.File("log");
    EXPECT_EXIT(EndWithAnObjectInUse(log), testing::ExitedWithCode(3), "");
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "buffered handler");
}

}  // namespace
