// The moon-phase writer at five sites against PyEphem and zoneinfo: the next
// four phases after the present UT instant (also an hour after a full moon
// with the engine ten hours west of Greenwich), in each site's local time;
// then the single locations, the UT records of location "00000" and the end
// of the searched lunations.
#include "engine/derived/Moon.h"
#include "engine/derived/tests/DerivedTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using derivedtest::DerivedTest;
using derivedtest::EngineTime;

struct Site {
    const char* pszName;
    const char* pszZone;
};

const Site k_sites[] = {
    {"NY", "America/New_York"},  {"LA", "America/Los_Angeles"}, {"LON", "Europe/London"},
    {"SYD", "Australia/Sydney"}, {"TRO", "Europe/Oslo"},
};

struct Instant {
    const char* pszName;
    time_t tNow;
    const char* pszEngineZone;
};

const Instant k_instants[] = {
    {"P1", 1719022080, "Pacific/Honolulu"},  // 2024-06-22 02:08 UT, an hour after the full moon
    {"P2", 1734292800, "Australia/Sydney"},  // 2024-12-15 20:00 UT
};

std::string CodeOf(const Instant& instant, const Site& site)
{
    return std::string(instant.pszName) + "_" + site.pszName;
}

class MoonTest : public DerivedTest {};

TEST_F(MoonTest, PhasesMatchTheEphemeris)
{
    std::vector<std::string> args = {"phases"};
    for (const Instant& instant : k_instants) {
        EngineTime engineTime(instant.tNow, instant.pszEngineZone);
        Put("c_alm_interested", std::to_string(std::size(k_sites)));
        int k = 1;
        for (const Site& site : k_sites) {
            const std::string code = CodeOf(instant, site);
            char szName[64];
            std::snprintf(szName, sizeof szName, "s_%03dalm_id", k++);
            Put(szName, code);
            Put("loc_" + code + "_unix_tz_str", site.pszZone);
        }
        Quiet([] {
            engine::Moon moon;
            moon.UpdateMoonPhaseRegionalAlmanac();
        });
        args.push_back("inst=" + std::string(instant.pszName) + "," + std::to_string(instant.tNow) + ",0,0");
    }
    for (const Site& site : k_sites)
        args.push_back("site=" + std::string(site.pszName) + ",0,0," + site.pszZone);

    int iCompared = 0;
    for (const auto& words :
         derivedtest::WordsOfLines(imagetest::RunPython("engine/derived/tests/almanac_reference.py", args))) {
        ASSERT_EQ(words.size(), 11u);
        const std::string code = words[1] + "_" + words[2];
        const std::string n = words[3];
        const std::string where = code + " phase " + n;
        EXPECT_EQ(Get("loc_" + code + "_moon_phase_" + n), words[4]) << where;
        EXPECT_EQ(Get("loc_" + code + "_moon_phase_icon_" + n), words[4]) << where;
        // Local date "MM/DD" and clock time "HH:MM" within [-1, +2] minutes of
        // the reference (the phase instants are ephemeris time, a minute
        // ahead of UT, and the clock time drops the seconds).
        int iMonth = 0;
        int iDay = 0;
        int iHour = 0;
        int iMinute = 0;
        ASSERT_EQ(std::sscanf(Get("loc_" + code + "_moon_phase_date_" + n).c_str(), "%d/%d", &iMonth, &iDay), 2)
            << where;
        ASSERT_EQ(std::sscanf(Get("loc_" + code + "_moon_phase_time_" + n).c_str(), "%d:%d", &iHour, &iMinute), 2)
            << where;
        struct tm tmReference = {};
        tmReference.tm_year = std::atoi(words[5].c_str()) - 1900;
        tmReference.tm_mon = std::atoi(words[6].c_str()) - 1;
        tmReference.tm_mday = std::atoi(words[7].c_str());
        tmReference.tm_hour = std::atoi(words[8].c_str());
        tmReference.tm_min = std::atoi(words[9].c_str());
        tmReference.tm_sec = std::atoi(words[10].c_str());
        struct tm tmOurs = {};
        tmOurs.tm_year = tmReference.tm_year + (iMonth == 1 && tmReference.tm_mon == 11 ? 1 : 0);
        tmOurs.tm_mon = iMonth - 1;
        tmOurs.tm_mday = iDay;
        tmOurs.tm_hour = iHour;
        tmOurs.tm_min = iMinute;
        const double dMinutes = static_cast<double>(::timegm(&tmOurs) - ::timegm(&tmReference)) / 60.0;
        EXPECT_GE(dMinutes, -1.0) << where;
        EXPECT_LE(dMinutes, 2.0) << where;
        ++iCompared;
    }
    EXPECT_EQ(iCompared, 4 * static_cast<int>(std::size(k_sites) * std::size(k_instants)));
}

