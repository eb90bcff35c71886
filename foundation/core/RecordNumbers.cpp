/*
 * Reads a record's text as a number under its row's range, leaving the parsing and range check to
 * ReadRanged. The readers differ in how they report a missing or refused number, and HeldNote
 * reads the text again to word what was held.
 */
#include "foundation/core/RecordNumbers.h"

#include <climits>
#include <cstdio>

namespace vek {

double RecordValue(const RecordNumber& row, std::string_view text)
{
    double dValue = 0.0;
    ReadRanged(text, row.range, row.bInteger, dValue);  // held: always a value
    return dValue;
}

int RecordInt(const RecordNumber& row, std::string_view text)
{
    int iValue = 0;
    ReadRanged(text, row.range, iValue);
    return iValue;
}

bool RecordIntGiven(const RecordNumber& row, std::string_view text, int& iValue)
{
    int iDigits = 0;
    // iDigits is dropped: any result but k_NoNumber goes on to RecordInt.
    if (ReadInt(text, 0, 0, iDigits, NumberForm::k_Leading) == NumberRead::k_NoNumber)
        return false;
    iValue = RecordInt(row, text);
    return true;
}

bool RecordIntTaken(const RecordNumber& row, std::string_view text, int& iValue)
{
    return ReadRanged(text, row.range, iValue);
}

NumberRead RecordWholeInt(const RecordNumber& row, std::string_view text, int& iValue)
{
    // Returns before the range check, so empty text gives 0 under any row.
    if (text.empty()) {
        iValue = 0;
        return NumberRead::k_Ok;
    }
    double dValue = 0.0;
    const NumberRead eRead = ReadRanged(text, row.range, NumberForm::k_Whole, dValue);
    if (eRead == NumberRead::k_Ok)
        TruncateInRange(dValue, INT_MIN, INT_MAX, iValue);  // within the row's range, so within int
    return eRead;
}

std::string HeldNote(const RecordNumber& row, std::string_view name, std::string_view text)
{
    double dRead = 0.0;
    // The same ends with k_Refused make a value that would be held fail: under {0, 3} the text "7"
    // fails here, and RecordValue then gives the 3 to print.
    if (ReadRanged(text, {row.range.dMin, row.range.dMax, NumberOutside::k_Refused}, row.bInteger, dRead))
        return {};
    char szHeld[32];
    std::snprintf(szHeld, sizeof szHeld, "%.15g", RecordValue(row, text));
    return RangeRefusal(name, text, row.range) + ": " + szHeld + " taken";
}

}  // namespace vek
