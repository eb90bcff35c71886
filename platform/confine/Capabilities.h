// The capabilities a process of root holds: all of them, unless it gives
// them up. A program keeps only those it needs, so that neither it nor
// anything it starts can use the others (make devices, open files by their
// handles, type into another's terminal, ...).
#pragma once

#include <vector>

namespace vek::confine {

// Drops every capability but the kept ones (CAP_* numbers) from the calling
// thread's bounding, permitted, effective and inheritable sets and clears
// its ambient set. A process that lacks the right to shrink its bounding
// set (one not run by root) shrinks the others. False when the kernel
// refused (errno set).
bool KeepOnlyCapabilities(const std::vector<int>& kept);

}  // namespace vek::confine
