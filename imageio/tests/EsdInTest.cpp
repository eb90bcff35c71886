// The ESD reader against files made by an encoder written from the format.
#include <gtest/gtest.h>

#include <cstring>

#include "imageio/EsdIn.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/testsupport/TestSupport.h"

using namespace imagetest;

namespace {

// Stores the low 16 bits of i, low byte first, so the height of -1 used in HeaderChecks goes into
// the file as 0xFFFF. The two bytes must already exist in v.
void PutLe16(std::vector<uint8_t>& v, size_t nAt, int i)
{
    byteorder::PutLe16(v.data() + nAt, static_cast<uint16_t>(i));
}

// An ESD file: header fields little-endian, then the line records as given.
struct EsdFile {
    // The defaults form a header that the reader accepts once a usable width and height are set. A
    // test changes just the field it is about.
    int iStorage = 2;
    int iLevels = 256;
    int iWidth = 0;
    int iHeight = 0;
    std::vector<uint8_t> aucRecords;

    std::vector<uint8_t> Bytes() const
    {
        // The zero fill also ends the home text, which is copied without a terminator. Width and
        // height are stored twice, at 34 and 36 and again at 262 and 264. The palette takes 768
        // bytes from 384 on, so the header size must be at least 1152.
        std::vector<uint8_t> v(k_iEsdHeaderSize, 0);
        std::memcpy(v.data(), "TESTHOME", 8);
        PutLe16(v, 32, iStorage);
        PutLe16(v, 34, iWidth);
        PutLe16(v, 36, iHeight);
        PutLe16(v, 128, 1);
        PutLe16(v, 130, iLevels);
        PutLe16(v, 262, iWidth);
        PutLe16(v, 264, iHeight);
        for (int i = 0; i < 256; ++i) {
            v[384 + 3 * size_t(i)] = static_cast<uint8_t>(i);
            v[385 + 3 * size_t(i)] = static_cast<uint8_t>(255 - i);
            v[386 + 3 * size_t(i)] = static_cast<uint8_t>(i / 2);
        }
        v.insert(v.end(), aucRecords.begin(), aucRecords.end());
        return v;
    }
    void AddUncompressed(const std::vector<uint8_t>& aucLine)
    {
        size_t n = aucRecords.size();
        aucRecords.resize(n + 2);
        // The top bit of the length word marks an uncompressed record and the other bits hold the
        // pixel count: 4 pixels give 0x8004, stored as 04 80. The vector is grown first because
        // PutLe16 writes into existing bytes.
        PutLe16(aucRecords, n, 0x8000 | static_cast<int>(aucLine.size()));
        aucRecords.insert(aucRecords.end(), aucLine.begin(), aucLine.end());
    }
    void AddScheme2(const std::vector<uint8_t>& aucData)
    {
        size_t n = aucRecords.size();
        aucRecords.resize(n + 2);
        // The length counts coded bytes, not pixels, and leaves the top bit clear. An empty record
        // is just the word 0.
        PutLe16(aucRecords, n, static_cast<int>(aucData.size()));
        aucRecords.insert(aucRecords.end(), aucData.begin(), aucData.end());
    }
};

// Scheme-2 coding of a line: an F-byte whenever the high nibble changes,
// then runs of 1 to 14 pixels in one byte or up to 256 with a count byte.
std::vector<uint8_t> EncodeScheme2(const std::vector<uint8_t>& aucLine)
{
    std::vector<uint8_t> out;
    // The high nibble starts at 0 for each line, in step with the reader, so a line that begins
    // with a pixel below 0x10 needs no F-byte.
    int iHigh = 0;
    for (size_t i = 0; i < aucLine.size();) {
        uint8_t c = aucLine[i];
        size_t nRun = 1;
        while (i + nRun < aucLine.size() && aucLine[i + nRun] == c && nRun < 256)
            ++nRun;
        if ((c >> 4) != iHigh) {
            out.push_back(static_cast<uint8_t>(0xF0 | (c >> 4)));
            iHigh = c >> 4;
        }
        if (nRun <= 14) {
            // The upper nibble holds the run length less one, 0 to 13. The values 14 and 15 are
            // not available for lengths because 0xE announces a count byte and 0xF sets the high
            // nibble. Three pixels of 0x03 become 0x23.
            out.push_back(static_cast<uint8_t>(((nRun - 1) << 4) | (c & 0x0F)));
        } else {
            out.push_back(static_cast<uint8_t>(0xE0 | (c & 0x0F)));
            // The count byte is also one less than the run, so 15 pixels give 0x0E and the longest
            // run, 256, gives 0xFF.
            out.push_back(static_cast<uint8_t>(nRun - 1));
        }
        i += nRun;
    }
    return out;
}

std::vector<uint8_t> Line(const ESDLine& st) { return std::vector<uint8_t>(st.Data, st.Data + st.Qty); }

}  // namespace

