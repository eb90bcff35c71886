// The ski report run against a report file written here column by column,
// in a temporary VEK_ROOT with its own record database and a pinned clock.
#include "update/ski/VEKSkiDataAppClass.h"

#include "foundation/core/VekClock.h"
#include "foundation/db/DifDatabase.h"
#include "foundation/db/tests/DbTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using dbtest::MakeDif;
using dbtest::TempDir;

namespace {

// The run sees this fixed time through the clock hook, so expirations can be compared for
// equality: 1800000000 + 108000 gives 1800108000.
time_t g_now = 1800000000;
time_t PinnedNow() { return g_now; }

// Makes text exactly n characters wide, cutting or filling with blanks on the right, because the
// report is read by column: one field of the wrong width would shift all fields after it.
std::string Pad(const std::string& text, size_t n)
{
    std::string field = text.substr(0, n);
    field.resize(n, ' ');
    return field;
}

// One report row in the file's columns.
struct Row {
    std::string code = "AB01";
    // The letter decides how the trails column is worded. With "12" in the column, 'T' gives "12
    // Trails" and 'Z' gives "12% Open"; 'Q' with "1" gives "1 Acre"; 'X' leaves the padded column
    // as it is. 'C' blanks trails, snow and base depths even when their columns hold numbers.
    char unit = 'T';
    std::string name = "BIG   SKY";
    std::string newSnow = " 4";
    std::string baseMin = "24";
    std::string baseMax = "48";
    std::string surface = " PP";
    std::string trails = "12";
    std::string comment = "";

    std::string Line() const
    {
        // Counted from 0, the fields start at code 0, unit 5, name 7, new snow 23, base minimum
        // 25, base maximum 31, surface 37, trails 45 and comment 53. The widths add up to 70, the
        // least length _FillRow accepts, so narrowing any field makes the row too short.
        return Pad(code, 4) + " " + std::string(1, unit) + " " + Pad(name, 16) + Pad(newSnow, 2) + Pad(baseMin, 6) +
               Pad(baseMax, 6) + Pad(surface, 8) + Pad(trails, 8) + Pad(comment, 17);
    }
};

// Gives each test its own root directory, record table and reader. m_ski is constructed with the
// fixture, before SetUp sets VEK_ROOT, and lives for the whole test, so several Run calls in one
// test go through the same object and also check that nothing is carried over wrongly between
// runs.
class SkiReport : public testing::Test {
protected:
    void SetUp() override
    {
        setenv("VEK_ROOT", m_dir.Path().c_str(), 1);
        // Parents come before children, since mkdir creates one level at a time. The folders must
        // exist before the database is opened and before a report is written.
        for (const char* pszDir : {"/zdn", "/zdn/dif", "/zdn/log", "/ski"})
            mkdir((m_dir.Path() + pszDir).c_str(), 0755);
        vek::SetClockHook(PinnedNow);
        m_pDifs.reset(OpenDifDatabase());
        ASSERT_EQ(m_pDifs->Error(), k_iDbOk);
        // The global only borrows the table; m_pDifs keeps ownership. TearDown therefore clears
        // the global before it destroys the table, so that it never points at a dead object.
        g_pDifTable = m_pDifs.get();
        // Identifies this unit as WDA07. The WDA list built by Report has the line "5 WDA07", so
        // region 5 is the unit's own, and resorts listed under 5 are the ones the local and
        // regional passes choose.
        Put("loc_0000000_wda_id", "WDA07");
    }
    void TearDown() override
    {
        g_pDifTable = nullptr;
        m_pDifs.reset();
        vek::SetClockHook(nullptr);
        unsetenv("VEK_ROOT");
    }

    // Returns void because ASSERT_EQ needs that. A failed assertion leaves only this helper; the
    // calling test is marked failed but goes on.
    void Put(const char* pszKey, const char* pszValue)
    {
        DIF dif = MakeDif(pszKey, pszValue);
        ASSERT_EQ(m_pDifs->Update(pszKey, dif), k_iDbOk);
    }
    // The record, or nullptr-like empty optional through the found flag.
    bool Get(const std::string& key, DIF& out)
    {
        // Find selects the record that ReadRec then reads, so the order matters, and the && keeps
        // ReadRec from running after a failed Find.
        return m_pDifs->Find(key.c_str()) == k_iDbOk && m_pDifs->ReadRec(&out) == k_iDbOk;
    }
    // The marker keeps an absent record apart from one that exists with an empty value; some tests
    // expect the one, some the other.
    std::string Value(const std::string& key)
    {
        DIF dif{};
        return Get(key, dif) ? dif.szData : "<missing>";
    }

