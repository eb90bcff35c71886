/*
 * Forwards printf-style text to the C standard streams: the variadic functions pack their
 * arguments into a va_list and pass them to the V functions, which write directly to stdout or
 * stderr.
 */
#include "foundation/log/Console.h"

#include <cstdio>

namespace vek {

void ConsoleOut(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    ConsoleOutV(pszFormat, args);
    va_end(args);
}

void ConsoleErr(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    ConsoleErrV(pszFormat, args);
    va_end(args);
}

void ConsoleOutV(const char* pszFormat, va_list args) { std::vfprintf(stdout, pszFormat, args); }

void ConsoleErrV(const char* pszFormat, va_list args) { std::vfprintf(stderr, pszFormat, args); }

void ConsoleFlush() { std::fflush(stdout); }

}  // namespace vek
