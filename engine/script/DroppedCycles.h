// Values that hold one another and that no variable reaches any more. The
// interpreter frees a value when the count of references to it reaches
// zero; a list that holds itself (or structs, lists and arrays that hold
// each other in a ring) keeps its count when the last variable lets it go,
// and would hold its memory, counted against the scripts' bound, until the
// engine ends. Each free of a struct, list or array whose count stays above
// zero is seen (DroppedValues.h), and the value kept as a candidate. After a
// run, FreeUnreached walks the values the candidates reach and takes, from
// each one's count, the references those values hold of it: what is left of
// a count is held from outside the walk (a variable, the stack, a value the
// walk does not look into), and whatever such a value reaches stays. The
// rest only the rest holds: it is freed, each value once, and what it holds
// of other values is set aside as any dropped value's is. The walk reads
// the values as the library lays them out (SLangLayouts.h); a value it
// cannot look into only ever keeps what it holds.
#pragma once

#include <slang.h>

#include <cstddef>
#include <functional>

namespace slangcycles {

// The candidates kept for the next walk.
std::size_t Candidates();

// Walks what the candidates reach, asking stop every so many values, and
// frees the values no one but themselves holds (DroppedValues frees what
// they held of other values later, as it frees any dropped value's); the
// count of values freed. A walk stopped, short of memory or that would
// reach more than 524,288 values frees nothing.
// The candidates are dropped, whether the walk ended or not.
std::size_t FreeUnreached(const std::function<bool()>& stop);

// A free of a value of the type, whose pointer pValue holds, before the
// free counts it down.
void NoteFree(SLtype type, VOID_STAR pValue);

// A block of the interpreter's given back: a candidate no more.
void Forget(void* pBlock);

}  // namespace slangcycles
