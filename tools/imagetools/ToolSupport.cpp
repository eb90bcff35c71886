/*
 * Helpers shared by the image tools: percentages to alpha values, rectangle clipping, integer
 * parsing, file opening and reading SGI rows as 8-bit channels. The percentage functions round
 * differently and can't stand in for one another. The row classes need a successful Allocate
 * before their buffers are used.
 */
#include "tools/imagetools/ToolSupport.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "foundation/core/PlainFiles.h"

namespace imagetools {

namespace {

// One integer from p up to a comma or the end; false when it is not one.
bool ParseField(const char*& p, int& iOut)
{
    char* pEnd = nullptr;
    // strtol sets errno on overflow but never clears it, so an old ERANGE would look like a
    // failure.
    errno = 0;
    long l = std::strtol(p, &pEnd, 10);
    if (pEnd == p || errno == ERANGE || l < INT_MIN || l > INT_MAX)
        return false;
    if (*pEnd != ',' && *pEnd != '\0')
        return false;
    iOut = static_cast<int>(l);
    // Leaves p on the comma or the terminator, by which the callers decide what follows.
    p = pEnd;
    return true;
}

}  // namespace

// Whole-number division drops the fraction: 50 gives 12750 / 100 = 127.
int RgbinAlpha(int iPercent) { return iPercent * 255 / 100; }

int PixinAlpha(int iPercent)
{
    float fAlpha = static_cast<float>(iPercent) * 2.55f;
    return static_cast<int>(fAlpha);
}

// 250 folds to 150 and then 50, while 200 stops at 100, not 0. Zero and negative values pass
// unchanged.
int FoldSatPercent(int iPercent)
{
    while (iPercent > 100)
        iPercent -= 100;
    return iPercent;
}

int SatAlpha(int iPercent) { return static_cast<int>(static_cast<double>(static_cast<float>(iPercent)) * 2.55); }

int PalinAlpha(double dPercent)
{
    // The product in single precision gives the documented results (50 -> 128,
    // 10 -> 26); in double it would fall just short of the half.
    float fProduct = static_cast<float>(dPercent) * 2.55f;
    return static_cast<int>(static_cast<double>(fProduct) + 0.5);
}

// With a 100 by 15 image, x -10, y 5, w 30, h 20 becomes 0, 5, 20, 10. When nothing is left it
// returns false and stRect keeps its old values.
bool ClipRect(Rect& stRect, int iWidth, int iHeight)
{
    long lLeft = std::max<long>(stRect.x, 0);
    long lBottom = std::max<long>(stRect.y, 0);
    long lRight = std::min<long>(long(stRect.x) + stRect.w, iWidth);
    long lTop = std::min<long>(long(stRect.y) + stRect.h, iHeight);
    if (stRect.w <= 0 || stRect.h <= 0 || lRight <= lLeft || lTop <= lBottom)
        return false;
    stRect = {static_cast<int>(lLeft), static_cast<int>(lBottom), static_cast<int>(lRight - lLeft),
              static_cast<int>(lTop - lBottom)};
    return true;
}

bool SplitIntegers(const char* pszText, int iWant, std::vector<int>& aiOut)
{
    aiOut.clear();
    if (pszText == nullptr)
        return false;
    const char* p = pszText;
    while (int(aiOut.size()) < iWant) {
        int i = 0;
        if (!ParseField(p, i))
            return false;
        aiOut.push_back(i);
        if (*p == '\0')
            break;
        ++p;  // the comma
    }
    // Text that ends early fails here: "1,2" yields two numbers where three were wanted.
    return int(aiOut.size()) == iWant;
}

bool ParseInteger(const char* pszText, int& iOut)
{
    if (pszText == nullptr || *pszText == '\0')
        return false;
    const char* p = pszText;
    // ParseField also stops at a comma, so "7," needs this second test to be refused.
    return ParseField(p, iOut) && *p == '\0';
}

int OpenInput(const char* pszTool, const char* pszPath)
{
    // O_NONBLOCK keeps open from waiting on a FIFO that has no writer.
    const int iFd = vek::KeepPlainFile(open(pszPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (iFd < 0 && (errno == EINVAL || errno == EISDIR))
        std::printf("%s: %s: not a plain file.\n", pszTool, pszPath);
    return iFd;
}

int OpenOutput(const char* pszPath) { return vek::OpenOwnFile(vek::CommandLinePath(pszPath), O_RDWR | O_TRUNC, 0664); }

// release gives up ownership, so the handle does not close the image a second time, and the result
// of iclose reaches the caller.
bool CloseChecked(SgiHandle& pImage) { return iclose(pImage.release()) == 0; }

bool SgiRowReader::Allocate() { return imagetools::Allocate(m_ausSamples, size_t(m_pImage->XSize())); }

bool SgiRowReader::HasAlpha() const { return Channels() == 2 || Channels() >= 4; }

bool SgiRowReader::_ReadChannel(int y, int z, uint8_t* pucOut)
{
    if (getrow(m_pImage, m_ausSamples.data(), static_cast<unsigned>(y), static_cast<unsigned>(z)) != 0)
        return false;
    const int iWidth = m_pImage->XSize();
    // Keeps the low 8 bits of each 16-bit sample.
    for (int x = 0; x < iWidth; ++x)
        pucOut[x] = static_cast<uint8_t>(m_ausSamples[size_t(x)]);
    return true;
}

bool SgiRowReader::ReadRow(int y, uint8_t* pucRed, uint8_t* pucGreen, uint8_t* pucBlue, uint8_t* pucAlpha)
{
    const int iWidth = m_pImage->XSize();
    // One or two channels mean grey, copied into all three colours.
    if (Channels() < 3) {
        if (!_ReadChannel(y, 0, pucRed))
            return false;
        std::memcpy(pucGreen, pucRed, size_t(iWidth));
        std::memcpy(pucBlue, pucRed, size_t(iWidth));
    } else if (!_ReadChannel(y, 0, pucRed) || !_ReadChannel(y, 1, pucGreen) || !_ReadChannel(y, 2, pucBlue)) {
        return false;
    }
    if (pucAlpha == nullptr)
        return true;
    // Alpha is channel 1 beside grey and channel 3 beside colour; pass null for pucAlpha unless
    // HasAlpha() holds.
    return _ReadChannel(y, Channels() == 2 ? 1 : 3, pucAlpha);
}

// Stops at the first buffer that fails, so after false the earlier ones may already be allocated.
bool ChannelRows::Allocate(size_t nWidth)
{
    return imagetools::Allocate(aucRed, nWidth) && imagetools::Allocate(aucGreen, nWidth) &&
           imagetools::Allocate(aucBlue, nWidth) && imagetools::Allocate(aucAlpha, nWidth);
}

}  // namespace imagetools
