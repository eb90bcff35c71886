// The engine's record access: opened once, and each later caller's line
// when it finds it open.
#include "engine/base/EngineRecordAccess.h"

#include "foundation/difaccess/DIFAccess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

TEST(EngineRecordAccess, OpensOnceAndEachLaterCallerSaysItsOwnLine)
{
    char pattern[] = "/tmp/vek-recordaccess-XXXXXX";
    const std::string root = mkdtemp(pattern);
    std::filesystem::create_directories(root + "/zdn/dif");
    setenv("VEK_ROOT", root.c_str(), 1);

    testing::internal::CaptureStdout();
    OpenEngineRecordAccess("VEKVroClass::VEKVroClass|");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("VEKVroClass::VEKVroClass|Calling _DIFAccess->InitDif\n")) << out;
    DIFAccess* pOpened = _DIFAccess;
    ASSERT_NE(nullptr, pOpened);

    struct Case {
        const char* pszCaller;
        const char* pszValidLine;
        const char* pszPrinted;
    } cases[] = {
        {"", nullptr, "_DIFAccess already valid\n"},                                  // the frame loop
        {"Main|", nullptr, "Main|_DIFAccess already valid\n"},                        // the render pass
        {"VEKVroClass::VEKVroClass|", nullptr, "VEKVroClass::VEKVroClass|_DIFAccess already valid\n"},
        {"", "_DIFAccess allready valid", "_DIFAccess allready valid\n"},             // the older product loop
        {"MVRecordMovie|", "_DIFAccess allready valid", "_DIFAccess allready valid\n"},  // the movie recorder
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        OpenEngineRecordAccess(c.pszCaller, c.pszValidLine);
        EXPECT_EQ(c.pszPrinted, testing::internal::GetCapturedStdout());
        EXPECT_EQ(pOpened, _DIFAccess);
    }
    CloseEngineRecordAccess();
    EXPECT_EQ(nullptr, _DIFAccess);
    std::filesystem::remove_all(root);
}

}  // namespace
