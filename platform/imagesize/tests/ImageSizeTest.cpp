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
        {2048, 2048, 16, int64_t(2048) * 2048 * 16},  // the largest picture
        {8192, 512, 4, int64_t(8192) * 512 * 4},      // the longest side
        {8193, 1, 1, -1},
        {1, 8193, 1, -1},
        {2049, 2048, 1, -1},       // more pixels than the limit
        {8192, 8192, 4, -1},       // the hostile pictures of before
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

TEST(ImageSize, ReducedPicturesAtTheReductionsOfADecoder)
{
    struct Case {
        int64_t w, h, reduction, lBytes;
    };
    const Case aCases[] = {
        {16384, 16384, 8, int64_t(2048) * 2048 * 4},  // within the limit at 1/8
        {16384, 16384, 4, -1},
        {16385, 8, 8, int64_t(2049) * 1 * 4},          // sides rounded up as the decoder does
        {16392, 16384, 8, -1},                         // 2049 x 2048 at 1/8
        {720, 486, 1, 720 * 486 * 4},
        {65537, 1, 8, -1},                             // a side beyond the limit at 1/8
        {INT64_MAX, 1, 8, -1},
        {720, 486, 3, -1},                             // no reduction of a decoder
        {720, 486, 16, -1},
        {-8, 8, 8, -1},
    };
    for (const Case& c : aCases)
        EXPECT_EQ(ReducedPictureBytes(c.w, c.h, 4, c.reduction), c.lBytes) << c.w << " x " << c.h << " / " << c.reduction;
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
