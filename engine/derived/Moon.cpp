/*
 * Finds the coming moon phases once per location and writes them as text records in that
 * location's zone. A run first fixes the present Julian date, then CalcRegionalData computes the
 * phases in UT, turns their dates into local ones and hands them to WriteDifRecs. The phases live
 * in m_phases, which each location overwrites, so they must be computed again before the next
 * conversion. CalcPhases relies on the date set by CalcTodaysJulianDate, which therefore has to
 * run first.
 */
#include "engine/derived/Moon.h"

#include "engine/derived/DerivedRecords.h"
#include "engine/format/DisplayFormat.h"
#include "foundation/core/RecordNumbers.h"
#include "foundation/core/VekClock.h"
#include "foundation/core/VekLocalTime.h"
#include "foundation/difaccess/DIFAccess.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace engine {

namespace {

const char* PhaseName(int iKind)
{
    static const char* const s_names[] = {"NEW", "FIRSTQ", "FULL", "LASTQ"};
    return iKind >= 0 && iKind < 4 ? s_names[iKind] : "No Data.";
}

// Writes one phase record as a whole record; a failure is reported.
void WritePhaseRecord(const char* pszFormat, const char* pszCity, int n, const char* pszData)
{
    char szName[derived::k_iNameSize];
    // A name that does not fit is dropped without a message, so nothing is stored under a cut key.
    if (!derived::FormatName(szName, pszFormat, pszCity, n))
        return;
    const int iResult = _DIFAccess->Update(szName, derived::MakeRecord(szName, pszData));
    if (iResult != 1)
        std::printf("ECode: %d,%s, Error while updating Moon almanac data.\n", iResult, szName);
}

}  // namespace

Moon::Moon()
{
    std::string format;
    if (!derived::ReadRecordLoud("c_moon_date_format", format))
        format = "MM/DD";
    derived::CopyText(m_szDateFormat, format.c_str());
    if (!derived::ReadRecordLoud("c_alm_time_format", format))
        format = "HH:MMm";
    derived::CopyText(m_szTimeFormat, format.c_str());
}

Moon::~Moon() { std::printf("Moon::~Moon(): deleted.\n"); }

void Moon::UpdateMoonPhaseRegionalAlmanac()
{
    {
        std::lock_guard<std::recursive_mutex> lock(vek::LocalZoneLock());
        if (std::getenv("TZ") == nullptr)
            std::printf("Moon::TZ undefined.\n");
    }
    // The date is set once for the run, so the listed and the single locations are all compared
    // with the same instant.
    CalcTodaysJulianDate();
    // Of the station lists only the almanac's gets phase records.
    derived::ForEachListedLocation("c_alm_interested", vek::k_rnAlmanacStations, "alm_id", derived::ReadRecordLoud,
                                   [this](const std::string& code) { CalcRegionalData(code.c_str(), 1); });
    // These two locations are named by single records instead of a numbered list; a missing one is
    // passed over.
    for (const char* pszSingle : {"s_001cc_id", "alt_s_001cc_id"}) {
        std::string code;
        if (derived::ReadRecordLoud(pszSingle, code))
            CalcRegionalData(code.c_str(), 1);
    }
}

int Moon::UpdateMoonPhaseAlmanac()
{
    CalcTodaysJulianDate();
    const int iFound = CalcPhases();
    if (iFound == 1) {
        // The phases stay in UT: dates and clock times are read in UTC.
        vek::ZoneSwitch inUtc("UTC");
        WriteDifRecs("00000", 1);
    }
    return iFound;
}

void Moon::CalcRegionalData(const char* pszCity, int iWriteMoon)
{
    if (iWriteMoon == 0 || pszCity == nullptr)
        return;
    // The phases are computed anew for each location because the loop below replaces the UT dates
    // in m_phases with local ones. Without this call the second location would have the first
    // one's local times converted again as if they were UT.
    if (CalcPhases() == 0)
        return;
    // The longest name written for the location must fit a record name.
    char szName[derived::k_iNameSize];
    if (!derived::FormatName(szName, "loc_%s_moon_phase_icon_%d", pszCity, k_iPhases))
        return;
    std::string zone;
    if (!derived::FormatName(szName, "loc_%s_unix_tz_str", pszCity) ||
        !derived::ReadZone(szName, zone, derived::ReadRecordLoud))
        return;
    // The switch must stay in scope until WriteDifRecs returns: LocalTime below and MakeLocalTime
    // in WriteDifRecs both work in the zone in force.
    vek::ZoneSwitch inZone(zone.c_str());
    derived::NoteRefusedZone(inZone, szName);
    for (int i = 0; i < m_phases.m_iPhaseCnt; ++i) {
        // timegm may normalise the struct it is given, so it works on a copy. A phase at 02:30 UT
        // on the 1st, in a zone five hours west, becomes 21:30 on the last day of the month
        // before, so the date can change with the time.
        struct tm tmUt = m_phases.m_stPhaseDates[i];
        m_phases.m_stPhaseDates[i] = vek::LocalTime(::timegm(&tmUt));
    }
    WriteDifRecs(pszCity, iWriteMoon);
}

int Moon::CalcPhases() { return vek::sunmoon::CalcPhases(m_TodaysJulianDate, m_phases); }

double Moon::CalcTodaysJulianDate()
{
    const time_t now = vek::Now();
    struct tm tmUt;
    ::gmtime_r(&now, &tmUt);
    m_TodaysJulianDate = vek::sunmoon::DatetoJD(&tmUt);
    return m_TodaysJulianDate;
}

void Moon::WriteDifRecs(const char* pszCity, int iWriteMoon)
{
    if (iWriteMoon == 0 || pszCity == nullptr)
        return;
    for (int i = 0; i < k_iPhases; ++i) {
        const int n = i + 1;
        const struct tm& tmPhase = m_phases.m_stPhaseDates[i];
        const char* pszPhase = PhaseName(m_phases.m_iPhases[i]);
        WritePhaseRecord("loc_%s_moon_phase_%d", pszCity, n, pszPhase);
        WritePhaseRecord("loc_%s_moon_phase_icon_%d", pszCity, n, pszPhase);

        char szInput[32];
        // The input text is day before month, with tm_mon counted from 0: 5 March becomes "05/03".
        // The configured pattern decides the order shown.
        std::snprintf(szInput, sizeof szInput, "%02d/%02d", tmPhase.tm_mday, tmPhase.tm_mon + 1);
        char szDate[64] = "";
        format_Date_Time(m_szDateFormat, szInput, szDate, sizeof szDate - 1);
        WritePhaseRecord("loc_%s_moon_phase_date_%d", pszCity, n, szDate);

        // The clock-time style is read for every time record.
        std::string type;
        const int iStyle =
            derived::ReadRecordLoud("c_alm_time_type", type) ? vek::RecordInt(vek::k_rnClockStyle, type) : 1;
        // MakeLocalTime takes a struct it can change, so it gets a copy. It turns the clock fields
        // back into an instant, which is only right while the zone they were made in is still in
        // force.
        struct tm tmLocal = tmPhase;
        char szTime[32] = "";
        getTimeFormat(iStyle, static_cast<long>(vek::MakeLocalTime(&tmLocal)), szTime, sizeof szTime);
        WritePhaseRecord("loc_%s_moon_phase_time_%d", pszCity, n, szTime);
    }
}

}  // namespace engine
