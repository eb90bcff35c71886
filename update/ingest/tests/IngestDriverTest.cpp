// The ingest driver's update-list splitter and key wildcards against a
// temporary record database. Whole ingests of files and raw records run in
// the update daemon's end-to-end tests.
#include "update/ingest/USIngest.h"

#include "foundation/db/DifDatabase.h"
#include "foundation/db/tests/DbTestSupport.h"
#include "update/ingest/IngestStartup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

using dbtest::TempDir;

namespace {

using Difs = DifTable<DB_CTree>;

class IngestDriverTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The driver's application frame writes its files into the working folder.
        ASSERT_NE(getcwd(m_szHome, sizeof m_szHome), nullptr);
        ASSERT_EQ(chdir(m_dir.Path().c_str()), 0);
        testing::internal::CaptureStdout();
        m_pDifs = std::make_unique<Difs>(m_dir.File("vek_dif").c_str());
        ASSERT_EQ(m_pDifs->Error(), k_iDbOk);
        g_pDifTable = m_pDifs.get();
        Initialize();
        m_pIngest = std::make_unique<USIngest>();
    }
    void TearDown() override
    {
        m_pIngest.reset();
        g_pDifTable = nullptr;
        m_pDifs.reset();
        const std::string printed = testing::internal::GetCapturedStdout();
        if (HasFailure())
            std::fputs(printed.c_str(), stderr);
        ASSERT_EQ(chdir(m_szHome), 0);
    }
    // Every record of the database: key to value.
    std::map<std::string, std::string> Records()
    {
        std::map<std::string, std::string> records;
        DIF dif;
        for (int iResult = m_pDifs->First(); iResult == k_iDbOk; iResult = m_pDifs->Next()) {
            if (m_pDifs->ReadRec(&dif) == k_iDbOk)
                records[dif.szProductID] = dif.szData;
        }
        return records;
    }

    char m_szHome[4096] = {};
    TempDir m_dir;
    std::unique_ptr<Difs> m_pDifs;
    std::unique_ptr<USIngest> m_pIngest;
};

TEST_F(IngestDriverTest, UpdateListsOfBothFormsBecomeRecords)
{
    struct Case {
        const char* pszList;
        std::map<std::string, std::string> expected;
    } cases[] = {
        {"loc_???????_humidity 56; loc_???????_pressure 30.01; ",
         {{"loc_1234567_humidity", "56"}, {"loc_1234567_pressure", "30.01"}}},
        // No final ';', an empty value, a key without '?'.
        {"loc_???????_wind_calm_label ; loc_0000000_fk_time_stamp 261500",
         {{"loc_1234567_wind_calm_label", ""}, {"loc_0000000_fk_time_stamp", "261500"}}},
        // The UPDATE form names its record before the first '='.
        {"UPDATE loc_???????_ti_day1=M; UPDATE loc_0000000_mar_caution=a=b;",
         {{"loc_1234567_ti_day1", "M"}, {"loc_0000000_mar_caution", "a=b"}}},
        // A quoted value keeps its ';' as text: it can never start an item of its own.
        {"UPDATE loc_0000000_bulletin_text=\"Storm; c_nexo_id 999\";",
         {{"loc_0000000_bulletin_text", "Storm; c_nexo_id 999"}}},
        {"loc_0000000_bulletin_text \"say \\\"hi\\\"; c_nexo_id 999\"; ",
         {{"loc_0000000_bulletin_text", "say \"hi\"; c_nexo_id 999"}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszList);
        for (const auto& [key, value] : Records())
            ASSERT_EQ(m_pDifs->Delete(key.c_str()), k_iDbOk);
        EXPECT_EQ(m_pIngest->SplitStrings(1, c.pszList, "1234567"), 0);
        EXPECT_EQ(Records(), c.expected);
        EXPECT_EQ(m_pIngest->FailedWrites(), 0);
    }
    EXPECT_EQ(m_pIngest->SplitStrings(1, nullptr, "1234567"), -1);
}

TEST_F(IngestDriverTest, KeysThatCannotBeFilledOrStoredAreNotWritten)
{
    // A code shorter than the key's wildcard stops the list; what came before stays.
    EXPECT_EQ(m_pIngest->SplitStrings(1, "loc_0000000_a 1; loc_???????_b 2; loc_0000000_c 3;", "123"), -1);
    EXPECT_EQ(Records(), (std::map<std::string, std::string>{{"loc_0000000_a", "1"}}));

    // A key or value beyond the record's fields is refused and counted, never cut.
    const std::string list =
        "loc_0000000_" + std::string(60, 'k') + " 1; loc_0000000_v " + std::string(2048, 'v') + "; loc_0000000_ok 2;";
    EXPECT_EQ(m_pIngest->SplitStrings(0, list.c_str(), nullptr), 0);
    EXPECT_EQ(m_pIngest->FailedWrites(), 2);
    EXPECT_EQ(Records().count("loc_0000000_ok"), 1u);
    EXPECT_EQ(Records().size(), 2u);
}

TEST_F(IngestDriverTest, ReplaceWildCard)
{
    char szKey[] = "loc_???????_temp?";
    EXPECT_EQ(USIngest::ReplaceWildCard(szKey, "12345678"), 0);
    EXPECT_STREQ(szKey, "loc_1234567_temp8");
    char szShort[] = "loc_???????_x";
    EXPECT_EQ(USIngest::ReplaceWildCard(szShort, "12"), -1);
    EXPECT_EQ(USIngest::ReplaceWildCard(nullptr, "1"), -1);
    EXPECT_EQ(USIngest::ReplaceWildCard(szKey, nullptr), -1);
}

TEST_F(IngestDriverTest, ANameThatIsNoTabularFileIsARecordKey)
{
    // Case counts in the file pattern: obs.TAB is looked up as a record.
    EXPECT_LT(m_pIngest->DoIngester("obs.TAB"), 0);
    EXPECT_EQ(m_pIngest->DoIngester("missing.tab"), USIngest::k_iIngestNoFile);
    const std::string printed = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    EXPECT_NE(printed.find("Not a file,Dif Entry to be Searched For: obs.TAB"), std::string::npos);
    EXPECT_NE(printed.find("Calling tabular parser with file /missing.tab"), std::string::npos);
}

}  // namespace
