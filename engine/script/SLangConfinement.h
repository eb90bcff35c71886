// What page scripts get of the S-Lang interpreter: the language, arithmetic,
// arrays and strings, and nothing that reaches files, folders, processes,
// the environment or the shell. The interpreter starts with only its core,
// arithmetic and array modules; each function of its other modules, and each
// of the core's that reaches the system, is a refusal that names itself and
// the running script in the engine's log and raises the interpreter's
// "Operation Forbidden" error. The interpreter is linked with its reads of
// the environment turned to VekSLangGetenv, which answers that no variable is
// set, so neither the preprocessor nor dollar strings see the environment.
#pragma once

namespace slangconfine {

// Starts the interpreter with its safe modules and the refusals in place;
// 0, or -1 when the interpreter did not start.
int StartInterpreter();

// Names the script whose code runs while this lives, for the refusal lines.
class RunningScript {
public:
    explicit RunningScript(const char* pszPath);
    ~RunningScript();
    RunningScript(const RunningScript&) = delete;
    RunningScript& operator=(const RunningScript&) = delete;

private:
    const char* m_pszOuter;
};

}  // namespace slangconfine

// The interpreter's getenv (its library is linked with the name turned to
// this): no variable is set; a script's attempt is reported.
extern "C" char* VekSLangGetenv(const char* pszName);
