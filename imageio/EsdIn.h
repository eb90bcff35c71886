// Reader of ESD satellite images: a 1152-byte little-endian header with a
// 256-colour palette, then one record per line (top line first), each a
// 16-bit length word (bit 15 set: uncompressed, low 14 bits the length; clear:
// the length of a scheme-2 run-length record) and its data bytes.
//
// A header is valid with storage format 2, at least 16 colour levels, width
// and height 0 to 8000 (inside the readers' common size limits,
// platform/imagesize) and all its 1152 bytes in the file.
//
// Lines are delivered into 4096-pixel buffers: wider uncompressed lines are
// clipped to their first 4096 pixels and runs that would pass pixel 4096 are
// cut there; the rest of such a record is skipped so reading stays in step.
#pragma once

#include "foundation/core/VekPaths.h"

#include <cstdint>
#include <cstdio>

constexpr int k_iEsdLineSize = 4096;
constexpr int k_iEsdHeaderSize = 1152;

struct ESDHd {
    char Home[32];
    int16_t StorageFormat;
    int16_t PixelsPerLine;
    int16_t LinesInImage;
    uint8_t Reserv1[90];
    int16_t Planes;
    int16_t ColourLevels;
    char Label[82];
    int32_t CreationTime;
    int32_t ValidityTime;
    double RotationAngle;
    double WidthResolution;
    double HeightResolution;
    double WorldX;
    double WorldY;
    int16_t ImageWidth;
    int16_t ImageHeight;
    int16_t ProjectionType;
    uint8_t ProjectionData[32];
    uint8_t ImageCenter[16];
    uint8_t ResolutionCenter[16];
    uint8_t SecondaryProjectionData[32];
    uint8_t RotationData[16];
    uint8_t Reserv2[4];
    uint8_t Palette[768];
};

struct ESDLine {
    uint16_t Qty;
    uint8_t Data[k_iEsdLineSize];
};

class EsdIn {
public:
    EsdIn(const vek::DiskPath& path, int iVerbose);
    ~EsdIn();
    EsdIn(const EsdIn&) = delete;
    EsdIn& operator=(const EsdIn&) = delete;

    // 1 when the file is open with a valid header, else 0.
    int InitEsdIn(const vek::DiskPath& path, int iVerbose);
    // Number of header problems (0 = valid); 1 when no file is open.
    int ReadESDHeader(int iPrint);
    // Width, height, the 768 palette bytes and the 256-count histogram.
    // Returns whether the object is usable afterwards.
    int GetImageInfo(int& iWidth, int& iHeight, uint8_t* pucPalette, long* plHist);
    int GetImageHist(long* plHist);
    // The next line: its number (0 = top), or -1 at the end or a bad record.
    int GetNextLine(ESDLine& stLine);
    // -2 end of file, 1 uncompressed, 5 scheme 2, -1 bad record.
    int ReadESDPixelLine(ESDLine& stRaw);
    void DecompressScheme2(const ESDLine& stRaw, ESDLine& stLine);
    void ProcessUncompressed(const ESDLine& stRaw, ESDLine& stLine);

    const ESDHd& Header() const { return m_stESDHeader; }

private:
    void _Close();
    void _PrintHeader(int iProblems) const;

    ESDHd m_stESDHeader{};
    FILE* m_InFile = nullptr;
    int m_iInited = 0;
    int m_iVerbose = 0;
    int m_iCurrentLineNo = -1;
    char m_szWorkFileName[256] = {};
    // The data-byte count of the last raw record, which may exceed the
    // 4096 bytes that ESDLine::Data holds.
    int m_iRawLength = 0;
    bool m_bRawUncompressed = false;
};

// Reverses the eight bytes of a double in place.
void esdin_swap_double(double* pdValue);
