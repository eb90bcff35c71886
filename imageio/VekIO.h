// Reader and writer of the unit's image file and movie file.
//
// Image file: a 256-byte text header "%d %d %d %d %d\n" (width, height,
// depth, byte format, 0) padded with zero bytes, then height rows of width
// pixels, bottom row first, each pixel depth bytes R, G, B (, A).
// Movie file: a 32-byte header of big-endian words (width, height, 0, data
// end, frame count, 0, 0, 0), then the frames, each height rows of width RGBA
// pixels, bottom row first. The index of a movie (its name + ".idx") holds
// one big-endian word per frame, the frame's length; see WriteMovieIndexEntry.
//
// A file is refused when opened for reading if its picture is beyond the
// readers' common size limits (platform/imagesize) or the file is shorter
// than its header claims (an image's rows; the data end of a movie). A movie
// shorter than its 32-byte header holds no frames.
//
// Files are created with permission bits 0664. Every write is checked: an
// operation whose write fails reports failure.
#pragma once

#include "foundation/core/VekPaths.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class VekIO {
public:
    // Opens path for reading as an image file.
    explicit VekIO(const vek::DiskPath& path);
    // iOpenMode 1 reads; any other value creates (or empties) path for
    // writing. iWriteBlank pre-fills the rows with zeros when the header is
    // written; iMovie selects the movie format.
    VekIO(const vek::DiskPath& path, int iOpenMode, int iWriteBlank, int iMovie);
    virtual ~VekIO();
    VekIO(const VekIO&) = delete;
    VekIO& operator=(const VekIO&) = delete;

    // (Re)opens the object on a file; 1 when open, else 0.
    int InitAMap(const vek::DiskPath& path, int iOpenMode, int iWriteBlank);

    // 1 with the four header values when open, else 0 (outputs untouched).
    int GetHeaderInfo(int& iWidth, int& iHeight, int& iDepth, int& iByteFormat) const;
    // Writes the header (and the zero rows when pre-filling). 1, or 0 when
    // not open for writing, the sizes are unusable, or a write fails.
    int PutHeaderInfo(int iWidth, int iHeight, int iDepth, int iByteFormat, int iFrames);
    // Interleaves and writes one row at the current position. 1 or 0.
    int PutARow(const uint8_t* pucRed, const uint8_t* pucGreen, const uint8_t* pucBlue, const uint8_t* pucAlpha);
    // Row n counted from 1 at the bottom of the current frame. 1 or 0.
    int PutNthRow(int n, const uint8_t* pucRed, const uint8_t* pucGreen, const uint8_t* pucBlue,
                  const uint8_t* pucAlpha);
    // Moves to row n counted from 0 at the bottom of the current frame; 0.
    int SeekToRow(int n);
    // Results of WriteColorPixels.
    enum ColorPixelsResult : int {
        k_iPixelsWritten = 0,
        k_iPixelsNotOpen = -1,
        k_iPixelsNotWriting = -2,
        k_iPixelsBeforeHeader = -3,
        k_iPixelsWriteFailed = -4,
        k_iPixelsPastRow = 1,  // more pixels than one row holds: nothing written
    };
    // count pixels of one colour at the current position.
    int WriteColorPixels(int iCount, uint8_t ucRed, uint8_t ucGreen, uint8_t ucBlue, uint8_t ucAlpha);
    // Header and all rows (bottom first, interleaved) in one write. 1 or 0.
    int PutRect(int iWidth, int iHeight, int iDepth, int iByteFormat, const uint8_t* pucPixels);
    // Copies a rectangle of the current frame (x, y from the left and the
    // bottom), rows lowest first; 3 bytes a pixel at depth 3, else 4. 1 or 0.
    int GetRect(int x, int y, int w, int h, uint8_t* pucOut);
    // Reads row (0 = bottom of the current frame) widened to 16 bits.
    // Returns the depth, or 0 after printing why.
    int GetARow(int iRow, uint16_t* pusRed, uint16_t* pusGreen, uint16_t* pusBlue, uint16_t* pusAlpha);
    // Makes frame n current (frame 0 when n is past the last frame).
    void SetFramePointer(int n);
    int GetNumFrames() const;

    bool IsOpen() const { return m_iIsInited == 1; }

protected:
    // The reduced form: four-number header, no movie, its own message prefix.
    VekIO(const vek::DiskPath& path, int iOpenMode, int iWriteBlank, const char* pszClass);

private:
    void _Construct(const vek::DiskPath& path, int iOpenMode, int iWriteBlank);
    void _Close();
    // Read and check the header of a movie or image being opened for
    // reading; false when it is outside the format or the readers' limits,
    // or the file is shorter than the header claims.
    bool _ReadMovieHeader();
    bool _ReadImageHeader();
    bool _ParseImageHeader(const char* pcHeader);
    bool _WriteAll(const void* pBuf, size_t n);
    bool _ReadAll(void* pBuf, size_t n);
    int64_t _FrameBytes() const;

    const char* m_pszClass = "VekIO";
    bool m_bReduced = false;
    std::vector<uint8_t> m_pucBitRow;
    std::vector<uint8_t> m_aucReadRow;  // GetARow's row, kept between calls
    int m_iFileDesc = -1;
    int m_iByteFormat = 0;
    int m_iIsInited = 0;
    int m_iWidth = 0;
    int m_iHeight = 0;
    int m_iDepth = 0;
    int m_iOpenMode = 0;
    int m_iHeaderDone = 0;
    int m_iBitRowMemSize = 0;
    int m_iWriteBlank = 0;
    int64_t m_lFirstSeekPoint = 0;
    int64_t m_lFrameStart = 0;
    int64_t m_lDataEnd = 0;
    int m_iMovie = 0;
};

// The reduced form of VekIO kept by the bitmap viewer and the GIF converter:
// four-number header, data at offset 256, no movies, messages "ActualBitmap::".
class ActualBitmap : private VekIO {
public:
    explicit ActualBitmap(const vek::DiskPath& path) : VekIO(path, 1, 1, "ActualBitmap") {}
    ActualBitmap(const vek::DiskPath& path, int iOpenMode) : VekIO(path, iOpenMode, 0, "ActualBitmap") {}
    ActualBitmap(const vek::DiskPath& path, int iOpenMode, int iWriteBlank)
        : VekIO(path, iOpenMode, iWriteBlank, "ActualBitmap")
    {
    }

    int PutHeaderInfo(int iWidth, int iHeight, int iDepth, int iByteFormat)
    {
        return VekIO::PutHeaderInfo(iWidth, iHeight, iDepth, iByteFormat, 1);
    }
    using VekIO::GetHeaderInfo;
    using VekIO::GetRect;
    using VekIO::IsOpen;
    using VekIO::PutARow;
    using VekIO::PutNthRow;
    using VekIO::PutRect;
};

// Appends one frame length to an open movie index file (big-endian word).
// 1, or 0 when the write fails.
int WriteMovieIndexEntry(int iFileDesc, int32_t lFrameLength);
// Reads a movie index file into frame lengths; false when it cannot be read
// or its length is not a whole number of words.
bool ReadMovieIndex(const vek::DiskPath& path, std::vector<int32_t>& alFrameLengths);
