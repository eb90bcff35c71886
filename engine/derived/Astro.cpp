/*
 * Computes sunrise, sunset, moonrise and moonset for a list of locations and stores them as text
 * records, along with a day flag and the next sun event. The constructor reads the settings; each
 * update then refreshes the reference date and handles the locations one by one. Instants are
 * computed with GMT in force and turned into text with the location's own zone in force, so the
 * nesting of the zone switches decides whether the results are right. An instant of 0 means no
 * event throughout. m_stDif is a scratch record shared by the writing methods.
 */
#include "engine/derived/Astro.h"

#include "engine/derived/DerivedRecords.h"
#include "engine/format/DisplayFormat.h"
#include "foundation/sunmoon/SunMoon.h"
#include "foundation/core/RecordNumbers.h"
#include "foundation/core/VekClock.h"
#include "foundation/core/VekLocalTime.h"
#include "foundation/difaccess/DIFAccess.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace engine {

namespace {

// Which locations get almanac records. With an interest record (and the row
// its count is read under), the codes are the numbered records "s_%03d" +
// city style; without one, the city style names a single record holding one
// location code.
struct Station {
    const char* pszInterestStyle;
    const vek::RecordNumber* pCount;
    const char* pszCityStyle;
    // Takes effect only while m_iCalcDayFlag is nonzero.
    int iWriteDayFlag;
    // With 0 the rise and set records still get the "not computed" text, provided the day flag is
    // being written.
    int iWriteSunMoon;
};

// Order matters. A row without sun and moon output resets the rise and set records of its
// locations to the "not computed" text, so the almanac row comes last; placed earlier, its times
// would be overwritten for a location that is also listed in another row.
constexpr Station logicalStruct[] = {
    {"", nullptr, "s_001cc_id", 1, 0},
    {"", nullptr, "alt_s_001cc_id", 1, 0},
    {"", nullptr, "alt_s_001par_id", 1, 0},
    {"c_lo_interested", &vek::k_rnLocalStations, "lo_id", 1, 0},
    {"c_ro_map_01_interested", &vek::k_rnLoopCities, "ro_map_01_id", 1, 0},
    {"c_ro_map_02_interested", &vek::k_rnLoopCities, "ro_map_02_id", 1, 0},
    {"c_ro_map_03_interested", &vek::k_rnLoopCities, "ro_map_03_id", 1, 0},
    {"c_ro_map_04_interested", &vek::k_rnLoopCities, "ro_map_04_id", 1, 0},
    {"c_ro_map_05_interested", &vek::k_rnLoopCities, "ro_map_05_id", 1, 0},
    {"c_ro_map_06_interested", &vek::k_rnLoopCities, "ro_map_06_id", 1, 0},
    {"c_par_interested", &vek::k_rnParStations, "par_id", 1, 0},
    {"c_alm_interested", &vek::k_rnAlmanacStations, "alm_id", 0, 1},
};

// The two fields are the location code and the number of days from the location's today: 00 is
// today, 01 tomorrow.
constexpr const char* k_szSunriseKey = "loc_%s_day_%02d_sunrise_time";
constexpr const char* k_szSunsetKey = "loc_%s_day_%02d_sunset_time";
constexpr const char* k_szMoonriseKey = "loc_%s_day_%02d_moonrise_time";
constexpr const char* k_szMoonsetKey = "loc_%s_day_%02d_moonset_time";

// The MJD of the Unix epoch.
constexpr double k_dMjdOfEpoch = 40587.0;
constexpr double k_dSecondsPerDay = 86400.0;
// Days around the present searched for the day flag and the next sun event:
// the last event before now and the first after it lie within them.
constexpr int k_iDaysBeforeNow = 2;
constexpr int k_iDaysAfterNow = 1;

// The zone in which the day searches run, so that their instants are UTC.
constexpr const char* k_szSearchZone = "GMT";

// Writes one text record for a location; a name that cannot be formatted is skipped without a
// message.
void WriteText(const char* pszFormat, const char* pszCity, const char* pszText)
{
    char szName[derived::k_iNameSize];
    if (derived::FormatName(szName, pszFormat, pszCity))
        _DIFAccess->Update(szName, pszText);
}

}  // namespace

