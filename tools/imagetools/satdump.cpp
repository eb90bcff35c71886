// satdump: an ESD satellite image to a run-length coded SGI image,
// optionally with a constant alpha channel.
//
//   satdump infile.esd outfile.rgb [%Alpha]
#include "foundation/core/Confinement.h"
#include <cstdio>

#include "imageio/EsdIn.h"
#include "imageio/ImageResult.h"
#include "tools/imagetools/EsdRows.h"
#include "tools/imagetools/ToolCommandLine.h"
#include "tools/imagetools/ToolSupport.h"

using namespace imagetools;

namespace {

// Not a plain printf format: the program name replaces %s, while the percent sign in [%Alpha] has
// to come out as it stands.
constexpr const char* k_pszUsage =
    "Usage: %s: infile.esd outfile.rgb [%Alpha]\n"
    "Alpha: 0 to 100 or -1 (-1 means No alpha channel.)\n";

}  // namespace

// The ESD header supplies the size and the palette, then each line of palette indices is expanded
// into three colour planes, one putrow call per plane. The output is opened only after the header
// has been accepted and the buffers allocated, so earlier failures do not touch it.
int main(int argc, char** argv)
{
    vek::ConfineProgram();
    const char* pszIn = nullptr;
    const char* pszOut = nullptr;
    int iPercent = -1;
    ToolCommandLine line(k_pszUsage);
    line.Text(pszIn).Text(pszOut).Optional().Integer(iPercent);
    if (!line.Read(argc, argv))
        return line.Usage();
    // Folding has to come before the sign test and the alpha calculation: 150 becomes 50, which
    // gives alpha 127 and depth 4, while -1 stays negative and gives depth 3.
    iPercent = FoldSatPercent(iPercent);
    const int iDepth = iPercent < 0 ? 3 : 4;
    const uint16_t usAlpha = static_cast<uint8_t>(SatAlpha(iPercent));

    EsdIn esd(vek::CommandLinePath(pszIn), 1);
    int iWidth = 0, iHeight = 0;
    // 256 entries of three bytes, red, green and blue, so each possible index byte has an entry.
    uint8_t aucPalette[768] = {};
    long alHist[256] = {};
    if (esd.GetImageInfo(iWidth, iHeight, aucPalette, alHist) != k_iImageDone) {
        std::printf("%s: Invalid input ESD file: %s\n", argv[0], pszIn);
        return k_iStatusFailed;
    }
    std::vector<uint16_t> ausRow, ausAlpha;
    EsdRows lines(esd, iWidth);
    if (!Allocate(ausRow, size_t(iWidth)) || !lines.Allocate() ||
        (iDepth == 4 && !Allocate(ausAlpha, size_t(iWidth), usAlpha))) {
        std::printf("%s: not enough memory.\n", argv[0]);
        return k_iStatusFailed;
    }
    SgiHandle pImage(iopen(OpenOutput(pszOut), "w", SgiRle(1), 3, static_cast<unsigned>(iWidth),
                           static_cast<unsigned>(iHeight), static_cast<unsigned>(iDepth)));
    if (!pImage) {
        std::printf("%s: Failed to output RGB(A) file:%s\n", argv[0], pszOut);
        return k_iStatusFailed;
    }
    int iLines = 0;
    bool bWritten = true;
    // A negative number ends the input, and a number at or past the height ends the loop before it
    // could give a row outside the image.
    for (int n = lines.Next(); n >= 0 && n < iHeight; n = lines.Next()) {
        // The first ESD line is the top row.
        const unsigned uRow = static_cast<unsigned>(iHeight - n - 1);
        const uint8_t* pucIndex = lines.Indices();
        // With z as the channel, index 10 takes bytes 30, 31 and 32 of the palette in turn.
        for (unsigned z = 0; z < 3; ++z) {
            for (int x = 0; x < iWidth; ++x)
                ausRow[size_t(x)] = aucPalette[3 * pucIndex[x] + z];
            // putrow stands before the && so that it is called even when an earlier write has
            // failed.
            bWritten = putrow(pImage.get(), ausRow.data(), uRow, z) == 0 && bWritten;
        }
        if (iDepth == 4)
            bWritten = putrow(pImage.get(), ausAlpha.data(), uRow, 3) == 0 && bWritten;
        ++iLines;
    }
    if (!CloseChecked(pImage) || !bWritten) {
        std::printf("%s: could not write '%s'.\n", argv[0], pszOut);
        return k_iStatusFailed;
    }
    // Tested after the close, so the lines that did arrive are in the file although the status is
    // a failure.
    if (iLines < iHeight) {
        std::printf("%s: %s ends after %d of %d lines.\n", argv[0], pszIn, iLines, iHeight);
        return k_iStatusFailed;
    }
    return k_iStatusOk;
}
