/*
 * Forwards printf-style calls to the console's va_list functions, Trace to the output one and
 * TraceError to the error one.
 */
#include "engine/base/EngineTrace.h"

#include "foundation/log/Console.h"

#include <cstdarg>

namespace engine {

void Trace(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    vek::ConsoleOutV(pszFormat, args);
    va_end(args);
}

void TraceError(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    vek::ConsoleErrV(pszFormat, args);
    va_end(args);
}

}  // namespace engine
