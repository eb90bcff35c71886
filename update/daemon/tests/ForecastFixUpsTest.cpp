// The forecast fix-ups after FE and F5 at pinned times against a temporary
// record database.
#include "update/daemon/ForecastFixUps.h"

#include "foundation/core/VekLocalTime.h"
#include "foundation/db/tests/DbTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using dbtest::MakeDif;
using dbtest::TempDir;

namespace {

using Difs = DifTable<DB_CTree>;
// Saturday 2027-01-16 05:59 and 06:00 UTC.
constexpr time_t k_tSaturday0559 = 1800079140;
constexpr time_t k_tSaturday0600 = k_tSaturday0559 + 60;
constexpr uint32_t k_ulLater = 1900000000;  // an expiry still to come

class ForecastFixUpsTest : public testing::Test {
protected:
    void SetUp() override
    {
        testing::internal::CaptureStdout();
        m_pDifs = std::make_unique<Difs>(m_dir.File("vek_dif").c_str());
        ASSERT_EQ(m_pDifs->Error(), k_iDbOk);
        // The table blanks a value that has expired by the time it is read.
        m_pDifs->SetCurrentTime();
    }
    void TearDown() override
    {
        m_pDifs.reset();
        const std::string printed = testing::internal::GetCapturedStdout();
        if (HasFailure())
            std::fputs(printed.c_str(), stderr);
    }
    void Put(const char* pszKey, const std::string& value, uint32_t ulExpires = 0)
    {
        ASSERT_EQ(m_pDifs->Update(pszKey, MakeDif(pszKey, value.c_str(), 0, ulExpires)), k_iDbOk);
    }
    // The stored record, its expiry not applied.
    DIF Get(const char* pszKey)
    {
        DIF dif{};
        EXPECT_EQ(m_pDifs->GetRec(pszKey, &dif), k_iDbOk) << pszKey;
        return dif;
    }
    bool Has(const char* pszKey)
    {
        DIF dif{};
        return m_pDifs->GetRec(pszKey, &dif) == k_iDbOk;
    }
    // What was printed since the last call; the capture goes on.
    std::string Printed()
    {
        const std::string printed = testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        return printed;
    }
    void Run(time_t tNow)
    {
        vek::ZoneSwitch utc("UTC0");
        ForecastFixUps(m_pDifs.get()).Run(tNow);
    }
    // Two sites: 001 starts today (Saturday), 002 tomorrow; site 001's low
    // temperature is reached through an alias.
    void SeedSites(const char* pszBegin)
    {
        Put("c_ex_interested", "2");
        Put("c_ex_temp_low_exp_begin", pszBegin);
        Put("s_001ex_day_00_name", "6");
        Put("s_001ex_day_00_temperature_low", "#loc_1234567_day_00_temperature_low");
        Put("loc_1234567_day_00_temperature_low", "41", k_ulLater);
        Put("s_001ex_last_FE_stamp", "0");
        Put("s_002ex_day_00_name", "0");
        Put("s_002ex_day_00_temperature_low", "50", k_ulLater);
        Put("s_002ex_last_FE_stamp", "0");
    }

