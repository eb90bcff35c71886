// The compressed image format: byte vectors, round trips and refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "imageio/CompressedVEKIO3.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/testsupport/TestSupport.h"

using namespace imagetest;

namespace {

// A palette whose entry i is (i, 255 - i, i / 2, 200).
std::vector<uint8_t> Palette()
{
    // There are 256 entries of 4 bytes. The first byte of an entry equals its index, so the first
    // byte of a decoded pixel tells which palette index it came from; several tests below rely on
    // this. Entry 255 is (255, 0, 127, 200), as the halving drops the remainder.
    std::vector<uint8_t> v(1024);
    for (int i = 0; i < 256; ++i) {
        v[4 * size_t(i)] = static_cast<uint8_t>(i);
        v[4 * size_t(i) + 1] = static_cast<uint8_t>(255 - i);
        v[4 * size_t(i) + 2] = static_cast<uint8_t>(i / 2);
        v[4 * size_t(i) + 3] = 200;
    }
    return v;
}

// Writes rows (top row first when iOrientation is 1) and returns the file.
std::string WriteImage(const std::string& strPath, int w, int h, int iDepth, int iOrientation,
                       const std::vector<std::vector<uint8_t>>& aaucRows, const std::vector<long>& alCounts)
{
    // Mode 2 opens for writing. The header has to go out before the rows, because PutARow returns
    // 0 without one. The writer is a local object, so it is destroyed before the caller gets to
    // read or reopen the path.
    CompressedVEKIO3 out(vek::CommandLinePath(strPath.c_str()), 2);
    std::vector<uint8_t> aucPalette = Palette();
    EXPECT_EQ(out.PutHeaderInfo(w, h, iDepth, 1, iOrientation, aucPalette.data(), alCounts.data()), 1);
    // The loop variable is a copy, so PutARow gets writable bytes while the caller's rows, which
    // later serve as the expected picture, stay unchanged.
    for (auto aucRow : aaucRows)
        EXPECT_EQ(out.PutARow(aucRow.data()), 1);
    return strPath;
}

// Reads a big-endian word at byte n. There is no bounds check, so the string must hold at least n
// + 4 bytes.
uint32_t Be32At(const std::string& s, size_t n)
{
    return byteorder::GetBe32(reinterpret_cast<const unsigned char*>(s.data()) + n);
}

}  // namespace