    std::string SkiFile() const { return m_dir.Path() + "/ski/skidata.ski"; }
    void WriteFile(const std::vector<std::string>& lines) { WriteFile(SkiFile(), lines); }
    void WriteFile(const std::string& path, const std::vector<std::string>& lines)
    {
        // Opening truncates what an earlier call wrote, and the stream closes on return, so the
        // whole text is in the file before Run reads it.
        std::ofstream out(path);
        for (const std::string& line : lines)
            out << line << "\n";
    }
    // A whole report: WDA list, local list, labels, keyword, rows, regional list.
    std::vector<std::string> Report(const std::vector<std::string>& local, const std::vector<Row>& rows,
                                    const std::vector<std::string>& regional)
    {
        // Besides the two-token line for region 5, the WDA list holds a tab separator, a region 0
        // and a line without a WDA, so each report built here also checks that such lines do not
        // stop the reader. A line of asterisks closes each section.
        std::vector<std::string> lines = {"REGION WDA LIST", "5 WDA07",    "6\tWDA99", "0 WDA00", "7",
                                          "*****",           "RESORT LIST"};
        lines.insert(lines.end(), local.begin(), local.end());
        // Two label lines follow the local list; the time label record is built from them.
        // "heading" is an ordinary line to be skipped before the one with SKI, after which the
        // rows begin.
        lines.insert(lines.end(), {"*****", "Updated 12/14/2026, 6 AM", "As of 0600 EST", "heading", "SKI CONDITIONS"});
        for (const Row& row : rows)
            lines.push_back(row.Line());
        lines.push_back("*****");
        lines.push_back("REGIONAL RESORTS");
        lines.insert(lines.end(), regional.begin(), regional.end());
        lines.push_back("*****");
        return lines;
    }
    // Captures the console only while Init runs. m_output is replaced by each call, so messages
    // must be checked before the next run.
    int Run()
    {
        testing::internal::CaptureStdout();
        const int iResult = m_ski.Init("/ski/skidata.ski");
        m_output = testing::internal::GetCapturedStdout();
        return iResult;
    }
    bool FileExists() const
    {
        struct stat st;
        return stat(SkiFile().c_str(), &st) == 0;
    }

