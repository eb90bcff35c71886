// The names of a file transfer, read from its description text: one reading
// of the target name serves both the transfer files and the final move.
#pragma once

#include <cstddef>
#include <string>

namespace feed {

// Longest target name: the status file keeps the transfer name (the target
// name and ".xfer") in 256 bytes with its terminator.
inline constexpr size_t k_uiMaxTargetName = 250;

// The target name: the text after the first '=', any further '=', blanks,
// tabs and line ends skipped, up to the next '=', blank, ',', ';', tab or line
// end. pEnd (when given) receives the offset just behind the name. Empty when
// the text has no '=' or nothing follows it.
std::string TargetName(const std::string& description, size_t* pEnd = nullptr);

// The unsigned number behind key (e.g. "checksum="), searched from offset
// from: the run of digits and blanks after it (at most 31 characters). False
// when the key is not there.
bool DescriptionNumber(const std::string& description, size_t from, const char* pszKey, unsigned long& ulValue);

// Whether a target name may be written: not empty, at most k_uiMaxTargetName
// characters, no control characters and no ".." component. On refusal
// pszWhy names the reason.
bool IsUsableTargetName(const std::string& name, const char** ppszWhy = nullptr);


}  // namespace feed
