// The select-command interpreter against a seeded temporary record database.
#include "foundation/select/Select.h"

#include "foundation/core/VekClock.h"
#include "foundation/db/tests/DbTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

using dbtest::MakeDif;
using dbtest::TempDir;

namespace {

using Difs = DifTable<DB_CTree>;
// Every expiry is measured against this fixed time, so the tests give the same result on any day.
constexpr time_t k_Now = 1800000000;
time_t PinnedNow() { return k_Now; }

constexpr int16_t k_iInterest = -1;  // an interest-list record: its text is indexed

// Gives each test a new database in a temporary folder, a Select that searches it, and captured
// standard output, where the interpreter's messages go. Tests compare those messages through
// Printed.
class SelectTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Set before seeding, so that the record "zone", which expires one second before k_Now, is
        // already past its time in each test.
        vek::SetClockHook(PinnedNow);
        testing::internal::CaptureStdout();
        m_pDifs = std::make_unique<Difs>(m_dir.File("vek_dif").c_str());
        ASSERT_EQ(m_pDifs->Error(), k_iDbOk);
        // KATL is stored under two keys on purpose: only the pattern decides whether 1234567 or
        // 2222222 is the answer.
        Put("loc_1234567_location_id", "KATL", k_iInterest);
        Put("loc_7654321_location_id", "KBOS", k_iInterest);
        Put("loc_2222222_other_id", "KATL", k_iInterest);
        Put("loc_3333333_location_id", "KSEA");  // not an interest-list record
        Put("loc_0000000_addr", "150");
        Put("addr1500", "1500");
        Put("addr99", "99");
        Put("addr_long", "1234567890123456");  // 16 characters: past the range operands' width
        // The leading '#' makes this an alias: reading unit_addr gives the text of
        // loc_0000000_addr, "150".
        Put("unit_addr", "#loc_0000000_addr");
        Put("zone", "GAZ033", 0, static_cast<uint32_t>(k_Now - 1));
        Put("a", "1");
        Put("b", "2");
        Put("k", "v");
        Put("s", "two words, here");
        // A key of exactly k_iMaxFieldName characters, the longest a command can still match.
        Put(std::string(63, 'f').c_str(), "sixty-three");
        m_select = std::make_unique<Select>(m_pDifs.get());
        // Drops what opening and seeding may have printed, so a test's first Printed holds only
        // the interpreter's output.
        Printed();
    }
    void TearDown() override
    {
        // The Select holds a plain pointer to the table, so it goes before the table does.
        m_select.reset();
        m_pDifs.reset();
        const std::string rest = testing::internal::GetCapturedStdout();
        // GoogleTest writes its failure reports to standard output, which is captured here;
        // without this copy to stderr they would be lost.
        if (HasFailure())
            std::fputs((m_printed + rest).c_str(), stderr);  // holds the failure reports too
        // The hook is global to the process, so it is taken back before other tests run.
        vek::SetClockHook(nullptr);
    }
    void Put(const char* pszKey, const char* pszValue, int16_t iType = 0, uint32_t ulExpires = 0)
    {
        // A failed assertion leaves only Put, so SetUp goes on with the next record; GoogleTest
        // still marks the failure and skips the test body.
        ASSERT_EQ(m_pDifs->Update(pszKey, MakeDif(pszKey, pszValue, iType, ulExpires)), k_iDbOk);
    }
    // What the interpreter printed since the last call.
    std::string Printed()
    {
        // Reading the capture also ends it, so it is started again below, and the text is added to
        // m_printed for the report in TearDown.
        std::string out = testing::internal::GetCapturedStdout();
        m_printed += out;
        testing::internal::CaptureStdout();
        return out;
    }

    // Declared first and therefore destroyed last, after the table whose files lie in it.
    TempDir m_dir;
    std::unique_ptr<Difs> m_pDifs;
    std::unique_ptr<Select> m_select;
    std::string m_printed;
};

constexpr const char* k_Null = nullptr;
const std::string k_Nothing = "Nothing selected.\n";

