// rgbin: an SGI image to the unit's image file, optionally with a constant
// alpha channel.
//
//   rgbin inImage.rgb outImage.vek [PercentAlpha]
#include "foundation/core/Confinement.h"
#include <cstdio>

#include "imageio/ImageResult.h"
#include "imageio/VekIO.h"
#include "tools/imagetools/ToolCommandLine.h"
#include "tools/imagetools/ToolSupport.h"

using namespace imagetools;

namespace {

// Without a percentage no alpha value is set; the trace line shows -1.
constexpr int k_iNoAlpha = -1;

}  // namespace

// The input is opened and the row buffers are allocated before the percentage is parsed, and the
// output object comes last, so a bad argument or an unreadable input ends the program before any
// output is begun. After that each row goes from the reader through the shared channel buffers to
// the writer.
int main(int argc, char** argv)
{
    vek::ConfineProgram();
    const char* pszIn = nullptr;
    const char* pszOut = nullptr;
    // The percentage is read once the input is known to open.
    const char* pszPercent = nullptr;
    ToolCommandLine line("Usage: %s inImage.rgb outImage.vek [PercentAlpha]\n");
    line.Text(pszIn).Text(pszOut).Optional().Text(pszPercent);
    if (!line.Read(argc, argv))
        return line.Usage();
    // A negative descriptor gives a null handle, so a failed open and a rejected image end in the
    // same message.
    const int iIn = OpenInput(argv[0], pszIn);
    SgiHandle pImage(iIn >= 0 ? SgiImage::OpenReadFd(iIn) : nullptr);
    if (!pImage) {
        std::printf("%s: could not open '%s' for read.\n", argv[0], pszIn);
        return k_iStatusFailed;
    }
    const int iWidth = pImage->XSize();
    const int iHeight = pImage->YSize();
    // Declared after the handle, so the reader is destroyed before the image it was built on.
    SgiRowReader reader(pImage.get());
    ChannelRows rows;
    if (!reader.Allocate() || !rows.Allocate(size_t(iWidth))) {
        std::printf("%s: not enough memory.\n", argv[0]);
        return k_iStatusFailed;
    }

    int iAlpha = k_iNoAlpha;
    int iStaticAlpha = 0;
    int iDepth = reader.HasAlpha() ? 4 : 3;
    // A percentage overrides the channels of the input: 50 gives alpha 127 and depth 4, while -1
    // gives -2 and depth 3 even if the image has an alpha channel. Without one, the depth follows
    // the input.
    if (pszPercent != nullptr) {
        int iPercent = 0;
        if (!ParseInteger(pszPercent, iPercent))
            return line.Usage();
        iAlpha = RgbinAlpha(iPercent);
        iStaticAlpha = iAlpha >= 0 ? 1 : 0;
        iDepth = iAlpha >= 0 ? 4 : 3;
    }
    std::printf("iAlpha: %d, iOutputColorLen: %d,  iStaticAlpha: %d\n", iAlpha, iDepth, iStaticAlpha);

    VekIO out(vek::CommandLinePath(pszOut), 2, 0, 0);
    if (out.PutHeaderInfo(iWidth, iHeight, iDepth, 1, 1) != k_iImageDone) {
        std::printf("rgbin: header info could not be written.\n");
        return k_iStatusFailed;
    }
    if (iStaticAlpha)
        rows.aucAlpha.assign(size_t(iWidth), static_cast<uint8_t>(iAlpha));
    // The reader gets the alpha buffer only when the image's own alpha is kept. A constant alpha
    // is filled in once, before the loop, and must stay unchanged for every row.
    uint8_t* pucAlphaIn = iDepth == 4 && !iStaticAlpha ? rows.aucAlpha.data() : nullptr;
    for (int y = 0; y < iHeight; ++y) {
        if (!reader.ReadRow(y, rows.aucRed.data(), rows.aucGreen.data(), rows.aucBlue.data(), pucAlphaIn)) {
            std::printf("%s: could not read row %d of '%s'.\n", argv[0], y, pszIn);
            return k_iStatusFailed;
        }
        if (out.PutARow(rows.aucRed.data(), rows.aucGreen.data(), rows.aucBlue.data(), rows.aucAlpha.data()) !=
            k_iImageDone) {
            std::printf("%s: could not write '%s'.\n", argv[0], pszOut);
            return k_iStatusFailed;
        }
    }
    return k_iStatusOk;
}
