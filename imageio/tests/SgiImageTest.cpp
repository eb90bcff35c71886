// The SGI image layer against ImageMagick and netpbm: their files read
// pixel-exact by our layer, and our files read back by their tools.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <memory>
#include <vector>
#include <unistd.h>

#include "platform/bytes/ByteOrder.h"
#include "platform/sgiimage/SgiImage.h"
#include "platform/testsupport/TestSupport.h"

using namespace imagetest;

namespace {

// Compares every row of an open SGI image (row 0 = bottom) with a picture
// (top row first), each sample multiplied by iScale.
void ExpectSamePixels(IMAGE* pImage, const Picture& stRef, int iScale)
{
    ASSERT_EQ(pImage->XSize(), stRef.iWidth);
    ASSERT_EQ(pImage->YSize(), stRef.iHeight);
    ASSERT_EQ(pImage->ZSize(), stRef.iChannels);
    std::vector<unsigned short> ausRow(static_cast<size_t>(stRef.iWidth));
    int iMismatches = 0;
    for (int z = 0; z < stRef.iChannels; ++z)
        for (int y = 0; y < stRef.iHeight; ++y) {
            ASSERT_EQ(getrow(pImage, ausRow.data(), y, z), 0) << "row " << y << " channel " << z;
            for (int x = 0; x < stRef.iWidth; ++x)
                if (ausRow[x] != stRef.At(x, stRef.iHeight - 1 - y, z) * iScale)
                    ++iMismatches;
        }
    EXPECT_EQ(iMismatches, 0);
}

// The layer reads and writes descriptors: a test opens its own files by
// name, a read without waiting on a FIFO, as the callers' checked opens do.
IMAGE* ReadImage(const std::string& strPath)
{
    return iopen(open(strPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), "r");
}

IMAGE* NewImage(const std::string& strPath, unsigned uiType, unsigned uiDim, unsigned uiXSize, unsigned uiYSize,
                unsigned uiZSize)
{
    return iopen(open(strPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0664), "w", uiType, uiDim, uiXSize,
                 uiYSize, uiZSize);
}

// Writes a picture through our layer.
void WriteOurs(const std::string& strPath, const Picture& st, unsigned uiType)
{
    IMAGE* pImage = NewImage(strPath, uiType, 3, st.iWidth, st.iHeight, st.iChannels);
    ASSERT_NE(pImage, nullptr);
    std::vector<unsigned short> ausRow(static_cast<size_t>(st.iWidth));
    for (int z = 0; z < st.iChannels; ++z)
        for (int y = 0; y < st.iHeight; ++y) {
            for (int x = 0; x < st.iWidth; ++x)
                ausRow[x] = st.At(x, st.iHeight - 1 - y, z);
            ASSERT_EQ(putrow(pImage, ausRow.data(), y, z), 0);
        }
    ASSERT_EQ(iclose(pImage), 0);
}

struct ForeignCase {
    const char* pszName;
    int iChannels;
    std::vector<std::string> astrArgv;  // "IN" and "OUT" stand for the files
    int iStorage;                       // header byte 2 expected: 0 verbatim, 1 RLE
    int iBpc;
    int iScale;
};

}  // namespace

TEST(SgiImage, ReadsFilesOfImageMagickAndNetpbm)
{
    const std::vector<ForeignCase> aCases = {
        {"magick rgba verbatim", 4, {"convert", "IN", "-depth", "8", "-compress", "None", "sgi:OUT"}, 0, 1, 1},
        {"magick rgba rle", 4, {"convert", "IN", "-depth", "8", "-compress", "RLE", "sgi:OUT"}, 1, 1, 1},
        {"magick rgb verbatim", 3, {"convert", "IN", "-depth", "8", "-compress", "None", "sgi:OUT"}, 0, 1, 1},
        {"magick rgb rle", 3, {"convert", "IN", "-depth", "8", "-compress", "RLE", "sgi:OUT"}, 1, 1, 1},
        {"magick rgb 16-bit", 3, {"convert", "IN", "-depth", "16", "-compress", "None", "sgi:OUT"}, 0, 2, 257},
        {"netpbm rgb verbatim", 3, {"pnmtosgi", "-verbatim", "IN"}, 0, 1, 1},
        {"netpbm rgb rle", 3, {"pnmtosgi", "-rle", "IN"}, 1, 1, 1},
        {"netpbm grey rle", 1, {"pnmtosgi", "-rle", "IN"}, 1, 1, 1},
        {"magick grey verbatim", 1, {"convert", "IN", "-depth", "8", "-compress", "None", "sgi:OUT"}, 0, 1, 1},
    };
    TempDir dir;
    for (const ForeignCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        Picture stSource = MakeTestPicture(301, 37, c.iChannels, 7);
        std::string strIn = dir.File(c.iChannels == 1 ? "src.pgm" : c.iChannels == 3 ? "src.ppm" : "src.pam");
        std::string strOut = dir.File("foreign.sgi");
        WriteNetpbm(strIn, stSource);
        std::vector<std::string> astrArgv;
        bool bToStdout = true;
        for (const std::string& a : c.astrArgv) {
            if (a == "IN")
                astrArgv.push_back(strIn);
            else if (a == "sgi:OUT") {
                astrArgv.push_back("sgi:" + strOut);
                bToStdout = false;
            } else
                astrArgv.push_back(a);
        }
        ASSERT_EQ(RunTool(astrArgv, bToStdout ? strOut : ""), 0);
        std::string strFile = ReadFile(strOut);
        ASSERT_GT(strFile.size(), 512u);
        EXPECT_EQ(strFile[2], c.iStorage);
        EXPECT_EQ(strFile[3], c.iBpc);
        IMAGE* pImage = ReadImage(strOut);
        ASSERT_NE(pImage, nullptr);
        ExpectSamePixels(pImage, stSource, c.iScale);
        EXPECT_EQ(iclose(pImage), 0);
    }
}

