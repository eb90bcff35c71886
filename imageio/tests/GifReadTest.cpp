// The GIF reader against gif2rgb on pictures that ImageMagick writes and on
// one whose LZW table fills up and stays full.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <map>

#include "imageio/GifRead.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/testsupport/TestSupport.h"

using namespace imagetest;

namespace {

// Owns the picture that GIFdecode returns and releases it with free. Copying a filled object would
// free the picture twice, so it is passed by reference. The transparent index starts at -2 because
// -1 is the reader's answer for none.
struct Decoded {
    unsigned char* pucPicture = nullptr;
    int iWidth = 0, iHeight = 0, iColours = 0, iTransparent = -2;
    unsigned char aucRed[256] = {}, aucGreen[256] = {}, aucBlue[256] = {};
    std::string strStderr;
    ~Decoded() { std::free(pucPicture); }
    std::string Rgb() const
    {
        // Looks up each pixel's index in the three colour tables, giving the same layout as
        // ReferenceRgb. The picture must not be null when the sizes are set, so the tests assert
        // that first.
        std::string s;
        for (int i = 0; i < iWidth * iHeight; ++i) {
            unsigned char c = pucPicture[i];
            s += static_cast<char>(aucRed[c]);
            s += static_cast<char>(aucGreen[c]);
            s += static_cast<char>(aucBlue[c]);
        }
        return s;
    }
};

void Decode(const std::string& strPath, Decoded& d)
{
    // If the file does not open, the assertion leaves this function but not the calling test. The
    // picture then stays null, which the caller has to check. Use a fresh Decoded for each call,
    // as an earlier picture would be overwritten without being freed.
    FILE* pFile = std::fopen(strPath.c_str(), "rb");
    ASSERT_NE(pFile, nullptr);
    testing::internal::CaptureStderr();
    d.pucPicture = GIFdecode(pFile, d.iWidth, d.iHeight, d.iColours, d.aucRed, d.aucGreen, d.aucBlue, d.iTransparent);
    d.strStderr = testing::internal::GetCapturedStderr();
    std::fclose(pFile);
}

// gif2rgb's picture: RGB bytes, top row first.
std::string ReferenceRgb(const TempDir& dir, const std::string& strGif)
{
    std::string strOut = dir.File("ref.rgb");
    EXPECT_EQ(RunTool({"gif2rgb", "-1", "-o", strOut, strGif}), 0);
    return ReadFile(strOut);
}

// A GIF89a of 256 colours whose LZW coder never sends a clear code after the
// first, so the table fills up and the rest is coded at 12 bits against the
// full table.
std::vector<uint8_t> EncodeWithoutClears(int w, int h, const std::vector<uint8_t>& aucPixels, int& iCodesWhenFull)
{
    iCodesWhenFull = 0;
    std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
    auto le16 = [&](int v) {
        out.resize(out.size() + 2);
        byteorder::PutLe16(out.data() + out.size() - 2, static_cast<uint16_t>(v));
    };
    le16(w);
    le16(h);
    // 0xF7 announces a global colour table of 256 entries: the top bit says that it is present and
    // the low three bits, 7, give 2 to the power of 8. The background index and the aspect ratio
    // are 0.
    out.insert(out.end(), {0xF7, 0, 0});
    for (int i = 0; i < 256; ++i)
        out.insert(out.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
    out.push_back(',');
    le16(0);
    le16(0);
    le16(w);
    le16(h);
    out.push_back(0);
    out.push_back(8);  // minimum code size
    std::vector<uint8_t> aucData;
    uint32_t ulBits = 0;
    int iBits = 0;
    int iWidth = 9;
    // Codes are packed starting from the lowest bit. At most 7 bits wait from the call before, so
    // with a 12-bit code 19 bits are in use and the 32-bit buffer cannot overflow. Code 256 at 9
    // bits gives a zero byte and leaves a single 1 bit waiting.
    auto emit = [&](int iCode) {
        ulBits |= static_cast<uint32_t>(iCode) << iBits;
        iBits += iWidth;
        while (iBits >= 8) {
            aucData.push_back(static_cast<uint8_t>(ulBits));
            ulBits >>= 8;
            iBits -= 8;
        }
    };
    // The decoder adds an entry for every code but the first after a clear
    // and widens its codes when its next free code reaches a power of two.
    int iDecoderNext = 258;
    bool bFirst = true;
    auto emitData = [&](int iCode) {
        emit(iCode);
        if (bFirst) {
            bFirst = false;
            return;
        }
        // The width changes after the code is sent, so the wider form begins with the next code.
        // From 258 it takes 254 added entries to reach 512, when codes grow to 10 bits. At 4096
        // the count stops and the width stays at 12.
        if (iDecoderNext < 4096) {
            ++iDecoderNext;
            if (iDecoderNext == (1 << iWidth) && iWidth < 12)
                ++iWidth;
        }
    };
    // The clear code goes through emit and not emitData because it adds no entry to the decoder's
    // table.
    emit(256);
    std::map<std::pair<int, int>, int> mapTable;
    // 256 is the clear code and 257 the end code, so new strings start at 258. This counter runs
    // one entry ahead of iDecoderNext, since the decoder can complete an entry only when the
    // following code arrives. Deriving the code width from iNext would widen too early.
    int iNext = 258;
    // The prefix grows as long as the table knows it together with the next pixel. Otherwise its
    // code is sent and the pixel starts a new prefix. The first pixel is read without a check, so
    // the picture must not be empty.
    int iPrefix = aucPixels[0];
    for (size_t i = 1; i < aucPixels.size(); ++i) {
        int k = aucPixels[i];
        auto it = mapTable.find({iPrefix, k});
        if (it != mapTable.end()) {
            iPrefix = it->second;
            continue;
        }
        emitData(iPrefix);
        if (iNext < 4096)
            mapTable[{iPrefix, k}] = iNext++;
        else
            ++iCodesWhenFull;
        iPrefix = k;
    }
    // The last prefix is still waiting when the pixels run out. Without this call the picture
    // would lack its final pixels. The end code follows at the current width, and the bits left
    // over are padded with zeros to a full byte.
    emitData(iPrefix);
    emit(257);
    if (iBits > 0)
        aucData.push_back(static_cast<uint8_t>(ulBits));
    // Data goes out in blocks of at most 255 bytes, each led by its length in one byte. A zero
    // length ends the picture and the semicolon ends the file.
    for (size_t i = 0; i < aucData.size(); i += 255) {
        size_t n = std::min<size_t>(255, aucData.size() - i);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), aucData.begin() + static_cast<long>(i), aucData.begin() + static_cast<long>(i + n));
    }
    out.push_back(0);
    out.push_back(';');
    return out;
}

}  // namespace

