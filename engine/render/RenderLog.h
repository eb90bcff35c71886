// Where the renderer's error-log lines and fatal set-up failures go.
#pragma once

#include <ostream>

namespace vek::render {

// The engine's error log; standard error until the engine core sets its own.
void SetErrorLog(std::ostream* log);
// Writes a time-stamp line of the local time, then text, to the error log.
void WriteErrorLog(const char* text);

// A failing media or graphics set-up call: prints
// "<call> failed in file <file>, line <line>" and ends the process with status 1.
[[noreturn]] void SetupFailed(const char* call, const char* file, int line);

}  // namespace vek::render

// Ends the process as a failed set-up call when cond holds.
#define VEK_SETUP_CHECK(cond, callText)                                                                                \
    do {                                                                                                               \
        if (cond)                                                                                                      \
            ::vek::render::SetupFailed(callText, __FILE__, __LINE__);                                                  \
    } while (0)
