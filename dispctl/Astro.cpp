/*
 * Works out when the Sun and Moon rise and set and whether it is day, and stores the results as
 * text records. UpdateRegionalAlmanac sets today's date first, then sends every listed site
 * through CalcRegionalData, which reads the site's position and zone, runs GetRiseSet for two days
 * and writes the outcome. The unit's own position takes a separate path through _CalcToday into
 * the member fields. GetDifRec and UpdateDif share the buffer m_stDif, so a value read must be
 * used or copied before the next call of either.
 */
#include "dispctl/Astro.h"

#include "dispctl/ConfigureData.h"
#include "dispctl/CtlRecords.h"
#include "dispctl/FormatDateTime.h"
#include "foundation/sunmoon/SunMoon.h"
#include "foundation/core/VekClock.h"
#include "foundation/core/RecordNumbers.h"
#include "foundation/core/VekLocalTime.h"
#include "foundation/core/ZoneValue.h"
#include "foundation/log/Console.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace controller {

namespace sm = vek::sunmoon;

// The last two columns choose the output: the first four lists get just the day flag, the c_alm
// list just the rise and set times. The loop over the table stops at a null pszInterestStyle, so
// new rows belong above the last one.
const Astro::logicalStruct Astro::k_aSiteLists[] = {
    {&vek::k_rnLocalStations, "c_lo_interested", "lo_id", 1, 0},
    {&vek::k_rnLoopCities, "c_ro_map_01_interested", "ro_map_01_id", 1, 0},
    {&vek::k_rnLoopCities, "c_ro_map_02_interested", "ro_map_02_id", 1, 0},
    {&vek::k_rnParStations, "c_par_interested", "par_id", 1, 0},
    {&vek::k_rnAlmanacStations, "c_alm_interested", "alm_id", 0, 1},
    {nullptr, nullptr, nullptr, 0, 0},
};

namespace {

// The codes lie below zero because a clock time starts at 0.00, so _WriteTime can tell them apart
// with a single test. They are whole numbers, which a double holds exactly, so DayFlag may compare
// them with ==.
constexpr double k_dNotFound = -1;
constexpr double k_dAlwaysAbove = -2;
constexpr double k_dAlwaysBelow = -3;

// Hours west of UTC of the local time.
double HoursWest(const struct tm& tmLocal) { return -static_cast<double>(tmLocal.tm_gmtoff) / 3600.0; }

}  // namespace

Astro::Astro()
{
    m_dLatitude = GetDifRec("c_lat") ? vek::RecordValue(vek::k_rnLatitude, m_stDif.szData) : 0.0;
    m_dLongitude = GetDifRec("c_lon") ? vek::RecordValue(vek::k_rnLongitude, m_stDif.szData) : 0.0;
    // GetRiseSet counts longitude positive to the west, so the record's sign is turned: -84.5
    // becomes 84.5. CalcRegionalData does the same for a site.
    m_dLongitude = -m_dLongitude;
    GetDateAndTime();
    CopyCut(m_szTimeFormat, sizeof m_szTimeFormat, GetDifRec("c_alm_time_format") ? m_stDif.szData : "HH:MMm");
}

int Astro::GetDifRec(const char* pszKey) { return ReadReported("Astro", pszKey, m_stDif) == 0 ? 1 : 0; }

// The shared buffer is wiped before the write, so neither argument may point into m_stDif; callers
// pass literals or strings of their own.
int Astro::UpdateDif(const char* pszKey, const char* pszValue)
{
    std::memset(&m_stDif, 0, sizeof m_stDif);
    const int iResult = WriteRecord(pszKey, pszValue);
    if (iResult != 0)
        Say("Astro::UpdateDif() ECode: %d, Error while updating: %s", iResult, pszKey);
    return iResult;
}

void Astro::UpdateAlamanc()
{
    Say("%s", std::string(55, '#').c_str());
    Say("VD|Astro::UpdateAlamanc()");
    vek::ConsoleOut("Astro::UpdateAlamanc(): is OBSOLETE. (do not use this.)\n");
}

