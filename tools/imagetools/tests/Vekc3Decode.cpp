// Test helper: decodes a compressed image through CompressedVEKIO3 and writes
// its pixels, top row first, as a netpbm PAM file (RGB or RGB_ALPHA), with
// the header values on standard output:
//   width height depth byteformat roworder
//
//   vekc3_decode in.vekc3 out.pam
#include <cstdio>
#include <vector>

#include "imageio/CompressedVEKIO3.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: vekc3_decode in.vekc3 out.pam\n");
        return 2;
    }
    CompressedVEKIO3 in(vek::CommandLinePath(argv[1]));
    int iWidth = 0, iHeight = 0, iDepth = 0, iByteFormat = 0, iOrder = 0;
    if (in.GetHeaderInfo(iWidth, iHeight, iDepth, iByteFormat, iOrder) != 1)
        return 1;
    std::printf("%d %d %d %d %d\n", iWidth, iHeight, iDepth, iByteFormat, iOrder);
    // GetRect delivers the rectangle from the bottom row up.
    std::vector<uint8_t> aucPixels(size_t(iWidth) * iHeight * 4);
    int iGotDepth = 0;
    if (in.GetRect(0, 0, iWidth, iHeight, aucPixels.data(), iGotDepth) != 1)
        return 1;
    FILE* pOut = std::fopen(argv[2], "wb");
    if (pOut == nullptr)
        return 1;
    std::fprintf(pOut, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n", iWidth, iHeight,
                 iGotDepth, iGotDepth == 4 ? "RGB_ALPHA" : "RGB");
    const size_t nRow = size_t(iWidth) * iGotDepth;
    bool bOk = true;
    for (int r = iHeight - 1; r >= 0; --r)
        bOk = std::fwrite(&aucPixels[size_t(r) * nRow], 1, nRow, pOut) == nRow && bOk;
    return std::fclose(pOut) == 0 && bOk ? 0 : 1;
}
