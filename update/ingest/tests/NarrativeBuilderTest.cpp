// The narrative command builders on compiled messages: UGC lines and codes,
// expiry groups, select texts, update lists and items of the five families.
#include "update/ingest/SQLCmdMsg.h"

#include "foundation/db/tests/DbTestSupport.h"
#include "update/ingest/IngestStartup.h"
#include "update/ingest/tests/NarrativeFixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using nartest::Bulletin;
using USDefs::Narrative::Message;
using USDefs::Narrative::MessageProperty;

namespace {

// Feeds short bulletins to the narrative builders and checks what each leaves behind. The fixture
// wraps a text in a message with a fixed station and issue time and hands it to a builder. Each
// BuildSQL call then moves on through the message, leaving a select text, an update list and the
// same values as items, or returning 0 when there is nothing to apply. Helpers that read single
// lines and codes are tested on builders without a message. The clock is pinned because expiry
// groups give only day, hour and minute.
constexpr time_t k_lIssued = nartest::k_lNow - 1800;    // 150730
// The pinned time is 150800: half an hour after the issue at 150730, and 28800 seconds, or eight
// hours, before 151600.
constexpr time_t k_lExpires = nartest::k_lNow + 28800;  // 151600

// A file that cannot be opened reads as an empty string, so a comparison with expected text fails
// instead of stopping the test.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

using Items = std::vector<std::pair<std::string, std::string>>;

// Copies the strings, so the result stays usable after the builder's next BuildSQL. The order is
// kept and is therefore part of each comparison.
Items ItemsOf(const SQLCmdMsg& builder)
{
    Items items;
    for (const NarrativeItem& item : builder.Items())
        items.emplace_back(item.strKey, item.strValue);
    return items;
}

class NarrativeBuilderTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Whatever the constructor of the message kinds prints is captured and dropped.
        testing::internal::CaptureStdout();
        m_kinds = std::make_unique<MessageProperty>();
        testing::internal::GetCapturedStdout();
        // Dumping is off unless a test asks for it, so the builders write no dump file by default.
        DumpData = 0;
    }
    void TearDown() override
    {
        // One test points this global into a local string that is gone by now, so it must not
        // reach the next test.
        pNarExpFile = nullptr;
        DumpData = 1;
    }
    // A message of the kind with that heading, issued by KOKX at 150730.
    Message& Compiled(const char* pszHeading, const std::string& text)
    {
        // The message is given a bare pointer, so the text is kept in the fixture. A further call
        // replaces both text and message; a test must be finished with one builder before it makes
        // another.
        m_text = text;
        m_message = std::make_unique<Message>(m_text.c_str());
        m_message->SetId(m_kinds->FindPropertyId(pszHeading));
        m_message->SetIssueStation("KOKX");
        m_message->SetIssueTime(k_lIssued);
        return *m_message;
    }
    template <typename Builder>
    std::unique_ptr<Builder> Make(const char* pszHeading, const std::string& text)
    {
        // The builder gets plain pointers to the message and the kinds, both of which the fixture
        // goes on owning.
        return std::make_unique<Builder>(&Compiled(pszHeading, text), m_kinds.get(), nullptr);
    }

    nartest::PinnedClock m_clock;
    dbtest::TempDir m_dir;
    std::unique_ptr<MessageProperty> m_kinds;
    std::string m_text;
    std::unique_ptr<Message> m_message;
};

