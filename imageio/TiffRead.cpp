/*
 * Turns TIFF pictures into rows of red, green, blue and alpha through libtiff. GetTIFFImage opens
 * a descriptor, checks sample layout and size, asks the caller to admit the size, and only then
 * allocates and lets Gt decode. Gt checks the layout again for callers that use it directly,
 * builds its lookup tables, then reads line after line in file order and hands each converted row
 * to a callback with its number from the bottom. The size and sample count of the last accepted
 * picture stay in a process-wide record that GetXYZ reads.
 */
#include "imageio/TiffRead.h"

#include "foundation/core/VekPaths.h"
#include "foundation/log/Console.h"
#include "platform/bytes/ClaimedSize.h"
#include "platform/imagesize/ImageSize.h"
#include "platform/sgiimage/SgiImage.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// A sample of iBits bits (1, 2, 4, 8 or 16) at sample position k of a line.
uint32_t SampleAt(const uint8_t* pucLine, int iBits, size_t k)
{
    if (iBits == 8)
        return pucLine[k];
    // libtiff has already put 16-bit samples into the machine's byte order. The copy through
    // memcpy avoids a misaligned read, as the line is only a byte buffer.
    if (iBits == 16) {
        uint16_t us;
        std::memcpy(&us, pucLine + 2 * k, 2);
        return us;
    }
    // Smaller samples are packed from the high bits of each byte down. With 4 bits and k = 3, nBit
    // is 12, so byte 1 is shifted by 8 - 4 - 4 = 0 and gives its low half; k = 2 shifts by 4 and
    // gives the high half.
    size_t nBit = k * static_cast<size_t>(iBits);
    int iShift = 8 - iBits - static_cast<int>(nBit % 8);
    return (pucLine[nBit / 8] >> iShift) & ((1u << iBits) - 1);
}

// Bytes that a line of n samples of iBits bits takes.
size_t LineBytes(size_t nSamples, int iBits) { return (nSamples * static_cast<size_t>(iBits) + 7) / 8; }

// Whether every strip (or tile) lies inside the file, each uncompressed strip
// holding all its rows.
bool StripsInsideFile(TIFF* pTiff, uint32_t ulLength)
{
    const bool bTiled = TIFFIsTiled(pTiff) != 0;
    const uint32_t ulStriles = bTiled ? TIFFNumberOfTiles(pTiff) : TIFFNumberOfStrips(pTiff);
    uint16_t usCompression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(pTiff, TIFFTAG_COMPRESSION, &usCompression);
    uint32_t ulRowsPerStrip = ulLength;
    TIFFGetFieldDefaulted(pTiff, TIFFTAG_ROWSPERSTRIP, &ulRowsPerStrip);
    uint16_t usPlanar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(pTiff, TIFFTAG_PLANARCONFIG, &usPlanar);
    uint16_t usSamples = 1;
    TIFFGetFieldDefaulted(pTiff, TIFFTAG_SAMPLESPERPIXEL, &usSamples);
    // With separate planes the strips are numbered plane after plane, so each plane has its own
    // run of ulPerPlane strips covering all rows. Fewer strips than planes would make that count
    // 0, which is refused here because it divides below.
    const uint32_t ulPlanes = usPlanar == PLANARCONFIG_SEPARATE && usSamples > 0 ? usSamples : 1;
    const uint32_t ulPerPlane = ulStriles / ulPlanes;
    if (ulStriles == 0 || ulRowsPerStrip == 0 || ulPerPlane == 0)
        return false;
    for (uint32_t i = 0; i < ulStriles; ++i) {
        int iError = 0;
        const uint64_t ulOffset = TIFFGetStrileOffsetWithErr(pTiff, i, &iError);
        const uint64_t ulCount = iError == 0 ? TIFFGetStrileByteCountWithErr(pTiff, i, &iError) : 0;
        if (iError != 0 || !vek::ClaimFits(ulCount, 1, vek::BytesLeftFrom(TIFFFileno(pTiff), ulOffset)))
            return false;
        // The size of compressed data does not follow from the row count, so beyond lying in the
        // file nothing more can be asked of it. Tiles are not measured in rows per strip and stop
        // here too.
        if (bTiled || usCompression != COMPRESSION_NONE)
            continue;
        // The remainder gives the strip's place within its plane, and the product is 64 bits wide
        // because rows per strip can be as large as 2^32 - 1. For 100 rows at 32 per strip, strip
        // 3 starts at row 96 and must hold 4 rows; in a second plane, strip 7 is treated the same
        // way.
        const uint64_t ulFirstRow = uint64_t(i % ulPerPlane) * ulRowsPerStrip;
        const uint32_t ulRows = ulFirstRow >= ulLength
                                    ? 0
                                    : static_cast<uint32_t>(std::min<uint64_t>(ulRowsPerStrip, ulLength - ulFirstRow));
        const tmsize_t lNeeded = TIFFVStripSize(pTiff, ulRows);
        if (lNeeded < 0 || ulCount < static_cast<uint64_t>(lNeeded))
            return false;
    }
    return true;
}

