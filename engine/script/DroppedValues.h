// What the interpreter drops, freed a level at a time. The interpreter frees
// a value through its type's destroy function, which frees the values it
// holds the same way: a nested value (a chain of structs, lists, arrays or
// associative arrays, each holding the next) is freed by one C recursion as
// deep as the chain, which nothing stops part way (a chain its memory bound
// admits took seconds, most of them in the stack it touched). The
// interpreter's library is linked with its frees of one value (made by
// every member but the one that defines it, so by every container freeing
// what it holds), its class registrations and its destroy functions set
// turned to the functions below: while a value is freed, each value it
// holds that can hold others is set aside, not freed. FreeDropped frees
// what was set aside later, one value at a time, asking between values
// whether to stop: so the run that drops a value pays for its first levels
// only, and the rest is freed in slices, each within a bound of its own,
// the values no script reaches any more.
#pragma once

#include "engine/script/SLangLayouts.h"

#include <slang.h>

#include <cstddef>
#include <functional>
#include <vector>

namespace slangdrops {

// The values set aside and not freed yet.
std::size_t Pending();

// Frees what was set aside, the latest first (the values each one held are
// set aside in turn), until none is left or stop answers true (asked before
// each value); true when none is left.
bool FreeDropped(const std::function<bool()>& stop);

// True for a type whose values are set aside when a freed value holds them
// (a type of pointers to values, registered).
bool HoldsValues(SLtype type);

// Frees values that only hold one another (DroppedCycles.h): leaveOneRef
// first leaves each one's count at one, then each is freed once, what one
// holds of another is let go without a free, and what they hold of other
// values is set aside. Nothing changes when there is no memory to start.
void FreeTogether(const std::vector<slanglayout::Object>& values,
                  void (*pfnLeaveOneRef)(const slanglayout::Object& value));

// Before the interpreter's exit cleanup, which ends what a value's freeing
// may need: frees what was set aside, and sets aside nothing more.
void FreeAtOnce();

}  // namespace slangdrops

// The interpreter's library is linked with these in place of its own
// SLang_free_object, SLexecute_function, SLclass_register_class and
// SLclass_set_destroy_function (the members that define them aside). A
// script's function called while a value is freed (a destroy method) frees
// its own values at once.
extern "C" {
void VekSLangFreeObject(SLang_Any_Type* pObject);
int VekSLangExecuteFunction(SLang_Name_Type* pFunction);
int VekSLangRegisterClass(SLang_Class_Type* pClass, SLtype type, unsigned int uiSize, SLclass_Type eClassType);
int VekSLangSetDestroyFunction(SLang_Class_Type* pClass, void (*pfnDestroy)(SLtype, VOID_STAR));
}