TEST_F(NarrativeBuilderTest, UGCLinesAreToldFromOtherLines)
{
    // No message is needed, because UGCLine works on the line it is given.
    SQLCmdMsg builder(nullptr, nullptr, nullptr);
    const std::string err = m_dir.File("data.err");
    // The result is 1 for a line closed by an expiry group, 2 for one that continues on the next
    // line and 0 for any other line.
    const struct {
        const char* pszLine;
        int iKind;
    } cases[] = {
        {"NYZ072>075-078-151600-", 1},
        {"NYZ072>075-078-151600-   ", 1},  // trailing blanks go
        {"NYZ072-073-", 2},                // continued
        {"NYZ072-073", 0},
        {"074-151600-", 1},
        {"074 151600", 0},
        {"NYZALL-", 0},  // seven characters
        {"NYZALL-151600-", 1},
        {"NYZ072", 0},
        {"nyZ072-151600-", 0},
        {"THE NATIONAL WEATHER SERVICE", 0},
        {"NYZ0721-151600-", 0},  // a four-digit code goes to the error file
        {"NYZ072X151600-", 0},
    };
    for (const auto& c : cases) {
        std::string line = c.pszLine;
        // UGCLine takes a writable line and removes trailing blanks, so each case gets its own
        // copy, padded with NULs to 64 characters.
        line.resize(64, '\0');
        EXPECT_EQ(builder.UGCLine(&line[0], err.c_str()), c.iKind) << c.pszLine;
    }
    // Only the line with the four-digit code is written to the error file; the other refused lines
    // leave no trace there.
    EXPECT_EQ(ReadFile(err), "NYZ0721-151600-");
}

TEST_F(NarrativeBuilderTest, CodesAndRangesOfAUGCLine)
{
    SQLCmdMsg builder(nullptr, nullptr, nullptr);
    const char* pszCode;
    const char* pszEnd;
    std::vector<std::string> read;
    // The first call passes the line and later calls pass null to continue in it. The result is 1
    // for a single code, 2 for a range with both ends set and 0 at the end. In "NYZ072>075-078"
    // the prefix NYZ carries over, giving NYZ072 to NYZ075 and then NYZ078.
    for (int r = builder.GetUGC("NYZ072>075-078-NJZ001>NJZ004-", pszCode, pszEnd); r != 0;
         r = builder.GetUGC(nullptr, pszCode, pszEnd))
        read.push_back(r == 2 ? std::string(pszCode) + ">" + pszEnd : std::string(pszCode));
    EXPECT_EQ(read, (std::vector<std::string>{"NYZ072>NYZ075", "NYZ078", "NJZ001>NJZ004"}));
    EXPECT_EQ(builder.GetUGC("NYZALL-", pszCode, pszEnd), 1);
    EXPECT_STREQ(pszCode, "NYZALL");
    EXPECT_EQ(builder.GetUGC(nullptr, pszCode, pszEnd), 0);
    // Reading stops at a code of other characters.
    EXPECT_EQ(builder.GetUGC("NYZ072-AB;;;;-", pszCode, pszEnd), 1);
    EXPECT_EQ(builder.GetUGC(nullptr, pszCode, pszEnd), 0);
    // Digits need a prefix read before them.
    SQLCmdMsg fresh(nullptr, nullptr, nullptr);
    // A new builder is needed here: the other one has already read prefixes, and a prefix stays in
    // the builder for the codes after it.
    EXPECT_EQ(fresh.GetUGC("074-", pszCode, pszEnd), 0);
}

TEST_F(NarrativeBuilderTest, TheExpiryGroupIsTakenOffTheLine)
{
    SQLCmdMsg base(nullptr, nullptr, nullptr);
    auto forecast = Make<SQLCmdMsg_36f>("FPUS51", "");
    // lBase is the expected time: 151600 gives the pinned time plus eight hours, a line without a
    // group gives 0, and 329999 gives -1 because there is no day 32. A bad group is still found
    // and still taken off the line.
    const struct {
        const char* pszLine;
        int iFound;
        int32_t lBase;
        const char* pszAfter;
    } cases[] = {
        {"NYZ072>075-078-151600-", 1, static_cast<int32_t>(k_lExpires), "NYZ072>075-078-"},
        {"NYZ072-073-", 0, 0, "NYZ072-073-"},
        {"NYZALL-", 0, 0, "NYZALL-"},
        {"NYZ072-329999-", 1, -1, "NYZ072-"},
        // Six characters that are no digits are a code: the line keeps it.
        {"NYZALL-NJZALL-", 0, 0, "NYZALL-NJZALL-"},
    };
    for (const auto& c : cases) {
        char szLine[64];
        std::snprintf(szLine, sizeof szLine, "%s", c.pszLine);
        // The odd starting value shows that a line without a group sets the result to 0 instead of
        // leaving it alone.
        int32_t lExpiry = 12345;
        EXPECT_EQ(base.SaveExpTime(lExpiry, szLine), c.iFound) << c.pszLine;
        EXPECT_EQ(lExpiry, c.lBase) << c.pszLine;
        EXPECT_STREQ(szLine, c.pszAfter);
        // Zone forecasts show two hours longer; a bad group stays bad.
        std::snprintf(szLine, sizeof szLine, "%s", c.pszLine);
        forecast->SaveExpTime(lExpiry, szLine);
        EXPECT_EQ(lExpiry, c.lBase > 0 ? c.lBase + 7200 : c.lBase) << c.pszLine;
    }
}