TEST(EsdIn, Scheme2ByteVectors)
{
    struct Case {
        std::vector<uint8_t> aucRecord;
        std::vector<uint8_t> aucPixels;
    };
    // In the first record 0xF3 sets the high nibble to 3, 0x05 gives one pixel 0x35, and 0xE2 with
    // count 9 gives ten pixels 0x32. That is a valid long form even though ten would fit the short
    // one.
    std::vector<uint8_t> aucEleven(1, 0x35);
    aucEleven.insert(aucEleven.end(), 10, 0x32);
    const Case aCases[] = {
        {{0xF3, 0x05, 0xE2, 0x09}, aucEleven},
        {{0x1F}, {0x0F, 0x0F}},
        {{}, {}},
        {{0xF1, 0xE2}, {0x12}},  // a count byte past the record reads as 0
        {{0xFA, 0xF5}, {}},      // F-bytes alone give no pixel
    };
    TempDir dir;
    EsdFile file;
    // The header claims 11 pixels while most of these lines decode to fewer. Scheme-2 lines may
    // fall short of the width, unlike the uncompressed ones in
    // UncompressedWidthMismatchEndsTheLines.
    file.iWidth = 11;
    file.iHeight = static_cast<int>(std::size(aCases));
    for (const Case& c : aCases)
        file.AddScheme2(c.aucRecord);
    WriteBytes(dir.File("v.esd"), file.Bytes());
    EsdIn esd(vek::CommandLinePath(dir.File("v.esd").c_str()), 0);
    ESDLine stLine;
    for (size_t i = 0; i < std::size(aCases); ++i) {
        ASSERT_EQ(esd.GetNextLine(stLine), static_cast<int>(i));  // the empty record counts as a line
        EXPECT_EQ(Line(stLine), aCases[i].aucPixels) << i;
    }
    EXPECT_EQ(esd.GetNextLine(stLine), -1);
    EXPECT_EQ(stLine.Qty, 0);
}

TEST(EsdIn, ReadsMixedLinesAfterTheHistogram)
{
    const int w = 300, h = 20;
    Picture st = MakeTestPicture(w, h, 1, 5);
    EsdFile file;
    file.iWidth = w;
    file.iHeight = h;
    long alCounts[256] = {};
    for (int y = 0; y < h; ++y) {
        std::vector<uint8_t> aucLine(w);
        for (int x = 0; x < w; ++x) {
            aucLine[size_t(x)] = static_cast<uint8_t>(st.At(x, y, 0));
            ++alCounts[aucLine[size_t(x)]];
        }
        // Rows 0, 3, 6 and so on up to 18 are stored uncompressed and the others in scheme 2, so
        // the reader has to switch between the two record kinds within one file.
        if (y % 3 == 0)
            file.AddUncompressed(aucLine);
        else
            file.AddScheme2(EncodeScheme2(aucLine));
    }
    TempDir dir;
    WriteBytes(dir.File("m.esd"), file.Bytes());
    EsdIn esd(vek::CommandLinePath(dir.File("m.esd").c_str()), 0);
    int iWidth = 0, iHeight = 0;
    uint8_t aucPalette[768];
    long alHist[256];
    ASSERT_EQ(esd.GetImageInfo(iWidth, iHeight, aucPalette, alHist), 1);
    EXPECT_EQ(iWidth, w);
    EXPECT_EQ(iHeight, h);
    // Palette entries are triples, so this is the second byte of entry 200: 255 - 200 = 55.
    EXPECT_EQ(aucPalette[3 * 200 + 1], 55);
    EXPECT_TRUE(std::equal(alHist, alHist + 256, alCounts));
    ESDLine stLine;
    for (int y = 0; y < h; ++y) {
        ASSERT_EQ(esd.GetNextLine(stLine), y);
        ASSERT_EQ(stLine.Qty, w);
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(stLine.Data[x], st.At(x, y, 0)) << x << "," << y;
    }
    EXPECT_EQ(esd.GetNextLine(stLine), -1);
}

