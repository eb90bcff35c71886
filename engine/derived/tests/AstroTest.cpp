// The almanac writer at five sites and two instants against PyEphem and
// zoneinfo: rise and set instants and the per-day records, the day flag and
// the next sun event (decided around the present, also west of Greenwich on
// a summer evening and with the engine's date ahead of the site's), polar
// day and night; then the station lists, the flags and the day numbering.
#include "engine/derived/Astro.h"
#include "engine/derived/tests/DerivedTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using derivedtest::DerivedTest;
using derivedtest::EngineTime;

constexpr double k_dMjdOfEpoch = 40587.0;
constexpr long k_lSunTolerance = 120;   // seconds
constexpr long k_lMoonTolerance = 240;  // seconds

struct Site {
    const char* pszName;
    double dLatitude;
    double dLongitude;
    const char* pszZone;
};

const Site k_sites[] = {
    {"NY", 40.7128, -74.006, "America/New_York"}, {"LA", 34.0522, -118.2437, "America/Los_Angeles"},
    {"LON", 51.5074, -0.1278, "Europe/London"},   {"SYD", -33.8688, 151.2093, "Australia/Sydney"},
    {"TRO", 69.6492, 18.9553, "Europe/Oslo"},
};

// A: 20:00 on a June evening in Los Angeles, the engine in Los Angeles;
// midnight sun at Tromsø. B: mid-December, the engine in Sydney, whose date
// is a day ahead of the American sites'; polar night at Tromsø.
struct Instant {
    const char* pszName;
    time_t tNow;
    const char* pszEngineZone;
};

const Instant k_instants[] = {
    {"A", 1718938800, "America/Los_Angeles"},  // 2024-06-21 03:00 UT
    {"B", 1734292800, "Australia/Sydney"},     // 2024-12-15 20:00 UT
};

const char* const k_kinds[] = {"sunrise", "sunset", "moonrise", "moonset"};

std::string CodeOf(const Instant& instant, const Site& site)
{
    return std::string(instant.pszName) + "_" + site.pszName;
}

struct Event {
    std::string kind;
    long lEpoch;
    int iDay;
    double dMinute;
};

struct Reference {
    std::vector<Event> events;
    double dSunAltitude = 0;
    long lNext = 0;
    long lNextOffset = 0;
};

class AstroTest : public DerivedTest {
protected:
    void ConfigureSites(const Instant& instant)
    {
        Put("c_calc_day_flag", "1");
        Put("c_alm_not_computed", "---");
        _DIFAccess->Delete("s_001cc_id");
        // Listed twice: the local list writes the day flag, the almanac list
        // the rise and set times.
        Put("c_alm_interested", std::to_string(std::size(k_sites)));
        Put("c_lo_interested", std::to_string(std::size(k_sites)));
        int k = 1;
        for (const Site& site : k_sites) {
            const std::string code = CodeOf(instant, site);
            char szName[64];
            std::snprintf(szName, sizeof szName, "s_%03dalm_id", k);
            Put(szName, code);
            std::snprintf(szName, sizeof szName, "s_%03dlo_id", k++);
            Put(szName, code);
            Put("loc_" + code + "_lat", std::to_string(site.dLatitude));
            Put("loc_" + code + "_lon", std::to_string(site.dLongitude));
            Put("loc_" + code + "_unix_tz_str", site.pszZone);
        }
    }

    // The minutes of an "HH:MM" record, or -1.
    static int MinutesOf(const std::string& text)
    {
        int iHour = 0;
        int iMinute = 0;
        char cEnd = 0;
        return std::sscanf(text.c_str(), "%d:%d%c", &iHour, &iMinute, &cEnd) == 2 ? iHour * 60 + iMinute : -1;
    }
};