TEST(GifRead, MatchesGif2rgbOnImageMagickPictures)
{
    TempDir dir;
    std::string strSrc = dir.File("src.ppm");
    WriteNetpbm(strSrc, MakeTestPicture(203, 61, 3, 9));
    struct Case {
        const char* pszName;
        std::vector<std::string> astrOptions;
        bool bInterlaced;
    };
    const std::vector<Case> aCases = {
        {"256 colours", {"-colors", "256"}, false},
        {"interlaced", {"-colors", "64", "-interlace", "GIF"}, true},
        {"two colours", {"-colors", "2"}, false},
        {"GIF87a", {"-colors", "32"}, false},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pszName);
        std::string strGif = dir.File("c.gif");
        std::vector<std::string> astrArgv = {"convert", strSrc};
        astrArgv.insert(astrArgv.end(), c.astrOptions.begin(), c.astrOptions.end());
        // The case's name selects the output format here, so renaming the GIF87a case would
        // silently make it an ordinary GIF.
        astrArgv.push_back(std::string(c.pszName) == "GIF87a" ? "gif87:" + strGif : strGif);
        ASSERT_EQ(RunTool(astrArgv), 0);
        std::string strFile = ReadFile(strGif);
        // Byte 10 follows the 6 signature bytes and the 4 bytes of screen size. Its top bit says
        // that a global colour table is present.
        EXPECT_EQ((strFile[10] & 0x80) != 0, true);  // a global table
        Decoded d;
        Decode(strGif, d);
        ASSERT_NE(d.pucPicture, nullptr) << d.strStderr;
        EXPECT_EQ(d.iWidth, 203);
        EXPECT_EQ(d.iHeight, 61);
        EXPECT_EQ(d.iTransparent, -1);
        // Compared inside EXPECT_TRUE so that a failure does not print two strings of 203 * 61 * 3
        // = 37149 bytes.
        EXPECT_TRUE(d.Rgb() == ReferenceRgb(dir, strGif));
        int w = 0, h = 0;
        EXPECT_EQ(sizeofgif(vek::CommandLinePath(strGif), w, h), 0);
        EXPECT_EQ(w * 1000 + h, 203061);
    }
}

