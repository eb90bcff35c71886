// The unit's image and movie files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "imageio/VekIO.h"
#include "platform/testsupport/TestSupport.h"

using namespace imagetest;

namespace {

// An image file with the given header text and w x h x d pixel bytes whose
// value is the byte's offset in the pixel data (mod 251).
std::string MakeImageFile(const std::string& strHeader, int w, int h, int d)
{
    // The header text goes first and is then brought to exactly 256 bytes, zero-filled, so pixel
    // data starts at offset 256 whatever the length of the text.
    std::string s = strHeader;
    s.resize(256, '\0');
    // Counting modulo 251 rather than 256 keeps the pattern out of step with row lengths such as
    // 12 or 1280 bytes, so a read from the wrong row or offset shows up as a wrong value.
    for (int i = 0; i < w * h * d; ++i)
        s.push_back(static_cast<char>(i % 251));
    return s;
}

// One channel of a row, rising by one per pixel from ucBase and wrapping past 255: Channel(5, 10)
// gives 10, 11, 12, 13, 14. A sample therefore tells both which channel it belongs to and which
// column.
std::vector<uint8_t> Channel(int w, uint8_t ucBase)
{
    std::vector<uint8_t> v(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x)
        v[size_t(x)] = static_cast<uint8_t>(ucBase + x);
    return v;
}

}  // namespace

TEST(VekIO, HeaderTexts)
{
    struct Case {
        const char* pszHeader;
        bool bOpen;
        int iWidth, iHeight, iDepth, iByteFormat, iFrames;
        // -1 means that the file gets exactly width x height x depth bytes. Refused headers have
        // zero sizes in the table, so their rows must give a count of their own.
        int iPixelBytes;  // of the file, when not the header's size
    };
    const Case aCases[] = {
        {"640 486 4 1 0\n", true, 640, 486, 4, 1, 1, -1},
        {"320 240 3 1\n", true, 320, 240, 3, 1, 1, -1},        // the reduced form's four numbers
        {"320 240 3 1", true, 320, 240, 3, -1, 0, -1},         // the last number has no separator
        {" 8 2 4 1 0\n", true, 8, 2, 4, 1, 1, -1},             // a leading blank joins the token
        {"8 2 4 1 0\n", true, 8, 2, 4, 1, 1, 8 * 2 * 4 + 5},   // a longer file is accepted
        {"8 2 4 1 0\n", false, 0, 0, 0, 0, 0, 8 * 2 * 4 - 1},  // one byte short of the picture
        {"0 486 4 1 0\n", false, 0, 0, 0, 0, 0, 32},           // no picture
        {"64 48 1 1 0\n", false, 0, 0, 0, 0, 0, 64 * 48},      // depth other than 3 or 4
        {"", false, 0, 0, 0, 0, 0, 32},
    };
    TempDir dir;
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pszHeader);
        std::string strPath = dir.File("h.vek");
        // For the first row this gives 640 x 486 x 4 = 1244160 bytes; the one-byte-short row gives
        // its own 63.
        int iBytes = c.iPixelBytes >= 0 ? c.iPixelBytes : c.iWidth * c.iHeight * c.iDepth;
        // The total is passed as the width with height and depth 1, so the amount of data can
        // disagree with what the header text claims.
        WriteFile(strPath, MakeImageFile(c.pszHeader, iBytes, 1, 1));
        VekIO io(vek::CommandLinePath(strPath.c_str()));
        int w = 0, h = 0, d = 0, bf = 0;
        EXPECT_EQ(io.GetHeaderInfo(w, h, d, bf), c.bOpen ? 1 : 0);
        // After a refusal the output numbers are not part of the contract checked here, only the
        // return value is.
        if (!c.bOpen)
            continue;
        EXPECT_EQ(w, c.iWidth);
        EXPECT_EQ(h, c.iHeight);
        EXPECT_EQ(d, c.iDepth);
        EXPECT_EQ(bf, c.iByteFormat);
        EXPECT_EQ(io.GetNumFrames(), c.iFrames);
    }
    // Without a byte format the rows of frame 0 still read.
    std::string strPath = dir.File("nobf.vek");
    WriteFile(strPath, MakeImageFile("4 2 3 1", 4, 2, 3));
    VekIO io(vek::CommandLinePath(strPath.c_str()));
    uint16_t r[4], g[4], b[4];
    // The return value is the number of channels read, 3 for this depth, and the alpha pointer may
    // then be null.
    EXPECT_EQ(io.GetARow(1, r, g, b, nullptr), 3);
    EXPECT_EQ(r[0], 12);  // row 1 starts at byte 4 x 3
    // Row 1 starts at 12 and the blue sample of pixel 3 lies 3 x 3 + 2 = 11 bytes further, which
    // is the last of the 24 pixel bytes.
    EXPECT_EQ(b[3], 23);
    uint8_t aucRect[4 * 2 * 3];
    EXPECT_EQ(io.GetRect(0, 0, 4, 2, aucRect), 1);
    EXPECT_EQ(aucRect[23], 23);
}

