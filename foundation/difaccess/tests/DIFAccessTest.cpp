// Record access: read and write forms, bounds, InitDif and the cache.
#include "foundation/difaccess/DIFAccess.h"

#include "foundation/core/VekClock.h"
#include "foundation/db/tests/DbTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using dbtest::MakeDif;
using dbtest::TempDir;

namespace {

time_t g_now = 1800000000;
time_t PinnedNow() { return g_now; }

class DIFAccessTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Reset for each test, because the cache test moves the clock forward.
        g_now = 1800000000;
        // The hook, VEK_ROOT and the folder must all be in place before InitDif, which resolves
        // the database path under that root and creates its files there.
        vek::SetClockHook(PinnedNow);
        ::setenv("VEK_ROOT", m_dir.Path().c_str(), 1);
        std::filesystem::create_directories(m_dir.File("zdn/dif"));
        testing::internal::CaptureStdout();
        m_access.InitDif(nullptr);
        ASSERT_NE(g_pDifTable, nullptr);
        ASSERT_EQ(g_pDifTable->Error(), k_iDbOk);
        Output();
        m_output.clear();  // the record layer's creation trace
    }
    void TearDown() override
    {
        // The access object never deletes the table, so the fixture does; the null pointer then
        // lets the next test's InitDif start afresh.
        m_access.EndCache();
        delete g_pDifTable;
        g_pDifTable = nullptr;
        // Ends the capture that SetUp or Output left running; the next SetUp could not start its
        // own otherwise.
        m_output += testing::internal::GetCapturedStdout();
        if (HasFailure())
            std::fputs(m_output.c_str(), stderr);  // holds the failure reports too
        ::unsetenv("VEK_ROOT");
        vek::SetClockHook(nullptr);
    }
    // What the process printed so far (capturing goes on).
    const std::string& Output()
    {
        // Reading the captured text also ends the capture, so it is started again at once and the
        // pieces are joined in m_output.
        m_output += testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        return m_output;
    }
    // Writes straight into the file, past the access object and its cache.
    void PutRaw(const char* pszKey, const char* pszValue, uint32_t ulExpires = 0)
    {
        // A failed ASSERT here only leaves this helper; the calling test records the failure and
        // runs on.
        ASSERT_EQ(g_pDifTable->Update(pszKey, MakeDif(pszKey, pszValue, 0, ulExpires)), k_iDbOk);
    }
    std::string TextOf(const char* pszKey)
    {
        char szText[2048];
        std::strcpy(szText, "junk");
        return m_access.GetDifRec(pszKey, szText) ? szText : "<none:" + std::string(szText) + ">";
    }

    TempDir m_dir;
    DIFAccess m_access{"/zdn/dif/vek_dif"};
    std::string m_output;
};

TEST_F(DIFAccessTest, InitDifOpensTheSharedDatabaseAndReopensThroughANewTable)
{
    EXPECT_TRUE(std::filesystem::exists(m_dir.File("zdn/dif/vek_dif.dat")) ||
                std::filesystem::exists(m_dir.File("zdn/dif/vek_dif")));
    ASSERT_EQ(m_access.Update("c_site", "here"), DIFAccess::k_iDone);
    EXPECT_EQ(m_access.GetDifTablePtr(), g_pDifTable);

    // The same file as the null form opened, named explicitly. The value and the count of 1 show
    // that the second table found the existing records and did not start an empty file.
    ASSERT_EQ(m_access.InitDif("/zdn/dif/vek_dif"), DIFAccess::k_iDone);
    EXPECT_EQ(g_pDifTable->Error(), k_iDbOk);
    EXPECT_EQ(TextOf("c_site"), "here");
    EXPECT_EQ(m_access.RecordCount(), 1);
    EXPECT_EQ(Output().find("InitDif"), std::string::npos);
}

