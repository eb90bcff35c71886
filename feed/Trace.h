// The feed receiver's console output: trace lines on standard output, error
// lines on standard error, and short progress marks flushed at once.
#pragma once

#include <cstdio>
#include <string>

namespace feed {

inline void Say(const std::string& text)
{
    std::fputs(text.c_str(), stdout);
}

inline void Mark(const char* pszMark)
{
    std::fputs(pszMark, stdout);
    std::fflush(stdout);
}

inline void Complain(const std::string& text)
{
    std::fputs(text.c_str(), stderr);
}

}  // namespace feed
