// The narrative parser end to end: NW data files of typed bulletins read
// against a seeded record database and word database in a temporary
// folder, with the segments that address this unit written through the
// select-command interpreter.
#include "update/ingest/USNarParser.h"

#include "foundation/db/tests/DbTestSupport.h"
#include "foundation/select/Select.h"
#include "update/ingest/IngestStartup.h"
#include "update/ingest/tests/NarrativeFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using dbtest::MakeDif;
using nartest::Bulletin;
using nartest::Frame;
using nartest::Records;
using USDefs::Narrative::Message;

namespace {

using Difs = DifTable<DB_CTree>;
// The pinned clock stands at 08:00 UTC on the 15th. Half an hour earlier is 07:30, written 150730
// in the bulletins; eight hours later is 16:00, written 151600.
constexpr time_t k_lIssued = nartest::k_lNow - 1800;    // 150730
constexpr time_t k_lExpires = nartest::k_lNow + 28800;  // 151600

// Two segments, each closed by "$$". The range NYZ072>075 covers the unit's zone NYZ073, while
// NYZ078>081 does not. The address NYZ0781 has four digits and is malformed, so it ends up in the
// error file and the line after it supplies the address.
const std::string k_zfp = Bulletin(
    {"FPUS51 KOKX 150730", "ZFPOKX", "", "ZONE FORECAST PRODUCT", "NATIONAL WEATHER SERVICE NEW YORK NY",
     "230 AM EST FRI JAN 15 2027", "", "NYZ072>075-151600-",
     "NEW YORK (MANHATTAN)-BRONX-RICHMOND (STATEN ISLAND)-KINGS (BROOKLYN)-", "230 AM EST FRI JAN 15 2027",
     ".TODAY...SNOW LIKELY IN NEW YORK. HIGHS AROUND 30.", ".TONIGHT...CLOUDY. LOWS 20 TO 25.", "$$", "",
     "NYZ0781-151600-", "NYZ078>081-151600-", "SOUTHWEST SUFFOLK-", ".TODAY...RAIN ON LONG ISLAND. HIGHS 38.", "$$"});

// This segment expires at 151000, which is 10:00 UTC and so k_lNow + 7200.
const std::string k_now =
    Bulletin({"FPUS75 KOKX 150730", "NOWOKX", "", "SHORT TERM FORECAST", "NATIONAL WEATHER SERVICE NEW YORK NY",
              "230 AM EST FRI JAN 15 2027", "", "NYZ072>075-151000-", ".NOW...",
              "SNOW WILL CONTINUE ACROSS NEW YORK THROUGH 5 AM.", "$$"});

// Addressed by county instead of zone: NYC081>085 covers the unit's NYC083. The lines before "THE
// NATIONAL WEATHER SERVICE" do not reach the stored text.
const std::string k_tor = Bulletin(
    {"WFUS1 KOKX 150730", "TOROKX", "NYC081>085-151600-", "/O.NEW.KOKX.TO.W.0001.270115T0730Z-270115T1600Z/", "",
     "BULLETIN - EAS ACTIVATION REQUESTED", "TORNADO WARNING", "THE NATIONAL WEATHER SERVICE IN UPTON HAS ISSUED A",
     "* TORNADO WARNING FOR...", "  QUEENS COUNTY IN SOUTHEAST NEW YORK...", "$$"});

const std::string k_sps = Bulletin({"WWUS35 KOKX 150730", "SPSOKX", "", "NYZ072>075-151600-",
                                    "NEW YORK (MANHATTAN)-BRONX-", "...SLIPPERY ROADS THIS MORNING...", "$$"});

// A list rather than a range: the bare 083 takes over the prefix NYC from the entry before it,
// which makes it the unit's county.
const std::string k_sls = Bulletin({"WWUS32 KWNS 150730", "SLSNY", "", "SEVERE THUNDERSTORM WATCH NUMBER 45",
                                    "NATIONAL WEATHER SERVICE NORMAN OK", "NYC081-083-151600-",
                                    "/O.NEW.KWNS.SV.A.0045.270115T0730Z-270115T1600Z/", "",
                                    "AREAL OUTLINE FOR SEVERE THUNDERSTORM WATCH NUMBER 45", "$$"});

// The address does cover the unit, so the unknown heading alone is what keeps this bulletin from
// being written.
const std::string k_unknown = Bulletin({"SXUS99 KOKX 150730", "RWROKX", "NYZ072>075-151600-", "ROUNDUP.", "$$"});

// A file that cannot be opened reads as an empty string, so a missing dump or error file shows up
// as a failed comparison.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class NarrativeParserTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The word database lies at "../database/caps/capitals" from the
        // working folder.
        std::filesystem::create_directories(m_dir.File("work"));
        std::filesystem::create_directories(m_dir.File("database/caps"));
        std::filesystem::create_directories(m_dir.File("feed"));
        // The working folder belongs to the whole process, so TearDown has to put it back for the
        // tests that follow.
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(m_dir.File("work"));
        // Runs until TearDown collects it. Google Test allows one stdout capture at a time, so
        // tests of this fixture cannot start their own.
        testing::internal::CaptureStdout();
        {
            // The inner scope closes the word database before the parser opens the same path.
            CapitalTable<DB_CTree> words(capitals::k_szWordDatabase);
            ASSERT_EQ(words.Error(), k_iDbOk);
            AddWord(words, "NEW YORK", "New York");
            AddWord(words, "LONG ISLAND", "Long Island");
        }
        m_pDifs = std::make_unique<Difs>(m_dir.File("vek_dif").c_str());
        ASSERT_EQ(m_pDifs->Error(), k_iDbOk);
        // The warning, advisory and watch families know the unit by county, zone and state; the
        // forecast and NOW records below hold a single zone address.
        for (const char* pszFamily : {"WN", "AD", "WT"}) {
            Put(std::string("loc_0000000_") + pszFamily + "_County_Code", "NYC083");
            Put(std::string("loc_0000000_") + pszFamily + "_Zone_Code", "NYZ073");
            Put(std::string("loc_0000000_") + pszFamily + "_State_Code", "NYS036");
        }
        Put("loc_0000000_36f_ugc_address", "NYZ073");
        Put("loc_0000000_NOW_ugc_address", "NYZ073");
        m_dump = m_dir.File("usNAR.txt");
        // A global pointer into m_dump's own buffer: m_dump must not be reassigned while it is
        // set, and TearDown clears it before the string goes away.
        pNarExpFile = m_dump.data();
        // Set anew for each test, so a test that switches the dump off does not affect the next
        // one.
        DumpData = 1;
        // The parser reports the opened word database on stderr while it is constructed; the first
        // test checks that line.
        testing::internal::CaptureStderr();
        m_parser = std::make_unique<USNarParser>();
        m_stderr = testing::internal::GetCapturedStderr();
        m_selector = std::make_unique<Select>(m_pDifs.get());
    }
    // Users go before what they use: the selector holds a raw pointer to the record database, so
    // it is released before m_pDifs.
    void TearDown() override
    {
        m_selector.reset();
        m_parser.reset();
        pNarExpFile = nullptr;
        m_pDifs.reset();
        const std::string printed = testing::internal::GetCapturedStdout();
        // The collected output is replayed for a failed test only, which keeps passing runs quiet.
        if (HasFailure())
            std::fputs(printed.c_str(), stderr);
        // Leaves the temporary folder before m_dir is destroyed.
        std::filesystem::current_path(m_previous);
    }
    // The assertion in this helper ends the helper, not its caller; SetUp goes on to the next
    // word, but the test is marked as failed.
    static void AddWord(CapitalTable<DB_CTree>& words, const char* pszPhrase, const char* pszWritten)
    {
        CAPITALS entry{};
        std::strncpy(entry.szPhrase, pszPhrase, sizeof entry.szPhrase - 1);
        std::strncpy(entry.szCapitalized, pszWritten, sizeof entry.szCapitalized - 1);
        ASSERT_EQ(words.Update(pszPhrase, entry), k_iDbOk);
    }
    void Put(const std::string& key, const std::string& value)
    {
        ASSERT_EQ(m_pDifs->Update(key.c_str(), MakeDif(key.c_str(), value.c_str())), k_iDbOk);
    }
    // The name matters, because it begins the dump lines and an existing file of that name is
    // overwritten.
    std::string WriteData(const std::string& bytes, const char* pszName = "feed.nw")
    {
        const std::string path = m_dir.File(std::string("feed/") + pszName);
        // The unnamed stream closes at the end of this statement, so the bytes are in the file
        // before a parser opens it.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Parses the whole file, applying every segment; the results of Parse
    // and of each apply, in order ("w" written, "-" not for this unit).
    std::string Ingest(const std::string& path)
    {
        std::string results;
        int iResult;
        // A negative result ends the file. Zero means a message came to its end or had nothing to
        // apply; a positive result means a segment is ready for ApplySegment.
        while ((iResult = m_parser->Parse(vek::CommandLinePath(path.c_str()))) >= 0) {
            if (iResult == 0) {
                results += '0';
                continue;
            }
            const int iApplied = m_parser->ApplySegment(*m_selector, m_pDifs.get());
            // An unexpected apply result becomes '!', which none of the expected strings contain,
            // so it fails the comparison instead of passing unnoticed.
            results += iApplied == USNarParser::k_iSegmentWritten ? 'w' : iApplied == 0 ? '-' : '!';
        }
        return results;
    }
    // The record's text, or "(none)"; its expiry through riExpires.
    std::string Get(const std::string& key, uint32_t* pulExpires = nullptr)
    {
        DIF record;
        // A missing record leaves *pulExpires untouched, so the caller must give it a starting
        // value.
        if (m_pDifs->GetRec(key.c_str(), &record) != k_iDbOk)
            return "(none)";
        if (pulExpires != nullptr)
            *pulExpires = record.ulExpirationDate;
        return record.szData;
    }

    // Declared first, so the clock is pinned before the other members exist and stays pinned until
    // they are gone.
    nartest::PinnedClock m_clock;
    dbtest::TempDir m_dir;
    std::filesystem::path m_previous;
    std::unique_ptr<Difs> m_pDifs;
    std::string m_dump;
    std::string m_stderr;
    std::unique_ptr<USNarParser> m_parser;
    std::unique_ptr<Select> m_selector;
};