TEST(SgiImage, OurFilesReadBackByNetpbmAndImageMagick)
{
    TempDir dir;
    for (unsigned uiType : {SgiVerbatim(1), SgiRle(1)})
        for (int iChannels : {3, 4}) {
            SCOPED_TRACE(std::to_string(uiType) + " channels " + std::to_string(iChannels));
            Picture stSource = MakeTestPicture(257, 29, iChannels, 11);
            std::string strRef = dir.File(iChannels == 3 ? "ref.ppm" : "ref.pam");
            WriteNetpbm(strRef, stSource);
            std::string strOurs = dir.File("ours.sgi");
            WriteOurs(strOurs, stSource, uiType);
            EXPECT_EQ(ReadFile(strOurs)[2], (uiType & k_uiSgiRle) ? 1 : 0);

            // sgitopnm gives the colour channels; its alpha with -channel=3.
            Picture stBack;
            ASSERT_EQ(RunTool({"sgitopnm", strOurs}, dir.File("back.ppm")), 0);
            ASSERT_TRUE(ReadNetpbm(dir.File("back.ppm"), stBack));
            ASSERT_EQ(stBack.iWidth, stSource.iWidth);
            ASSERT_EQ(stBack.iHeight, stSource.iHeight);
            int iMismatches = 0;
            for (int y = 0; y < stSource.iHeight; ++y)
                for (int x = 0; x < stSource.iWidth; ++x)
                    for (int c = 0; c < 3; ++c)
                        iMismatches += stBack.At(x, y, c) != stSource.At(x, y, c);
            EXPECT_EQ(iMismatches, 0);

            // ImageMagick counts the differing pixels (all channels) on standard error.
            std::string strErr = dir.File("ae.txt");
            EXPECT_EQ(RunTool({"compare", "-metric", "AE", strOurs, strRef, "null:"}, "", strErr), 0);
            EXPECT_EQ(ReadFile(strErr), "0");
        }
}

