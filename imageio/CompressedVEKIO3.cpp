/*
 * Stores and reads pictures as run-length coded rows of palette indices behind a fixed header, a
 * 256-entry colour table and an index of row offsets. The opening mode splits the methods into two
 * sets: writing goes InitMap, then PutHeaderInfo, then PutARow once per row, while reading goes
 * InitMap, then GetNthRow or GetRect. PutARow appends at m_lWriteEnd and records that offset
 * through PutSeekPoint; the reader finds a row's length by subtracting its offset from the next
 * one, so rows must lie in the file in index order. GetARow is the exception to indexed access, as
 * it decodes at the descriptor's current position, which GetNthRow and GetRect set first.
 */
#include "imageio/CompressedVEKIO3.h"

#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekPaths.h"
#include "foundation/log/Console.h"
#include "imageio/TextHeader.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/bytes/ClaimedSize.h"
#include "platform/imagesize/ImageSize.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr char k_szMagic[] = "VEKC3 ";
constexpr int k_iMagicLen = 6;
constexpr int k_iMaxC3Numbers = 16;
constexpr mode_t k_iC3FileMode = 0664;

bool ReadAt(int fd, void* pBuf, size_t n, long lOffset)
{
    auto* p = static_cast<uint8_t*>(pBuf);
    // One pread may return fewer bytes than asked, so the loop goes on until n is used up. End of
    // file counts as failure, and the descriptor's own position, on which GetARow depends, is not
    // moved.
    while (n > 0) {
        ssize_t got = pread(fd, p, n, lOffset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
        lOffset += got;
    }
    return true;
}

void Corrupt() { vek::ConsoleOut("CompressedVEKIO3::GetARow(): Corrupt image file.\n"); }

}  // namespace

CompressedVEKIO3::CompressedVEKIO3(const vek::DiskPath& path) : CompressedVEKIO3(path, 1) {}

// InitMap's result is dropped here; after a failed open m_iIsInited stays 0 and GetHeaderInfo
// returns 0, which is how a caller can tell.
CompressedVEKIO3::CompressedVEKIO3(const vek::DiskPath& path, int iMode) { InitMap(path, iMode); }

CompressedVEKIO3::~CompressedVEKIO3() { _Reset(); }

// Brings the object back to its unopened state, so InitMap can be called again for another file.
// Sizes and seek points keep their old values and are guarded by the flags cleared here.
void CompressedVEKIO3::_Reset()
{
    if (m_iFileDesc >= 0)
        close(m_iFileDesc);
    m_iFileDesc = -1;
    m_pucInBuffer.clear();
    m_iIsInited = 0;
    m_iOpenMode = 0;
    m_iHeaderDone = 0;
    m_iCurrentPutRowNo = 0;
    m_iCurrentGetRowNo = 0;
}

bool CompressedVEKIO3::_WriteAt(const void* pBuf, size_t n, long lOffset)
{
    const auto* p = static_cast<const uint8_t*>(pBuf);
    while (n > 0) {
        ssize_t put = pwrite(m_iFileDesc, p, n, lOffset);
        if (put < 0 && errno == EINTR)
            continue;
        // A result of 0 is treated as failure too, since retrying without progress could loop
        // forever.
        if (put <= 0)
            return false;
        p += put;
        n -= static_cast<size_t>(put);
        lOffset += put;
    }
    return true;
}