TEST_F(NarrativeParserTest, OnlyTheSegmentsForThisUnitAreWritten)
{
    EXPECT_EQ(m_stderr, "Capital Text Database ../database/caps/capitals opened.\n");
    // Each bulletin has its own message number, so the parts of one are not joined to the next.
    const std::string path = WriteData(Records(1, k_zfp) + Records(2, k_now) + Records(3, k_tor) + Records(4, k_sps) +
                                       Records(5, k_sls) + Records(6, k_unknown));
    // Zone forecast: two segments (the second elsewhere), then its end; one
    // segment and the end for each of the others; the unknown heading is skipped.
    EXPECT_EQ(Ingest(path), "w-0w0w0w0w00");

    uint32_t ulExpires = 0;
    // The stored forecast starts at the first period line, without the area names and the local
    // time. CR LF becomes a line feed, and the end of the text becomes one blank.
    EXPECT_EQ(Get("loc_0000000_36f_forecast_text", &ulExpires),
              ".Today...Snow likely in New York. Highs around 30.\n.Tonight...Cloudy. Lows 20 to 25. ");
    // Forecasts are kept two hours past their stamp: 151600 gives 18:00 UTC. The same value is
    // stored as text in the expiration record.
    EXPECT_EQ(ulExpires, static_cast<uint32_t>(k_lExpires + 7200));
    EXPECT_EQ(Get("loc_0000000_36f_wmo_id"), "KOKX");
    EXPECT_EQ(Get("loc_0000000_36f_time_stamp"), std::to_string(k_lIssued));
    EXPECT_EQ(Get("loc_0000000_36f_ugc_expiration_dtg"), std::to_string(k_lExpires + 7200));
    EXPECT_EQ(Get("loc_0000000_36f_pil_id"), "ZFP");

    EXPECT_EQ(Get("loc_0000000_NOW_msg_text", &ulExpires),
              ".Now...\nSnow will continue across New York through 5 am. ");
    // No two hours are added here; this is the stamp 151000 itself.
    EXPECT_EQ(ulExpires, static_cast<uint32_t>(nartest::k_lNow + 7200));
    EXPECT_EQ(Get("loc_0000000_NOW_pil_id"), "NOW");

    // Warnings keep their capitals and the closing "$$"; sentence case is applied to the forecast
    // and NOW texts.
    EXPECT_EQ(Get("loc_0000000_WN_msg_Text", &ulExpires),
              "THE NATIONAL WEATHER SERVICE IN UPTON HAS ISSUED A\n* TORNADO WARNING FOR...\n"
              "  QUEENS COUNTY IN SOUTHEAST NEW YORK...\n$$");
    EXPECT_EQ(ulExpires, static_cast<uint32_t>(k_lExpires));
    EXPECT_EQ(Get("loc_0000000_WN_Exp_Time"), std::to_string(k_lExpires));
    EXPECT_EQ(Get("loc_0000000_WN_Issue_Time"), std::to_string(k_lIssued));

    // The advisory text begins right after the address line, hence the leading line feed, and it
    // keeps the area names.
    EXPECT_EQ(Get("loc_0000000_AD_Msg_Text"), "\nNEW YORK (MANHATTAN)-BRONX-\n...SLIPPERY ROADS THIS MORNING...\n$$");
    EXPECT_EQ(Get("loc_0000000_WT_Msg_Text"),
              "SEVERE THUNDERSTORM WATCH HAS BEEN ISSUED BY THE NATIONAL WEATHER SERVICE UNTIL ");

    // Each known bulletin opens with a blank line and its heading fields. Segment lines follow
    // even for NYZ078>081, which was not written, so the dump shows what was parsed rather than
    // what was stored. The unknown heading leaves no line.
    EXPECT_EQ(ReadFile(m_dump),
              "\nfeed.nw:FPUS51,KOKX,150730,ZFPOKX\n"
              "feed.nw:FPUS51:ZFP:151600,NYZ072>075\n"
              "feed.nw:FPUS51:ZFP:151600,NYZ078>081\n"
              "\nfeed.nw:FPUS75,KOKX,150730,NOWOKX\n"
              "feed.nw:FPUS75:NOW:151000,NYZ072>075\n"
              "\nfeed.nw:WFUS1,KOKX,150730,TOROKX\n"
              "feed.nw:WFUS1:TOR:151600,NYC081>085\n"
              "\nfeed.nw:WWUS35,KOKX,150730,SPSOKX\n"
              "feed.nw:WWUS35:SPS:151600,NYZ072>075\n"
              "\nfeed.nw:WWUS32,KWNS,150730,SLSNY\n");
    // The rejected address is written beside the data file, without a line end.
    EXPECT_EQ(ReadFile(path + ".err"), "NYZ0781-151600-");
}

