// imgcrop: cuts a rectangle, given by its centre and size, out of an image
// file of the unit and writes it as a new image file, optionally setting,
// adding or removing the alpha channel.
//
//   imgcrop [-a alpha_value] -i in.vek -o out.vek -s CX,CY,Wid,Hgt
//
// The input is read completely before the output is created, so the two may
// name the same file.
#include "foundation/core/Confinement.h"
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "imageio/ImageResult.h"
#include "imageio/VekIO.h"
#include "tools/imagetools/ToolCommandLine.h"
#include "tools/imagetools/ToolSupport.h"

using namespace imagetools;

namespace {

// Reads the chosen rectangle into one interleaved buffer, reworks its alpha bytes and writes it
// out as a new picture. CutStart turns centre and size into a lower left corner, which main fits
// to the picture before a single GetRect fetches the pixels. The alpha step has to change the
// buffer and iOutDepth together, since PutRect is given both. Without -s the whole picture is
// taken, and without -a depth and pixels pass through unchanged.
constexpr const char* k_pszUsage =
    "\n"
    "Usage: imgcrop [-a alpha_value] -i inImage.vek -o outImage.vek -s CX,CY,Wid,Hgt\n"
    "\t-s CX CY Wid Hgt : sub image to be cut out, with LLx,LLy = 0,0\n"
    "\tCX = CenterX, Cy = CenterY, iWid = Width, iHgt = iHeight\n"
    "\tThe valid range for alpha_value is 0 to 255, -1 will strip the alpha and produce a 3 channel image.\n"
    "\n";

// Start of one side of the cut: half the size off the centre, rounded half up.
int CutStart(int iCentre, int iSize)
{
    // Dividing in floating point keeps the half of an odd size: centre 100 and size 51 give 100 -
    // 25.5 + 0.5 = 75. The cast cuts towards zero, so negative starts round differently, but the
    // caller raises those to 0.
    float fHalf = static_cast<float>(iSize) / 2;
    return static_cast<int>(iCentre - fHalf + 0.5);
}

}  // namespace