TEST(CompressedVEKIO3, ByteVectorsOfTheFormat)
{
    TempDir dir;
    struct Case {
        const char* pszName;
        int iWidth;
        std::vector<uint8_t> aucRow;
        std::vector<long> alCounts;  // indices 0 .. counted
        std::string strHeader;
        std::vector<uint8_t> aucCoded;
    };
    // Index 5 is the one counted index, so it becomes colour 0 of the table, and the coded bytes
    // below hold 0-based colour numbers rather than palette indices.
    std::vector<long> alOne(256, 0);
    alOne[5] = 1;
    std::vector<long> al200(256, 0);
    for (int i = 0; i < 200; ++i)
        al200[size_t(i)] = 1;
    // With one colour, a run of 200 fits in a single byte. A run of 720 does not, and its length
    // ends the code low byte first: 208 + 2 * 256 = 720. With 200 colours the row is a series of
    // pairs, colour then run length, so 9, 3 stands for three pixels of colour 9.
    const std::vector<Case> aCases = {
        {"one colour, 720", 720, std::vector<uint8_t>(720, 5), alOne, "VEKC3 720 1 4 1 1 1\n", {0, 0, 208, 2}},
        {"one colour, 200", 200, std::vector<uint8_t>(200, 5), alOne, "VEKC3 200 1 4 1 1 1\n", {200}},
        {"200 colours", 1, {7}, al200, "VEKC3 1 1 4 1 1 200\n", {7, 1}},
        {"200 colours, runs", 6, {0, 0, 9, 9, 9, 199}, al200, "VEKC3 6 1 4 1 1 200\n", {0, 2, 9, 3, 199, 1}},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pszName);
        std::string s = ReadFile(WriteImage(dir.File("b.vc3"), c.iWidth, 1, 4, 1, {c.aucRow}, c.alCounts));
        EXPECT_EQ(s.substr(0, c.strHeader.size()), c.strHeader);
        // The text header is padded with zero bytes up to offset 256, where the colour table
        // begins.
        EXPECT_EQ(s.substr(c.strHeader.size(), 256 - c.strHeader.size()), std::string(256 - c.strHeader.size(), '\0'));
        // The table takes 1024 bytes after the 256 of the header, so the row index starts at 1280.
        // With one row the index is a single word, which puts the row's data at 1284.
        ASSERT_EQ(Be32At(s, 1280), 1284u);  // the only row follows the index
        EXPECT_EQ(s.substr(1284), std::string(c.aucCoded.begin(), c.aucCoded.end()));
    }
    // Three colours: 85 slots each and a white last entry.
    std::vector<long> alThree(256, 0);
    // The counts say 4 although the row uses each colour once. The expected bytes depend on which
    // indices are counted and on their order, giving colours 0, 1 and 2.
    alThree[10] = alThree[20] = alThree[30] = 4;
    std::string s = ReadFile(WriteImage(dir.File("t.vc3"), 3, 1, 3, 0, {{10, 20, 30}}, alThree));
    // Cuts entry i, four bytes, out of the colour table that follows the 256-byte header. The
    // checks look at both ends of each block of 85: 0 to 84, 85 to 169 and 170 to 254.
    auto entry = [&](int i) { return s.substr(256 + 4 * size_t(i), 4); };
    EXPECT_EQ(entry(0), std::string("\x0a\xf5\x05\xc8", 4));
    EXPECT_EQ(entry(84), entry(0));
    EXPECT_EQ(entry(85), std::string("\x14\xeb\x0a\xc8", 4));
    EXPECT_EQ(entry(169), entry(85));
    EXPECT_EQ(entry(170), std::string("\x1e\xe1\x0f\xc8", 4));
    EXPECT_EQ(entry(254), entry(170));
    EXPECT_EQ(entry(255), std::string(4, '\xff'));
    // A code is the colour number times 85 plus the run length: 0 + 1 = 0x01, 85 + 1 = 0x56 and
    // 170 + 1 = 0xAB.
    EXPECT_EQ(s.substr(1284), std::string("\x01\x56\xab", 3));  // one pixel each: c * 85 + 1
}

