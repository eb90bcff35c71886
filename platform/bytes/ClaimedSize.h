// Sizes that files claim: a header's width and height, a list's length, an
// index's entries, a transfer's total. A claim is held against the bytes the
// file still holds before anything is allocated or scanned for it, so a
// small file that claims gigabytes costs nothing but its refusal. Every
// reader of a size from a file asks here.
#pragma once

#include <cstdint>
#include <cstdio>

namespace vek {

// True when count items of itemSize bytes each fit in bytesHeld (the
// product is taken without wrapping: a count past what 64 bits hold never
// fits).
bool ClaimFits(uint64_t count, uint64_t itemSize, uint64_t bytesHeld);

// The bytes an open file holds past its current offset (for a descriptor or
// stream over something that is not a plain file, or on an error: 0, so no
// claim fits).
uint64_t BytesLeft(int iFd);
uint64_t BytesLeft(std::FILE* pFile);
// The bytes an open file holds past the offset given.
uint64_t BytesLeftFrom(int iFd, uint64_t offset);
// The most an open plain file can grow to: its size and the space its file
// system has free (0 for anything else or on an error). A claim that
// extends a file is held against it before the file is extended.
uint64_t RoomToGrow(int iFd);

}  // namespace vek