TEST(VekIO, WritesRowsBottomFirstAndReadsThemBack)
{
    TempDir dir;
    // Under this mask a newly created file would lose its group write bit, so the 0664 expected
    // below shows that the mode does not simply come from creation.
    umask(022);
    std::string strPath = dir.File("w.vek");
    const int w = 5, h = 3;
    {
        // The inner scope destroys the writer before the file is examined, so the checks see the
        // finished file.
        VekIO io(vek::CommandLinePath(strPath.c_str()), 2, 0, 0);
        auto r = Channel(w, 10), g = Channel(w, 20), b = Channel(w, 30), a = Channel(w, 40);
        // Rows have no known length until PutHeaderInfo has run, so both write calls must refuse,
        // each with its own failure value.
        EXPECT_EQ(io.PutARow(r.data(), g.data(), b.data(), a.data()), 0);  // before the header
        EXPECT_EQ(io.WriteColorPixels(1, 1, 2, 3, 4), VekIO::k_iPixelsBeforeHeader);
        ASSERT_EQ(io.PutHeaderInfo(w, h, 4, 1, 1), 1);
        for (int y = 0; y < h; ++y) {
            // Only red changes from row to row (100, 101, 102), which lets the checks tell the
            // rows apart.
            auto ry = Channel(w, static_cast<uint8_t>(100 + y));
            ASSERT_EQ(io.PutARow(ry.data(), g.data(), b.data(), a.data()), 1);
        }
    }
    struct stat st {};
    ASSERT_EQ(stat(strPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0664u);  // never world-writable
    std::string strFile = ReadFile(strPath);
    // 256 header bytes and 5 x 3 x 4 = 60 pixel bytes make 316.
    ASSERT_EQ(strFile.size(), 256u + w * h * 4);
    std::string strHeader = "5 3 4 1 0\n";
    EXPECT_EQ(strFile.substr(0, strHeader.size()), strHeader);
    EXPECT_EQ(strFile.substr(strHeader.size(), 256 - strHeader.size()), std::string(256 - strHeader.size(), '\0'));
    EXPECT_EQ(uint8_t(strFile[256]), 100);  // the first row written is the bottom row
    EXPECT_EQ(uint8_t(strFile[257]), 20);
    EXPECT_EQ(uint8_t(strFile[259]), 40);

    VekIO in(vek::CommandLinePath(strPath.c_str()));
    uint16_t r[w], g[w], b[w], a[w];
    // Rows are read by an index from 0 at the bottom, so row 2 is the last one written. Alpha at
    // pixel 4 is 40 + 4.
    ASSERT_EQ(in.GetARow(2, r, g, b, a), 4);
    EXPECT_EQ(r[0], 102);
    EXPECT_EQ(a[4], 44);
    testing::internal::CaptureStdout();
    // Row 3 is one past the last. The call must return 0 and also print its message, so standard
    // output is captured around it.
    EXPECT_EQ(in.GetARow(3, r, g, b, a), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "read failed\n");
}

TEST(VekIO, PrefilledRowsInAnyOrderAndSingleColourRuns)
{
    TempDir dir;
    std::string strPath = dir.File("p.vek");
    const int w = 4, h = 3;
    {
        // The third argument asks for pre-filling: the picture area exists as zeros before any row
        // is written, which is what allows rows to come in any order or stay partly unwritten.
        VekIO io(vek::CommandLinePath(strPath.c_str()), 2, 1, 0);
        ASSERT_EQ(io.PutHeaderInfo(w, h, 3, 1, 1), 1);
        auto top = Channel(w, 90), bottom = Channel(w, 10);
        // PutNthRow counts from 1, so row h is the top row at 256 + 2 x 12 = 280.
        ASSERT_EQ(io.PutNthRow(h, top.data(), top.data(), top.data(), nullptr), 1);
        ASSERT_EQ(io.PutNthRow(1, bottom.data(), bottom.data(), bottom.data(), nullptr), 1);
        // SeekToRow counts from 0, unlike PutNthRow: row 1 here is the middle row at 256 + 12 =
        // 268.
        EXPECT_EQ(io.SeekToRow(1), 0);
        EXPECT_EQ(io.WriteColorPixels(3, 7, 8, 9, 0), VekIO::k_iPixelsWritten);
        testing::internal::CaptureStdout();
        // Five pixels of 3 bytes are 15, more than the 12 of a row, so the run is refused as a
        // whole; the zero fourth pixel checked below confirms that none of it landed there.
        EXPECT_EQ(io.WriteColorPixels(5, 7, 8, 9, 0), VekIO::k_iPixelsPastRow);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "VekIO::WriteColor| OVERFLOW max len m_iBitRowMemSize=12\n");
    }
    std::string s = ReadFile(strPath);
    ASSERT_EQ(s.size(), 256u + w * h * 3);
    EXPECT_EQ(uint8_t(s[256]), 10);      // bottom row
    EXPECT_EQ(uint8_t(s[256 + 12]), 7);  // row 1: three pixels of 7 8 9
    EXPECT_EQ(uint8_t(s[256 + 12 + 8]), 9);
    EXPECT_EQ(uint8_t(s[256 + 12 + 9]), 0);   // the fourth pixel stays zero
    EXPECT_EQ(uint8_t(s[256 + 24 + 3]), 91);  // top row
}

