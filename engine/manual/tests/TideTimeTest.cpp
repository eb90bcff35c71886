// The older tide writer with the clock and zone pinned (America/New_York):
// which events are still to come, the high and low slots in both styles,
// the day alignment, the summer-time shift, aliases, unchanged stations,
// missing records and the station-by-station clearing of slots.
#include "engine/derived/tests/DerivedTestSupport.h"
#include "engine/manual/TideTime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using derivedtest::DerivedTest;
using derivedtest::EngineTime;

constexpr time_t k_tTuesdayNoon = 1704819600;   // 2024-01-09 12:00 EST
constexpr time_t k_tSaturdayNoon = 1720281600;  // 2024-07-06 12:00 EDT

struct Raw {
    const char* pszTime;  // null: no record
    const char* pszHeight;
};

class OlderTideTest : public DerivedTest {
protected:
    void SetUp() override
    {
        DerivedTest::SetUp();
        Put("c_ti_interested", "1");
        Put("c_alm_time_format", "HH:MM");
        Put("s_001ti_last_TI_stamp", "0");
    }
    // A station's raw records: high slots 1-4, low slots 1-4, the eight
    // weekdays in time order, the kind of the first tide; its four domestic
    // time records hold "old" unless told otherwise.
    void Station(int n, const std::string& id, const std::vector<Raw>& high, const std::vector<Raw>& low,
                 const std::vector<int>& days, const char* pszType, bool bDomestic = true)
    {
        char szKey[64];
        std::snprintf(szKey, sizeof szKey, "loc_0000000_ti_station_%02d_id", n);
        Put(szKey, id);
        const std::string prefix = "loc_" + id + "_";
        for (size_t i = 0; i < high.size(); ++i)
            if (high[i].pszTime != nullptr) {
                Put(prefix + "raw_high_tide" + std::to_string(i + 1) + "_time", high[i].pszTime);
                Put(prefix + "raw_high_tide" + std::to_string(i + 1) + "_height", high[i].pszHeight);
            }
        for (size_t i = 0; i < low.size(); ++i)
            if (low[i].pszTime != nullptr) {
                Put(prefix + "raw_low_tide" + std::to_string(i + 1) + "_time", low[i].pszTime);
                Put(prefix + "raw_low_tide" + std::to_string(i + 1) + "_height", low[i].pszHeight);
            }
        for (size_t i = 0; i < days.size(); ++i)
            Put(prefix + "ti_day" + std::to_string(i + 1), std::to_string(days[i]));
        Put(prefix + "raw_tide_type", pszType);
        if (bDomestic)
            for (const char* pszKind : {"high", "low"})
                for (int k = 1; k <= 2; ++k)
                    Put(prefix + pszKind + "_tide_period_0" + std::to_string(k) + "_time", "old");
    }
    int Run()
    {
        int result = 0;
        Quiet([&] { result = m_tide.ReadAndWrite(); });
        return result;
    }

    older::TideTime m_tide{};
};

TEST_F(OlderTideTest, WritesTheNextTwoHighAndLowTidesInBothStyles)
{
    EngineTime time(k_tTuesdayNoon, "America/New_York");
    // High first: the days in time order H1 L1 H2 L2 ... are Tuesday (2) up
    // to the third low tide.
    Station(1, "STATION1", {{"10:30", "1.5"}, {"11:30", "2.25"}, {"22:45", "2.5"}, {"11:00", "3"}},
            {{"4:15", "0.1"}, {"16:40", "-0.2"}, {"5:00", "0.3"}, {"17:05", "0.4"}}, {2, 2, 2, 2, 2, 3, 3, 3}, "H");
    EXPECT_EQ(Run(), 1);
    // 10:30 is over an hour ago; 11:30 counts until 12:30.
    EXPECT_EQ(Get("loc_STATION1_high_tide_period_01_time"), "11:30");
    EXPECT_EQ(Get("loc_STATION1_high_tide_period_02_time"), "22:45");
    EXPECT_EQ(Get("loc_STATION1_ti_period_01_time"), "11:30");
    EXPECT_EQ(Get("loc_STATION1_ti_period_02_height"), "2.5000");
    EXPECT_EQ(Get("loc_STATION1_high_tide_period_01_height"), "2.2500");
    EXPECT_EQ(Get("loc_STATION1_ti_period_01_type"), "High Tide");
    EXPECT_EQ(Get("loc_STATION1_low_tide_period_01_time"), "16:40");
    EXPECT_EQ(Get("loc_STATION1_low_tide_period_02_time"), "05:00");
    EXPECT_EQ(Get("loc_STATION1_ti_period_03_height"), "-0.2000");
    EXPECT_EQ(Get("loc_STATION1_ti_period_04_type"), "Low Tide");
    // Days aligned: the low tides took the even raw days.
    EXPECT_EQ(Get("loc_STATION1_ti_period_04_day"), "3");
    EXPECT_EQ(Get("loc_STATION1_ti_period_02_day"), "2");
    // The first station's aliases reach its weekdays.
    EXPECT_EQ(Get("s_001ti_low_tide_period_02_day"), "3");
    EXPECT_EQ(Get("s_001ti_high_tide_period_01_day"), "2");
    EXPECT_EQ(Get("s_001ti_last_TI_stamp"), std::to_string(k_tTuesdayNoon));
}

