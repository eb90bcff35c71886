/*
 * Prepares crawl, movie-link and forecast-related records from local files, configuration records
 * and the clock. UpdateCrawl loads the crawl files into records before RotateCrawl picks among
 * those records. UpdateMovieLinks follows a chain of records to a link and a target and hands both
 * to _Link, which does the work on disk. CalcConfigureData compares the local time with configured
 * times. Every GetDifRec overwrites m_stDif, so values needed later are copied out, while
 * _FreshDataMovie leaves its value there on purpose for its caller.
 */
#include "dispctl/Preload.h"

#include "dispctl/ConfigureData.h"
#include "dispctl/CtlRecords.h"
#include "foundation/core/NameCheck.h"
#include "foundation/core/PathRecords.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/core/RecordNumbers.h"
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

bool InMovieFolder(const char* pszPath)
{
    // The character after the prefix must be a slash, otherwise a sibling folder whose name merely
    // starts with the same text would pass.
    const size_t iFolder = std::strlen(Preload::k_szMovieFolder);
    return std::strncmp(pszPath, Preload::k_szMovieFolder, iFolder) == 0 && pszPath[iFolder] == '/' &&
           namecheck::IsCleanAbsolutePath(pszPath);
}

// The engine plays what a movie link points at: a plain file inside the
// root, opened without waiting on a FIFO; a link there (an operator's
// "current" link to the newest movie) is followed while it leads to a plain
// file inside the root. Its status, or false with errno set (ENOENT when
// nothing is there yet) and why in refusal when it is refused.
bool StatPlainMovie(const vek::ReadName& movie, struct stat& st, std::string& refusal)
{
    // The status is taken from the open descriptor, so it describes the very file that was opened
    // even if the name changes meanwhile.
    const vek::UniqueFd fd(vek::OpenOutsideFileResolved(movie, O_RDONLY, refusal));
    return fd.valid() && ::fstat(fd.get(), &st) == 0;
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
    // ReadCrawls returns 1, so the files are loaded on each call, and before the rotation, which
    // looks only at the records.
    if (iRead != 0)
        WriteCrawlDifRecs();
    RotateCrawl();
    return iRead;
}