TEST(VekIO, RectanglesAreClampedToThePicture)
{
    TempDir dir;
    std::string strPath = dir.File("r.vek");
    const int w = 320, h = 240;
    WriteFile(strPath, MakeImageFile("320 240 4 1 0\n", w, h, 4));
    VekIO io(vek::CommandLinePath(strPath.c_str()));
    std::vector<uint8_t> aucAll(size_t(w) * h * 4);
    // The negative origin moves to 0 and the sizes shrink to 320 x 240, so the buffer only has to
    // hold the clamped rectangle.
    ASSERT_EQ(io.GetRect(-5, -5, 10000, 10000, aucAll.data()), 1);
    for (size_t i = 0; i < aucAll.size(); i += 997)
        ASSERT_EQ(aucAll[i], i % 251) << i;
    // Zero sizes mean the video frame, cut to this smaller picture.
    std::vector<uint8_t> aucFrame(640 * 486 * 4, 0xEE);
    ASSERT_EQ(io.GetRect(0, 0, 0, 0, aucFrame.data()), 1);
    EXPECT_TRUE(std::equal(aucAll.begin(), aucAll.end(), aucFrame.begin()));
    EXPECT_EQ(aucFrame[aucAll.size()], 0xEE);
    // A cut past the right and top edges moves back inside.
    uint8_t aucCut[2 * 2 * 4];
    // 319 + 2 passes 320 and 239 + 2 passes 240, so the 2 x 2 cut keeps its size and its origin
    // moves to 318, 238.
    ASSERT_EQ(io.GetRect(319, 239, 2, 2, aucCut), 1);
    // (238 x 320 + 318) x 4 = 305912, which modulo 251 is 194. The second row of the cut starts at
    // its byte 8 and lies 1280 bytes further in the file, giving 219.
    size_t nFirst = (size_t(238) * w + 318) * 4;
    EXPECT_EQ(aucCut[0], nFirst % 251);
    EXPECT_EQ(aucCut[8], (nFirst + w * 4) % 251);
    // A truncated file is a failed read, not a success.
    WriteFile(strPath, MakeImageFile("320 240 4 1 0\n", w, 10, 4));
    VekIO shortIo(vek::CommandLinePath(strPath.c_str()));
    EXPECT_EQ(shortIo.GetRect(0, 0, w, h, aucAll.data()), 0);
    EXPECT_EQ(shortIo.GetRect(0, 0, w, 5, nullptr), 0);
}