TEST_F(OlderTideTest, SummerTimeShiftsTheRawTimesAndSaturdayNightBecomesSunday)
{
    EngineTime time(k_tSaturdayNoon, "America/New_York");
    Station(1, "SUMMERST", {{"9:05", "1"}, {"10:30", "1.1"}, {"23:10", "1.2"}, {"23:50", "1.3"}},
            {{"3:00", "0"}, {"15:00", "0"}, {"4:00", "0"}, {"16:00", "0"}}, {6, 6, 6, 6, 6, 0, 0, 0}, "H");
    EXPECT_EQ(Run(), 1);
    // 9:05 standard is 10:05 summer time, over an hour ago; 10:30 is 11:30.
    EXPECT_EQ(Get("loc_SUMMERST_high_tide_period_01_time"), "11:30");
    EXPECT_EQ(Get("loc_SUMMERST_high_tide_period_02_time"), "00:10");
    EXPECT_EQ(Get("loc_SUMMERST_ti_period_02_day"), "0");
    EXPECT_EQ(Get("loc_SUMMERST_ti_period_01_day"), "6");
    EXPECT_EQ(Get("loc_SUMMERST_low_tide_period_01_time"), "16:00");
}

TEST_F(OlderTideTest, UnchangedSidesMissingSlotsAndMissingRecords)
{
    EngineTime time(k_tTuesdayNoon, "America/New_York");
    Put("c_ti_interested", "2");
    Station(1, "STATION1", {{"13:00", "1"}, {"14:00", "1"}, {"15:00", "1"}, {"16:00", "1"}},
            {{"13:30", "0"}, {"14:30", "0"}, {"15:30", "0"}, {"16:30", "0"}}, {2, 2, 2, 2, 2, 2, 2, 2}, "H");
    // Station 2 has two high tides and no low ones; its first high tide
    // shows what it showed last run.
    Station(2, "STATION2", {{"18:00", "2"}, {"19:00", "2"}}, {}, {2, 2, 2, 2, 2, 2, 2, 2}, "H");
    Put("loc_STATION2_high_tide_period_01_time", "18:00");
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(Get("loc_STATION2_ti_period_01_time"), "<missing>");
    EXPECT_EQ(Get("loc_STATION2_high_tide_period_02_time"), "old");
    // Station 1's low tides do not show under station 2.
    EXPECT_EQ(Get("loc_STATION2_low_tide_period_01_time"), "old");
    EXPECT_EQ(Get("loc_STATION2_ti_period_03_time"), "<missing>");
    EXPECT_STREQ(m_tide.Slot(5).timeDif.szData, "");
    EXPECT_EQ(Get("loc_STATION1_ti_period_03_time"), "13:30");

    // Without the first station's domestic low record the low side stops
    // there; the rest of the run goes on.
    _DIFAccess->Delete("loc_STATION1_low_tide_period_01_time");
    _DIFAccess->Delete("loc_STATION1_high_tide_period_01_time");
    Put("loc_STATION1_high_tide_period_01_time", "x");
    Put("loc_STATION1_raw_low_tide1_time", "13:45");
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(Get("loc_STATION1_low_tide_period_01_time"), "<missing>");
    EXPECT_EQ(Get("loc_STATION1_high_tide_period_01_time"), "13:00");

    // A missing station id stops the run before the stamp.
    Put("s_001ti_last_TI_stamp", "0");
    Put("c_ti_interested", "3");
    EXPECT_EQ(Run(), 2);
    EXPECT_EQ(Get("s_001ti_last_TI_stamp"), "0");

    // No stations: nothing, not even the stamp.
    Put("c_ti_interested", "0");
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(Get("s_001ti_last_TI_stamp"), "0");
    _DIFAccess->Delete("c_alm_time_format");
    EXPECT_EQ(Run(), 2);
}

