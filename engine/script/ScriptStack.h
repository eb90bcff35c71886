// The stack script runs are made on. The interpreter frees a nested value
// (a chain of structs, lists or arrays, each holding the next) by recursing
// in C, one call a level: a chain the memory bound admits is millions of
// levels deep, past a thread's few megabytes of stack. Runs set aside what
// a freed value holds (DroppedValues.h), but the interpreter's cleanup at
// exit frees what scripts kept at once, as does a run when setting a value
// aside finds no memory. Each run is made on a stack of its own, mapped once for the process with a guard page under
// it, large enough for the deepest nesting the interpreter's memory bounds
// allow, and touched only as deep as a run goes; the pages a run touched
// are handed back after it. The interpreter's own cleanup at the process's
// exit is made there too. A run stays on the calling thread, so the
// thread's processor-time bound and its signals go on applying to it.
#pragma once

#include "engine/script/SLangBounds.h"

#include <cstddef>
#include <functional>

namespace slangbounds {

// The address space of the script stack. The most deeply nested value for
// its memory is a chain of one-field structs, which the interpreter frees
// with about five times its counted bytes of stack (a chain of 32 MB, 160
// MB): eight times all the interpreter may hold covers a chain kept and
// grown over many runs to that.
constexpr std::size_t k_uiScriptStack = 8 * k_uiMemory;

// Runs fn on the script stack and returns when it returned (what it throws
// is thrown on here). A run made while one goes on is made on its stack; a
// run whose stack could not be mapped is made on the caller's, with a line.
void OnScriptStack(const std::function<void()>& fn);

}  // namespace slangbounds

// The interpreter's library is linked with this in place of the C library's
// atexit: what it registers runs at exit on the script stack.
extern "C" int VekSLangAtexit(void (*pfnCleanup)());
