// rgbcrop: cuts a rectangle, given by its centre and size, out of an SGI
// image and writes it as the unit's image file.
//
//   rgbcrop [-a alpha_value] -i in.rgb -o out.vek -X CenterX -Y CenterY -W Width -H Height
//
// The centre counts from the left and from the bottom. A cut that passes the
// right (top) edge takes the whole width (height); one that starts left of
// (below) the picture is cut at its edge.
#include "foundation/core/Confinement.h"
#include <cstdio>
#include <string>

#include "imageio/ImageResult.h"
#include "imageio/VekIO.h"
#include "tools/imagetools/ToolCommandLine.h"
#include "tools/imagetools/ToolSupport.h"

using namespace imagetools;

namespace {

constexpr int k_iNoAlpha = -1;

constexpr const char* k_pszUsage =
    "\n"
    "Usage: rgbcrop [-a alpha_value] -i inImage.vek -o outImage.vek -X InputCenterX -Y InputCenterY "
    "-W OutputWidth -H OutputHeight\n"
    "\tThe valid range for alpha_value is 0 to 255, -1 will strip the alpha and produce a 3 channel image.\n"
    "\n";

// Fits one side of the cut: a cut that passes the far edge becomes the
// whole side, and a start before the picture is cut off.
void FitSide(int& iStart, int& iSize, int iImageSize, const char* pszStart, const char* pszSize,
             const char* pszImageSize, const char* pszDefault)
{
    if (long(iStart) + iSize > iImageSize) {
        std::fprintf(stderr, "%s%d%s%d%s%d\n", pszStart, iStart, pszSize, iSize, pszImageSize, iImageSize);
        std::fprintf(stderr, "%s%d\n", pszDefault, iImageSize);
        iStart = 0;
        iSize = iImageSize;
    }
    if (iStart < 0) {
        iSize += iStart;
        iStart = 0;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    vek::ConfineProgram();
    std::string strIn, strOut;
    int iAlpha = k_iNoAlpha;
    bool bAlphaGiven = false;
    int iCenterX = 0, iCenterY = 0, iOutWidth = 0, iOutHeight = 0;
    ToolCommandLine line(k_pszUsage);
    line.Option('a', iAlpha, &bAlphaGiven)
        .Option('i', strIn)
        .Required()
        .Option('o', strOut)
        .Required()
        .Option('X', iCenterX)
        .Required()
        .Option('Y', iCenterY)
        .Required()
        .Option('W', iOutWidth)
        .Required()
        .Option('H', iOutHeight)
        .Required();
    if (!line.Read(argc, argv))
        return line.Usage();

    SgiHandle pImage(iopen(OpenInput(argv[0], strIn.c_str()), "r"));
    if (!pImage) {
        std::printf("%s: could not open '%s' for read.\n", argv[0], strIn.c_str());
        return k_iStatusFailed;
    }
    const int iWidth = pImage->XSize();
    const int iHeight = pImage->YSize();
    if (iOutWidth <= 0 || iOutHeight <= 0) {
        std::printf("%s: the cut-out %dx%d is empty.\n", argv[0], iOutWidth, iOutHeight);
        return k_iStatusFailed;
    }
    int iXStart = iCenterX - (iOutWidth + 1) / 2;
    int iYStart = iCenterY - (iOutHeight + 1) / 2;
    FitSide(iXStart, iOutWidth, iWidth, "InXStart ", " plus OutWidth ", " is greater than image xsize of ",
            "Defaulting to InXStart = 0 and OutWidth = ");
    FitSide(iYStart, iOutHeight, iHeight, "InYStart ", " plus OutHeight ", " is greater than image ysize of ",
            "Defaulting to InYStart = 0 and OutHeight = ");
    if (iOutWidth <= 0 || iOutHeight <= 0) {
        std::printf("%s: the cut-out lies outside the %dx%d picture.\n", argv[0], iWidth, iHeight);
        return k_iStatusFailed;
    }

    SgiRowReader reader(pImage.get());
    ChannelRows rows;
    if (!reader.Allocate() || !rows.Allocate(size_t(iWidth))) {
        std::printf("%s: not enough memory.\n", argv[0]);
        return k_iStatusFailed;
    }
    const int iStaticAlpha = bAlphaGiven ? 1 : 0;
    int iDepth = reader.HasAlpha() ? 4 : 3;
    if (bAlphaGiven)
        iDepth = iAlpha < 0 ? 3 : 4;
    std::printf("iAlpha: %d, iOutputColorLen: %d,  iStaticAlpha: %d\n", iAlpha, iDepth, iStaticAlpha);

    VekIO out(vek::CommandLinePath(strOut), 2, 0, 0);
    if (out.PutHeaderInfo(iOutWidth, iOutHeight, iDepth, 1, 1) != k_iImageDone) {
        std::printf("rgbin: header info could not be written.\n");
        return k_iStatusFailed;
    }
    if (bAlphaGiven)
        rows.aucAlpha.assign(rows.aucAlpha.size(), static_cast<uint8_t>(iAlpha));
    uint8_t* pucAlphaIn = iDepth == 4 && !bAlphaGiven ? rows.aucAlpha.data() : nullptr;
    for (int y = iYStart; y < iYStart + iOutHeight; ++y) {
        if (!reader.ReadRow(y, rows.aucRed.data(), rows.aucGreen.data(), rows.aucBlue.data(), pucAlphaIn)) {
            std::printf("%s: could not read row %d of '%s'.\n", argv[0], y, strIn.c_str());
            return k_iStatusFailed;
        }
        if (out.PutARow(rows.aucRed.data() + iXStart, rows.aucGreen.data() + iXStart, rows.aucBlue.data() + iXStart,
                        rows.aucAlpha.data() + iXStart) != k_iImageDone) {
            std::printf("%s: could not write '%s'.\n", argv[0], strOut.c_str());
            return k_iStatusFailed;
        }
    }
    return k_iStatusOk;
}
