// TIFF reading against tiff2rgba on a matrix of files made by netpbm and
// libtiff's tools: 1/2/4/8-bit grey and palette, RGB, RGBA, 16-bit RGB,
// separate planes and orientations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>

#include "imageio/TiffRead.h"
#include "platform/sgiimage/SgiImage.h"
#include "platform/testsupport/TestSupport.h"

using namespace imagetest;

namespace {

// The engine's reading of a TIFF file by its path.
uint8_t* ReadTiff(const char* pszPath) { return GetTIFFImage(open(pszPath, O_RDONLY | O_CLOEXEC), pszPath); }

// A picture whose samples stay below iLevels, with iColours distinct colours
// at most (iChannels 1 grey, 3 colour, 4 colour with opaque alpha).
Picture MakeLevels(int w, int h, int iChannels, int iLevels)
{
    Picture st = MakeTestPicture(w, h, iChannels, 17);
    for (size_t i = 0; i < st.ausSamples.size(); ++i) {
        st.ausSamples[i] = static_cast<uint16_t>(st.ausSamples[i] % iLevels);
        // Samples are interleaved, so with four channels indices 3, 7, 11 and so on are alpha.
        // Forcing them to 255 undoes the modulo above, which would have made them vary.
        if (iChannels == 4 && i % 4 == 3)
            st.ausSamples[i] = 255;
    }
    // The grey maximum decides the bit depth pamtotiff picks: 4 levels give a maximum of 3, hence
    // 2 bits. Colour keeps 255 whatever iLevels is.
    st.iMaxVal = iChannels == 1 ? iLevels - 1 : 255;
    return st;
}

// Palette pictures: n colours drawn from a fixed list.
Picture MakePalette(int w, int h, int iColours)
{
    // The one-channel picture serves only as a source of numbers; each sample picks the colour of
    // one pixel.
    Picture st = MakeTestPicture(w, h, 1, 23);
    Picture stOut;
    stOut.iWidth = w;
    stOut.iHeight = h;
    stOut.iChannels = 3;
    for (uint16_t us : st.ausSamples) {
        // Colour 0 becomes (255, 5, 255) and colour 1 (37, 96, 254). Blue is 255 - c, so up to 256
        // colours stay distinct even where red or green repeat.
        int c = us % iColours;
        // Full intensity (65535 in the colour map) must come out as 255.
        stOut.ausSamples.insert(stOut.ausSamples.end(), {uint16_t(c == 0 ? 255 : (c * 37) % 256),
                                                         uint16_t((c * 91 + 5) % 256), uint16_t(255 - c)});
    }
    return stOut;
}

// tiff2rgba's picture as RGBA rows, top row first.
std::vector<uint8_t> Reference(const TempDir& dir, const std::string& strTiff, uint32_t& w, uint32_t& h)
{
    std::string strRef = dir.File("ref.tif");
    EXPECT_EQ(RunTool({"tiff2rgba", "-c", "none", strTiff, strRef}), 0);
    std::vector<uint8_t> aucRgba;
    TIFF* pTiff = TIFFOpen(strRef.c_str(), "r");
    // An empty vector tells the caller that there is no reference; w and h then keep the values
    // they came in with.
    if (pTiff == nullptr)
        return aucRgba;
    TIFFGetField(pTiff, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(pTiff, TIFFTAG_IMAGELENGTH, &h);
    uint16_t usSpp = 0;
    TIFFGetField(pTiff, TIFFTAG_SAMPLESPERPIXEL, &usSpp);
    EXPECT_EQ(usSpp, 4);
    // Widening w first makes the product size_t arithmetic, not 32-bit. Four samples of one byte
    // each make a pixel, so row y starts at y * w * 4.
    aucRgba.resize(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        TIFFReadScanline(pTiff, &aucRgba[size_t(y) * w * 4], y, 0);
    TIFFClose(pTiff);
    return aucRgba;
}

// Our picture (rows from the bottom) against tiff2rgba's (rows from the top), RGB only.
void ExpectSameAsReference(const TempDir& dir, const std::string& strTiff, const std::string& strTiffForReference)
{
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> aucRef = Reference(dir, strTiffForReference, w, h);
    // A failed ASSERT leaves only this helper, so the calling test goes on with its next case.
    ASSERT_FALSE(aucRef.empty());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    uint8_t* pucOurs = ReadTiff(strTiff.c_str());
    // Both captures must end before the next ASSERT can return: googletest aborts when a second
    // capture of the same stream starts. The text itself is dropped, as only the pixels matter
    // here.
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    ASSERT_NE(pucOurs, nullptr);
    int x = 0, y = 0, z = 0;
    // The call names no picture, so it has to follow the read whose size it is to give. z is
    // fetched because the signature wants it and is not checked.
    GetXYZ(x, y, z);
    ASSERT_EQ(uint32_t(x), w);
    ASSERT_EQ(uint32_t(y), h);
    int iMismatches = 0;
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c) {
            // Flips the row: with h = 13, reference row 0 is compared with our row 12, and
            // reference row 12 with our row 0.
            const uint8_t* pOurs = pucOurs + (size_t(h - 1 - r) * w + c) * 4;
            const uint8_t* pRef = &aucRef[(size_t(r) * w + c) * 4];
            // Our alpha must be 255 for every layout, those without alpha included. The
            // reference's alpha is not compared.
            iMismatches += pOurs[0] != pRef[0] || pOurs[1] != pRef[1] || pOurs[2] != pRef[2] || pOurs[3] != 255;
        }
    EXPECT_EQ(iMismatches, 0);
    // The pixel buffer belongs to the caller and is released with free, not delete[].
    std::free(pucOurs);
}

}  // namespace

TEST(TiffRead, MatchesTiff2rgba)
{
    struct Case {
        const char* pszName;
        Picture stPicture;
        std::vector<std::string> astrOptions;
        bool bSeparate;
        int iOrientation;  // 0: leave the tag as written
    };
    // A width of 67 leaves unused bits at the end of packed lines. At 1 bit a line takes 9 bytes
    // with 5 bits over, at 2 bits 17 bytes with 2 over, at 4 bits 34 bytes with 4 over. A reader
    // that ran on into the next line without skipping them would shift the rows.
    const int w = 67, h = 13;
    // The index size is not forced: the option lists the sizes allowed and pamtotiff takes the
    // smallest that holds the colours. That is why the depth in a palette case's name follows from
    // its colour count, 16 colours for 4 bits and 200 for 8.
    const std::vector<Case> aCases = {
        {"grey 1-bit", MakeLevels(w, h, 1, 2), {"-minisblack"}, false, 0},
        {"grey 1-bit min-is-white", MakeLevels(w, h, 1, 2), {"-miniswhite"}, false, 0},
        {"grey 2-bit", MakeLevels(w, h, 1, 4), {"-minisblack"}, false, 0},
        {"grey 4-bit", MakeLevels(w, h, 1, 16), {"-minisblack"}, false, 0},
        {"grey 8-bit", MakeLevels(w, h, 1, 256), {"-minisblack"}, false, 0},
        {"palette 1-bit", MakePalette(w, h, 2), {"-indexbits=1,2,4,8"}, false, 0},
        {"palette 2-bit", MakePalette(w, h, 4), {"-indexbits=1,2,4,8"}, false, 0},
        {"palette 4-bit", MakePalette(w, h, 16), {"-indexbits=1,2,4,8"}, false, 0},
        {"palette 8-bit", MakePalette(w, h, 200), {"-indexbits=1,2,4,8"}, false, 0},
        {"rgb", MakeLevels(w, h, 3, 256), {"-truecolor"}, false, 0},
        {"rgba", MakeLevels(w, h, 4, 256), {"-truecolor"}, false, 0},
        {"rgb separate planes", MakeLevels(w, h, 3, 256), {"-truecolor"}, true, 0},
        {"rgba separate planes", MakeLevels(w, h, 4, 256), {"-truecolor"}, true, 0},
        {"grey bottom-left", MakeLevels(w, h, 1, 256), {"-minisblack"}, false, 4},
        {"rgb bottom-left", MakeLevels(w, h, 3, 256), {"-truecolor"}, true, 4},
        {"palette 4-bit bottom-left", MakePalette(w, h, 16), {"-indexbits=1,2,4,8"}, false, 4},
    };
    TempDir dir;
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pszName);
        std::string strPnm = dir.File(c.stPicture.iChannels == 1 ? "in.pgm" : "in.pnm");
        WriteNetpbm(strPnm, c.stPicture);
        std::string strTiff = dir.File("in.tif");
        std::vector<std::string> astrArgv = {"pamtotiff"};
        astrArgv.insert(astrArgv.end(), c.astrOptions.begin(), c.astrOptions.end());
        astrArgv.push_back(strPnm);
        // pamtotiff writes to standard output, which RunTool sends to strTiff. The file is
        // replaced for each case, so no tag or plane layout carries over from the case before.
        ASSERT_EQ(RunTool(astrArgv, strTiff), 0);
        if (c.bSeparate) {
            // tiffcp needs an output apart from its input. Moving the result over strTiff lets the
            // steps below use one name for both layouts.
            ASSERT_EQ(RunTool({"tiffcp", "-p", "separate", strTiff, dir.File("sep.tif")}), 0);
            std::rename(dir.File("sep.tif").c_str(), strTiff.c_str());
        }
        if (c.iOrientation != 0) {
            // Tag 274 is the orientation. Only the tag changes, not the stored rows, so with 4 the
            // first scan line becomes the bottom row and the picture is read upside down compared
            // with the untouched file.
            ASSERT_EQ(RunTool({"tiffset", "-s", "274", std::to_string(c.iOrientation), strTiff}), 0);
        }
        ExpectSameAsReference(dir, strTiff, strTiff);
    }
}

