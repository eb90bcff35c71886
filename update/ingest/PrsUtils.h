// Helpers of the ingest parsers for the texts of weather records: icon
// names, day-hour-minute stamps, calendar arithmetic, numeric range checks,
// saving a built text and small string tests. "Now" comes from the unit's
// clock.
#pragma once

#include <ctime>
#include <sstream>

class PrsUtils {
public:
    // prefix, a, "_", b, "_", c in a buffer shared by the process (20
    // characters with the NUL); null when it does not fit.
    char* MakeWXIcon(int a, int b, int c, const char* pszPrefix);

    // DDHHMM in the current local month, seconds 0; -1 for a short text.
    time_t DhmLtoUTC(const char* pszText);
    // MMDDYY (YY = years since 1900) to the weekday, 0 = Sunday; -1 for a short text.
    int MDYtoWeekDay(const char* pszText);
    // A UTC DDHHMM stamp in the past (an issue time); tolerance in minutes, 0 to 60.
    time_t ZDhmLCtoUTC(const char* pszText, int iTolerance);
    // A UTC DDHHMM stamp in the future (an expiration); tolerance in minutes, 0 to 60.
    time_t ZDhmGCtoUTC(const char* pszText, int iTolerance);
    // DDHHMM in the current UTC month, moved by a month to lie within a week of now.
    time_t convDHM(const char* pszText, int iForward, int iUtc);

    int MaxDaysInMonth(int iYear, int iMonth);
    int isLeap(int iYear);

    // 1 within [low, high], 0 outside, -1 when the text holds no number.
    int RangeCheck(const char* pszText, float fLow, float fHigh);
    int RangeCheck(float fValue, float fLow, float fHigh);

    // Copies the stream's text into rpszTarget (a new[] buffer the caller
    // owns), reusing the buffer while the text fits; the length or -1.
    int SaveString(char*& rpszTarget, std::ostringstream& stream);

    // Index of the first list entry (up to a null or empty one) that begins
    // with the text, or with its first n characters when n is positive; -1 for none.
    int StringSearch(const char* pszText, const char* const* ppszList, int n);
    int StringHead(const char* pszText, const char* pszHead);

    // Position (from 1) of the first visible character, 0 for none.
    int hasPrintable(const char* pszText);
    char* skipUnPrint(char* pszText);
    void stripNoprintBothEnd(char* pszText);
};
