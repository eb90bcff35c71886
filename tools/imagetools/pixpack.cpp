// pixpack: a colour-mapped (palette) TIFF image to the unit's compressed
// image file.
//
//   pixpack inimage.tif image.rgb PercentAlpha
//
// Every colour but black gets the alpha percentage x 2.55; black gets 0.
#include "foundation/core/Confinement.h"
#include <cstdio>
#include <memory>
#include <vector>

#include <tiffio.h>
#include <unistd.h>

#include "imageio/CompressedVEKIO3.h"
#include "imageio/ImageResult.h"
#include "imageio/TiffRead.h"
#include "tools/imagetools/ToolCommandLine.h"
#include "tools/imagetools/ToolSupport.h"

using namespace imagetools;

namespace {

// Converts a palette TIFF without expanding its pixels: rows stay 8-bit indices, and the colours
// travel apart from them in a 256-entry RGBA table. After turning away unsuitable pictures, main
// builds the table from the TIFF colour map and reads the picture twice. The first pass counts how
// often each index occurs, because PutHeaderInfo takes table and counts before any row; the second
// hands the rows to PutARow. The output object is made only after the first pass, so input that
// fails there leaves an existing output file as it was.
constexpr const char* k_pszNotMapped = "Error: Non-Color table model input image file.\n";

}  // namespace