int CompressedVEKIO3::InitMap(const vek::DiskPath& path, int iMode)
{
    _Reset();
    const char* pszName = path.c_str();
    bool bRead = iMode == 1;
    // An image is read only from a plain file and written to its own file:
    // a link, FIFO or second name planted at the output name is removed and
    // the file made anew.
    m_iFileDesc = bRead ? vek::OpenPlainFile(path, O_RDONLY) : vek::OpenOwnFile(path, O_RDWR | O_TRUNC, k_iC3FileMode);
    if (!bRead && m_iFileDesc >= 0)
        fchmod(m_iFileDesc, k_iC3FileMode);  // whatever the umask
    if (m_iFileDesc < 0) {
        vek::ConsoleOut("CompressedVEKIO3::InitMap() File failed for: %s\n", vek::SystemPath(pszName).c_str());
        _Reset();
        return 0;
    }
    // A new file has no header yet: m_iHeaderDone is still 0, so PutARow and PutSeekPoint refuse
    // until PutHeaderInfo has succeeded.
    if (!bRead) {
        m_iIsInited = 1;
        m_iOpenMode = 2;
        return 1;
    }
    // The extra byte stays 0, so the header text is terminated even if all 256 bytes in the file
    // are filled.
    char acHead[k_iHeaderSize + 1] = {};
    if (!ReadAt(m_iFileDesc, acHead, k_iHeaderSize, 0) || std::strncmp(acHead, k_szMagic, k_iMagicLen) != 0 ||
        !_ParseHeader(acHead + k_iMagicLen)) {
        vek::ConsoleOut("CompressedVEKIO3::InitMap(): NOT A VEK-Compressed file.\n");
        _Reset();
        return 0;
    }
    // The rows' index must lie in the file before it is sized from the header.
    if (!vek::ClaimFits(uint64_t(m_iHeight), 4, vek::BytesLeftFrom(m_iFileDesc, k_iIndexStart))) {
        vek::ConsoleOut("CompressedVEKIO3::InitMap(): NOT A VEK-Compressed file.\n");
        _Reset();
        return 0;
    }
    std::vector<uint8_t> aucIndex(size_t(4) * m_iHeight);
    // The fstat result is needed later as well: GetSeekPoint takes the file size as the end of the
    // last row.
    if (!ReadAt(m_iFileDesc, m_ucPalette, k_iTableSize, k_iHeaderSize) || fstat(m_iFileDesc, &m_stStat) != 0 ||
        !ReadAt(m_iFileDesc, aucIndex.data(), aucIndex.size(), k_iIndexStart)) {
        vek::ConsoleOut("CompressedVEKIO3::InitMap(): NOT A VEK-Compressed file.\n");
        _Reset();
        return 0;
    }
    m_lSeekPoints.assign(k_iMaxRows, 0);
    // The cast through int32_t turns the stored word 0xFFFFFFFF back into -1, the mark of an unset
    // row.
    for (int r = 0; r < m_iHeight; ++r)
        m_lSeekPoints[r] = static_cast<int32_t>(byteorder::GetBe32(&aucIndex[4 * size_t(r)]));
    m_lFirstSeekPoint = k_iIndexStart + 4L * m_iHeight;
    // Must be set before the loop below, because GetSeekPoint returns -1 in any other mode.
    m_iOpenMode = 1;
    // The input buffer is sized for the longest plausible row. Rows with an offset ahead of the
    // data or a length over k_iMaxCodedRow don't count here and don't fail the open; they are
    // refused when they are read. Starting at 1 keeps the buffer from being empty.
    long lLongest = 1;
    for (int r = 0; r < m_iHeight; ++r) {
        long lLength = 0;
        if (GetSeekPoint(r, lLength) >= m_lFirstSeekPoint && lLength <= k_iMaxCodedRow)
            lLongest = std::max(lLongest, lLength);
    }
    try {
        m_pucInBuffer.assign(static_cast<size_t>(lLongest), 0);
    } catch (const std::bad_alloc&) {
        vek::ConsoleOut("CompressedVEKIO3::InitMap(): No memory left.\nMemory Block Size needed: %ld\n", lLongest);
        _Reset();
        return 0;
    }
    m_iCurrentGetRowNo = 0;
    m_iIsInited = 1;
    return 1;
}

// The format's own limits, and the decoded picture within the readers'
// common limits.
bool CompressedVEKIO3::_SizesFit(int iWidth, int iHeight, int iDepth)
{
    // The depth is tested before it is used as a divisor, and dividing the limit avoids an
    // overflow in width times depth. With depth 3 the widest row is 32768 / 3 = 10922 pixels.
    return iHeight >= 1 && iHeight <= k_iMaxRows && (iDepth == 3 || iDepth == 4) && iWidth >= 1 &&
           iWidth <= k_iMaxRowBytes / iDepth && imagesize::PictureBytes(iWidth, iHeight, iDepth) >= 0;
}

