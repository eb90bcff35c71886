// The flavour-list copy of CS_APPEND on its own, against the daemon's record
// database under a temporary VEK_ROOT.
#include "update/daemon/VEKUpdate.h"

#include "foundation/db/tests/DbTestSupport.h"
#include "update/ingest/IngestStartup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using dbtest::MakeDif;
using dbtest::TempDir;

namespace {

// Gives each test a daemon of its own with an empty record database, in a temporary directory that
// is both the working directory and VEK_ROOT.
class FlavorsTest : public testing::Test {
protected:
    // The root and its folders must exist before the daemon is built: its constructor opens the
    // database and ends the whole test program if that fails.
    void SetUp() override
    {
        ASSERT_NE(getcwd(m_szHome, sizeof m_szHome), nullptr);
        ASSERT_EQ(chdir(m_dir.Path().c_str()), 0);
        setenv("VEK_ROOT", m_dir.Path().c_str(), 1);
        for (const char* pszDir : {"/zdn", "/zdn/dif"})
            mkdir((m_dir.Path() + pszDir).c_str(), 0755);
        testing::internal::CaptureStdout();
        Initialize();
        m_pUpdate = std::make_unique<VEKUpdate>();
        ASSERT_NE(g_pDifTable, nullptr);
    }
    // The daemon goes first, so that its destructor's line is still captured. The captured output
    // is shown only when the test failed.
    void TearDown() override
    {
        m_pUpdate.reset();
        const std::string printed = testing::internal::GetCapturedStdout();
        if (HasFailure())
            std::fputs(printed.c_str(), stderr);
        unsetenv("VEK_ROOT");
        ASSERT_EQ(chdir(m_szHome), 0);
    }
    // A failed ASSERT leaves only this helper; the calling test runs on and is marked as failed.
    void Put(const std::string& key, const std::string& value)
    {
        ASSERT_EQ(g_pDifTable->Update(key.c_str(), MakeDif(key.c_str(), value.c_str())), k_iDbOk);
    }
    // An absent record gives a marker text, so a test can tell it from an empty value.
    std::string Value(const std::string& key)
    {
        DIF dif{};
        if (g_pDifTable->Find(key.c_str()) != k_iDbOk || g_pDifTable->Read(&dif) != k_iDbOk)
            return "<missing>";
        return dif.szData;
    }

    char m_szHome[4096] = {};
    TempDir m_dir;
    std::unique_ptr<VEKUpdate> m_pUpdate;
};

TEST_F(FlavorsTest, AppendFlavorCopiesOneListBehindTheTarget)
{
    Put("c_F_product_num", "1");
    Put("c_F_product_00", "first");
    Put("c_F_product_duration_00", "3");
    Put("c_S_product_num", "3");
    Put("c_S_product_start", "5");
    Put("c_S_product_00", "a");
    Put("c_S_product_duration_00", "10");
    Put("c_S_product_01", "b");
    Put("c_S_product_duration_01", "20");
    // Entry 02 has no duration: the copy stops before it.
    Put("c_S_product_02", "c");

    // The source's start 5 plus the copied durations 10 and 20 make 35; the target's own 3 is not
    // counted. The target held one entry, so the copies land in slots 01 and 02 and its count
    // becomes 3.
    EXPECT_EQ(m_pUpdate->AppendFlavor("F", "S", "product"), 35);
    EXPECT_EQ(Value("c_F_product_num"), "3");
    EXPECT_EQ(Value("c_F_product_start"), "5");
    EXPECT_EQ(Value("c_F_product_00"), "first");
    EXPECT_EQ(Value("c_F_product_01"), "a");
    EXPECT_EQ(Value("c_F_product_duration_01"), "10");
    EXPECT_EQ(Value("c_F_product_02"), "b");
    EXPECT_EQ(Value("c_F_product_duration_02"), "20");
    EXPECT_EQ(Value("c_F_product_03"), "<missing>");

    // Either count record missing: nothing copied, nothing written.
    EXPECT_EQ(m_pUpdate->AppendFlavor("F", "S", "sensor"), 0);
    Put("c_S_misc_num", "1");
    Put("c_S_misc_00", "m");
    Put("c_S_misc_duration_00", "7");
    // The source now has its count record, but the target's is still missing.
    EXPECT_EQ(m_pUpdate->AppendFlavor("F", "S", "misc"), 0);
    EXPECT_EQ(Value("c_F_misc_00"), "<missing>");
    EXPECT_EQ(Value("c_F_misc_num"), "<missing>");
    // A count of 0 is enough for the copy to begin at slot 00. The source has no start record, so
    // the result is the duration 7 alone.
    Put("c_F_misc_num", "0");
    EXPECT_EQ(m_pUpdate->AppendFlavor("F", "S", "misc"), 7);
    EXPECT_EQ(Value("c_F_misc_00"), "m");
    EXPECT_EQ(Value("c_F_misc_num"), "1");
}

}  // namespace