void Astro::GetDateAndTime()
{
    // The clock is read once, so date, week-day and zone offset belong to the same moment. They
    // are those of the zone in force at the call.
    const struct tm tmNow = vek::LocalTime(vek::Now());
    m_dTimeZoneAdj = HoursWest(tmNow);
    m_TodayMM = tmNow.tm_mon + 1;
    m_TodayDD = tmNow.tm_mday;
    m_TodayYYYY = tmNow.tm_year + 1900;
    m_TodayWeekDay = tmNow.tm_wday;
    m_TodayJulianDay = sm::CalcJulianDate(m_TodayMM, m_TodayDD, m_TodayYYYY, 0, 0, 0);
    std::snprintf(m_szDay0NameAbbr, sizeof m_szDay0NameAbbr, "%d", m_TodayWeekDay);
    // The week-day runs from 0 for Sunday, so Saturday wraps: (6 + 1) % 7 = 0. The name fields
    // hold these numbers as text, not words.
    std::snprintf(m_szDay1NameAbbr, sizeof m_szDay1NameAbbr, "%d", (m_TodayWeekDay + 1) % 7);
    std::memcpy(m_szDay0NameFull, m_szDay0NameAbbr, sizeof m_szDay0NameFull);
    std::memcpy(m_szDay1NameFull, m_szDay1NameAbbr, sizeof m_szDay1NameFull);
    std::snprintf(m_szMonthName, sizeof m_szMonthName, "%02d", m_TodayMM);
}

double Astro::LocalTime(double ut)
{
    // Rounding to whole minutes comes before the split into hours and minutes, so a carry reaches
    // the hour: 6.995 h gives 419.7 + 0.5, cut to 420 minutes, and thus 7.00 instead of 6.60.
    // Likewise 6.51 h gives 391 minutes and 6.31.
    const double dMinutes = std::trunc(ut * 60.0 + 0.5);
    const float c = static_cast<float>(dMinutes / 60.0);
    const double hh = std::trunc(c);
    // 391 / 60 has no exact binary form, so the minutes may come out just under 31; the added half
    // keeps trunc from dropping one.
    const double mm = std::trunc(60.0 * (c - hh) + 0.5);
    return hh + mm / 100.0;
}

void Astro::GetRiseSet(int iWhich, double JulianDate, double longitude, double latitude, double ZoneAdj, int& m, int& d,
                       int& y, double& h, double& Rise, double& Set)
{
    sm::CalcDate(JulianDate, d, m, y, h);
    sm::RiseSet found;
    // The search starts at local midnight expressed in UT: five hours west adds 5 / 24, about
    // 0.208 day. The hours it finds therefore count from local midnight and go to LocalTime
    // without another zone shift.
    if (!sm::SearchRiseSet(iWhich, JulianDate + ZoneAdj / 24.0, longitude, latitude, found))
        return;
    // With no crossing of the horizon the body stays on one side all day, so its place at the
    // start decides the code for both results.
    if (!found.bRise && !found.bSet) {
        Rise = Set = found.bAboveAtStart ? k_dAlwaysAbove : k_dAlwaysBelow;
        return;
    }
    // One event can be missing alone: the Moon rises later from day to day, so some days have a
    // moonset but no moonrise.
    Rise = found.bRise ? LocalTime(found.dRise) : k_dNotFound;
    Set = found.bSet ? LocalTime(found.dSet) : k_dNotFound;
}

void Astro::_CalcToday(int iWhich, double& dTodayRise, double& dTodaySet, double& dTomorrowRise, double& dTomorrowSet)
{
    // The date is taken afresh at each call, so a process that runs past midnight moves on to the
    // new day.
    GetDateAndTime();
    int m = 0, d = 0, y = 0;
    double h = 0;
    GetRiseSet(iWhich, m_TodayJulianDay, m_dLongitude, m_dLatitude, m_dTimeZoneAdj, m, d, y, h, dTodayRise, dTodaySet);
    GetRiseSet(iWhich, m_TodayJulianDay + 1, m_dLongitude, m_dLatitude, m_dTimeZoneAdj, m, d, y, h, dTomorrowRise,
               dTomorrowSet);
}

void Astro::CalcSunRiseSunSet()
{
    _CalcToday(sm::k_iSunEvent, m_TodaysSunrise, m_TodaysSunset, m_TommorowsSunrise, m_TommorowsSunset);
}

void Astro::CalcMoonRiseMoonSet()
{
    _CalcToday(sm::k_iMoonEvent, m_TodaysMoonrise, m_TodaysMoonset, m_TommorowsMoonrise, m_TommorowsMoonset);
}

void Astro::CalcTwilRiseTwilSet()
{
    _CalcToday(sm::k_iTwilightEvent, m_TodaysTwilrise, m_TodaysTwilset, m_TommorowsTwilrise, m_TommorowsTwilset);
}

int Astro::DayFlag(double dSunrise, double dSunset, double dHour)
{
    // Under the midnight sun neither event happens and it is day all day.
    if (dSunrise == k_dAlwaysAbove && dSunset == k_dAlwaysAbove)
        return 1;
    // Darkness all day needs no case of its own: both values are -3, and no hour is at or below
    // that. Both sides must be hours + minutes/100, so 6:45 is passed as 6.45 and falls after a
    // sunrise of 6.31.
    return dSunrise <= dHour && dHour <= dSunset ? 1 : 0;
}

