// The controller's almanac and moon records: rise and set times against
// PyEphem and zoneinfo, the day flag, and the configure data.
#include "dispctl/Astro.h"
#include "dispctl/Moon.h"
#include "dispctl/Preload.h"
#include "dispctl/tests/CtlTestSupport.h"

#include "foundation/core/VekLocalTime.h"
#include "foundation/core/tests/PlantedNames.h"
#include "platform/testsupport/TestSupport.h"

#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include <sstream>
#include <vector>

using ctltest::Get;
using ctltest::Put;

namespace {

// Minutes of an "HH:MM" text, or -1.
int Minutes(const std::string& text)
{
    int h = 0, m = 0;
    return std::sscanf(text.c_str(), "%d:%d", &h, &m) == 2 ? h * 60 + m : -1;
}

struct Site {
    const char* pszCode;
    const char* pszLat;
    const char* pszLon;
    const char* pszPosixZone;
    const char* pszZoneName;
    int iYear, iMonth, iDay;
};

// Noon of the site's local date as an instant.
time_t LocalNoon(const Site& site)
{
    vek::ZoneSwitch zone(site.pszPosixZone);
    struct tm tmNoon {};
    tmNoon.tm_year = site.iYear - 1900;
    tmNoon.tm_mon = site.iMonth - 1;
    tmNoon.tm_mday = site.iDay;
    tmNoon.tm_hour = 12;
    tmNoon.tm_isdst = -1;
    return vek::MakeLocalTime(&tmNoon);
}

}  // namespace

TEST(Almanac, RiseAndSetAgainstEphem)
{
    const Site sites[] = {
        {"BERLIN", "52.52", "13.40", "CET-1CEST,M3.5.0,M10.5.0/3", "Europe/Berlin", 2026, 12, 14},
        {"SYDNEY", "-33.87", "151.21", "AEST-10AEDT,M10.1.0,M4.1.0/3", "Australia/Sydney", 2026, 1, 20},
        {"DENVER", "39.74", "-104.99", "MST7MDT,M3.2.0,M11.1.0", "America/Denver", 2026, 7, 4},
        {"TROMSO", "69.65", "18.96", "CET-1CEST,M3.5.0,M10.5.0/3", "Europe/Oslo", 2026, 6, 21},
    };
    Put("c_alm_time_format", "HH:MM");
    Put("c_alm_not_computed", "none");
    Put("c_alm_interested", "1");
    for (const Site& site : sites) {
        Put("s_001alm_id", site.pszCode);
        Put(std::string("loc_") + site.pszCode + "_lat", site.pszLat);
        Put(std::string("loc_") + site.pszCode + "_lon", site.pszLon);
        Put(std::string("loc_") + site.pszCode + "_unix_tz_str", site.pszPosixZone);
        ctltest::PinnedClock clock(LocalNoon(site));
        {
            // The unit stands in the site's zone, so today is the site's date.
            vek::ZoneSwitch zone(site.pszPosixZone);
            controller::Astro astro;
            astro.UpdateRegionalAlmanac();
        }
        const std::string reference = imagetest::RunPython(
            "dispctl/tests/almanac_ref.py", {site.pszLat, site.pszLon, site.pszZoneName, std::to_string(site.iYear),
                                             std::to_string(site.iMonth), std::to_string(site.iDay)});
        std::istringstream in(reference);
        std::string kind, time;
        int iDay = 0, iChecked = 0;
        while (in >> kind >> iDay >> time) {
            const std::string key =
                std::string("loc_") + site.pszCode + "_day_0" + std::to_string(iDay) + "_" + kind + "_time";
            const std::string ours = Get(key);
            if (time == "none") {
                EXPECT_EQ(ours, "none") << key;
            } else {
                const int iTolerance = kind[0] == 's' ? 2 : 4;
                EXPECT_LE(std::abs(Minutes(ours) - Minutes(time)), iTolerance) << key << " " << ours << " vs " << time;
            }
            ++iChecked;
        }
        EXPECT_EQ(iChecked, 8) << reference;
        EXPECT_EQ(Get(std::string("loc_") + site.pszCode + "_current_month"), std::to_string(site.iMonth - 1));
    }
    // Noon under the midnight sun is day, and the sun times are not computed.
    EXPECT_EQ(Get("loc_TROMSO_day_00_sunrise_time"), "none");
    EXPECT_EQ(Get("loc_BERLIN_day_flag"), "<missing>");  // the almanac list writes no day flag
}