TEST_F(DIFAccessTest, InitDifOnAFileThatCannotBeOpenedWarnsAndOperationsFail)
{
    // The folder does not exist, so the file can be neither opened nor created. InitDif still
    // answers k_iDone; the failure shows in the table's error code, the two messages and the
    // operations that follow.
    EXPECT_EQ(m_access.InitDif("/zdn/missing/folder/vek_dif"), DIFAccess::k_iDone);
    EXPECT_NE(g_pDifTable->Error(), k_iDbOk);
    const std::string& out = Output();
    EXPECT_NE(out.find("DIFAccess()::InitDif(): Error in opening File: /zdn/missing/folder/vek_dif, "),
              std::string::npos);
    EXPECT_NE(out.find("DIFAccess()::InitDif(): WARNING: Creating a new DIF: /zdn/missing/folder/vek_dif\n"),
              std::string::npos);
    EXPECT_EQ(m_access.Update("k", "v"), DIFAccess::k_iNotDone);
    EXPECT_EQ(m_access.Find("k"), DIFAccess::k_iNotDone);
}

TEST_F(DIFAccessTest, MissingRecordsLeaveOrEmptyTheCallersBuffer)
{
    // Recognizable contents, to prove that a failed find does not write to the caller's record.
    DIF mine = MakeDif("mine", "untouched");
    EXPECT_EQ(m_access.GetDifRec("nothing", &mine), DIFAccess::k_iNotDone);
    EXPECT_STREQ(mine.szData, "untouched");
    EXPECT_EQ(TextOf("nothing"), "<none:>");
    EXPECT_EQ(m_access.Find("nothing"), DIFAccess::k_iNotDone);
    EXPECT_EQ(Output(), "") << "the two-argument reads are silent";

    // The one-argument read differs by printing the table's code for a missing record, here -3.
    EXPECT_EQ(m_access.GetDifRec("nothing"), DIFAccess::k_iNotDone);
    EXPECT_NE(Output().find("DIFAccess::GetDifRec(): Error while finding data for 'nothing' in file /zdn/dif/vek_dif. "
                            "ECode: -3\n"),
              std::string::npos);

    EXPECT_EQ(m_access.GetDifRec(nullptr, &mine), DIFAccess::k_iNotDone);
    EXPECT_EQ(m_access.GetDifRec("nothing", static_cast<DIF*>(nullptr)), DIFAccess::k_iNotDone);
    EXPECT_EQ(m_access.GetDifRec(static_cast<const char*>(nullptr)), DIFAccess::k_iNotDone);
    EXPECT_EQ(m_access.Update(nullptr, "x"), DIFAccess::k_iNotDone);
    // Delete returns nothing, so getting past a null and an unknown name is the whole check.
    m_access.Delete(nullptr);
    m_access.Delete("nothing");
}

TEST_F(DIFAccessTest, WriteFormsAndTheWorkingRecord)
{
    ASSERT_EQ(m_access.Update("x", "abc"), DIFAccess::k_iDone);
    DIF read;
    ASSERT_EQ(m_access.GetDifRec("x", &read), DIFAccess::k_iDone);
    EXPECT_STREQ(read.szProductID, "x");
    EXPECT_STREQ(read.szData, "abc");
    // The name-and-text form clears the record before filling it, hence the zero type, segment and
    // expiry.
    EXPECT_EQ(read.iDataType, 0);
    EXPECT_EQ(read.iSegment, 0);
    EXPECT_EQ(read.ulExpirationDate, 0u);

    DIF typed = MakeDif("t_rec", "typed", 7, 0);
    typed.iSegment = 3;
    ASSERT_EQ(m_access.Update(typed), DIFAccess::k_iDone);
    // Fills only the working record; DifData and the pointer-only GetDifRec then look at that same
    // record.
    ASSERT_EQ(m_access.GetDifRec("t_rec"), DIFAccess::k_iDone);
    EXPECT_STREQ(m_access.DifData(), "typed");
    DIF working;
    m_access.GetDifRec(&working);
    EXPECT_EQ(working.iDataType, 7);
    EXPECT_EQ(working.iSegment, 3);

    // Stored under the given name; the record's own key field is kept as it is.
    ASSERT_EQ(m_access.Update("other_name", MakeDif("own_key", "renamed")), DIFAccess::k_iDone);
    EXPECT_EQ(TextOf("other_name"), "renamed");
    EXPECT_EQ(m_access.Find("own_key"), DIFAccess::k_iNotDone);

    EXPECT_EQ(m_access.Find("x"), DIFAccess::k_iDone);
    m_access.Delete("x");
    EXPECT_EQ(m_access.Find("x"), DIFAccess::k_iNotDone);
}

