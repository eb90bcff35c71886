// Reader and writer of the unit's compressed image format:
//
//   0     256 bytes  "VEKC3 %d %d %d %d %d %d\n" (width, height, depth, byte
//                    format, row order, colours in use n), zero-padded
//   256   1024 bytes colour table, 256 entries R, G, B, A
//   1280  4 x height row index: big-endian file offset of each row (-1 unset)
//   ...   the run-length coded rows
//
// With n >= 1 colours in use, colour c owns s = 256 / n table slots
// c*s .. c*s+s-1, and entries from n*s up are white (255 in all four bytes);
// with n = 0 the table is the writer's palette and s = 1. A run of L pixels
// of colour c is one byte c*s+L when L < s, two bytes c*s, L when L < 256,
// else four bytes c*s, 0, L % 256, L / 256.
//
// Limits, refused by reader and writer alike: height 1 to 8192, depth 3 or 4,
// width 1 to 32768 / depth, a picture within the readers' common size limits
// (platform/imagesize), n 0 to 256, a coded row at most 8192 bytes, and
// rectangles inside the picture's columns. A file too short for its row
// index is refused when opened; a row outside the file when it is read. A palette index that the header
// did not count as in use is coded as colour 0 (the lowest index in use);
// with n = 0 every index is coded as itself. Files are created with mode 0664
// and every write is checked.
#pragma once

#include "foundation/core/VekPaths.h"

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>
#include <vector>

class CompressedVEKIO3 {
public:
    static constexpr int k_iMaxRows = 8192;
    static constexpr int k_iMaxRowBytes = 32768;  // decoded: width x depth
    static constexpr int k_iMaxCodedRow = 8192;
    static constexpr int k_iHeaderSize = 256;
    static constexpr int k_iTableSize = 1024;
    static constexpr int k_iIndexStart = k_iHeaderSize + k_iTableSize;

    explicit CompressedVEKIO3(const vek::DiskPath& path);
    CompressedVEKIO3(const vek::DiskPath& path, int iMode);
    ~CompressedVEKIO3();
    CompressedVEKIO3(const CompressedVEKIO3&) = delete;
    CompressedVEKIO3& operator=(const CompressedVEKIO3&) = delete;

    // Mode 1 reads, any other mode creates for writing. 1 when ready, else 0.
    int InitMap(const vek::DiskPath& path, int iMode);
    int GetHeaderInfo(int& iWidth, int& iHeight, int& iDepth, int& iByteFormat, int& iOrientation) const;
    // Writes header, stored colour table and an unset row index. 1 or 0.
    int PutHeaderInfo(int iWidth, int iHeight, int iDepth, int iByteFormat, int iOrientation, const uint8_t* pucPalette,
                      const long* plCounts);
    // Codes and appends the next row (width palette indices, replaced by
    // their colour numbers). 1, or 0 when refused or a write fails.
    int PutARow(uint8_t* pucRow);
    // Records the current end of file as the row's offset; the offset or -1.
    long PutSeekPoint(int iRow);
    // Colour number of a palette index; -1 when not in use.
    int GetMappedIndex(int iPaletteIndex) const;
    // Decodes rows of a rectangle into pucOut (h rows of w x depth bytes).
    // 1, or 0 when a row is bad or the rectangle is outside the columns.
    int GetRect(int x, int y, int w, int h, uint8_t* pucOut, int& iDepth);
    // Decodes file row iRow (limited to 0 .. height-1) into width x depth
    // bytes. The row number, or -1.
    int GetNthRow(int iRow, uint8_t* pucOut);
    // Decodes the coded row at the current position. The row number or -1.
    int GetARow(long lCodedLength, uint8_t* pucOut);
    // Offset of a row and its coded length; -1 unless reading a row of the index.
    long GetSeekPoint(int iRow, long& lCodedLength);

    // The stored colour table (1024 bytes).
    const uint8_t* Palette() const { return m_ucPalette; }
    int ColoursInUse() const { return m_iIndicesInUseCnt; }

private:
    void _Reset();
    static bool _SizesFit(int iWidth, int iHeight, int iDepth);
    bool _ParseHeader(const char* pcHeader);
    bool _WriteAt(const void* pBuf, size_t n, long lOffset);
    bool _DecodeRun(const uint8_t* pucCoded, long lLength, uint8_t* pucOut) const;

    int m_iFileDesc = -1;
    int m_iByteFormat = 0;
    int m_iIndicesInUseCnt = 0;
    int m_iIsInited = 0;
    int m_iWidth = 0;
    int m_iHeight = 0;
    int m_iDepth = 0;
    int m_iOpenMode = 0;
    int m_iHeaderDone = 0;
    int m_iCurrentPutRowNo = 0;
    int m_iCurrentGetRowNo = 0;
    int m_iOrientation = 0;
    int m_iIndicesPerColor = 1;
    int m_iColorsInUse = 0;
    int m_iIdxMapper[256];
    int m_aiCodeOf[256];  // the inverse of m_iIdxMapper: palette index -> colour number
    struct stat m_stStat {};
    std::vector<long> m_lSeekPoints;
    long m_lFirstSeekPoint = 0;
    long m_lWriteEnd = 0;
    uint8_t m_ucPalette[k_iTableSize] = {};
    std::vector<uint8_t> m_pucInBuffer;
};
