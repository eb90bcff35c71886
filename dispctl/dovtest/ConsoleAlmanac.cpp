/*
 * Writes sun, moon and twilight times, day and month names and the forecast period into the record
 * database under location 00000. UpdateConsoleAlmanac first has the Astro object calculate, then
 * reads the results from its fields, so the calculations have to come before the writes. NameOf
 * and ClockText turn stored names and hh.mm numbers into text. A failed write is reported and the
 * remaining records are still written.
 */
#include "dispctl/dovtest/ConsoleAlmanac.h"

#include "dispctl/CtlRecords.h"
#include "foundation/core/VekClock.h"
#include "foundation/core/RecordNumbers.h"
#include "foundation/core/VekLocalTime.h"
#include "foundation/log/Console.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace controller {

namespace {

void Write(const std::string& key, const std::string& value)
{
    const int iResult = WriteRecord(key, value.c_str());
    if (iResult != 0)
        Say("Astro::UpdateAlamanc() ECode: %d, %s, Error while updating almanac data.", iResult, key.c_str());
}

// The value of a name record, at most 16 characters, or "No Data".
std::string NameOf(const std::string& key)
{
    DIF rec{};
    if (ReadRecord(key, rec) != 0)
        return "No Data";
    return std::string(rec.szData).substr(0, 16);
}

// hh.mm as "HH:MM", the minutes rounded from the digits after the point.
std::string ClockText(double dTime)
{
    if (dTime < 0)
        return "-----";
    int iHours = static_cast<int>(dTime);
    // Rounding absorbs the binary error: 6.07 leaves a fraction just off 0.07 and still gives 7. A
    // fraction of 60 or more carries over, so 6.75 becomes 07:15.
    int iMinutes = static_cast<int>(std::lround((dTime - iHours) * 100.0));
    if (iMinutes >= 60) {
        iMinutes -= 60;
        ++iHours;
    }
    return Format("%02d:%02d", iHours, iMinutes);
}

}  // namespace

void UpdateConsoleAlmanac(Astro& astro)
{
    astro.CalcSunRiseSunSet();
    astro.CalcMoonRiseMoonSet();
    astro.CalcTwilRiseTwilSet();

    const int iToday = astro.m_TodayWeekDay;
    const std::string today = NameOf(Format("loc_00000_weekday_abbr_0%d", iToday));
    // The weekday runs from 0 to 6, so the day after 6 wraps to 0.
    const std::string tomorrow = NameOf(Format("loc_00000_weekday_abbr_0%d", (iToday + 1) % 7));
    Write("loc_00000_alm_day_00_name", today);
    Write("loc_00000_alm_day_00_name_abbr", today);
    Write("loc_00000_alm_day_01_name", tomorrow);
    Write("loc_00000_alm_day_01_name_abbr", tomorrow);
    const std::string month = NameOf(Format("loc_00000_month_abbr_0%d", astro.m_TodayMM));
    Write("loc_00000_current_sensor_month", month);
    Write("loc_00000_current_month", month);

    struct Time {
        const char* pszField;
        double dToday;
        double dTomorrow;
    };
    const Time times[] = {
        {"sunrise_time", astro.m_TodaysSunrise, astro.m_TommorowsSunrise},
        {"sunset_time", astro.m_TodaysSunset, astro.m_TommorowsSunset},
        {"moonrise_time", astro.m_TodaysMoonrise, astro.m_TommorowsMoonrise},
        {"moonset_time", astro.m_TodaysMoonset, astro.m_TommorowsMoonset},
        {"twilight_rise_time", astro.m_TodaysTwilrise, astro.m_TommorowsTwilrise},
        {"twilight_set_time", astro.m_TodaysTwilset, astro.m_TommorowsTwilset},
    };
    for (const Time& t : times) {
        Write(Format("loc_00000_day_00_%s", t.pszField), ClockText(t.dToday));
        Write(Format("loc_00000_day_01_%s", t.pszField), ClockText(t.dTomorrow));
    }

    astro.IsDay();

    DIF rec{};
    // Without the shift record the period record keeps whatever value it had.
    if (ReadRecord("loc_00000_forecast_shift_time", rec) != 0) {
        vek::ConsoleOut("Astro::UpdateAlamanc(): WARNIG: loc_00000_forecast_period not computed.\n\n");
        return;
    }
    const struct tm tmNow = vek::LocalTime(vek::Now());
    // Clock time as one number, so 14:35 is 1435. The comparison is strict: with a shift time of
    // 1500, 15:00 still writes "0" and 15:01 writes "1".
    const long lHhmm = tmNow.tm_hour * 100L + tmNow.tm_min;
    Write("loc_00000_forecast_period", lHhmm > vek::RecordInt(vek::k_rnForecastShiftTime, rec.szData) ? "1" : "0");
}

}  // namespace controller
