// Tide records of three fixture stations against zoneinfo: raw times as
// standard time in summer, the one-hour lead, the high, low and period
// slots, heights, kinds from the records, a station with fewer tides than
// the one before it and a station without a zone; writes only on change.
#include "engine/derived/TideTime.h"
#include "engine/derived/tests/DerivedTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using derivedtest::DerivedTest;
using derivedtest::EngineTime;

constexpr time_t k_tNow = 1719835200;  // 2024-07-01 12:00 UT
constexpr const char* k_szEngineZone = "Europe/London";

struct RawTide {
    const char* pszTime;
    const char* pszHeight;
    const char* pszType;  // null: no kind record
};

struct Station {
    const char* pszCode;
    const char* pszZone;     // null: no zone record
    const char* pszRawType;  // null: no first-kind record
    std::vector<RawTide> tides;
};

const Station k_stations[] = {
    // 08:00 EDT; the digits are EST, an hour behind the clock.
    {"TIDENY",
     "America/New_York",
     nullptr,
     {{"202407010500", "1.1", nullptr},  // past
      {"202407010659", "0.2", nullptr},  // past
      {"202407010759", "1.3", nullptr},  // 59 minutes ahead: not shown
      {"202407010800", "1.0", nullptr},  // 60 minutes ahead
      {"202407011400", "2.34", nullptr},
      {"202407012000", "-0.004", nullptr},
      {"202407020200", "-0.5", nullptr},
      {"202407020800", "0.3", nullptr}}},
    // Three tides only: nothing of the station before may show.
    {"TIDESYD",
     "Australia/Sydney",
     "L",
     {{"202407020100", "0.4", nullptr}, {"202407020700", "1.6", nullptr}, {"202407021300", "1.5", "H"}}},
    // No zone: the engine's own (British summer time).
    {"TIDENOZ", nullptr, nullptr, {{"202407011300", "3", nullptr}, {"202407011900", "0", nullptr}}},
};

// What a slot of the output shows: the index of a raw tide of the station, or -1.
struct Expected {
    int high[2];
    int low[2];
    int period[4];
};

const Expected k_expected[] = {
    {{4, 6}, {3, 5}, {3, 4, 5, 6}},
    {{1, 2}, {0, -1}, {0, 1, 2, -1}},
    {{0, -1}, {1, -1}, {0, 1, -1, -1}},
};

class TideTimeTest : public DerivedTest {
protected:
    void SetUp() override
    {
        DerivedTest::SetUp();
        Put("c_ti_interested", std::to_string(std::size(k_stations)));
        Put("c_alm_time_format", "HH:MM");
        int i = 1;
        for (const Station& station : k_stations) {
            const std::string prefix = std::string("loc_") + station.pszCode;
            char szName[64];
            std::snprintf(szName, sizeof szName, "loc_0000000_ti_station_%02d_id", i++);
            Put(szName, station.pszCode);
            if (station.pszZone != nullptr)
                Put(prefix + "_unix_tz_str", station.pszZone);
            if (station.pszRawType != nullptr)
                Put(prefix + "_raw_tide_type", station.pszRawType);
            int j = 1;
            for (const RawTide& tide : station.tides) {
                Put(prefix + "_ti_time" + std::to_string(j), tide.pszTime);
                Put(prefix + "_ti_height" + std::to_string(j), tide.pszHeight);
                if (tide.pszType != nullptr)
                    Put(prefix + "_ti_type" + std::to_string(j), tide.pszType);
                ++j;
            }
        }
    }
};

