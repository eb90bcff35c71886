// rgbout: an image file of the unit to an SGI image.
//
//   rgbout inImage.vek outImage.rgba [PercentAlpha]
//
// The third argument is accepted and not used.
#include "foundation/core/Confinement.h"
#include <cstdio>

#include "imageio/ImageResult.h"
#include "imageio/VekIO.h"
#include "tools/imagetools/ToolCommandLine.h"
#include "tools/imagetools/ToolSupport.h"

using namespace imagetools;

// The header of the input comes first because its width, height and depth size both the SGI image
// and the row buffers. Rows keep their number y on the way through. A bad row does not stop the
// conversion but makes the exit status a failure.
int main(int argc, char** argv)
{
    vek::ConfineProgram();
    const char* pszIn = nullptr;
    const char* pszOut = nullptr;
    ToolCommandLine line("Usage: %s inImage.vek outImage.rgba [PercentAlpha]\n");
    line.Text(pszIn).Text(pszOut);
    if (!line.Read(argc, argv))
        return line.Usage();
    VekIO in(vek::CommandLinePath(pszIn));
    int iWidth = 0, iHeight = 0, iDepth = 0, iByteFormat = 0;
    if (in.GetHeaderInfo(iWidth, iHeight, iDepth, iByteFormat) != k_iImageDone)
        return k_iStatusFailed;
    std::printf("iWidth=%diHeight=%diDepth=%diByteFormat=%d\n", iWidth, iHeight, iDepth, iByteFormat);

    // The image is stored uncompressed with one byte per sample, and the depth becomes its number
    // of channel planes.
    SgiHandle pImage(iopen(OpenOutput(pszOut), "w", SgiVerbatim(1), 3, static_cast<unsigned>(iWidth),
                           static_cast<unsigned>(iHeight), static_cast<unsigned>(iDepth)));
    if (!pImage) {
        std::printf("%s: could not open '%s' for write.\n", argv[0], pszOut);
        return k_iStatusFailed;
    }
    // putrow takes 16-bit samples even for a one-byte image. All four buffers exist whatever the
    // depth, since GetARow is handed all four pointers.
    std::vector<uint16_t> aausRow[4];
    for (auto& ausRow : aausRow) {
        if (!Allocate(ausRow, size_t(iWidth))) {
            std::printf("%s: not enough memory.\n", argv[0]);
            return k_iStatusFailed;
        }
    }
    const int iChannels = iDepth > 3 ? 4 : 3;
    bool bComplete = true;
    for (int y = 0; y < iHeight; ++y) {
        std::printf(" y=%d", y);
        int iRead = in.GetARow(y, aausRow[0].data(), aausRow[1].data(), aausRow[2].data(), aausRow[3].data());
        // A row counts as read only if the result equals the depth. Otherwise it is skipped and
        // the later rows are still tried.
        if (iRead != iDepth) {
            std::printf(" retVal=%d", iRead);
            bComplete = false;
            continue;
        }
        for (int z = 0; z < iChannels; ++z) {
            if (putrow(pImage.get(), aausRow[z].data(), static_cast<unsigned>(y), static_cast<unsigned>(z)) != 0)
                bComplete = false;
        }
    }
    std::printf("\n");
    // The close stands first in the condition so that it runs even after a row has failed, and an
    // error that shows only on closing is reported too.
    if (!CloseChecked(pImage) || !bComplete) {
        std::printf("%s: could not write all of '%s'.\n", argv[0], pszOut);
        return k_iStatusFailed;
    }
    return k_iStatusOk;
}