// Process-wide state of the engine's reader: the last image read.
struct LastTiff {
    uint32_t ulXsize = 0;
    uint32_t ulYsize = 0;
    int iSamplesPerPixel = 0;
} g_stLastTiff;

}  // namespace

bool TiffReader::GetImgSize(TIFF* pTiff, uint32_t& ulWidth, uint32_t& ulLength) const
{
    // TIFFGetField leaves its output alone when a tag is missing, so the zeros set here make a
    // missing width or length fail the test below.
    ulWidth = 0;
    ulLength = 0;
    TIFFGetField(pTiff, TIFFTAG_IMAGEWIDTH, &ulWidth);
    TIFFGetField(pTiff, TIFFTAG_IMAGELENGTH, &ulLength);
    if (ulWidth == 0 || ulLength == 0 || imagesize::PictureBytes(ulWidth, ulLength, 4) < 0) {
        vek::ConsoleErr("%s: Can't handle %u x %u pictures\n", m_strPrefix.c_str(), ulWidth, ulLength);
        return false;
    }
    // This comes after the size test, since the strip check works out the rows of every strip from
    // a length that must not be 0.
    if (!StripsInsideFile(pTiff, ulLength)) {
        vek::ConsoleErr("%s: image data past the end of the file\n", m_strPrefix.c_str());
        return false;
    }
    return true;
}

int TiffReader::GetBitsPerSample(TIFF* pTiff) const
{
    uint16_t usBits = 1;
    if (!TIFFGetField(pTiff, TIFFTAG_BITSPERSAMPLE, &usBits))
        usBits = 1;
    if (usBits != 1 && usBits != 2 && usBits != 4 && usBits != 8 && usBits != 16) {
        vek::ConsoleErr("%s: Can't handle %d-bit pictures\n", m_strPrefix.c_str(), usBits);
        return -1;
    }
    return usBits;
}

int TiffReader::GetSamplesPerPixel(TIFF* pTiff) const
{
    uint16_t usSamples = 1;
    if (!TIFFGetField(pTiff, TIFFTAG_SAMPLESPERPIXEL, &usSamples))
        usSamples = 1;
    if (usSamples != 1 && usSamples != 3 && usSamples != 4) {
        vek::ConsoleErr("%s: Can't handle %d-channel images\n", m_strPrefix.c_str(), usSamples);
        return -1;
    }
    return usSamples;
}