TEST_F(TideTimeTest, StationsMatchZoneinfo)
{
    EngineTime engineTime(k_tNow, k_szEngineZone);
    std::vector<std::string> args;
    for (const Station& station : k_stations)
        for (const RawTide& tide : station.tides)
            args.push_back(std::string(station.pszZone != nullptr ? station.pszZone : k_szEngineZone) + "," +
                           tide.pszTime);
    const auto lines = derivedtest::WordsOfLines(imagetest::RunPython("engine/derived/tests/tide_reference.py", args));
    ASSERT_EQ(lines.size(), args.size());

    engine::TideTime tides;
    int iResult = 0;
    Quiet([&] { iResult = tides.ReadAndWrite(); });
    EXPECT_EQ(iResult, 1);

    const std::map<std::string, std::string> heights = {{"1.0", "+1.0"},  {"2.34", "+2.3"}, {"-0.004", "0.0"},
                                                        {"-0.5", "-0.5"}, {"0.4", "+0.4"},  {"1.6", "+1.6"},
                                                        {"1.5", "+1.5"},  {"3", "+3.0"},    {"0", "0.0"}};
    const char* const kinds[] = {"H", "L", "H", "L", "H", "L", "H", "L"};
    size_t iLine = 0;
    for (size_t s = 0; s < std::size(k_stations); ++s) {
        const Station& station = k_stations[s];
        const std::string prefix = std::string("loc_") + station.pszCode + "_";
        auto check = [&](const std::string& family, int iSlot, int iTide, bool bType) {
            char szSlot[8];
            std::snprintf(szSlot, sizeof szSlot, "%02d", iSlot);
            const std::string base = prefix + family + "_period_" + szSlot + "_";
            const bool bShown = iTide >= 0;
            const std::vector<std::string>* pLine = bShown ? &lines[iLine + static_cast<size_t>(iTide)] : nullptr;
            EXPECT_EQ(Get(base + "time"), bShown ? (*pLine)[0] : "") << base;
            EXPECT_EQ(Get(base + "day"), bShown ? (*pLine)[1] : "") << base;
            EXPECT_EQ(Get(base + "height"), bShown ? heights.at(station.tides[iTide].pszHeight) : "") << base;
            if (bType) {
                const char* pszKind = bShown && station.pszRawType == nullptr ? kinds[iTide] : nullptr;
                if (pszKind == nullptr)  // the Sydney station: L, H, then H from its record
                    pszKind = iTide == 0 ? "L" : "H";
                EXPECT_EQ(Get(base + "type"), bShown ? pszKind : "") << base;
            }
        };
        for (int k = 0; k < 2; ++k) {
            check("high_tide", k + 1, k_expected[s].high[k], false);
            check("low_tide", k + 1, k_expected[s].low[k], false);
        }
        for (int k = 0; k < 4; ++k)
            check("ti", k + 1, k_expected[s].period[k], true);
        EXPECT_EQ(Get(prefix + "last_TI_stamp"), std::to_string(k_tNow));
        iLine += station.tides.size();
    }

    // A second run changes nothing and stamps nothing.
    for (const Station& station : k_stations)
        _DIFAccess->Delete((std::string("loc_") + station.pszCode + "_last_TI_stamp").c_str());
    Quiet([&] { iResult = tides.ReadAndWrite(); });
    EXPECT_EQ(iResult, 1);
    for (const Station& station : k_stations)
        EXPECT_EQ(Get(std::string("loc_") + station.pszCode + "_last_TI_stamp"), "<missing>");
}

TEST_F(TideTimeTest, SettingsAndRawTimes)
{
    EngineTime engineTime(k_tNow, "UTC");
    engine::TideTime tides;
    EXPECT_EQ(tides.ConvertToUTC("202407011200"), k_tNow);
    for (const char* pszBad : {"", "20240701", "2024070112000", "2024-7011200", "20240701120a"})
        EXPECT_EQ(tides.ConvertToUTC(pszBad), 0) << pszBad;

    Put("c_alm_time_format", "");
    std::string out = Quiet([&] { EXPECT_EQ(tides.ReadAndWrite(), 2); });
    EXPECT_NE(out.find("Error in reading DIF c_alm_time_format\n"), std::string::npos);
    _DIFAccess->Delete("c_ti_interested");
    out = Quiet([&] { EXPECT_EQ(tides.ReadAndWrite(), 2); });
    EXPECT_NE(out.find("Error in reading DIF c_ti_interested\n"), std::string::npos);
    EXPECT_NE(out.find("Error in Find - ReadFromDif c_ti_interested"), std::string::npos);
}

