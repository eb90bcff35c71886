// The engine's record access: opened once, and each later caller's line
// when it finds it open; a record file refused at the open is tried again
// while the engine goes on, and read once it opens.
#include "engine/base/EngineRecordAccess.h"

#include "foundation/db/DifDatabase.h"
#include "foundation/difaccess/DIFAccess.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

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

// A record file cut short is refused at the engine's open, and the engine
// goes on without it; the refusal is tried again each second, with a line.
// Closing the access ends the tries at once. Once a whole file is put in its
// place, the next try opens it, says so, and the engine's reads find its
// records.
TEST(EngineRecordAccess, ARefusedRecordFileIsTriedAgainAndReadOnceItOpens)
{
    char pattern[] = "/tmp/vek-recordaccess-XXXXXX";
    const std::string root = mkdtemp(pattern);
    std::filesystem::create_directories(root + "/zdn/dif");
    setenv("VEK_ROOT", root.c_str(), 1);
    const std::string file = root + "/zdn/dif/vek_dif.dat";
    {
        testing::internal::CaptureStdout();
        std::unique_ptr<DifTable<DB_CTree>> table(OpenDifDatabase());
        for (int i = 0; i < 60; ++i) {
            DIF record{};
            std::snprintf(record.szProductID, sizeof record.szProductID, "c_record_%d", i);
            std::snprintf(record.szData, sizeof record.szData, "value %d", i);
            ASSERT_EQ(table->Update(record.szProductID, record), k_iDbOk);
        }
        testing::internal::GetCapturedStdout();
    }
    std::filesystem::copy_file(file, root + "/whole.dat");
    std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
    char szValue[sizeof(DIF{}.szData)] = {};
    const auto readsTheRecord = [&] {
        return _DIFAccess->GetDifRec("c_record_7", szValue) == DIFAccess::k_iDone && std::strcmp(szValue, "value 7") == 0;
    };

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    OpenEngineRecordAccess("Main|");
    EXPECT_FALSE(readsTheRecord());
    const auto started = std::chrono::steady_clock::now();
    CloseEngineRecordAccess();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900)) << "the tries did not end";
    OpenEngineRecordAccess("Main|");
    EXPECT_FALSE(readsTheRecord());
    std::filesystem::rename(root + "/whole.dat", file);
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
         !readsTheRecord() && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(readsTheRecord()) << szValue;
    EXPECT_EQ(_DIFAccess->Update("c_written", "after the open"), 1);
    CloseEngineRecordAccess();
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("vek_dif.dat: a damaged record file: cut short"), std::string::npos) << said;
    EXPECT_NE(out.find("/zdn/dif/vek_dif: the record database could not be opened"), std::string::npos) << out;
    EXPECT_NE(out.find("/zdn/dif/vek_dif: the record database opened after "), std::string::npos) << out;
    std::unique_ptr<DifTable<DB_CTree>> table(OpenDifDatabase());
    DIF written{};
    EXPECT_EQ(table->GetRec("c_written", &written), k_iDbOk);
    EXPECT_STREQ(written.szData, "after the open");
    std::filesystem::remove_all(root);
}

}  // namespace