// Only the vertical direction is honoured. Values 2, 5 and 6 are read as top-left and 3, 7 and 8
// as bottom-left, each with a warning, and their mirroring or turning is not undone. Gt takes its
// row step from m_iOrientation, so this must run before the rows are numbered.
int TiffReader::SetOrientation(TIFF* pTiff, int iRows)
{
    uint16_t usOrientation = ORIENTATION_TOPLEFT;
    if (!TIFFGetField(pTiff, TIFFTAG_ORIENTATION, &usOrientation))
        usOrientation = ORIENTATION_TOPLEFT;
    switch (usOrientation) {
    case 1: m_iOrientation = 1; break;
    case 2:
    case 5:
    case 6:
        vek::ConsoleErr("Warning, using top-left orientation.\n");
        m_iOrientation = 1;
        break;
    case 4: m_iOrientation = 4; break;
    case 3:
    case 7:
    case 8:
        vek::ConsoleErr("Warning, using bottom-left orientation.\n");
        m_iOrientation = 4;
        break;
    default: m_iOrientation = 0; break;
    }
    // Rows count from the bottom: a top-left picture of 100 rows starts at row 99 and goes down,
    // the others start at 0 and go up.
    return m_iOrientation == 1 ? iRows - 1 : 0;
}

int TiffReader::GetPhotometric(TIFF* pTiff, int iSamplesPerPixel)
{
    uint16_t usPhotometric = 0;
    if (TIFFGetField(pTiff, TIFFTAG_PHOTOMETRIC, &usPhotometric))
        return usPhotometric;
    if (iSamplesPerPixel == 1) {
        vek::ConsoleErr("No \"PhotometricInterpretation\" tag, assuming %s.\n", "min-is-black");
        return PHOTOMETRIC_MINISBLACK;
    }
    if (iSamplesPerPixel == 3 || iSamplesPerPixel == 4) {
        vek::ConsoleErr("No \"PhotometricInterpretation\" tag, assuming %s.\n", "RGB");
        return PHOTOMETRIC_RGB;
    }
    vek::ConsoleErr("Missing PhotometricInterpretation tag\n");
    return -1;
}

// libtiff uses usSample only when the planes are stored separately; for interleaved samples it is
// ignored.
int TiffReader::ReadScanline(TIFF* pTiff, void* pBuffer, uint32_t ulRow, uint16_t usSample)
{
    return TIFFReadScanline(pTiff, pBuffer, ulRow, usSample);
}

// The product is at most 65535 x 256, which fits in 32 bits. 32768 gives 128, while 65535 would
// give 256 and wrap to 0 in a byte without the limit.
uint8_t TiffReader::ScaleColormapValue(uint16_t usValue)
{
    // 65535 is full intensity: the scaled value is limited to 255.
    return static_cast<uint8_t>(std::min<uint32_t>(255, uint32_t(usValue) * 256 / 65535));
}

bool TiffReader::ReadIndexScanline(TIFF* pTiff, uint32_t ulRow, int iBits, uint32_t ulWidth, uint8_t* pucIndices)
{
    tmsize_t lSize = TIFFScanlineSize(pTiff);
    // SampleAt has no bounds of its own, so the line must be long enough for every pixel before it
    // is unpacked. Samples above 8 bits are refused because an index is returned as one byte.
    if (lSize <= 0 || static_cast<size_t>(lSize) < LineBytes(ulWidth, iBits) || iBits > 8)
        return false;
    std::vector<uint8_t> aucLine(static_cast<size_t>(lSize));
    if (ReadScanline(pTiff, aucLine.data(), ulRow, 0) < 0)
        return false;
    for (uint32_t x = 0; x < ulWidth; ++x)
        pucIndices[x] = static_cast<uint8_t>(SampleAt(aucLine.data(), iBits, x));
    return true;
}