// Heights and the stations' count past every range are held to its ends: a
// height is shown as at most 100000 either way (NaN as 0), and a count past
// int still reaches the two-digit stations.
TEST_F(TideTimeTest, ExtremeHeightsAndCountsAreHeld)
{
    EngineTime engineTime(k_tNow, "UTC");
    const struct {
        const char* pszHeight;
        const char* pszShown;
    } cases[] = {{"1e308", "+100000.0"}, {"-1e308", "-100000.0"}, {"inf", "+100000.0"},
                 {"nan", "0.0"},         {"-4294967296", "-100000.0"}, {"", "0.0"}};
    Put("c_ti_interested", std::string(250, '9'));
    Put("loc_0000000_ti_station_01_id", "TIDEX");
    Put("loc_0000000_ti_station_02_id", "");
    Put("loc_0000000_ti_station_03_id", "");
    Put("loc_TIDEX_unix_tz_str", "UTC");
    Put("loc_TIDEX_ti_time1", "202407021200");
    for (const auto& c : cases) {
        Put("loc_TIDEX_ti_height1", c.pszHeight);
        engine::TideTime tides;
        Quiet([&] { EXPECT_EQ(tides.ReadAndWrite(), 1); });
        EXPECT_EQ(Get("loc_TIDEX_high_tide_period_01_height"), c.pszShown) << c.pszHeight;
        EXPECT_EQ(Get("loc_TIDEX_ti_period_01_height"), c.pszShown) << c.pszHeight;
    }
}

// A station's zone replaces the one before it; restoring, the end of a run
// and the end of the object bring back the zone found at construction, an
// unset TZ included.
TEST_F(TideTimeTest, StationZonesEndInTheSavedZone)
{
    {
        EngineTime engineTime(k_tNow, "Asia/Tokyo");
        engine::TideTime tides;
        EXPECT_STREQ(tides.OrigTZString(), "Asia/Tokyo");
        tides.SetTZString("America/New_York");
        EXPECT_EQ(vek::ZoneSetting(), "America/New_York");
        EXPECT_EQ(tides.ConvertToUTC("202407010700"), k_tNow);  // 07:00 EST
        tides.SetTZString("Australia/Sydney");
        EXPECT_EQ(vek::ZoneSetting(), "Australia/Sydney");
        tides.SetTZString("");  // the engine's own
        EXPECT_EQ(vek::ZoneSetting(), "Asia/Tokyo");
        tides.SetTZString("Europe/Berlin");
        tides.RestoreOrigTZString();
        EXPECT_EQ(vek::ZoneSetting(), "Asia/Tokyo");
        Quiet([&] { EXPECT_EQ(tides.ReadAndWrite(), 1); });
        EXPECT_EQ(vek::ZoneSetting(), "Asia/Tokyo");
        {
            engine::TideTime dropped;
            dropped.SetTZString("Europe/Berlin");
        }
        EXPECT_EQ(vek::ZoneSetting(), "Asia/Tokyo");
    }

    std::lock_guard<std::recursive_mutex> lock(vek::LocalZoneLock());
    const char* pszOuter = std::getenv("TZ");
    const std::string outer = pszOuter != nullptr ? pszOuter : "";
    ::unsetenv("TZ");
    ::tzset();
    {
        engine::TideTime tides;
        EXPECT_STREQ(tides.OrigTZString(), "");
        tides.SetTZString("America/New_York");
        tides.RestoreOrigTZString();
        EXPECT_EQ(std::getenv("TZ"), nullptr);
    }
    if (pszOuter != nullptr)
        ::setenv("TZ", outer.c_str(), 1);
    ::tzset();
}

}  // namespace