TEST(Almanac, DayFlagsTable)
{
    struct Case {
        double dRise, dSet, dHour;
        int iDay;
    };
    const Case cases[] = {
        {6.30, 18.05, 12.00, 1}, {6.30, 18.05, 6.29, 0}, {6.30, 18.05, 18.05, 1},
        {6.30, 18.05, 18.06, 0}, {-2, -2, 0.00, 1},  // midnight sun
        {-3, -3, 12.00, 0},                          // polar night
    };
    for (const Case& c : cases)
        EXPECT_EQ(controller::Astro::DayFlag(c.dRise, c.dSet, c.dHour), c.iDay) << c.dRise << " " << c.dHour;
    EXPECT_DOUBLE_EQ(controller::Astro::LocalTime(6.0 + 29.6 / 60.0), 6.30);
    EXPECT_DOUBLE_EQ(controller::Astro::LocalTime(23.0 + 59.7 / 60.0), 24.00);
}

TEST(Almanac, SingleSitesGetDayFlagsAndMoonPhases)
{
    const Site site{"LOCAL1", "78.22", "15.65", "CET-1CEST,M3.5.0,M10.5.0/3", "Europe/Oslo", 2026, 6, 21};
    Put("c_alm_interested", "0");
    Put("s_001cc_id", site.pszCode);
    Put("loc_LOCAL1_lat", site.pszLat);
    Put("loc_LOCAL1_lon", site.pszLon);
    Put("loc_LOCAL1_unix_tz_str", site.pszPosixZone);
    Put("c_moon_date_format", "3_DD");
    Put("c_alm_time_format", "HH:MM");
    ctltest::PinnedClock clock(LocalNoon(site));
    controller::Astro astro;
    astro.UpdateRegionalAlmanac();
    EXPECT_EQ(Get("loc_LOCAL1_day_flag"), "1");
    EXPECT_EQ(Get("loc_LOCAL1_day_00_sunrise_time"), "<missing>");

    controller::Moon moon;
    moon.UpdateMoonPhaseRegionalAlmanac();
    ASSERT_EQ(moon.Phases().m_iPhaseCnt, 4);
    // The four phases after noon of 21 June 2026 in Oslo time, from PyEphem:
    // first quarter 21 June 23:55, full moon 30 June 01:56, last quarter
    // 7 July 21:29, new moon 14 July 11:44.
    const char* const apszNames[] = {"FIRSTQ", "FULL", "LASTQ", "NEW"};
    const char* const apszDates[] = {"Jun 21", "Jun 30", "Jul 07", "Jul 14"};
    const char* const apszTimes[] = {"23:55", "01:56", "21:29", "11:44"};
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(Get("loc_LOCAL1_moon_phase_" + std::to_string(n)), apszNames[n - 1]);
        EXPECT_EQ(Get("loc_LOCAL1_moon_phase_icon_" + std::to_string(n)), apszNames[n - 1]);
        EXPECT_EQ(Get("loc_LOCAL1_moon_phase_date_" + std::to_string(n)), apszDates[n - 1]);
        const std::string time = Get("loc_LOCAL1_moon_phase_time_" + std::to_string(n));
        EXPECT_LE(std::abs(Minutes(time) - Minutes(apszTimes[n - 1])), 3) << time;
    }
    Put("s_001cc_id", "");
}

// A site's zone record naming a FIFO, by its path or by climbing out of the
// zone folder, is refused with a line naming the record: nothing opens the
// FIFO, and the site's records are written in the controller's own zone.
TEST(Almanac, ZoneRecordNamingAFifoIsRefused)
{
    imagetest::TempDir dir;
    const std::string fifo = dir.File("zone");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Put("c_alm_interested", "1");
    Put("s_001alm_id", "FIFO");
    Put("loc_FIFO_lat", "52.52");
    Put("loc_FIFO_lon", "13.40");
    Put("c_alm_time_format", "HH:MM");
    // 31 December 2026 20:00 UTC is 1 January in the controller's zone.
    ctltest::PinnedClock clock(1798747200);
    vek::ZoneSwitch own("JST-9");
    const std::string note = "loc_FIFO_unix_tz_str holds no zone name or zone rule: the unit's own zone is used.\n";
    for (const std::string& zone : {fifo, "../../../.." + fifo}) {
        Put("loc_FIFO_unix_tz_str", zone);
        Put("loc_FIFO_current_month", "<missing>");
        plantedtest::FifoWatch watch(fifo);
        testing::internal::CaptureStdout();
        controller::Astro().UpdateRegionalAlmanac();
        controller::Moon().UpdateMoonPhaseRegionalAlmanac();
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(watch.Opened()) << zone;
        const size_t iFirst = printed.find(note);
        ASSERT_NE(iFirst, std::string::npos) << printed;
        EXPECT_NE(printed.find(note, iFirst + 1), std::string::npos) << "the moon's line: " << printed;
        EXPECT_EQ(Get("loc_FIFO_current_month"), "0") << zone;
    }
    Put("c_alm_interested", "0");
}