// All rows run on the same Select, so they also show that a failed command leaves nothing behind
// for the next. Rows with two commands pin the list rules: "SELECT ALL WHERE k = v; SELECT *"
// gives the empty text of the last command, while a failure in the first command gives null and
// the second never runs.
TEST_F(SelectTest, CommandLists)
{
    struct Case {
        std::string command;
        // An empty text is a real result, namely that everything is selected, and must not be
        // mixed up with k_Null.
        const char* pszResult;  // k_Null: no result
        std::string printed;
    } cases[] = {
        {"SELECT ALL", "", ""},
        {"SELECT *", "", ""},
        {"SELECT *;", "", ""},
        {"SELECT,ALL", "", ""},
        {"SELECT", k_Null, ""},
        {"", k_Null, ""},
        {"SELECT ALL WHERE loc_???????_location_id = KATL;", "1234567", ""},
        {"SELECT ALL WHERE loc_???????_location_id = KBOS", "7654321", ""},
        {"SELECT ALL WHERE loc_???????_location_id = KXXX", k_Null, ""},
        {"SELECT ALL WHERE loc_???????_location_id = KSEA", k_Null, ""},  // not in the interest list
        {"SELECT ALL WHERE loc_???????_other_id = KATL", "2222222", ""},
        {"SELECT ALL WHERE a = 1", "1", ""},
        {"SELECT,ALL,WHERE,a,=,1", "1", ""},
        {"SELECT ALL WHERE a > 1", "1", ""},
        {"SELECT ALL WHERE a < 1", "1", ""},
        {"SELECT ALL WHERE a >= 1", "1", ""},
        {"SELECT ALL WHERE a <= 1", "1", ""},
        {"SELECT ALL WHERE a > 0", k_Null, ""},
        {"SELECT ALL WHERE a = 1 OR b = 2", "1", ""},
        {"SELECT ALL WHERE a = 9 OR b = 2", "2", ""},
        {"SELECT ALL WHERE a = 9 OR b = 9", k_Null, ""},
        {"SELECT ALL WHERE a = 9 OR b = 9 OR loc_???????_location_id = KBOS", "7654321", ""},
        {"SELECT ALL WHERE a = 1 b = 2", "1", ""},  // words after a holding condition are not read
        {"SELECT ALL WHERE a = 9 b = 2", k_Null, "Syntax error OR expected after name-value pair #1.\n" + k_Nothing},
        {"SELECT ALL WHERE a = 9 OR b = 9 c = 3", k_Null,
         "Syntax error OR expected after name-value pair #2.\n" + k_Nothing},
        {"SELECT ALL WHERE a = 9 or b = 2", k_Null, "Syntax error OR expected after name-value pair #1.\n" + k_Nothing},
        {"select all where a = 1", k_Null, "Non SELECT command detected: select all where a = 1\n"},
        {"SELECT *; SELECT ALL WHERE k = v", "v", ""},
        {"SELECT ALL WHERE k = v; SELECT *", "", ""},
        {"SELECT ALL WHERE k = nope; SELECT *", k_Null, ""},
        {"UPDATE x; SELECT *", k_Null, "Non SELECT command detected: UPDATE x\n"},
        {"SELECT ALL WHERE s = \"two words, here\"", "two words, here", ""},
        {"SELECT ALL WHERE zone = GAZ033", k_Null, ""},  // expired
        {"SELECT ALL WHERE nokey = 1", k_Null, ""},
        {"SELECT ALL WHERE unit_addr = 150", "150", ""},  // alias followed
        {"SELECT SOME", k_Null, "Error: * or ALL expected after SELECT command.\n" + k_Nothing},
        {"SELECT ALL a = 1", k_Null, "Error: WHERE expected after ALL or * in SELECT\n" + k_Nothing},
        {"SELECT ALL where a = 1", k_Null, "Error: WHERE expected after ALL or * in SELECT\n" + k_Nothing},
        {"SELECT ALL WHERE", k_Null, "Error: FIELD_NAME is expected after WHERE in SELECT command\n" + k_Nothing},
        {"SELECT ALL WHERE a = 9 OR", k_Null, "Error: FIELD_NAME is expected after OR in SELECT command\n" + k_Nothing},
        {"SELECT ALL WHERE a", k_Null,
         "Error: condition|assignment symbol and a value expected in SELECT command\n" + k_Nothing},
        {"SELECT ALL WHERE a LIKE 1", k_Null,
         "Error: = or between and a value(s) expected after WHERE in SELECT command\n" + k_Nothing},
        {"SELECT ALL WHERE a =", k_Null, "Error:field Value expected in SELECT \n" + k_Nothing},
    };
    for (const Case& c : cases) {
        const char* pszResult = m_select->ExecHostCommands(c.command.c_str());
        // Null is sorted out before EXPECT_STREQ, so a row that expects "" cannot pass with no
        // result at all.
        if (c.pszResult == k_Null)
            EXPECT_EQ(pszResult, nullptr) << c.command << " gave " << pszResult;
        else if (pszResult == nullptr)
            ADD_FAILURE() << c.command << " gave no result";
        else
            EXPECT_STREQ(pszResult, c.pszResult) << c.command;
        // Called for each row, also where nothing should be printed; otherwise the output of one
        // row would be counted against the next.
        EXPECT_EQ(Printed(), c.printed) << c.command;
    }
    EXPECT_EQ(m_select->ExecHostCommands(nullptr), nullptr);
}