TEST_F(NarrativeBuilderTest, LinesEndInCarriageReturns)
{
    // A CR ends a line with or without an LF after it. The line of 1500 characters is cut to 1023
    // and its rest is dropped, so the next line read is AFTER.
    const std::string text = "ONE\r\nTWO\rTHREE\r\n" + std::string(1500, 'X') + "\r\nAFTER\r\nLAST";
    const char* pszCursor = text.c_str();
    char szLine[SQLCmdMsg::k_iLineSize];
    std::vector<std::string> lines;
    int n;
    // The result is the length of the line and turns negative at the end; an empty line gives 0
    // and must not end the loop.
    while ((n = SQLCmdMsg::GetLine(&pszCursor, szLine, sizeof szLine)) >= 0)
        lines.emplace_back(szLine, static_cast<size_t>(n));
    EXPECT_EQ(lines, (std::vector<std::string>{"ONE", "TWO", "THREE", std::string(1023, 'X'), "AFTER"}));
    EXPECT_STREQ(pszCursor, "LAST");  // a last line without CR is never read
    // A buffer of size 0 gives 0 even though text is left at the cursor.
    EXPECT_EQ(SQLCmdMsg::GetLine(&pszCursor, szLine, 0), 0);
}

TEST_F(NarrativeBuilderTest, ZoneForecastSegmentsWithTheirSelectsListsAndDumps)
{
    const std::string dump = m_dir.File("usNAR.txt");
    // The global keeps only the pointer, so the string has to live as long as the builder may
    // dump.
    pNarExpFile = const_cast<char*>(dump.c_str());
    DumpData = 1;
    // The dump lines begin with the last part of this path, "zfp.nw". The global points at a local
    // variable and is therefore reset at the end of the test.
    char szData[] = "/feed/zfp.nw";
    char* pszData = szData;
    g_ppcDataFile = &pszData;
    // Three segments: one complete, one whose UGC line continues on a second line, and one without
    // a forecast text.
    auto builder = Make<SQLCmdMsg_36f>(
        "FPUS51", Bulletin({"FPUS51 KOKX 150730", "ZFPOKX", "", "NYZ072>075-078-151600-", "NEW YORK-",
                            ".TODAY...SNOW. HIGH 30.", ".TONIGHT...CLEAR.", "$$", "", "NJZ001-003-", "004-151800-",
                            ".TODAY...RAIN \"HEAVY\".", "$$", "NYZ080-151600-", "NO TEXT LINE"}));
    const std::string err = m_dir.File("zfp.nw.err");

    ASSERT_GT(builder->BuildSQL(err.c_str()), 0);
    EXPECT_STREQ(builder->SelectText(),
                 "SELECT ALL WHERE loc_0000000_36f_ugc_address BETWEEN NYZ072 AND NYZ075 OR "
                 "loc_0000000_36f_ugc_address = NYZ078;");
    // The expiry is stored two hours later than the group says: 151600 becomes 151800.
    const std::string expiry = std::to_string(k_lExpires + 7200);
    EXPECT_EQ(std::string(builder->UpdateText()),
              "loc_0000000_36f_wmo_id KOKX; loc_0000000_36f_time_stamp " + std::to_string(k_lIssued) +
                  "; loc_0000000_36f_ugc_expiration_dtg " + expiry +
                  "; loc_0000000_36f_pil_id ZFP; loc_0000000_36f_forecast_text \".TODAY...SNOW. HIGH 30.\n"
                  ".TONIGHT...CLEAR.\"");
    EXPECT_EQ(builder->ExpTime(), k_lExpires + 7200);
    EXPECT_EQ(ItemsOf(*builder).size(), 5u);

    // The continued UGC line; quotes of the text are escaped in the list only.
    const int iSecond = builder->BuildSQL(err.c_str());
    ASSERT_GT(iSecond, 0);
    // A positive result is the length of the update list.
    EXPECT_EQ(iSecond, static_cast<int>(std::strlen(builder->UpdateText())));
    EXPECT_STREQ(builder->SelectText(),
                 "SELECT ALL WHERE loc_0000000_36f_ugc_address = NJZ001 OR "
                 "loc_0000000_36f_ugc_address = NJZ003 OR "
                 "loc_0000000_36f_ugc_address = NJZ004;");
    EXPECT_EQ(ItemsOf(*builder).back(),
              std::make_pair(std::string("loc_0000000_36f_forecast_text"), std::string(".TODAY...RAIN \"HEAVY\".")));
    EXPECT_NE(std::string(builder->UpdateText()).find("\".TODAY...RAIN \\\"HEAVY\\\".\""), std::string::npos);

    // A segment without its text: nothing to apply, the message ends.
    EXPECT_EQ(builder->BuildSQL(err.c_str()), 0);
    // The items of the segment before are cleared, so a caller cannot apply them a second time.
    EXPECT_TRUE(builder->Items().empty());
    EXPECT_EQ(builder->BuildSQL(err.c_str()), 0);

    // The third segment is dumped although nothing was built from it. The dump shows the expiry
    // group as sent, without the added two hours.
    EXPECT_EQ(ReadFile(dump),
              "zfp.nw:FPUS51:ZFP:151600,NYZ072>075,078\n"
              "zfp.nw:FPUS51:ZFP:151800,NJZ001,003,004\n"
              "zfp.nw:FPUS51:ZFP:151600,NYZ080\n");
    g_ppcDataFile = nullptr;
}

