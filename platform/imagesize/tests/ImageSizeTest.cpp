// The checked sizes that every image reader takes its header's numbers through.
#include "platform/imagesize/ImageSize.h"

#include <gtest/gtest.h>

#include <climits>

using namespace imagesize;

TEST(ImageSize, PictureBytesWithinTheLimitsOnly)
{
    struct Case {
        int64_t w, h, n, lBytes;
    };
    const Case aCases[] = {
        {640, 486, 4, 640 * 486 * 4},
        {0, 486, 4, 0},                               // an empty picture is no overflow
        {8192, 8192, 16, int64_t(8192) * 8192 * 16},  // the largest picture
        {32768, 2048, 1, int64_t(32768) * 2048},      // the longest side
        {32769, 1, 1, -1},
        {1, 32769, 1, -1},
        {8193, 8192, 1, -1},       // more pixels than the limit
        {4000000000LL, 1, 1, -1},  // the width of a hostile TIFF
        {0x7FFF0018, 2, 4, -1},    // the width of a hostile movie
        {INT64_MAX, INT64_MAX, 1, -1},
        {-1, 10, 4, -1},
        {10, -1, 4, -1},
        {10, 10, 0, -1},
        {10, 10, 17, -1},
    };
    for (const Case& c : aCases)
        EXPECT_EQ(PictureBytes(c.w, c.h, c.n), c.lBytes) << c.w << " x " << c.h << " x " << c.n;
}

TEST(ImageSize, ProductsNeverOverflow)
{
    int64_t l = 7;
    EXPECT_TRUE(Multiply(int64_t(1) << 31, int64_t(1) << 31, l));
    EXPECT_EQ(l, int64_t(1) << 62);
    EXPECT_FALSE(Multiply(int64_t(1) << 32, int64_t(1) << 31, l));
    EXPECT_FALSE(Multiply(-1, 4, l));
    EXPECT_TRUE(Multiply(0, INT64_MAX, l));
    EXPECT_EQ(l, 0);
}
