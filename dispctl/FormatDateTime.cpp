#include "dispctl/FormatDateTime.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace controller {

namespace {

constexpr size_t k_iMaxOutput = 19;
constexpr size_t k_iMaxNumber = 4;

const char* const k_apszMonths[] = {"January", "Febraury", "March",     "April",   "May",      "June",
                                    "July",    "August",   "September", "October", "November", "December"};

bool IsAlpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// The value of a number part: its first two characters as a decimal number.
int NumberOf(const std::string& part) { return std::atoi(part.substr(0, 2).c_str()); }

// "0%d" below 10, else "%d".
std::string Padded(int iValue)
{
    char sz[16];
    std::snprintf(sz, sizeof sz, iValue < 10 && iValue >= 0 ? "0%d" : "%d", iValue);
    return sz;
}

// The first k letters of the month's name (the whole name for k of 0 or
// beyond its length); nothing for a month outside 1-12.
std::string MonthName(int iMonth, size_t k)
{
    if (iMonth < 1 || iMonth > 12)
        return "";
    const std::string name = k_apszMonths[iMonth - 1];
    return k == 0 || k > name.size() ? name : name.substr(0, k);
}

// The input's two numbers: the part after the last separator and the part
// before it, each kept to four characters.
void SplitInput(const char* pszInput, std::string& first, std::string& second)
{
    const size_t iLength = std::strlen(pszInput);
    size_t iLast = iLength;
    for (size_t i = 0; i < iLength; ++i)
        if (!IsAlnum(pszInput[i]))
            iLast = i;
    if (iLast == iLength) {
        second.assign(pszInput, iLength);
    } else {
        second.assign(pszInput + iLast + 1);
        size_t iStart = iLast;
        while (iStart > 0 && IsAlnum(pszInput[iStart - 1]))
            --iStart;
        first.assign(pszInput + iStart, iLast - iStart);
    }
    first = first.substr(0, k_iMaxNumber);
    second = second.substr(0, k_iMaxNumber);
}

std::string FormatTime(const char* pszPattern, int iHour, int iMinutes)
{
    std::string out;
    std::string token;
    bool bTwelveHour = false;
    // Outputs the pending letter run; true when the pattern ends there.
    auto emit = [&](bool bLast) {
        const int iHour24 = iHour >= 24 ? iHour - 24 : iHour;
        if (token == "HH")
            out += Padded(iHour24);
        else if (token == "MM")
            out += Padded(iMinutes);
        else if (token == "MMm") {
            out += Padded(iMinutes);
            bTwelveHour = true;
        } else if (bLast && token == "HHMM")
            out += Padded(iHour) + Padded(iMinutes);
        else if (bLast && token == "MMHH")
            out += Padded(iMinutes) + Padded(iHour);
        token.clear();
        return bTwelveHour;
    };
    bool bStopped = false;
    for (const char* p = pszPattern; *p != '\0' && !bStopped; ++p) {
        if (IsAlpha(*p)) {
            token += *p;
            continue;
        }
        bStopped = emit(false);
        if (!bStopped)
            out += *p;
    }
    if (!bStopped)
        emit(true);
    if (bTwelveHour) {
        const int h = std::atoi(out.substr(0, 2).c_str());
        const std::string rest = out.size() > 2 ? out.substr(2) : "";
        out = h < 12 ? Padded(h) + rest + "am" : Padded(h - 12) + rest + "pm";
    }
    return out;
}

std::string FormatDate(const char* pszPattern, int iDay, int iMonth)
{
    std::string out;
    std::string token;
    bool bSeparator = false;
    auto emit = [&]() {
        if (!token.empty()) {
            const int iValue = token[0] == 'D' ? iDay : iMonth;
            char sz[16];
            std::snprintf(sz, sizeof sz, token.size() == 1 ? "%d" : "%02d", iValue);
            out += sz;
        }
        token.clear();
    };
    for (const char* p = pszPattern; *p != '\0'; ++p) {
        const bool bDigit = *p >= '1' && *p <= '9';
        if (!bSeparator && (bDigit || *p == 'X')) {
            // The month's name leads; the pattern up to the next '_' follows
            // as written, and that '_' is the first separator.
            token.clear();
            out += MonthName(iMonth, bDigit ? static_cast<size_t>(*p - '0') : 0);
            const char* pUnderscore = std::strchr(p + 1, '_');
            const char* pEnd = pUnderscore != nullptr ? pUnderscore : p + std::strlen(p);
            out.append(p + 1, pEnd);
            if (pUnderscore == nullptr)
                break;
            out += ' ';
            bSeparator = true;
            p = pUnderscore;
            continue;
        }
        if (bSeparator && bDigit) {
            token.clear();
            out += ' ';
            out += MonthName(iMonth, static_cast<size_t>(*p - '0'));
            continue;
        }
        if (IsAlpha(*p)) {
            token += *p;
            continue;
        }
        emit();
        out += !bSeparator && *p == '_' ? ' ' : *p;
        bSeparator = true;
    }
    emit();
    return out;
}

}  // namespace

const char* format_Date_Time(const char* pszPattern, const char* pszInput)
{
    static char s_szOutput[k_iMaxOutput + 1];
    if (pszPattern == nullptr || pszInput == nullptr)
        return nullptr;
    std::string first;
    std::string second;
    SplitInput(pszInput, first, second);

    std::string letters;
    for (const char* p = pszPattern; *p != '\0'; ++p)
        if (IsAlpha(*p))
            letters += *p;
    const std::string out = letters.find("HH") != std::string::npos
                                ? FormatTime(pszPattern, NumberOf(first), NumberOf(second))
                                : FormatDate(pszPattern, NumberOf(first), NumberOf(second));
    std::snprintf(s_szOutput, sizeof s_szOutput, "%s", out.c_str());
    return s_szOutput;
}

}  // namespace controller