TEST(SgiImage, RowsUnwrittenReadAsZeroAndOwnRoundTripIsExact)
{
    TempDir dir;
    Picture stSource = MakeTestPicture(130, 5, 4, 3);
    for (unsigned uiType : {SgiVerbatim(1), SgiRle(1)}) {
        std::string strPath = dir.File("own.sgi");
        WriteOurs(strPath, stSource, uiType);
        IMAGE* pImage = ReadImage(strPath);
        ASSERT_NE(pImage, nullptr);
        ExpectSamePixels(pImage, stSource, 1);
        iclose(pImage);
    }
    // A verbatim file whose rows were never written is full length, all zero.
    std::string strPath = dir.File("empty.sgi");
    IMAGE* pImage = NewImage(strPath, SgiVerbatim(1), 2, 9, 4, 0);
    ASSERT_NE(pImage, nullptr);
    ASSERT_EQ(iclose(pImage), 0);
    pImage = ReadImage(strPath);
    ASSERT_NE(pImage, nullptr);
    EXPECT_EQ(pImage->ZSize(), 1);
    unsigned short ausRow[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(getrow(pImage, ausRow, 3, 0), 0);
    for (unsigned short us : ausRow)
        EXPECT_EQ(us, 0);
    EXPECT_EQ(getrow(pImage, ausRow, 4, 0), -1);  // past the top
    EXPECT_EQ(getrow(pImage, ausRow, 0, 1), -1);  // no second channel
    iclose(pImage);

    // A file the caller opened: written through its descriptor, which the
    // image owns; a refused size closes it.
    strPath = dir.File("fd.sgi");
    std::unique_ptr<SgiImage> pOwn(
        SgiImage::CreateFd(open(strPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644), SgiRle(1), 2, 3, 2, 0));
    ASSERT_NE(pOwn, nullptr);
    const uint16_t ausThree[3] = {7, 8, 9};
    EXPECT_EQ(pOwn->PutRow(ausThree, 1, 0), 0);
    EXPECT_EQ(pOwn->Close(), 0);
    pImage = ReadImage(strPath);
    ASSERT_NE(pImage, nullptr);
    EXPECT_EQ(getrow(pImage, ausRow, 1, 0), 0);
    EXPECT_EQ(std::vector<unsigned short>(ausRow, ausRow + 3), (std::vector<unsigned short>{7, 8, 9}));
    iclose(pImage);
    const int iFd = open(strPath.c_str(), O_RDWR);
    EXPECT_EQ(SgiImage::CreateFd(iFd, SgiRle(1), 2, 0, 2, 0), nullptr);
    EXPECT_EQ(fcntl(iFd, F_GETFD), -1);
}

TEST(SgiImage, RefusesBadFilesAndReportsFailedWrites)
{
    TempDir dir;
    // Not an SGI file, and a file that does not exist.
    WriteFile(dir.File("text.sgi"), std::string(600, 'x'));
    EXPECT_EQ(ReadImage(dir.File("text.sgi")), nullptr);
    EXPECT_EQ(ReadImage(dir.File("missing.sgi")), nullptr);
    // A FIFO (with no writer: a blocking open would wait for ever) and a
    // device are refused at once; only a plain file is read.
    ASSERT_EQ(mkfifo(dir.File("fifo.sgi").c_str(), 0600), 0);
    EXPECT_EQ(ReadImage(dir.File("fifo.sgi")), nullptr);
    EXPECT_EQ(ReadImage("/dev/null"), nullptr);
    // A run-length header whose row tables (65535 x 65535 rows) the file
    // cannot hold is refused without trying to read them.
    std::string strHuge(512, '\0');
    strHuge.replace(0, 12, std::string("\x01\xda\x01\x01\x00\x03\xff\xff\xff\xff\xff\xff", 12));
    WriteFile(dir.File("huge.sgi"), strHuge);
    EXPECT_EQ(ReadImage(dir.File("huge.sgi")), nullptr);
    // Writing 2 bytes per channel or 5 channels is not offered.
    EXPECT_EQ(NewImage(dir.File("w.sgi"), SgiRle(2), 3, 4, 4, 3), nullptr);
    EXPECT_EQ(NewImage(dir.File("w.sgi"), SgiRle(1), 3, 4, 4, 5), nullptr);

    // A run-length row whose runs pass the row's end is refused, not overrun.
    std::string strPath = dir.File("bad.sgi");
    Picture stSource = MakeTestPicture(8, 2, 3, 5);
    WriteOurs(strPath, stSource, SgiRle(1));
    std::string strFile = ReadFile(strPath);
    uint32_t ulStart = byteorder::GetBe32(reinterpret_cast<const unsigned char*>(strFile.data()) + 512);
    strFile[ulStart] = 0x7F;  // a repeat of 127 samples into a row of 8
    WriteFile(strPath, strFile);
    IMAGE* pImage = ReadImage(strPath);
    ASSERT_NE(pImage, nullptr);
    unsigned short ausRow[8];
    EXPECT_EQ(getrow(pImage, ausRow, 0, 0), -1);
    EXPECT_EQ(getrow(pImage, ausRow, 1, 0), 0);
    iclose(pImage);

    // A full disc: the failed write is reported by putrow (verbatim) and by
    // iclose (the row tables of a run-length file).
    std::string strFull = dir.File("full.sgi");
    EXPECT_EXIT(
        {
            LimitFileSize(600);
            unsigned short ausLine[200] = {};
            IMAGE* pVerbatim = NewImage(strFull, SgiVerbatim(1), 3, 200, 4, 3);
            bool bRowFailed = pVerbatim != nullptr && putrow(pVerbatim, ausLine, 3, 0) == -1;
            bool bCloseFailed = pVerbatim != nullptr && iclose(pVerbatim) == -1;
            IMAGE* pRle = NewImage(strFull, SgiRle(1), 3, 4, 200, 3);
            bool bRleFailed = pRle != nullptr && iclose(pRle) == -1;
            std::exit(bRowFailed && bCloseFailed && bRleFailed ? 3 : 4);
        },
        ::testing::ExitedWithCode(3), "");
}