bool CompressedVEKIO3::_ParseHeader(const char* pcHeader)
{
    int aiNumbers[k_iMaxC3Numbers];
    int iCount = ReadHeaderNumbers(pcHeader, k_iHeaderSize - k_iMagicLen, aiNumbers, k_iMaxC3Numbers);
    // Six numbers are required; further ones, up to the array's size, are read and ignored.
    if (iCount < 6)
        return false;
    m_iWidth = aiNumbers[0];
    m_iHeight = aiNumbers[1];
    m_iDepth = aiNumbers[2];
    m_iByteFormat = aiNumbers[3];
    m_iOrientation = aiNumbers[4];
    m_iIndicesInUseCnt = aiNumbers[5];
    if (!_SizesFit(m_iWidth, m_iHeight, m_iDepth) || m_iIndicesInUseCnt < 0 || m_iIndicesInUseCnt > 256)
        return false;
    // Must give the same s as PutHeaderInfo used, as _DecodeRun splits each coded byte by it. For
    // 3 colours s is 85 and 255 table slots are in use; with none in use s is 1, which also avoids
    // a division by zero.
    m_iIndicesPerColor = m_iIndicesInUseCnt > 0 ? 256 / m_iIndicesInUseCnt : 1;
    m_iColorsInUse = m_iIndicesInUseCnt * m_iIndicesPerColor;
    return true;
}

int CompressedVEKIO3::GetHeaderInfo(int& iWidth, int& iHeight, int& iDepth, int& iByteFormat, int& iOrientation) const
{
    if (m_iIsInited != 1)
        return 0;
    iWidth = m_iWidth;
    iHeight = m_iHeight;
    iDepth = m_iDepth;
    iByteFormat = m_iByteFormat;
    iOrientation = m_iOrientation;
    return 1;
}

// Packs the colours with a positive count to the front of the table, builds the mappings both
// ways, then spreads each colour over its s slots. pucPalette needs 256 entries of 4 bytes and
// plCounts 256 counts. Rows are accepted once header, table and index have all been written.
int CompressedVEKIO3::PutHeaderInfo(int iWidth, int iHeight, int iDepth, int iByteFormat, int iOrientation,
                                    const uint8_t* pucPalette, const long* plCounts)
{
    if (m_iIsInited != 1 || m_iOpenMode != 2 || pucPalette == nullptr || plCounts == nullptr)
        return 0;
    if (!_SizesFit(iWidth, iHeight, iDepth))
        return 0;
    std::fill(m_iIdxMapper, m_iIdxMapper + 256, -1);
    std::fill(m_aiCodeOf, m_aiCodeOf + 256, -1);
    std::memset(m_ucPalette, 0, sizeof m_ucPalette);
    int n = 0;
    for (int i = 0; i < 256; ++i) {
        if (plCounts[i] <= 0)
            continue;
        std::memcpy(m_ucPalette + 4 * n, pucPalette + 4 * i, 4);
        m_iIdxMapper[n] = i;
        m_aiCodeOf[i] = n;
        ++n;
    }
    m_iIndicesInUseCnt = n;
    if (n >= 1) {
        int s = 256 / n;
        m_iIndicesPerColor = s;
        m_iColorsInUse = n * s;
        // Spread from the last colour down so no colour is overwritten.
        for (int c = n - 1; c >= 0; --c)
            for (int k = s - 1; k >= 0; --k)
                std::memmove(m_ucPalette + 4 * (c * s + k), m_ucPalette + 4 * c, 4);
        std::memset(m_ucPalette + 4 * (n * s), 255, size_t(4) * (256 - n * s));
    } else {
        m_iIndicesPerColor = 1;
        m_iColorsInUse = 256;
        std::memcpy(m_ucPalette, pucPalette, sizeof m_ucPalette);
    }
    char acHead[k_iHeaderSize] = {};
    std::snprintf(acHead, sizeof acHead, "VEKC3 %d %d %d %d %d %d\n", iWidth, iHeight, iDepth, iByteFormat,
                  iOrientation, n);
    // Four 0xFF bytes read back as -1, so a row that is never written is recognised as unset by
    // the reader.
    std::vector<uint8_t> aucIndex(size_t(4) * iHeight, 0xFF);
    if (!_WriteAt(acHead, sizeof acHead, 0) || !_WriteAt(m_ucPalette, sizeof m_ucPalette, k_iHeaderSize) ||
        !_WriteAt(aucIndex.data(), aucIndex.size(), k_iIndexStart))
        return 0;
    m_lSeekPoints.assign(size_t(iHeight), -1);
    m_lFirstSeekPoint = k_iIndexStart + 4L * iHeight;
    m_lWriteEnd = m_lFirstSeekPoint;
    m_iWidth = iWidth;
    m_iHeight = iHeight;
    m_iDepth = iDepth;
    m_iByteFormat = iByteFormat;
    m_iOrientation = iOrientation;
    m_iCurrentPutRowNo = 0;
    m_iHeaderDone = 1;
    return 1;
}

