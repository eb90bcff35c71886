// Crawl files to records and the crawl rotation, the today/tomorrow
// indicator and the expiry of the first day's low temperature.
#include "engine/derived/Preload.h"
#include "engine/derived/tests/DerivedTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using derivedtest::DerivedTest;
using derivedtest::EngineTime;

// Runs a Preload against the program's one record database and checks the records it writes and
// the text it prints. The crawl test writes files under the script root and calls UpdateCrawl once
// per step; the other two pin the clock with EngineTime, fill in records and call
// CalcConfigureData, which handles both the indicator and the low temperature. Records outlive a
// test, so each test sets or deletes what it depends on. Stamps are preset to "old" so that a
// write, or its absence, can be seen.
constexpr time_t k_tFriday = 1718960400;    // 2024-06-21 09:00 UT
constexpr time_t k_tSaturday = 1719046800;  // 2024-06-22 09:00 UT

class PreloadTest : public DerivedTest {
protected:
    // Leaves exactly the given crawl files (number to text).
    static void WriteCrawls(const std::map<int, std::string>& files)
    {
        // The filesystem calls need the translated path, while WriteFile takes the path as the
        // script names it.
        const std::string folder = scripttest::FileOf("/zdn/data/crawl");
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        for (const auto& file : files) {
            char szName[64];
            std::snprintf(szName, sizeof szName, "/zdn/data/crawl/crawl_%02d", file.first);
            scripttest::WriteFile(szName, file.second);
        }
    }
};

TEST_F(PreloadTest, CrawlRotation)
{
    const std::string longText(3000, 'x');
    struct Case {
        std::map<int, std::string> files;
        std::vector<std::string> shown;
    };
    // Numbers without text get no turn: with files 1, 2 (empty) and 12 the steps show 12, 1, 12,
    // so number 1 comes up only after the wrap. With no files, each step still succeeds and shows
    // an empty text.
    const Case cases[] = {
        {{{3, "three"}, {7, "seven"}}, {"three", "seven", "three", "seven"}},
        {{{5, "five"}}, {"five", "five", "five"}},
        {{{1, "one"}, {2, ""}, {12, "twelve"}}, {"twelve", "one", "twelve"}},
        {{}, {"", ""}},
        {{{4, "#alias"}}, {" #alias"}},
        {{{9, longText}}, {longText.substr(0, engine::Preload::k_iCrawlBytes)}},
    };
    for (const Case& c : cases) {
        WriteCrawls(c.files);
        // One Preload serves all steps of a case, so the rotation carries on from step to step;
        // the next case begins with a new one.
        engine::Preload preload;
        std::vector<std::string> shown;
        for (size_t i = 0; i < c.shown.size(); ++i) {
            Quiet([&] { EXPECT_EQ(preload.UpdateCrawl(), 1); });
            shown.push_back(Get("local_current_ad_text_crawl"));
        }
        EXPECT_EQ(shown, c.shown) << c.files.size() << " files";
        // Each slot is checked, not just those with a file: slots 3 and 7 of the first case must
        // read empty in the second, not keep their old text.
        for (int n = 1; n <= engine::Preload::k_iCrawls; ++n) {
            char szName[32];
            std::snprintf(szName, sizeof szName, "local_crawl_%02d", n);
            const auto file = c.files.find(n);
            const std::string text =
                file == c.files.end() ? "" : file->second.substr(0, engine::Preload::k_iCrawlBytes);
            // A record value that begins with '#' is an alias of another record, so such a text is
            // stored behind a space to stay plain text.
            EXPECT_EQ(Get(szName), !text.empty() && text[0] == '#' ? " " + text : text) << szName;
        }
    }
}

TEST_F(PreloadTest, TodayTomorrowIndicator)
{
    struct Case {
        time_t tNow;
        const char* pszFirstDay;
        const char* pszIndicator;
    };
    // The result is 10 when the first day is today, 11 when it is tomorrow, and otherwise the
    // weekday modulo 7: 9 gives 2. On Saturday (6) tomorrow wraps to 0. Cut to 32 bits, 4294967296
    // would be 0; held at 2147483647 it gives 1.
    const Case cases[] = {
        {k_tFriday, "5", "10"}, {k_tFriday, "6", "11"},   {k_tFriday, "2", "2"},
        {k_tFriday, "9", "2"},  {k_tSaturday, "0", "11"}, {k_tSaturday, "6", "10"},
        // Past int: held to its end, 2147483647, a Monday.
        {k_tFriday, "4294967296", "1"},
    };
    for (const Case& c : cases) {
        EngineTime engineTime(c.tNow, "UTC");
        Put("s_001mf_day_00_name", c.pszFirstDay);
        // An empty indicator differs from every expected result, so the first call has to write.
        Put("s_001mf_today_tomorrow", "");
        Put("s_001mf_last_FE_stamp", "old");
        engine::Preload preload;
        Quiet([&] { preload.CalcConfigureData(); });
        EXPECT_EQ(Get("s_001mf_today_tomorrow"), c.pszIndicator) << c.pszFirstDay;
        EXPECT_EQ(Get("s_001mf_last_FE_stamp"), std::to_string(c.tNow)) << c.pszFirstDay;
        // Unchanged: nothing is written, the stamp stays.
        Put("s_001mf_last_FE_stamp", "old");
        const std::string out = Quiet([&] { preload.CalcConfigureData(); });
        EXPECT_EQ(Get("s_001mf_last_FE_stamp"), "old");
        // The computed day is printed even when no record changes.
        EXPECT_NE(out.find("current_day = " + std::string(c.pszIndicator)), std::string::npos) << out;
    }

    EngineTime engineTime(k_tFriday, "UTC");
    engine::Preload preload;
    // A first day that is not a number leaves the indicator as it was.
    Put("s_001mf_day_00_name", "soon");
    Put("s_001mf_today_tomorrow", "7");
    Quiet([&] { preload.CalcConfigureData(); });
    EXPECT_EQ(Get("s_001mf_today_tomorrow"), "7");
    _DIFAccess->Delete("s_001mf_day_00_name");
    const std::string out = Quiet([&] { preload.CalcConfigureData(); });
    // The warning ends with a blank line.
    EXPECT_NE(out.find("Preload::CalcConfigureData(): WARNING: s_001mf_today_tomorrow not computed.\n\n"),
              std::string::npos);
    // The same call goes on to the low temperatures, which need this count; the warning appears
    // only while no other test has left the record behind.
    EXPECT_NE(out.find("Preload::CalcConfigureData(): WARNING: c_ex_interested not found.\n"), std::string::npos);
}