int main(int argc, char** argv)
{
    vek::ConfineProgram();
    std::string strIn, strOut;
    int iAlpha = -1;
    // Tells a given -a -1, which strips the alpha, from no -a at all, since iAlpha is -1 in both
    // cases.
    bool bAlphaGiven = false;
    std::vector<int> aiCut;
    ToolCommandLine line(k_pszUsage);
    line.AtLeast(6).Option('a', iAlpha, &bAlphaGiven).Option('i', strIn).Option('o', strOut).Option('s', 4, aiCut);
    if (!line.Read(argc, argv))
        return line.Usage();
    if (strIn.empty() || strOut.empty()) {
        std::printf("imgcrop: Bad input file names.\n");
        return line.Usage();
    }

    int iWidth = 0, iHeight = 0, iDepth = 0, iByteFormat = 0;
    std::vector<uint8_t> aucPixels;
    Rect stCut;
    {
        // The reader lives only inside this block, so it is destroyed before the output object is
        // made.
        std::unique_ptr<VekIO> pIn(new (std::nothrow) VekIO(vek::CommandLinePath(strIn)));
        if (!pIn) {
            std::printf("imgcrop: not enough memory for output buffer.\n");
            return k_iStatusFailed;
        }
        if (pIn->GetHeaderInfo(iWidth, iHeight, iDepth, iByteFormat) != k_iImageDone) {
            std::printf("imgcrop: Bad input file: %s\n", strIn.c_str());
            return k_iStatusFailed;
        }
        stCut = {0, 0, iWidth, iHeight};
        // A -1 in any of the four places selects the whole picture. The size is tested first
        // because aiCut is empty without -s.
        const bool bCut = aiCut.size() == 4 && aiCut[0] != -1 && aiCut[1] != -1 && aiCut[2] != -1 && aiCut[3] != -1;
        if (bCut) {
            if (aiCut[2] <= 0 || aiCut[3] <= 0) {
                std::printf("imgcrop: the cut-out %dx%d is empty.\n", aiCut[2], aiCut[3]);
                return k_iStatusFailed;
            }
            // In a picture 640 wide, centre 10 and width 100 give start -39, which moves to 0 and
            // keeps the full width of 100. Past the far edge the cut is shortened instead: centre
            // 620 and width 100 start at 570 and keep 70.
            stCut.x = std::max(CutStart(aiCut[0], aiCut[2]), 0);
            stCut.y = std::max(CutStart(aiCut[1], aiCut[3]), 0);
            stCut.w = std::min(aiCut[2], iWidth - stCut.x);
            stCut.h = std::min(aiCut[3], iHeight - stCut.y);
            // A start at or beyond the right or top edge leaves nothing; this must be caught
            // before the sizes are turned into size_t.
            if (stCut.w <= 0 || stCut.h <= 0) {
                std::printf("imgcrop: the cut-out lies outside the %dx%d picture.\n", iWidth, iHeight);
                return k_iStatusFailed;
            }
        }
        if (!Allocate(aucPixels, size_t(stCut.w) * size_t(stCut.h) * size_t(iDepth))) {
            std::printf("imgcrop: Not enough memory for output buffer.\n");
            return k_iStatusFailed;
        }
        if (pIn->GetRect(stCut.x, stCut.y, stCut.w, stCut.h, aucPixels.data()) != k_iImageDone) {
            std::printf("imgcrop: Bad input file: %s\n", strIn.c_str());
            return k_iStatusFailed;
        }
    }

    int iOutDepth = iDepth;
    const size_t nPixels = size_t(stCut.w) * size_t(stCut.h);
    if (bAlphaGiven) {
        iOutDepth = iAlpha < 0 ? 3 : 4;
        const uint8_t ucAlpha = static_cast<uint8_t>(iAlpha);
        if (iDepth == 4 && iOutDepth == 4) {
            for (size_t i = 0; i < nPixels; ++i)
                aucPixels[4 * i + 3] = ucAlpha;
        } else if (iDepth == 4 && iOutDepth == 3) {
            // Packing in place relies on going forward: pixel 2 moves from bytes 8-10 to 6-8, so
            // each write lands on bytes already read.
            for (size_t i = 0; i < nPixels; ++i)
                for (size_t c = 0; c < 3; ++c)
                    aucPixels[3 * i + c] = aucPixels[4 * i + c];
            aucPixels.resize(nPixels * 3);
        } else if (iDepth == 3 && iOutDepth == 4) {
            // Widening needs a second buffer: in place, the alpha of pixel 0 would overwrite byte
            // 3, the first byte of pixel 1, before it is read.
            std::vector<uint8_t> aucWithAlpha;
            if (!Allocate(aucWithAlpha, nPixels * 4)) {
                std::printf("imgcrop: Not enough memory for output buffer.\n");
                return k_iStatusFailed;
            }
            for (size_t i = 0; i < nPixels; ++i) {
                for (size_t c = 0; c < 3; ++c)
                    aucWithAlpha[4 * i + c] = aucPixels[3 * i + c];
                aucWithAlpha[4 * i + 3] = ucAlpha;
            }
            aucPixels.swap(aucWithAlpha);
        }
    }

    std::unique_ptr<VekIO> pOut(new (std::nothrow) VekIO(vek::CommandLinePath(strOut), 2, 0, 0));
    if (!pOut) {
        std::printf("imgcrop: not enough memory for output buffer.\n");
        return k_iStatusFailed;
    }
    if (pOut->PutRect(stCut.w, stCut.h, iOutDepth, iByteFormat, aucPixels.data()) != k_iImageDone) {
        std::printf("imgcrop: failed to output: %s\n", strOut.c_str());
        return k_iStatusFailed;
    }
    return k_iStatusOk;
}