    TempDir m_dir;
    std::unique_ptr<Difs> m_pDifs;
};

TEST_F(ForecastFixUpsTest, TodayTomorrowOrTheWeekday)
{
    const struct {
        const char* pszDay;
        const char* pszExpected;
    } cases[] = {{"0", "11"}, {"6", "10"}, {"9", "2"}, {"3 Wed", "3"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszDay);
        Put("s_001mf_day_00_name", c.pszDay);
        Run(k_tSaturday0600);
        EXPECT_STREQ(Get("s_001mf_today_tomorrow").szData, c.pszExpected);
    }
    // A value that is no number leaves the record alone; the sites are still handled.
    SeedSites("600");
    Put("s_001mf_day_00_name", "Sunday");
    Run(k_tSaturday0600);
    EXPECT_STREQ(Get("s_001mf_today_tomorrow").szData, "3");
    EXPECT_EQ(Get("loc_1234567_day_00_temperature_low").ulExpirationDate, ForecastFixUps::k_ulExpired);
}

TEST_F(ForecastFixUpsTest, TodaysLowExpiresFromTheConfiguredTimeOn)
{
    SeedSites("600");
    Run(k_tSaturday0559);
    EXPECT_EQ(Get("loc_1234567_day_00_temperature_low").ulExpirationDate, k_ulLater);
    EXPECT_STREQ(Get("s_001ex_last_FE_stamp").szData, "0");

    Run(k_tSaturday0600);
    // The alias's target is the record expired; the alias stays as it was.
    const DIF low = Get("loc_1234567_day_00_temperature_low");
    EXPECT_EQ(low.ulExpirationDate, ForecastFixUps::k_ulExpired);
    EXPECT_STREQ(low.szData, "");
    EXPECT_STREQ(Get("s_001ex_day_00_temperature_low").szData, "#loc_1234567_day_00_temperature_low");
    EXPECT_STREQ(Get("s_001ex_last_FE_stamp").szData, std::to_string(k_tSaturday0600).c_str());
    // Site 002's forecast begins tomorrow.
    EXPECT_EQ(Get("s_002ex_day_00_temperature_low").ulExpirationDate, k_ulLater);
    EXPECT_STREQ(Get("s_002ex_last_FE_stamp").szData, "0");

    // An expired record is left alone by the next run: its stamp is not renewed.
    Run(k_tSaturday0600 + 60);
    EXPECT_STREQ(Get("s_001ex_last_FE_stamp").szData, std::to_string(k_tSaturday0600).c_str());
}

TEST_F(ForecastFixUpsTest, RecordsThatNeverExpireAndBeginTimesOutOfRange)
{
    SeedSites("600");
    Put("loc_1234567_day_00_temperature_low", "41", 0);
    Run(k_tSaturday0600);
    EXPECT_EQ(Get("loc_1234567_day_00_temperature_low").ulExpirationDate, 0u);
    EXPECT_STREQ(Get("s_001ex_last_FE_stamp").szData, "0");

    for (const char* pszBegin : {"2400", "-1"}) {
        SCOPED_TRACE(pszBegin);
        SeedSites(pszBegin);
        Put("s_001mf_day_00_name", "0");
        Run(k_tSaturday0600);
        EXPECT_STREQ(Get("s_001mf_today_tomorrow").szData, "11");
        EXPECT_EQ(Get("loc_1234567_day_00_temperature_low").ulExpirationDate, k_ulLater);
    }
    // Without the site count nothing but the today/tomorrow record is handled.
    ASSERT_EQ(m_pDifs->Delete("c_ex_interested"), k_iDbOk);
    ASSERT_EQ(m_pDifs->Delete("s_001mf_today_tomorrow"), k_iDbOk);
    Run(k_tSaturday0600);
    EXPECT_TRUE(Has("s_001mf_today_tomorrow"));
}

TEST_F(ForecastFixUpsTest, SiteCountsStopAtTheLastThreeDigitSite)
{
    // Site 999 is the last a three-digit site number names; "s_1000ex_..."
    // lies beyond the cap, and so do counts that would wrap an int.
    for (const int iSite : {999, 1000}) {
        const std::string site = "s_" + std::to_string(iSite) + "ex_";
        Put((site + "day_00_name").c_str(), "6");
        Put((site + "day_00_temperature_low").c_str(), "41", k_ulLater);
    }
    Put("c_ex_temp_low_exp_begin", "600");
    // Counts in the order their old readings took: 1000 read whole, the
    // others wrapped or held the loop for an hour.
    for (const char* pszCount : {"1000", "2147483647", "99999999999"}) {
        SCOPED_TRACE(pszCount);
        Put("c_ex_interested", pszCount);
        Put("s_999ex_day_00_temperature_low", "41", k_ulLater);
        Printed();
        Run(k_tSaturday0600);
        const std::string printed = Printed();
        EXPECT_NE(printed.find(std::string("VEKUpdate::UpdateForecastData(): c_ex_interested [") + pszCount +
                               "] is no number from 0 to 999: 999 taken."),
                  std::string::npos)
            << printed;
        EXPECT_EQ(Get("s_999ex_day_00_temperature_low").ulExpirationDate, ForecastFixUps::k_ulExpired);
        ASSERT_EQ(Get("s_1000ex_day_00_temperature_low").ulExpirationDate, k_ulLater);
    }
    // A begin time that only wrapping would bring into range (2^32 + 600) expires nothing.
    Put("c_ex_interested", "999");
    Put("c_ex_temp_low_exp_begin", "4294967896");
    Put("s_999ex_day_00_temperature_low", "41", k_ulLater);
    Run(k_tSaturday0600);
    EXPECT_EQ(Get("s_999ex_day_00_temperature_low").ulExpirationDate, k_ulLater);
}

}  // namespace
