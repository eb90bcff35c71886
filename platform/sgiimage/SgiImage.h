// Our SGI image library: reading and writing files of the public SGI image
// format (a 512-byte big-endian header, then the channel rows, bottom row
// first, either verbatim or run-length coded).
//
// Reading takes 1 or 2 bytes per channel, any z size the header gives up to
// 16 bytes a pixel, dimension 1, 2 or 3, and pictures within the readers'
// common size limits (platform/imagesize); a file that does not hold the rows
// (or, run-length coded, the row tables and every row they point to) that its
// header claims is refused. Writing produces 1 byte per channel.
// Rows are handed over as 16-bit samples, one channel at a time; row 0 is the
// bottom row of the picture.
//
// The calls keep the image library's shape (iopen, getrow, putrow, iflush,
// iclose) so the engine, the update daemon and the tools can use them as they
// are described; every failure is reported through the result.
#pragma once

#include <cstdint>
#include <vector>

// Storage types of iopen's type argument: the storage in the high byte, the
// bytes per channel in the low byte.
constexpr unsigned k_uiSgiVerbatim = 0x0000;
constexpr unsigned k_uiSgiRle = 0x0100;
constexpr unsigned SgiVerbatim(unsigned bpc) { return k_uiSgiVerbatim | bpc; }
constexpr unsigned SgiRle(unsigned bpc) { return k_uiSgiRle | bpc; }

// One open SGI image file.
class SgiImage {
public:
    ~SgiImage();
    SgiImage(const SgiImage&) = delete;
    SgiImage& operator=(const SgiImage&) = delete;

    // Reads the image in a plain file the caller opened for reading (by the
    // checked opens, which never wait on a FIFO or device at a name); the
    // image owns the descriptor from then on (and closes it when it is
    // refused). nullptr when the descriptor is not open on a plain file or
    // its header is not an SGI image header the reader handles.
    static SgiImage* OpenReadFd(int iFd);
    // Writes a new image into a file the caller opened for writing (empty, or
    // to be written over); the image owns the descriptor from then on (and
    // closes it when the call is refused). type is SgiVerbatim(1) or
    // SgiRle(1); dim 1, 2 or 3; sizes 1 to 65535 (the z size at most 4)
    // within the readers' size limits. nullptr on failure.
    static SgiImage* CreateFd(int iFd, unsigned uiType, unsigned uiDim, unsigned uiXSize, unsigned uiYSize,
                              unsigned uiZSize);

    int XSize() const { return m_iXSize; }
    int YSize() const { return m_iYSize; }
    int ZSize() const { return m_iZSize; }
    int Dimension() const { return m_iDim; }
    int BytesPerChannel() const { return m_iBpc; }
    bool IsRle() const { return m_bRle; }
    bool IsWriting() const { return m_bWriting; }

    // Reads row y (0 = bottom) of channel z into XSize() samples. 0, or -1
    // when the row is out of range, cannot be read or is badly coded.
    int GetRow(uint16_t* pusRow, int y, int z);
    // Writes row y of channel z from XSize() samples (their low byte). 0, or
    // -1 when not writing, out of range or the write fails.
    int PutRow(const uint16_t* pusRow, int y, int z);
    // Brings the file up to date (row tables of a run-length coded file).
    // 0, or -1 when a write fails.
    int Flush();
    // Flushes and closes the file. 0, or -1 when anything failed; the
    // object may then only be deleted.
    int Close();

private:
    SgiImage() = default;
    // Checks a new image's type and sizes, setting the sizes a smaller
    // dimension leaves out to 1.
    static bool _CheckCreate(unsigned uiType, unsigned uiDim, unsigned& uiXSize, unsigned& uiYSize, unsigned& uiZSize);
    bool _ReadHeader();
    bool _WriteHeader();
    bool _ReadRle(uint16_t* pusRow, long lIndex);
    std::vector<uint8_t> _EncodeRle(const uint16_t* pusRow) const;

    int m_iFileDesc = -1;
    bool m_bWriting = false;
    bool m_bRle = false;
    bool m_bFailed = false;  // a write of this file failed
    int m_iBpc = 1;
    int m_iDim = 3;
    int m_iXSize = 0;
    int m_iYSize = 0;
    int m_iZSize = 0;
    long m_lPixMin = 0;
    long m_lPixMax = 255;
    std::vector<uint32_t> m_aulStart;   // run-length coded rows: offsets
    std::vector<uint32_t> m_aulLength;  // and lengths, index y + z * YSize()
    uint64_t m_ulWriteEnd = 0;          // where the next coded row goes
    std::vector<uint8_t> m_aucIo;       // one stored row
};

// The image library's calls over SgiImage.
using IMAGE = SgiImage;

// An image over a descriptor the caller opened, which it takes over (and
// closes on failure): mode "r" reads it (OpenReadFd; the further arguments
// are ignored), mode "w" writes a new image with type, dim and sizes into it
// (CreateFd). nullptr on failure.
IMAGE* iopen(int iFd, const char* pszMode, unsigned uiType = SgiRle(1), unsigned uiDim = 3, unsigned uiXSize = 0,
             unsigned uiYSize = 0, unsigned uiZSize = 0);
int getrow(IMAGE* pImage, unsigned short* pusBuffer, unsigned uiY, unsigned uiZ);
int putrow(IMAGE* pImage, const unsigned short* pusBuffer, unsigned uiY, unsigned uiZ);
int iflush(IMAGE* pImage);
// Closes and frees the image; the result of its close (0 or -1).
int iclose(IMAGE* pImage);