// The raw days and heights with the extremes a record can hold, in summer
// time (where a day at 23 o'clock moves on): a day is held to a weekday and
// a height to -100000 to 100000, so neither wraps nor turns infinite.
TEST_F(OlderTideTest, ExtremeDaysAndHeightsAreHeld)
{
    EngineTime time(k_tSaturdayNoon, "America/New_York");
    for (const std::string& value : std::vector<std::string>{"0", "-1", "2147483647", "-2147483648", "4294967296", "1e308", "-1e308", "nan",
                                    "inf", "", std::string(250, '9')}) {
        SCOPED_TRACE("value \"" + value.substr(0, 20) + "\"");
        Station(1, "EXTREMES", {{"23:10", "1"}, {"23:20", "1"}, {"23:30", "1"}, {"23:40", "1"}},
                {{"22:10", "0"}, {"22:20", "0"}, {"22:30", "0"}, {"22:40", "0"}}, {}, "H");
        for (int i = 1; i <= 8; ++i) {
            Put("loc_EXTREMES_ti_day" + std::to_string(i), value);
            for (const char* pszKind : {"high", "low"})
                Put("loc_EXTREMES_raw_" + std::string(pszKind) + "_tide" + std::to_string((i + 1) / 2) + "_height",
                    value);
        }
        EXPECT_EQ(Run(), 1);
        for (int k = 1; k <= 4; ++k) {
            const std::string period = "loc_EXTREMES_ti_period_0" + std::to_string(k);
            const std::string day = Get(period + "_day");
            EXPECT_TRUE(day.size() == 1 && day[0] >= '0' && day[0] <= '6') << day;
            const double dHeight = std::stod(Get(period + "_height"));
            EXPECT_TRUE(dHeight >= -100000 && dHeight <= 100000) << dHeight;
        }
    }
}

// ExtremeClockTexts: a raw time's hour and minutes of up to eight digits
// either way, in summer time (the hour moves on by one), are read and
// checked against the clock; longer ones are passed over. Every text leaves
// the run whole.
TEST_F(OlderTideTest, ExtremeClockTextsAreCheckedAgainstTheClock)
{
    EngineTime time(k_tSaturdayNoon, "America/New_York");
    for (const char* pszTime : {"99999999:99999999", "-9999999:-9999999", "-1:-1", "23:-99", "2147483647:00",
                                "00:4294967296", "nan:inf", ":"}) {
        SCOPED_TRACE(pszTime);
        Station(1, "EXTREMES", {{pszTime, "1"}, {pszTime, "1"}, {pszTime, "1"}, {pszTime, "1"}},
                {{pszTime, "0"}, {pszTime, "0"}, {pszTime, "0"}, {pszTime, "0"}}, {6, 6, 6, 6, 6, 6, 6, 6}, "H");
        EXPECT_EQ(Run(), 1);
    }
}

TEST_F(OlderTideTest, InsertSpaceBeforeTheMeridiem)
{
    m_tide.SetReturnString("6:45am");
    Quiet([&] { m_tide.InsertSpace(); });
    EXPECT_STREQ(m_tide.ReturnString(), "6:45 am");
    m_tide.SetReturnString("18:45");
    const std::string out = Quiet([&] { m_tide.InsertSpace(); });
    EXPECT_STREQ(m_tide.ReturnString(), "18:45");
    EXPECT_NE(out.find("Error in InsertSpace - No am or pm found"), std::string::npos);
}

}  // namespace
