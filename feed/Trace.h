// The feed receiver's console output, on the libraries' console: trace lines
// on standard output, error lines on standard error (as texts or
// printf-style), and short progress marks flushed at once.
#pragma once

#include <string>

namespace feed {

void Say(const std::string& text);
void Sayf(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
void Complain(const std::string& text);
void Complainf(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
void Mark(const char* pszMark);
// Hands the trace lines written so far to the reader now.
void Flush();

}  // namespace feed