// Covers the range condition: both ends belong to the range, so 150 lies in 150 to 150, and the
// comparison is one of texts, so 1500 lies in 100 to 200 while 99 does not. The rows for zone and
// addr99 with an added OR differ on purpose: an address outside the range lets the OR go on to a =
// 1, but an expired address ends the command.
TEST_F(SelectTest, BetweenComparesTextsOfTheAddressRecord)
{
    // Holds the name nokey literally, so it fits only the row that uses that field.
    const std::string k_NotFound =
        "---------------IMPORTANT-----------\n"
        "Select::ExecHostCommand()| Nexo RANGE addr not found for nokey\n"
        "-----------------------------------\n";
    struct Case {
        std::string command;
        const char* pszResult;
        std::string printed;
    } cases[] = {
        {"SELECT ALL WHERE loc_0000000_addr BETWEEN 100 AND 200", "150", ""},
        {"SELECT ALL WHERE loc_0000000_addr between 100 AND 200", "150", ""},
        {"SELECT ALL WHERE loc_0000000_addr BETWEEN 150 AND 150", "150", ""},
        {"SELECT ALL WHERE loc_0000000_addr BETWEEN 151 AND 200", k_Null, ""},
        {"SELECT ALL WHERE addr1500 BETWEEN 100 AND 200", "1500", ""},  // a text range
        {"SELECT ALL WHERE addr99 BETWEEN 100 AND 200", k_Null, ""},
        {"SELECT ALL WHERE unit_addr BETWEEN 100 AND 200", "150", ""},
        {"SELECT ALL WHERE addr99 BETWEEN 100 AND 200 OR a = 1", "1", ""},
        {"SELECT ALL WHERE zone BETWEEN A AND Z", k_Null, ""},  // expired address: no message
        {"SELECT ALL WHERE zone BETWEEN A AND Z OR a = 1", k_Null, ""},
        {"SELECT ALL WHERE nokey BETWEEN 1 AND 2", k_Null, k_NotFound},
        {"SELECT ALL WHERE loc_0000000_addr BETWEEN", k_Null,
         "Select::ExecCommand() BETWEEN Missing FIRST Value after BETWEEN\n"},
        {"SELECT ALL WHERE loc_0000000_addr BETWEEN 100", k_Null, "Select::ExecCommand() Nothing after FIRST value\n"},
        {"SELECT ALL WHERE loc_0000000_addr BETWEEN 100 TO 200", k_Null,
         "Select::ExecCommand() BETWEEN Expecting AND, got Unknown symbol [TO] in SELECT\n"},
        {"SELECT ALL WHERE loc_0000000_addr BETWEEN 100 and 200", k_Null,
         "Select::ExecCommand() BETWEEN Expecting AND, got Unknown symbol [and] in SELECT\n"},
        {"SELECT ALL WHERE loc_0000000_addr BETWEEN 100 AND", k_Null,
         "Select::ExecCommand() BETWEEN Missing SECOND Value after AND\n"},
    };
    for (const Case& c : cases) {
        const char* pszResult = m_select->ExecHostCommands(c.command.c_str());
        if (c.pszResult == k_Null)
            EXPECT_EQ(pszResult, nullptr) << c.command << " gave " << pszResult;
        else if (pszResult == nullptr)
            ADD_FAILURE() << c.command << " gave no result";
        else
            EXPECT_STREQ(pszResult, c.pszResult) << c.command;
        EXPECT_EQ(Printed(), c.printed) << c.command;
    }
}

