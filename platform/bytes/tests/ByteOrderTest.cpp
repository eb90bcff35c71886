/*
 * Holds the byte order to one fixed row of bytes: the reads are compared with values written out
 * by hand, then the big-endian writes must give the same row back. The second test takes its input
 * from the reads the first one checks.
 */
#include "platform/bytes/ByteOrder.h"

#include <gtest/gtest.h>

namespace {

using namespace byteorder;

// The bytes all differ, so a swapped pair shows.
const unsigned char k_aucBytes[8] = {0x81, 0x02, 0xA3, 0x04, 0xF5, 0x06, 0x07, 0xFF};

TEST(ByteOrder, ReadsBothOrdersWithHighBitsSet)
{
    EXPECT_EQ(GetBe16(k_aucBytes), 0x8102u);
    EXPECT_EQ(GetBe32(k_aucBytes), 0x8102A304u);
    EXPECT_EQ(GetBe64(k_aucBytes), 0x8102A304F50607FFull);
    EXPECT_EQ(GetLe16(k_aucBytes), 0x0281u);
    EXPECT_EQ(GetLe32(k_aucBytes), 0x04A30281u);
    EXPECT_EQ(GetLe64(k_aucBytes), 0xFF0706F504A30281ull);
}

TEST(ByteOrder, WritesWhatItReadsAndTouchesNoOtherByte)
{
    // Ten bytes leave one guard on each side of the widest write, 8 bytes.
    unsigned char buf[10];
    for (int n : {2, 4, 8}) {
        for (unsigned char& c : buf)
            c = 0xEE;
        if (n == 2)
            PutBe16(buf + 1, GetBe16(k_aucBytes));
        if (n == 4)
            PutBe32(buf + 1, GetBe32(k_aucBytes));
        if (n == 8)
            PutBe64(buf + 1, GetBe64(k_aucBytes));
        EXPECT_EQ(buf[0], 0xEE) << n;
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(buf[1 + i], k_aucBytes[i]) << n << " byte " << i;
        EXPECT_EQ(buf[1 + n], 0xEE) << n;
    }
}

}  // namespace
