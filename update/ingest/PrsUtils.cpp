/*
 * Turns pieces of weather bulletins into times, numbers and trimmed strings. The stamp converters
 * cut two-character fields out of a text; as a day-hour-minute stamp names no month or year, they
 * start from the current ones, and some then move the result by a month to bring it to the right
 * side of now. The two UTC converters with a tolerance share one reader for stamp and clock. The
 * time converters report failure as -1. The class has no fields, but the icon buffer is common to
 * its callers.
 */
#include "update/ingest/PrsUtils.h"
#include "foundation/core/VekLocalTime.h"

#include "foundation/core/VekClock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr long k_lMinutesPerDay = 1440;
constexpr time_t k_lWeekSeconds = 604800;

// Visible in the POSIX locale: letters, digits and punctuation.
bool IsVisible(char c)
{
    const unsigned char uc = static_cast<unsigned char>(c);
    return uc > 0x20 && uc < 0x7f;
}

// The (at most) two characters at pszText[iAt]; never reads past the NUL.
std::string Field(const char* pszText, size_t iAt)
{
    // Measures no further than the field's end, so a short text yields what is there: "12345" at 4
    // gives "5", and at 6 an empty string.
    const size_t iLength = strnlen(pszText, iAt + 2);
    return iAt < iLength ? std::string(pszText + iAt, iLength - iAt) : std::string();
}

int FieldValue(const char* pszText, size_t iAt) { return std::atoi(Field(pszText, iAt).c_str()); }

// Day, hour and minute of a DDHHMM stamp after their range checks.
struct Dhm {
    int iDay;
    int iHour;
    int iMinute;
};

// Later than, by day, then hour, then minute.
bool Later(const Dhm& a, const Dhm& b)
{
    if (a.iDay != b.iDay)
        return a.iDay > b.iDay;
    if (a.iHour != b.iHour)
        return a.iHour > b.iHour;
    return a.iMinute > b.iMinute;
}

int ClampTolerance(int iTolerance) { return iTolerance < 0 ? 0 : iTolerance > 60 ? 60 : iTolerance; }

}  // namespace

char* PrsUtils::MakeWXIcon(int a, int b, int c, const char* pszPrefix)
{
    // The next call overwrites this buffer, so a caller must copy a name it wants to keep and must
    // not free it.
    static char szIcon[20];
    std::memset(szIcon, 0, sizeof szIcon);
    const int iLength =
        std::snprintf(szIcon, sizeof szIcon, "%s%d_%d_%d", pszPrefix != nullptr ? pszPrefix : "", a, b, c);
    // snprintf returns the length the full name would have had, so 20 or more means it was cut.
    // The partial name is wiped rather than returned.
    if (iLength < 0 || static_cast<size_t>(iLength) >= sizeof szIcon) {
        std::memset(szIcon, 0, sizeof szIcon);
        return nullptr;
    }
    return szIcon;
}

time_t PrsUtils::DhmLtoUTC(const char* pszText)
{
    if (pszText == nullptr || std::strlen(pszText) <= 5)
        return -1;
    struct tm local = vek::LocalTime(vek::Now());
    local.tm_mday = FieldValue(pszText, 0);
    local.tm_hour = FieldValue(pszText, 2);
    local.tm_min = FieldValue(pszText, 4);
    local.tm_sec = 0;
    return vek::MakeLocalTime(&local);
}

int PrsUtils::MDYtoWeekDay(const char* pszText)
{
    if (pszText == nullptr || std::strlen(pszText) < 6)
        return -1;
    struct tm local = vek::LocalTime(vek::Now());
    local.tm_mon = FieldValue(pszText, 0) - 1;
    local.tm_mday = FieldValue(pszText, 2);
    local.tm_year = FieldValue(pszText, 4);
    // Noon keeps the time well away from midnight, so a daylight saving shift of an hour cannot
    // move it to a neighbouring day.
    local.tm_hour = 12;
    local.tm_min = 0;
    local.tm_sec = 0;
    // Called for what it writes into the struct: the weekday returned below is read from there.
    vek::MakeLocalTime(&local);
    return local.tm_wday;
}

namespace {

// Reads and checks a DDHHMM stamp and takes the current UTC time; false for
// a bad stamp or a clock failure.
bool StampAndNow(PrsUtils& utils, const char* pszText, Dhm& stamp, time_t& now, struct tm& utc)
{
    if (pszText == nullptr || std::strlen(pszText) < 6)
        return false;
    const std::string day = Field(pszText, 0), hour = Field(pszText, 2), minute = Field(pszText, 4);
    // RangeCheck gives 0 for a value outside and -1 for no number, so only a comparison with 1
    // accepts a field. The day is checked against 31 whatever the month.
    if (utils.RangeCheck(day.c_str(), 1, 31) != 1 || utils.RangeCheck(hour.c_str(), 0, 23) != 1 ||
        utils.RangeCheck(minute.c_str(), 0, 59) != 1)
        return false;
    stamp = {std::atoi(day.c_str()), std::atoi(hour.c_str()), std::atoi(minute.c_str())};
    now = vek::Now();
    return gmtime_r(&now, &utc) != nullptr;
}

}  // namespace

