#include "engine/format/DisplayFormat.h"

#include "foundation/difaccess/DIFAccess.h"
#include "foundation/core/NumberText.h"
#include "foundation/core/RecordNumbers.h"
#include "foundation/core/VekLocalTime.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace engine {

namespace {

constexpr int k_iMaxDigits = 11;
constexpr int k_iMaxDelims = 20;
constexpr int k_iMaxPlaces = 31;
constexpr int k_iMaxResult = 31;
constexpr int k_iWorkText = 40;

DELIM strDelim[k_iMaxDelims];
char szFinalReturnString[k_iMaxResult + 1];

const char* const szIMonth[13] = {"",     "January", "Febraury",  "March",   "April",    "May",     "June",
                                  "July", "August",  "September", "October", "November", "December"};

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool IsLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// The sign and the first two digit groups of a number text.
struct NumberParts {
    char cSign = '\0';
    std::string integer;
    std::string fraction;
};

// A "-" or "+" before the first separator is the sign wherever it stands
// ("5-" is -5; the last one met wins); every other non-digit ends the current
// group, an empty one too (".5" has only fraction digits). White space before
// the number is skipped, as the filters' number test (strtod) skips it, so
// " 72" is 72 and " -5" is -5.
NumberParts SplitNumber(const char* psz)
{
    NumberParts parts;
    while (std::isspace(static_cast<unsigned char>(*psz)) != 0)
        ++psz;
    int iGroup = 0;
    for (; *psz != '\0' && iGroup < 2; ++psz) {
        const char c = *psz;
        std::string& group = iGroup == 0 ? parts.integer : parts.fraction;
        if (IsDigit(c)) {
            if (static_cast<int>(group.size()) < k_iMaxDigits)
                group += c;
        } else if (iGroup == 0 && (c == '-' || c == '+')) {
            parts.cSign = c;
        } else {
            ++iGroup;
        }
    }
    return parts;
}

}  // namespace

char* number_Convert(const char* szInputString, const char* szFormatString)
{
    if (szInputString == nullptr || szFormatString == nullptr)
        return nullptr;

    const NumberParts parts = SplitNumber(szInputString);

    // The pattern: digit places and delimiters at their written-out positions.
    std::string places;
    int iDelims = 0;
    int iPos = 0;
    for (const char* p = szFormatString; *p != '\0' && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r'; ++p) {
        if (IsLetter(*p)) {
            if (static_cast<int>(places.size()) < k_iMaxPlaces)
                places += *p;
            ++iPos;
        } else if (IsDigit(*p)) {
            int iCount = 0;
            while (IsDigit(*p))
                iCount = std::min(iCount * 10 + (*p++ - '0'), k_iMaxPlaces);
            if (!IsLetter(*p))
                break;  // a count with no letter after it ends the pattern
            for (int i = 0; i < iCount && static_cast<int>(places.size()) < k_iMaxPlaces; ++i)
                places += *p;
            iPos += iCount;
        } else {
            if (iDelims < k_iMaxDelims)
                strDelim[iDelims++] = DELIM{*p, iPos};
            ++iPos;
        }
    }

    int iIntPlaces = 0;
    while (iIntPlaces < static_cast<int>(places.size()) && places[iIntPlaces] == 'n')
        ++iIntPlaces;
    const int iFracPlaces = static_cast<int>(places.size()) - iIntPlaces;

    const int iIntDigits = static_cast<int>(parts.integer.size());
    if (iIntDigits > iIntPlaces)
        for (int i = 0; i < iDelims; ++i)
            strDelim[i].iPosition += iIntDigits - iIntPlaces;

    std::string digits;
    if (iIntDigits < iIntPlaces)
        digits.assign(static_cast<size_t>(iIntPlaces - iIntDigits), ' ');
    digits += parts.integer;
    if (iFracPlaces > 0) {
        std::string fraction = parts.fraction;
        if (static_cast<int>(fraction.size()) < iFracPlaces)
            fraction.append(static_cast<size_t>(iFracPlaces) - fraction.size(), '0');
        digits += fraction;
    }

    const size_t iDigitLen = digits.size();
    const size_t iIntField = static_cast<size_t>(std::max(iIntPlaces, iIntDigits));
    const bool bPadded = iIntDigits < iIntPlaces;
    int iDropped = 0;
    for (int i = 0; i < iDelims; ++i) {
        const int iAt = strDelim[i].iPosition;
        if (iAt < 0 || static_cast<size_t>(iAt) >= iDigitLen)
            continue;
        // A grouping mark among the padding of a short number is dropped
        // (12 by nnn,nnn is 12, not ,12); the marks after it move back. A
        // number that fills its places has no padding: a mark before its
        // first digit stays (72 by $nn is $72).
        const size_t iFirstDigit = digits.find_first_not_of(' ');
        const size_t iInsert = static_cast<size_t>(iAt - iDropped);
        if (bPadded && iInsert < iIntField && (iFirstDigit == std::string::npos || iFirstDigit >= iInsert)) {
            ++iDropped;
            continue;
        }
        digits.insert(std::min(iInsert, digits.size()), 1, strDelim[i].szChar);
    }

    const size_t iFirst = digits.find_first_not_of(' ');
    std::string result = iFirst == std::string::npos ? std::string() : digits.substr(iFirst);
    if (parts.cSign != '\0')
        result.insert(result.begin(), parts.cSign);
    std::snprintf(szFinalReturnString, sizeof szFinalReturnString, "%s", result.c_str());
    return szFinalReturnString;
}

