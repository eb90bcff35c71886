// pixin: a TIFF image (RGB, grey or palette), or a rectangle of it, to the
// unit's image file, optionally with an alpha channel.
//
//   pixin inimage.tif image.rgb PercentAlpha [x y w h]
//
// x and y count from the left and from the bottom of the picture.
#include "foundation/core/Confinement.h"
#include <cstdio>
#include <memory>

#include <tiffio.h>

#include "imageio/ImageResult.h"
#include "imageio/TiffRead.h"
#include "imageio/VekIO.h"
#include "tools/imagetools/ToolCommandLine.h"
#include "tools/imagetools/ToolSupport.h"

using namespace imagetools;

namespace {

// Rows arrive top first for these orientations; the output is then pre-filled
// and each row placed by its number.
bool ArrivesTopFirst(TIFF* pTiff)
{
    uint16_t usOrientation = ORIENTATION_TOPLEFT;
    if (!TIFFGetField(pTiff, TIFFTAG_ORIENTATION, &usOrientation))
        return true;
    return usOrientation == 1 || usOrientation == 2 || usOrientation == 5 || usOrientation == 6;
}

}  // namespace

int main(int argc, char** argv)
{
    vek::ConfineProgram();
    const char* pszIn = nullptr;
    const char* pszOut = nullptr;
    int iPercent = 0;
    std::vector<int> aiCut;
    ToolCommandLine line("usage: pixin inimage.tif image.rgb PercentAlpha [x y w h]\n",
                         ToolCommandLine::k_eUsageOnError);
    line.Text(pszIn).Text(pszOut).Integer(iPercent).Optional().Integers(4, aiCut).NothingMore();
    if (!line.Read(argc, argv))
        return line.Usage();

    // The input is opened as every image tool opens one: never waiting on a
    // FIFO or device, and only a plain file is read.
    std::unique_ptr<TIFF, TiffCloser> pTiff(OpenTiffOver(OpenInput("pixin", pszIn), pszIn));
    if (!pTiff) {
        std::fprintf(stderr, "pixin: can't open %s\n", pszIn);
        return k_iStatusFailed;
    }
    TiffReader reader("pixin");
    uint32_t ulWidth = 0, ulLength = 0;
    if (!reader.GetImgSize(pTiff.get(), ulWidth, ulLength))
        return k_iStatusFailed;
    const int iWidth = static_cast<int>(ulWidth);
    const int iHeight = static_cast<int>(ulLength);
    Rect stCut{0, 0, iWidth, iHeight};
    if (!aiCut.empty())
        stCut = {aiCut[0], aiCut[1], aiCut[2], aiCut[3]};
    Rect stAsked = stCut;
    if (!ClipRect(stCut, iWidth, iHeight)) {
        std::fprintf(stderr, "pixin: %d %d %d %d is outside the %dx%d picture\n", stAsked.x, stAsked.y, stAsked.w,
                     stAsked.h, iWidth, iHeight);
        return k_iStatusFailed;
    }
    std::printf("Output image size will be: %dx%d at %d,%d\n", stCut.w, stCut.h, stCut.x, stCut.y);

    if (reader.GetBitsPerSample(pTiff.get()) < 0 || reader.GetSamplesPerPixel(pTiff.get()) < 0)
        return k_iStatusFailed;
    const bool bPrefill = ArrivesTopFirst(pTiff.get());

    const int iAlpha = PixinAlpha(iPercent);
    const int iDepth = iAlpha < 0 ? 3 : 4;
    VekIO out(vek::CommandLinePath(pszOut), 2, bPrefill ? 1 : 0, 0);
    if (out.PutHeaderInfo(stCut.w, stCut.h, iDepth, 1, 1) != k_iImageDone) {
        std::printf("%s: Failed to output VEK file:%s\n", argv[0], pszOut);
        return k_iStatusFailed;
    }
    ChannelRows rows;
    if (!rows.Allocate(size_t(stCut.w))) {
        std::printf("%s: not enough memory.\n", argv[0]);
        return k_iStatusFailed;
    }

    int iRowsWritten = 0;
    bool bWriteFailed = false;
    auto writeRow = [&](int iRow, const uint16_t* pusRed, const uint16_t* pusGreen, const uint16_t* pusBlue,
                        const uint16_t*) {
        if (iRow < stCut.y || iRow >= stCut.y + stCut.h || bWriteFailed)
            return;
        for (int k = 0; k < stCut.w; ++k) {
            const int x = stCut.x + k;
            uint8_t r = static_cast<uint8_t>(pusRed[x]);
            uint8_t g = static_cast<uint8_t>(pusGreen[x]);
            uint8_t b = static_cast<uint8_t>(pusBlue[x]);
            rows.aucRed[size_t(k)] = r;
            rows.aucGreen[size_t(k)] = g;
            rows.aucBlue[size_t(k)] = b;
            rows.aucAlpha[size_t(k)] = (r | g | b) == 0 ? 0 : static_cast<uint8_t>(iAlpha);
        }
        // Row n of PutNthRow counts from 1 at the bottom of the cut.
        if (out.PutNthRow(iRow - stCut.y + 1, rows.aucRed.data(), rows.aucGreen.data(), rows.aucBlue.data(),
                          rows.aucAlpha.data()) != k_iImageDone)
            bWriteFailed = true;
        else
            ++iRowsWritten;
    };
    if (reader.Gt(pTiff.get(), ulWidth, ulLength, writeRow) != k_iImageDone) {
        std::fprintf(stderr, "pixin: could not convert %s\n", pszIn);
        return k_iStatusFailed;
    }
    if (bWriteFailed) {
        std::printf("%s: could not write '%s'.\n", argv[0], pszOut);
        return k_iStatusFailed;
    }
    if (iRowsWritten != stCut.h) {
        std::fprintf(stderr, "pixin: only %d of %d rows of %s could be converted\n", iRowsWritten, stCut.h, pszIn);
        return k_iStatusFailed;
    }
    return k_iStatusOk;
}
