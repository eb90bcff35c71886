/*
 * Prepares crawl and forecast records before they are shown. UpdateCrawl copies the crawl files
 * into numbered records and then moves to the next one with text, so the rotation sees the texts
 * just read. CalcConfigureData takes the time once and uses it both for the today/tomorrow
 * indicator and for expiring low temperatures. Records are changed by reading them whole into
 * m_stDif, altering one field and writing them back, so each read replaces what the last one left
 * there. _DIFAccess reports success as 1, while g_pDifTable reports it as k_iDbOk.
 */
#include "engine/derived/Preload.h"

#include "engine/derived/DerivedRecords.h"
#include "foundation/core/VekClock.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/core/RecordNumbers.h"
#include "foundation/core/VekLocalTime.h"
#include "foundation/core/VekPaths.h"
#include "foundation/difaccess/DIFAccess.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace engine {

namespace {

constexpr const char* k_szCurrentCrawl = "local_current_ad_text_crawl";
constexpr const char* k_szIndicator = "s_001mf_today_tomorrow";
constexpr const char* k_szForecastStamp = "s_001mf_last_FE_stamp";
// The indicator when the forecast's first day is today or tomorrow.
constexpr int k_iToday = 10;
constexpr int k_iTomorrow = 11;
// Latest time of day (hhmm) an expiry may begin.
constexpr int k_iLastHhmm = 2399;

// The text of a crawl file: at most k_iCrawlBytes bytes, empty when the file
// cannot be read; a leading "#" gets a blank in front so that the record is
// not taken for an alias.
void ReadCrawlFile(int n, char* pszText)
{
    pszText[0] = '\0';
    char szName[32];
    std::snprintf(szName, sizeof szName, "crawl_%02d", n);
    // "/zdn/data" is shared with the feed: only a plain file is read.
    const auto name = vek::FileName::Check(szName);
    // A refused name gives a null stream and so ends like a file that cannot be opened, with empty
    // text. unique_ptr does not call fclose on a null pointer.
    std::unique_ptr<FILE, int (*)(FILE*)> file(
        name ? vek::OpenPlainStream(vek::FixedPath("/zdn/data/crawl") / *name) : nullptr, &std::fclose);
    if (!file)
        return;
    // The buffer must hold k_iCrawlBytes + 2 bytes: 2046 of text, the terminator, and the blank
    // that may be put in front.
    const size_t iRead = std::fread(pszText, 1, Preload::k_iCrawlBytes, file.get());
    // A read error drops the whole text, so a partly read crawl is not shown.
    pszText[std::ferror(file.get()) != 0 ? 0 : iRead] = '\0';
    if (pszText[0] == '#') {
        // The regions overlap, hence memmove; the extra byte takes the terminator along. "#ab"
        // becomes " #ab".
        std::memmove(pszText + 1, pszText, std::strlen(pszText) + 1);
        pszText[0] = ' ';
    }
}

void UpdateOrReport(const char* pszName, const DIF& record)
{
    if (_DIFAccess->Update(pszName, record) != 1)
        std::printf("Preload::CalcConfigureData() | Error while updating [%s] with [%s]\n", pszName, record.szData);
}

}  // namespace

Preload::Preload()
{
    std::memset(&m_stDif, 0, sizeof m_stDif);
    OpenDif();
}

int Preload::UpdateCrawl()
{
    ReadCrawls();
    WriteCrawlDifRecs();
    RotateCrawl();
    return 1;
}

void Preload::WriteCrawlDifRecs()
{
    for (int n = 1; n <= k_iCrawls; ++n) {
        DIF record;
        std::memset(&record, 0, sizeof record);
        std::snprintf(record.szProductID, sizeof record.szProductID, "local_crawl_%02d", n);
        // A file that cannot be read leaves the text empty, and the empty record is still written.
        // That replaces the old text and takes the crawl out of the rotation.
        ReadCrawlFile(n, record.szData);
        const int iResult = g_pDifTable->Update(record.szProductID, record);
        if (iResult != k_iDbOk)
            std::printf("ECode: %d,%s, Error while updating DIF.\n", iResult, record.szProductID);
    }
    std::printf("Preload:WriteDifRecs() Done.\n");
}