namespace {

// The two numbers of a day/month or hour:minute text: the groups before and
// after its last separator.
void SplitPair(const char* pszIn, int& iFirst, int& iSecond)
{
    const size_t iLen = std::strlen(pszIn);
    size_t iLast = iLen;
    for (size_t i = 0; i < iLen; ++i)
        if (!IsAlnum(pszIn[i]))
            iLast = i;
    if (iLast == iLen) {
        iFirst = std::atoi(pszIn);
        iSecond = 0;
        return;
    }
    size_t iStart = iLast;
    while (iStart > 0 && IsAlnum(pszIn[iStart - 1]))
        --iStart;
    iFirst = std::atoi(std::string(pszIn + iStart, iLast - iStart).c_str());
    iSecond = std::atoi(pszIn + iLast + 1);
}

std::string TwoDigits(int i)
{
    char sz[16];
    std::snprintf(sz, sizeof sz, "%02d", i);
    return sz;
}

std::string Plain(int i) { return std::to_string(i); }

std::string FormatTime(const char* pszFormat, int iHour, int iMinute)
{
    std::string out;
    std::string token;
    bool bTwelveHour = false;
    bool bWithHH = false;
    bool bWithH = false;
    const char* p = pszFormat;
    for (;; ++p) {
        const bool bEnd = *p == '\0';
        if (!bEnd && IsLetter(*p)) {
            token += *p;
            continue;
        }
        if (token == "HH") {
            out += TwoDigits(iHour >= 24 ? iHour - 24 : iHour);
            bWithHH = true;
        } else if (!token.empty() && token.back() == 'H' && !bEnd) {
            out += Plain(iHour);
            bWithH = true;
        } else if (token == "MM") {
            out += TwoDigits(iMinute);
        } else if (token == "MMm") {
            out += TwoDigits(iMinute);
            bTwelveHour = true;
            break;
        } else if (token == "HHMM" && bEnd) {
            out += TwoDigits(iHour) + TwoDigits(iMinute);
        } else if (token == "MMHH" && bEnd) {
            out += TwoDigits(iMinute) + TwoDigits(iHour);
        }
        token.clear();
        if (bEnd)
            break;
        out += *p;
    }
    if (!bTwelveHour)
        return out;

    if (bWithHH) {
        const int iH = iHour >= 24 ? iHour - 24 : iHour;
        const int i12 = iH == 0 ? 12 : (iH > 12 ? iH - 12 : iH);
        const std::string hh = TwoDigits(i12);
        if (out.size() >= 2 && IsDigit(out[0]) && IsDigit(out[1]))
            out.replace(0, 2, hh);
        return out + (iH < 12 ? "am" : "pm");
    }
    if (bWithH) {
        if (iHour >= 1 && iHour <= 11)
            return out + " am";
        if (iHour == 12)
            return out + " pm";
        if (iHour == 0) {
            std::string separators;
            for (char c : out)
                if (!IsDigit(c))
                    separators += c;
            return "12" + separators + TwoDigits(iMinute) + " am";
        }
        return Plain(iHour - 12) + ":" + TwoDigits(iMinute) + " pm";
    }
    return out;
}

bool IsNameCode(char c) { return (c >= '1' && c <= '9') || c == 'X'; }

std::string MonthName(char cCode, int iMonth)
{
    const std::string name = iMonth >= 1 && iMonth <= 12 ? szIMonth[iMonth] : "";
    if (cCode == 'X')
        return name;
    return name.substr(0, static_cast<size_t>(cCode - '0'));
}

std::string FormatDate(const char* pszFormat, int iDay, int iMonth)
{
    std::string out;
    bool bSeparatorWritten = false;
    const size_t iLen = std::strlen(pszFormat);
    size_t i = 0;
    if (iLen > 0 && IsNameCode(pszFormat[0])) {
        out += MonthName(pszFormat[0], iMonth);
        i = 1;
        while (i < iLen && pszFormat[i] != '_')
            out += pszFormat[i++];
    }
    while (i < iLen) {
        const char c = pszFormat[i];
        if (i > 0 && i == iLen - 1 && IsNameCode(c)) {
            out += ' ';
            if (c != 'X')
                out += MonthName(c, iMonth);
            ++i;
        } else if (IsLetter(c)) {
            size_t iRun = 0;
            while (i + iRun < iLen && IsLetter(pszFormat[i + iRun]) &&
                   !(i + iRun == iLen - 1 && pszFormat[i + iRun] == 'X'))
                ++iRun;
            const int iValue = c == 'D' ? iDay : iMonth;
            out += iRun == 1 ? Plain(iValue) : TwoDigits(iValue);
            i += iRun;
        } else {
            if (c == '_' && !bSeparatorWritten) {
                out += ' ';
            } else {
                out += c;
                if (c != '_')
                    bSeparatorWritten = true;
            }
            ++i;
        }
    }
    return out;
}

}  // namespace