    // Members are destroyed in reverse order, so the directory goes last, after the reader and the
    // table that work beneath it.
    TempDir m_dir;
    std::unique_ptr<DifTable<DB_CTree>> m_pDifs;
    VEKSkiDataAppClass m_ski;
    std::string m_output;
};

TEST_F(SkiReport, RunWritesResortRecordsLastRunListsAndRemovesTheFile)
{
    Row open;
    Row closed;
    closed.code = "CD02";
    closed.unit = 'C';
    closed.name = "CLOSED HILL";
    closed.comment = "OPENS   FRIDAY";
    Row acres;
    acres.code = "EF03";
    acres.unit = 'Q';
    // A trace of snow: "1T" is expected as "< 1 \"" in the record, where the default " 4" becomes
    // "4 \"".
    acres.newSnow = "1T";
    acres.trails = "1";
    acres.surface = "  hp";
    Row regional;
    regional.code = "GH04";
    regional.unit = 'Z';
    // Fills all 16 name columns. The record keeps 15 letters and appends the first two characters
    // of the code: "ABCDEFGHIJKLMNO, GH".
    regional.name = "ABCDEFGHIJKLMNOP";
    regional.surface = "";
    Row advertised;
    advertised.code = "IJ05";
    advertised.unit = 'X';
    // IJ05 stands in neither resort list, so only the advertised pass, which takes its codes from
    // records like this one, can write it.
    Put("s_001skib_resort_code", "IJ05");
    // "CD02" has no region of its own and takes region 5 from the line above. ZZ09 belongs to
    // region 6 and is left out. XX00 is in region 5 but has no row, which is logged and does not
    // fail the run.
    WriteFile(Report({"5 AB01", "CD02", "5 EF03", "6 ZZ09"}, {open, closed, acres, regional, advertised},
                     {"5 GH04", "5 XX00"}));

    ASSERT_EQ(Run(), VEKSkiDataAppClass::k_iDone) << m_output;
    EXPECT_FALSE(FileExists());

    const uint32_t ulExpires = static_cast<uint32_t>(g_now + 108000);
    // Values are compared exactly, leading and trailing blanks included, since the padding is part
    // of what is stored. The base maximum record combines both depths, "24 - 48 \"", while the
    // minimum stands alone.
    struct Expected {
        const char* pszKey;
        const char* pszValue;
    } aExpected[] = {
        {"loc_000AB01_ski_area_code", "AB01"},
        {"loc_000AB01_ski_area_name", "BIG SKY, AB"},
        {"loc_000AB01_ski_snow_surface_condition", " PACKED POWDER"},
        {"loc_000AB01_ski_snow_surf_cond", "PP"},
        {"loc_000AB01_ski_new_snow", "4 \""},
        {"loc_000AB01_ski_snow_base_min", "24"},
        {"loc_000AB01_ski_snow_base_max", "24 - 48 \""},
        {"loc_000AB01_ski_trails_open", "12 Trails"},
        {"loc_000AB01_ski_comment", ""},
        {"loc_000CD02_ski_area_name", "CLOSED HILL, CD"},
        {"loc_000CD02_ski_new_snow", " \""},
        {"loc_000CD02_ski_snow_base_max", " \""},
        {"loc_000CD02_ski_trails_open", ""},
        {"loc_000CD02_ski_comment", "OPENS FRIDAY "},
        {"loc_000EF03_ski_new_snow", "< 1 \""},
        {"loc_000EF03_ski_trails_open", "1 Acre"},
        {"loc_000EF03_ski_snow_surface_condition", "     HARD PACK"},
        {"loc_000EF03_ski_snow_surf_cond", "hp"},
        {"loc_000GH04_ski_area_name", "ABCDEFGHIJKLMNO, GH"},
        {"loc_000GH04_ski_trails_open", "12% Open"},
        {"loc_000GH04_ski_snow_surface_condition", "           "},
        {"loc_000GH04_ski_snow_surf_cond", ""},
        {"loc_000IJ05_ski_trails_open", "12      "},
    };
    for (const Expected& e : aExpected) {
        DIF dif{};
        ASSERT_TRUE(Get(e.pszKey, dif)) << e.pszKey;
        EXPECT_STREQ(dif.szData, e.pszValue) << e.pszKey;
        EXPECT_EQ(dif.ulExpirationDate, ulExpires) << e.pszKey;
    }
    DIF dif{};
    // The list holds the codes of the local pass, parted by single blanks. Expiration 0 sets it
    // apart from the resort records, which lapse after 30 hours: the next run needs it however
    // late it comes. IJ05 appears in neither list, so advertised resorts are not remembered.
    ASSERT_TRUE(Get("l_ski_lastrun_rescode_lo", dif));
    EXPECT_STREQ(dif.szData, "AB01 CD02 EF03");
    EXPECT_EQ(dif.ulExpirationDate, 0u);
    EXPECT_EQ(Value("l_ski_lastrun_rescode_re"), "GH04");
    // Joined from both label lines: the first up to its comma, then "of" from "As of 0600 EST".
    EXPECT_EQ(Value("loc_0000000_ski_time_label"), "Updated 12/14/2026 of");
    // Region 6's resort and the unreported resort of region 5 are nowhere.
    EXPECT_EQ(Value("loc_000ZZ09_ski_area_code"), "<missing>");
    EXPECT_EQ(Value("loc_000XX00_ski_area_code"), "<missing>");
    std::ifstream log(m_dir.Path() + "/zdn/log/SkiData_ERROR.log");
    const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find("No Weather data found for RES CODE: XX00"), std::string::npos);
}

