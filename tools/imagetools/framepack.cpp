// framepack: numbered SGI frames (prefix.00001.sgi, ...) to one movie file
// of the unit (prefix.mv) and its index (prefix.mv.idx).
//
//   framepack inImage_prefix fileCount
#include "foundation/core/Confinement.h"
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekPaths.h"
#include "imageio/ImageResult.h"
#include "imageio/VekIO.h"
#include "tools/imagetools/ToolCommandLine.h"
#include "tools/imagetools/ToolSupport.h"

using namespace imagetools;

namespace {

// Packs a run of equally sized SGI frames into one four-channel movie and writes an index entry
// for each frame. The first frame fixes the size and channel count that later ones must match,
// sizes the row buffers and creates both outputs. Each row then goes from SgiRowReader through the
// shared ChannelRows into VekIO, and the index entry follows the last row of its frame. The first
// failure ends the program with status 0, and nothing here removes what was written so far.
constexpr mode_t k_iIndexMode = 0664;
constexpr uint8_t k_ucOpaque = 255;

std::string FrameName(const std::string& strPrefix, int iFrame)
{
    // The largest int has ten digits, so .2147483647.sgi takes 15 characters plus the ending zero
    // and just fills the 16 bytes.
    char szNumber[16];
    std::snprintf(szNumber, sizeof szNumber, ".%05d.sgi", iFrame);
    return strPrefix + szNumber;
}

// The open index file, closed with its result checked.
class IndexFile {
public:
    ~IndexFile()
    {
        // Covers the early returns of main; after Close the descriptor is -1 and is left alone.
        if (m_iFileDesc >= 0)
            close(m_iFileDesc);
    }
    // Made as the movie beside it is made.
    bool Create(const vek::DiskPath& path)
    {
        m_iFileDesc = vek::OpenOwnFile(path, O_RDWR | O_TRUNC, k_iIndexMode);
        return m_iFileDesc >= 0;
    }
    bool Append(int32_t lFrameLength) { return WriteMovieIndexEntry(m_iFileDesc, lFrameLength) == 1; }
    bool Close()
    {
        int iResult = close(m_iFileDesc);
        // Cleared even when close failed, so the destructor does not close a number that may by
        // then belong to another file.
        m_iFileDesc = -1;
        return iResult == 0;
    }

private:
    int m_iFileDesc = -1;
};

}  // namespace

int main(int argc, char** argv)
{
    vek::ConfineProgram();
    std::string strPrefix;
    int iCount = 0;
    ToolCommandLine line("Usage: %s inImage_prefix fileCount\n");
    line.Text(strPrefix).Integer(iCount);
    if (!line.Read(argc, argv))
        return line.Usage();
    const std::string strMovie = strPrefix + ".mv";
    const std::string strIndex = strMovie + ".idx";

    int iWidth = 0, iHeight = 0, iChannels = 0;
    bool bOwnAlpha = false;
    std::unique_ptr<VekIO> pMovie;
    IndexFile index;
    ChannelRows rows;
    for (int iFrame = 1; iFrame <= iCount; ++iFrame) {
        const std::string strFrame = FrameName(strPrefix, iFrame);
        SgiHandle pImage(iopen(OpenInput(argv[0], strFrame.c_str()), "r"));
        if (!pImage) {
            std::printf("%s: could not open '%s' for read.\n", argv[0], strFrame.c_str());
            return k_iStatusFailed;
        }
        SgiRowReader reader(pImage.get());
        if (iFrame == 1) {
            iWidth = pImage->XSize();
            iHeight = pImage->YSize();
            iChannels = pImage->ZSize();
            // Only four-channel frames supply their own alpha; two-channel grey frames are made
            // opaque as well.
            bOwnAlpha = iChannels == 4;
            if (!bOwnAlpha) {
                std::printf("%s does not have an alpha chan\n", strPrefix.c_str());
                std::printf("Forcing to opaque\n");
            }
            if (!rows.Allocate(size_t(iWidth))) {
                std::printf("%s: not enough memory.\n", argv[0]);
                return k_iStatusFailed;
            }
            pMovie = std::make_unique<VekIO>(vek::CommandLinePath(strMovie), 2, 0, 1);
            // The header states four channels and iCount frames before the later frames have been
            // opened, so a frame that does not match has to stop the run.
            if (pMovie->PutHeaderInfo(iWidth, iHeight, 4, 1, iCount) != k_iImageDone) {
                std::printf("%s: header info could not be written.\n", argv[0]);
                return k_iStatusFailed;
            }
            if (!index.Create(vek::CommandLinePath(strIndex))) {
                std::printf("%s: could not open '%s' for write.\n", argv[0], strIndex.c_str());
                return k_iStatusFailed;
            }
        } else if (pImage->XSize() != iWidth || pImage->YSize() != iHeight || pImage->ZSize() != iChannels) {
            std::printf("image size %d %d %d not equal to %d %d %d\n", pImage->XSize(), pImage->YSize(),
                        pImage->ZSize(), iWidth, iHeight, iChannels);
            return k_iStatusFailed;
        }
        if (!reader.Allocate()) {
            std::printf("%s: not enough memory.\n", argv[0]);
            return k_iStatusFailed;
        }
        // ReadRow gets no alpha pointer in this case, so the 255 filled in here holds for every
        // row of the frame.
        if (!bOwnAlpha)
            rows.aucAlpha.assign(rows.aucAlpha.size(), k_ucOpaque);
        for (int y = 0; y < iHeight; ++y) {
            if (!reader.ReadRow(y, rows.aucRed.data(), rows.aucGreen.data(), rows.aucBlue.data(),
                                bOwnAlpha ? rows.aucAlpha.data() : nullptr)) {
                std::printf("%s: could not read row %d of '%s'.\n", argv[0], y, strFrame.c_str());
                return k_iStatusFailed;
            }
            if (pMovie->PutARow(rows.aucRed.data(), rows.aucGreen.data(), rows.aucBlue.data(), rows.aucAlpha.data()) !=
                k_iImageDone) {
                std::printf("%s: could not write '%s'.\n", argv[0], strMovie.c_str());
                return k_iStatusFailed;
            }
        }
        // The length is computed from the picture size at one byte per channel: 640 x 480 x 4
        // gives 1228800.
        if (!index.Append(static_cast<int32_t>(int64_t(iWidth) * iHeight * 4))) {
            std::printf("%s: could not write '%s'.\n", argv[0], strIndex.c_str());
            return k_iStatusFailed;
        }
    }
    // With a count of 0 or less the loop never ran and no index exists; closing descriptor -1
    // would fail and turn this empty success into status 0.
    if (iCount > 0 && !index.Close()) {
        std::printf("%s: could not write '%s'.\n", argv[0], strIndex.c_str());
        return k_iStatusFailed;
    }
    return k_iStatusOk;
}