TEST_F(AstroTest, FiveSitesMatchTheEphemeris)
{
    std::map<std::string, std::vector<long>> ours;  // instant/site/kind -> instants of GetRiseSet
    std::map<std::string, std::pair<double, double>> windows;
    std::vector<std::string> args = {"riseset"};
    for (const Instant& instant : k_instants) {
        EngineTime engineTime(instant.tNow, instant.pszEngineZone);
        ConfigureSites(instant);
        engine::Astro astro;
        const std::string out = Quiet([&] { astro.UpdateRegionalAlmanac(); });
        const double dStart = (astro.ReferenceJulianDay() - k_dMjdOfEpoch) * 86400.0;
        const double dEnd = dStart + engine::Astro::k_iDays * 86400.0;
        windows[instant.pszName] = {dStart, dEnd};
        char szInstant[128];
        std::snprintf(szInstant, sizeof szInstant, "inst=%s,%ld,%.0f,%.0f", instant.pszName,
                      static_cast<long>(instant.tNow), dStart, dEnd);
        args.push_back(szInstant);
        if (std::string(instant.pszName) == "A")
            EXPECT_NE(out.find("Astro: Sun always shining \n"), std::string::npos);
        else
            EXPECT_NE(out.find("Astro: Sun always Invisible \n"), std::string::npos);

        for (const Site& site : k_sites) {
            vek::ZoneSwitch inGmt("GMT");
            for (int i = 0; i < engine::Astro::k_iDays; ++i) {
                for (int iWhich : {0, 1}) {
                    long lRise = 0;
                    long lSet = 0;
                    Quiet([&] {
                        astro.GetRiseSet(iWhich, astro.ReferenceJulianDay() + i, -site.dLongitude, site.dLatitude, 0.0,
                                         lRise, lSet);
                    });
                    const std::string key =
                        std::string(instant.pszName) + "/" + site.pszName + "/" + k_kinds[2 * iWhich];
                    const std::string setKey =
                        std::string(instant.pszName) + "/" + site.pszName + "/" + k_kinds[2 * iWhich + 1];
                    if (lRise != 0)
                        ours[key].push_back(lRise);
                    if (lSet != 0)
                        ours[setKey].push_back(lSet);
                }
            }
        }
    }
    for (const Site& site : k_sites) {
        char szSite[128];
        std::snprintf(szSite, sizeof szSite, "site=%s,%.4f,%.4f,%s", site.pszName, site.dLatitude, site.dLongitude,
                      site.pszZone);
        args.push_back(szSite);
    }
    std::map<std::string, Reference> reference;  // instant/site
    for (const auto& words :
         derivedtest::WordsOfLines(imagetest::RunPython("engine/derived/tests/almanac_reference.py", args))) {
        Reference& ref = reference[words[1] + "/" + words[2]];
        if (words[0] == "EV")
            ref.events.push_back(
                {words[3], std::atol(words[4].c_str()), std::atoi(words[5].c_str()), std::atof(words[6].c_str())});
        else if (words[0] == "ALT")
            ref.dSunAltitude = std::atof(words[3].c_str());
        else if (words[0] == "NEXT")
            ref.lNext = std::atol(words[3].c_str()), ref.lNextOffset = std::atol(words[4].c_str());
    }
    ASSERT_EQ(reference.size(), std::size(k_instants) * std::size(k_sites));

    for (const Instant& instant : k_instants) {
        EngineTime engineTime(instant.tNow, instant.pszEngineZone);
        const auto [dStart, dEnd] = windows[instant.pszName];
        for (const Site& site : k_sites) {
            const std::string where = std::string(instant.pszName) + "/" + site.pszName;
            const Reference& ref = reference[where];
            const std::string code = CodeOf(instant, site);
            for (const char* pszKind : k_kinds) {
                const long lTolerance = pszKind[0] == 's' ? k_lSunTolerance : k_lMoonTolerance;
                // Every instant found is an event of the reference, and every
                // event of the reference inside the searched days is found.
                const std::vector<long>& found = ours[where + "/" + pszKind];
                for (long lOurs : found) {
                    bool bMatched = false;
                    for (const Event& event : ref.events)
                        bMatched = bMatched || (event.kind == pszKind && std::labs(event.lEpoch - lOurs) <= lTolerance);
                    EXPECT_TRUE(bMatched) << where << " " << pszKind << " at " << lOurs;
                }
                for (const Event& event : ref.events) {
                    if (event.kind != pszKind || event.lEpoch < dStart + lTolerance || event.lEpoch > dEnd - lTolerance)
                        continue;
                    bool bMatched = false;
                    for (long lOurs : found)
                        bMatched = bMatched || std::labs(event.lEpoch - lOurs) <= lTolerance;
                    EXPECT_TRUE(bMatched) << where << " misses " << pszKind << " at " << event.lEpoch;
                }
                // The per-day records: the clock time of the event on that
                // local day, or the not-computed text when the searched days
                // hold none.
                for (int iDay = 0; iDay <= engine::Astro::k_iDays; ++iDay) {
                    char szName[64];
                    std::snprintf(szName, sizeof szName, "loc_%s_day_%02d_%s_time", code.c_str(), iDay, pszKind);
                    const std::string value = Get(szName);
                    if (value == "<missing>") {
                        EXPECT_EQ(iDay, engine::Astro::k_iDays) << szName;
                        continue;
                    }
                    if (value == "---") {
                        for (const Event& event : ref.events)
                            EXPECT_FALSE(event.kind == pszKind && event.iDay == iDay &&
                                         event.lEpoch > dStart + lTolerance && event.lEpoch < dEnd - lTolerance)
                                << szName << " misses " << event.lEpoch;
                        continue;
                    }
                    const int iMinutes = MinutesOf(value);
                    ASSERT_GE(iMinutes, 0) << szName << " " << value;
                    bool bMatched = false;
                    for (const Event& event : ref.events)
                        bMatched = bMatched || (event.kind == pszKind &&
                                                std::fabs(event.iDay * 1440.0 + event.dMinute -
                                                          (iDay * 1440.0 + iMinutes)) <= lTolerance / 60.0);
                    EXPECT_TRUE(bMatched) << szName << " " << value;
                }
            }

            // Day: the sun's centre above -50 arc minutes.
            EXPECT_EQ(Get("loc_" + code + "_day_flag"), ref.dSunAltitude > -50.0 / 60.0 ? "1" : "0") << where;

            // The next sun event, with the local ctime text of its instant, and
            // the record expires with it.
            const std::string nextName = "loc_" + code + "_next_sun";
            const std::string next = Get(nextName);
            if (ref.lNext == 0) {
                EXPECT_EQ(next, "<missing>") << where;
                continue;
            }
            const long lNext = std::atol(next.c_str());
            EXPECT_LE(std::labs(lNext - ref.lNext), k_lSunTolerance) << where << " " << next;
            const time_t tShifted = static_cast<time_t>(lNext + ref.lNextOffset);
            struct tm tmShifted;
            ::gmtime_r(&tShifted, &tmShifted);
            char szText[32];
            ::asctime_r(&tmShifted, szText);
            EXPECT_EQ(next, std::to_string(lNext) + " -> " + std::string(szText, 24)) << where;
            DIF record;
            ASSERT_EQ(_DIFAccess->GetDifRec(nextName.c_str(), &record), 1);
            EXPECT_EQ(record.ulExpirationDate, static_cast<uint32_t>(lNext));
            engineTime.Set(lNext + 1);
            EXPECT_EQ(Get(nextName), "") << where;
            engineTime.Set(instant.tNow);
        }
    }
}