Astro::Astro()
{
    std::memset(&m_stDif, 0, sizeof m_stDif);
    std::string value;
    if (derived::ReadRecord("c_lat", value))
        m_dLatitude = vek::RecordValue(vek::k_rnLatitude, value);
    // The sign of the stored longitude is reversed, as it is for each location in
    // CalcRegionalData: a stored 84.5 becomes -84.5.
    if (derived::ReadRecord("c_lon", value))
        m_dLongitude = -vek::RecordValue(vek::k_rnLongitude, value);
    GetDateAndTime();
    derived::CopyText(m_szTimeFormat, derived::ReadRecord("c_alm_time_format", value) ? value.c_str() : "HH:MM");
    if (derived::ReadRecord("c_calc_day_flag", value))
        m_iCalcDayFlag = vek::RecordInt(vek::k_rnDayFlagOn, value);
}

// Runs one full pass. The date is read again here because the object may have been built on an
// earlier day.
void Astro::UpdateRegionalAlmanac()
{
    GetDateAndTime();
    {
        // The lock covers just the look at TZ. An undefined zone is reported and the pass goes on.
        std::lock_guard<std::recursive_mutex> lock(vek::LocalZoneLock());
        if (std::getenv("TZ") == nullptr)
            std::printf("Astro::TZ undefined.\n");
    }

    // The stamp is written before any location is calculated, so it marks the start of a pass and
    // not its completion.
    char szNow[32];
    std::snprintf(szNow, sizeof szNow, "%ld", static_cast<long>(vek::Now()));
    m_stDif = derived::MakeRecord("loc_0000000_last_ALM_stamp", szNow);
    _DIFAccess->Update(m_stDif.szProductID, m_stDif);

    for (const Station& station : logicalStruct) {
        // Rows with an empty interest style have a null pCount, so this test must come before the
        // count is dereferenced.
        if (station.pszInterestStyle[0] != '\0') {
            derived::ForEachListedLocation(station.pszInterestStyle, *station.pCount, station.pszCityStyle,
                                           derived::ReadRecord, [&](const std::string& code) {
                                               CalcRegionalData(code.c_str(), station.iWriteDayFlag,
                                                                station.iWriteSunMoon);
                                           });
            continue;
        }
        std::string code;
        if (derived::ReadRecord(station.pszCityStyle, code))
            CalcRegionalData(code.c_str(), station.iWriteDayFlag, station.iWriteSunMoon);
    }
}

// Writes the records of one location. If its latitude, longitude or zone cannot be read, it
// returns before writing anything, and the records of an earlier pass stay as they were.
void Astro::CalcRegionalData(const char* pszCity, int iWriteDayFlag, int iWriteSunMoon)
{
    // With the day flag switched off, rows that ask for nothing else drop out at the next test.
    const int iDayFlag = m_iCalcDayFlag != 0 ? iWriteDayFlag : 0;
    if ((iDayFlag == 0 && iWriteSunMoon == 0) || pszCity == nullptr)
        return;
    // The longest name written for the location must fit a record name.
    char szName[derived::k_iNameSize];
    if (!derived::FormatName(szName, k_szMoonriseKey, pszCity, 0))
        return;
    std::string lat;
    std::string lon;
    std::string zone;
    // The conditions run in order and share szName. After the last one it holds the name of the
    // zone record, which NoteRefusedZone is given below.
    if (!derived::FormatName(szName, "loc_%s_lat", pszCity) || !derived::ReadRecord(szName, lat) ||
        !derived::FormatName(szName, "loc_%s_lon", pszCity) || !derived::ReadRecord(szName, lon) ||
        !derived::FormatName(szName, "loc_%s_unix_tz_str", pszCity) ||
        !derived::ReadZone(szName, zone, derived::ReadRecord))
        return;
    const double dLatitude = static_cast<float>(vek::RecordValue(vek::k_rnLatitude, lat));
    const double dLongitude = -static_cast<float>(vek::RecordValue(vek::k_rnLongitude, lon));

    // The location's zone stays in force to the end of the method; the weekday, the clock texts
    // and the day offsets below all depend on it.
    vek::ZoneSwitch inZone(zone.c_str());
    derived::NoteRefusedZone(inZone, szName);
    const time_t now = vek::Now();
    const struct tm tmNow = vek::LocalTime(now);
    char szValue[32];
    // tm_mon counts from 0, so January is written as "0", unlike m_szMonthName, which counts from
    // 01.
    std::snprintf(szValue, sizeof szValue, "%d", tmNow.tm_mon);
    WriteText("loc_%s_current_month", pszCity, szValue);
    std::snprintf(szValue, sizeof szValue, "%d", tmNow.tm_wday);
    WriteText("loc_%s_day_00_name", pszCity, szValue);
    // Weekdays run from 0 for Sunday to 6 for Saturday, and the remainder wraps the week: (6 + 1)
    // % 7 = 0.
    std::snprintf(szValue, sizeof szValue, "%d", (tmNow.tm_wday + 1) % 7);
    WriteText("loc_%s_day_01_name", pszCity, szValue);

    std::string notComputed;
    if (!derived::ReadRecord("c_alm_not_computed", notComputed))
        notComputed = "---";

    // The zeros matter: a day whose search fails leaves its entries untouched, and 0 is then read
    // as no event.
    long sunrise[k_iDays] = {};
    long sunset[k_iDays] = {};
    _RiseSetDays(vek::sunmoon::k_iSunEvent, dLongitude, dLatitude, sunrise, sunset);
    const SunNow sun = _SunAround(now, dLongitude, dLatitude, sunrise, sunset);
    if (iDayFlag != 0)
        WriteText("loc_%s_day_flag", pszCity, sun.bDay ? "1" : "0");
    if (sun.lNext != 0)
        _WriteNextSun(pszCity, sun.lNext);
    _WriteEvents(pszCity, k_szSunriseKey, k_szSunsetKey, sunrise, sunset, notComputed.c_str(), iWriteSunMoon);

    long moonrise[k_iDays] = {};
    long moonset[k_iDays] = {};
    _RiseSetDays(vek::sunmoon::k_iMoonEvent, dLongitude, dLatitude, moonrise, moonset);
    _WriteEvents(pszCity, k_szMoonriseKey, k_szMoonsetKey, moonrise, moonset, notComputed.c_str(), iWriteSunMoon);
}

