#include "foundation/core/RecordNumbers.h"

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
    if (ReadInt(text, 0, 0, iDigits, NumberForm::k_Leading) == NumberRead::k_NoNumber)
        return false;
    iValue = RecordInt(row, text);
    return true;
}

}  // namespace vek