TEST(CompressedVEKIO3, RoundTripsInBothRowOrders)
{
    TempDir dir;
    const int w = 300, h = 40;
    Picture st = MakeTestPicture(w, h, 1, 31);
    std::vector<std::vector<uint8_t>> aaucRows(h);
    std::vector<long> alCounts(256, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The remainder is taken first and then tripled, so the indices are 0, 3, 6 up to 108.
            // Palette index and colour number therefore differ, as index 6 is colour 2, and a
            // reader that mixed them up would fail the comparison.
            uint8_t uc = static_cast<uint8_t>(st.At(x, y, 0) % 37 * 3);  // 37 colours in use
            aaucRows[size_t(y)].push_back(uc);
            ++alCounts[uc];
        }
    std::vector<uint8_t> aucPalette = Palette();
    for (int iOrientation : {1, 0})
        for (int iDepth : {3, 4}) {
            SCOPED_TRACE(std::to_string(iOrientation) + " " + std::to_string(iDepth));
            std::string strPath = WriteImage(dir.File("r.vc3"), w, h, iDepth, iOrientation, aaucRows, alCounts);
            CompressedVEKIO3 in(vek::CommandLinePath(strPath.c_str()));
            int iw = 0, ih = 0, id = 0, ibf = 0, io = -1;
            ASSERT_EQ(in.GetHeaderInfo(iw, ih, id, ibf, io), 1);
            // Packs the values into one number so that one check covers them: 300 x 40 at depth 4
            // in row order 1 gives 3004041. The -1 that io starts with would show up here if it
            // were left unset.
            EXPECT_EQ(iw * 10000 + ih * 100 + id * 10 + io, w * 10000 + h * 100 + iDepth * 10 + iOrientation);
            // The whole picture, then a rectangle inside it.
            for (auto [x, y, rw, rh] : {std::tuple{0, 0, w, h}, std::tuple{17, 5, 100, 20}}) {
                std::vector<uint8_t> aucOut(size_t(rw) * rh * iDepth);
                int iOutDepth = 0;
                ASSERT_EQ(in.GetRect(x, y, rw, rh, aucOut.data(), iOutDepth), 1);
                EXPECT_EQ(iOutDepth, iDepth);
                int iMismatches = 0;
                // For the rectangle at y = 5 with 20 rows, row order 1 expects written row 40 - 1
                // - 5 = 34 first and row 15 last. Row order 0 expects rows 5 to 24. Mismatches are
                // summed, so a wrong picture gives one failure per rectangle instead of thousands.
                for (int k = 0; k < rh; ++k) {
                    // Row order 1 stores the top row first and delivers from the bottom.
                    int iWritten = iOrientation == 1 ? h - 1 - y - k : y + k;
                    for (int c = 0; c < rw; ++c)
                        for (int b = 0; b < iDepth; ++b)
                            iMismatches += aucOut[(size_t(k) * rw + c) * iDepth + b] !=
                                           aucPalette[4 * size_t(aaucRows[size_t(iWritten)][size_t(x + c)]) + b];
                }
                EXPECT_EQ(iMismatches, 0);
            }
        }
    struct stat stFile {};
    // The mask drops the file type bits and keeps the permissions. They must be exactly 0664, so a
    // file left at 0644 by a umask of 022 would fail.
    ASSERT_EQ(stat(dir.File("r.vc3").c_str(), &stFile), 0);
    EXPECT_EQ(stFile.st_mode & 07777, 0664u);
}

TEST(CompressedVEKIO3, UnusedIndicesAndAnEmptyHistogram)
{
    TempDir dir;
    std::vector<long> alCounts(256, 0);
    // Index 40 becomes colour 0 and index 50 colour 1. Index 60 in the row below has no entry,
    // which has to produce the message once and still let the row be written.
    alCounts[40] = alCounts[50] = 1;
    testing::internal::CaptureStdout();
    std::string strPath = WriteImage(dir.File("u.vc3"), 3, 1, 4, 0, {{50, 60, 40}}, alCounts);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "CompressedVEKIO3::GetMappedIndex(): Major Error, you should not see this msg.\n");
    std::vector<uint8_t> aucOut(16);
    int iDepth = 0;
    CompressedVEKIO3 in(vek::CommandLinePath(strPath.c_str()));
    ASSERT_EQ(in.GetRect(0, 0, 3, 1, aucOut.data(), iDepth), 1);
    EXPECT_EQ(aucOut[4], 40);  // the unused index 60 reads as colour 0, palette index 40
    EXPECT_EQ(aucOut[0], 50);

    // No colour counted: the table is the palette and every index codes as itself.
    strPath = WriteImage(dir.File("z.vc3"), 4, 1, 4, 0, {{0, 255, 255, 7}}, std::vector<long>(256, 0));
    // The expected strings are built with explicit lengths because they contain zero bytes, at
    // which a C string would end. The header text is 18 characters, so 21 takes in three bytes of
    // padding. The row is coded as pairs: index 0 once, 255 twice, 7 once.
    std::string s = ReadFile(strPath);
    EXPECT_EQ(s.substr(0, 21), std::string("VEKC3 4 1 4 1 0 0\n\0\0\0", 21));
    EXPECT_EQ(s.substr(1284), std::string("\x00\x01\xff\x02\x07\x01", 6));
    CompressedVEKIO3 in0(vek::CommandLinePath(strPath.c_str()));
    ASSERT_EQ(in0.GetRect(0, 0, 4, 1, aucOut.data(), iDepth), 1);
    EXPECT_EQ(aucOut[4], 255);
    EXPECT_EQ(aucOut[12], 7);
}

