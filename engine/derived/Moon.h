// The engine's moon-phase writer: the next four principal phases of the moon
// (new, first quarter, full, last quarter) for every location of the almanac
// list and the two current-conditions locations, written as phase names,
// icon names, local dates and local clock times. The phases come from the
// shared arithmetic (foundation/sunmoon) and are compared with the present UT
// instant; each location sees them in its own zone.
#pragma once

#include "foundation/sunmoon/SunMoon.h"

namespace engine {

class Moon {
public:
    // Phase records per phase: name, icon, date and time.
    static constexpr int k_iPhases = 4;

    // Reads the date pattern "c_moon_date_format" ("MM/DD" when missing) and
    // the almanac's clock-time pattern "c_alm_time_format" ("HH:MMm").
    Moon();
    // Prints "Moon::~Moon(): deleted.".
    ~Moon();
    Moon(const Moon&) = delete;
    Moon& operator=(const Moon&) = delete;

    // Phase records for every configured location.
    void UpdateMoonPhaseRegionalAlmanac();
    // Phase records of location "00000" with UT dates and times; 1 when the
    // phases were found and written, else 0.
    int UpdateMoonPhaseAlmanac();
    // The phases in the location's zone, written for it (nothing when
    // iWriteMoon is 0, the phases are not found or the location has no zone).
    void CalcRegionalData(const char* pszCity, int iWriteMoon);
    // Finds the four phases after the present: 1 when found.
    int CalcPhases();
    // The Julian date of the present UT instant.
    double CalcTodaysJulianDate();
    // Writes the 16 records of one location from the phases as they stand;
    // each time record follows the style of "c_alm_time_type" (1 when
    // missing).
    void WriteDifRecs(const char* pszCity, int iWriteMoon);

    const vek::sunmoon::CurrentPhases& Phases() const { return m_phases; }
    const char* TimeFormat() const { return m_szTimeFormat; }

private:
    double m_TodaysJulianDate = 0.0;
    vek::sunmoon::CurrentPhases m_phases;
    char m_szDateFormat[128];
    // The almanac's clock-time pattern; the phase times follow the style of
    // "c_alm_time_type" instead.
    char m_szTimeFormat[128];
};

}  // namespace engine