int CompressedVEKIO3::GetMappedIndex(int iPaletteIndex) const
{
    if (iPaletteIndex < 0 || iPaletteIndex > 255)
        return -1;
    if (m_iIndicesInUseCnt == 0)
        return iPaletteIndex;  // the table is the palette itself
    int c = m_aiCodeOf[iPaletteIndex];
    if (c < 0)
        vek::ConsoleOut("CompressedVEKIO3::GetMappedIndex(): Major Error, you should not see this msg.\n");
    return c;
}

long CompressedVEKIO3::PutSeekPoint(int iRow)
{
    if (m_iIsInited != 1 || m_iOpenMode != 2 || m_iHeaderDone != 1 || iRow < 0 || iRow >= m_iHeight)
        return -1;
    uint8_t aucWord[4];
    byteorder::PutBe32(aucWord, static_cast<uint32_t>(m_lWriteEnd));
    if (!_WriteAt(aucWord, sizeof aucWord, k_iIndexStart + 4L * iRow))
        return -1;
    // The copy in memory changes only after the word is in the file. PutARow tests this copy to
    // see whether a row has been written.
    m_lSeekPoints[size_t(iRow)] = m_lWriteEnd;
    return m_lWriteEnd;
}

// Maps the row to colour numbers, codes it whole in memory, then writes its index entry and its
// bytes. The mapping is done in the caller's buffer, which is therefore changed even when the row
// is refused afterwards.
int CompressedVEKIO3::PutARow(uint8_t* pucRow)
{
    if (m_iIsInited != 1 || m_iOpenMode != 2 || m_iHeaderDone != 1 || pucRow == nullptr)
        return 0;
    // The row index has exactly height entries: a row past the last is refused.
    if (m_lSeekPoints[size_t(m_iCurrentPutRowNo)] != -1)
        return 0;
    for (int x = 0; x < m_iWidth; ++x) {
        int c = GetMappedIndex(pucRow[x]);
        pucRow[x] = static_cast<uint8_t>(c < 0 ? 0 : c);
    }
    const int s = m_iIndicesPerColor;
    std::vector<uint8_t> aucCoded;
    // The size is checked after each run, and a run adds at most 4 bytes, so the buffer never has
    // to grow.
    aucCoded.reserve(size_t(k_iMaxCodedRow) + 4);
    for (int x = 0; x < m_iWidth;) {
        int c = pucRow[x];
        int iRun = 1;
        // 65535 is the largest count that the two count bytes of the long form can hold.
        while (x + iRun < m_iWidth && pucRow[x + iRun] == c && iRun < 65535)
            ++iRun;
        x += iRun;
        auto ucBase = static_cast<uint8_t>(c * s);
        // With s = 85, colour 2 has base 170: a run of 10 becomes the byte 180, a run of 100
        // becomes 170, 100, and a run of 300 becomes 170, 0, 44, 1. The base alone means that a
        // count follows, so the short form must stop at s - 1 or it would run into the next
        // colour's base.
        if (iRun < s) {
            aucCoded.push_back(static_cast<uint8_t>(c * s + iRun));
        } else if (iRun < 256) {
            aucCoded.push_back(ucBase);
            aucCoded.push_back(static_cast<uint8_t>(iRun));
        } else {
            aucCoded.push_back(ucBase);
            aucCoded.push_back(0);
            aucCoded.push_back(static_cast<uint8_t>(iRun % 256));
            aucCoded.push_back(static_cast<uint8_t>(iRun / 256));
        }
        if (aucCoded.size() > size_t(k_iMaxCodedRow))
            return 0;
    }
    long lOffset = PutSeekPoint(m_iCurrentPutRowNo);
    if (lOffset < 0 || !_WriteAt(aucCoded.data(), aucCoded.size(), lOffset))
        return 0;
    // Advanced only after the data is written. If that write fails, the row's index entry is
    // already set, so later calls to PutARow are refused.
    m_lWriteEnd += static_cast<long>(aucCoded.size());
    // After the last row the number wraps to 0, whose entry is already set; that is what makes the
    // check above refuse an extra row.
    m_iCurrentPutRowNo = m_iCurrentPutRowNo + 1 < m_iHeight ? m_iCurrentPutRowNo + 1 : 0;
    return 1;
}