TEST(VekIO, MovieFramesAndIndex)
{
    TempDir dir;
    std::string strMovie = dir.File("clip.mv");
    const int w = 3, h = 2, iFrames = 3;
    {
        // The fourth argument selects the movie form, with its 32-byte header and frames stored
        // one after another.
        VekIO io(vek::CommandLinePath(strMovie.c_str()), 2, 0, 1);
        ASSERT_EQ(io.PutHeaderInfo(w, h, 4, 1, iFrames), 1);
        int fdIndex = open((strMovie + ".idx").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0664);
        ASSERT_GE(fdIndex, 0);
        for (int f = 0; f < iFrames; ++f) {
            for (int y = 0; y < h; ++y) {
                // Frame and row are both readable from the value: frame 2, row 1 starts at 2 x 50
                // + 10 = 110.
                auto c = Channel(w, static_cast<uint8_t>(f * 50 + y * 10));
                ASSERT_EQ(io.PutARow(c.data(), c.data(), c.data(), c.data()), 1);
            }
            // The index is kept by the caller in a file of its own, one entry per finished frame
            // holding that frame's byte count, 3 x 2 x 4 = 24.
            ASSERT_EQ(WriteMovieIndexEntry(fdIndex, w * h * 4), 1);
        }
        close(fdIndex);
    }
    std::string s = ReadFile(strMovie);
    ASSERT_EQ(s.size(), 32u + iFrames * w * h * 4);
    // The length is given because the text contains zero bytes. 0x68 is 104, the end of the data:
    // 32 + 3 x 24.
    const std::string strHeader("\0\0\0\3\0\0\0\2\0\0\0\0\0\0\0\x68\0\0\0\3", 20);
    EXPECT_EQ(s.substr(0, 20), strHeader);
    std::vector<int32_t> alIndex;
    ASSERT_TRUE(ReadMovieIndex(vek::CommandLinePath((strMovie + ".idx").c_str()), alIndex));
    EXPECT_EQ(alIndex, (std::vector<int32_t>{24, 24, 24}));

    VekIO in(vek::CommandLinePath(strMovie.c_str()), 1, 0, 1);
    EXPECT_EQ(in.GetNumFrames(), 3);
    uint16_t r[w], g[w], b[w], a[w];
    in.SetFramePointer(2);
    ASSERT_EQ(in.GetARow(1, r, g, b, a), 4);
    EXPECT_EQ(r[0], 110);
    in.SetFramePointer(3);  // one past the last: frame 0 again
    ASSERT_EQ(in.GetARow(0, r, g, b, a), 4);
    EXPECT_EQ(r[2], 2);

    // The frame count comes from the data end, not from the count word.
    s[19] = 10;
    // The data end now says 32 + 2 x 24 = 80, so (80 - 32) / 24 = 2 frames, although the count
    // byte says 10 and the file still holds three.
    s[15] = static_cast<char>(32 + 2 * w * h * 4);
    WriteFile(strMovie, s);
    EXPECT_EQ(VekIO(vek::CommandLinePath(strMovie.c_str()), 1, 0, 1).GetNumFrames(), 2);
    // A file shorter than its header holds no frames.
    WriteFile(strMovie, std::string(10, '\1'));
    VekIO tiny(vek::CommandLinePath(strMovie.c_str()), 1, 0, 1);
    // Unlike a picture file with a bad header, a movie this short still opens; callers learn from
    // the frame count that there is nothing to read.
    EXPECT_TRUE(tiny.IsOpen());
    EXPECT_EQ(tiny.GetNumFrames(), 0);
    // An index whose length is not whole words is refused.
    WriteFile(strMovie + ".idx", std::string(6, '\0'));
    EXPECT_FALSE(ReadMovieIndex(vek::CommandLinePath((strMovie + ".idx").c_str()), alIndex));
}

