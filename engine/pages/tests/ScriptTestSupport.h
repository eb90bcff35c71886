// One record database and one script folder for a whole test program: the
// interpreter and its script table live as long as the process, so every
// test writes its scripts into the same folder with distinct modification
// times and the adapter reloads exactly what changed.
#pragma once

#include "foundation/difaccess/DIFAccess.h"
#include "foundation/difaccess/tests/EngineRecords.h"
#include "foundation/db/tests/DbTestSupport.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace scripttest {

class Environment : public testing::Environment {
public:
    void SetUp() override
    {
        ::setenv("VEK_ROOT", Root().Path().c_str(), 1);
        std::filesystem::create_directories(Root().File("zdn/dif"));
        std::filesystem::create_directories(Root().File("zdn/product/scripts"));
        enginetest::OpenEngineRecords();
    }
    void TearDown() override { enginetest::CloseEngineRecords(); }
    static dbtest::TempDir& Root()
    {
        static dbtest::TempDir s_dir;
        return s_dir;
    }
};

// The file under the test root of a fixed path.
inline std::string FileOf(const std::string& fixedPath) { return Environment::Root().Path() + fixedPath; }

// Writes a file and gives it a modification time no earlier file had, or
// the given one.
inline void WriteFile(const std::string& fixedPath, const std::string& text, time_t tModified = 0)
{
    static time_t s_tNext = 1000000000;
    {
        std::ofstream out(FileOf(fixedPath), std::ios::trunc);
        out << text;
    }
    struct timeval times[2] = {{tModified != 0 ? tModified : ++s_tNext, 0}, {tModified != 0 ? tModified : s_tNext, 0}};
    ::utimes(FileOf(fixedPath).c_str(), times);
}

inline void WriteScript(const std::string& name, const std::string& text, time_t tModified = 0)
{
    WriteFile("/zdn/product/scripts/" + name, text, tModified);
}

inline void WriteCommonScripts()
{
    WriteScript("common_system.sl", "variable common_system_ready = 1;\n");
    WriteScript("common_user.sl", "define common_user_twice(x) { return x + x; }\n");
}

// Captures what a test prints and shows it only when the test failed.
class QuietTest : public testing::Test {
protected:
    void SetUp() override
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
    }
    void TearDown() override
    {
        const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        if (HasFailure())
            std::fputs(out.c_str(), stderr);
    }
};

inline std::string Record(const char* pszName)
{
    char szData[2048];
    return _DIFAccess->GetDifRec(pszName, szData) == 1 ? std::string(szData) : std::string("<missing>");
}

}  // namespace scripttest