TEST_F(NarrativeBuilderTest, AContinuedLineMustGoOnWithAUGCLineAndFitTheBuffer)
{
    // The UGC line has no expiry group and the line after it is forecast text, so the segment
    // never gets one.
    auto builder = Make<SQLCmdMsg_36f>("FPUS51", Bulletin({"NYZ072-073-", ".TODAY...SNOW.", "$$"}));
    EXPECT_EQ(builder->BuildSQL(nullptr), 0);
    std::string longLine = "NYZ072-";
    // The loop stops at 7 + 4 * 249 = 1003 characters, which still fits one line. Joined with the
    // 31 characters of the next line it makes 1034, more than the 1023 a line can hold.
    while (longLine.size() < 1000)
        longLine += "073-";
    auto overlong = Make<SQLCmdMsg_36f>(
        "FPUS51", Bulletin({longLine.c_str(), "074-075-076-077-078-079-151600-", ".TODAY...SNOW.", "$$"}));
    EXPECT_EQ(overlong->BuildSQL(nullptr), 0);
}

TEST_F(NarrativeBuilderTest, ShortTermForecastNeedsItsNowLine)
{
    auto builder = Make<SQLCmdMsg_NOW>("FPUS75", Bulletin({"NYZ073-151000-", ".NOW...", "SNOW WILL END BY 10 AM.", "$$",
                                                           "NYZ074-151000-", "NOTHING NOW", "$$"}));
    ASSERT_GT(builder->BuildSQL(nullptr), 0);
    EXPECT_STREQ(builder->SelectText(), "SELECT ALL WHERE loc_0000000_NOW_ugc_address = NYZ073;");
    // The 7200 here is the group itself, 151000 being two hours after 150800; this family adds
    // nothing to the expiry.
    EXPECT_EQ(ItemsOf(*builder), (Items{{"loc_0000000_NOW_wmo_id", "KOKX"},
                                        {"loc_0000000_NOW_issue_dtg", std::to_string(k_lIssued)},
                                        {"loc_0000000_NOW_ugc_expiration_dtg", std::to_string(nartest::k_lNow + 7200)},
                                        {"loc_0000000_NOW_pil_id", "NOW"},
                                        {"loc_0000000_NOW_msg_text", ".NOW...\nSNOW WILL END BY 10 AM."}}));
    // The second segment has a valid UGC line but no .NOW line, so nothing is built from it.
    EXPECT_EQ(builder->BuildSQL(nullptr), 0);
}