TEST(Almanac, SiteKeysBeyondTheKeyLengthCountAsMissing)
{
    const std::string code(60, 'Q');
    Put("c_alm_interested", "1");
    Put("s_001alm_id", code);
    // A cut key would name this record.
    Put(("loc_" + code).substr(0, 63), "12.0");
    controller::Astro astro;
    astro.UpdateRegionalAlmanac();
    EXPECT_EQ(Get(("loc_" + code).substr(0, 63)), "12.0");
    Put("c_alm_interested", "0");
}

namespace {

// What a configure-data writer leaves: the forecast period and the
// today/tomorrow flag ("<missing>" when not written) and whether the low
// temperature of site 001 expired.
struct ConfigureOutcome {
    const char* pszPeriod;
    const char* pszTodayTomorrow;
    bool bExpired;
};

// Runs the writer at hhmm in UTC on Monday 2026-12-14 (week day 1), the
// records of the case already written, and checks what it left; the
// writer's console output.
std::string RunConfigureData(int iHhmm, const std::function<void()>& write, const ConfigureOutcome& wanted)
{
    Put("loc_00000_forecast_period", "<missing>", 1);
    Put("s_001mf_today_tomorrow", "<missing>", 1);
    Put("s_001ex_day_00_temperature_low", "41");
    const time_t tMonday = 1797206400;  // 2026-12-14 00:00 UTC
    ctltest::PinnedClock clock(tMonday + (iHhmm / 100) * 3600 + (iHhmm % 100) * 60);
    vek::ZoneSwitch utc("UTC0");
    testing::internal::CaptureStdout();
    write();
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string period = Get("loc_00000_forecast_period");
    EXPECT_EQ(period.empty() ? "<missing>" : period, wanted.pszPeriod) << iHhmm;
    const std::string flag = Get("s_001mf_today_tomorrow");
    EXPECT_EQ(flag.empty() ? "<missing>" : flag, wanted.pszTodayTomorrow) << iHhmm;
    EXPECT_EQ(Get("s_001ex_day_00_temperature_low"), wanted.bExpired ? "" : "41") << iHhmm;
    return printed;
}

}  // namespace

TEST(ConfigureData, PreloadTable)
{
    struct Case {
        int iHhmm;
        const char* pszShift;
        const char* pszDay;
        const char* pszBegin;
        const char* pszEnd;
        ConfigureOutcome wanted;
    };
    const Case cases[] = {
        {1700, "1700", "1", "0400", "0600", {"<missing>", "10", false}},
        {1701, "1700", "2", "1600", "1800", {"1", "11", true}},
        {1701, "2500", "9", "0400", "0400", {"<missing>", "2", false}},
        {30, "2400", "x", "2300", "0100", {"<missing>", "<missing>", true}},  // across midnight
        {1200, "0100", "0", "2300", "0100", {"1", "0", false}},
    };
    Put("c_ex_interested", "2");
    for (const Case& c : cases) {
        Put("c_forecast_shift_time", c.pszShift);
        Put("s_001mf_day_00_name", c.pszDay);
        Put("c_ex_temp_low_exp_begin", c.pszBegin);
        Put("c_ex_temp_low_exp_end", c.pszEnd);
        RunConfigureData(
            c.iHhmm, [] { controller::Preload().CalcConfigureData(); }, c.wanted);
    }
}

// Extreme values in every number the configure-data writers read are held
// to their records' ranges: at noon no hour or window of them is the time
// of day, so the low temperature stays, and the day flag is a week day.
TEST(ConfigureData, ExtremeValuesAreHeld)
{
    Put("c_ex_interested", "2");
    for (const char* pszValue : {"-1", "2147483647", "-2147483648", "4294967296", "1e308", "-1e308", "nan", "inf",
                                 "99999999999999999999999999999999999999999999"}) {
        for (const char* pszKey : {"c_forecast_shift_time", "s_001mf_day_00_name", "c_ex_temp_low_exp_begin",
                                   "c_ex_temp_low_exp_end", "c_ex_temp_low_expire_time", "c_lat", "c_lon"})
            Put(pszKey, pszValue);
        for (const std::function<void()>& write : std::vector<std::function<void()>>{
                 [] { controller::Preload().CalcConfigureData(); }, [] { controller::Astro().CalcConfigureData(); }}) {
            Put("s_001ex_day_00_temperature_low", "41");
            Put("s_001mf_today_tomorrow", "<missing>", 1);
            const time_t tMonday = 1797206400;  // 2026-12-14 00:00 UTC
            ctltest::PinnedClock clock(tMonday + 12 * 3600);
            vek::ZoneSwitch utc("UTC0");
            testing::internal::CaptureStdout();
            write();
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(Get("s_001ex_day_00_temperature_low"), "41") << pszValue;
            const std::string flag = Get("s_001mf_today_tomorrow");
            EXPECT_TRUE(flag.empty() || (flag.size() <= 2 && std::abs(std::stoi(flag) % 10) < 7)) << pszValue << flag;
        }
    }
    ctltest::Remove("c_ex_interested");
    ctltest::Remove("c_lat");
    ctltest::Remove("c_lon");
}