// Without the day-flag setting only the almanac list is computed; with it,
// a current-conditions location gets its month, weekday, flag and next sun
// and the not-computed text in all 32 rise and set records.
TEST_F(AstroTest, FlagsChooseWhatIsWritten)
{
    EngineTime engineTime(1718960400, "UTC");  // 2024-06-21 09:00 UT, a Friday
    Put("c_alm_interested", "1");
    Put("s_001alm_id", "FLAGALM");
    Put("s_001cc_id", "FLAGCC");
    Put("c_alm_not_computed", "n/a");
    for (const char* pszCode : {"FLAGALM", "FLAGCC"}) {
        Put(std::string("loc_") + pszCode + "_lat", "51.5");
        Put(std::string("loc_") + pszCode + "_lon", "-0.1");
        Put(std::string("loc_") + pszCode + "_unix_tz_str", "Europe/London");
    }
    Put("c_calc_day_flag", "0");
    _DIFAccess->Delete("c_lo_interested");
    {
        engine::Astro astro;
        Quiet([&] { astro.UpdateRegionalAlmanac(); });
    }
    EXPECT_EQ(Get("loc_FLAGCC_current_month"), "<missing>");
    EXPECT_EQ(Get("loc_FLAGALM_day_flag"), "<missing>");
    EXPECT_EQ(Get("loc_FLAGALM_current_month"), "5");
    EXPECT_EQ(Get("loc_FLAGALM_day_00_name"), "5");
    EXPECT_EQ(Get("loc_FLAGALM_day_01_name"), "6");
    EXPECT_NE(Get("loc_FLAGALM_day_00_sunrise_time"), "n/a");

    Put("c_calc_day_flag", "1");
    Put("c_alm_interested", "0");
    {
        engine::Astro astro;
        Quiet([&] { astro.UpdateRegionalAlmanac(); });
    }
    EXPECT_EQ(Get("loc_FLAGCC_current_month"), "5");
    EXPECT_EQ(Get("loc_FLAGCC_day_flag"), "1");
    EXPECT_NE(Get("loc_FLAGCC_next_sun"), "<missing>");
    for (const char* pszKind : k_kinds)
        for (int iDay = 0; iDay < engine::Astro::k_iDays; ++iDay) {
            char szName[64];
            std::snprintf(szName, sizeof szName, "loc_FLAGCC_day_%02d_%s_time", iDay, pszKind);
            EXPECT_EQ(Get(szName), "n/a") << szName;
        }
    EXPECT_EQ(Get("loc_0000000_last_ALM_stamp"), "1718960400");
    _DIFAccess->Delete("c_alm_not_computed");
    _DIFAccess->Delete("s_001cc_id");
}