TEST(CompressedVEKIO3, RefusesWhatIsOutsideTheFormat)
{
    TempDir dir;
    std::vector<uint8_t> aucPalette = Palette();
    std::vector<long> al200(256, 0);
    for (int i = 0; i < 200; ++i)
        al200[size_t(i)] = 1;
    {
        CompressedVEKIO3 out(vek::CommandLinePath(dir.File("x.vc3").c_str()), 2);
        EXPECT_EQ(out.PutHeaderInfo(10, 8193, 4, 1, 1, aucPalette.data(), al200.data()), 0);
        EXPECT_EQ(out.PutHeaderInfo(10, 10, 5, 1, 1, aucPalette.data(), al200.data()), 0);
        EXPECT_EQ(out.PutHeaderInfo(8193, 10, 4, 1, 1, aucPalette.data(), al200.data()), 0);
        // 1073741824 is 2 to the power of 30. At 4 bytes a pixel such a row has 2 to the power of
        // 32 bytes, which is 0 in 32-bit arithmetic, so a size check made on a wrapped product
        // would let it through.
        EXPECT_EQ(out.PutHeaderInfo(1073741824, 10, 4, 1, 1, aucPalette.data(), al200.data()), 0);
        std::vector<uint8_t> aucRow(8000);
        EXPECT_EQ(out.PutARow(aucRow.data()), 0);  // before the header
        // Alternating colours at s = 1 need 2 bytes a pixel: more than 8192 bytes.
        ASSERT_EQ(out.PutHeaderInfo(8000, 2, 4, 1, 1, aucPalette.data(), al200.data()), 1);
        // The row has 8000 runs of one pixel, which would take 16000 bytes. Its refusal must not
        // use up a place in the index: two rows of a single colour are still accepted afterwards,
        // and the third is refused.
        for (size_t x = 0; x < aucRow.size(); ++x)
            aucRow[x] = static_cast<uint8_t>(x % 2);
        EXPECT_EQ(out.PutARow(aucRow.data()), 0);
        std::fill(aucRow.begin(), aucRow.end(), 3);
        EXPECT_EQ(out.PutARow(aucRow.data()), 1);
        EXPECT_EQ(out.PutARow(aucRow.data()), 1);
        EXPECT_EQ(out.PutARow(aucRow.data()), 0);  // the index has two rows
    }
    for (const char* pszHeader :
         {"VEKC3 10 10 4 1 1\n", "VEKC3 10 10 4 1 1 300\n", "VEKC3 10 9000 4 1 1 2\n", "VEKC3 10 10 2 1 1 2\n",
          "VEKC3 9000 10 4 1 1 2\n", "VEKC2 10 10 4 1 1 2\n", "VEKC3 1073741824 10 4 1 1 2\n"}) {
        SCOPED_TRACE(pszHeader);
        std::string s(pszHeader);
        // The length covers header and table (1280), an index of ten rows (40) and 40 bytes of
        // data. The headers that claim ten rows are thus refused for their contents and not
        // because the file ends before its index.
        s.resize(1280 + 4 * 10 + 40, '\0');
        WriteFile(dir.File("h.vc3"), s);
        testing::internal::CaptureStdout();
        CompressedVEKIO3 in(vek::CommandLinePath(dir.File("h.vc3").c_str()));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "CompressedVEKIO3::InitMap(): NOT A VEK-Compressed file.\n");
        int a, b, c, d, e;
        EXPECT_EQ(in.GetHeaderInfo(a, b, c, d, e), 0);
    }
}