TEST(TiffRead, OrientationsOutsideTopLeftAndBottomLeftAreReadAsThoseTwo)
{
    TempDir dir;
    WriteNetpbm(dir.File("in.ppm"), MakeLevels(31, 9, 3, 256));
    // Orientations 2 and 3 also mirror left and right. The reader keeps only the vertical part: 2
    // is read as 1 (top-left) and 3 as 4 (bottom-left), each with a warning.
    for (auto [iOrientation, iActsAs, pszWarning] : {std::tuple{2, 1, "Warning, using top-left orientation.\n"},
                                                     std::tuple{3, 4, "Warning, using bottom-left orientation.\n"}}) {
        SCOPED_TRACE(iOrientation);
        // The reference needs a file of its own, with the same pixels but the tag that the reader
        // falls back to. With the original tag in both files, tiff2rgba would be judging an
        // orientation the reader does not follow.
        std::string strRef = dir.File("ref-orient.tif");
        std::string strTiff = dir.File("orient.tif");
        ASSERT_EQ(RunTool({"pamtotiff", "-truecolor", dir.File("in.ppm")}, strRef), 0);
        ASSERT_EQ(RunTool({"pamtotiff", "-truecolor", dir.File("in.ppm")}, strTiff), 0);
        ASSERT_EQ(RunTool({"tiffset", "-s", "274", std::to_string(iActsAs), strRef}), 0);
        ASSERT_EQ(RunTool({"tiffset", "-s", "274", std::to_string(iOrientation), strTiff}), 0);
        ExpectSameAsReference(dir, strTiff, strRef);
        TIFF* pTiff = TIFFOpen(strTiff.c_str(), "r");
        ASSERT_NE(pTiff, nullptr);
        TiffReader reader("pixin");
        // Capture begins after TIFFOpen, so the exact comparison below sees just what
        // SetOrientation prints.
        testing::internal::CaptureStderr();
        int iFirst = reader.SetOrientation(pTiff, 9);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), pszWarning);
        // The result is the row, counted from the bottom, where the first scan line goes: 9 - 1 =
        // 8 for top-left, 0 for bottom-left.
        EXPECT_EQ(iFirst, iActsAs == 1 ? 8 : 0);
        // The reader remembers the orientation it acts on, not the one in the tag.
        EXPECT_EQ(reader.Orientation(), iActsAs);
        TIFFClose(pTiff);
    }
}