int Preload::RotateCrawl()
{
    // The search begins with the number after the last one shown and tries that last one at the
    // end, so a single crawl with text is found again on each call. After twelve steps at most it
    // is back at iStart and stops.
    const int iStart = m_cur_crawl;
    DIF record;
    bool bFound = false;
    do {
        // Wraps within 1 to k_iCrawls: 5 gives 6, and 12 gives 12 % 12 + 1 = 1.
        m_cur_crawl = m_cur_crawl % k_iCrawls + 1;
        std::memset(&record, 0, sizeof record);
        std::snprintf(record.szProductID, sizeof record.szProductID, "local_crawl_%02d", m_cur_crawl);
        bFound = g_pDifTable->Find(record.szProductID) == k_iDbOk && g_pDifTable->Read(&record) == k_iDbOk &&
                 record.szData[0] != '\0';
    } while (!bFound && m_cur_crawl != iStart);
    // With no text in any crawl the current record is emptied, so that an old crawl does not stay
    // on show.
    if (!bFound)
        record.szData[0] = '\0';
    // The record still carries the key of the numbered crawl, so a new one is built under the
    // current-crawl key from its text.
    record = derived::MakeRecord(k_szCurrentCrawl, record.szData);
    const int iResult = g_pDifTable->Update(k_szCurrentCrawl, record);
    if (iResult != k_iDbOk)
        std::printf("ErrCode: %d, %s, Error while updating DIF.\n", iResult, k_szCurrentCrawl);
    return iResult;
}

void Preload::CalcConfigureData()
{
    const time_t now = vek::Now();
    const struct tm tmNow = vek::LocalTime(now);
    _TodayTomorrow(tmNow, now);
    _ExpireLowTemperatures(tmNow, now);
}

void Preload::_TodayTomorrow(const struct tm& tmNow, time_t now)
{
    char szData[sizeof(DIF::szData)];
    if (_DIFAccess->GetDifRec("s_001mf_day_00_name", szData) != 1) {
        std::printf("Preload::CalcConfigureData(): WARNING: s_001mf_today_tomorrow not computed.\n\n");
        return;
    }
    int iFirstDay = 0;
    if (!vek::RecordIntGiven(vek::k_rnForecastDay, szData, iFirstDay))
        return;
    // On a Wednesday (3) a first day of 3 gives 10, 4 gives 11, and 6 stays 6. The modulo lets
    // Saturday (6) see Sunday (0) as tomorrow. 10 and 11 lie outside the weekday numbers, so the
    // kinds cannot be confused.
    const int iNew = iFirstDay == tmNow.tm_wday             ? k_iToday
                     : iFirstDay == (tmNow.tm_wday + 1) % 7 ? k_iTomorrow
                                                            : iFirstDay % 7;
    if (_DIFAccess->GetDifRec(k_szIndicator, &m_stDif) != 1) {
        std::printf("Preload::CalcConfigureData() Error reading s_001mf_today_tomorrow\n");
        return;
    }
    // An empty indicator counts as -1, which differs from 10, 11 and the weekdays 0 to 6, so it
    // gets filled.
    const int iOld = m_stDif.szData[0] == '\0' ? -1 : vek::RecordInt(vek::k_rnTodayTomorrow, m_stDif.szData);
    if (iOld == iNew) {
        std::printf("Preload::CalcConfigureData() | current_day = %d   mf_day_00 = %d\n", iOld, iNew);
        return;
    }
    std::snprintf(m_stDif.szData, sizeof m_stDif.szData, "%d", iNew);
    UpdateOrReport(k_szIndicator, m_stDif);
    // The stamp moves only when the indicator has changed, and only if its record exists; it is
    // not created here.
    if (_DIFAccess->GetDifRec(k_szForecastStamp, &m_stDif) == 1) {
        std::snprintf(m_stDif.szData, sizeof m_stDif.szData, "%ld", static_cast<long>(now));
        UpdateOrReport(k_szForecastStamp, m_stDif);
    }
}