// A location's degrees past their ends are taken as the ends (its records are
// those of the location at the ends), and a day-flag setting past int is on.
TEST_F(AstroTest, ExtremeDegreesAndFlagsAreHeld)
{
    EngineTime engineTime(1718960400, "UTC");  // 2024-06-21 09:00 UT
    _DIFAccess->Delete("c_alm_interested");
    Put("c_calc_day_flag", "4294967296");
    Put("c_lo_interested", "4");
    const struct {
        const char* pszCode;
        const char* pszLatitude;
        const char* pszLongitude;
    } sites[] = {{"EXTHUGE", "-1e308", "1e308"}, {"EXTENDS", "-90", "180"},
                 {"EXTPAST", "-4294967296", "250"}, {"EXTNAN", "nan", "nan"}};
    int k = 1;
    for (const auto& site : sites) {
        Put("s_00" + std::to_string(k++) + "lo_id", site.pszCode);
        Put(std::string("loc_") + site.pszCode + "_lat", site.pszLatitude);
        Put(std::string("loc_") + site.pszCode + "_lon", site.pszLongitude);
        Put(std::string("loc_") + site.pszCode + "_unix_tz_str", "UTC");
    }
    {
        engine::Astro astro;
        Quiet([&] { astro.UpdateRegionalAlmanac(); });
    }
    // Midwinter at the south pole: night.
    for (const char* pszCode : {"EXTHUGE", "EXTENDS", "EXTPAST"}) {
        EXPECT_EQ(Get(std::string("loc_") + pszCode + "_day_flag"), "0") << pszCode;
        EXPECT_EQ(Get(std::string("loc_") + pszCode + "_next_sun"), Get("loc_EXTENDS_next_sun")) << pszCode;
    }
    // NaN reads 0: the equator at Greenwich, where the sun rose at 06:00.
    EXPECT_EQ(Get("loc_EXTNAN_day_flag"), "1");
    Put("c_lo_interested", "0");
}

