// The configure-data records that the almanac and the crawl preloader both
// write on a flavour load: the forecast period, the today/tomorrow flag of
// the first extended-forecast day and the expiry of stale low temperatures.
// pszWho names the writer in the console lines ("Astro", "Preload").
#pragma once

namespace controller {

// Writes "loc_00000_forecast_period" = "1".
void MarkForecastPeriod(const char* pszWho);
// Writes "s_001mf_today_tomorrow" for the first forecast day's week-day
// number: "10" today, "11" tomorrow, else the number modulo 7.
void WriteTodayTomorrow(const char* pszWho, long lDay, int iWeekDay);
// Expires "s_%03dex_day_00_temperature_low" of sites 1 .. the count that
// pszCount (the value of "c_ex_interested") holds: each record that exists
// is written back with expiration time 1. The count is read under its row,
// held to 0 .. k_iMaxSites with a line that tells it.
void ExpireLowTemperatures(const char* pszWho, const char* pszCount);

}  // namespace controller
