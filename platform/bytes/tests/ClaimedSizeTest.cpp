/*
 * Tries the claim check on a table of products and the byte counts on a real temporary file, a
 * pipe and missing handles. The file's steps depend on each other, since each BytesLeft reads the
 * offset that the call before it left.
 */
#include "platform/bytes/ClaimedSize.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// The tight pair is 63 and 64 items of 4 bytes against 253: 252 fits, 256 does not.
TEST(ClaimedSize, ClaimsFitOnlyWhatTheFileHolds)
{
    struct Case {
        uint64_t count, itemSize, held;
        bool fits;
    };
    // clang-format off
    const Case aCases[] = {
        {0,          4,          0,    true},   // nothing claimed
        {8192 * 8192, 4,         253,  false},  // a small file's huge header
        {63,         4,          253,  true},
        {64,         4,          253,  false},
        {UINT64_MAX, 2,          UINT64_MAX, false},  // the product would wrap
        {1ull << 32, 1ull << 32, UINT64_MAX, false},
    };
    // clang-format on
    for (const Case& c : aCases)
        EXPECT_EQ(c.fits, vek::ClaimFits(c.count, c.itemSize, c.held)) << c.count << " x " << c.itemSize;
}

TEST(ClaimedSize, BytesLeftCountFromTheOffsetOfAPlainFileOnly)
{
    char szName[] = "/tmp/claimedXXXXXX";
    int iFd = mkstemp(szName);
    ASSERT_GE(iFd, 0);
    // The file lives on until its descriptor closes, so a failed assertion leaves no name behind.
    unlink(szName);
    ASSERT_EQ(100, write(iFd, std::string(100, 'x').data(), 100));
    // The write left the offset at 100, the end.
    EXPECT_EQ(0u, vek::BytesLeft(iFd));
    ASSERT_EQ(40, lseek(iFd, 40, SEEK_SET));
    EXPECT_EQ(60u, vek::BytesLeft(iFd));
    EXPECT_EQ(10u, vek::BytesLeftFrom(iFd, 90));
    EXPECT_EQ(0u, vek::BytesLeftFrom(iFd, 1000));
    close(iFd);

    int aPipe[2];
    ASSERT_EQ(0, pipe(aPipe));
    EXPECT_EQ(0u, vek::BytesLeft(aPipe[0]));  // nothing but a plain file holds bytes to claim
    close(aPipe[0]);
    close(aPipe[1]);
    EXPECT_EQ(0u, vek::BytesLeft(-1));
    EXPECT_EQ(0u, vek::BytesLeft(static_cast<std::FILE*>(nullptr)));
}

}  // namespace