long CompressedVEKIO3::GetSeekPoint(int iRow, long& lCodedLength)
{
    if (m_iOpenMode != 1 || iRow < 0 || iRow >= m_iHeight)
        return -1;
    long lOffset = m_lSeekPoints[size_t(iRow)];
    // The length isn't checked here: an unset or lower next offset makes it negative, which
    // GetARow refuses. When -1 is returned for a bad row or mode, lCodedLength is left untouched.
    long lNext = iRow + 1 < m_iHeight ? m_lSeekPoints[size_t(iRow) + 1] : static_cast<long>(m_stStat.st_size);
    lCodedLength = lNext - lOffset;
    return lOffset;
}

// Reverses the coding of PutARow and succeeds only if the runs fill the width exactly. pucOut may
// be partly written when it fails.
bool CompressedVEKIO3::_DecodeRun(const uint8_t* pucCoded, long lLength, uint8_t* pucOut) const
{
    const int s = m_iIndicesPerColor;
    int iOut = 0;
    for (long i = 0; i < lLength;) {
        int b = pucCoded[i];
        // The remainder is the short run's length and the rest is the colour's first slot: with s
        // = 85, byte 180 gives a run of 10 from entry 170. Remainder 0 means that the count
        // follows, and a zero count byte announces the 16-bit one.
        int r = b % s;
        int iEntry = b;
        long lRun;
        if (r != 0) {
            lRun = r;
            iEntry = b - r;
            i += 1;
        } else if (i + 1 < lLength && pucCoded[i + 1] != 0) {
            lRun = pucCoded[i + 1];
            i += 2;
        } else if (i + 3 < lLength) {
            lRun = pucCoded[i + 2] + 256L * pucCoded[i + 3];
            i += 4;
        } else {
            return false;
        }
        // Checked before copying, so a run that is too long can't write past the row in pucOut.
        if (lRun > m_iWidth - iOut)
            return false;
        for (long k = 0; k < lRun; ++k, ++iOut)
            std::memcpy(pucOut + size_t(iOut) * m_iDepth, m_ucPalette + 4 * iEntry, size_t(m_iDepth));
    }
    return iOut == m_iWidth;
}

