/*
 * Turns the moon phases found for the current moment into numbered records, either in UT for the
 * unit itself or in local time for each site. Both public updates first call _FindPhases, which
 * fills m_phases and m_iFound; CalcRegionalData only reads them, so it writes nothing until a
 * search has succeeded. Record reads share the one buffer m_stDif, so a value needed past the next
 * read is copied out first.
 */
#include "dispctl/Moon.h"

#include "dispctl/CtlRecords.h"
#include "dispctl/FormatDateTime.h"
#include "foundation/core/VekClock.h"
#include "foundation/core/VekLocalTime.h"
#include "foundation/core/ZoneValue.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace controller {

namespace {

const char* PhaseName(int iKind)
{
    static const char* const s_names[] = {"NEW", "FIRSTQ", "FULL", "LASTQ"};
    return iKind >= 0 && iKind < 4 ? s_names[iKind] : "No Data.";
}

}  // namespace

Moon::Moon()
{
    // Both patterns are copied because GetDifRec returns a pointer into m_stDif, which the second
    // read overwrites. They are read once here, so a later change of the records does not reach
    // this object.
    const char* pszDate = GetDifRec("c_moon_date_format");
    std::snprintf(m_szDateFormat, sizeof m_szDateFormat, "%s", pszDate != nullptr ? pszDate : "MM/DD");
    const char* pszTime = GetDifRec("c_alm_time_format");
    std::snprintf(m_szTimeFormat, sizeof m_szTimeFormat, "%s", pszTime != nullptr ? pszTime : "HH:MMm");
}

const char* Moon::GetDifRec(const char* pszKey)
{
    return ReadReported("Moon", pszKey != nullptr ? pszKey : "", m_stDif) == 0 ? m_stDif.szData : nullptr;
}

void Moon::UpdateMoonPhaseRegionalAlmanac()
{
    {
        std::lock_guard<std::recursive_mutex> lock(vek::LocalZoneLock());
        if (std::getenv("TZ") == nullptr)
            Say("Moon::TZ undefined.");
    }
    _FindPhases();
    ForEachSite("Moon", vek::k_rnAlmanacStations, "c_alm_interested", "alm_id",
                [this](const char* pszCity) { CalcRegionalData(pszCity); });
    for (const char* pszSingle : {"s_001cc_id", "alt_s_001cc_id"}) {
        const char* pszCity = GetDifRec(pszSingle);
        if (pszCity == nullptr)
            continue;
        // The copy is needed because CalcRegionalData reads the zone record into the same buffer
        // that pszCity points into.
        const std::string city = pszCity;
        CalcRegionalData(city.c_str());
    }
    Say("Moon::UpdateMoonPhaseRegionalAlmanac() DONE");
}

void Moon::_FindPhases()
{
    const time_t now = vek::Now();
    struct tm tmUt {};
    ::gmtime_r(&now, &tmUt);
    m_iFound = vek::sunmoon::CalcPhases(vek::sunmoon::DatetoJD(&tmUt), m_phases);
}

int Moon::UpdateMoonPhaseAlmanac()
{
    _FindPhases();
    // With no phases found the records keep their earlier values.
    if (m_iFound == 0)
        return 0;
    for (int i = 0; i < m_phases.m_iPhaseCnt && i < k_iPhases; ++i) {
        const int n = i + 1;
        const struct tm& tmUt = m_phases.m_stPhaseDates[i];
        const char* pszPhase = PhaseName(m_phases.m_iPhases[i]);
        _Write("loc_%s_moon_phase_%d", "00000", n, pszPhase);
        _Write("loc_%s_moon_phase_icon_%d", "00000", n, pszPhase);
        // tm_mon counts from 0, so 5 March (tm_mday 5, tm_mon 2) is written as "5.3".
        _Write("loc_%s_moon_phase_date_%d", "00000", n, Format("%d.%d", tmUt.tm_mday, tmUt.tm_mon + 1).c_str());
        _Write("loc_%s_moon_phase_time_%d", "00000", n, Format("%02d:%02d", tmUt.tm_hour, tmUt.tm_min).c_str());
    }
    return 1;
}

// Fills the city and the number into the key pattern, so "00000" and 1 give
// "loc_00000_moon_phase_1". A failed write is said and the remaining records still follow.
void Moon::_Write(const char* pszFormat, const char* pszCity, int n, const char* pszValue)
{
    const std::string key = Format(pszFormat, pszCity, n);
    const int iResult = WriteRecord(key, pszValue);
    if (iResult != 0)
        Say("ECode: %d, %s, Error while updating Moon almanac data.", iResult, key.c_str());
}

void Moon::CalcRegionalData(const char* pszCity)
{
    if (m_iFound == 0)
        return;
    const std::string zoneKey = Format("loc_%s_unix_tz_str", pszCity);
    const char* pszZone = GetDifRec(zoneKey.c_str());
    if (pszZone == nullptr)
        return;
    const std::string zone = pszZone;
    // A refused zone leaves the controller's own in force.
    vek::ZoneSwitch inZone(zone.c_str());
    if (inZone.Refused())
        Say("%s", vek::ZoneRefusedNote(zoneKey).c_str());
    for (int i = 0; i < m_phases.m_iPhaseCnt && i < k_iPhases; ++i) {
        const int n = i + 1;
        // timegm may change the structure it is given, so it gets a copy and m_phases stays as
        // found for the next site. In a zone one hour ahead, 23:30 UT on 25 December becomes 00:30
        // on the 26th, which changes the date record too.
        struct tm tmUt = m_phases.m_stPhaseDates[i];
        const struct tm tmLocal = vek::LocalTime(::timegm(&tmUt));
        const char* pszPhase = PhaseName(m_phases.m_iPhases[i]);
        _Write("loc_%s_moon_phase_%d", pszCity, n, pszPhase);
        _Write("loc_%s_moon_phase_icon_%d", pszCity, n, pszPhase);

        const std::string date = Format("%02d/%02d", tmLocal.tm_mday, tmLocal.tm_mon + 1);
        const char* pszDate = format_Date_Time(m_szDateFormat, date.c_str());
        if (pszDate == nullptr) {
            Say("Warning!!! while trying to use the date format : %s", m_szDateFormat);
            pszDate = date.c_str();
        }
        // The date is written before the time is formatted, because the next format_Date_Time call
        // overwrites the storage pszDate points into.
        _Write("loc_%s_moon_phase_date_%d", pszCity, n, pszDate);

        const std::string time = Format("%02d:%02d", tmLocal.tm_hour, tmLocal.tm_min);
        const char* pszTime = format_Date_Time(m_szTimeFormat, time.c_str());
        if (pszTime == nullptr) {
            Say("Warning!!! while trying to use the time format : %s", m_szTimeFormat);
            pszTime = time.c_str();
        }
        _Write("loc_%s_moon_phase_time_%d", pszCity, n, pszTime);
    }
}

}  // namespace controller
