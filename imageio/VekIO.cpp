/*
 * Reads and writes files of raw interleaved pixels behind a fixed-size header: 256 bytes of text
 * numbers for an image, or 32 bytes of big-endian words for a movie. InitAMap opens the file; when
 * reading it also checks the header against the file's length and selects the first frame, while a
 * file opened for writing takes rows only after PutHeaderInfo. Row and rectangle positions are
 * worked out from the shared frame start and the picture's width and depth. The sequential writers
 * simply continue at the descriptor's current position. Two free functions write and read a
 * separate index of frame lengths.
 */
#include "imageio/VekIO.h"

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
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The header sizes are also the offsets of the first pixel, so readers and writers must agree on
// them.
constexpr int k_iImageHeaderSize = 256;
constexpr int k_iMovieHeaderSize = 32;
constexpr int k_iMaxHeaderNumbers = 16;
constexpr int k_iVideoWidth = 640;
constexpr int k_iVideoHeight = 486;
constexpr mode_t k_iFileMode = 0664;

// write may take fewer bytes than asked, so the loop goes on from where it stopped. An interrupted
// call is repeated; a result of 0 counts as failure, as the loop might otherwise never end.
bool WriteFd(int fd, const void* pBuf, size_t n)
{
    const auto* p = static_cast<const uint8_t*>(pBuf);
    while (n > 0) {
        ssize_t put = write(fd, p, n);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        p += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

}  // namespace

// Mode 1 opens for reading. The constructors do not pass on InitAMap's result; a failed open shows
// in the later calls, which return 0 or an error code.
VekIO::VekIO(const vek::DiskPath& path) { _Construct(path, 1, 1); }

VekIO::VekIO(const vek::DiskPath& path, int iOpenMode, int iWriteBlank, int iMovie) : m_iMovie(iMovie ? 1 : 0)
{
    _Construct(path, iOpenMode, iWriteBlank);
}

// The reduced form writes a header of four numbers instead of five, and pszClass names the class
// in the messages.
VekIO::VekIO(const vek::DiskPath& path, int iOpenMode, int iWriteBlank, const char* pszClass)
    : m_pszClass(pszClass), m_bReduced(true)
{
    _Construct(path, iOpenMode, iWriteBlank);
}

VekIO::~VekIO() { _Close(); }

void VekIO::_Construct(const vek::DiskPath& path, int iOpenMode, int iWriteBlank)
{
    // InitAMap begins with _Close, so the descriptor must be -1 by then or a number that was never
    // opened here could be closed.
    m_iFileDesc = -1;
    m_lFrameStart = 0;
    m_lDataEnd = 0;
    m_lFirstSeekPoint = 0;
    InitAMap(path, iOpenMode, iWriteBlank);
}

void VekIO::_Close()
{
    if (m_iFileDesc >= 0)
        close(m_iFileDesc);
    // With -1 in place a second _Close does nothing, which InitAMap's failure paths followed by
    // the destructor rely on.
    m_iFileDesc = -1;
    m_pucBitRow.clear();
}

bool VekIO::_WriteAll(const void* pBuf, size_t n) { return WriteFd(m_iFileDesc, pBuf, n); }

bool VekIO::_ReadAll(void* pBuf, size_t n)
{
    auto* p = static_cast<uint8_t*>(pBuf);
    while (n > 0) {
        ssize_t got = read(m_iFileDesc, p, n);
        if (got < 0 && errno == EINTR)
            continue;
        // The end of the file before n bytes is a failure too, and the buffer may then be partly
        // filled.
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// The first factor is widened so the whole product is 64 bits. A 640 x 486 picture with depth 4
// and byte format 1 takes 1244160 bytes; a byte format missing from the header is -1 and makes the
// result negative.
int64_t VekIO::_FrameBytes() const { return int64_t(m_iWidth) * m_iHeight * m_iDepth * m_iByteFormat; }

// Can be called again on the same object: the state is cleared and the old file closed first, so a
// failed open leaves it not initialised. Any mode but 1 opens for writing and empties the file; it
// is opened for reading as well, so rows can be read back.
int VekIO::InitAMap(const vek::DiskPath& path, int iOpenMode, int iWriteBlank)
{
    const char* pszPath = path.c_str();
    m_iIsInited = 0;
    m_iOpenMode = 0;
    m_iHeaderDone = 0;
    m_lFrameStart = 0;
    m_lDataEnd = 0;
    m_lFirstSeekPoint = 0;
    m_iWriteBlank = iWriteBlank;
    _Close();
    bool bRead = iOpenMode == 1;
    // An image is read only from a plain file and written to its own file:
    // a link, FIFO or second name planted at the output name is removed and
    // the file made anew.
    m_iFileDesc = bRead ? vek::OpenPlainFile(path, O_RDONLY) : vek::OpenOwnFile(path, O_RDWR | O_TRUNC, k_iFileMode);
    if (!bRead && m_iFileDesc >= 0)
        fchmod(m_iFileDesc, k_iFileMode);  // whatever the umask
    if (m_iFileDesc < 0) {
        vek::ConsoleOut("%s::InitAMap() File failed for: %s\n", m_pszClass, vek::SystemPath(pszPath).c_str());
        _Close();
        return 0;
    }
    if (bRead) {
        if (!(m_iMovie ? _ReadMovieHeader() : _ReadImageHeader())) {
            vek::ConsoleOut("%s::InitAMap() Bad header in: %s\n", m_pszClass, vek::SystemPath(pszPath).c_str());
            _Close();
            return 0;
        }
        m_lFirstSeekPoint = m_iMovie ? k_iMovieHeaderSize : k_iImageHeaderSize;
        m_iBitRowMemSize = std::max(0, m_iWidth) * m_iDepth;
        m_iIsInited = 1;
        m_iOpenMode = 1;
        // Needs the first seek point, the data end and the picture's size, all set above.
        SetFramePointer(0);
        return 1;
    }
    // No size is known yet; m_iHeaderDone stays 0 and holds back the row writers until
    // PutHeaderInfo has succeeded.
    m_iIsInited = 1;
    m_iOpenMode = 2;
    return 1;
}

bool VekIO::_ReadMovieHeader()
{
    uint8_t aucHead[k_iMovieHeaderSize];
    // The movie header as read here carries neither depth nor byte format, so both are fixed.
    m_iDepth = 4;
    m_iByteFormat = 1;
    // A file shorter than its header holds no frames.
    m_iWidth = 0;
    m_iHeight = 0;
    m_lDataEnd = k_iMovieHeaderSize;
    // Reported as success with width 0: the movie opens, GetNumFrames gives 0 and GetRect and
    // GetARow refuse.
    if (!_ReadAll(aucHead, sizeof aucHead))
        return true;
    m_iWidth = static_cast<int32_t>(byteorder::GetBe32(aucHead));
    m_iHeight = static_cast<int32_t>(byteorder::GetBe32(aucHead + 4));
    // The data end is an offset from the start of the file, header included: two frames of 1244160
    // bytes end at 2488352.
    m_lDataEnd = static_cast<int32_t>(byteorder::GetBe32(aucHead + 12));
    // The frames the data end counts must lie in the file.
    return imagesize::PictureBytes(m_iWidth, m_iHeight, m_iDepth) >= 0 &&
           (m_lDataEnd <= k_iMovieHeaderSize || vek::ClaimFits(uint64_t(m_lDataEnd), 1, vek::BytesLeftFrom(m_iFileDesc, 0)));
}

bool VekIO::_ReadImageHeader()
{
    char acHead[k_iImageHeaderSize + 1] = {};
    ssize_t got = read(m_iFileDesc, acHead, k_iImageHeaderSize);
    if (got < 0)
        got = 0;
    // The array is one byte longer than the header, so the terminator fits even after a full read
    // of 256 bytes.
    acHead[got] = '\0';
    if (!_ParseImageHeader(acHead))
        return false;
    // The rows of the picture must lie in the file; the byte format only
    // scales the frame size (a missing one means no whole frame).
    const int64_t lRows = imagesize::PictureBytes(m_iWidth, m_iHeight, m_iDepth);
    if (lRows < 0 || !vek::ClaimFits(uint64_t(lRows), 1, vek::BytesLeftFrom(m_iFileDesc, k_iImageHeaderSize)))
        return false;
    // With a missing byte format the data end falls before the first pixel; GetNumFrames then
    // gives 0 and SetFramePointer stays on the first frame, but rows can still be read.
    m_lDataEnd = _FrameBytes() + k_iImageHeaderSize;
    return true;
}

bool VekIO::_ParseImageHeader(const char* pcHeader)
{
    int aiSlot[k_iMaxHeaderNumbers];
    // Numbers the header lacks keep the -1, so a missing width, height or depth fails the test
    // below. A missing byte format passes as -1, and numbers after the fourth are not used.
    std::fill(aiSlot, aiSlot + k_iMaxHeaderNumbers, -1);
    ReadHeaderNumbers(pcHeader, k_iImageHeaderSize, aiSlot, k_iMaxHeaderNumbers);
    m_iWidth = aiSlot[0];
    m_iHeight = aiSlot[1];
    m_iDepth = aiSlot[2];
    m_iByteFormat = aiSlot[3];
    // Only pictures of 3 or 4 bytes a pixel exist; anything else would make
    // the row and rectangle reads overrun their callers' buffers.
    return m_iWidth > 0 && m_iHeight > 0 && (m_iDepth == 3 || m_iDepth == 4);
}

int VekIO::GetHeaderInfo(int& iWidth, int& iHeight, int& iDepth, int& iByteFormat) const
{
    if (m_iIsInited != 1)
        return 0;
    iWidth = m_iWidth;
    iHeight = m_iHeight;
    iDepth = m_iDepth;
    iByteFormat = m_iByteFormat;
    return 1;
}

// Must succeed before PutARow, PutNthRow or WriteColorPixels will write. It sizes the row buffer
// they share and leaves the file position on the first pixel; the picture's fields are set only at
// the end, after every write has succeeded.
int VekIO::PutHeaderInfo(int iWidth, int iHeight, int iDepth, int iByteFormat, int iFrames)
{
    if (m_iIsInited != 1 || m_iOpenMode != 2)
        return 0;
    // Nothing is written that the readers would refuse.
    if (iWidth <= 0 || iHeight <= 0 || (iDepth != 3 && iDepth != 4) ||
        imagesize::PictureBytes(iWidth, iHeight, iDepth) < 0)
        return 0;
    try {
        // The zeros matter: this buffer is also the blank row written below.
        m_pucBitRow.assign(static_cast<size_t>(iWidth) * iDepth, 0);
    } catch (const std::bad_alloc&) {
        vek::ConsoleOut("%s::PutHeaderInfo(): malloc failed.\n", m_pszClass);
        return 0;
    }
    m_iBitRowMemSize = iWidth * iDepth;
    if (lseek(m_iFileDesc, 0, SEEK_SET) < 0)
        return 0;
    if (m_iMovie) {
        uint8_t aucHead[k_iMovieHeaderSize] = {};
        int64_t lFrame = 0, lFrames = 0;
        // The data end is stored in a signed 32-bit word, so the frames must fit below that limit
        // with the header added. At 1244160 bytes a frame, 1726 frames fit and 1727 are refused.
        if (!imagesize::Multiply(imagesize::PictureBytes(iWidth, iHeight, iDepth), iByteFormat, lFrame) ||
            !imagesize::Multiply(lFrame, iFrames, lFrames) || lFrames > INT32_MAX - k_iMovieHeaderSize)
            return 0;
        const int64_t lDataEnd = lFrames + k_iMovieHeaderSize;
        byteorder::PutBe32(aucHead, static_cast<uint32_t>(iWidth));
        byteorder::PutBe32(aucHead + 4, static_cast<uint32_t>(iHeight));
        byteorder::PutBe32(aucHead + 12, static_cast<uint32_t>(lDataEnd));
        byteorder::PutBe32(aucHead + 16, static_cast<uint32_t>(iFrames));
        if (!_WriteAll(aucHead, sizeof aucHead))
            return 0;
        m_lFrameStart = k_iMovieHeaderSize;
    } else {
        // The bytes after the text stay zero, and the header reader stops at the first of them.
        char acHead[k_iImageHeaderSize] = {};
        if (m_bReduced)
            std::snprintf(acHead, sizeof acHead, "%d %d %d %d\n", iWidth, iHeight, iDepth, iByteFormat);
        else
            std::snprintf(acHead, sizeof acHead, "%d %d %d %d %d\n", iWidth, iHeight, iDepth, iByteFormat, 0);
        if (!_WriteAll(acHead, sizeof acHead))
            return 0;
        m_lFrameStart = k_iImageHeaderSize;
        // Blank rows give an image its full length at once, so rows can then be written in any
        // order or left out. The seek back is needed for PutARow to start on the first row; movies
        // get no blank frames.
        if (m_iWriteBlank) {
            for (int y = 0; y < iHeight; ++y)
                if (!_WriteAll(m_pucBitRow.data(), m_pucBitRow.size()))
                    return 0;
            if (lseek(m_iFileDesc, k_iImageHeaderSize, SEEK_SET) < 0)
                return 0;
        }
    }
    m_iWidth = iWidth;
    m_iHeight = iHeight;
    m_iDepth = iDepth;
    m_iByteFormat = iByteFormat;
    m_iHeaderDone = 1;
    return 1;
}

// Interleaves one row into the shared buffer and writes it at the current position, so repeated
// calls lay rows one after another. Alpha is required only at depth 4.
int VekIO::PutARow(const uint8_t* pucRed, const uint8_t* pucGreen, const uint8_t* pucBlue, const uint8_t* pucAlpha)
{
    if (m_iIsInited != 1 || m_iOpenMode != 2 || m_iHeaderDone != 1)
        return 0;
    if (pucRed == nullptr || pucGreen == nullptr || pucBlue == nullptr || (m_iDepth == 4 && pucAlpha == nullptr))
        return 0;
    uint8_t* p = m_pucBitRow.data();
    for (int x = 0; x < m_iWidth; ++x) {
        *p++ = pucRed[x];
        *p++ = pucGreen[x];
        *p++ = pucBlue[x];
        if (m_iDepth == 4)
            *p++ = pucAlpha[x];
    }
    return _WriteAll(m_pucBitRow.data(), m_pucBitRow.size()) ? 1 : 0;
}

// n counts from 1, unlike in SeekToRow. In an image 640 pixels wide with depth 4, row 3 starts at
// 256 + 2 * 2560 = 5376. A following PutARow continues with the next row.
int VekIO::PutNthRow(int n, const uint8_t* pucRed, const uint8_t* pucGreen, const uint8_t* pucBlue,
                     const uint8_t* pucAlpha)
{
    if (m_iIsInited != 1 || m_iOpenMode != 2 || m_iHeaderDone != 1)
        return 0;
    if (lseek(m_iFileDesc, m_lFrameStart + int64_t(n - 1) * m_iBitRowMemSize, SEEK_SET) < 0)
        return 0;
    return PutARow(pucRed, pucGreen, pucBlue, pucAlpha);
}

// n counts from 0 here. The result is always 0 and tells nothing about the seek.
int VekIO::SeekToRow(int n)
{
    if (m_iFileDesc >= 0)
        lseek(m_iFileDesc, m_lFrameStart + int64_t(n) * m_iBitRowMemSize, SEEK_SET);
    return 0;
}

// Writes a run of one colour at the current position, so a row can be put together from several
// runs. Each refusal has its own code, and a count of zero or less succeeds without writing.
int VekIO::WriteColorPixels(int iCount, uint8_t ucRed, uint8_t ucGreen, uint8_t ucBlue, uint8_t ucAlpha)
{
    if (m_iIsInited != 1)
        return k_iPixelsNotOpen;
    if (m_iOpenMode != 2)
        return k_iPixelsNotWriting;
    if (m_iHeaderDone != 1)
        return k_iPixelsBeforeHeader;
    if (iCount <= 0)
        return k_iPixelsWritten;
    int iPixel = m_iDepth == 4 ? 4 : 3;
    // The run is built in the row buffer, so it may not be longer than one row: 640 pixels at
    // depth 4 fill its 2560 bytes and 641 are refused. Only the run's length is checked, not where
    // in the row it starts.
    if (int64_t(iCount) * iPixel > m_iBitRowMemSize) {
        vek::ConsoleOut("VekIO::WriteColor| OVERFLOW max len m_iBitRowMemSize=%d\n", m_iBitRowMemSize);
        return k_iPixelsPastRow;
    }
    uint8_t* p = m_pucBitRow.data();
    for (int i = 0; i < iCount; ++i) {
        *p++ = ucRed;
        *p++ = ucGreen;
        *p++ = ucBlue;
        if (iPixel == 4)
            *p++ = ucAlpha;
    }
    return _WriteAll(m_pucBitRow.data(), size_t(iCount) * iPixel) ? k_iPixelsWritten : k_iPixelsWriteFailed;
}

int VekIO::PutRect(int iWidth, int iHeight, int iDepth, int iByteFormat, const uint8_t* pucPixels)
{
    if (pucPixels == nullptr)
        return 0;
    if (PutHeaderInfo(iWidth, iHeight, iDepth, iByteFormat, 1) != 1)
        return 0;
    // The pixels must already be interleaved with iDepth bytes each. The byte format goes into the
    // header but does not change how many bytes are written.
    return _WriteAll(pucPixels, size_t(iWidth) * iHeight * iDepth) ? 1 : 0;
}

// Rows are packed into pucOut without gaps, w pixels each after the cut, so the caller must allow
// for the size being reduced. On failure the buffer may hold some rows already.
int VekIO::GetRect(int x, int y, int w, int h, uint8_t* pucOut)
{
    if (m_iIsInited != 1 || pucOut == nullptr || m_iWidth <= 0 || m_iHeight <= 0)
        return 0;
    // Zero or less means the video frame, cut to the picture so that the
    // start never moves left of (below) the picture.
    w = w > 0 ? std::min(w, m_iWidth) : std::min(k_iVideoWidth, m_iWidth);
    h = h > 0 ? std::min(h, m_iHeight) : std::min(k_iVideoHeight, m_iHeight);
    // The sizes must be cut first so that these limits cannot be negative. In a 720 x 576 picture
    // with w and h of 0, the rectangle is 640 x 486 and a start of 100, 200 moves to 80, 90.
    x = x < 0 ? 0 : std::min(x, m_iWidth - w);
    y = y < 0 ? 0 : std::min(y, m_iHeight - h);
    int iPixel = m_iDepth == 3 ? 3 : 4;
    // Rows in the file are a full picture width apart, whatever the width of the rectangle.
    int64_t lPos = m_lFrameStart + int64_t(iPixel) * (x + int64_t(m_iWidth) * y);
    size_t nRow = size_t(w) * iPixel;
    for (int r = 0; r < h; ++r) {
        if (lseek(m_iFileDesc, lPos + int64_t(r) * m_iWidth * iPixel, SEEK_SET) < 0)
            return 0;
        if (!_ReadAll(pucOut + r * nRow, nRow))
            return 0;
    }
    return 1;
}

// Success returns the depth, 3 or 4, so the caller learns whether alpha was stored; 0 is failure.
// At depth 3 pusAlpha is left untouched.
int VekIO::GetARow(int iRow, uint16_t* pusRed, uint16_t* pusGreen, uint16_t* pusBlue, uint16_t* pusAlpha)
{
    if (m_iIsInited != 1) {
        vek::ConsoleOut("m_iIsInited=%d\n", m_iIsInited);
        return 0;
    }
    int64_t lRowLen = int64_t(m_iWidth) * m_iDepth;
    if (lRowLen <= 0) {
        vek::ConsoleOut("row_len=%lld\n", static_cast<long long>(lRowLen));
        return 0;
    }
    if (iRow < 0 || lseek(m_iFileDesc, m_lFrameStart + iRow * lRowLen, SEEK_SET) < 0) {
        vek::ConsoleOut("lseek failed\n");
        return 0;
    }
    m_aucReadRow.resize(static_cast<size_t>(lRowLen));
    if (!_ReadAll(m_aucReadRow.data(), m_aucReadRow.size())) {
        vek::ConsoleOut("read failed\n");
        return 0;
    }
    const uint8_t* p = m_aucReadRow.data();
    for (int x = 0; x < m_iWidth; ++x) {
        pusRed[x] = *p++;
        pusGreen[x] = *p++;
        pusBlue[x] = *p++;
        if (m_iDepth == 4) {
            if (pusAlpha != nullptr)
                pusAlpha[x] = *p;
            // The alpha byte is passed over even when nobody wants it, or the next pixel would
            // start one byte early.
            ++p;
        }
    }
    return m_iDepth;
}

// Only the frame start changes; GetARow, GetRect and the row seeks add their offsets to it later.
// A frame at or past the data end falls back to the first: with three frames, n = 2 is taken and n
// = 3 gives frame 0.
void VekIO::SetFramePointer(int n)
{
    int64_t lOffset = 0;
    if (imagesize::Multiply(n, _FrameBytes(), lOffset) && lOffset < m_lDataEnd - m_lFirstSeekPoint)
        m_lFrameStart = m_lFirstSeekPoint + lOffset;
    else
        m_lFrameStart = m_lFirstSeekPoint;
}

int VekIO::GetNumFrames() const
{
    int64_t lFrame = _FrameBytes();
    if (lFrame <= 0)
        return 0;
    // The division drops a frame that is only partly covered by the data end.
    int64_t lFrames = (m_lDataEnd - m_lFirstSeekPoint) / lFrame;
    return lFrames < 0 ? 0 : static_cast<int>(std::min<int64_t>(lFrames, INT32_MAX));
}

// Writes one big-endian word at the descriptor's current position, the form ReadMovieIndex
// expects.
int WriteMovieIndexEntry(int iFileDesc, int32_t lFrameLength)
{
    uint8_t aucWord[4];
    byteorder::PutBe32(aucWord, static_cast<uint32_t>(lFrameLength));
    return WriteFd(iFileDesc, aucWord, sizeof aucWord) ? 1 : 0;
}

bool ReadMovieIndex(const vek::DiskPath& path, std::vector<int32_t>& alFrameLengths)
{
    alFrameLengths.clear();
    FILE* pFile = vek::OpenPlainStream(path);
    if (pFile == nullptr)
        return false;
    uint8_t aucWord[4];
    size_t got = 0;
    while ((got = std::fread(aucWord, 1, sizeof aucWord, pFile)) == sizeof aucWord)
        alFrameLengths.push_back(static_cast<int32_t>(byteorder::GetBe32(aucWord)));
    // An index must end on a whole word. An empty file is a valid index without entries, while 10
    // bytes give false although the two complete entries stay in the vector.
    bool bOk = got == 0 && !std::ferror(pFile);
    std::fclose(pFile);
    return bOk;
}