TEST_F(NarrativeParserTest, BulletinTextNeverChoosesTheRecordsItWrites)
{
    // The quote would close a string in the select command and each semicolon would end a
    // statement, so the rest would run as commands if the text were pasted in as it stands. Both
    // forms of assignment are tried, with and without UPDATE.
    const std::string zfp =
        Bulletin({"FPUS51 KOKX 150730", "ZFPOKX", "NYZ073-151600-",
                  ".TODAY...SNOW\"; loc_0000000_evil 1; UPDATE loc_0000000_evil2=2;", "loc_0000000_evil3 3;", "$$"});
    const std::string sps = Bulletin(
        {"WWUS35 K;OX 150730", "SPSOKX", "NYZ073-151600-", "\"; UPDATE loc_0000000_evil4=4; loc_0000000_evil5 5;"});
    const std::string path = WriteData(Records(1, zfp) + Records(2, sps));
    EXPECT_EQ(Ingest(path), "w0w0");
    // One key for each statement hidden in the texts, plus UPDATE in case that word were taken for
    // a key.
    for (const char* pszKey : {"loc_0000000_evil", "loc_0000000_evil2", "loc_0000000_evil3", "loc_0000000_evil4",
                               "loc_0000000_evil5", "UPDATE"})
        EXPECT_EQ(Get(pszKey), "(none)") << pszKey;
    // The quote and the semicolons survive as plain characters; sentence case alone has changed
    // the text.
    EXPECT_EQ(Get("loc_0000000_36f_forecast_text"),
              ".Today...Snow\"; loc_0000000_evil 1; update loc_0000000_evil2=2;\nloc_0000000_evil3 3; ");
    EXPECT_EQ(Get("loc_0000000_AD_Msg_Text"), "\n\"; UPDATE loc_0000000_evil4=4; loc_0000000_evil5 5;");
    // A station word that is no plain identifier is not taken.
    ASSERT_NE(m_parser->LastMessage(), nullptr);
    EXPECT_STREQ(m_parser->LastMessage()->GetIssueStation(), "");
}

