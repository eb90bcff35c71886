/*
 * Converts DIF and GCFG records between memory and their stored form. Each direction copies the
 * whole structure first, which settles texts and padding, then rewrites just the integers at their
 * own offsets, so the copy must come first. Encode and Decode have to treat the same fields: one
 * swapped in a single direction would come back changed on a little-endian machine.
 */
#include "RecordTypes.h"

#include "platform/bytes/ByteOrder.h"

#include <cstddef>

using namespace byteorder;

KeyListStruct g_IndexKeyListDetails = {1};

void RecordTraits<DIF>::Encode(const DIF& record, unsigned char* pStored)
{
    std::memcpy(pStored, &record, sizeof(DIF));
    // A type of -1 is stored as FF FF, one of 1 as 00 01, whatever the machine's own byte order.
    PutBe16(pStored + offsetof(DIF, iDataType), static_cast<uint16_t>(record.iDataType));
    PutBe16(pStored + offsetof(DIF, iSegment), static_cast<uint16_t>(record.iSegment));
    PutBe32(pStored + offsetof(DIF, ulExpirationDate), record.ulExpirationDate);
}

void RecordTraits<DIF>::Decode(const unsigned char* pStored, DIF& record)
{
    std::memcpy(&record, pStored, sizeof(DIF));
    record.iDataType = static_cast<int16_t>(GetBe16(pStored + offsetof(DIF, iDataType)));
    record.iSegment = static_cast<int16_t>(GetBe16(pStored + offsetof(DIF, iSegment)));
    record.ulExpirationDate = GetBe32(pStored + offsetof(DIF, ulExpirationDate));
}

// The database layer reads stored bytes at these constants, so a moved field has to stop the
// build.
static_assert(offsetof(DIF, iDataType) == k_iDifDataTypeOffset, "stored DIF layout");
static_assert(offsetof(DIF, szData) == k_iDifDataOffset, "stored DIF layout");
static_assert(offsetof(DIF, ulExpirationDate) == k_iDifExpirationOffset, "stored DIF layout");

// The union of a GCFG is read as five PORT blocks; swapping the integers of
// every block is the same in both directions, whichever member is in use.
void RecordTraits<GCFG>::Encode(const GCFG& record, unsigned char* pStored)
{
    std::memcpy(pStored, &record, sizeof(GCFG));
    for (int i = 0; i < 5; ++i) {
        // Block 4 starts at 44 + 4 * 128 = 556 and ends at 684, the size of a GCFG.
        unsigned char* pBlock = pStored + offsetof(GCFG, Blocks) + i * sizeof(PORT);
        PutBe32(pBlock + offsetof(PORT, Mode), static_cast<uint32_t>(record.Blocks[i].Mode));
        PutBe32(pBlock + offsetof(PORT, Protocol), static_cast<uint32_t>(record.Blocks[i].Protocol));
    }
}

void RecordTraits<GCFG>::Decode(const unsigned char* pStored, GCFG& record)
{
    std::memcpy(&record, pStored, sizeof(GCFG));
    for (int i = 0; i < 5; ++i) {
        const unsigned char* pBlock = pStored + offsetof(GCFG, Blocks) + i * sizeof(PORT);
        record.Blocks[i].Mode = static_cast<Mode_t>(GetBe32(pBlock + offsetof(PORT, Mode)));
        record.Blocks[i].Protocol = static_cast<Prot_t>(GetBe32(pBlock + offsetof(PORT, Protocol)));
    }
}
