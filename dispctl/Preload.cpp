#include "dispctl/Preload.h"

#include "dispctl/ConfigureData.h"
#include "dispctl/CtlRecords.h"
#include "foundation/core/NameCheck.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekClock.h"
#include "foundation/core/VekLocalTime.h"
#include "foundation/core/VekPaths.h"
#include "foundation/log/Console.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace controller {

namespace {

// The decimal number at the start of the text; false when there is none.
bool LeadingNumber(const char* pszText, long& lValue)
{
    char* pEnd = nullptr;
    lValue = std::strtol(pszText, &pEnd, 10);
    return pEnd != pszText;
}

bool InMovieFolder(const char* pszPath)
{
    return std::strncmp(pszPath, Preload::k_szMovieFolder, std::strlen(Preload::k_szMovieFolder)) == 0 &&
           namecheck::IsCleanAbsolutePath(pszPath);
}

}  // namespace

Preload::Preload() { OpenDif(); }

Preload::~Preload() { Say("Preload::~Preload(): deleted."); }

int Preload::GetDifRec(const char* pszKey)
{
    const int iResult = ReadRecord(pszKey != nullptr ? pszKey : "", m_stDif);
    if (iResult != 0)
        Say("retval = %d", iResult);
    return iResult;
}

int Preload::UpdateCrawl()
{
    const int iRead = ReadCrawls();
    if (iRead != 0)
        WriteCrawlDifRecs();
    RotateCrawl();
    return iRead;
}

void Preload::WriteCrawlDifRecs()
{
    for (int n = 1; n <= k_iCrawls; ++n) {
        DIF rec{};
        const std::string path = Format("/zdn/data/crawl/crawl_%02d", n);
        Say("Preload::WriteDifRecs| opening %s", path.c_str());
        // The crawl folder is delivered into: only a plain file is read,
        // never one behind a link, and a FIFO there holds nothing up.
        const vek::UniqueFd fd(vek::OpenOutsideFile(path, O_RDONLY));
        if (fd.valid()) {
            Say("Preload::WriteDifRecs| reading ");
            const size_t iRead = vek::ReadFull(fd.get(), rec.szData, k_iCrawlBytes);
            rec.szData[iRead] = '\0';
            Say("Preload::WriteDifRecs| read %zu chars", iRead);
        }
        const std::string key = Format("local_crawl_%02d", n);
        std::snprintf(rec.szProductID, sizeof rec.szProductID, "%s", key.c_str());
        Say("Preload::WriteDifRecs| updating dif entry [%s] with [%s]", key.c_str(), rec.szData);
        const int iResult = WriteRecord(rec);
        if (iResult != 0)
            Say("ECode: %d,%s, Error while updating DIF.", iResult, key.c_str());
    }
    Say("Preload:WriteDifRecs() Done.");
}

int Preload::RotateCrawl()
{
    const int iStart = m_cur_crawl;
    for (;;) {
        m_cur_crawl = m_cur_crawl % k_iCrawls + 1;
        const std::string key = Format("local_crawl_%02d", m_cur_crawl);
        if (GetDifRec(key.c_str()) == 0 && m_stDif.szData[0] != '\0')
            break;
        if (m_cur_crawl == iStart) {
            m_stDif.szData[0] = '\0';
            break;
        }
    }
    const char* pszKey = "local_current_ad_text_crawl";
    const int iResult = WriteRecord(pszKey, m_stDif.szData);
    if (iResult != 0)
        Say("ErrCode: %d, %s, Error while updating DIF.", iResult, pszKey);
    return iResult;
}

void Preload::_Link(const char* pszLink, const char* pszTarget)
{
    if (!InMovieFolder(pszLink) || !InMovieFolder(pszTarget)) {
        vek::ConsoleErr("Preload::UpdateMovieLink | refusing link %s -> %s outside %s\n", pszLink, pszTarget,
                        k_szMovieFolder);
        return;
    }
    const std::string link = vek::FixedPath(pszLink);
    ::unlink(link.c_str());
    if (::symlink(vek::FixedPath(pszTarget).c_str(), link.c_str()) != 0)
        Say("Preload::UpdateMovieLink | symlink %s: %s", pszLink, std::strerror(errno));
}