int Astro::IsDay()
{
    CalcSunRiseSunSet();
    const struct tm tmNow = vek::LocalTime(vek::Now());
    const int iDay = DayFlag(m_TodaysSunrise, m_TodaysSunset, tmNow.tm_hour + tmNow.tm_min / 100.0);
    const char* pszKey = "loc_00000_day_flag";
    const int iResult = WriteRecord(pszKey, Format("%d", iDay).c_str());
    if (iResult != 0)
        Say("Astro::UpdateAlamanc() ECode: %d,%s, Error while updating almanac data.", iResult, pszKey);
    // The flag is returned even when its record could not be written.
    return iDay;
}

void Astro::UpdateRegionalAlmanac()
{
    // This must come before the sites, since CalcRegionalData takes m_TodayJulianDay from here and
    // does not set it itself.
    GetDateAndTime();
    {
        // getenv must not run while another thread changes the environment, so TZ is read under
        // the lock of the local zone.
        std::lock_guard<std::recursive_mutex> lock(vek::LocalZoneLock());
        if (std::getenv("TZ") == nullptr)
            Say("Astro::TZ undefined.");
    }
    for (const logicalStruct* pList = k_aSiteLists; pList->pszInterestStyle != nullptr; ++pList)
        ForEachSite("Astro", *pList->pRow, pList->pszInterestStyle, pList->pszCityStyle, [&](const char* pszCity) {
            CalcRegionalData(pszCity, pList->iWriteDayFlag, pList->iWriteSunMoon);
        });
    for (const char* pszSingle : {"s_001cc_id", "alt_s_001cc_id"}) {
        if (!GetDifRec(pszSingle))
            continue;
        // The site code is copied because CalcRegionalData overwrites m_stDif with its first read.
        const std::string city = m_stDif.szData;
        CalcRegionalData(city.c_str(), 1, 0);
    }
    Say("Astro::UpdateRegionalAlmanac() DONE");
}

void Astro::_WriteTime(const char* pszCity, const char* pszField, double dTime, const char* pszNotComputed)
{
    const std::string key = Format("loc_%s_%s", pszCity, pszField);
    if (dTime < 0) {
        UpdateDif(key.c_str(), pszNotComputed);
        return;
    }
    // A time such as 6.31 becomes the text "6.31", which format_Date_Time turns into the
    // configured pattern. When it returns null, this plain text is written in its place.
    const std::string text = Format("%-.2lf", dTime);
    const char* pszFormatted = format_Date_Time(m_szTimeFormat, text.c_str());
    if (pszFormatted == nullptr) {
        Say("VD|Astro::UpdateAlamanc(),Warning!!! while using Time Format String Value: %s with the input string : "
            "%s' in file %s",
            m_szTimeFormat, text.c_str(), k_szDifPath);
        pszFormatted = text.c_str();
    }
    UpdateDif(key.c_str(), pszFormatted);
}

