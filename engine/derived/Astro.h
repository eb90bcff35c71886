// The engine's almanac writer: for every location of the configured station
// lists, the clock times of sunrise, sunset, moonrise and moonset for eight
// days, whether it is day now, the next sun event and the current month and
// weekday numbers, written as text records for the almanac pages. The
// arithmetic is the shared low-precision method (foundation/sunmoon).
#pragma once

#include "foundation/db/RecordTypes.h"

#include <ctime>

namespace engine {

class Astro {
public:
    // Days of rise and set times written per location, from the reference date on.
    static constexpr int k_iDays = 8;

    // Reads the unit's own position ("c_lat", "c_lon"), computes the
    // reference date and reads "c_alm_time_format" and "c_calc_day_flag".
    Astro();

    // One complete almanac run for every location of the station lists.
    void UpdateRegionalAlmanac();
    // Computes and writes one location's records.
    void CalcRegionalData(const char* pszCity, int iWriteDayFlag, int iWriteSunMoon);

    // Rise and set instants (seconds since 1970, 0 for an event that does not
    // occur) in the 24 hours from the MJD JulianDate + ZoneAdj/24, the clock
    // times taken in the process's zone (the caller makes it GMT). iWhich: 0
    // sun, 1 moon, 2 twilight; any other leaves Rise and Set unchanged.
    void GetRiseSet(int iWhich, double JulianDate, double longitude, double latitude, double ZoneAdj, long& Rise,
                    long& Set);
    // The instant of a date and clock time (hours, rounded to the minute) in
    // the process's zone.
    long LocalTime(double ut, int day, int month, int year);
    // MJD of the reference date at 0 h.
    double CalcJulianDate() const;
    // Recomputes the reference date: the local date, in the engine's zone,
    // of now plus "c_alm_time_offset" minutes (15 when the record is missing),
    // with its zone offset, weekday and the day and month texts.
    void GetDateAndTime();
    double ReferenceJulianDay() const { return m_TodayJulianDay; }

    // Local day number of the instant relative to today in the process's
    // zone; negative before today (-1 for an earlier year).
    int getDayOffset(long lInstant);
    // Writes the clock time of an event under the key of its local day:
    // 1 or 0 from the write, 0 for an instant of 0, or the negative day number.
    int processEvent(long lInstant, const char* pszKeyFormat, const char* pszCity);
    // Writes days 0 to iCount - 1 of the key format with the text.
    int initEntries(int iCount, const char* pszKeyFormat, const char* pszCity, const char* pszText);

private:
    // Whether it is day now and the next sun event (0 for none), decided
    // around the present instant.
    struct SunNow {
        bool bDay = false;
        long lNext = 0;
    };
    SunNow _SunAround(time_t now, double dLongitude, double dLatitude, const long* pSunrise, const long* pSunset);
    // GetRiseSet, reporting the events not found on the console only when
    // bReport is set.
    void _RiseSet(int iWhich, double JulianDate, double longitude, double latitude, double ZoneAdj, long& Rise,
                  long& Set, bool bReport);
    // Rise and set times of iWhich for the eight days, computed in GMT.
    void _RiseSetDays(int iWhich, double dLongitude, double dLatitude, long* pRise, long* pSet);
    void _WriteNextSun(const char* pszCity, long lEvent);
    void _WriteEvents(const char* pszCity, const char* pszRiseFormat, const char* pszSetFormat, const long* pRise,
                      const long* pSet, const char* pszNotComputed, int iWriteSunMoon);

    DIF m_stDif;

public:
    // The unit's own site: longitude west positive, latitude north positive,
    // degrees; 0 when its record is missing.
    double m_dLongitude = 0.0;
    double m_dLatitude = 0.0;
    // Hours west of UTC of the engine's zone at the reference time, daylight
    // time included when it is in force.
    double m_dTimeZoneAdj = 0.0;
    // The reference date.
    int m_TodayMM = 1;
    int m_TodayDD = 1;
    int m_TodayYYYY = 1970;
    int m_TodayWeekDay = 0;  // 0 = Sunday
    double m_TodayJulianDay = 0.0;
    // Weekday numbers of the reference date and the day after as decimal
    // text, and its month as two digits.
    char m_szDay0NameAbbr[16] = {};
    char m_szDay1NameAbbr[16] = {};
    char m_szDay0NameFull[16] = {};
    char m_szDay1NameFull[16] = {};
    char m_szMonthName[16] = {};
    // "c_alm_time_format", "HH:MM" when missing.
    char m_szTimeFormat[32] = {};
    int m_iCalcDayFlag = 0;
};

}  // namespace engine
