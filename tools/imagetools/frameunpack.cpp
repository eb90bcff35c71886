// frameunpack: a movie file of the unit to numbered SGI frames
// (prefix.00001.sgi, ...).
//
//   frameunpack inImage.mv outImage_prefix
#include "foundation/core/Confinement.h"
#include <cstdio>
#include <string>

#include "imageio/ImageResult.h"
#include "imageio/VekIO.h"
#include "tools/imagetools/ToolCommandLine.h"
#include "tools/imagetools/ToolSupport.h"

using namespace imagetools;

// Splits a movie into one SGI file per frame, passing the samples on unchanged. The movie header
// gives size, depth and frame count; each frame is selected with SetFramePointer, read by GetARow
// into four shared row buffers and written channel by channel with putrow. A bad row does not stop
// its frame at once, but the program ends with status 0 after the first incomplete frame. A movie
// without frames ends with status 1 and writes nothing.
int main(int argc, char** argv)
{
    vek::ConfineProgram();
    const char* pszMovie = nullptr;
    std::string strPrefix;
    ToolCommandLine line("Usage: %s inImage.mv outImage_prefix\n");
    line.Text(pszMovie).Text(strPrefix);
    if (!line.Read(argc, argv))
        return line.Usage();
    VekIO movie(vek::CommandLinePath(pszMovie), 1, 0, 1);
    int iWidth = 0, iHeight = 0, iDepth = 0, iByteFormat = 0;
    if (movie.GetHeaderInfo(iWidth, iHeight, iDepth, iByteFormat) != k_iImageDone)
        return k_iStatusFailed;
    const int iFrames = movie.GetNumFrames();
    std::printf("iWidth=%diHeight=%diDepth=%diByteFormat=%diNumFrames=%d\n", iWidth, iHeight, iDepth, iByteFormat,
                iFrames);

    std::vector<uint16_t> aausRow[4];
    const int iChannels = iDepth > 3 ? 4 : 3;
    bool bComplete = true;
    for (int i = 0; i < iFrames; ++i) {
        char szNumber[16];
        std::snprintf(szNumber, sizeof szNumber, ".%05d.sgi", i + 1);
        const std::string strFrame = strPrefix + szNumber;
        // The 3 is the number of dimensions; the channel count is iDepth, the last argument.
        SgiHandle pImage(iopen(OpenOutput(strFrame.c_str()), "w", SgiVerbatim(1), 3, static_cast<unsigned>(iWidth),
                               static_cast<unsigned>(iHeight), static_cast<unsigned>(iDepth)));
        if (!pImage) {
            std::printf("%s: could not open '%s' for write.\n", argv[0], strFrame.c_str());
            return k_iStatusFailed;
        }
        // One allocation serves all frames. All four rows are made even at depth 3, because
        // GetARow is handed all four pointers.
        if (i == 0) {
            for (auto& ausRow : aausRow) {
                if (!Allocate(ausRow, size_t(iWidth))) {
                    std::printf("%s: not enough memory.\n", argv[0]);
                    return k_iStatusFailed;
                }
            }
        }
        // Frames count from 0 here but from 1 in the file names.
        movie.SetFramePointer(i);
        for (int y = 0; y < iHeight; ++y) {
            int iRead = movie.GetARow(y, aausRow[0].data(), aausRow[1].data(), aausRow[2].data(), aausRow[3].data());
            // Any result but iDepth leaves row y unwritten, yet the remaining rows are still
            // tried.
            if (iRead != iDepth) {
                std::printf(" retVal=%d\n", iRead);
                bComplete = false;
                continue;
            }
            for (int z = 0; z < iChannels; ++z)
                if (putrow(pImage.get(), aausRow[z].data(), static_cast<unsigned>(y), static_cast<unsigned>(z)) != 0)
                    bComplete = false;
        }
        // Closed by hand because the handle's own deleter drops the result of iclose, and a write
        // may fail only at this point.
        if (!CloseChecked(pImage))
            bComplete = false;
        if (!bComplete) {
            std::printf("%s: could not write all of '%s'.\n", argv[0], strFrame.c_str());
            return k_iStatusFailed;
        }
    }
    return k_iStatusOk;
}