TEST_F(NarrativeBuilderTest, AreaFamiliesChooseTheirKeyByTheCodesKind)
{
    // NYX001 is no county, zone or state: it adds no condition.
    auto warning = Make<SQLCmdMsg_WN>(
        "WFUS1", Bulletin({"NYC081>085-NYX001-NYZ072-151600-", "", "THE NATIONAL WEATHER SERVICE IN UPTON HAS ISSUED A",
                           "* TORNADO WARNING FOR...", "$$"}));
    ASSERT_GT(warning->BuildSQL(nullptr), 0);
    // The third letter of a code chooses the key: C gives the county key and Z the zone key.
    EXPECT_STREQ(warning->SelectText(),
                 "SELECT ALL WHERE loc_0000000_WN_County_Code BETWEEN NYC081 AND NYC085 OR "
                 "loc_0000000_WN_Zone_Code = NYZ072;");
    // The text starts at the line naming the weather service and includes the closing "$$". The
    // expiry is stored as sent, without the two hours of a zone forecast.
    EXPECT_EQ(std::string(warning->UpdateText()),
              "UPDATE loc_0000000_WN_Issue_Time=" + std::to_string(k_lIssued) +
                  "; UPDATE loc_0000000_WN_Exp_Time=" + std::to_string(k_lExpires) +
                  "; UPDATE loc_0000000_WN_msg_Text=\"THE NATIONAL WEATHER SERVICE IN UPTON HAS ISSUED A\n"
                  "* TORNADO WARNING FOR...\n$$\"");
    EXPECT_EQ(warning->BuildSQL(nullptr), 0);  // one segment

    // Without the line naming the weather service there is no text to start from, and nothing is
    // built.
    auto noText = Make<SQLCmdMsg_WN>("WFUS1", Bulletin({"NYC081-151600-", "A TORNADO WAS SEEN.", "$$"}));
    EXPECT_EQ(noText->BuildSQL(nullptr), 0);

    auto advisory = Make<SQLCmdMsg_AD>("WWUS35", Bulletin({"NYZ072>075-NYS001-151600-", "ICY ROADS.", "TAKE CARE."}));
    ASSERT_GT(advisory->BuildSQL(nullptr), 0);
    EXPECT_STREQ(advisory->SelectText(),
                 "SELECT ALL WHERE loc_0000000_AD_Zone_Code BETWEEN NYZ072 AND NYZ075 OR "
                 "loc_0000000_AD_State_Code = NYS001;");
    // An advisory's text starts directly after its UGC line, hence the leading line break, and it
    // needs no closing "$$". No expiry item is stored.
    EXPECT_EQ(ItemsOf(*advisory), (Items{{"loc_0000000_AD_Issue_Time", std::to_string(k_lIssued)},
                                         {"loc_0000000_AD_Msg_Text", "\nICY ROADS.\nTAKE CARE."}}));
    EXPECT_EQ(advisory->BuildSQL(nullptr), 0);

    auto bare = Make<SQLCmdMsg_AD>("WWUS35", Bulletin({"NYZ072-151600-"}));
    // A UGC line on its own is enough for an advisory, which then carries an empty text; a warning
    // without its text is refused.
    ASSERT_GT(bare->BuildSQL(nullptr), 0);
    EXPECT_EQ(ItemsOf(*bare).back().second, "");
}

