/*
 * Turns a clock time into updates of DIF records through one table and one shared record buffer.
 * Run derives the today/tomorrow code first, and a missing source record there does not stop the
 * site work that follows. The site loop needs both the site count and the begin time, so a missing
 * one ends the run before it. Each read overwrites m_difRec, so whatever is needed later has to be
 * copied out before the next read.
 */
#include "update/daemon/ForecastFixUps.h"

#include "foundation/core/RecordNumbers.h"
#include "foundation/core/VekLocalTime.h"
#include "foundation/log/Console.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* k_szPrefix = "VEKUpdate::UpdateForecastData()";
constexpr int k_iLatestBegin = 2400;

}  // namespace

bool ForecastFixUps::_Read(const char* pszKey)
{
    if (m_pDifTable == nullptr || m_pDifTable->Find(pszKey) != k_iDbOk || m_pDifTable->Read(&m_difRec) != k_iDbOk)
        return false;
    // The last byte of both texts is forced to zero because callers use them as C strings.
    m_difRec.szData[sizeof m_difRec.szData - 1] = '\0';
    m_difRec.szProductID[sizeof m_difRec.szProductID - 1] = '\0';
    return true;
}

bool ForecastFixUps::_Write(const char* pszKey, const std::string& value, uint32_t ulExpiration)
{
    DIF record;
    // Clearing the whole record first leaves every field not set below at zero. Key and value are
    // cut to their field sizes, still terminated.
    std::memset(&record, 0, sizeof record);
    std::snprintf(record.szProductID, sizeof record.szProductID, "%s", pszKey);
    std::snprintf(record.szData, sizeof record.szData, "%s", value.c_str());
    record.ulExpirationDate = ulExpiration;
    const int iResult = m_pDifTable->Update(record.szProductID, record);
    if (iResult != k_iDbOk) {
        vek::ConsoleOut("%s ECode: %d,%s, Error while updating DIF.\n", k_szPrefix, iResult, record.szProductID);
        vek::ConsoleFlush();
        return false;
    }
    return true;
}

void ForecastFixUps::Run(time_t tNow)
{
    if (m_pDifTable == nullptr)
        return;
    const struct tm local = vek::LocalTime(tNow);
    // Hours and minutes become one comparable number: 14:05 gives 1405, and the highest value is
    // 2359.
    const int iHHMM = local.tm_hour * 100 + local.tm_min;
    const int iToday = local.tm_wday;

    if (!_Read("s_001mf_day_00_name")) {
        vek::ConsoleOut("%s: WARNING: s_001mf_today_tomorrow not computed.\n", k_szPrefix);
    } else {
        int iDay = 0;
        if (vek::RecordIntGiven(vek::k_rnForecastDay, m_difRec.szData, iDay)) {
            const long lDay = iDay;
            std::string value;
            // The modulo carries Saturday over to Sunday: with iToday 6, a record of 6 gives "10",
            // 0 gives "11" and 3 gives "3". Plain weekdays stay single digits, so they cannot be
            // mistaken for the two codes.
            if (lDay == iToday)
                value = "10";
            else if (lDay == (iToday + 1) % 7)
                value = "11";
            else
                value = std::to_string(lDay % 7);
            _Write("s_001mf_today_tomorrow", value, 0);
        }
    }

    if (!_Read("c_ex_interested")) {
        vek::ConsoleOut("%s: WARNING: c_ex_interested not found.\n", k_szPrefix);
        vek::ConsoleFlush();
        return;
    }
    // Site numbers have three digits in their keys ("s_%03dex_..."): a larger
    // count names no further site, it would only hold the daemon, and every
    // command queued behind it, in a loop of reads. Its row holds it to 999.
    const int iSites = vek::RecordInt(vek::k_rnForecastSites, m_difRec.szData);
    // The note is taken here because the next read replaces the text it is made from.
    const std::string held = vek::HeldNote(vek::k_rnForecastSites, "c_ex_interested", m_difRec.szData);
    if (!held.empty()) {
        vek::ConsoleOut("%s: %s.\n", k_szPrefix, held.c_str());
        vek::ConsoleFlush();
    }
    if (!_Read("c_ex_temp_low_exp_begin"))
        return;
    // Held to -1 or 2400 (no time), both of which expire nothing.
    const int iBegin = vek::RecordInt(vek::k_rnLowTempExpireWindow, m_difRec.szData);
    if (iBegin < 0 || iBegin >= k_iLatestBegin)
        return;

    for (int i = 1; i <= iSites; ++i) {
        char szKey[64];
        std::snprintf(szKey, sizeof szKey, "s_%03dex_day_00_name", i);
        if (!_Read(szKey))
            continue;
        // An empty name gives -1, which matches no weekday, so the site is skipped.
        const int iDay = m_difRec.szData[0] != '\0' ? vek::RecordInt(vek::k_rnSiteFirstDay, m_difRec.szData) : -1;
        if (iDay != iToday || iHHMM < iBegin)
            continue;
        std::snprintf(szKey, sizeof szKey, "s_%03dex_day_00_temperature_low", i);
        if (!_Read(szKey))
            continue;
        vek::ConsoleOut("%s GetDifRec [%s]\n", k_szPrefix, m_difRec.szProductID);
        // A low already marked expired is passed over, so a repeated run does not renew its stamp.
        if (m_difRec.ulExpirationDate == 0 || m_difRec.ulExpirationDate == k_ulExpired)
            continue;
        // The record read carries the key an alias led to: that one is written.
        const std::string low = m_difRec.szProductID;
        vek::ConsoleOut("%s expiring [%s]\n", k_szPrefix, low.c_str());
        _Write(low.c_str(), "", k_ulExpired);
        std::snprintf(szKey, sizeof szKey, "s_%03dex_last_FE_stamp", i);
        if (!_Read(szKey))
            continue;
        const std::string stamp = m_difRec.szProductID;
        if (_Write(stamp.c_str(), std::to_string(static_cast<long>(tNow)), 0))
            vek::ConsoleOut("%s updated %s\n", k_szPrefix, stamp.c_str());
    }
    vek::ConsoleFlush();
}