// Checks the numeric codes that ExecHostCommands hides from its callers. k_iSelectedAll and
// k_iSelectedByPattern are both 0, so the code alone does not tell these two apart.
TEST_F(SelectTest, ResultCodesOfOneCommand)
{
    EXPECT_EQ(m_select->ExecCommand("SELECT *"), Select::k_iSelectedAll);
    EXPECT_EQ(m_select->ExecCommand("SELECT ALL WHERE loc_???????_location_id = KATL"), Select::k_iSelectedByPattern);
    EXPECT_EQ(m_select->ExecCommand("SELECT ALL WHERE a = 1"), Select::k_iSelectedExactly);
    EXPECT_EQ(m_select->ExecCommand("SELECT ALL WHERE loc_0000000_addr BETWEEN 100 AND 200"),
              Select::k_iSelectedExactly);
    // A condition that does not hold comes out as k_iNotSelected; the internal k_iNoMatch never
    // leaves ExecCommand.
    EXPECT_EQ(m_select->ExecCommand("SELECT ALL WHERE a = 2"), Select::k_iNotSelected);
    EXPECT_EQ(m_select->ExecCommand("select all where a = 1"), Select::k_iNotSelected);
    EXPECT_EQ(m_select->ExecCommand(nullptr), Select::k_iNotSelected);
    EXPECT_EQ(m_select->IsAKnownCommand("SELECT"), Select::k_iSelectCommand);
    EXPECT_EQ(m_select->IsAKnownCommand("select"), Select::k_iNoCommand);
    EXPECT_EQ(m_select->IsAKnownCommand(nullptr), Select::k_iNoCommand);
    // Here -1 means nothing found, and so it does for FindRec, but success is 1 here and 0 there.
    EXPECT_EQ(m_select->FindKeyFromDifRec(nullptr, "KATL"), -1);
    EXPECT_EQ(m_select->FindRec("a", "1"), 0);
    // The whole text must be equal; a record that is only the beginning of the value, "1" against
    // "10", does not match.
    EXPECT_EQ(m_select->FindRec("a", "10"), -1);
    // Discards the message printed for the lower-case command, which this test does not check.
    Printed();
}

// Overlong operands make a condition fail without a message, so an OR behind them still counts:
// the 5000-character value followed by "OR b = 2" gives "2". Each limit is also tried at its edge:
// a field of 63 characters matches and one of 64 does not, and a range end of 15 characters works
// while one of 16 does not.
TEST_F(SelectTest, OverlongOperandsNeverMatch)
{
    const std::string longValue(5000, 'v');
    const std::string longField(300, 'f');
    // The fixed part has 12 characters and the tail 100, so the pattern is 112 long, well past the
    // 63 allowed for a field name.
    const std::string longPattern = "loc_???????_" + std::string(100, 'x');
    struct Case {
        std::string command;
        const char* pszResult;
    } cases[] = {
        {"SELECT ALL WHERE a = " + longValue, k_Null},
        {"SELECT ALL WHERE a = " + longValue + " OR b = 2", "2"},
        {"SELECT ALL WHERE " + longField + " = 1", k_Null},
        {"SELECT ALL WHERE " + std::string(63, 'f') + " = sixty-three", "sixty-three"},
        {"SELECT ALL WHERE " + std::string(64, 'f') + " = sixty-three", k_Null},
        {"SELECT ALL WHERE " + longPattern + " = KATL", k_Null},
        {"SELECT ALL WHERE loc_???????_location_id = " + longValue, k_Null},
        {"SELECT ALL WHERE " + longField + " BETWEEN 1 AND 2 OR a = 1", "1"},
        {"SELECT ALL WHERE addr_long BETWEEN 0 AND 9", k_Null},
        {"SELECT ALL WHERE loc_0000000_addr BETWEEN " + std::string(16, '1') + " AND 200", k_Null},
        {"SELECT ALL WHERE loc_0000000_addr BETWEEN 100 AND " + std::string(16, '2'), k_Null},
        {"SELECT ALL WHERE loc_0000000_addr BETWEEN 100 AND " + std::string(15, '2'), "150"},
    };
    for (const Case& c : cases) {
        const char* pszResult = m_select->ExecHostCommands(c.command.c_str());
        if (c.pszResult == k_Null)
            EXPECT_EQ(pszResult, nullptr) << c.command.substr(0, 80);
        else if (pszResult == nullptr)
            ADD_FAILURE() << c.command.substr(0, 80) << " gave no result";
        else
            EXPECT_STREQ(pszResult, c.pszResult) << c.command.substr(0, 80);
        EXPECT_EQ(Printed(), "") << c.command.substr(0, 80);
    }

    // An echoed command is cut to the message size.
    const std::string junk = "JUNK " + std::string(5000, 'j');
    // The list parser and ExecCommand take the full command; only the printed message is
    // shortened.
    EXPECT_EQ(m_select->ExecHostCommands(junk.c_str()), nullptr);
    const std::string printed = Printed();
    // One byte of the buffer goes to the terminator, so 1023 characters are printed, and the
    // closing line break is cut off with the rest.
    EXPECT_EQ(printed.size(), Select::k_iMessageSize - 1);
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(printed.rfind("Non SELECT command detected: JUNK jjj", 0), 0u);
}

