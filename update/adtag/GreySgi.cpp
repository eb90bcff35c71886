/*
 * Writes the one-byte-per-pixel SGI pictures and turns them over. WriteHeader goes first on the
 * stream, the caller appends pixel bytes in decode order, FitRows brings the file to its full
 * length, and FlipUpright copies the rows in reverse order into a second picture. No state is kept
 * between the calls.
 */
#include "update/adtag/GreySgi.h"

#include "platform/sgiimage/SgiImage.h"
#include "update/adtag/TagIn.h"

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace greysgi {

namespace {

constexpr unsigned long k_ulMagic = 474;
constexpr int k_iNameSize = 80;
// The fields before this tail take 108 bytes (12 from the magic to the z size, 8 for minimum and
// maximum, 4 zeros, 80 for the name, 4 for the colour map), so 404 more make 512.
constexpr int k_iHeaderTail = 404;

void ZeroBytes(FILE* pFile, int n)
{
    for (int i = 0; i < n; ++i)
        write_bytes(pFile, 0);
}

}  // namespace

std::string RgbName(const std::string& tagImagePath)
{
    return tagImagePath.substr(0, tagImagePath.find('.')) + ".rgb";
}

void WriteHeader(FILE* pFile, int iDimension, int iXSize, int iYSize)
{
    write_bytes2(pFile, k_ulMagic);
    write_bytes(pFile, 0);
    write_bytes(pFile, 1);
    write_bytes2(pFile, static_cast<unsigned long>(iDimension));
    write_bytes2(pFile, static_cast<unsigned long>(iXSize));
    write_bytes2(pFile, static_cast<unsigned long>(iYSize));
    write_bytes2(pFile, 1);
    write_bytes3(pFile, 0);
    write_bytes3(pFile, 255);
    ZeroBytes(pFile, 4);
    const char szName[k_iNameSize] = "No Name";
    std::fwrite(szName, 1, sizeof szName, pFile);
    write_bytes3(pFile, 0);
    ZeroBytes(pFile, k_iHeaderTail);
}

bool FitRows(FILE* pFile, int iXSize, int iYSize)
{
    const off_t size = static_cast<off_t>(k_iHeaderSize) + static_cast<off_t>(iXSize) * iYSize;
    // The stream is flushed first because ftruncate works on the descriptor and does not see bytes
    // still in the stdio buffer.
    return std::fflush(pFile) == 0 && ftruncate(fileno(pFile), size) == 0;
}

int FlipUpright(SgiImage& in, SgiImage& out, bool bAlpha, int iTransparent)
{
    const int iYSize = in.YSize();
    std::vector<uint16_t> row(static_cast<size_t>(in.XSize()));
    std::vector<uint16_t> alpha(row.size());
    for (int z = 0; z < in.ZSize(); ++z) {
        for (int j = 0; j < iYSize; ++j) {
            if (in.GetRow(row.data(), iYSize - 1 - j, z) != 0)
                return -1;
            if (!bAlpha) {
                if (out.PutRow(row.data(), j, z) != 0)
                    return -1;
                continue;
            }
            for (size_t i = 0; i < row.size(); ++i)
                alpha[i] = row[i] == iTransparent ? 0 : 255;
            for (int c = 0; c < 3; ++c)
                if (out.PutRow(row.data(), j, c) != 0)
                    return -1;
            if (out.PutRow(alpha.data(), j, 3) != 0)
                return -1;
        }
    }
    return 0;
}

}  // namespace greysgi