TEST(Almanac, UpdateAlamancIsObsoleteAndWritesNothing)
{
    ctltest::Remove("loc_00000_day_flag");
    Put("c_alm_interested", "1");
    Put("s_001alm_id", "OBSOLETE");
    Put("loc_OBSOLETE_lat", "52.52");
    Put("loc_OBSOLETE_lon", "13.40");
    Put("loc_OBSOLETE_unix_tz_str", "UTC0");
    controller::Astro astro;
    testing::internal::CaptureStdout();
    astro.UpdateAlamanc();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(55, '#') +
                                                          "\nVD|Astro::UpdateAlamanc()\n"
                                                          "Astro::UpdateAlamanc(): is OBSOLETE. (do not use this.)\n");
    EXPECT_EQ(Get("loc_00000_day_flag"), "<missing>");
    EXPECT_EQ(Get("loc_OBSOLETE_day_00_sunrise_time"), "<missing>");
    Put("c_alm_interested", "0");
}

TEST(ConfigureData, AstroTable)
{
    struct Case {
        int iHhmm;
        const char* pszShift;  // null: no record
        const char* pszDay;
        const char* pszCount;
        const char* pszHour;
        ConfigureOutcome wanted;
        const char* pszLine;  // printed, "" for none
    };
    const Case cases[] = {
        {1700, "1700", "1", "2", "17", {"<missing>", "10", true}, ""},
        {1701, "1700", "2", "2", "16", {"1", "11", false}, "Done\n"},
        {30, "2400", "9", "2", "0", {"<missing>", "2", true}, ""},
        {1200, "0100", "x", "2", "12", {"1", "<missing>", true}, ""},
        {1200,
         nullptr,
         "1",
         "2",
         "24",
         {"<missing>", "10", false},
         "Astro::CalcConfigureData(): WARNING: loc_00000_forecast_period not computed.\n"},
        {1200,
         "1300",
         nullptr,
         "2",
         "24",
         {"<missing>", "<missing>", false},
         "Astro::CalcConfigureData(): WARNING: s_001mf_today_tomorrow not computed.\n\n"},
        {1200,
         "1300",
         "0",
         nullptr,
         "12",
         {"<missing>", "0", false},
         "Astro::CalcConfigureData(): WARNING: c_ex_interested not found.\n\n"},
        {1200,
         "1300",
         "0",
         "2",
         nullptr,
         {"<missing>", "0", false},
         "Astro::CalcConfigureData(): WARNING: c_ex_temp_low_expire_time not found.\n\n"},
        // SiteCountsAreHeldAsTheEngineHoldsThem: a count beyond the
        // three-digit site numbers is held to the last of them, as its row
        // holds it for every program, with a line: site 1 expires.
        {1200,
         "1300",
         "0",
         "2147483647",
         "12",
         {"<missing>", "0", true},
         "Astro: c_ex_interested [2147483647] is no number from 0 to 999: 999 taken\n"},
        {1200, "1300", "0", "1 site", "12", {"<missing>", "0", true}, "EXPIRED s_001ex_day_00_temperature_low\n"},
    };
    for (const Case& c : cases) {
        ctltest::PutOrRemove("c_forecast_shift_time", c.pszShift);
        ctltest::PutOrRemove("s_001mf_day_00_name", c.pszDay);
        ctltest::PutOrRemove("c_ex_interested", c.pszCount);
        ctltest::PutOrRemove("c_ex_temp_low_expire_time", c.pszHour);
        const std::string printed = RunConfigureData(
            c.iHhmm, [] { controller::Astro().CalcConfigureData(); }, c.wanted);
        EXPECT_NE(printed.find(c.pszLine), std::string::npos) << c.iHhmm << ": " << printed;
    }
    ctltest::Remove("c_ex_interested");
}