TEST(CompressedVEKIO3, CorruptRowsAndRectanglesPastTheEdges)
{
    TempDir dir;
    std::vector<long> alCounts(256, 0);
    alCounts[1] = alCounts[2] = 1;
    std::vector<std::vector<uint8_t>> aaucRows = {{1, 2, 1, 2}, {2, 2, 2, 2}, {1, 1, 1, 1}};
    std::string strPath = WriteImage(dir.File("c.vc3"), 4, 3, 3, 0, aaucRows, alCounts);
    std::vector<uint8_t> aucOut(4 * 3 * 3);
    int iDepth = 0;
    {
        CompressedVEKIO3 in(vek::CommandLinePath(strPath.c_str()));
        // Row order 0 reaching past the last row: refused after the corrupt line.
        testing::internal::CaptureStdout();
        // The rectangle asks for rows 1, 2 and 3 of a picture that has rows 0 to 2. Row 1 is all
        // index 2, which is why the first output byte is 2 even though the call fails.
        EXPECT_EQ(in.GetRect(0, 1, 4, 3, aucOut.data(), iDepth), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "CompressedVEKIO3::GetARow(): Corrupt image file.\n");
        EXPECT_EQ(aucOut[0], 2);                                      // the rows read before stay delivered
        EXPECT_EQ(in.GetRect(1, 0, 4, 1, aucOut.data(), iDepth), 0);  // past the right edge
        EXPECT_EQ(in.GetRect(-1, 0, 2, 1, aucOut.data(), iDepth), 0);
        uint8_t aucRow[12];
        EXPECT_EQ(in.GetNthRow(99, aucRow), 2);  // limited to the last row
        EXPECT_EQ(aucRow[0], 1);
        long lLength = 0;
        // GetSeekPoint does not limit the row as GetNthRow does: row 3 is one past the last and
        // gives -1.
        EXPECT_EQ(in.GetSeekPoint(3, lLength), -1);
    }
    // A file cut inside its last row.
    std::string s = ReadFile(strPath);
    WriteFile(strPath, s.substr(0, s.size() - 1));
    CompressedVEKIO3 cut(vek::CommandLinePath(strPath.c_str()));
    testing::internal::CaptureStdout();
    // The first two rows are whole, so reading gets as far as the shortened third row before it
    // fails.
    EXPECT_EQ(cut.GetRect(0, 0, 4, 3, aucOut.data(), iDepth), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CompressedVEKIO3::GetARow(): Corrupt image file.\n");
}

TEST(CompressedVEKIO3, FailedWritesAreReported)
{
    TempDir dir;
    std::string strPath = dir.File("full.vc3");
    // The statement runs in a child process, so neither the file size limit nor the exit reaches
    // the other tests. 100 rows need 1280 + 400 = 1680 bytes, above 1400, and the header fails.
    // Two rows need 1288, which fits, but 200 more bytes for the row do not. Each writer has its
    // own block and is destroyed before std::exit, which does not unwind locals. Code 3 reports
    // that every step went as expected, 4 that one did not.
    EXPECT_EXIT(
        {
            LimitFileSize(1400);
            std::vector<uint8_t> aucPalette = Palette();
            std::vector<long> al200(256, 0);
            for (int i = 0; i < 200; ++i)
                al200[size_t(i)] = 1;
            bool bOk = true;
            {
                CompressedVEKIO3 out(vek::CommandLinePath(strPath.c_str()), 2);
                bOk &= out.PutHeaderInfo(10, 100, 4, 1, 1, aucPalette.data(), al200.data()) == 0;  // index too big
            }
            {
                CompressedVEKIO3 out(vek::CommandLinePath(strPath.c_str()), 2);
                bOk &= out.PutHeaderInfo(100, 2, 4, 1, 1, aucPalette.data(), al200.data()) == 1;
                std::vector<uint8_t> aucRow(100);
                for (size_t x = 0; x < aucRow.size(); ++x)
                    aucRow[x] = static_cast<uint8_t>(x);
                bOk &= out.PutARow(aucRow.data()) == 0;  // 200 bytes past the limit
            }
            std::exit(bOk ? 3 : 4);
        },
        ::testing::ExitedWithCode(3), "");
}
