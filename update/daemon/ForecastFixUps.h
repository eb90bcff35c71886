// The forecast records the update daemon fixes up after an extended (FE) or
// city (F5) forecast ingest, from the local time of day:
// "s_001mf_today_tomorrow" (whether the forecast pages' first day is today,
// tomorrow or another weekday) and, from the configured hour on, the expiry
// of today's low temperature of every extended-forecast site whose forecast
// begins today, with its FE stamp renewed.
#pragma once

#include "foundation/db/DifDatabase.h"

#include <ctime>
#include <string>

class ForecastFixUps {
public:
    // Expiration written to expire a record at once (long past).
    static constexpr uint32_t k_ulExpired = 1;

    // The table is used, not owned.
    explicit ForecastFixUps(DifTable<DB_CTree>* pDifTable) : m_pDifTable(pDifTable) {}

    // Fixes the records up for the local time of tNow; failures are printed.
    void Run(time_t tNow);

private:
    // Reads the key (aliases followed) into m_difRec; false when missing.
    bool _Read(const char* pszKey);
    // Writes a record of type 0 and segment 0; false (printed) when it fails.
    bool _Write(const char* pszKey, const std::string& value, uint32_t ulExpiration);

    DifTable<DB_CTree>* m_pDifTable;
    DIF m_difRec{};
};