// The current-conditions location alone, and location "00000" in UT.
TEST_F(MoonTest, SingleLocationsAndUniversalTime)
{
    EngineTime engineTime(1734292800, "America/New_York");
    _DIFAccess->Delete("c_alm_interested");
    Put("s_001cc_id", "CCMOON");
    Put("loc_CCMOON_unix_tz_str", "Asia/Tokyo");
    Put("loc_OTHER_unix_tz_str", "Asia/Tokyo");
    Put("c_moon_date_format", "3_DD");
    Put("c_alm_time_type", "2");
    const std::string out = Quiet([] {
        engine::Moon moon;
        moon.UpdateMoonPhaseRegionalAlmanac();
    });
    EXPECT_NE(out.find("Error while finding data for 'c_alm_interested'"), std::string::npos);
    // The next phase is the last quarter of 22 December, 22:18 UT: the 23rd
    // in Tokyo.
    EXPECT_EQ(Get("loc_CCMOON_moon_phase_1"), "LASTQ");
    EXPECT_EQ(Get("loc_CCMOON_moon_phase_date_1"), "Dec 23");
    EXPECT_EQ(Get("loc_CCMOON_moon_phase_2"), "NEW");
    EXPECT_EQ(Get("loc_OTHER_moon_phase_1"), "<missing>");

    engine::Moon moon;
    ASSERT_EQ(Quiet([&] { EXPECT_EQ(moon.UpdateMoonPhaseAlmanac(), 1); }).find("WARNING"), std::string::npos);
    const vek::sunmoon::CurrentPhases& phases = moon.Phases();
    ASSERT_EQ(phases.m_iPhaseCnt, 4);
    const char* const names[] = {"NEW", "FIRSTQ", "FULL", "LASTQ"};
    for (int i = 0; i < 4; ++i) {
        const std::string n = std::to_string(i + 1);
        const struct tm& tmUt = phases.m_stPhaseDates[i];
        EXPECT_EQ(Get("loc_00000_moon_phase_" + n), names[phases.m_iPhases[i]]);
        const int iHour12 = tmUt.tm_hour % 12 == 0 ? 12 : tmUt.tm_hour % 12;
        char szTime[16];
        std::snprintf(szTime, sizeof szTime, "%d:%02d %s", iHour12, tmUt.tm_min, tmUt.tm_hour < 12 ? "am" : "pm");
        EXPECT_EQ(Get("loc_00000_moon_phase_time_" + n), szTime) << n;
    }
    EXPECT_EQ(phases.m_iPhases[0], 3);  // the last quarter comes first
    EXPECT_EQ(phases.m_stPhaseDates[0].tm_mday, 22);
    EXPECT_EQ(phases.m_stPhaseDates[0].tm_hour, 22);  // 22:18 UT
    for (const char* pszName : {"s_001cc_id", "c_moon_date_format", "c_alm_time_type"})
        _DIFAccess->Delete(pszName);
}

// An expired (empty) zone record is no zone: the location is skipped rather
// than given the engine's own clock.
TEST_F(MoonTest, AnExpiredZoneSkipsTheLocation)
{
    EngineTime engineTime(1734292800, "America/Denver");
    _DIFAccess->Delete("c_alm_interested");
    Put("s_001cc_id", "EMPTYTZ");
    Put("loc_EMPTYTZ_unix_tz_str", "");
    const std::string out = Quiet([] {
        engine::Moon moon;
        moon.UpdateMoonPhaseRegionalAlmanac();
    });
    EXPECT_NE(out.find("loc_EMPTYTZ_unix_tz_str is empty: location skipped.\n"), std::string::npos) << out;
    EXPECT_EQ(Get("loc_EMPTYTZ_moon_phase_1"), "<missing>");
    _DIFAccess->Delete("s_001cc_id");
}

// The writer reads the clock-time pattern once, when it is made, and the
// clock-time style for every time record: each read of a missing setting
// says so.
TEST_F(MoonTest, MissingTimeSettingsAreReportedWhereRead)
{
    EngineTime engineTime(1734292800, "UTC");
    for (const char* pszName : {"c_alm_interested", "c_alm_time_format", "c_alm_time_type", "alt_s_001cc_id"})
        _DIFAccess->Delete(pszName);
    Put("s_001cc_id", "READS");
    Put("loc_READS_unix_tz_str", "UTC");
    std::string format;
    const std::string out = Quiet([&format] {
        engine::Moon moon;
        moon.UpdateMoonPhaseRegionalAlmanac();
        format = moon.TimeFormat();
    });
    EXPECT_EQ(format, "HH:MMm");
    const auto count = [&out](const std::string& text) {
        int n = 0;
        for (size_t i = out.find(text); i != std::string::npos; i = out.find(text, i + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("Error while finding data for 'c_alm_time_format'"), 1) << out;
    EXPECT_EQ(count("Error while finding data for 'c_alm_time_type'"), engine::Moon::k_iPhases) << out;
    // Without a style the clock time is "HH:MM": the last quarter of 22:18 UT.
    EXPECT_EQ(Get("loc_READS_moon_phase_time_1").substr(0, 3), "22:");
    _DIFAccess->Delete("s_001cc_id");
}

// After the last quarter of late November 2037 nothing is found: a warning,
// and no record changes.
TEST_F(MoonTest, BeyondTheSearchedLunations)
{
    EngineTime engineTime(2144000000, "UTC");  // 2037-12-09
    Put("s_001cc_id", "LATEMOON");
    Put("loc_LATEMOON_unix_tz_str", "UTC");
    Put("loc_LATEMOON_moon_phase_1", "before");
    const std::string out = Quiet([] {
        engine::Moon moon;
        moon.UpdateMoonPhaseRegionalAlmanac();
    });
    EXPECT_NE(out.find("Moon::CalcPhases(): WARNING: Not all/No phases calculated.\n"), std::string::npos);
    EXPECT_NE(out.find("Moon::~Moon(): deleted.\n"), std::string::npos);
    EXPECT_EQ(Get("loc_LATEMOON_moon_phase_1"), "before");
    _DIFAccess->Delete("s_001cc_id");
}

}  // namespace
