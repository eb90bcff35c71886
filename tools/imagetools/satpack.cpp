// satpack: an ESD satellite image to the unit's compressed image file.
//
//   satpack -i in.esd -o out.vekc3 [-a percent] [-v]
//
// The percentage (above 100, 100 is taken off until it is 100 or less; -1,
// the default, means no alpha channel) gives the alpha of every colour but
// black, whose alpha is 0.
#include "foundation/core/Confinement.h"
#include <cstdio>
#include <memory>
#include <string>

#include "imageio/CompressedVEKIO3.h"
#include "imageio/EsdIn.h"
#include "imageio/ImageResult.h"
#include "tools/imagetools/EsdRows.h"
#include "tools/imagetools/ToolCommandLine.h"
#include "tools/imagetools/ToolSupport.h"

using namespace imagetools;

namespace {

constexpr const char* k_pszUsage =
    "usage: cmd [-i<input esd file>][-o<output vekc3 file>] [-a <Alpha: 0 to 100 or -1 (-1 means No alpha "
    "channel.)>][-v <ESD_TRUE>]..\n";

}  // namespace

int main(int argc, char** argv)
{
    vek::ConfineProgram();
    std::string strIn, strOut;
    int iPercent = -1;
    bool bVerbose = false;
    ToolCommandLine line(k_pszUsage, ToolCommandLine::k_eUsageOnError);
    line.Option('i', strIn).Option('o', strOut).Option('a', iPercent).Flag('v', bVerbose);
    if (!line.Read(argc, argv) || strIn.empty() || strOut.empty())
        return line.Usage();
    iPercent = FoldSatPercent(iPercent);
    const int iDepth = iPercent < 0 ? 3 : 4;
    const uint8_t ucAlpha = static_cast<uint8_t>(SatAlpha(iPercent));

    EsdIn esd(vek::CommandLinePath(strIn), bVerbose ? 1 : 0);
    int iWidth = 0, iHeight = 0;
    uint8_t aucPalette[768] = {};
    long alHist[256] = {};
    if (esd.GetImageInfo(iWidth, iHeight, aucPalette, alHist) != k_iImageDone) {
        std::printf("%s: Invalid input ESD file: %s\n", argv[0], strIn.c_str());
        return k_iStatusFailed;
    }
    // Pixels past the reader's line length are delivered as index 0.
    if (iWidth > k_iEsdLineSize)
        alHist[0] += long(iWidth - k_iEsdLineSize) * iHeight;
    auto pOut = std::make_unique<CompressedVEKIO3>(vek::CommandLinePath(strOut), 2);
    uint8_t aucTable[1024] = {};
    for (int i = 0; i < 256; ++i) {
        const uint8_t r = aucPalette[3 * i], g = aucPalette[3 * i + 1], b = aucPalette[3 * i + 2];
        aucTable[4 * i] = r;
        aucTable[4 * i + 1] = g;
        aucTable[4 * i + 2] = b;
        aucTable[4 * i + 3] = r + g + b == 0 ? 0 : ucAlpha;
    }
    // Rows are stored top row first (row order 1).
    if (pOut->PutHeaderInfo(iWidth, iHeight, iDepth, 1, 1, aucTable, alHist) != k_iImageDone) {
        std::printf("%s: Failed to output VEKC3 file:%s\n", argv[0], strOut.c_str());
        return k_iStatusFailed;
    }
    EsdRows lines(esd, iWidth);
    if (!lines.Allocate()) {
        std::printf("%s: not enough memory.\n", argv[0]);
        return k_iStatusFailed;
    }
    int iLastLine = -1;
    for (int n = lines.Next(); n >= 0 && n < iHeight; n = lines.Next()) {
        if (pOut->PutARow(lines.Indices()) != k_iImageDone)
            break;
        iLastLine = n;
    }
    pOut.reset();
    if (iLastLine < 0) {
        std::printf("%s: Not OK\n", strIn.c_str());
        return k_iStatusFailed;
    }
    if (iLastLine + 1 < iHeight) {
        std::printf("%s: unknown error\n", strIn.c_str());
        return k_iStatusFailed;
    }
    std::printf("%s: OK\n", strIn.c_str());
    return k_iStatusOk;
}
