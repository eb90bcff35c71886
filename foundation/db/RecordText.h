// The record text line: one DIF record on one line as
//   "key",type,segment,"value"
// the form of the record text files that the record-file comparer reads and
// the record tool writes and loads. Lines starting with '#' are comments; the
// record tool keeps a record's expiry time in a comment "# expires N" just
// before the record's line, which readers of plain record lines pass over.
#pragma once

#include "foundation/db/RecordTypes.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace record_text {

// Longest key and value of a record; longer ones are cut when a line is read.
inline constexpr size_t k_MaxKey = sizeof(DIF::szProductID) - 1;
inline constexpr size_t k_MaxValue = sizeof(DIF::szData) - 1;
// Longest line FormatLine writes: both texts at their longest, both numbers
// at their widest ("-32768").
inline constexpr size_t k_MaxLine = 1 + k_MaxKey + 2 + 6 + 1 + 6 + 2 + k_MaxValue + 1;

// Reads one line without its newline; only its first maxLength characters
// are kept, the rest of a longer line is passed over. False at the end of
// the file or on a read error.
bool ReadLine(std::FILE* pFile, std::string& line, size_t maxLength);

// A whole decimal number within [lMin, lMax].
bool ParseNumber(const char* pszText, long long lMin, long long lMax, long long& lValue);

// Parses one record line; false for comments, empty lines and lines with
// fewer than four fields. The key is the first field without its quotes
// (cut to k_MaxKey); the value is everything after the third comma less its
// first character (the opening quote) and one closing quote at the very end,
// so commas and quotes inside it are kept (cut to k_MaxValue). The expiry
// time is 0.
bool ParseLine(const std::string& line, DIF& record);

// What of a line ParseLine takes as a record does not fit a record (its
// type or segment no number within their range, its key or value longer
// than a record holds, the line longer than any FormatLine writes), or null
// when each field fits and the record holds the line as it is.
const char* FieldOutOfRange(const std::string& line);

// The record's line, as ParseLine reads it back.
std::string FormatLine(const DIF& record);

// True when the record's line reads back as the same key and value: its key
// is not empty and holds no quote, comma or line break, its value no line
// break.
bool LineHolds(const DIF& record);

// The comment that carries an expiry time, and its reader (false for any
// other line).
std::string FormatExpiry(uint32_t ulExpires);
bool ParseExpiry(const std::string& line, uint32_t& ulExpires);

}  // namespace record_text