int CompressedVEKIO3::GetARow(long lCodedLength, uint8_t* pucOut)
{
    if (m_iIsInited != 1 || m_iOpenMode != 1 || pucOut == nullptr)
        return -1;
    if (lCodedLength < 0 || lCodedLength > static_cast<long>(m_pucInBuffer.size())) {
        Corrupt();
        return -1;
    }
    off_t lHere = lseek(m_iFileDesc, 0, SEEK_CUR);
    if (lHere < 0 || !ReadAt(m_iFileDesc, m_pucInBuffer.data(), size_t(lCodedLength), lHere) ||
        !_DecodeRun(m_pucInBuffer.data(), lCodedLength, pucOut)) {
        Corrupt();
        return -1;
    }
    // Moves on to the next coded row for sequential reading. After a failure the position stays at
    // the start of the bad row.
    lseek(m_iFileDesc, lHere + lCodedLength, SEEK_SET);
    int iRow = m_iCurrentGetRowNo;
    m_iCurrentGetRowNo = iRow + 1 < m_iHeight ? iRow + 1 : 0;
    return iRow;
}

int CompressedVEKIO3::GetNthRow(int iRow, uint8_t* pucOut)
{
    if (m_iIsInited != 1 || m_iOpenMode != 1)
        return -1;
    iRow = std::max(0, std::min(iRow, m_iHeight - 1));
    m_iCurrentGetRowNo = iRow;
    long lLength = 0;
    long lOffset = GetSeekPoint(iRow, lLength);
    // Rejects unset rows (-1) as well as offsets that point into the header, the table or the
    // index.
    if (lOffset < m_lFirstSeekPoint || lseek(m_iFileDesc, lOffset, SEEK_SET) < 0) {
        Corrupt();
        return -1;
    }
    return GetARow(lLength, pucOut);
}

int CompressedVEKIO3::GetRect(int x, int y, int w, int h, uint8_t* pucOut, int& iDepth)
{
    if (m_iIsInited != 1 || m_iOpenMode != 1 || pucOut == nullptr)
        return 0;
    iDepth = m_iDepth;
    // Written as a subtraction because x + w could overflow for large arguments. iDepth has been
    // set by now even if the rectangle is refused.
    if (x < 0 || w <= 0 || h <= 0 || x > m_iWidth - w)
        return 0;
    // Holds the widest row the header check accepts, so whole rows can be decoded before the
    // wanted columns are cut out.
    std::vector<uint8_t> aucRow(static_cast<size_t>(k_iMaxRowBytes));
    const size_t nOut = size_t(w) * m_iDepth;
    const size_t nSkip = size_t(x) * m_iDepth;
    if (m_iOrientation == 1) {
        if (y >= m_iHeight)
            return 1;
        for (int k = 0; k < h; ++k) {
            // In this orientation y counts from the file's last row backwards: with height 100 and
            // y = 10, the output starts with file row 89, then 88. Rows beyond the file's first
            // row leave their part of pucOut untouched, and the call still returns 1.
            int iFileRow = m_iHeight - 1 - y - k;
            if (iFileRow < 0)
                break;
            if (GetNthRow(iFileRow, aucRow.data()) < 0)
                return 0;
            std::memcpy(pucOut + k * nOut, aucRow.data() + nSkip, nOut);
        }
        return 1;
    }
    int iFirst = std::max(y, 0);
    if (GetNthRow(iFirst, aucRow.data()) < 0)
        return 0;
    std::memcpy(pucOut, aucRow.data() + nSkip, nOut);
    // The later rows go through GetSeekPoint directly, because GetNthRow would limit the number
    // and repeat the last row. Running past the bottom returns 0 here, with the rows decoded so
    // far already in pucOut.
    for (int k = 1; k < h; ++k) {
        long lLength = 0;
        long lOffset = GetSeekPoint(iFirst + k, lLength);
        if (lOffset < m_lFirstSeekPoint || lseek(m_iFileDesc, lOffset, SEEK_SET) < 0) {
            Corrupt();
            return 0;
        }
        m_iCurrentGetRowNo = iFirst + k;
        if (GetARow(lLength, aucRow.data()) < 0)
            return 0;
        std::memcpy(pucOut + k * nOut, aucRow.data() + nSkip, nOut);
    }
    return 1;
}