TEST_F(DIFAccessTest, AliasesAndExpiredRecordsReadThroughTheTable)
{
    PutRaw("target", "the value");
    PutRaw("alias", "#target");
    PutRaw("gone", "old", static_cast<uint32_t>(g_now - 1));
    EXPECT_EQ(TextOf("alias"), "the value");
    EXPECT_EQ(m_access.Find("alias"), DIFAccess::k_iDone);
    EXPECT_EQ(TextOf("gone"), "");
}

TEST_F(DIFAccessTest, NamesAndDataAreBoundedToTheRecordFields)
{
    // Both exceed their fields: the name is cut from 200 to 63 characters and the data from 5000
    // to 2047, one byte of each field being kept for the NUL.
    const std::string longName(200, 'n');
    const std::string longData(5000, 'd');
    ASSERT_EQ(m_access.Update(longName.c_str(), longData.c_str()), DIFAccess::k_iDone);
    const std::string name63 = longName.substr(0, 63);
    char szText[2048];
    ASSERT_EQ(m_access.GetDifRec(name63.c_str(), szText), DIFAccess::k_iDone);
    EXPECT_EQ(std::string(szText), longData.substr(0, 2047));
    EXPECT_EQ(m_access.Find(longName.c_str()), DIFAccess::k_iDone) << "a long name finds what it wrote";

    DIF unterminated;
    // Leaves no NUL in either text field. Update must end them itself, which makes the key 63 and
    // the data 2047 letters long.
    std::memset(&unterminated, 'z', sizeof unterminated);
    unterminated.iDataType = 0;
    unterminated.ulExpirationDate = 0;
    ASSERT_EQ(m_access.Update(unterminated), DIFAccess::k_iDone);
    ASSERT_EQ(m_access.GetDifRec(std::string(63, 'z').c_str(), szText), DIFAccess::k_iDone);
    EXPECT_EQ(std::strlen(szText), 2047u);
}

TEST_F(DIFAccessTest, CacheServesWhatItReadUntilEndCache)
{
    PutRaw("c_rec", "first", static_cast<uint32_t>(g_now + 60));
    m_access.StartCache();
    // This first read takes the record from the file and puts it in the cache; the checks after it
    // depend on that copy.
    EXPECT_EQ(TextOf("c_rec"), "first");

    PutRaw("c_rec", "changed behind the cache", static_cast<uint32_t>(g_now + 60));
    // The record expires 60 seconds after the start, so an hour later it is 3540 seconds overdue
    // in the file while the cache goes on giving "first".
    g_now += 3600;  // the cached copy is not checked for expiry again
    EXPECT_EQ(TextOf("c_rec"), "first");
    DIF read;
    ASSERT_EQ(m_access.GetDifRec("c_rec", &read), DIFAccess::k_iDone);
    EXPECT_STREQ(read.szData, "first");
    EXPECT_STREQ(m_access.DifData(), "first");
    ASSERT_EQ(m_access.GetDifRec("c_rec"), DIFAccess::k_iDone) << "the one-argument read goes to the file";
    // Empty because the table does look at expiry, unlike the cache.
    EXPECT_STREQ(m_access.DifData(), "");

    // A successful write replaces the cached copy. It also stores expiry 0, so the advanced clock
    // no longer matters for this record.
    ASSERT_EQ(m_access.Update("c_rec", "written"), DIFAccess::k_iDone);
    EXPECT_EQ(TextOf("c_rec"), "written");

    // A record stored under another name is cached under that name only.
    ASSERT_EQ(m_access.Update("c_name", MakeDif("c_rec", "under c_name")), DIFAccess::k_iDone);
    EXPECT_EQ(TextOf("c_name"), "under c_name");
    EXPECT_EQ(TextOf("c_rec"), "written");

    m_access.Delete("c_rec");  // a deleted record keeps its cached copy
    EXPECT_EQ(TextOf("c_rec"), "written");

    m_access.EndCache();
    // With the cache gone the read reaches the file, where the record was deleted above.
    EXPECT_EQ(TextOf("c_rec"), "<none:>");
    PutRaw("c_name", "fresh");
    EXPECT_EQ(TextOf("c_name"), "fresh");

    m_access.StartCache();  // a new period starts empty after EndCache
    // Had EndCache only switched the cache off, the old copy "under c_name" would answer here.
    EXPECT_EQ(TextOf("c_name"), "fresh");
}

}  // namespace