TEST(TiffRead, ConvertersGetRowsAndIndicesThroughTheirOwnWriter)
{
    TempDir dir;
    Picture st = MakePalette(10, 4, 4);
    WriteNetpbm(dir.File("p.ppm"), st);
    std::string strTiff = dir.File("p.tif");
    ASSERT_EQ(RunTool({"pamtotiff", "-indexbits=1,2,4,8", dir.File("p.ppm")}, strTiff), 0);
    TIFF* pTiff = TIFFOpen(strTiff.c_str(), "r");
    ASSERT_NE(pTiff, nullptr);
    TiffReader reader("pixpack");
    // Four colours fit in 2 bits, so this also proves the file has the packed layout that the
    // index check further down relies on.
    EXPECT_EQ(reader.GetBitsPerSample(pTiff), 2);
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(reader.GetImgSize(pTiff, w, h));
    std::vector<int> aiRows;
    int iRedMismatches = 0;
    // Rows arrive numbered from the bottom while the picture counts from the top: iRow 3 of 4 is
    // picture row 0. The samples are already scaled to 8 bits, and alpha is 255 although a palette
    // file has none.
    auto writer = [&](int iRow, const uint16_t* pusR, const uint16_t*, const uint16_t*, const uint16_t* pusA) {
        aiRows.push_back(iRow);
        for (uint32_t x = 0; x < w; ++x)
            iRedMismatches += pusR[x] != st.At(int(x), int(h) - 1 - iRow, 0) || pusA[x] != 255;
    };
    ASSERT_EQ(reader.Gt(pTiff, w, h, writer), 1);
    EXPECT_EQ(aiRows, (std::vector<int>{3, 2, 1, 0}));  // top-left: the first scan line is the top row
    EXPECT_EQ(iRedMismatches, 0);
    // The palette indices of a 2-bit scan line, one byte each.
    uint16_t *pusRed = nullptr, *pusGreen = nullptr, *pusBlue = nullptr;
    // The three maps belong to libtiff and last only while the file is open, so TIFFClose has to
    // wait until the lookups are done.
    ASSERT_TRUE(TIFFGetField(pTiff, TIFFTAG_COLORMAP, &pusRed, &pusGreen, &pusBlue));
    std::vector<uint8_t> aucIndices(w);
    ASSERT_TRUE(TiffReader::ReadIndexScanline(pTiff, 1, 2, w, aucIndices.data()));
    for (uint32_t x = 0; x < w; ++x) {
        // Must be an ASSERT: a 2-bit map has 4 entries, and a larger index would read past its end
        // on the next line.
        ASSERT_LT(aucIndices[x], 4);
        EXPECT_EQ(TiffReader::ScaleColormapValue(pusRed[aucIndices[x]]), st.At(int(x), 1, 0));
    }
    TIFFClose(pTiff);
    // These values pin down the scaling as dropping the low byte: 65280 / 256 = 255 and 32768 /
    // 256 = 128. Dividing by 257 would turn 65280 into 254.
    EXPECT_EQ(TiffReader::ScaleColormapValue(65280), 255);
    EXPECT_EQ(TiffReader::ScaleColormapValue(32768), 128);
    EXPECT_EQ(TiffReader::ScaleColormapValue(65535), 255);
}