time_t PrsUtils::ZDhmLCtoUTC(const char* pszText, int iTolerance)
{
    Dhm stamp;
    time_t now;
    struct tm utc;
    if (!StampAndNow(*this, pszText, stamp, now, utc))
        return -1;
    // The latest moment still taken as this month is now plus the tolerance. At 10:55 with 10
    // minutes, the minute 65 becomes 11:05.
    const int iMinute = utc.tm_min + ClampTolerance(iTolerance);
    const int iHour = utc.tm_hour + iMinute / 60;
    const Dhm limit{utc.tm_mday + iHour / 24, iHour % 24, iMinute % 60};

    // Negative for a stamp ahead of now. One within the tolerance stays so and gives a time
    // slightly in the future.
    long lMinutesAgo = (utc.tm_mday - stamp.iDay) * k_lMinutesPerDay + (utc.tm_hour - stamp.iHour) * 60L +
                       (utc.tm_min - stamp.iMinute);
    if (Later(stamp, limit)) {
        // The stamp belongs to the previous month.
        int iMonth = utc.tm_mon;  // 0 to 11: the previous month as 1 to 12
        int iYear = utc.tm_year + 1900;
        if (iMonth == 0) {
            iMonth = 12;
            --iYear;
        }
        // On the 2nd at 10:00, the stamp 311200 gives -41880 minutes; adding 31 days (44640)
        // leaves 2760, the 46 hours since the 31st at 12:00.
        lMinutesAgo += MaxDaysInMonth(iYear, iMonth) * k_lMinutesPerDay;
    }
    // Whole minutes are subtracted, so the result carries the seconds of the current time.
    return now - static_cast<time_t>(lMinutesAgo) * 60;
}

time_t PrsUtils::ZDhmGCtoUTC(const char* pszText, int iTolerance)
{
    Dhm stamp;
    time_t now;
    struct tm utc;
    if (!StampAndNow(*this, pszText, stamp, now, utc))
        return -1;
    Dhm limit{utc.tm_mday, utc.tm_hour, utc.tm_min - ClampTolerance(iTolerance)};
    // One borrow is enough because the tolerance is at most 60. At 00:05 with 15 minutes, -10
    // becomes 50, the hour 23 and the day one less.
    if (limit.iMinute < 0) {
        limit.iMinute += 60;
        if (--limit.iHour < 0) {
            limit.iHour += 24;
            --limit.iDay;
        }
    }
    const long lNow = utc.tm_mday * k_lMinutesPerDay + utc.tm_hour * 60L + utc.tm_min;
    const long lStamp = stamp.iDay * k_lMinutesPerDay + stamp.iHour * 60L + stamp.iMinute;
    long lMinutesAhead = lStamp - lNow;
    // The distance to the same day of the next month is the length of the current one. On the 30th
    // of a 30-day month at 22:00, the stamp 010600 gives -42720 + 43200 = 480 minutes, or 8 hours
    // ahead.
    if (Later(limit, stamp))  // earlier than the limit: the stamp belongs to the next month
        lMinutesAhead += MaxDaysInMonth(utc.tm_year + 1900, utc.tm_mon + 1) * k_lMinutesPerDay;
    return now + static_cast<time_t>(lMinutesAhead) * 60;
}

time_t PrsUtils::convDHM(const char* pszText, int iForward, int iUtc)
{
    if (pszText == nullptr)
        return -1;
    // The zone's offset is read below: the whole conversion holds the lock.
    std::lock_guard<std::recursive_mutex> lock(vek::LocalZoneLock());
    const time_t now = vek::Now();
    struct tm utc;
    if (gmtime_r(&now, &utc) == nullptr)
        return -1;
    int iMonth = utc.tm_mon;
    const auto convert = [&](int iMon) {
        struct tm stamp {};
        stamp.tm_year = utc.tm_year;
        stamp.tm_mon = iMon;
        stamp.tm_mday = FieldValue(pszText, 0);
        stamp.tm_hour = FieldValue(pszText, 2);
        stamp.tm_min = FieldValue(pszText, 4);
        stamp.tm_sec = 0;
        // Standard time is asked for because the offset subtracted at the end, timezone, is the
        // one of standard time.
        stamp.tm_isdst = 0;
        return vek::MakeLocalTime(&stamp);
    };
    time_t result = convert(iMonth);
    // Only a forward search moves a stamp ahead: on the 30th, day 02 lies four weeks back and
    // becomes next month's. Otherwise an old stamp keeps the current month.
    if (iForward && result < now - k_lWeekSeconds)
        result = convert(++iMonth);
    // On the 2nd, day 30 lies four weeks ahead and goes back a month. In January this makes the
    // month -1 with the year unchanged, so the conversion has to carry it into the year before.
    if (result > now + k_lWeekSeconds)
        result = convert(--iMonth);
    // Rereads the fields as UTC. Five hours west of it, 12:00 was converted to 17:00 UTC, and
    // subtracting 18000 seconds brings back 12:00 UTC.
    if (iUtc)
        result -= timezone;
    return result;
}