TEST_F(SkiReport, SecondRunDeletesThePreviousRunsRecords)
{
    Row a;
    Row b;
    b.code = "CD02";
    // CD02 is in both lists, so both last-run records name it.
    WriteFile(Report({"5 AB01", "5 CD02"}, {a, b}, {"5 CD02"}));
    ASSERT_EQ(Run(), VEKSkiDataAppClass::k_iDone) << m_output;
    ASSERT_EQ(Value("loc_000AB01_ski_area_code"), "AB01");

    // Region 5 now lists only CD02, regionally nothing of its own.
    WriteFile(Report({"5 CD02"}, {a, b}, {"6 AB01"}));
    // AB01 still has a row but now belongs to region 6, so nothing rewrites it and its deletion
    // shows. CD02 is deleted as well and then written anew, which works only because deletion
    // comes before writing.
    ASSERT_EQ(Run(), VEKSkiDataAppClass::k_iDone) << m_output;
    EXPECT_EQ(Value("loc_000AB01_ski_area_code"), "<missing>");
    EXPECT_EQ(Value("loc_000AB01_ski_comment"), "<missing>");
    // The surface code is left to lapse with its expiration.
    EXPECT_EQ(Value("loc_000AB01_ski_snow_surf_cond"), "PP");
    EXPECT_EQ(Value("loc_000CD02_ski_area_code"), "CD02");
    EXPECT_EQ(Value("l_ski_lastrun_rescode_lo"), "CD02");
    // No regional resort: the regional last-run record keeps its old value.
    EXPECT_EQ(Value("l_ski_lastrun_rescode_re"), "CD02");
}

TEST_F(SkiReport, MissingFileChangesNothing)
{
    // Stands for what an earlier run left. The record must survive, so the file has to be opened
    // before the last run's records are deleted; otherwise a late report would leave the unit with
    // no ski data.
    Put("l_ski_lastrun_rescode_lo", "AB01");
    Put("loc_000AB01_ski_area_code", "AB01");
    EXPECT_EQ(Run(), VEKSkiDataAppClass::k_iFailed);
    EXPECT_EQ(Value("loc_000AB01_ski_area_code"), "AB01");
    EXPECT_NE(m_output.find("Error in opening ski data file /ski/skidata.ski   :"), std::string::npos);
}