// Rows written into an SGI image through the reader's output image, read
// back by netpbm's sgitopnm: colour always, alpha where the image has a
// fourth channel.
TEST(TiffRead, RowsGoIntoTheOutputImage)
{
    TempDir dir;
    const int w = 23, h = 7;
    for (int iChannels : {3, 4}) {
        SCOPED_TRACE(iChannels);
        // Alpha is left as MakeTestPicture made it, not forced to 255 as in MakeLevels, so the
        // fourth channel is tested with the picture's own values.
        Picture st = MakeTestPicture(w, h, iChannels, 31);
        st.iMaxVal = 255;
        WriteNetpbm(dir.File("in.pam"), st);
        const std::string strTiff = dir.File("in.tif");
        ASSERT_EQ(RunTool({"pamtotiff", "-truecolor", dir.File("in.pam")}, strTiff), 0);
        TIFF* pTiff = TIFFOpen(strTiff.c_str(), "r");
        ASSERT_NE(pTiff, nullptr);
        TiffReader reader("fromtiff");
        uint32_t ulWidth = 0, ulLength = 0;
        ASSERT_TRUE(reader.GetImgSize(pTiff, ulWidth, ulLength));
        EXPECT_EQ(reader.PutARowFile(0, nullptr, nullptr, nullptr, nullptr), -1);  // no output image yet
        const std::string strSgi = dir.File("out.sgi");
        // The image takes over the descriptor, so the test does not close it itself.
        SgiImage* pOut = SgiImage::CreateFd(open(strSgi.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644),
                                            SgiRle(1), 3, w, h, unsigned(iChannels));
        ASSERT_NE(pOut, nullptr);
        // The reader only borrows the image. The test closes and deletes it below, after which
        // this reader must write no more rows.
        reader.SetOutputImage(pOut);
        int iFailed = 0;
        // The writer returns nothing to Gt, so a row that fails to be written would go unnoticed;
        // iFailed carries that result out.
        ASSERT_EQ(reader.Gt(pTiff, ulWidth, ulLength,
                            [&](int iRow, const uint16_t* pusR, const uint16_t* pusG, const uint16_t* pusB,
                                const uint16_t* pusA) { iFailed += reader.PutARowFile(iRow, pusR, pusG, pusB, pusA) != 0; }),
                  1);
        TIFFClose(pTiff);
        EXPECT_EQ(iFailed, 0);
        // Close has to come before sgitopnm runs, because a run-length file gets its row tables
        // only then. Its result is checked since a write can fail as late as this.
        EXPECT_EQ(pOut->Close(), 0);
        delete pOut;
        ASSERT_EQ(RunTool({"sgitopnm", strSgi}, dir.File("rgb.ppm")), 0);
        Picture stRgb;
        ASSERT_TRUE(ReadNetpbm(dir.File("rgb.ppm"), stRgb));
        ASSERT_EQ(stRgb.iWidth, w);
        ASSERT_EQ(stRgb.iHeight, h);
        int iMismatches = 0;
        // Both pictures have their top row first, so no flip is needed; a mistake in the row
        // numbers handed to PutARowFile would show up as mismatches.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    iMismatches += stRgb.At(x, y, c) != st.At(x, y, c);
        if (iChannels == 4) {
            ASSERT_EQ(RunTool({"sgitopnm", "-channel=3", strSgi}, dir.File("alpha.pgm")), 0);
            Picture stAlpha;
            ASSERT_TRUE(ReadNetpbm(dir.File("alpha.pgm"), stAlpha));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    iMismatches += stAlpha.At(x, y, 0) != st.At(x, y, 3);
        }
        EXPECT_EQ(iMismatches, 0);
    }
}

