// What page scripts get of the S-Lang interpreter: the language, arithmetic,
// arrays, strings and the pure path-name functions, and nothing that reaches
// files, folders, processes, the environment or the shell. The interpreter
// starts with only its core, arithmetic, array and path-name modules; each
// function of its other modules, each of the core's that reaches the
// system, and each hook that would run a script's code for a value of its
// own type (a destroy method, a conversion, an operator) is a refusal that
// names itself and the running script in the engine's log and raises the
// interpreter's "Operation Forbidden" error. The constants of the modules
// not started (errno, the error numbers, the mode bits, the open flags, the
// signal numbers) are declared with their values, so a script that names
// them still loads. The interpreter is linked with its reads of the
// environment turned to VekSLangGetenv, which answers that no variable is
// set, so neither the preprocessor nor dollar strings see the environment,
// and with its formatting turned to a check that refuses a format field
// past k_iFormatField characters.
#pragma once

#include "engine/script/SLangBounds.h"

#include <chrono>
#include <cstdarg>
#include <cstddef>

namespace slangconfine {

// A format field wider or more precise than this is refused: the text a
// script makes becomes a record value of a few thousand bytes at most, and
// the C library writes every digit of a huge precision, uninterruptibly.
constexpr int k_iFormatField = 4096;

// Starts the interpreter with its safe modules, the declarations and the
// refusals in place; 0, or -1 when the interpreter did not start.
int StartInterpreter();

// One run of a script's code: names the script for the refusal lines and
// bounds the run in time and memory (SLangBounds) while this lives, within
// the bound of its command where one lives (the runs of one command share
// it), else within one of its own of the time given. The run stopped at the
// bound gets one line naming the script and the function; a run made once
// the bound is spent is stopped at once, without a line.
class RunningScript {
public:
    // pszFunction: the function called, or none for a load of the script.
    RunningScript(const char* pszPath, const char* pszFunction, std::chrono::milliseconds time);
    ~RunningScript();
    RunningScript(const RunningScript&) = delete;
    RunningScript& operator=(const RunningScript&) = delete;

    // True once the run was stopped: it fails, whatever it returned.
    bool Stopped() const { return m_Run.Stopped() != slangbounds::Stop::None; }

private:
    const char* m_pszOuter;
    const char* m_pszFunction;
    slangbounds::SharedBound m_Own;
    // The bound was spent before this run.
    bool m_bSpent;
    slangbounds::BoundedRun m_Run;
};

}  // namespace slangconfine

// The interpreter's getenv, sprintf and vsnprintf (its library is linked with
// the names turned to these): no variable is set, a script's attempt is
// reported; a format with a field past k_iFormatField is refused.
extern "C" {
char* VekSLangGetenv(const char* pszName);
int VekSLangSprintf(char* pszOut, const char* pszFormat, ...);
int VekSLangVsnprintf(char* pszOut, std::size_t uiSize, const char* pszFormat, va_list args);
}