TEST_F(NarrativeParserTest, AValueLongerThanARecordHoldsIsCut)
{
    std::string sps = Bulletin({"WWUS35 KOKX 150730", "SPSOKX", "NYZ073-151600-"});
    // Each line is stored as 52 characters with its line feed, so 60 of them make 3120, well above
    // the 2047 that are kept. The cut takes the tail and leaves the beginning whole.
    for (int i = 0; i < 60; ++i)
        sps += "...ROADS REMAIN ICY ACROSS THE AREA THIS MORNING...\r\n";
    EXPECT_EQ(Ingest(WriteData(Records(1, sps))), "w0");
    const std::string text = Get("loc_0000000_AD_Msg_Text");
    EXPECT_EQ(text.size(), 2047u);
    EXPECT_EQ(text.substr(0, 40), "\n...ROADS REMAIN ICY ACROSS THE AREA THI");
}

TEST_F(NarrativeParserTest, MalformedAndTruncatedFilesLeaveTheRecordsUntouched)
{
    // Planted beforehand, so that a write of any kind would be seen.
    Put("loc_0000000_36f_forecast_text", "OLD");
    const std::string records = Records(1, k_zfp);
    // The first case leaves the last record shorter than its length byte promises. The second
    // removes that record whole: rfind lands on its "NW", and one byte before it is the length
    // byte.
    const struct {
        const char* pszWhat;
        std::string bytes;
    } cases[] = {
        {"cut inside a payload", records.substr(0, records.size() - 10)},
        {"no last part", records.substr(0, records.rfind("NW") - 1)},
        {"no frame at all", "FPUS51 KOKX 150730\r\nNYZ073-151600-\r\n.TODAY...SNOW.\r\n$$\r\n"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        const std::string path = WriteData(c.bytes, "bad.nw");
        // An empty result means the very first Parse was negative: a bulletin without its last
        // part delivers none of its segments, not even a complete first one.
        EXPECT_EQ(Ingest(path), "") << c.pszWhat;
        // Read again from the start by the same name.
        EXPECT_EQ(m_parser->Parse(vek::CommandLinePath(path.c_str())), -1) << c.pszWhat;
        EXPECT_EQ(Get("loc_0000000_36f_forecast_text"), "OLD") << c.pszWhat;
    }
    EXPECT_EQ(m_parser->Parse(vek::CommandLinePath(m_dir.File("feed/missing.nw").c_str())), -1);
}

TEST_F(NarrativeParserTest, FramesAreFoundJoinedInOrderAndBounded)
{
    const std::string overlong(120, 'Y');
    // Message 7 jumps from part 1 to part 3, and the gap does not stop it from being joined. The
    // short frame's length of 4 covers "NW" and a message number but no part number; its size is
    // given explicitly because it contains a zero byte.
    const std::string path =
        WriteData(std::string("\x20HO garbage before") + Frame(7, 1, false, "WHUS56 KOKX 150730\r\n") +
                  std::string("\x04NW\x00\x01", 5) +  // too short for its numbers: skipped
                  Frame(7, 3, true, "LINE3\r\n") + Frame(8, 2, false, "LINE2\r\n") + Frame(8, 4, false, overlong) +
                  Frame(8, 5, true, "\r\n"));
    // The coastal flood warning of this heading has no builder.
    EXPECT_EQ(m_parser->Parse(vek::CommandLinePath(path.c_str())), 0);
    ASSERT_NE(m_parser->LastMessage(), nullptr);
    EXPECT_STREQ(m_parser->LastMessage()->GetText(), "WHUS56 KOKX 150730\r\nLINE3\r\n");
    EXPECT_EQ(m_parser->LastMessage()->GetId(), 57);
    EXPECT_EQ(m_parser->LastMessage()->GetIssueTime(), k_lIssued);
    // Part 2 began the next message; a text above 112 bytes is cut.
    EXPECT_EQ(m_parser->Parse(vek::CommandLinePath(path.c_str())), 0);
    // The 120 letters of part 4 are cut to 112, and part 5 still follows directly behind them.
    EXPECT_EQ(std::string(m_parser->LastMessage()->GetText()), "LINE2\r\n" + std::string(112, 'Y') + "\r\n");
    EXPECT_EQ(m_parser->Parse(vek::CommandLinePath(path.c_str())), -1);
}

TEST_F(NarrativeParserTest, FramingResults)
{
    // The second record announces 255 bytes, but the file ends four bytes after the length byte.
    const std::string path = WriteData(Frame(1, 1, false, "AB") + std::string("\xffNW", 3) + "xy");
    ASSERT_EQ(m_parser->SetFile(vek::CommandLinePath(path.c_str())), 1);
    // The same file is still in use, so it is not opened again and reading would continue where it
    // stands.
    EXPECT_EQ(m_parser->SetFile(vek::CommandLinePath(path.c_str())), 0);
    // A one-byte length cannot exceed 255, so this buffer holds the contents of a whole record.
    unsigned char buffer[257];
    EXPECT_EQ(m_parser->EQLREC(buffer, 3), -2);  // longer than the buffer: left unread
    // The refused record is not offered again; this call already meets the truncated one.
    EXPECT_EQ(m_parser->EQLREC(buffer, sizeof buffer), -3);
    EXPECT_EQ(m_parser->EQLREC(buffer, sizeof buffer), -1);
    EXPECT_EQ(m_parser->SetFile(vek::CommandLinePath(path.c_str())), 1);  // used up: opened again
    // The length byte says 8; the result leaves out the two bytes of "NW".
    EXPECT_EQ(m_parser->EQLREC(buffer, sizeof buffer), 6);
    NW_Rec rec;
    // The bytes as they follow "NW": 0 and 12 make message 12. In 0x80 the top bit is the last
    // flag, and the remaining seven bits with the 3 make part 3.
    const unsigned char raw[] = {0, 12, 0x80, 3, 'A', 'B'};
    EXPECT_EQ(m_parser->ProcessRecord(rec, raw, sizeof raw), 1);
    EXPECT_EQ(rec.iMessage, 12);
    EXPECT_EQ(rec.iPart, 3);
    EXPECT_EQ(rec.iLast, 1);
    std::ostringstream out;
    out << rec;
    // The 8 is the six raw bytes plus "NW", the same count a length byte would hold.
    EXPECT_EQ(out.str(), "8, NW, 12, 3, \"AB\", 1,\n");
}

TEST_F(NarrativeParserTest, TheHeadingLineIsFoundNearTheTop)
{
    DumpData = 0;
    // Three outcomes: a positive id for a known heading, -1 when words were found but no known
    // heading near the top, and 0 when there is no usable line. An overlong station does not spoil
    // the id; the station just stays empty.
    const struct {
        const char* pszWhat;
        std::string text;
        int iId;
        const char* pszStation;
    } cases[] = {
        {"after two blank lines", "\r\n\r\nFPUS51 KOKX 150730\r\n", 7, "KOKX"},
        {"second line", "ZCZC\r\nWFUS1 KOKX 150730\r\n", 28, "KOKX"},
        {"three lines down", "ZCZC\r\nONE\r\nTWO\r\nFPUS51 KOKX 150730\r\n", -1, ""},
        {"no closing CR", "FPUS51 KOKX 150730", 0, ""},
        {"no words", "\r\n   \r\n", 0, ""},
        {"two words", "FPUS51 KOKX\r\n", 7, "KOKX"},
        {"overlong station", "FPUS51 KOKXKOKXKO 150730\r\n", 7, ""},
    };
    for (const auto& c : cases) {
        Message message(c.text.c_str());
        EXPECT_EQ(m_parser->CheckMessage(&message), c.iId) << c.pszWhat;
        // The message takes an id on success only, so results 0 and -1 both leave it at its
        // starting value.
        EXPECT_EQ(message.GetId(), c.iId > 0 ? c.iId : -1) << c.pszWhat;
        EXPECT_STREQ(message.GetIssueStation(), c.pszStation) << c.pszWhat;
    }
    Message empty("");
    EXPECT_EQ(m_parser->CheckMessage(&empty), 0);

    // With the dump on, the product line adds a fourth field unless it is empty.
    DumpData = 1;
    const std::string dataPath = WriteData("", "head.nw");
    // Dump lines begin with the current file's name, so one is set first. The file is empty
    // because CheckMessage works on the message handed to it.
    ASSERT_EQ(m_parser->SetFile(vek::CommandLinePath(dataPath.c_str())), 1);
    // The line straight after the heading counts as the product line. It is blank here, and the
    // address below it is not used in its place.
    Message three("FPUS51 KOKX 150730\r\n\r\nNYZ073-151600-\r\n");
    EXPECT_EQ(m_parser->CheckMessage(&three), 7);
    Message four("FPUS51 KOKX 150730\r\nZFPOKX  \r\n");
    EXPECT_EQ(m_parser->CheckMessage(&four), 7);
    EXPECT_EQ(ReadFile(m_dump), "\nhead.nw:FPUS51,KOKX,150730\n\nhead.nw:FPUS51,KOKX,150730,ZFPOKX\n");
}

TEST_F(NarrativeParserTest, TheKindChoosesTheBuilder)
{
    const struct {
        int iId;
        const char* pszBuilder;
    } cases[] = {
        {4, "36f"},   // FPCA42
        {19, "NOW"},  // reached by id only
        {29, "WN"},   // WOHW42
        {40, "WN"},   // WGCA42
        {39, "WN"},   // FFW
        {58, "WT"},   // WWCA42
        {89, "AD"},   // high surf, no code
        {87, "AD"},   // coastal flood, short type "ad"
        {57, ""},     // coastal flood, short type "wn": none
        {-1, ""},
    };
    USDefs::Narrative::MessageProperty kinds;
    for (const auto& c : cases) {
        Message message("");
        // Setting the id directly reaches kinds that no heading search returns, such as 19.
        message.SetId(c.iId);
        // The caller owns the returned builder. It is declared after the message, so it is
        // destroyed first.
        std::unique_ptr<SQLCmdMsg> builder(m_parser->BuildSQLCmdMsg(&message, kinds, nullptr));
        // dynamic_cast of a null pointer gives null, so a missing builder falls through the chain
        // and leaves this empty.
        std::string kind;
        if (dynamic_cast<SQLCmdMsg_36f*>(builder.get()) != nullptr)
            kind = "36f";
        else if (dynamic_cast<SQLCmdMsg_NOW*>(builder.get()) != nullptr)
            kind = "NOW";
        else if (dynamic_cast<SQLCmdMsg_WN*>(builder.get()) != nullptr)
            kind = "WN";
        else if (dynamic_cast<SQLCmdMsg_AD*>(builder.get()) != nullptr)
            kind = "AD";
        else if (dynamic_cast<SQLCmdMsg_WT*>(builder.get()) != nullptr)
            kind = "WT";
        EXPECT_EQ(kind, c.pszBuilder) << c.iId;
    }
    EXPECT_EQ(m_parser->BuildSQLCmdMsg(nullptr, kinds, nullptr), nullptr);
}

}  // namespace