TEST(TiffRead, UnsupportedLayoutsFailWithTheCallersPrefix)
{
    TempDir dir;
    std::string strTiff = dir.File("g12.tif");
    WriteNetpbm(dir.File("g.pgm"), MakeLevels(8, 2, 1, 256));
    ASSERT_EQ(RunTool({"pamtotiff", "-minisblack", dir.File("g.pgm")}, strTiff), 0);
    // Tag 258 is the bits per sample. The samples stay 8 bits wide and only the tag claims 12,
    // which is enough because the layout is refused before any row is converted.
    ASSERT_EQ(RunTool({"tiffset", "-s", "258", "12", strTiff}), 0);
    // The reader reports the layout and fails; the process goes on.
    TIFF* pTiff = TIFFOpen(strTiff.c_str(), "r");
    ASSERT_NE(pTiff, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(TiffReader("pixin").GetBitsPerSample(pTiff), -1);
    // Gt makes the same depth check itself and returns 0, so a caller that skips GetBitsPerSample
    // is still stopped. Each of the two calls prints its own line, which is why the message is
    // expected twice.
    EXPECT_EQ(TiffReader("pixin").Gt(pTiff, 8, 2,
                                     [](int, const uint16_t*, const uint16_t*, const uint16_t*, const uint16_t*) {
                                         ADD_FAILURE() << "a row was converted";
                                     }),
              0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "pixin: Can't handle 12-bit pictures\npixin: Can't handle 12-bit pictures\n");
    TIFFClose(pTiff);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReadTiff(strTiff.c_str()), nullptr);
    std::string strErr = testing::internal::GetCapturedStderr();
    // The text is not needed, but the capture must end here, or the next CaptureStdout would abort
    // the test program.
    testing::internal::GetCapturedStdout();
    // GetTIFFImage uses a prefix of its own, "fromtiff". A search rather than an exact match
    // leaves room for other messages on the stream.
    EXPECT_NE(strErr.find("fromtiff: Can't handle 12-bit pictures\n"), std::string::npos) << strErr;
    testing::internal::CaptureStdout();
    // The failed open passes -1 on as the descriptor. This error goes to standard output, unlike
    // the layout errors above.
    EXPECT_EQ(ReadTiff(dir.File("none.tif").c_str()), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("PE|GetTIFFImage|Bad Image File name:"), std::string::npos);
}

// The engine's reader takes sizes through the same checks as the converters
// (whose files shorter than their strips are tested with the tools).
TEST(TiffRead, SizesBeyondTheLimitsAreRefusedBeforeAnythingIsAllocated)
{
    TempDir dir;
    WriteNetpbm(dir.File("g.pgm"), MakeLevels(8, 2, 1, 256));
    const std::string strTiff = dir.File("wide.tif");
    ASSERT_EQ(RunTool({"pamtotiff", "-minisblack", dir.File("g.pgm")}, strTiff), 0);
    // Tag 256 is the width. 4000000000 still fits in 32 unsigned bits but is beyond a signed int,
    // and at 4 bytes a pixel the 2 rows would need 32000000000 bytes.
    ASSERT_EQ(RunTool({"tiffset", "-s", "256", "4000000000", strTiff}), 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReadTiff(strTiff.c_str()), nullptr);
    const std::string strErr = testing::internal::GetCapturedStderr();
    // The size line must be absent from standard output: the refusal comes before the reader gets
    // as far as reporting a size.
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("|Image X="), std::string::npos);
    // The width must be printed as unsigned; read as a signed int it would come out negative.
    EXPECT_NE(strErr.find("fromtiff: Can't handle 4000000000 x 2 pictures\n"), std::string::npos) << strErr;
}