// A station list's count past the three digits of its names, or below 0, is
// held to 0 to 999 with the table's line: the stations listed are read all
// the same, a negative count reads none.
TEST_F(AstroTest, ListCountsPastTheirNamesAreHeldAndReported)
{
    EngineTime engineTime(1718960400, "UTC");
    _DIFAccess->Delete("c_alm_interested");
    Put("c_calc_day_flag", "1");
    Put("s_001lo_id", "HELDLO");
    Put("s_001ro_map_01_id", "HELDRO");
    for (const char* pszCode : {"HELDLO", "HELDRO"}) {
        Put(std::string("loc_") + pszCode + "_lat", "51.5");
        Put(std::string("loc_") + pszCode + "_lon", "-0.1");
        Put(std::string("loc_") + pszCode + "_unix_tz_str", "UTC");
    }
    Put("c_lo_interested", "99999999999");
    Put("c_ro_map_01_interested", "-5");
    std::string out;
    {
        engine::Astro astro;
        out = Quiet([&] { astro.UpdateRegionalAlmanac(); });
    }
    EXPECT_NE(out.find("c_lo_interested [99999999999] is no number from 0 to 999: 999 taken.\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("c_ro_map_01_interested [-5] is no number from 0 to 999: 0 taken.\n"), std::string::npos) << out;
    EXPECT_NE(Get("loc_HELDLO_current_month"), "<missing>");
    EXPECT_EQ(Get("loc_HELDRO_current_month"), "<missing>");
    Put("c_lo_interested", "0");
    _DIFAccess->Delete("c_ro_map_01_interested");
}

// An expired (empty) zone record is no zone: the location is skipped rather
// than given the engine's own clock.
TEST_F(AstroTest, AnExpiredZoneSkipsTheLocation)
{
    EngineTime engineTime(1718960400, "America/Denver");
    Put("c_alm_interested", "1");
    Put("s_001alm_id", "EMPTYTZ");
    Put("loc_EMPTYTZ_lat", "51.5");
    Put("loc_EMPTYTZ_lon", "-0.1");
    Put("loc_EMPTYTZ_unix_tz_str", "");
    _DIFAccess->Delete("c_lo_interested");
    std::string out;
    {
        engine::Astro astro;
        out = Quiet([&] { astro.UpdateRegionalAlmanac(); });
    }
    EXPECT_NE(out.find("loc_EMPTYTZ_unix_tz_str is empty: location skipped.\n"), std::string::npos) << out;
    EXPECT_EQ(Get("loc_EMPTYTZ_current_month"), "<missing>");
    EXPECT_EQ(Get("loc_EMPTYTZ_day_00_sunrise_time"), "<missing>");
}

// In polar night the sun search reports each of the eight searched days once;
// deciding the day flag around the present adds no report of its own.
TEST_F(AstroTest, PolarNightReportsEachSearchedDayOnce)
{
    EngineTime engineTime(1734292800, "UTC");  // 2024-12-15 20:00 UT
    _DIFAccess->Delete("c_alm_interested");
    _DIFAccess->Delete("c_lo_interested");
    Put("c_calc_day_flag", "1");
    Put("s_001cc_id", "POLAR");
    Put("loc_POLAR_lat", "69.6492");
    Put("loc_POLAR_lon", "18.9553");
    Put("loc_POLAR_unix_tz_str", "Europe/Oslo");
    std::string out;
    {
        engine::Astro astro;
        out = Quiet([&] { astro.UpdateRegionalAlmanac(); });
    }
    size_t iReports = 0;
    for (size_t i = out.find("Astro: Sun "); i != std::string::npos; i = out.find("Astro: Sun ", i + 1)) {
        EXPECT_EQ(out.compare(i, 28, "Astro: Sun always Invisible "), 0) << out.substr(i, 40);
        ++iReports;
    }
    EXPECT_EQ(iReports, static_cast<size_t>(engine::Astro::k_iDays)) << out;
    EXPECT_EQ(Get("loc_POLAR_day_flag"), "0");
    _DIFAccess->Delete("s_001cc_id");
}

// Day numbers count local days from today, across the end of the year.
TEST_F(AstroTest, DayOffsetsAcrossTheYear)
{
    EngineTime engineTime(1735646400, "UTC");  // 2024-12-31 12:00 UT
    engine::Astro astro;
    EXPECT_EQ(astro.getDayOffset(1735646400 + 3600), 0);
    EXPECT_EQ(astro.getDayOffset(1735714800), 1);                // 2025-01-01 07:00
    EXPECT_EQ(astro.getDayOffset(1735560000), -1);               // yesterday
    EXPECT_EQ(astro.getDayOffset(1704067200 - 86400 * 30), -1);  // an earlier year
    engineTime.Set(1734000000);                                  // 2024-12-12
    EXPECT_EQ(astro.getDayOffset(1735714800), 20);
    EXPECT_EQ(astro.processEvent(0, "loc_%s_day_%02d_x", "CODE"), 0);
    EXPECT_EQ(astro.processEvent(1733900000, "loc_%s_day_%02d_x", "CODE"), -1);
}

// The reference date is the engine's local date of now plus the offset
// record: 15 minutes by default, so the date changes at 23:45.
TEST_F(AstroTest, ReferenceDateOffset)
{
    EngineTime engineTime(1718939400, "America/New_York");  // 2024-06-20 23:10 EDT
    const double dToday = 60481.0;                          // MJD of 2024-06-20
    {
        engine::Astro astro;
        EXPECT_EQ(astro.ReferenceJulianDay(), dToday);
        engineTime.Set(1718939400 + 36 * 60);  // 23:46
        astro.GetDateAndTime();
        EXPECT_EQ(astro.ReferenceJulianDay(), dToday + 1);
        Put("c_alm_time_offset", "0");
        astro.GetDateAndTime();
        EXPECT_EQ(astro.ReferenceJulianDay(), dToday);
        // An offset past a day either way is held to a day.
        const std::string digits(250, '9');
        const struct {
            std::string offset;
            double dDay;
        } cases[] = {{digits, dToday + 1}, {"4294967296", dToday + 1}, {"-" + digits, dToday - 1},
                     {"-2147483648", dToday - 1}, {"1440", dToday + 1}, {"nan", dToday}};
        for (const auto& c : cases) {
            Put("c_alm_time_offset", c.offset);
            astro.GetDateAndTime();
            EXPECT_EQ(astro.ReferenceJulianDay(), c.dDay) << c.offset.substr(0, 20);
        }
    }
    _DIFAccess->Delete("c_alm_time_offset");
}

// The unit's own site and time format from their records, and the reference
// date's zone offset, weekday and texts in the engine's zone against zoneinfo
// (daylight time on both hemispheres, a half-hour zone, a Saturday).
TEST_F(AstroTest, OwnSiteAndReferenceDateTexts)
{
    _DIFAccess->Delete("c_lat");
    _DIFAccess->Delete("c_lon");
    _DIFAccess->Delete("c_alm_time_format");
    {
        engine::Astro astro;
        EXPECT_EQ(astro.m_dLatitude, 0.0);
        EXPECT_EQ(astro.m_dLongitude, 0.0);
        EXPECT_STREQ(astro.m_szTimeFormat, "HH:MM");
    }
    Put("c_lat", "40.5");
    Put("c_lon", "-74.25");
    Put("c_alm_time_format", "hh:MMm");
    {
        engine::Astro astro;
        EXPECT_EQ(astro.m_dLatitude, 40.5);
        EXPECT_EQ(astro.m_dLongitude, 74.25);  // west positive
        EXPECT_STREQ(astro.m_szTimeFormat, "hh:MMm");
    }
    // Past the ends of degrees: held to them.
    for (const char* pszValue : {"1e308", "inf", "-4294967296", "nan"}) {
        Put("c_lat", pszValue);
        Put("c_lon", pszValue);
        engine::Astro astro;
        const double dEnd = pszValue[0] == '-' ? -1.0 : pszValue[0] == 'n' ? 0.0 : 1.0;
        EXPECT_EQ(astro.m_dLatitude, 90.0 * dEnd) << pszValue;
        EXPECT_EQ(astro.m_dLongitude, -180.0 * dEnd) << pszValue;
    }

    // The reference time is now plus the default 15 minutes.
    _DIFAccess->Delete("c_alm_time_offset");
    const struct {
        const char* pszName;
        time_t tNow;
        const char* pszZone;
    } cases[] = {
        {"LA", 1718938800, "America/Los_Angeles"},  // Thursday evening, daylight time
        {"SYD", 1734292800, "Australia/Sydney"},    // Monday morning, southern summer
        {"KOL", 1719057600, "Asia/Kolkata"},        // Saturday, half-hour zone
        {"NY", 1705363200, "America/New_York"},     // Monday, standard time
    };
    std::vector<std::string> args = {"dates"};
    for (const auto& c : cases) {
        args.push_back(std::string("inst=") + c.pszName + "," + std::to_string(c.tNow + 900) + ",0,0");
        args.push_back(std::string("site=") + c.pszName + ",0,0," + c.pszZone);
    }
    std::map<std::string, std::vector<std::string>> reference;
    for (const auto& words :
         derivedtest::WordsOfLines(imagetest::RunPython("engine/derived/tests/almanac_reference.py", args)))
        if (words[1] == words[2])
            reference[words[1]] = words;
    ASSERT_EQ(reference.size(), std::size(cases));
    for (const auto& c : cases) {
        EngineTime engineTime(c.tNow, c.pszZone);
        engine::Astro astro;
        const std::vector<std::string>& ref = reference[c.pszName];
        const int iWeekDay = std::atoi(ref[4].c_str());
        EXPECT_DOUBLE_EQ(astro.m_dTimeZoneAdj, std::atof(ref[3].c_str())) << c.pszName;
        EXPECT_EQ(astro.m_TodayWeekDay, iWeekDay) << c.pszName;
        EXPECT_EQ(astro.m_TodayMM, std::atoi(ref[5].c_str())) << c.pszName;
        EXPECT_EQ(astro.m_szDay0NameAbbr, ref[4]) << c.pszName;
        EXPECT_EQ(astro.m_szDay0NameFull, ref[4]) << c.pszName;
        EXPECT_EQ(astro.m_szDay1NameAbbr, std::to_string((iWeekDay + 1) % 7)) << c.pszName;
        EXPECT_EQ(astro.m_szDay1NameFull, std::to_string((iWeekDay + 1) % 7)) << c.pszName;
        char szMonth[8];
        std::snprintf(szMonth, sizeof szMonth, "%02d", std::atoi(ref[5].c_str()));
        EXPECT_STREQ(astro.m_szMonthName, szMonth) << c.pszName;
    }
    EXPECT_EQ(reference["KOL"][4], "6");  // the Saturday case is one
    _DIFAccess->Delete("c_lat");
    _DIFAccess->Delete("c_lon");
    _DIFAccess->Delete("c_alm_time_format");
}

TEST_F(AstroTest, RiseSetRefusesAnUnknownBody)
{
    engine::Astro astro;
    long lRise = 7;
    long lSet = 8;
    const std::string out = Quiet([&] { astro.GetRiseSet(3, 60481.0, 0.0, 51.5, 0.0, lRise, lSet); });
    EXPECT_EQ(out, "Astro::GetRiseSet(): Bad first parameter, calculation aborted.\n");
    EXPECT_EQ(lRise, 7);
    EXPECT_EQ(lSet, 8);
}

}  // namespace
