/*
 * Builds index entries, reads the position back from their last eight bytes, and orders them for
 * LMDB as if their stripped zero padding were still there.
 */
#include "Entries.h"

#include "platform/bytes/ByteOrder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace isam {

void MakeEntry(const void* pvKey, int keyLength, long pos, ByteString& entry)
{
    const auto* pKey = static_cast<const unsigned char*>(pvKey);
    size_t length = pKey != nullptr ? static_cast<size_t>(keyLength) : 0;
    // Most of a key's room is padding: passed eight bytes at a time.
    uint64_t word = 0;
    // For AB in a 20-byte key, length goes 20, 12, 4 here, and the byte loop below brings it to 2.
    while (length >= sizeof word && (std::memcpy(&word, pKey + length - sizeof word, sizeof word), word == 0))
        length -= sizeof word;
    while (length > 0 && pKey[length - 1] == 0)
        --length;
    entry.resize(length + k_PositionSize);
    if (length > 0)
        std::memcpy(&entry[0], pKey, length);
    byteorder::PutBe64(&entry[length], static_cast<uint64_t>(pos));
}

long EntryPosition(const ByteString& entry)
{
    // Too short to hold a position; 0 is below the first position, 2.
    if (entry.size() < k_PositionSize)
        return 0;
    return static_cast<long>(byteorder::GetBe64(entry.data() + entry.size() - k_PositionSize));
}

int CompareKeys(const MDB_val* pA, const MDB_val* pB)
{
    const auto* a = static_cast<const unsigned char*>(pA->mv_data);
    const auto* b = static_cast<const unsigned char*>(pB->mv_data);
    const bool bShortA = pA->mv_size < k_PositionSize;
    const bool bShortB = pB->mv_size < k_PositionSize;
    // Handled apart because the subtractions below would wrap around for a key shorter than a
    // position.
    if (bShortA || bShortB) {
        if (bShortA != bShortB)
            return bShortA ? -1 : 1;
        const int c = std::memcmp(a, b, std::min(pA->mv_size, pB->mv_size));
        return c != 0 ? c : (pA->mv_size < pB->mv_size ? -1 : pA->mv_size > pB->mv_size ? 1 : 0);
    }
    // Plain byte order would compare one entry's position with another's key. A at position 9 must
    // precede the key A, seven zeros, 01, yet its 09 would meet that 01 and sort after it.
    const size_t aKey = pA->mv_size - k_PositionSize;
    const size_t bKey = pB->mv_size - k_PositionSize;
    const size_t common = std::min(aKey, bKey);
    const int c = std::memcmp(a, b, common);
    if (c != 0)
        return c;
    // The longer key's bytes past the shorter one meet the shorter one's
    // zero padding.
    const auto nonZero = [](unsigned char byte) { return byte != 0; };
    if (std::any_of(a + common, a + aKey, nonZero))
        return 1;
    if (std::any_of(b + common, b + bKey, nonZero))
        return -1;
    // Big-endian positions compare bytewise in number order.
    return std::memcmp(a + aKey, b + bKey, k_PositionSize);
}

}  // namespace isam