// Fills one entry per day, starting at the reference date. The index is a UT date and not the
// location's day; processEvent works out the local day later from the instant itself.
void Astro::_RiseSetDays(int iWhich, double dLongitude, double dLatitude, long* pRise, long* pSet)
{
    vek::ZoneSwitch inSearchZone(k_szSearchZone);
    for (int i = 0; i < k_iDays; ++i)
        GetRiseSet(iWhich, m_TodayJulianDay + i, dLongitude, dLatitude, 0.0, pRise[i], pSet[i]);
}

Astro::SunNow Astro::_SunAround(time_t now, double dLongitude, double dLatitude, const long* pSunrise,
                                const long* pSunset)
{
    // Every sun event computed: the eight days and the UT days around now
    // that they do not cover (the reference date may lie a day off the
    // location's present).
    std::vector<std::pair<long, bool>> events;  // instant, is a sunrise
    // Drops the zeros, which would otherwise count as events at the epoch.
    auto add = [&events](long lRise, long lSet) {
        if (lRise != 0)
            events.emplace_back(lRise, true);
        if (lSet != 0)
            events.emplace_back(lSet, false);
    };
    for (int i = 0; i < k_iDays; ++i)
        add(pSunrise[i], pSunset[i]);
    // The MJD of the current UT day: with now at 90000 seconds, floor(1.04) + 40587 = 40588.
    const double dNowDay = std::floor(now / k_dSecondsPerDay) + k_dMjdOfEpoch;
    {
        vek::ZoneSwitch inSearchZone(k_szSearchZone);
        for (double dDay = dNowDay - k_iDaysBeforeNow; dDay <= dNowDay + k_iDaysAfterNow; dDay += 1.0) {
            // Days already in the arrays are not searched again. If the reference date is today,
            // just the two days before it are searched here.
            if (dDay >= m_TodayJulianDay && dDay < m_TodayJulianDay + k_iDays)
                continue;
            // These days are searched for the flag only: their events are
            // not reported.
            long lRise = 0;
            // Both must start at 0, since _RiseSet leaves them alone when its search fails.
            long lSet = 0;
            _RiseSet(vek::sunmoon::k_iSunEvent, dDay, dLongitude, dLatitude, 0.0, lRise, lSet, false);
            add(lRise, lSet);
        }
    }

    // Day when the last event at or before now is a sunrise; with none (the
    // sun neither rises nor sets for days), when the sun is above the horizon.
    SunNow result;
    long lLast = 0;
    bool bAnyBefore = false;
    for (const auto& event : events) {
        // An event exactly at now counts as past, so the flag turns to day at the instant of
        // sunrise. With a sunrise at 1000, a sunset at 5000 and now at 3000, the result is day and
        // the next event is 5000.
        if (event.first <= now) {
            if (!bAnyBefore || event.first >= lLast) {
                lLast = event.first;
                result.bDay = event.second;
                bAnyBefore = true;
            }
        } else if (result.lNext == 0 || event.first < result.lNext) {
            result.lNext = event.first;
        }
    }
    if (!bAnyBefore) {
        double dSinH0 = 0.0;
        vek::sunmoon::HorizonSine(vek::sunmoon::k_iSunEvent, dSinH0);
        // The fraction of the day is kept here, unlike in dNowDay, because the altitude depends on
        // the time of day.
        const double dNow = now / k_dSecondsPerDay + k_dMjdOfEpoch;
        result.bDay = vek::sunmoon::SinAlt(vek::sunmoon::k_iSunEvent, dNow, 0.0, dLongitude,
                                           vek::sunmoon::Cos(dLatitude), vek::sunmoon::Sin(dLatitude)) > dSinH0;
    }
    return result;
}

