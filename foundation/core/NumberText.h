// Numbers read from outside text: command words, record values, style-record
// fields and lines of delivered files. A number is taken only when it lies in
// the range its use allows, so that no text can wrap an int, make a cast
// undefined or ask for more than its records can hold; the caller refuses the
// rest with NumberRefusal's line, or holds it to the range.
//
// The numbers of records and style-record fields are read by ReadRanged
// alone, each under the range its table row gives (the records' table in
// RecordNumbers.h, the style fields' in the product styler's option table).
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

// What a number outside its range gets.
enum class NumberOutside {
    k_Held,     // the nearer end of the range
    k_Refused,  // nothing: the caller refuses the value with RangeRefusal's line
};

// A number's range (both ends finite, dMin <= dMax) and what a value outside
// it gets.
struct NumberRange {
    double dMin;
    double dMax;
    NumberOutside eOutside;
};

// The leading number of a record's value or a style field, as atof reads it
// (text without one reads 0, so does NaN), or for bInteger as atoi reads it
// (its integer part; digits beyond int are simply out of range). A value
// inside the range is taken as it is; one outside it, infinities included,
// is held to the nearer end, or refused (false, dValue untouched). A value
// taken is always finite and within the range.
bool ReadRanged(std::string_view text, const NumberRange& range, bool bInteger, double& dValue);
// The same for an integer: the range's ends must lie within int.
bool ReadRanged(std::string_view text, const NumberRange& range, int& iValue);
// The same for a real number whose absence matters, read in the given form:
// k_NoNumber for a text without a finite number where it should begin (NaN,
// the infinities and a number too large for a double are none),
// k_TrailingText for more than blanks after a k_Whole number, k_OutOfRange
// for a number outside a range that refuses it; dValue is set for k_Ok only.
NumberRead ReadRanged(std::string_view text, const NumberRange& range, NumberForm eForm, double& dValue);

// The line that refuses a number outside its range: "<what> [<text>] is no
// number from <min> to <max>".
std::string RangeRefusal(std::string_view what, std::string_view text, const NumberRange& range);

}  // namespace vek