void Preload::WriteCrawlDifRecs()
{
    for (int n = 1; n <= k_iCrawls; ++n) {
        // The record starts zeroed on each pass, so a crawl file that cannot be opened writes an
        // empty text, and the rotation then passes that crawl over.
        DIF rec{};
        const std::string path = Format("/zdn/data/crawl/crawl_%02d", n);
        Say("Preload::WriteDifRecs| opening %s", path.c_str());
        // The crawl folder is delivered into: only a plain file is read,
        // never one behind a link, and a FIFO there holds nothing up.
        const auto name = vek::ReadName::Check(path);
        // A refused name has no open call to set errno, so the comma expression sets it and yields
        // an invalid descriptor.
        const vek::UniqueFd fd(name ? vek::OpenOutsideFile(*name, O_RDONLY) : (errno = EACCES, -1));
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
    // The search starts after the current crawl and wraps, as 12 % 12 + 1 gives 1. From 3 it tries
    // 4 to 12, then 1, 2 and last 3 itself, so a lone crawl is chosen again. Coming back to the
    // start without a text ends the loop.
    const int iStart = m_cur_crawl;
    for (;;) {
        m_cur_crawl = m_cur_crawl % k_iCrawls + 1;
        const std::string key = Format("local_crawl_%02d", m_cur_crawl);
        if (GetDifRec(key.c_str()) == 0 && m_stDif.szData[0] != '\0')
            break;
        if (m_cur_crawl == iStart) {
            // An empty text is then written as the current crawl, which clears the one shown
            // before.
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
        vek::ConsoleErr("Preload::UpdateMovieLink | refusing link %s -> %s outside %s/\n", pszLink, pszTarget,
                        k_szMovieFolder);
        return;
    }
    // The link is made in its folder, which must lie inside the root; what
    // stood at its name goes first.
    const auto link = vek::RecordPath<vek::PathRecordId::MovieLink>(pszLink);
    const auto target = vek::ReadName::Check(pszTarget);
    // A target still to come is linked; one that is a link, a FIFO or a
    // folder is not.
    struct stat st {};
    std::string refusal;
    if (target && !StatPlainMovie(*target, st, refusal) && errno != ENOENT) {
        vek::ConsoleErr("Preload::UpdateMovieLink | refusing link %s -> %s: %s\n", pszLink, pszTarget,
                        refusal.empty() ? std::strerror(errno) : refusal.c_str());
        return;
    }
    // The folder is opened only when both paths were accepted, so a valid descriptor below also
    // means that link and target may be dereferenced.
    const vek::UniqueFd folder(link && target ? vek::OpenOutsideFileFolder(*link) : -1);
    const std::string leaf = link ? link->Leaf() : std::string();
    // symlinkat does not replace an existing name, so the old one is removed first. The result is
    // ignored because there may be nothing to remove.
    if (folder.valid())
        ::unlinkat(folder.get(), leaf.c_str(), 0);
    if (!folder.valid() || ::symlinkat(vek::OutsideDiskText(*target).c_str(), folder.get(), leaf.c_str()) != 0)
        Say("Preload::UpdateMovieLink | symlink %s: %s", pszLink, std::strerror(errno));
}

bool Preload::_FreshDataMovie(const std::string& key, time_t now, long lMaxAge)
{
    if (GetDifRec(key.c_str()) != 0)
        return false;
    std::string refusal;
    const vek::UniqueFd fd(vek::OpenRecordFileResolved<vek::PathRecordId::DataMovie>(m_stDif.szData, O_RDONLY, refusal));
    struct stat st {};
    // With the default limit of 26100 seconds, a movie changed 7 hours ago (25200) is fresh and
    // one changed 8 hours ago (28800) is not. A change time ahead of now gives a negative age and
    // counts as fresh.
    if (fd.valid() && ::fstat(fd.get(), &st) == 0)
        return now - st.st_mtime <= lMaxAge;
    if (!refusal.empty())
        vek::ConsoleErr("Preload::UpdateMovieLink | refusing %s [%s]: %s\n", key.c_str(), m_stDif.szData,
                        refusal.c_str());
    return false;
}

int Preload::UpdateMovieLinks()
{
    // The count leads to keys such as "s_001mov_prefix", whose value begins the names of the
    // movie's other records. A missing prefix or "_movie" record ends the whole run with 1, and
    // links made before it stay. A movie with neither a fresh data movie nor a fallback record is
    // only skipped.
    if (GetDifRec("c_mov_interested") != 0) {
        vek::ConsoleErr("Preload::UpdateMovieLink | Can't find DIF entry c_mov_interested\n");
        return 1;
    }
    const int iCount = vek::RecordInt(vek::k_rnMovieLinks, m_stDif.szData);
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
        // The record holds hours and may have a fraction: 7.25 gives 26100 seconds, the same as
        // the default.
        if (GetDifRec(expiresKey.c_str()) == 0)
            lMaxAge = static_cast<long>(vek::RecordValue(vek::k_rnMovieExpiryHours, m_stDif.szData) * 3600.0);
        else
            Say("Preload::UpdateMovieLink |  Can't find DIF entry %s Defaulting to 7.25 Hours.", expiresKey.c_str());

        std::string target;
        // On success m_stDif still holds the data movie's path; on failure the fallback record is
        // read over it.
        if (_FreshDataMovie(prefix + "_data_movie", now, lMaxAge))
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
    // Hours and minutes form one number that compares directly with the configured times: 18:05
    // becomes 1805 and 00:30 becomes 30.
    const long lHhmm = tmNow.tm_hour * 100L + tmNow.tm_min;
    int iValue = 0;

    if (GetDifRec("c_forecast_shift_time") == 0) {
        // The comparison is strict, so a shift time of 1600 takes effect from 16:01.
        if (vek::RecordIntGiven(vek::k_rnForecastShiftTime, m_stDif.szData, iValue) && iValue >= 0 && iValue < lHhmm)
            MarkForecastPeriod("Preload");
    } else {
        Say("Preload::CalcConfigureData(): WARNING: loc_00000_forecast_period not computed.");
    }

    if (GetDifRec("s_001mf_day_00_name") == 0) {
        if (vek::RecordIntGiven(vek::k_rnForecastDay, m_stDif.szData, iValue))
            WriteTodayTomorrow("Preload", iValue, tmNow.tm_wday);
    } else {
        vek::ConsoleOut("Preload::CalcConfigureData(): WARNING: s_001mf_today_tomorrow not computed.\n\n");
    }

    if (GetDifRec("c_ex_interested") != 0) {
        vek::ConsoleOut("Preload::CalcConfigureData(): WARNING: c_ex_interested not found.\n\n");
        return 0;
    }
    // Kept as text because the two window reads below overwrite m_stDif.
    const std::string count = m_stDif.szData;
    int iBegin = -1;
    int iEnd = -1;
    if (GetDifRec("c_ex_temp_low_exp_begin") != 0 ||
        !vek::RecordIntGiven(vek::k_rnLowTempExpireWindow, m_stDif.szData, iBegin))
        return 0;
    if (GetDifRec("c_ex_temp_low_exp_end") != 0 ||
        !vek::RecordIntGiven(vek::k_rnLowTempExpireWindow, m_stDif.szData, iEnd))
        return 0;
    // Equal ends are taken as no window at all, not as a whole day.
    if (iBegin < 0 || iBegin > 2399 || iEnd < 0 || iEnd > 2399 || iBegin == iEnd)
        return 0;
    // A window whose end is before its begin runs through midnight.
    const bool bInWindow = iBegin < iEnd ? iBegin <= lHhmm && lHhmm <= iEnd : lHhmm >= iBegin || lHhmm <= iEnd;
    // For a window of 2200 to 600, 2330 and 300 are inside and 1200 is outside. Both end minutes
    // belong to the window.
    if (!bInWindow)
        return 0;
    ExpireLowTemperatures("Preload", count.c_str());
    return 0;
}

}  // namespace controller