void Astro::_WriteNextSun(const char* pszCity, long lEvent)
{
    char szName[derived::k_iNameSize];
    if (!derived::FormatName(szName, "loc_%s_next_sun", pszCity))
        return;
    const struct tm tmEvent = vek::LocalTime(static_cast<time_t>(lEvent));
    char szTime[32];
    asctime_r(&tmEvent, szTime);
    char szData[64];
    // asctime_r gives 24 characters and a newline; the precision of 24 cuts the newline off. In
    // GMT, 86400 gives "86400 -> Fri Jan  2 00:00:00 1970".
    std::snprintf(szData, sizeof szData, "%ld -> %.24s", lEvent, szTime);
    m_stDif = derived::MakeRecord(szName, szData);
    // The record expires at the event it announces. This has to follow MakeRecord, which replaces
    // the whole of m_stDif.
    m_stDif.ulExpirationDate = static_cast<uint32_t>(lEvent);
    _DIFAccess->Update(szName, m_stDif);
}

void Astro::_WriteEvents(const char* pszCity, const char* pszRiseFormat, const char* pszSetFormat, const long* pRise,
                         const long* pSet, const char* pszNotComputed, int iWriteSunMoon)
{
    // The placeholders go in first and the times found are written over them, so a day without an
    // event keeps the placeholder. The other order would wipe the times.
    initEntries(k_iDays, pszRiseFormat, pszCity, pszNotComputed);
    initEntries(k_iDays, pszSetFormat, pszCity, pszNotComputed);
    if (iWriteSunMoon == 0)
        return;
    for (int i = 0; i < k_iDays; ++i) {
        processEvent(pRise[i], pszRiseFormat, pszCity);
        processEvent(pSet[i], pszSetFormat, pszCity);
    }
}

void Astro::GetRiseSet(int iWhich, double JulianDate, double longitude, double latitude, double ZoneAdj, long& Rise,
                       long& Set)
{
    _RiseSet(iWhich, JulianDate, longitude, latitude, ZoneAdj, Rise, Set, true);
}

// Finds the rise and set of one day. A failed search leaves Rise and Set unchanged; a successful
// one sets both, with 0 for an event that does not occur. The hours found become instants in the
// zone in force, so the caller must have switched to the zone it means.
void Astro::_RiseSet(int iWhich, double JulianDate, double longitude, double latitude, double ZoneAdj, long& Rise,
                     long& Set, bool bReport)
{
    int day = 0;
    int month = 0;
    int year = 0;
    double hour = 0.0;
    vek::sunmoon::CalcDate(JulianDate, day, month, year, hour);
    vek::sunmoon::RiseSet found;
    // ZoneAdj is in hours and shifts the start of the search by a fraction of a day: 6 gives 0.25.
    // The calendar date above comes from the unshifted JulianDate.
    const double dStart = JulianDate + ZoneAdj / 24.0;
    if (!(bReport ? vek::sunmoon::SearchRiseSet(iWhich, dStart, longitude, latitude, found)
                  : vek::sunmoon::FindRiseSet(iWhich, dStart, longitude, latitude, found)))
        return;
    Rise = found.bRise ? LocalTime(found.dRise, day, month, year) : 0;
    Set = found.bSet ? LocalTime(found.dSet, day, month, year) : 0;
}

long Astro::LocalTime(double ut, int day, int month, int year)
{
    const int iMinutes = static_cast<int>(ut * 60.0 + 0.5);
    const float x = static_cast<float>(iMinutes) / 60.0f;
    const int iHour = static_cast<int>(x);
    // The 0.5 is needed because x is a rounded float: a product just under 31 would otherwise be
    // cut to 30.
    const int iMinute = static_cast<int>(60.0f * (x - static_cast<float>(iHour)) + 0.5);
    struct tm tmEvent;
    std::memset(&tmEvent, 0, sizeof tmEvent);
    tmEvent.tm_year = year - 1900;
    tmEvent.tm_mon = month - 1;
    tmEvent.tm_mday = day;
    tmEvent.tm_hour = iHour;
    tmEvent.tm_min = iMinute;
    return static_cast<long>(vek::MakeLocalTime(&tmEvent));
}