TEST_F(NarrativeBuilderTest, WatchNamesComeFromTheArealOutlineLine)
{
    auto watch =
        Make<SQLCmdMsg_WT>("WWUS32", Bulletin({"WWUS32 KWNS 150730", "NYC005-047-151600-", "BULLETIN",
                                               "AREAL OUTLINE FOR SEVERE THUNDERSTORM WATCH NUMBER 45", "$$"}));
    ASSERT_GT(watch->BuildSQL(nullptr), 0);
    EXPECT_STREQ(watch->SelectText(),
                 "SELECT ALL WHERE loc_0000000_WT_County_Code = NYC005 OR "
                 "loc_0000000_WT_County_Code = NYC047;");
    // The watch name is taken from the outline line without its number: "SEVERE THUNDERSTORM WATCH
    // NUMBER 45" gives "SEVERE THUNDERSTORM WATCH".
    EXPECT_EQ(std::string(watch->UpdateText()),
              "UPDATE loc_0000000_WT_Issue_Time=" + std::to_string(k_lIssued) +
                  "; UPDATE loc_0000000_WT_Msg_Text=\"SEVERE THUNDERSTORM WATCH HAS BEEN ISSUED BY THE NATIONAL "
                  "WEATHER SERVICE UNTIL \"");
    EXPECT_EQ(watch->BuildSQL(nullptr), 0);  // no further UGC and outline lines

    // StringIn gives 0 when the words are found and 1 when they are not. Runs of blanks and tabs
    // separate words like a single blank, and the name is plain "WATCH" when nothing follows the
    // words.
    const struct {
        const char* pszLine;
        int iResult;
        const char* pszName;
    } cases[] = {
        {"AREAL OUTLINE FOR", 0, "WATCH"},
        {"THE AREAL OUTLINE", 0, "WATCH"},  // ends in a match of an earlier word
        {"AREAL OUTLINE OF THE WATCH", 1, nullptr},
        {"AREAL   OUTLINE\tFOR TORNADO WATCH 12", 0, "TORNADO WATCH"},
        {"NO OUTLINE HERE", 1, nullptr},
    };
    for (const auto& c : cases) {
        // A new builder for each case, so a name found earlier cannot hide a missing one.
        SQLCmdMsg_WT probe(nullptr, nullptr, nullptr);
        EXPECT_EQ(probe.StringIn(c.pszLine, "AREAL OUTLINE FOR"), c.iResult) << c.pszLine;
        if (c.pszName != nullptr)
            EXPECT_STREQ(probe.WatchName(), c.pszName) << c.pszLine;
        else
            EXPECT_EQ(probe.WatchName(), nullptr) << c.pszLine;
    }
    // A watch name is cut to its buffer.
    SQLCmdMsg_WT probe(nullptr, nullptr, nullptr);
    std::string line = "AREAL OUTLINE FOR";
    // The 300 words add 3900 characters. The line still counts as found, and only the name is cut,
    // to k_iMaxWatchName characters before its terminator.
    for (int i = 0; i < 300; ++i)
        line += " VERYLONGWORD";
    EXPECT_EQ(probe.StringIn(line.c_str(), "AREAL OUTLINE FOR"), 0);
    EXPECT_EQ(std::strlen(probe.WatchName()), SQLCmdMsg_WT::k_iMaxWatchName);

    // The UGC line is valid, but without an outline line there is no watch name and nothing is
    // built.
    auto noOutline = Make<SQLCmdMsg_WT>("WWUS32", Bulletin({"NYC005-151600-", "A WATCH.", "$$"}));
    EXPECT_EQ(noOutline->BuildSQL(nullptr), 0);
}

}  // namespace
