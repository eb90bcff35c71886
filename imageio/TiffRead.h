// TIFF reading through libtiff: checks the sample layout, converts each scan
// line to 16-bit red, green, blue and alpha rows by the photometric
// interpretation (min-is-white, min-is-black, RGB, palette), planar
// configuration and orientation, and hands every row to a row writer with
// its row number counted from the bottom.
//
// The engine's image element reads whole images with GetTIFFImage; the
// converters build a TiffReader with their own message prefix and row writer,
// or hand the rows to an SGI image through the reader's PutARowFile.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <tiffio.h>

class SgiImage;

// Receives one converted row: its number from the bottom and width values of
// red, green, blue and alpha (alpha 255 unless the image has a fourth sample).
using TiffRowWriter = std::function<void(int iRow, const uint16_t* pusRed, const uint16_t* pusGreen,
                                         const uint16_t* pusBlue, const uint16_t* pusAlpha)>;

class TiffReader {
public:
    // pszPrefix begins the sample-layout messages ("fromtiff", "pixin", ...).
    explicit TiffReader(const char* pszPrefix) : m_strPrefix(pszPrefix) {}

    // Width and length of the image, checked before anything is sized from
    // them: the RGBA picture within the readers' common size limits
    // (platform/imagesize) and every strip or tile inside the file, an
    // uncompressed one holding all its rows. Otherwise prints "<prefix>:
    // Can't handle %u x %u pictures" or "<prefix>: image data past the end of
    // the file" and returns false.
    bool GetImgSize(TIFF* pTiff, uint32_t& ulWidth, uint32_t& ulLength) const;
    // 1 when the tag is missing. Other values than 1, 2, 4, 8 and 16 print
    // "<prefix>: Can't handle %d-bit pictures" and give -1.
    int GetBitsPerSample(TIFF* pTiff) const;
    // 1 when missing; other values than 1, 3 and 4 print "<prefix>: Can't
    // handle %d-channel images" and give -1.
    int GetSamplesPerPixel(TIFF* pTiff) const;
    // Reads the orientation (1 top-left or 4 bottom-left; 0 for a value
    // outside 1 to 8, read as bottom-left) and returns the row number, from
    // the bottom, of the first scan line.
    int SetOrientation(TIFF* pTiff, int iRows);
    int Orientation() const { return m_iOrientation; }
    // The photometric interpretation, taken from the samples per pixel when
    // the tag is missing (with a message); -1 when it cannot be told.
    static int GetPhotometric(TIFF* pTiff, int iSamplesPerPixel);
    // Converts every scan line and hands the rows to the writer. 1, or 0 when
    // the conversion cannot be set up (a sample layout refused as above, a
    // missing colour map, no memory).
    int Gt(TIFF* pTiff, uint32_t ulWidth, uint32_t ulLength, const TiffRowWriter& writer);

    // One scan line of one sample plane; negative on failure.
    static int ReadScanline(TIFF* pTiff, void* pBuffer, uint32_t ulRow, uint16_t usSample);
    // One scan line of a palette image as one index byte per pixel, unpacking
    // 1-, 2- and 4-bit samples. false when it cannot be read.
    static bool ReadIndexScanline(TIFF* pTiff, uint32_t ulRow, int iBits, uint32_t ulWidth, uint8_t* pucIndices);
    // A 16-bit colour-map component as 8 bits: value x 256 / 65535, at most 255.
    static uint8_t ScaleColormapValue(uint16_t usValue);

    // The reader's output image, an SGI image opened for writing (nullptr:
    // none), which PutARowFile writes to; the reader does not own it.
    void SetOutputImage(SgiImage* pImage) { m_pOutputImage = pImage; }
    // A row writer into the output image: its putrow writes channels 0 to 2
    // of row iRow from red, green and blue and, when alpha is given and the
    // image has a fourth channel, channel 3 from alpha. 0, or -1 without an
    // output image or when a putrow fails.
    int PutARowFile(int iRow, const uint16_t* pusRed, const uint16_t* pusGreen, const uint16_t* pusBlue,
                    const uint16_t* pusAlpha);

private:
    std::string m_strPrefix;
    int m_iOrientation = 1;
    SgiImage* m_pOutputImage = nullptr;
};

// Reads a whole TIFF from the descriptor, which it takes over (-1: none),
// as RGBA rows from the bottom (width x length x 4 bytes, alpha 255),
// allocated with malloc; nullptr on failure, a refused sample layout
// included. pszName names the file in messages. admit, when given, is asked
// with the picture's size before anything is allocated: false refuses it.
uint8_t* GetTIFFImage(int iFd, const char* pszName,
                      const std::function<bool(uint32_t ulWidth, uint32_t ulLength)>& admit = nullptr);
// Opens a TIFF for reading over the descriptor, which it takes over (-1:
// none): the library closes it with the TIFF, and it is closed here when the
// file cannot be read as one. nullptr on failure; pszName names the file in
// the library's messages.
TIFF* OpenTiffOver(int iFd, const char* pszName);
// Closes a TIFF when its owner goes.
struct TiffCloser {
    void operator()(TIFF* pTiff) const { TIFFClose(pTiff); }
};
// Width and length of the last image read, and 3 or 4 by its samples per pixel.
void GetXYZ(int& x, int& y, int& z);