int PrsUtils::MaxDaysInMonth(int iYear, int iMonth)
{
    static const int k_aiDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (iMonth < 1 || iMonth > 12)
        return 0;
    // Adds isLeap's result as a number, so that method must keep returning exactly 1 or 0.
    return k_aiDays[iMonth - 1] + (iMonth == 2 ? isLeap(iYear) : 0);
}

int PrsUtils::isLeap(int iYear)
{
    if (iYear % 400 == 0)
        return 1;
    return iYear % 4 == 0 && iYear % 100 != 0 ? 1 : 0;
}

int PrsUtils::RangeCheck(const char* pszText, float fLow, float fHigh)
{
    if (pszText == nullptr || *pszText == '\0')
        return -1;
    char* pszEnd = nullptr;
    const double dValue = std::strtod(pszText, &pszEnd);
    // Only a text that does not start with a number fails here. Characters after the number are
    // ignored, so "12ab" counts as 12.
    if (pszEnd == pszText)
        return -1;
    return RangeCheck(static_cast<float>(dValue), fLow, fHigh);
}

int PrsUtils::RangeCheck(float fValue, float fLow, float fHigh) { return fLow <= fValue && fValue <= fHigh ? 1 : 0; }

int PrsUtils::SaveString(char*& rpszTarget, std::ostringstream& stream)
{
    const std::string text = stream.str();
    const size_t n = std::strlen(text.c_str());
    // The length of the present text stands in for the buffer's size, which is not recorded. After
    // "abcde" and then "ab", saving "abcd" allocates again. The target must therefore be null or a
    // terminated string.
    if (rpszTarget == nullptr || std::strlen(rpszTarget) < n) {
        char* pszNew = new (std::nothrow) char[n + 1];
        if (pszNew == nullptr)
            return -1;
        // Released only once the new buffer exists, so a failed allocation leaves the old text
        // intact.
        delete[] rpszTarget;
        rpszTarget = pszNew;
    }
    std::memcpy(rpszTarget, text.c_str(), n + 1);
    return static_cast<int>(n);
}

int PrsUtils::StringSearch(const char* pszText, const char* const* ppszList, int n)
{
    if (pszText == nullptr || *pszText == '\0' || ppszList == nullptr)
        return -1;
    size_t iCompared = std::strlen(pszText);
    // Caps the comparison at n characters: with n = 3, "TORNADO" finds an entry "TORRENT". The
    // first such entry wins, so the list's order matters.
    if (n > 0 && iCompared >= static_cast<size_t>(n))
        iCompared = static_cast<size_t>(n);
    for (int i = 0; ppszList[i] != nullptr && ppszList[i][0] != '\0'; ++i)
        if (std::strncmp(ppszList[i], pszText, iCompared) == 0)
            return i;
    return -1;
}

int PrsUtils::StringHead(const char* pszText, const char* pszHead)
{
    if (pszText == nullptr || pszHead == nullptr || *pszText == '\0' || *pszHead == '\0')
        return 0;
    const size_t iHead = std::strlen(pszHead);
    return std::strlen(pszText) >= iHead && std::strncmp(pszText, pszHead, iHead) == 0 ? 1 : 0;
}

int PrsUtils::hasPrintable(const char* pszText)
{
    if (pszText == nullptr)
        return 0;
    for (int i = 0; pszText[i] != '\0'; ++i)
        if (IsVisible(pszText[i]))
            return i + 1;
    return 0;
}

char* PrsUtils::skipUnPrint(char* pszText)
{
    if (pszText == nullptr)
        return pszText;
    while (*pszText != '\0' && !IsVisible(*pszText))
        ++pszText;
    return pszText;
}

void PrsUtils::stripNoprintBothEnd(char* pszText)
{
    if (pszText == nullptr)
        return;
    const int iFirst = hasPrintable(pszText);
    if (iFirst == 0) {
        pszText[0] = '\0';
        return;
    }
    size_t iEnd = std::strlen(pszText);
    while (iEnd > 0 && !IsVisible(pszText[iEnd - 1]))
        --iEnd;
    const size_t iStart = static_cast<size_t>(iFirst - 1);
    // Source and target overlap, hence memmove. For two blanks, "A B" and a line break, the start
    // is 2 and the end 5, so three characters move to the front; the blank between them stays.
    std::memmove(pszText, pszText + iStart, iEnd - iStart);
    pszText[iEnd - iStart] = '\0';
}