int TiffReader::Gt(TIFF* pTiff, uint32_t ulWidth, uint32_t ulLength, const TiffRowWriter& writer)
{
    const int iBits = GetBitsPerSample(pTiff);
    if (iBits < 0)
        return 0;
    const int iSpp = GetSamplesPerPixel(pTiff);
    if (iSpp < 0)
        return 0;
    const int iPhotometric = GetPhotometric(pTiff, iSpp);
    if (iPhotometric < 0)
        return 0;
    const bool bGrey = iPhotometric == PHOTOMETRIC_MINISWHITE || iPhotometric == PHOTOMETRIC_MINISBLACK;
    const bool bRgb = iPhotometric == PHOTOMETRIC_RGB;
    const bool bPalette = iPhotometric == PHOTOMETRIC_PALETTE;
    const uint32_t ulFull = (1u << iBits) - 1;

    // The full range stands unless the file has its own minimum or maximum tag, as a failed
    // TIFFGetField changes nothing.
    uint16_t usMin = 0;
    uint16_t usMax = static_cast<uint16_t>(ulFull);
    TIFFGetField(pTiff, TIFFTAG_MINSAMPLEVALUE, &usMin);
    TIFFGetField(pTiff, TIFFTAG_MAXSAMPLEVALUE, &usMax);
    // An empty range or one beyond the sample size cannot be mapped: the
    // full range of the samples is taken instead.
    uint32_t ulRange = usMax > usMin ? uint32_t(usMax - usMin) : ulFull;
    if (ulRange > ulFull)
        ulRange = ulFull;

    std::vector<uint16_t> ausMap;  // sample value -> 8-bit value
    // Grey is always mapped, which also spreads small samples over 0 to 255. RGB with a range of
    // exactly 0 to 255 needs no table, and the empty table tells map to pass values through.
    if (bGrey || (bRgb && !(usMin == 0 && usMax == 255))) {
        try {
            ausMap.resize(size_t(ulRange) + 1);
        } catch (const std::bad_alloc&) {
            vek::ConsoleErr("%s.\n", "No space for photometric conversion table");
            return 0;
        }
        // With 4-bit samples ulRange is 15, so value 7 becomes 7 * 255 / 15 = 119, or 8 * 255 / 15
        // = 136 when 0 means white. Even for 16 bits the product stays within 32 bits.
        for (uint32_t i = 0; i <= ulRange; ++i)
            ausMap[i] = static_cast<uint16_t>(iPhotometric == PHOTOMETRIC_MINISWHITE ? (ulRange - i) * 255 / ulRange
                                                                                     : i * 255 / ulRange);
    }
    auto map = [&](uint32_t v) -> uint16_t {
        if (ausMap.empty())
            return static_cast<uint16_t>(v);
        // A file may hold samples above its own stated maximum; they take the last entry instead
        // of reading past the table. With a range of 100, sample 200 uses entry 100.
        return ausMap[std::min<uint32_t>(v, ulRange)];
    };

    std::vector<uint8_t> aucRed, aucGreen, aucBlue;
    if (bPalette) {
        uint16_t *pusRed = nullptr, *pusGreen = nullptr, *pusBlue = nullptr;
        if (!TIFFGetField(pTiff, TIFFTAG_COLORMAP, &pusRed, &pusGreen, &pusBlue)) {
            vek::ConsoleErr("Missing required \"Colormap\" tag.\n");
            return 0;
        }
        // libtiff's colour map has one entry for each value a sample can take, so an index
        // unpacked from iBits bits stays inside these tables without a further check.
        size_t nEntries = size_t(ulFull) + 1;
        aucRed.resize(nEntries);
        aucGreen.resize(nEntries);
        aucBlue.resize(nEntries);
        for (size_t i = 0; i < nEntries; ++i) {
            aucRed[i] = ScaleColormapValue(pusRed[i]);
            aucGreen[i] = ScaleColormapValue(pusGreen[i]);
            aucBlue[i] = ScaleColormapValue(pusBlue[i]);
        }
    }

    uint16_t usPlanar = PLANARCONFIG_CONTIG;
    TIFFGetField(pTiff, TIFFTAG_PLANARCONFIG, &usPlanar);
    const bool bSeparate = usPlanar == PLANARCONFIG_SEPARATE;
    const int iPlanes = bSeparate ? iSpp : 1;
    // Interleaved RGB keeps a whole pixel together, so 100 pixels of 8 bits need 300 bytes a line;
    // with separate planes each line buffer holds one sample per pixel and needs 100.
    const int iStride = bSeparate ? 1 : iSpp;  // samples between pixels within a line
    tmsize_t lLineSize = TIFFScanlineSize(pTiff);
    // The sample lambda reads the line buffers unchecked, so this test is what keeps its positions
    // inside them.
    if (lLineSize <= 0 || static_cast<size_t>(lLineSize) < LineBytes(size_t(ulWidth) * iStride, iBits))
        return 0;
    std::vector<std::vector<uint8_t>> aaucLines;
    std::vector<uint16_t> ausR, ausG, ausB, ausA;
    try {
        aaucLines.assign(size_t(iPlanes), std::vector<uint8_t>(static_cast<size_t>(lLineSize)));
        ausR.assign(ulWidth, 0);
        ausG.assign(ulWidth, 0);
        ausB.assign(ulWidth, 0);
        // Grey and palette rows never write alpha, so the 255 set here holds for every row of
        // theirs.
        ausA.assign(ulWidth, 255);
    } catch (const std::bad_alloc&) {
        vek::ConsoleErr("No space for scanline buffer\n");
        return 0;
    }
    // Only RGB at 8 or 16 bits with all three samples can be converted;
    // other RGB rows (and other interpretations) are skipped.
    const bool bRgbOk = bRgb && (iBits == 8 || iBits == 16) && iSpp >= 3;
    // The sample s of pixel x.
    auto sample = [&](uint32_t x, int s) -> uint32_t {
        if (bSeparate)
            return SampleAt(aaucLines[size_t(s)].data(), iBits, x);
        // In interleaved RGB the green sample of pixel 10 is at position 10 * 3 + 1 = 31.
        return SampleAt(aaucLines[0].data(), iBits, size_t(x) * iSpp + size_t(s));
    };

    // Lines are read in ascending file order, which compressed data needs, and only the row number
    // handed out follows the orientation.
    int iRow = SetOrientation(pTiff, static_cast<int>(ulLength));
    const int iStep = m_iOrientation == 1 ? -1 : 1;
    for (uint32_t ulLine = 0; ulLine < ulLength; ++ulLine, iRow += iStep) {
        // Grey and palette use sample 0 alone, so the first plane is enough for them even when
        // planes are separate.
        int iReadPlanes = bSeparate && bRgbOk ? iSpp : 1;
        bool bRead = true;
        for (int p = 0; p < iReadPlanes && bRead; ++p)
            bRead = ReadScanline(pTiff, aaucLines[size_t(p)].data(), ulLine, static_cast<uint16_t>(p)) >= 0;
        // An unreadable line ends the loop without turning the result into a failure: rows already
        // handed over stand and Gt still returns 1.
        if (!bRead)
            break;
        if (bRgbOk) {
            for (uint32_t x = 0; x < ulWidth; ++x) {
                ausR[x] = map(sample(x, 0));
                ausG[x] = map(sample(x, 1));
                ausB[x] = map(sample(x, 2));
                ausA[x] = iSpp == 4 ? static_cast<uint16_t>(sample(x, 3)) : 255;
            }
        } else if (bPalette) {
            for (uint32_t x = 0; x < ulWidth; ++x) {
                uint32_t i = sample(x, 0);
                ausR[x] = aucRed[i];
                ausG[x] = aucGreen[i];
                ausB[x] = aucBlue[i];
            }
        } else if (bGrey) {
            for (uint32_t x = 0; x < ulWidth; ++x)
                ausR[x] = ausG[x] = ausB[x] = map(sample(x, 0));
        } else {
            // The row is not handed over, but the loop header still moves iRow on, so row numbers
            // stay in step with the lines.
            continue;
        }
        // The four buffers are filled anew for the next line, so a writer that wants to keep the
        // values must copy them during the call.
        writer(iRow, ausR.data(), ausG.data(), ausB.data(), ausA.data());
    }
    return 1;
}