TEST_F(PreloadTest, LowTemperatureExpiry)
{
    // Friday 05:59 and 06:00 in New York; site 1's first day is today.
    constexpr time_t k_tBefore = 1718963940;
    constexpr time_t k_tAt = k_tBefore + 60;
    EngineTime engineTime(k_tBefore, "America/New_York");
    Put("c_ex_interested", "2");
    Put("c_ex_temp_low_exp_begin", "0600");
    Put("s_001ex_day_00_name", "5");
    Put("s_002ex_day_00_name", "6");
    // The lows stay valid for a day past the begin time, so an empty reading below can't come from
    // their ordinary expiry.
    const uint32_t ulLater = static_cast<uint32_t>(k_tAt + 86400);
    for (const char* pszSite : {"s_001ex", "s_002ex"}) {
        ASSERT_EQ(_DIFAccess->Update(
                      dbtest::MakeDif((std::string(pszSite) + "_day_00_temperature_low").c_str(), "61", 0, ulLater)),
                  1);
        Put(std::string(pszSite) + "_last_FE_stamp", "old");
    }
    engine::Preload preload;
    Quiet([&] { preload.CalcConfigureData(); });
    EXPECT_EQ(Get("s_001ex_day_00_temperature_low"), "61");

    engineTime.Set(k_tAt);
    const std::string out = Quiet([&] { preload.CalcConfigureData(); });
    EXPECT_NE(out.find("VD|Preload::CalcConfigureData() EXPIRED s_001ex_day_00_temperature_low"), std::string::npos);
    EXPECT_EQ(Get("s_001ex_day_00_temperature_low"), "");
    DIF expired;
    ASSERT_EQ(_DIFAccess->GetDifRec("s_001ex_day_00_temperature_low", &expired), 1);
    // The record is kept with an expiration of 1, long past, so it reads as empty; a deleted one
    // would read "<missing>".
    EXPECT_EQ(expired.ulExpirationDate, 1u);
    EXPECT_EQ(Get("s_001ex_last_FE_stamp"), std::to_string(k_tAt));
    EXPECT_EQ(Get("s_002ex_day_00_temperature_low"), "61");
    EXPECT_EQ(Get("s_002ex_last_FE_stamp"), "old");

    // Only once: the next LOAD leaves the site alone.
    Put("s_001ex_last_FE_stamp", "old");
    engineTime.Set(k_tAt + 1800);
    Quiet([&] { preload.CalcConfigureData(); });
    EXPECT_EQ(Get("s_001ex_last_FE_stamp"), "old");

    // A begin outside 0000 to 2399 turns the expiry off.
    for (const char* pszBegin : {"2400", "-5"}) {
        // It is 06:30 in New York here, so -5 taken as a plain number would already lie in the
        // past and expire the low.
        Put("c_ex_temp_low_exp_begin", pszBegin);
        ASSERT_EQ(_DIFAccess->Update(dbtest::MakeDif("s_001ex_day_00_temperature_low", "61", 0, ulLater)), 1);
        Quiet([&] { preload.CalcConfigureData(); });
        EXPECT_EQ(Get("s_001ex_day_00_temperature_low"), "61") << pszBegin;
    }
    // A weekday past int is no weekday, and a count past int still reaches
    // the sites: only site 2, whose first day is today, expires.
    Put("c_ex_interested", std::string(250, '9'));
    Put("c_ex_temp_low_exp_begin", "0600");
    // Cut to 32 bits this would be 5, today's weekday, and site 1 would wrongly lose its low.
    Put("s_001ex_day_00_name", "4294967301");  // 2^32 + 5
    Put("s_002ex_day_00_name", "5");
    for (const char* pszSite : {"s_001ex", "s_002ex"})
        ASSERT_EQ(_DIFAccess->Update(
                      dbtest::MakeDif((std::string(pszSite) + "_day_00_temperature_low").c_str(), "61", 0, ulLater)),
                  1);
    Quiet([&] { preload.CalcConfigureData(); });
    EXPECT_EQ(Get("s_001ex_day_00_temperature_low"), "61");
    EXPECT_EQ(Get("s_002ex_day_00_temperature_low"), "");
    // The indicator test expects this record to be missing, and the database is shared.
    _DIFAccess->Delete("c_ex_interested");
}

}  // namespace