int Preload::UpdateMovieLinks()
{
    if (GetDifRec("c_mov_interested") != 0) {
        vek::ConsoleErr("Preload::UpdateMovieLink | Can't find DIF entry c_mov_interested\n");
        return 1;
    }
    const int iCount = std::atoi(m_stDif.szData);
    const time_t now = vek::Now();
    for (int i = 1; i <= iCount; ++i) {
        const std::string prefixKey = Format("s_%3.3dmov_prefix", i);
        if (GetDifRec(prefixKey.c_str()) != 0) {
            vek::ConsoleErr("Preload::UpdateMovieLink | Can't find DIF entry %s\n", prefixKey.c_str());
            return 1;
        }
        const std::string prefix = m_stDif.szData;
        const std::string movieKey = prefix + "_movie";
        if (GetDifRec(movieKey.c_str()) != 0) {
            vek::ConsoleErr("Preload::UpdateMovieLink | Can't find DIF entry %s\n", movieKey.c_str());
            return 1;
        }
        const std::string link = m_stDif.szData;

        long lMaxAge = 26100;
        const std::string expiresKey = prefix + "_movie_expires_in";
        if (GetDifRec(expiresKey.c_str()) == 0)
            lMaxAge = static_cast<long>(std::atof(m_stDif.szData) * 3600.0);
        else
            Say("Preload::UpdateMovieLink |  Can't find DIF entry %s Defaulting to 7.25 Hours.", expiresKey.c_str());

        std::string target;
        struct stat st {};
        if (GetDifRec((prefix + "_data_movie").c_str()) == 0 &&
            ::stat(vek::FixedPath(m_stDif.szData).c_str(), &st) == 0 && now - st.st_mtime <= lMaxAge)
            target = m_stDif.szData;
        else if (GetDifRec((prefix + "_no_data_movie").c_str()) == 0)
            target = m_stDif.szData;
        else {
            vek::ConsoleErr("Preload::UpdateMovieLink | couldn't link %s\n", link.c_str());
            continue;
        }
        _Link(link.c_str(), target.c_str());
    }
    return 0;
}

int Preload::CalcConfigureData()
{
    Say("Preload::CalcConfigureData(): Invoked.");
    const time_t now = vek::Now();
    const struct tm tmNow = vek::LocalTime(now);
    const long lHhmm = tmNow.tm_hour * 100L + tmNow.tm_min;
    long lValue = 0;

    if (GetDifRec("c_forecast_shift_time") == 0) {
        if (LeadingNumber(m_stDif.szData, lValue) && lValue >= 0 && lValue <= 2400 && lValue < lHhmm)
            MarkForecastPeriod("Preload");
    } else {
        Say("Preload::CalcConfigureData(): WARNING: loc_00000_forecast_period not computed.");
    }

    if (GetDifRec("s_001mf_day_00_name") == 0) {
        if (LeadingNumber(m_stDif.szData, lValue))
            WriteTodayTomorrow("Preload", lValue, tmNow.tm_wday);
    } else {
        vek::ConsoleOut("Preload::CalcConfigureData(): WARNING: s_001mf_today_tomorrow not computed.\n\n");
    }

    if (GetDifRec("c_ex_interested") != 0) {
        vek::ConsoleOut("Preload::CalcConfigureData(): WARNING: c_ex_interested not found.\n\n");
        return 0;
    }
    const std::string count = m_stDif.szData;
    long lBegin = -1;
    long lEnd = -1;
    if (GetDifRec("c_ex_temp_low_exp_begin") != 0 || !LeadingNumber(m_stDif.szData, lBegin))
        return 0;
    if (GetDifRec("c_ex_temp_low_exp_end") != 0 || !LeadingNumber(m_stDif.szData, lEnd))
        return 0;
    if (lBegin < 0 || lBegin > 2399 || lEnd < 0 || lEnd > 2399 || lBegin == lEnd)
        return 0;
    // A window whose end is before its begin runs through midnight.
    const bool bInWindow = lBegin < lEnd ? lBegin <= lHhmm && lHhmm <= lEnd : lHhmm >= lBegin || lHhmm <= lEnd;
    if (!bInWindow)
        return 0;
    ExpireLowTemperatures("Preload", count.c_str());
    return 0;
}

}  // namespace controller