TEST(GifRead, LastPictureWithItsLocalTable)
{
    TempDir dir;
    ASSERT_EQ(RunTool({"convert", "-size", "24x9", "xc:red", dir.File("a.ppm")}), 0);
    ASSERT_EQ(RunTool({"convert", "-size", "24x9", "gradient:blue-yellow", "-colors", "16", dir.File("b.ppm")}), 0);
    std::string strGif = dir.File("two.gif");
    // The first picture is plain red and the second a gradient of 16 colours. A colour count of 16
    // and the message about local colours show that the second picture was returned with its own
    // table.
    ASSERT_EQ(RunTool({"convert", dir.File("a.ppm"), dir.File("b.ppm"), strGif}), 0);
    Decoded d;
    Decode(strGif, d);
    ASSERT_NE(d.pucPicture, nullptr);
    EXPECT_EQ(d.iColours, 16);
    EXPECT_NE(d.strStderr.find("gifread: local colors: 16\n"), std::string::npos);
    EXPECT_TRUE(d.Rgb() == ReferenceRgb(dir, strGif));
}

TEST(GifRead, TransparentIndexFromTheGraphicControl)
{
    TempDir dir;
    std::string strGif = dir.File("t.gif");
    ASSERT_EQ(RunTool({"convert", "-size", "20x10", "xc:white", "-fill", "red", "-draw", "rectangle 3,3 9,6",
                       "-transparent", "red", strGif}),
              0);
    Decoded d;
    Decode(strGif, d);
    ASSERT_NE(d.pucPicture, nullptr);
    ASSERT_GE(d.iTransparent, 0);
    // Row 4, column 5 lies inside the red rectangle, which spans columns 3 to 9 and rows 3 to 6.
    // Pixel 0 is white background.
    EXPECT_EQ(d.pucPicture[4 * 20 + 5], d.iTransparent);
    EXPECT_NE(d.pucPicture[0], d.iTransparent);
    EXPECT_TRUE(d.Rgb() == ReferenceRgb(dir, strGif));
    // The same extension with its flag bit clear gives no transparent index.
    std::string strFile = ReadFile(strGif);
    // The three bytes are the extension's introducer, its label and its block size of 4. The flags
    // byte comes next, and its lowest bit tells whether the transparent index is valid.
    size_t nExt = strFile.find("\x21\xF9\x04");
    ASSERT_NE(nExt, std::string::npos);
    strFile[nExt + 3] = static_cast<char>(strFile[nExt + 3] & ~1);
    WriteFile(strGif, strFile);
    Decoded d2;
    Decode(strGif, d2);
    ASSERT_NE(d2.pucPicture, nullptr);
    EXPECT_EQ(d2.iTransparent, -1);
}

