// The console of the libraries below the programs (foundation, the image
// files, the ingest): trace lines, dumps and notes on standard output, error
// lines on standard error, printf-style, unbuffered as the streams are. A
// program family with a console of its own (the engine's trace, the feed
// receiver's trace, the daemons' debug strings) writes through these.
#pragma once

#include <cstdarg>

namespace vek {

void ConsoleOut(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
void ConsoleErr(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
void ConsoleOutV(const char* pszFormat, va_list args) __attribute__((format(printf, 1, 0)));
void ConsoleErrV(const char* pszFormat, va_list args) __attribute__((format(printf, 1, 0)));
// Hands what standard output holds to the reader now.
void ConsoleFlush();

}  // namespace vek
