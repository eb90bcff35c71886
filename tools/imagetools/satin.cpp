// satin: an ESD satellite image to the unit's image file, optionally with a
// constant alpha channel.
//
//   satin infile.esd outfile.vek [%Alpha]
#include "foundation/core/Confinement.h"
#include <cstdio>

#include "imageio/EsdIn.h"
#include "imageio/ImageResult.h"
#include "imageio/VekIO.h"
#include "tools/imagetools/EsdRows.h"
#include "tools/imagetools/ToolCommandLine.h"
#include "tools/imagetools/ToolSupport.h"

using namespace imagetools;

namespace {

constexpr const char* k_pszUsage =
    "Usage: %s: infile.esd outfile.vek [%Alpha]\n"
    "Alpha: 0 to 100 or -1 (-1 means No alpha channel.)\n";

}  // namespace

// Palette indices from each ESD line become separate red, green and blue rows, which are written
// by row number because the lines arrive from the top down. The header must be written before the
// first row. A failed row write ends the program at once, whereas a short input is noticed only
// after the loop.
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
    // The fold leaves negative values negative, so the later test for an alpha channel can rely on
    // the sign: 250 becomes 50, and -1 stays -1.
    iPercent = FoldSatPercent(iPercent);

    EsdIn esd(vek::CommandLinePath(pszIn), 1);
    int iWidth = 0, iHeight = 0;
    uint8_t aucPalette[768] = {};
    long alHist[256] = {};
    if (esd.GetImageInfo(iWidth, iHeight, aucPalette, alHist) != k_iImageDone) {
        std::printf("%s: Invalid input ESD file: %s\n", argv[0], pszIn);
        return k_iStatusFailed;
    }
    const bool bAlpha = iPercent >= 0;
    const uint8_t ucAlpha = static_cast<uint8_t>(SatAlpha(iPercent));
    ChannelRows rows;
    EsdRows lines(esd, iWidth);
    if (!rows.Allocate(size_t(iWidth)) || !lines.Allocate()) {
        std::printf("%s: not enough memory.\n", argv[0]);
        return k_iStatusFailed;
    }
    // The alpha row is filled once and the loop leaves it alone. It is filled even without an
    // alpha channel, because PutNthRow is passed all four buffers; the depth of 3 in the header
    // then says that there is no alpha.
    rows.aucAlpha.assign(rows.aucAlpha.size(), ucAlpha);

    VekIO out(vek::CommandLinePath(pszOut), 2, 1, 0);
    if (out.PutHeaderInfo(iWidth, iHeight, bAlpha ? 4 : 3, 1, 1) != k_iImageDone) {
        std::printf("%s: Failed to output VEK file:%s\n", argv[0], pszOut);
        return k_iStatusFailed;
    }
    int iLines = 0;
    for (int n = lines.Next(); n >= 0 && n < iHeight; n = lines.Next()) {
        const uint8_t* pucIndex = lines.Indices();
        for (int x = 0; x < iWidth; ++x) {
            const int i = pucIndex[x];
            rows.aucRed[size_t(x)] = aucPalette[3 * i];
            rows.aucGreen[size_t(x)] = aucPalette[3 * i + 1];
            rows.aucBlue[size_t(x)] = aucPalette[3 * i + 2];
        }
        // The first ESD line is the top row.
        if (out.PutNthRow(iHeight - n, rows.aucRed.data(), rows.aucGreen.data(), rows.aucBlue.data(),
                          rows.aucAlpha.data()) != k_iImageDone) {
            std::printf("%s: could not write '%s'.\n", argv[0], pszOut);
            return k_iStatusFailed;
        }
        // Counted only after a successful write, so the total can be compared with the height to
        // detect an input that ends early.
        ++iLines;
    }
    if (iLines < iHeight) {
        std::printf("%s: %s ends after %d of %d lines.\n", argv[0], pszIn, iLines, iHeight);
        return k_iStatusFailed;
    }
    return k_iStatusOk;
}