double Astro::CalcJulianDate() const
{
    return vek::sunmoon::CalcJulianDate(m_TodayMM, m_TodayDD, m_TodayYYYY, 0, 0, 0);
}

// Sets the reference date from a time slightly ahead of now, by default 900 seconds. At 23:50 that
// is 00:05, so the date is already the next day's.
void Astro::GetDateAndTime()
{
    long lOffset = 900;
    std::string minutes;
    // The record holds minutes, the offset seconds.
    if (derived::ReadRecord("c_alm_time_offset", minutes))
        lOffset = 60L * vek::RecordInt(vek::k_rnAlmanacOffset, minutes);
    const struct tm tmRef = vek::LocalTime(vek::Now() + lOffset);
    // The zone's offset at that time: the daylight one while it is in force.
    m_dTimeZoneAdj = -static_cast<double>(tmRef.tm_gmtoff) / 3600.0;
    m_TodayMM = tmRef.tm_mon + 1;
    m_TodayDD = tmRef.tm_mday;
    m_TodayYYYY = tmRef.tm_year + 1900;
    m_TodayWeekDay = tmRef.tm_wday;
    // CalcJulianDate reads the month, day and year members, so they must be set before this call.
    m_TodayJulianDay = CalcJulianDate();
    std::snprintf(m_szDay0NameAbbr, sizeof m_szDay0NameAbbr, "%d", m_TodayWeekDay);
    std::snprintf(m_szDay1NameAbbr, sizeof m_szDay1NameAbbr, "%d", (m_TodayWeekDay + 1) % 7);
    derived::CopyText(m_szDay0NameFull, m_szDay0NameAbbr);
    derived::CopyText(m_szDay1NameFull, m_szDay1NameAbbr);
    std::snprintf(m_szMonthName, sizeof m_szMonthName, "%02d", m_TodayMM);
}

// Counts calendar days, not spans of 24 hours, from today to the instant in the zone in force. The
// result is negative for a past day.
int Astro::getDayOffset(long lInstant)
{
    // Held across both conversions so that they use the same zone.
    std::lock_guard<std::recursive_mutex> lock(vek::LocalZoneLock());
    const struct tm tmToday = vek::LocalTime(vek::Now());
    const struct tm tmEvent = vek::LocalTime(static_cast<time_t>(lInstant));
    if (tmEvent.tm_year == tmToday.tm_year)
        return tmEvent.tm_yday - tmToday.tm_yday;
    // Any earlier year gives -1 whatever the distance; processEvent looks only at the sign.
    if (tmEvent.tm_year < tmToday.tm_year)
        return -1;
    struct tm tmLastDay = tmToday;
    tmLastDay.tm_mon = 11;
    tmLastDay.tm_mday = 31;
    // Called for its effect on tm_yday, which is still today's in the copy; it becomes 364, or 365
    // in a leap year.
    vek::MakeLocalTime(&tmLastDay);
    // Days left in this year, plus the event's day of the year, plus 1 because tm_yday counts from
    // 0. From 30 December to 2 January in a common year: 364 - 363 + 1 + 1 = 3.
    return tmLastDay.tm_yday - tmToday.tm_yday + tmEvent.tm_yday + 1;
}

// Writes one event under the day on which it falls at the location, which may differ from its
// place in the array. No event gives 0, and an event before today is dropped and its negative
// offset returned.
int Astro::processEvent(long lInstant, const char* pszKeyFormat, const char* pszCity)
{
    if (lInstant == 0)
        return 0;
    char szClock[32] = "";
    formatEventTime(lInstant, szClock, sizeof szClock);
    const int iDay = getDayOffset(lInstant);
    if (iDay < 0)
        return iDay;
    char szName[derived::k_iNameSize];
    if (!derived::FormatName(szName, pszKeyFormat, pszCity, iDay))
        return 0;
    return _DIFAccess->Update(szName, szClock);
}

// Writes the same text for days 0 to iCount - 1 and returns the result of the last update, or 0 if
// no name could be formatted. It overwrites m_stDif.
int Astro::initEntries(int iCount, const char* pszKeyFormat, const char* pszCity, const char* pszText)
{
    int iResult = 0;
    for (int d = 0; d < iCount; ++d) {
        char szName[derived::k_iNameSize];
        if (!derived::FormatName(szName, pszKeyFormat, pszCity, d))
            continue;
        m_stDif = derived::MakeRecord(szName, pszText);
        iResult = _DIFAccess->Update(szName, m_stDif);
    }
    return iResult;
}

}  // namespace engine