void Preload::_ExpireLowTemperatures(const struct tm& tmNow, time_t now)
{
    char szData[sizeof(DIF::szData)];
    if (_DIFAccess->GetDifRec("c_ex_interested", szData) != 1) {
        std::printf("Preload::CalcConfigureData(): WARNING: c_ex_interested not found.\n");
        return;
    }
    const int iCount = vek::RecordInt(vek::k_rnForecastSites, szData);
    if (_DIFAccess->GetDifRec("c_ex_temp_low_exp_begin", szData) != 1)
        return;
    const int iBegin = vek::RecordInt(vek::k_rnLowTempExpireWindow, szData);
    // A begin time outside 0 to 2399 switches the expiry off for all sites.
    if (iBegin < 0 || iBegin > k_iLastHhmm)
        return;
    // Hours and minutes form one number that compares in clock order: 14:05 becomes 1405.
    const int iHhmm = tmNow.tm_hour * 100 + tmNow.tm_min;

    for (int i = 1; i <= iCount; ++i) {
        char szName[derived::k_iNameSize];
        std::snprintf(szName, sizeof szName, "s_%03dex_day_00_name", i);
        if (_DIFAccess->GetDifRec(szName, szData) != 1)
            continue;
        // An empty day record becomes -1, which matches no weekday, so the site is passed over.
        const int iWeekday = szData[0] == '\0' ? -1 : vek::RecordInt(vek::k_rnSiteFirstDay, szData);
        // With a begin of 1600, 15:59 (1559) is too early and 16:00 already expires. There is no
        // end time: it applies until the local weekday no longer matches the site's first day.
        if (iWeekday != tmNow.tm_wday || iBegin > iHhmm)
            continue;
        std::snprintf(szName, sizeof szName, "s_%03dex_day_00_temperature_low", i);
        // Values of 0 and 1 are left alone. As the expiry sets 1, later runs on the same day skip
        // the site and do not move its stamp again.
        if (_DIFAccess->GetDifRec(szName, &m_stDif) != 1 || m_stDif.ulExpirationDate <= 1)
            continue;
        std::printf("VD|Preload::CalcConfigureData() m_stDif.ulExpirationDate = %lu\n",
                    static_cast<unsigned long>(m_stDif.ulExpirationDate));
        // Only the expiration changes; the temperature text is written back as it was read.
        m_stDif.ulExpirationDate = 1;
        int iResult = g_pDifTable->Update(szName, m_stDif);
        if (iResult != k_iDbOk)
            std::printf("Preload::CalcConfigureData() ECode: %d,%s, Error while updating DIF.\n", iResult, szName);
        std::printf("VD|Preload::CalcConfigureData() EXPIRED %s\n", szName);

        std::snprintf(szName, sizeof szName, "s_%03dex_last_FE_stamp", i);
        if (_DIFAccess->GetDifRec(szName, &m_stDif) != 1)
            continue;
        // The site's stamp gets the present time as decimal seconds, marking that its forecast
        // data changed.
        std::snprintf(m_stDif.szData, sizeof m_stDif.szData, "%ld", static_cast<long>(now));
        iResult = g_pDifTable->Update(szName, m_stDif);
        if (iResult == k_iDbOk)
            std::printf("VD|Preload::CalcConfigureData() updated %s\n", szName);
        else
            std::printf("Preload::CalcConfigureData() ECode: %d,%s, Error while updating DIF.\n", iResult, szName);
    }
}

}  // namespace engine
