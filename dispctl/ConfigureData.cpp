/*
 * Writes the forecast records through WriteRecord and reports failures on the console without
 * returning them, so a caller cannot tell whether a write succeeded.
 */
#include "dispctl/ConfigureData.h"

#include "dispctl/CtlRecords.h"

#include <cstdio>
#include <string>

namespace controller {

void MarkForecastPeriod(const char* pszWho)
{
    const int iResult = WriteRecord("loc_00000_forecast_period", "1");
    if (iResult != 0)
        Say("%s::CalcConfigureData() ECode: %d,loc_00000_forecast_period, Error while updating almanac data.", pszWho,
            iResult);
    else
        Say("Done");
}

void WriteTodayTomorrow(const char* pszWho, long lDay, int iWeekDay)
{
    // On a Saturday (6), day 6 gives "10" and day 0 gives "11", since (6 + 1) % 7 = 0; day 3 stays
    // "3".
    const std::string value = lDay == iWeekDay ? "10" : lDay == (iWeekDay + 1) % 7 ? "11" : Format("%ld", lDay % 7);
    const int iResult = WriteRecord("s_001mf_today_tomorrow", value.c_str());
    if (iResult != 0)
        Say("%s::CalcConfigureData() ECode: %d,s_001mf_today_tomorrow, Error while updating DIF.", pszWho, iResult);
}

void ExpireLowTemperatures(const char* pszWho, const char* pszCount)
{
    const int iCount = HeldCount(pszWho, vek::k_rnForecastSites, "c_ex_interested", pszCount);
    for (int n = 1; n <= iCount; ++n) {
        const std::string key = Format("s_%03dex_day_00_temperature_low", n);
        DIF rec{};
        if (ReadRecord(key, rec) != 0)
            continue;
        // WriteRecord takes the key from the record, and the read may have followed an alias to a
        // record of another name, so the requested key is set here.
        std::snprintf(rec.szProductID, sizeof rec.szProductID, "%s", key.c_str());
        rec.ulExpirationDate = 1;
        const int iResult = WriteRecord(rec);
        if (iResult != 0)
            Say("%s::CalcConfigureData() ECode: %d,%s, Error while updating DIF.", pszWho, iResult, key.c_str());
        Say("VD|%s::CalcConfigureData() EXPIRED %s", pszWho, key.c_str());
    }
}

}  // namespace controller
