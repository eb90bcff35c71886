// The decoder of ad-tag images: a run-length picture of up to 16 colour
// values per colour bank, with a header that gives its size in decimal
// digits, line headers and an end marker. TagIn reads such a file (the tag
// image the ad-tag builder assembles from a tag's image records) line by line
// and writes it in one of two modes:
// - colour (ConvertToColor): an image of the unit's own format, each colour
//   value looked up in the palette of "/zdn/elements/logopalette.gif", with
//   an alpha channel;
// - grey (Convert): each pixel one of three grey levels of an SGI image,
//   written first as a one-channel temporary SGI image and then turned
//   upright into a four-channel SGI image beside the tag image (its path up
//   to the first '.', then ".rgb"), the background grey transparent.
//
// The file comes from the feed: a header whose numbers have more than three
// digits, a file that ends inside a line, a bank prefix without its stuffing
// byte or a run past the end of a line make the image bad. A bad image is
// reported, its temporary output file is kept and the output is not touched;
// the caller decides what becomes of the tag.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class VekIO;

// Big-endian writers of the SGI image header: the low byte, the low 16
// bits and 32 bits of the value, high byte first.
void write_bytes(FILE* pFile, unsigned long ulValue);
void write_bytes2(FILE* pFile, unsigned long ulValue);
void write_bytes3(FILE* pFile, unsigned long ulValue);

// The header as the decoder keeps it.
struct ESDHd {
    uint8_t Bug;
    uint8_t Home[3];
    char PixelsPerLine[3];
    uint8_t space;
    char LinesInImage[3];
    uint8_t Palette[768];
};

// One run.
struct ESDBytes {
    uint16_t Qty;    // pixels less one
    uint16_t Color;  // colour value: bank x 16 + low nibble
    int32_t Length;  // pixels of the line after this run
};

class TagIn {
public:
    // Results of ConvertToColor.
    static constexpr int k_iWritten = 1;    // the output is in place
    static constexpr int k_iNoImage = 0;    // no valid header: nothing written
    static constexpr int k_iBadImage = -1;  // truncated or malformed data: output untouched
    // Convert only: a run passed the end of a line; a blank image was
    // written in the picture's place.
    static constexpr int k_iBlankImage = 2;

    // Grey levels of the grey mode: the background (transparent in the
    // output), colours 1 and 2, and any other colour.
    static constexpr int k_iGreyBackground = 118;
    static constexpr int k_iGreyDark = 10;
    static constexpr int k_iGreyLight = 236;
    static constexpr int k_iGreyIllegal = 128;

    // Opens the tag image (the system's path) and reads its header.
    TagIn(const char* pszPath, int iUnused);
    ~TagIn();
    TagIn(const TagIn&) = delete;
    TagIn& operator=(const TagIn&) = delete;

    // Decodes the picture into the unit's image file at pszOutPath (the
    // system's path), written first under pszOutPath + ".tmp".
    int ConvertToColor(const char* pszOutPath);
    // Grey mode: decodes the picture into the SGI image named after the tag
    // image, through the temporary SGI image pszName + ".tmp" (system
    // paths). k_iWritten, k_iBlankImage, k_iNoImage (no valid header, or a
    // file that cannot be made: nothing written) or k_iBadImage (the
    // temporary image is kept, the output untouched).
    int Convert(const char* pszName);

    // 1 when the file opened and its header is valid.
    int InitTagIn(const char* pszPath);
    // 0 for a valid header, 1 otherwise.
    int ReadESDHeader(int iUnused);
    // The picture size from the header; returns the initialised flag.
    int GetImageInfo();
    // 1 when the palette picture had a global colour table.
    int InitPaletteFromGIF();
    // Decodes one line: its number, the line count at the end marker, 0
    // after an overrun, -1 uninitialised, on a bad line header or a bad image.
    int GetNextLine();
    // Reads one run: 5, or 0 when the file ends or a stuffing byte is wrong.
    int ReadESDPixelLine(ESDBytes* pstBytes);
    // Writes one run to the output image.
    void DecompressScheme2(ESDBytes* pstSrcBytes);
    // Grey mode: turns the temporary image upright into the output image
    // with an alpha channel and removes the temporary image. 1, or 0 when
    // the temporary image cannot be read or the output cannot be written.
    int FlipImage();
    // Grey mode: writes the output image as 10 by 10 pixels, zero in all
    // four channels. 1, or 0 when it cannot be written.
    int Write_Blank();

    // The grey-mode output image: the tag image path up to its first '.',
    // then ".rgb".
    const std::string& OutputName() const { return m_myname; }

private:
    int _GetByte();
    void _SetOutputName();
    // Opens the output image's file as the unit's own: whatever stands at
    // its name (a planted link, a FIFO) is replaced. -1 when it cannot be.
    int _OpenOutput() const;
    void _CloseGreyFile();

    int m_iLastByte = -1;
    int m_iColorBank = 0;
    uint8_t m_ColorTable[256][4];
    uint8_t m_GifHeader[782];
    ESDHd m_stESDHeader;
    FILE* m_InFile = nullptr;
    int m_iInited = 0;
    int m_iVerbose = 0;
    int m_iCurrentLineNo = -1;
    char m_szWorkFileName[256];
    int m_TotalPixels = 0;
    int m_OutPutPixelCount = 0;
    int m_iOverrun = 0;
    // Set when the data end early or a stuffing byte is wrong.
    int m_iBroken = 0;
    int m_iColorOutput = 0;
    VekIO* m_pVekIO = nullptr;
    int m_XRes = 0;
    int m_YRes = 0;
    int m_linecount = 0;
    FILE* m_pGreyFile = nullptr;
    std::string m_myname;
    const char* m_InFileName = nullptr;
    char m_szTempName[256];
};
