#include "foundation/core/NumberText.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstdio>

namespace vek {

namespace {

// The blanks atoi passes over.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A magnitude past every int: digits beyond it no longer change the verdict.
constexpr long long k_llPastInt = 1LL << 40;

struct Scan {
    bool bNumber = false;
    bool bTrailing = false;
    long long llValue = 0;  // within +-k_llPastInt
};

Scan ScanInt(std::string_view text)
{
    Scan scan;
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool bNegative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        bNegative = text[i++] == '-';
    const size_t iFirstDigit = i;
    long long llMagnitude = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i)
        if (llMagnitude < k_llPastInt)
            llMagnitude = llMagnitude * 10 + (text[i] - '0');
    scan.bNumber = i > iFirstDigit;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    scan.bTrailing = i < text.size();
    scan.llValue = bNegative ? -llMagnitude : llMagnitude;
    return scan;
}

}  // namespace

NumberRead ReadInt(std::string_view text, int iMin, int iMax, int& iValue, NumberForm eForm)
{
    const Scan scan = ScanInt(text);
    if (!scan.bNumber)
        return NumberRead::k_NoNumber;
    if (eForm == NumberForm::k_Whole && scan.bTrailing)
        return NumberRead::k_TrailingText;
    if (scan.llValue < iMin || scan.llValue > iMax)
        return NumberRead::k_OutOfRange;
    iValue = static_cast<int>(scan.llValue);
    return NumberRead::k_Ok;
}

std::string NumberRefusal(std::string_view what, std::string_view text, int iMin, int iMax)
{
    return std::string(what) + " [" + std::string(text) + "] is no number from " + std::to_string(iMin) + " to " +
           std::to_string(iMax);
}

int LeadingIntClamped(std::string_view text)
{
    const Scan scan = ScanInt(text);
    if (scan.llValue > INT_MAX)
        return INT_MAX;
    if (scan.llValue < INT_MIN)
        return INT_MIN;
    return static_cast<int>(scan.llValue);
}

bool TruncateInRange(double dValue, int iMin, int iMax, int& iValue)
{
    // Compared before the cast: within [iMin, iMax] the integer part fits.
    if (!(dValue >= static_cast<double>(iMin))) {
        iValue = iMin;
        return std::trunc(dValue) == iMin;
    }
    if (!(dValue < static_cast<double>(iMax) + 1.0)) {
        iValue = iMax;
        return false;
    }
    iValue = static_cast<int>(dValue);
    return true;
}

namespace {

struct RealScan {
    bool bNumber = false;  // a finite number: NaN and the infinities are none
    bool bTrailing = false;
    double dValue = 0.0;  // as atof reads it, but 0 for NaN
};

// The leading real as atof reads it, and whether more than blanks follow.
RealScan ScanReal(std::string_view text)
{
    const std::string copy(text);  // strtod needs the end of the text
    char* pszEnd = nullptr;
    const double dValue = std::strtod(copy.c_str(), &pszEnd);
    RealScan scan;
    scan.bNumber = pszEnd != copy.c_str() && std::isfinite(dValue);
    scan.dValue = std::isnan(dValue) ? 0.0 : dValue;
    while (IsBlank(*pszEnd))
        ++pszEnd;
    scan.bTrailing = *pszEnd != '\0';
    return scan;
}

// The value read, within the range or held to it; false when the range
// refuses it.
bool Ranged(double dRead, const NumberRange& range, double& dValue)
{
    if (dRead >= range.dMin && dRead <= range.dMax) {
        dValue = dRead;
        return true;
    }
    if (range.eOutside == NumberOutside::k_Refused)
        return false;
    dValue = dRead < range.dMin ? range.dMin : range.dMax;
    return true;
}

// A range's end as it would be written: 2147483647, 0.5, 1e+06.
std::string Written(double dValue)
{
    char szText[32];
    std::snprintf(szText, sizeof szText, "%.15g", dValue);
    return szText;
}

}  // namespace

bool ReadRanged(std::string_view text, const NumberRange& range, bool bInteger, double& dValue)
{
    // Integers are scanned, never converted by a cast: any number of digits
    // stays comparable.
    return Ranged(bInteger ? static_cast<double>(ScanInt(text).llValue) : ScanReal(text).dValue, range, dValue);
}

NumberRead ReadRanged(std::string_view text, const NumberRange& range, NumberForm eForm, double& dValue)
{
    const RealScan scan = ScanReal(text);
    if (!scan.bNumber)
        return NumberRead::k_NoNumber;
    if (eForm == NumberForm::k_Whole && scan.bTrailing)
        return NumberRead::k_TrailingText;
    return Ranged(scan.dValue, range, dValue) ? NumberRead::k_Ok : NumberRead::k_OutOfRange;
}

bool ReadRanged(std::string_view text, const NumberRange& range, int& iValue)
{
    double dValue = 0.0;
    if (!ReadRanged(text, range, true, dValue))
        return false;
    iValue = static_cast<int>(dValue);  // an integer within the range, so within int
    return true;
}

std::string RangeRefusal(std::string_view what, std::string_view text, const NumberRange& range)
{
    return std::string(what) + " [" + std::string(text) + "] is no number from " + Written(range.dMin) + " to " +
           Written(range.dMax);
}

}  // namespace vek
