// The controller's almanac: for every site of the configured site lists,
// today's and tomorrow's sunrise, sunset, moonrise and moonset as local
// clock times and whether it is day at the site now, written as
// "loc_<site>_..." records for the display engine's pages; also the unit's
// own day flag and the configure-data records. The arithmetic is the shared
// low-precision method (foundation/sunmoon); times are local civil times of the
// site, hours + minutes/100, or a negative code: -1 the event is not found
// that day, -2 the body stays above the horizon, -3 below it.
#pragma once

#include "foundation/core/RecordNumbers.h"
#include "foundation/db/RecordTypes.h"

#include <ctime>

namespace controller {

class Astro {
public:
    // A site list: the count record, the site-id suffix and what is written.
    struct logicalStruct {
        const vek::RecordNumber* pRow;  // the count record's row
        const char* pszInterestStyle;
        const char* pszCityStyle;
        int iWriteDayFlag;
        int iWriteSunMoon;
    };
    // The five lists, ended by a null entry.
    static const logicalStruct k_aSiteLists[];

    // Reads the unit's position "c_lat", "c_lon" and the pattern
    // "c_alm_time_format" ("HH:MMm" when missing).
    Astro();

    // Writes the site records of every list and the two single sites.
    void UpdateRegionalAlmanac();
    // Obsolete: prints that it is and writes nothing.
    void UpdateAlamanc();
    // The unit's own day flag, written as "loc_00000_day_flag"; 1 day, 0 night.
    int IsDay();
    // Forecast period, today/tomorrow and low-temperature expiry.
    void CalcConfigureData();
    void CalcSunRiseSunSet();
    void CalcMoonRiseMoonSet();
    void CalcTwilRiseTwilSet();
    void GetDateAndTime();
    // The rise/set search for one local day (JulianDate: its MJD at 0 h;
    // longitude west positive; ZoneAdj: hours west of UTC). iWhich 0 Sun,
    // 1 Moon, 2 twilight; any other leaves Rise and Set unchanged.
    void GetRiseSet(int iWhich, double JulianDate, double longitude, double latitude, double ZoneAdj, int& m, int& d,
                    int& y, double& h, double& Rise, double& Set);
    // Hours rounded to the minute, as hours + minutes/100.
    static double LocalTime(double ut);
    // 1 when the record was read into m_stDif, 0 after the failure line.
    int GetDifRec(const char* pszKey);
    // Writes the text record; the table's result code.
    int UpdateDif(const char* pszKey, const char* pszValue);
    void CalcRegionalData(const char* pszCity, int iWriteDayFlag, int iWriteSunMoon);

    // Day at the given local time between the day's sunrise and sunset codes.
    static int DayFlag(double dSunrise, double dSunset, double dHour);

    double m_dLongitude = 0;
    double m_dLatitude = 0;
    double m_dTimeZoneAdj = 0;
    int m_TodayMM = 1;
    int m_TodayDD = 1;
    int m_TodayYYYY = 1970;
    int m_TodayWeekDay = 0;
    double m_TodayJulianDay = 0;
    char m_szDay0NameAbbr[16] = {};
    char m_szDay1NameAbbr[16] = {};
    char m_szDay0NameFull[16] = {};
    char m_szDay1NameFull[16] = {};
    char m_szMonthName[16] = {};
    double m_TodaysSunrise = 0, m_TommorowsSunrise = 0, m_TodaysSunset = 0, m_TommorowsSunset = 0;
    double m_TodaysMoonrise = 0, m_TommorowsMoonrise = 0, m_TodaysMoonset = 0, m_TommorowsMoonset = 0;
    double m_TodaysTwilrise = 0, m_TommorowsTwilrise = 0, m_TodaysTwilset = 0, m_TommorowsTwilset = 0;
    char m_szTimeFormat[32] = {};
    DIF m_stDif{};

private:
    void _CalcToday(int iWhich, double& dTodayRise, double& dTodaySet, double& dTomorrowRise, double& dTomorrowSet);
    // Writes one time record: the formatted time or the not-computed text.
    void _WriteTime(const char* pszCity, const char* pszField, double dTime, const char* pszNotComputed);
};

}  // namespace controller