int TiffReader::PutARowFile(int iRow, const uint16_t* pusRed, const uint16_t* pusGreen, const uint16_t* pusBlue,
                            const uint16_t* pusAlpha)
{
    if (m_pOutputImage == nullptr)
        return -1;
    const uint16_t* apusChannels[] = {pusRed, pusGreen, pusBlue, pusAlpha};
    // The channel number also indexes the array above, so its order must stay red, green, blue,
    // alpha. Alpha is dropped when the output has only three channels.
    const int iChannels = pusAlpha != nullptr && m_pOutputImage->ZSize() > 3 ? 4 : 3;
    for (int z = 0; z < iChannels; ++z)
        if (m_pOutputImage->PutRow(apusChannels[z], iRow, z) != 0)
            return -1;
    return 0;
}

TIFF* OpenTiffOver(int iFd, const char* pszName)
{
    TIFF* pTiff = iFd >= 0 ? TIFFFdOpen(iFd, pszName, "r") : nullptr;  // owns the descriptor when made
    // libtiff does not close a descriptor it failed to open as a TIFF, so it would leak here.
    if (pTiff == nullptr && iFd >= 0)
        close(iFd);
    return pTiff;
}

// From the open onwards every way out closes the TIFF, and with it the descriptor. The result
// belongs to the caller, who releases it with free.
uint8_t* GetTIFFImage(int iFd, const char* pszName, const std::function<bool(uint32_t, uint32_t)>& admit)
{
    vek::ConsoleOut("PE|TIFFObject::DrawImage|In.$\n");
    TIFF* pTiff = OpenTiffOver(iFd, pszName);
    if (pTiff == nullptr) {
        vek::ConsoleOut("PE|GetTIFFImage|Bad Image File name:%s\n", pszName ? vek::SystemPath(pszName).c_str() : "");
        return nullptr;
    }
    TiffReader reader("fromtiff");
    int iSpp = reader.GetBitsPerSample(pTiff) < 0 ? -1 : reader.GetSamplesPerPixel(pTiff);
    if (iSpp < 0) {
        TIFFClose(pTiff);
        return nullptr;
    }
    uint32_t ulWidth = 0, ulLength = 0;
    if (!reader.GetImgSize(pTiff, ulWidth, ulLength)) {
        TIFFClose(pTiff);
        return nullptr;
    }
    // Asked after the size check, so admit only sees sizes within the common limits, and before
    // the allocation, so a refusal costs no memory.
    if (admit && !admit(ulWidth, ulLength)) {
        TIFFClose(pTiff);
        return nullptr;
    }
    g_stLastTiff = {ulWidth, ulLength, iSpp};
    // The memory is zeroed because Gt may stop early or skip rows; rows that never arrive stay 0
    // in all four bytes, alpha included.
    auto* pucImage = static_cast<uint8_t*>(std::calloc(size_t(ulWidth) * ulLength * 4 + 1, 1));
    if (pucImage == nullptr) {
        TIFFClose(pTiff);
        return nullptr;
    }
    vek::ConsoleOut("  |Image X=%u Image Y=%u Ele=%d\n", ulWidth, ulLength, iSpp);
    auto putarow = [&](int iRow, const uint16_t* pusR, const uint16_t* pusG, const uint16_t* pusB, const uint16_t*) {
        if (iRow < 0 || uint32_t(iRow) >= ulLength)
            return;
        // Row 0 is the bottom row and lies first in memory. In a picture 100 pixels wide, row 2
        // starts at byte 2 * 100 * 4 = 800.
        uint8_t* p = pucImage + size_t(iRow) * ulWidth * 4;
        for (uint32_t x = 0; x < ulWidth; ++x) {
            *p++ = static_cast<uint8_t>(pusR[x]);
            *p++ = static_cast<uint8_t>(pusG[x]);
            *p++ = static_cast<uint8_t>(pusB[x]);
            *p++ = 255;
        }
    };
    int iOk = reader.Gt(pTiff, ulWidth, ulLength, putarow);
    TIFFClose(pTiff);
    // Gt returns 0 only before its first row, so no usable pixels are lost with the buffer.
    if (iOk == 0) {
        std::free(pucImage);
        return nullptr;
    }
    return pucImage;
}

// One sample per pixel is reported as 3, like RGB. Before any picture has been accepted the result
// is 0, 0 and 3.
void GetXYZ(int& x, int& y, int& z)
{
    x = static_cast<int>(g_stLastTiff.ulXsize);
    y = static_cast<int>(g_stLastTiff.ulYsize);
    z = g_stLastTiff.iSamplesPerPixel < 4 ? 3 : 4;
}