char* format_Date_Time(const char* szFormat, const char* szInpdata, char* szOutPutString, int iOutLength)
{
    if (szFormat == nullptr || szInpdata == nullptr)
        return nullptr;
    if (szOutPutString == nullptr || iOutLength <= 0)
        return szOutPutString;
    int iFirst = 0;
    int iSecond = 0;
    SplitPair(szInpdata, iFirst, iSecond);
    const std::string text = std::strchr(szFormat, 'H') != nullptr ? FormatTime(szFormat, iFirst, iSecond)
                                                                   : FormatDate(szFormat, iFirst, iSecond);
    char szWork[k_iWorkText];
    std::snprintf(szWork, sizeof szWork, "%s", text.c_str());
    std::strncpy(szOutPutString, szWork, static_cast<size_t>(iOutLength));
    return szOutPutString;
}

char* getTimeFormat(int iType, long lEvent, char* pszOut, int /*iLength*/)
{
    char szTime[30];
    const char* pszFormat = iType == 1 ? "%H:%M" : (iType == 3 ? "%I:%M" : "%I:%M %p");
    vek::FormatLocalTime(szTime, sizeof szTime, pszFormat, static_cast<time_t>(lEvent));
    if (iType != 1 && iType != 3) {
        const size_t iLen = std::strlen(szTime);
        for (size_t i = iLen >= 2 ? iLen - 2 : 0; i < iLen; ++i)
            szTime[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(szTime[i])));
    }
    const char* pszText = iType != 1 && szTime[0] == '0' ? szTime + 1 : szTime;
    std::snprintf(pszOut, sizeof szTime, "%s", pszText);
    return pszOut;
}

void formatEventTime(long lEvent, char* pszOut, int iLength)
{
    if (lEvent == 0 || pszOut == nullptr || iLength <= 0)
        return;
    int iType = 1;
    DIF record;
    if (_DIFAccess != nullptr && _DIFAccess->GetDifRec("c_alm_time_type", &record) == DIFAccess::k_iDone)
        iType = vek::RecordInt(vek::k_rnClockStyle, record.szData);
    char szTime[30];
    getTimeFormat(iType, lEvent, szTime, sizeof szTime);
    std::strncpy(pszOut, szTime, static_cast<size_t>(iLength - 1));
}

}  // namespace engine
