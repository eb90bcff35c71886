// Decimal integers read from outside text: command words, record values and
// lines of delivered files. A number is taken only when it lies in the range
// its use allows, so that no text can wrap an int or ask for more than its
// records can hold; the caller refuses the rest with NumberRefusal's line.
#pragma once

#include <string>
#include <string_view>

namespace vek {

// How much of the text the number is.
enum class NumberForm {
    k_Whole,    // the whole text, blanks around it allowed
    k_Leading,  // the number at the start, as atoi reads it; the rest is passed over
};

enum class NumberRead {
    k_Ok,
    k_NoNumber,      // no digit where the number should begin
    k_TrailingText,  // k_Whole: more than blanks after the digits
    k_OutOfRange,    // a number, but outside [iMin, iMax]
};

// Reads a decimal integer: blanks and one sign may stand before its digits.
// iValue is set for k_Ok only. However many digits the text holds, nothing
// wraps: a number beyond int is simply out of range.
NumberRead ReadInt(std::string_view text, int iMin, int iMax, int& iValue, NumberForm eForm = NumberForm::k_Whole);

// The line that refuses a number: "<what> [<text>] is no number from <iMin>
// to <iMax>".
std::string NumberRefusal(std::string_view what, std::string_view text, int iMin, int iMax);

// The leading decimal integer as atoi reads it (0 without one), held to the
// ends of int instead of wrapping: for values whose use any int suits.
int LeadingIntClamped(std::string_view text);

// The integer part of a number, as a cast to int takes it, held to [iMin,
// iMax]: false when the number lay outside (NaN included), iValue then the
// nearer end (iMin for NaN). Where a cast would be undefined, this is not.
bool TruncateInRange(double dValue, int iMin, int iMax, int& iValue);

}  // namespace vek