void Astro::CalcRegionalData(const char* pszCity, int iWriteDayFlag, int iWriteSunMoon)
{
    // Latitude, longitude and zone are all required, and they are read before the first write, so
    // a site lacking one keeps its old records untouched.
    if (!GetDifRec(Format("loc_%s_lat", pszCity).c_str()))
        return;
    const float fLatitude = static_cast<float>(vek::RecordValue(vek::k_rnLatitude, m_stDif.szData));
    if (!GetDifRec(Format("loc_%s_lon", pszCity).c_str()))
        return;
    const float fLongitude = -static_cast<float>(vek::RecordValue(vek::k_rnLongitude, m_stDif.szData));
    const std::string zoneKey = Format("loc_%s_unix_tz_str", pszCity);
    if (!GetDifRec(zoneKey.c_str()))
        return;
    const std::string zone = m_stDif.szData;

    // A refused zone leaves the controller's own in force.
    vek::ZoneSwitch inZone(zone.c_str());
    if (inZone.Refused())
        Say("%s", vek::ZoneRefusedNote(zoneKey).c_str());
    // The clock must be read after the zone switch: hour, week-day and UTC offset below are to be
    // the site's. The month is written as tm_mon counts it, with January 0, unlike m_TodayMM.
    const struct tm tmNow = vek::LocalTime(vek::Now());
    UpdateDif(Format("loc_%s_current_month", pszCity).c_str(), Format("%d", tmNow.tm_mon).c_str());
    UpdateDif(Format("loc_%s_day_00_name", pszCity).c_str(), Format("%d", tmNow.tm_wday).c_str());
    UpdateDif(Format("loc_%s_day_01_name", pszCity).c_str(), Format("%d", (tmNow.tm_wday + 1) % 7).c_str());

    const double dHour = tmNow.tm_hour + tmNow.tm_min / 100.0;
    const double dZoneAdj = HoursWest(tmNow);
    // Copied out of m_stDif, since the UpdateDif calls below wipe that buffer while the text is
    // still needed.
    const std::string notComputed = GetDifRec("c_alm_not_computed") ? m_stDif.szData : "---";

    double aRise[2][2] = {};  // [sun, moon][today, tomorrow]
    double aSet[2][2] = {};
    for (int iBody = 0; iBody < 2; ++iBody)
        for (int iDay = 0; iDay < 2; ++iDay) {
            int m = 0, d = 0, y = 0;
            double h = 0;
            GetRiseSet(iBody == 0 ? sm::k_iSunEvent : sm::k_iMoonEvent, m_TodayJulianDay + iDay, fLongitude, fLatitude,
                       dZoneAdj, m, d, y, h, aRise[iBody][iDay], aSet[iBody][iDay]);
        }

    // Just today's sun decides the flag; both bodies and both days are computed regardless of what
    // the list writes.
    if (iWriteDayFlag)
        UpdateDif(Format("loc_%s_day_flag", pszCity).c_str(),
                  Format("%d", DayFlag(aRise[0][0], aSet[0][0], dHour)).c_str());
    if (!iWriteSunMoon)
        return;
    const char* pszNot = notComputed.c_str();
    _WriteTime(pszCity, "day_00_sunrise_time", aRise[0][0], pszNot);
    _WriteTime(pszCity, "day_00_sunset_time", aSet[0][0], pszNot);
    _WriteTime(pszCity, "day_01_sunrise_time", aRise[0][1], pszNot);
    _WriteTime(pszCity, "day_01_sunset_time", aSet[0][1], pszNot);
    _WriteTime(pszCity, "day_00_moonrise_time", aRise[1][0], pszNot);
    _WriteTime(pszCity, "day_00_moonset_time", aSet[1][0], pszNot);
    _WriteTime(pszCity, "day_01_moonrise_time", aRise[1][1], pszNot);
    _WriteTime(pszCity, "day_01_moonset_time", aSet[1][1], pszNot);
}

void Astro::CalcConfigureData()
{
    const struct tm tmNow = vek::LocalTime(vek::Now());
    // Hour and minute form one number, so 14:05 is 1405. A shift time of 1400 is passed from 14:01
    // on, not at 14:00 itself, because the comparison is strict.
    const long lHhmm = tmNow.tm_hour * 100L + tmNow.tm_min;
    if (GetDifRec("c_forecast_shift_time")) {
        if (vek::RecordInt(vek::k_rnForecastShiftTime, m_stDif.szData) < lHhmm)
            MarkForecastPeriod("Astro");
    } else {
        Say("Astro::CalcConfigureData(): WARNING: loc_00000_forecast_period not computed.");
    }

    if (GetDifRec("s_001mf_day_00_name")) {
        int iDay = 0;
        // A value that gives no number skips the record instead of being taken as day 0, which
        // would mean Sunday.
        if (vek::RecordIntGiven(vek::k_rnForecastDay, m_stDif.szData, iDay))
            WriteTodayTomorrow("Astro", iDay, tmNow.tm_wday);
    } else {
        vek::ConsoleOut("Astro::CalcConfigureData(): WARNING: s_001mf_today_tomorrow not computed.\n\n");
    }

    if (!GetDifRec("c_ex_interested")) {
        vek::ConsoleOut("Astro::CalcConfigureData(): WARNING: c_ex_interested not found.\n\n");
        return;
    }
    // Kept as text, because the next GetDifRec reuses the buffer and ExpireLowTemperatures reads
    // the number itself.
    const std::string count = m_stDif.szData;
    if (!GetDifRec("c_ex_temp_low_expire_time")) {
        vek::ConsoleOut("Astro::CalcConfigureData(): WARNING: c_ex_temp_low_expire_time not found.\n\n");
        return;
    }
    const int iHour = vek::RecordInt(vek::k_rnLowTempExpireHour, m_stDif.szData);
    // Expiry happens only when the call falls within the configured hour: 15 acts from 15:00 to
    // 15:59.
    if (iHour >= 0 && iHour <= 23 && iHour == tmNow.tm_hour)
        ExpireLowTemperatures("Astro", count.c_str());
}

}  // namespace controller
