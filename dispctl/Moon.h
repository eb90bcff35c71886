// The controller's moon-phase writer: the next four principal phases of the
// moon for the sites of the almanac list and the two current-conditions
// sites, written as phase names, icon names and the local date and time of
// each phase in the site's zone, formatted by the controller's patterns.
// The phases come from the shared arithmetic (foundation/sunmoon).
#pragma once

#include "foundation/sunmoon/SunMoon.h"
#include "foundation/db/RecordTypes.h"

namespace controller {

class Moon {
public:
    static constexpr int k_iPhases = 4;

    // Reads the date pattern "c_moon_date_format" ("MM/DD" when missing)
    // and the time pattern "c_alm_time_format" ("HH:MMm").
    Moon();
    Moon(const Moon&) = delete;
    Moon& operator=(const Moon&) = delete;

    // Phase records of every site of "c_alm_interested", "s_001cc_id" and
    // "alt_s_001cc_id".
    void UpdateMoonPhaseRegionalAlmanac();
    // Phase records of the unit itself ("loc_00000_"), dates "%d.%d" (day,
    // month) and times "%02d:%02d" in UT; nonzero when the phases were found.
    int UpdateMoonPhaseAlmanac();
    // The records of one site from the phases found last.
    void CalcRegionalData(const char* pszCity);
    // Opens nothing: the process's record table is used.
    void OpenDif() {}
    // The value of the record (valid until the next call), or null after
    // the failure line.
    const char* GetDifRec(const char* pszKey);

    const vek::sunmoon::CurrentPhases& Phases() const { return m_phases; }

private:
    void _Write(const char* pszFormat, const char* pszCity, int n, const char* pszValue);
    void _FindPhases();

    vek::sunmoon::CurrentPhases m_phases;
    int m_iFound = 0;
    char m_szDateFormat[64] = {};
    char m_szTimeFormat[64] = {};
    DIF m_stDif{};
};

}  // namespace controller