TEST(EsdIn, HeaderChecks)
{
    struct Case {
        int iStorage, iLevels, iWidth, iHeight;
        int iProblems;
        const char* pszMessage;
    };
    // ReadESDHeader returns the number of faults, not just success or failure. The last case has
    // four: storage, levels, width and height. A null message means that no particular text is
    // looked for.
    const Case aCases[] = {
        {2, 256, 100, 100, 0, nullptr},
        {1, 256, 100, 100, 1, "EsdIn::ReadESDHeader(): Storage format (1) not supported.\n"},
        {2, 8, 100, 100, 1, "EsdIn::ReadESDHeader(): 8 Color levels not supported.\n"},
        {2, 256, 9000, 100, 1, nullptr},
        {2, 256, 100, -1, 1, nullptr},
        {3, 4, 9000, 8001, 4, nullptr},
    };
    TempDir dir;
    for (const Case& c : aCases) {
        EsdFile file;
        file.iStorage = c.iStorage;
        file.iLevels = c.iLevels;
        file.iWidth = c.iWidth;
        file.iHeight = c.iHeight;
        WriteBytes(dir.File("h.esd"), file.Bytes());
        testing::internal::CaptureStdout();
        EsdIn esd(vek::CommandLinePath(dir.File("h.esd").c_str()), 1);
        std::string strOut = testing::internal::GetCapturedStdout();
        EXPECT_EQ(esd.ReadESDHeader(0), c.iProblems) << c.iStorage << " " << c.iWidth;
        if (c.pszMessage != nullptr) {
            EXPECT_NE(strOut.find(c.pszMessage), std::string::npos) << strOut;
        }
        bool bValid = c.iProblems == 0;
        EXPECT_NE(strOut.find(bValid ? "\tStatus            : Valid input file. \n" : "Invalid input file. \n"),
                  std::string::npos);
        // Compares two truth values: the line must appear for a bad header and must be absent for
        // a good one.
        EXPECT_EQ(strOut.find("EsdIn::InitEsdIn() Bad header info: ") != std::string::npos, !bValid);
        EXPECT_NE(strOut.find("\tHome              : TESTHOME\n"), std::string::npos);
        ESDLine stLine;
        EXPECT_EQ(esd.GetNextLine(stLine), -1);  // no lines, or not usable
    }
    testing::internal::CaptureStdout();
    EsdIn missing(vek::CommandLinePath(dir.File("none.esd").c_str()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "EsdIn::InitEsdIn() failed to open: " + dir.File("none.esd") + "\n");
    EXPECT_EQ(missing.ReadESDHeader(0), 1);
}

TEST(EsdIn, LinesWiderThanTheBufferNeverOverrun)
{
    const int w = 5000;
    EsdFile file;
    file.iWidth = w;
    file.iHeight = 4;
    std::vector<uint8_t> aucWide(w);
    // The record holds 5000 pixels, which matches the header's width but not the line buffer. The
    // 904 bytes beyond 4096 still have to be passed over, or the next length word would be read
    // from the middle of the pixels.
    for (int x = 0; x < w; ++x)
        aucWide[size_t(x)] = static_cast<uint8_t>(x % 7);
    file.AddUncompressed(aucWide);  // clipped to 4096
    // Forty coded bytes stand for 20 * 256 = 5120 pixels. Sixteen runs fill the line and the rest
    // must be dropped. The high nibble is still 0, so the pixels are 0x0F.
    std::vector<uint8_t> aucLongRuns;
    for (int i = 0; i < 20; ++i)
        aucLongRuns.insert(aucLongRuns.end(), {0xEF, 0xFF});
    file.AddScheme2(aucLongRuns);                       // 20 runs of 256: cut at 4096
    file.AddScheme2(std::vector<uint8_t>(4097, 0x01));  // longer than a line: empty
    file.AddScheme2({0x23});                            // still read in step
    TempDir dir;
    WriteBytes(dir.File("w.esd"), file.Bytes());
    EsdIn esd(vek::CommandLinePath(dir.File("w.esd").c_str()), 0);
    ESDLine stLine;
    ASSERT_EQ(esd.GetNextLine(stLine), 0);
    EXPECT_EQ(stLine.Qty, k_iEsdLineSize);
    EXPECT_EQ(stLine.Data[4095], 4095 % 7);
    ASSERT_EQ(esd.GetNextLine(stLine), 1);
    EXPECT_EQ(stLine.Qty, k_iEsdLineSize);
    EXPECT_EQ(stLine.Data[4095], 0x0F);
    ASSERT_EQ(esd.GetNextLine(stLine), 2);
    EXPECT_EQ(stLine.Qty, 0);
    ASSERT_EQ(esd.GetNextLine(stLine), 3);
    // 0x23 decodes to three pixels of 0x03. Getting them shows that the overlong record before was
    // skipped by its full length.
    EXPECT_EQ(Line(stLine), std::vector<uint8_t>(3, 0x03));
    EXPECT_EQ(esd.GetNextLine(stLine), -1);
}

TEST(EsdIn, UncompressedWidthMismatchEndsTheLines)
{
    EsdFile file;
    file.iWidth = 4;
    file.iHeight = 2;
    file.AddUncompressed({1, 2, 3, 4});
    file.AddUncompressed({1, 2, 3});
    TempDir dir;
    WriteBytes(dir.File("b.esd"), file.Bytes());
    EsdIn esd(vek::CommandLinePath(dir.File("b.esd").c_str()), 0);
    ESDLine stLine;
    ASSERT_EQ(esd.GetNextLine(stLine), 0);
    EXPECT_EQ(Line(stLine), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(esd.GetNextLine(stLine), -1);
    EXPECT_EQ(esd.GetNextLine(stLine), -1);  // not usable until read again
    long alHist[256];
    EXPECT_EQ(esd.GetImageHist(alHist), 0);
    ASSERT_EQ(esd.InitEsdIn(vek::CommandLinePath(dir.File("b.esd").c_str()), 0), 1);
    EXPECT_EQ(esd.GetNextLine(stLine), 0);
}
