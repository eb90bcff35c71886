/*
 * Hands feed text to the console calls. Finished texts go through a fixed "%s" format, so a
 * percent sign in them prints as it stands; the printf-style variants forward their argument list
 * instead.
 */
#include "feed/Trace.h"

#include "foundation/log/Console.h"

#include <cstdarg>

namespace feed {

void Say(const std::string& text) { vek::ConsoleOut("%s", text.c_str()); }

void Sayf(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    vek::ConsoleOutV(pszFormat, args);
    va_end(args);
}

void Complain(const std::string& text) { vek::ConsoleErr("%s", text.c_str()); }

void Complainf(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    vek::ConsoleErrV(pszFormat, args);
    va_end(args);
}

void Mark(const char* pszMark)
{
    vek::ConsoleOut("%s", pszMark);
    vek::ConsoleFlush();
}

void Flush() { vek::ConsoleFlush(); }

}  // namespace feed
