// palin: a GIF picture, or a rectangle of it, to the unit's image file,
// optionally re-coloured with the palette of a second GIF and with an alpha
// channel.
//
//   palin -i image.gif -o image.rgb [-a iPercentOpaque] [-c ColorTbl.gif] [-s X,Y,Wid,Hgt]
//
// X and Y of the rectangle count from the left and from the top of the GIF.
// An empty -c value means the picture's own colour table.
#include "foundation/core/Confinement.h"
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "foundation/core/PlainFiles.h"
#include "imageio/GifRead.h"
#include "imageio/ImageResult.h"
#include "imageio/VekIO.h"
#include "tools/imagetools/ToolCommandLine.h"
#include "tools/imagetools/ToolSupport.h"

using namespace imagetools;

namespace {

constexpr uint8_t k_ucTransparentGrey = 128;

constexpr const char* k_pszUsage =
    "\n"
    "Usage: palin -i image.gif -o image.rgb [-a iPercentOpaque]\n"
    "                         [-c ColorTbl.gif] [-s X,Y,Wid,Hgt]\n\n"
    "\tiPercentAlpha  : -1 (default) = no alpha channel,or 0..100\n"
    "\t-c ColorTbl.gif: user supplied eg color table file.\n"
    "\t-s X Y Wid Hgt : sub image to be cut out, LLx,LLy = 0,0\n"
    "\n";

struct FileCloser {
    void operator()(FILE* pFile) const { std::fclose(pFile); }
};
struct FreeDeleter {
    void operator()(unsigned char* p) const { std::free(p); }
};
using GifPixels = std::unique_ptr<unsigned char, FreeDeleter>;

struct Palette {
    unsigned char aucRed[256] = {};
    unsigned char aucGreen[256] = {};
    unsigned char aucBlue[256] = {};
};

// Reads the palette of a colour-table GIF; false (after saying why) when it
// cannot be used. bFatal tells a failure the GIF reader ends palin on.
bool ReadColourTable(const std::string& strName, Palette& stPalette, bool& bFatal)
{
    bFatal = false;
    std::unique_ptr<FILE, FileCloser> pFile(vek::StreamOver(OpenInput("palin", strName.c_str()), "rb"));
    if (!pFile) {
        std::printf("palin: %s:Color table file not found.\n", strName.c_str());
        return false;
    }
    int iWidth = 0, iHeight = 0, iCount = 0, iTransparent = -1;
    GifPixels pucPicture(GIFdecode(pFile.get(), iWidth, iHeight, iCount, stPalette.aucRed, stPalette.aucGreen,
                                   stPalette.aucBlue, iTransparent));
    if (!pucPicture) {
        bFatal = GIFfatal();
        if (!bFatal)
            std::printf("palin: %s: Color table file, is bad .\n", strName.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    vek::ConfineProgram();
    std::string strIn, strOut, strTable;
    double dPercent = -1;
    std::vector<int> aiCut;
    ToolCommandLine line(k_pszUsage);
    line.AtLeast(4)
        .Option('i', strIn)
        .Option('o', strOut)
        .Option('a', dPercent)
        .Option('c', strTable)
        .Option('s', 4, aiCut);
    if (!line.Read(argc, argv))
        return line.Usage();
    if (strIn.empty() || strOut.empty()) {
        std::printf("palin: Bad input file names.\n");
        return line.Usage();
    }
    Rect stCut{-1, -1, -1, -1};
    bool bCut = false;
    if (!aiCut.empty()) {
        stCut = {aiCut[0], aiCut[1], aiCut[2], aiCut[3]};
        bCut = aiCut[0] != -1 && aiCut[1] != -1 && aiCut[2] != -1 && aiCut[3] != -1;
    }

    // A short read or missing memory in the GIF reader ends palin after the
    // reader's message.
    Palette stTable;
    bool bFatal = false;
    bool bTable = !strTable.empty() && ReadColourTable(strTable, stTable, bFatal);
    if (bFatal)
        return k_iStatusFailed;
    if (!strTable.empty() && !bTable)
        std::printf("Using input image's color table \n");

    std::unique_ptr<FILE, FileCloser> pIn(vek::StreamOver(OpenInput("palin", strIn.c_str()), "rb"));
    if (!pIn) {
        std::printf("palin: can't open input GIF file: %s\n", strIn.c_str());
        return k_iStatusFailed;
    }
    Palette stOwn;
    int iWidth = 0, iHeight = 0, iCount = 0, iTransparent = -1;
    GifPixels pucPicture(
        GIFdecode(pIn.get(), iWidth, iHeight, iCount, stOwn.aucRed, stOwn.aucGreen, stOwn.aucBlue, iTransparent));
    if (!pucPicture) {
        if (!GIFfatal())
            std::printf("palin: not enough memory to read input GIF image.\n");
        return k_iStatusFailed;
    }
    Palette& stPalette = bTable ? stTable : stOwn;
    if (iTransparent >= 0 && iTransparent < 256) {
        stPalette.aucRed[iTransparent] = k_ucTransparentGrey;
        stPalette.aucGreen[iTransparent] = k_ucTransparentGrey;
        stPalette.aucBlue[iTransparent] = k_ucTransparentGrey;
    }

    if (!bCut)
        stCut = {0, 0, iWidth, iHeight};
    const Rect stAsked = stCut;
    if (!ClipRect(stCut, iWidth, iHeight)) {
        std::printf("palin: %d,%d,%d,%d is outside the %dx%d picture.\n", stAsked.x, stAsked.y, stAsked.w, stAsked.h,
                    iWidth, iHeight);
        return k_iStatusFailed;
    }

    const int iAlpha = PalinAlpha(dPercent);
    const int iDepth = iAlpha < 0 ? 3 : 4;
    std::unique_ptr<ActualBitmap> pOut(new (std::nothrow) ActualBitmap(vek::CommandLinePath(strOut), 2));
    if (!pOut) {
        std::printf("palin: not enough memory for output buffer.\n");
        return k_iStatusFailed;
    }
    ChannelRows rows;
    if (!rows.Allocate(size_t(stCut.w))) {
        std::printf("palin: Not enough memory for output buffer.\n");
        return k_iStatusFailed;
    }
    if (pOut->PutHeaderInfo(stCut.w, stCut.h, iDepth, 1) != k_iImageDone) {
        std::printf("%s: Failed to output VEK file:%s\n", argv[0], strOut.c_str());
        return k_iStatusFailed;
    }
    // GIF rows count from the top: the lowest row of the cut goes first.
    for (int g = stCut.y + stCut.h - 1; g >= stCut.y; --g) {
        const unsigned char* pucIndex = pucPicture.get() + size_t(g) * size_t(iWidth) + size_t(stCut.x);
        for (int k = 0; k < stCut.w; ++k) {
            const int i = pucIndex[k];
            const uint8_t r = stPalette.aucRed[i], gr = stPalette.aucGreen[i], b = stPalette.aucBlue[i];
            rows.aucRed[size_t(k)] = r;
            rows.aucGreen[size_t(k)] = gr;
            rows.aucBlue[size_t(k)] = b;
            rows.aucAlpha[size_t(k)] = (r | gr | b) == 0 ? 0 : static_cast<uint8_t>(iAlpha);
        }
        if (pOut->PutARow(rows.aucRed.data(), rows.aucGreen.data(), rows.aucBlue.data(), rows.aucAlpha.data()) != 1) {
            std::printf("palin: could not write '%s'.\n", strOut.c_str());
            return k_iStatusFailed;
        }
    }
    return k_iStatusOk;
}