TEST_F(SkiReport, ALinkAtTheReportsNameIsNotFollowed)
{
    // A whole report elsewhere in the root, reached only through a link
    // planted at the report's name.
    const std::string elsewhere = m_dir.Path() + "/zdn/report.txt";
    WriteFile(elsewhere, Report({"5 AB01"}, {Row()}, {}));
    ASSERT_EQ(symlink(elsewhere.c_str(), SkiFile().c_str()), 0);
    EXPECT_EQ(Run(), VEKSkiDataAppClass::k_iFailed);
    EXPECT_NE(m_output.find("Error in opening ski data file /ski/skidata.ski   :"), std::string::npos);
    EXPECT_EQ(Value("loc_000AB01_ski_area_code"), "<missing>");
    // lstat examines the link itself, where stat would follow it to the report and could not tell
    // whether the link was still there.
    struct stat st {};
    ASSERT_EQ(lstat(SkiFile().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// The error log lies in the shared log folder: a symbolic or hard link
// planted at its name is replaced, never written through or emptied, and a
// FIFO there does not hold the run.
TEST_F(SkiReport, NamesPlantedAtTheErrorLogAreReplaced)
{
    const std::string log = m_dir.Path() + "/zdn/log/SkiData_ERROR.log";
    const std::string victim = m_dir.File("private");
    const struct {
        const char* pszWhat;
        int (*pPlant)(const std::string& victim, const std::string& at);
    } aCases[] = {
        {"symbolic link", [](const std::string& v, const std::string& at) { return symlink(v.c_str(), at.c_str()); }},
        {"hard link", [](const std::string& v, const std::string& at) { return link(v.c_str(), at.c_str()); }},
        {"FIFO", [](const std::string&, const std::string& at) { return mkfifo(at.c_str(), 0600); }},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        // Removes the log left by the case before; symlink, link and mkfifo all fail when the name
        // already exists.
        unlink(log.c_str());
        std::ofstream(victim) << "private";
        chmod(victim.c_str(), 0600);
        ASSERT_EQ(c.pPlant(victim, log), 0);
        // Written for each case because a successful run deletes the report. XX00 has no row,
        // which guarantees a line in the error log to look for below.
        WriteFile(Report({"5 AB01"}, {Row()}, {"5 XX00"}));
        // Opening a FIFO for writing normally blocks until a reader appears, so in that case
        // merely returning from Run is part of the check.
        EXPECT_EQ(Run(), VEKSkiDataAppClass::k_iDone) << m_output;
        std::ifstream in(victim);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "private");
        struct stat st {};
        // A regular file with a single name shares nothing with the victim: a surviving symbolic
        // link would fail the first check, a surviving hard link would have a link count of 2.
        ASSERT_EQ(lstat(log.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_nlink, 1u);
        std::ifstream logged(log);
        EXPECT_NE(std::string(std::istreambuf_iterator<char>(logged), std::istreambuf_iterator<char>())
                      .find("No Weather data found for RES CODE: XX00"),
                  std::string::npos);
    }
}

TEST_F(SkiReport, FailuresKeepTheFile)
{
    // Each case breaks a different stage: no region for the unit's WDA, no line with the SKI
    // keyword, and a resort list whose only code has no region before it to inherit. The messages
    // are matched literally, double blanks included.
    struct Case {
        const char* pszWhat;
        std::vector<std::string> lines;
        const char* pszMessage;
    } aCases[] = {
        {"WDA not listed", Report({"5 AB01"}, {Row()}, {}), "Error in  nParseSkiData - Local "},
        {"no keyword",
         {"h", "5 WDA07", "*****", "h", "5 AB01", "*****", "l1", "l2", "a", "b", "c"},
         "Error in  Read_Ski_Data - Local "},
        {"resort list of one-token lines",
         {"h", "5 WDA07", "*****", "h", "AB01", "*****"},
         "Error in  Read_RegCode_ResCode - Local "},
    };
    aCases[0].lines[1] = "5 WDA08";
    for (const Case& c : aCases) {
        WriteFile(c.lines);
        EXPECT_EQ(Run(), VEKSkiDataAppClass::k_iFailed) << c.pszWhat;
        EXPECT_TRUE(FileExists()) << c.pszWhat;
        EXPECT_NE(m_output.find(c.pszMessage), std::string::npos) << c.pszWhat << "\n" << m_output;
    }
}

TEST_F(SkiReport, LineFilterAndSurfaceTable)
{
    // Rows of 70 and 69 characters come back unchanged, so the filter does not judge length.
    // Letters running on past the unit column in a forest line, or hyphens between letters, empty
    // the line, while the hyphen in "24-48" is kept. An asterisk after the code or the word POLLEN
    // gives "POLLEN".
    struct Case {
        std::string line;
        std::string expected;
    } aCases[] = {
        {Row().Line(), Row().Line()},
        {Row().Line().substr(0, 69), Row().Line().substr(0, 69)},
        {"AB01 T FOREST" + std::string(60, ' '), ""},
        {"AB01 T A-B-C" + std::string(60, ' '), ""},
        {"AB01 T 24-48" + std::string(60, ' '), "AB01 T 24-48" + std::string(60, ' ')},
        {"AB01 *", "POLLEN"},
        {"TREE POLLEN HIGH", "POLLEN"},
    };
    testing::internal::CaptureStdout();
    for (Case& c : aCases) {
        // The filter takes a writable, terminated buffer, so it gets a copy and c.line stays
        // intact for the failure message.
        std::vector<char> buffer(c.line.begin(), c.line.end());
        buffer.push_back('\0');
        EXPECT_EQ(m_ski.nTrimUnwantedChars(buffer.data()), c.expected) << c.line;
    }
    testing::internal::GetCapturedStdout();
    // The code is found whatever blanks surround it and in either case, and the text comes back
    // with leading blanks. " PACKED POWDER" has 14 characters, just what szSurfaceCondition holds
    // with its terminator. A blank field yields blanks, not an empty text.
    EXPECT_EQ(m_ski.strSurfaceCondition("   PP   "), " PACKED POWDER");
    EXPECT_EQ(m_ski.strSurfaceCondition(" call   "), "    CALL AHEAD");
    EXPECT_EQ(m_ski.strSurfaceCondition("  C     "), "    CLOSED");
    EXPECT_EQ(m_ski.strSurfaceCondition("        "), "           ");
}

TEST_F(SkiReport, RowsAreFilteredAndPollenEndsTheReport)
{
    Row longRow;
    longRow.code = "AB01";
    // 70 + 40 makes 110 characters. The cut at 99 falls in the added x's, so every column of the
    // row is intact.
    std::string tooLong = longRow.Line() + std::string(40, 'x');
    Row wide;
    wide.code = "CD02";
    // Six digits fill the column, but szBaseMin has room for four and the terminator, leaving
    // "1234".
    wide.baseMin = "123456";
    wide.baseMax = "7890";
    Row nameless;
    nameless.code = "EF03";
    nameless.name = "";
    // The pollen line ends the report rows; the regional section follows it.
    const std::vector<std::string> lines = {
        "h",        "5 WDA07",  "*****",     "h",   "5 AB01", "5 CD02",    "5 EF03",        "5 LONGCODE9",
        "*****",    "label, x", "as of now", "SKI", tooLong,  wide.Line(), nameless.Line(), "AB01 * pollen follows",
        "REGIONAL", "5 GH04",   "*****"};
    WriteFile(lines);
    ASSERT_EQ(Run(), VEKSkiDataAppClass::k_iDone) << m_output;
    // The 110-character line is cut to 99 and still read as a row.
    EXPECT_EQ(Value("loc_000AB01_ski_trails_open"), "12 Trails");
    EXPECT_NE(m_output.find("Ski data line longer than 99 characters cut"), std::string::npos);
    // Over-long base depths are cut to their fields.
    EXPECT_EQ(Value("loc_000CD02_ski_snow_base_min"), "1234");
    EXPECT_EQ(Value("loc_000CD02_ski_snow_base_max"), "1234 - 789 \"");
    EXPECT_NE(m_output.find("Resort code longer than 7 characters refused: LONGCODE9"), std::string::npos);
    EXPECT_EQ(Value("loc_000EF03_ski_area_code"), "<missing>");
    // The regional pass read on after the pollen line and found no row for GH04.
    EXPECT_EQ(Value("l_ski_lastrun_rescode_re"), "");
    EXPECT_EQ(Value("l_ski_lastrun_rescode_lo"), "AB01 CD02");
}

TEST_F(SkiReport, CodesThatMakeNoSafeKeyAreRefused)
{
    Row good;
    Row odd;
    // Four characters long, so it passes the length check and is refused for its characters alone.
    odd.code = "A;=/";
    Row blank;
    blank.code = "C D1";
    Row far;
    far.code = "ZZ09";
    // The advertised code holds a blank; "4294967301" would wrap to region 5.
    Put("s_001skib_resort_code", "C D1");
    // 4294967301 is 2^32 + 5. ZZ09 has a valid row, so if the number were cut to 32 bits its
    // records would appear under region 5 and the check below would fail.
    WriteFile(Report({"5 AB01", "5 A;=/", "4294967301 ZZ09"}, {good, odd, blank, far}, {"6 GH04"}));
    ASSERT_EQ(Run(), VEKSkiDataAppClass::k_iDone) << m_output;

    EXPECT_EQ(Value("loc_000AB01_ski_area_code"), "AB01");
    for (const char* pszCode : {"A;=/", "C D1", "ZZ09"})
        EXPECT_EQ(Value(std::string("loc_000") + pszCode + "_ski_area_code"), "<missing>") << pszCode;
    // Refused codes must stay out of this list too, because the next run builds the keys it
    // deletes from it.
    EXPECT_EQ(Value("l_ski_lastrun_rescode_lo"), "AB01");
    for (const char* pszLine : {"Resort code makes no record key, row refused: [A;=/]",
                                "Resort code makes no record key, row refused: [C D1]",
                                "Line refused: region code [4294967301] is no number from 0 to 2147483647"})
        EXPECT_NE(m_output.find(pszLine), std::string::npos) << pszLine << "\n" << m_output;
}

}  // namespace