TEST(GifRead, FullLzwTableWithoutClearCodes)
{
    const int w = 160, h = 120;
    Picture st = MakeTestPicture(w, h, 1, 21);
    std::vector<uint8_t> aucPixels(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            aucPixels[size_t(y) * w + x] = static_cast<uint8_t>(st.At(x, y, 0));
    TempDir dir;
    std::string strGif = dir.File("full.gif");
    int iCodesWhenFull = 0;
    WriteBytes(strGif, EncodeWithoutClears(w, h, aucPixels, iCodesWhenFull));
    // Makes sure that the picture really exercises the full table: more than 1000 codes have to be
    // sent after the last free entry is taken.
    EXPECT_GT(iCodesWhenFull, 1000);
    Decoded d;
    Decode(strGif, d);
    ASSERT_NE(d.pucPicture, nullptr) << d.strStderr;
    EXPECT_TRUE(std::equal(aucPixels.begin(), aucPixels.end(), d.pucPicture));
    // Checking against gif2rgb as well confirms that the encoder above writes a valid stream and
    // not merely one that this reader happens to accept.
    EXPECT_TRUE(d.Rgb() == ReferenceRgb(dir, strGif));
    EXPECT_EQ(d.strStderr, "");
}

TEST(GifRead, RefusalsAndSkippedBytes)
{
    TempDir dir;
    std::string strGif = dir.File("s.gif");
    ASSERT_EQ(RunTool({"convert", "-size", "8x8", "xc:green", strGif}), 0);
    const std::string strGood = ReadFile(strGif);
    struct Case {
        const char* pszName;
        std::string strFile;
        bool bDecodes;
        const char* pszMessage;
    };
    std::string strZero = strGood;
    strZero.insert(strGood.size() - 1, 1, '\0');  // a zero byte before the trailer
    std::string strVersion = strGood;
    strVersion[4] = '8';  // GIF88a
    std::string strNotGif = "PNG" + strGood.substr(3);
    std::string strBlock = strGood;
    strBlock[strGood.size() - 1] = 'x';  // an unknown block where the trailer was
    // The picture's descriptor claims 2000 x 2000 pixels (within the size
    // cap) for the few LZW bytes of an 8 x 8 picture: refused by its claim,
    // before its pixels are allocated or its data read.
    std::string strClaim = strGood;
    // The length is given because the descriptor contains zero bytes. It is the comma, left and
    // top of 0, then width and height of 8, low byte first. Offset 5 is the width, and D0 07 is
    // 0x07D0 = 2000.
    const std::string strDescriptor("\x2c\0\0\0\0\x08\0\x08\0", 9);
    const size_t uDescriptor = strClaim.find(strDescriptor);
    ASSERT_NE(uDescriptor, std::string::npos);
    strClaim.replace(uDescriptor + 5, 4, std::string("\xd0\x07\xd0\x07", 4));
    const Case aCases[] = {
        {"zero byte", strZero, true, ""},
        {"version", strVersion, false, "gifread: unknown GIF version number\n"},
        {"signature", strNotGif, false, "gifread: file is not a GIF file\n"},
        {"block type", strBlock, false, "gifread: illegal GIF block type\n"},
        {"claim", strClaim, false, "gifread: picture of 2000 x 2000 pixels is larger than its file holds\n"},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pszName);
        WriteFile(strGif, c.strFile);
        Decoded d;
        Decode(strGif, d);
        EXPECT_EQ(d.pucPicture != nullptr, c.bDecodes);
        EXPECT_NE(d.strStderr.find(c.pszMessage), std::string::npos) << d.strStderr;
        // Refusing a file for what it claims or contains leaves GIFfatal false. The cut file
        // below, where reading itself fails, turns it true.
        EXPECT_FALSE(GIFfatal());
    }
    // A file cut inside its picture data fails after the read-error message;
    // the failure is one the converters end on. The process goes on.
    WriteFile(strGif, strGood.substr(0, strGood.size() - 6));
    Decoded d;
    Decode(strGif, d);
    EXPECT_EQ(d.pucPicture, nullptr);
    EXPECT_EQ(d.strStderr, "gifread: error reading GIF data\n");
    EXPECT_TRUE(GIFfatal());
    int w = 0;
    int h = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(sizeofgif(vek::CommandLinePath(strGif), w, h), 0);  // the descriptor is whole
    EXPECT_EQ(sizeofgif(vek::CommandLinePath(dir.File("none.gif")), w, h), -1);
    // Only a plain file is read: a link at the name is not followed.
    ASSERT_EQ(symlink(strGif.c_str(), dir.File("link.gif").c_str()), 0);
    EXPECT_EQ(sizeofgif(vek::CommandLinePath(dir.File("link.gif")), w, h), -1);
    // Twelve bytes end one short of the 13 that the signature and the screen descriptor take, so
    // not even the size can be read.
    WriteFile(strGif, strGood.substr(0, 12));
    EXPECT_EQ(sizeofgif(vek::CommandLinePath(strGif), w, h), -1);
    // The three messages belong to the missing file, the link and the short file, in that order.
    // The first sizeofgif call succeeds and prints nothing.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "can't open input GIF file\ncan't open input GIF file\ngifread: error reading GIF data\n");
}