TEST(VekIO, ReducedFormWritesFourNumbers)
{
    TempDir dir;
    std::string strPath = dir.File("a.vek");
    {
        // PutRect writes header and pixels in one call, so no PutHeaderInfo comes before it.
        ActualBitmap bm(vek::CommandLinePath(strPath.c_str()), 2);
        std::vector<uint8_t> aucPixels(2 * 2 * 3, 9);
        ASSERT_EQ(bm.PutRect(2, 2, 3, 1, aucPixels.data()), 1);
    }
    // The ninth byte must be zero: the text ends after the fourth number and padding begins.
    EXPECT_EQ(ReadFile(strPath).substr(0, 9), std::string("2 2 3 1\n\0", 9));
    int w = 0, h = 0, d = 0, bf = 0;
    EXPECT_EQ(VekIO(vek::CommandLinePath(strPath.c_str())).GetHeaderInfo(w, h, d, bf), 1);
    EXPECT_EQ(w * h * d * bf, 12);
    testing::internal::CaptureStdout();
    // The folder "none" does not exist, so the constructor itself fails and prints; the capture
    // has to start before the object is made.
    ActualBitmap missing(vek::CommandLinePath(dir.File("none/x.vek").c_str()), 2);
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ActualBitmap::InitAMap() File failed for: " + dir.File("none/x.vek") + "\n");
}

TEST(VekIO, FailedWritesAreReported)
{
    TempDir dir;
    std::string strPath = dir.File("full.vek");
    // The limit applies to a whole process, so the body runs in a child that exits with 3 when all
    // checks hold and 4 otherwise. Pre-filling 100 x 100 x 3 bytes cannot fit in 300. Without it a
    // 10-pixel row takes 30 bytes: the first ends at 286, the second would end at 316 and must
    // fail, as must the colour run after it. The rectangle needs 256 + 400 bytes. Results are
    // gathered with &= so that a failed check does not skip later ones.
    EXPECT_EXIT(
        {
            LimitFileSize(300);
            bool bOk = true;
            {
                VekIO io(vek::CommandLinePath(strPath.c_str()), 2, 1, 0);  // pre-fill passes the limit
                bOk &= io.PutHeaderInfo(100, 100, 3, 1, 1) == 0;
            }
            {
                VekIO io(vek::CommandLinePath(strPath.c_str()), 2, 0, 0);
                bOk &= io.PutHeaderInfo(10, 10, 3, 1, 1) == 1;
                std::vector<uint8_t> c(10, 1);
                bOk &= io.PutARow(c.data(), c.data(), c.data(), nullptr) == 1;  // ends at 286
                bOk &= io.PutARow(c.data(), c.data(), c.data(), nullptr) == 0;
                bOk &= io.WriteColorPixels(10, 1, 2, 3, 4) == VekIO::k_iPixelsWriteFailed;
            }
            {
                VekIO io(vek::CommandLinePath(strPath.c_str()), 2, 0, 0);
                std::vector<uint8_t> aucPixels(10 * 10 * 4, 5);
                bOk &= io.PutRect(10, 10, 4, 1, aucPixels.data()) == 0;
            }
            std::exit(bOk ? 3 : 4);
        },
        ::testing::ExitedWithCode(3), "");
}
