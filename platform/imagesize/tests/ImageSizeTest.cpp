// The checked sizes that every image reader takes its header's numbers through.
#include "platform/imagesize/ImageSize.h"

#include <gtest/gtest.h>

#include <climits>
#include <sys/mman.h>
#include <unistd.h>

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

TEST(ImageSize, ProductsAndFileRangesNeverOverflow)
{
    int64_t l = 7;
    EXPECT_TRUE(Multiply(int64_t(1) << 31, int64_t(1) << 31, l));
    EXPECT_EQ(l, int64_t(1) << 62);
    EXPECT_FALSE(Multiply(int64_t(1) << 32, int64_t(1) << 31, l));
    EXPECT_FALSE(Multiply(-1, 4, l));
    EXPECT_TRUE(Multiply(0, INT64_MAX, l));
    EXPECT_EQ(l, 0);

    EXPECT_TRUE(FileHolds(1280, 256, 1024));
    EXPECT_FALSE(FileHolds(1279, 256, 1024));  // one byte short
    EXPECT_TRUE(FileHolds(0, 0, 0));
    EXPECT_FALSE(FileHolds(100, INT64_MAX, INT64_MAX));
    EXPECT_FALSE(FileHolds(100, 10, -1));
    EXPECT_FALSE(FileHolds(-1, 0, 0));  // the size could not be told
}

TEST(ImageSize, FileSizeOfOpenFilesOnly)
{
    const int iFile = memfd_create("picture", 0);  // a file that lives in memory only
    ASSERT_GE(iFile, 0);
    ASSERT_EQ(write(iFile, "12345", 5), 5);
    EXPECT_EQ(FileSize(iFile), 5);
    close(iFile);
    EXPECT_EQ(FileSize(-1), -1);
    int aiPipe[2];
    ASSERT_EQ(pipe(aiPipe), 0);
    EXPECT_EQ(FileSize(aiPipe[0]), -1);  // no size to tell
    close(aiPipe[0]);
    close(aiPipe[1]);
}