int main(int argc, char** argv)
{
    vek::ConfineProgram();
    const char* pszIn = nullptr;
    const char* pszOut = nullptr;
    int iPercent = 0;
    ToolCommandLine line("usage: pixpack inimage.tif image.rgb PercentAlpha\n", ToolCommandLine::k_eUsageOnError);
    line.Text(pszIn).Text(pszOut).Integer(iPercent).NothingMore();
    if (!line.Read(argc, argv))
        return line.Usage();

    // The TIFF library owns the descriptor once it took the file.
    std::unique_ptr<TIFF, TiffCloser> pTiff(OpenTiffOver(OpenInput("pixpack", pszIn), pszIn));
    if (!pTiff) {
        std::fprintf(stderr, "pixpack: can't open %s\n", pszIn);
        return k_iStatusFailed;
    }
    TiffReader reader("pixpack");
    uint32_t ulWidth = 0, ulLength = 0;
    if (!reader.GetImgSize(pTiff.get(), ulWidth, ulLength))
        return k_iStatusFailed;
    const int iBits = reader.GetBitsPerSample(pTiff.get());
    if (iBits < 0)
        return k_iStatusFailed;
    const int iSamples = reader.GetSamplesPerPixel(pTiff.get());
    if (iSamples < 0)
        return k_iStatusFailed;
    // Has to run before Orientation is asked. The row order derived from it only goes into the
    // header; the rows are not reordered here.
    reader.SetOrientation(pTiff.get(), static_cast<int>(ulLength));
    const int iRowOrder = reader.Orientation() == 1 ? 1 : 0;
    const uint8_t ucAlpha = static_cast<uint8_t>(PixinAlpha(iPercent));

    // Both refusals share one text and differ in the leading digit: 2 for a negative result, 0 for
    // a picture that is not palette.
    const int iPhotometric = TiffReader::GetPhotometric(pTiff.get(), iSamples);
    if (iPhotometric < 0) {
        std::fprintf(stderr, "2. %s", k_pszNotMapped);
        return k_iStatusFailed;
    }
    if (iPhotometric != PHOTOMETRIC_PALETTE) {
        std::fprintf(stderr, "0. %s", k_pszNotMapped);
        return k_iStatusFailed;
    }
    uint16_t *pusRed = nullptr, *pusGreen = nullptr, *pusBlue = nullptr;
    // The library hands back pointers to its own 16-bit arrays; they must not be freed and last
    // only while pTiff is open.
    if (!TIFFGetField(pTiff.get(), TIFFTAG_COLORMAP, &pusRed, &pusGreen, &pusBlue)) {
        std::fprintf(stderr, "Missing required \"Colormap\" tag.\n");
        return k_iStatusFailed;
    }
    // Indices of more than 8 bits do not fit the 256-entry table.
    if (iBits > 8) {
        std::fprintf(stderr, "pixpack: Can't handle %d-bit colour-mapped pictures\n", iBits);
        return k_iStatusFailed;
    }
    // This preset stands when the tag cannot be read, so the result of TIFFGetField needs no test.
    uint16_t usPlanar = PLANARCONFIG_CONTIG;
    TIFFGetField(pTiff.get(), TIFFTAG_PLANARCONFIG, &usPlanar);
    if (usPlanar == PLANARCONFIG_SEPARATE) {
        std::printf("no file translation done.\n");
        return k_iStatusFailed;
    }

    std::vector<uint8_t> aucRow;
    // One byte per pixel whatever iBits is, as the histogram loop takes one index from each byte.
    if (!Allocate(aucRow, size_t(ulWidth))) {
        std::printf("%s: not enough memory.\n", argv[0]);
        return k_iStatusFailed;
    }
    // The colour map holds 2^bits entries; the rest of the table stays 0.
    uint8_t aucTable[1024] = {};
    // With 4 bits, 16 entries fill bytes 0 to 63; with 8 bits, 256 entries fill all 1024. More
    // would overrun the table, hence the earlier limit on iBits.
    for (int i = 0; i < (1 << iBits); ++i) {
        const uint8_t r = TiffReader::ScaleColormapValue(pusRed[i]);
        const uint8_t g = TiffReader::ScaleColormapValue(pusGreen[i]);
        const uint8_t b = TiffReader::ScaleColormapValue(pusBlue[i]);
        aucTable[4 * i] = r;
        aucTable[4 * i + 1] = g;
        aucTable[4 * i + 2] = b;
        // Black is judged after scaling, so a dark colour whose three parts all scale to 0 also
        // gets alpha 0.
        aucTable[4 * i + 3] = (r | g | b) == 0 ? 0 : ucAlpha;
    }
    // First pass: the histogram of every index in use.
    long alHist[256] = {};
    for (uint32_t ulLine = 0; ulLine < ulLength; ++ulLine) {
        if (!TiffReader::ReadIndexScanline(pTiff.get(), ulLine, iBits, ulWidth, aucRow.data())) {
            std::fprintf(stderr, "pixpack: can't read scan line %u of %s\n", ulLine, pszIn);
            return k_iStatusFailed;
        }
        // An 8-bit index cannot leave the 256 counters, which add up to width x height after the
        // pass.
        for (uint32_t x = 0; x < ulWidth; ++x)
            ++alHist[aucRow[x]];
    }

    CompressedVEKIO3 out(vek::CommandLinePath(pszOut), 2);
    if (out.PutHeaderInfo(static_cast<int>(ulWidth), static_cast<int>(ulLength), 4, 1, iRowOrder, aucTable, alHist) !=
        k_iImageDone) {
        std::printf("Failed to output VEKC3 file.\n");
        return k_iStatusFailed;
    }
    // Second pass: the rows in file order.
    for (uint32_t ulLine = 0; ulLine < ulLength; ++ulLine) {
        // Bit depth and width must be those of the first pass, so that the indices written agree
        // with the counts already given to PutHeaderInfo.
        if (!TiffReader::ReadIndexScanline(pTiff.get(), ulLine, iBits, ulWidth, aucRow.data())) {
            std::fprintf(stderr, "pixpack: can't read scan line %u of %s\n", ulLine, pszIn);
            return k_iStatusFailed;
        }
        if (out.PutARow(aucRow.data()) != k_iImageDone) {
            std::printf("%s: could not write '%s'.\n", argv[0], pszOut);
            return k_iStatusFailed;
        }
    }
    return k_iStatusOk;
}
