// The keys of the files of the ISAM kit and their order.
//
// A data file keys its records by position: 8 bytes, big-endian, starting at
// 2 and never reused. An index keys its entries by the key, cut to the
// index's key length and stripped of its trailing zero bytes, followed by the
// record position: keys are mostly far shorter than their index's length,
// and short entries keep the index's tree shallow, so an added key writes few
// pages. Entries compare as their keys zero-padded to one length, then by
// position: equal keys come in position order.
#pragma once

#include <lmdb.h>

#include <cstddef>
#include <string>

namespace isam {

using ByteString = std::basic_string<unsigned char>;

inline constexpr size_t k_PositionSize = 8;
inline constexpr int k_MaxKeyLength = 400;  // LMDB keys are at most 511 bytes

// An index entry for the key and position, made in entry (whose room is kept
// from call to call).
void MakeEntry(const void* pvKey, int keyLength, long pos, ByteString& entry);
long EntryPosition(const ByteString& entry);
// The order of the keys of a file: a data file's positions are entries with
// an empty key. A key shorter than a position (only a file of another kind
// holds one) comes before every entry.
int CompareKeys(const MDB_val* pA, const MDB_val* pB);

}  // namespace isam