// Shows how long an exact-match result lasts: a command on the second object changes the text that
// the first object returned. Pattern results do not behave this way, since each Select copies them
// into its own buffer.
TEST_F(SelectTest, ResultsAreSharedUntilTheNextCommandOfAnySelect)
{
    Select second(m_pDifs.get());
    const char* pszFirst = m_select->ExecHostCommands("SELECT ALL WHERE a = 1");
    ASSERT_NE(pszFirst, nullptr);
    EXPECT_STREQ(second.ExecHostCommands("SELECT ALL WHERE b = 2"), "2");
    // The pointer is still valid, but it now reads the other command's text.
    EXPECT_STREQ(pszFirst, "2") << "the exact-match record is one per process";
}

// Counts the descriptors of this process open on files under a folder.
int OpenFilesUnder(const std::string& folder)
{
    int iCount = 0;
    // Linux lists the open descriptors of the process here as links to their files.
    DIR* pDir = opendir("/proc/self/fd");
    // The -1 keeps a failed listing from passing as zero open files.
    if (pDir == nullptr)
        return -1;
    while (const dirent* pEntry = readdir(pDir)) {
        char szTarget[4096];
        const std::string link = std::string("/proc/self/fd/") + pEntry->d_name;
        // readlink writes no terminator, so the text is built from the returned length n.
        const ssize_t n = readlink(link.c_str(), szTarget, sizeof szTarget - 1);
        if (n > 0 && std::string(szTarget, static_cast<size_t>(n)).rfind(folder, 0) == 0)
            ++iCount;
    }
    closedir(pDir);
    return iCount;
}

// Walks through the life of an own table: without a table nothing is found, after OpenDifFile the
// record is found, and after the Select is gone its files are closed. The count of open
// descriptors is the evidence for the last step.
TEST(SelectOwnTable, OpenDifFileSearchesItsOwnTableAndTheDestructorClosesIt)
{
    TempDir root;
    ::setenv("VEK_ROOT", root.Path().c_str(), 1);
    // With VEK_ROOT set to the temporary folder, the path that OpenDifFile builds leads to vek_dif
    // in this folder.
    const std::string folder = root.File("zdn/dif");
    std::filesystem::create_directories(folder);
    testing::internal::CaptureStdout();
    {
        // The seeding table lives in its own block, so it is closed before the interpreter opens
        // the same files.
        Difs seed(root.File("zdn/dif/vek_dif").c_str());
        ASSERT_EQ(seed.Error(), k_iDbOk);
        ASSERT_EQ(seed.Update("c_unit", MakeDif("c_unit", "7")), k_iDbOk);
    }
    // Starting from zero means that files counted later belong to the interpreter's table.
    EXPECT_EQ(OpenFilesUnder(folder), 0);
    {
        Select select(nullptr);
        // A missing table makes the condition fail quietly instead of ending the process.
        EXPECT_EQ(select.ExecHostCommands("SELECT ALL WHERE c_unit = 7"), nullptr);
        EXPECT_EQ(select.OpenDifFile(), 1);
        EXPECT_STREQ(select.ExecHostCommands("SELECT ALL WHERE c_unit = 7"), "7");
        // Proves that the counting sees the table's files, so the zero after the block really
        // means they were closed.
        EXPECT_GT(OpenFilesUnder(folder), 0);
    }
    EXPECT_EQ(OpenFilesUnder(folder), 0) << "the interpreter closed the table it opened";
    testing::internal::GetCapturedStdout();
    ::unsetenv("VEK_ROOT");
}

TEST(SelectOwnTableDeathTest, OpenDifFileThatFailsEndsTheProcess)
{
    TempDir root;  // no zdn/dif folder: the database can be neither opened nor created
    ::setenv("VEK_ROOT", root.Path().c_str(), 1);
    // GoogleTest runs the block in a child process, so the exit does not end the test program.
    // OpenDifFile leaves with code 0 even on failure; had it returned instead, the block would
    // finish without exiting and the test would fail.
    EXPECT_EXIT(
        {
            Select select(nullptr);
            select.OpenDifFile();
        },
        testing::ExitedWithCode(0), "");
    ::unsetenv("VEK_ROOT");
}

}  // namespace
