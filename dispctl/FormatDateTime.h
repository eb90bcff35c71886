// The controller's formatter of times and dates by a user pattern such as
// "HH:MMm" or "MM/DD". Patterns come from configuration records, so any text
// is accepted and the result always fits its 19 characters.
#pragma once

namespace controller {

// Formats the input ("6.30", "18:05" for a time; "25/12", day first, for a
// date) by the pattern. The result lives in storage of the formatter that
// the next call overwrites; null when either argument is null.
const char* format_Date_Time(const char* pszPattern, const char* pszInput);

}  // namespace controller
