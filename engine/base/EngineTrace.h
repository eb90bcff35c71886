// The engine's console: every engine library writes its trace lines ("PE|"
// and their continuation lines "  |") and its notes to standard output, and
// its error lines to standard error, through these two calls (printf-style).
// The engine's error-log file is a separate channel (engine/render/RenderLog).
#pragma once

namespace engine {

void Trace(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
void TraceError(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

}  // namespace engine
