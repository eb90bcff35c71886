/*
 * Decodes a run-length tag image into one-byte grey pixels and writes them out as an upright SGI
 * picture. The constructor opens the temporary picture and the tag image and reads the header.
 * Convert then writes the SGI header, decodes line by line into the temporary file, fits that file
 * to the picture's size and flips it into the output. These steps share the two FILE pointers and
 * the flags m_iInited and m_iEnded, so they depend on being run in that order.
 */
#include "update/adtag/older/EsdIn.h"

#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekFiles.h"
#include "foundation/core/VekPaths.h"
#include "foundation/log/Console.h"
#include "platform/sgiimage/SgiImage.h"
#include "update/adtag/AdTagShared.h"
#include "update/adtag/GreySgi.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace older {

EsdIn::EsdIn(const char* pszPath, int)
{
    // The temporary picture is the unit's own: a link planted at its name is
    // replaced, never written through.
    m_pTempFile = vek::StreamOver(vek::OpenOwnFile(vek::WorkingFolder() / k_szTempName, O_RDWR | O_TRUNC, 0666), "w+b");
    vek::ConsoleOut("File Name : %s\n", k_szTempName);
    InitEsdIn(pszPath);
}

EsdIn::~EsdIn()
{
    // FlipImage may already have closed this stream; _CloseTemp clears the pointer, so the second
    // call does nothing.
    _CloseTemp();
    if (m_InFile != nullptr)
        std::fclose(m_InFile);
}

void EsdIn::_CloseTemp()
{
    if (m_pTempFile != nullptr)
        std::fclose(m_pTempFile);
    m_pTempFile = nullptr;
}

int EsdIn::InitEsdIn(const char* pszPath)
{
    m_iInited = 0;
    m_szWorkFileName[0] = '\0';
    m_iCurrentLineNo = -1;
    if (pszPath != nullptr)
        std::snprintf(m_szWorkFileName, sizeof m_szWorkFileName, "%s", pszPath);
    // Both the open and the header must succeed before m_iInited is set, since the decoding
    // methods read m_InFile and the header's sizes on the strength of that flag.
    if (adtag::OpenTagImage(pszPath, "EsdIn::InitEsdIn(): Bad input file.", m_InFile) != nullptr &&
        ReadESDHeader(0) == 0) {
        m_iInited = 1;
        m_iCurrentLineNo = 0;
        return 1;
    }
    m_szWorkFileName[0] = '\0';
    return 0;
}

int EsdIn::ReadESDHeader(int)
{
    if (m_InFile == nullptr)
        return 1;
    std::memset(&m_stESDHeader, 0, sizeof m_stESDHeader);
    std::rewind(m_InFile);
    // Kept as an int so that EOF stays distinct from a byte of 0xFF. The header is 114 bytes in
    // file order: 1, 103, 3, 3, 1 and 3, with the line count ahead of the width.
    const int iBug = std::fgetc(m_InFile);
    if (iBug == EOF || std::fread(m_stESDHeader.Palette, 1, 103, m_InFile) != 103 ||
        std::fread(m_stESDHeader.Home, 1, 3, m_InFile) != 3 ||
        std::fread(m_stESDHeader.LinesInImage, 1, 3, m_InFile) != 3 ||
        std::fread(&m_stESDHeader.space, 1, 1, m_InFile) != 1 ||
        std::fread(m_stESDHeader.PixelsPerLine, 1, 3, m_InFile) != 3)
        return 1;
    m_stESDHeader.Bug = static_cast<uint8_t>(iBug);
    vek::ConsoleOut("EsdIn::ReadESDHeader()\t\t: %s\n", m_szWorkFileName);
    vek::ConsoleOut("\tBug\t\t: %x\n", m_stESDHeader.Bug);
    vek::ConsoleOut("\tHome\t\t: %x%x%x\n", m_stESDHeader.Home[0], m_stESDHeader.Home[1], m_stESDHeader.Home[2]);
    // The field is three bytes with no terminator read into it, so the precision stops the print
    // there.
    vek::ConsoleOut("\tPixelsPerLine\t\t: %.3s\n", m_stESDHeader.PixelsPerLine);
    vek::ConsoleOut("\tspace\t\t: %x\n", m_stESDHeader.space);
    vek::ConsoleOut("\tLines\t\t: %.3s\n", m_stESDHeader.LinesInImage);
    vek::ConsoleOut("\tStatus\t\t: Valid input file. \n");
    vek::ConsoleOut("------------------------------------------------\n");
    return 0;
}

int EsdIn::GetImageInfo()
{
    if (!m_iInited) {
        if (m_iVerbose)
            vek::ConsoleOut("EsdIn::GetImageInfo(): Object Initialization\t\t\tfailed.\n");
        return 0;
    }
    m_XRes = adtag::DigitsValue(m_stESDHeader.PixelsPerLine);
    m_YRes = adtag::DigitsValue(m_stESDHeader.LinesInImage);
    if (m_pTempFile != nullptr) {
        // The SGI header has to come before any pixel, because DecompressScheme2 simply appends at
        // the stream's position.
        greysgi::WriteHeader(m_pTempFile, 2, m_XRes, m_YRes);
        vek::ConsoleOut("GetImageInfo Width %d Height %d\n", m_XRes, m_YRes);
        vek::ConsoleOut("\tHEADER WRITTEN\n");
    }
    return 1;
}

int EsdIn::GetNextLine()
{
    // Once the data have ended, each further call returns here, so Convert can keep looping over
    // the remaining lines without writing anything.
    if (!m_iInited || m_iEnded)
        return -1;
    // The line header is skipped unread.
    for (int i = 0; i < 4; ++i)
        std::fgetc(m_InFile);
    // The count restarts with each line, so pixels by which a run overshot the line before are not
    // deducted from this one.
    m_TotalPixels = 0;
    while (m_TotalPixels < m_XRes) {
        ESDBytes theBytes{};
        if (ReadESDPixelLine(&theBytes) == 0) {
            vek::ConsoleOut("EsdIn::GetNextLine| %s: tag image data end in line %d\n", m_szWorkFileName,
                            m_iCurrentLineNo);
            m_iEnded = 1;
            return -1;
        }
        DecompressScheme2(&theBytes);
    }
    // Returns the zero-based number of the line just decoded; a line cut short by the end of the
    // data does not advance it.
    return m_iCurrentLineNo++;
}

int EsdIn::ReadESDPixelLine(ESDBytes* pstBytes)
{
    const int c = std::fgetc(m_InFile);
    if (c == EOF)
        return 0;
    // The high four bits hold the run length less one and the low four the colour: 0x12 is two
    // pixels of colour 2. A high part of 14 takes the length from the next byte instead, so 0xE3
    // 0x03 is four pixels of colour 3.
    if ((c >> 4) == 14) {
        const int iCount = std::fgetc(m_InFile);
        if (iCount == EOF)
            return 0;
        pstBytes->Qty = static_cast<uint16_t>(iCount);
    } else {
        pstBytes->Qty = static_cast<uint16_t>(c >> 4);
    }
    pstBytes->Color = static_cast<uint16_t>(c & 0x0F);
    m_TotalPixels += pstBytes->Qty + 1;
    // Holds the pixels of the line up to and including this run, not the length of the run.
    pstBytes->Length = m_TotalPixels;
    return 5;
}

void EsdIn::DecompressScheme2(ESDBytes* pstSrcBytes)
{
    if (m_pTempFile == nullptr)
        return;
    const int iColor = pstSrcBytes->Color & 0x0F;
    const int iGrey = iColor < 3 ? k_aiGrey[iColor] : iColor;
    // A run past the end of its line runs on into the next row.
    for (int i = 0; i <= pstSrcBytes->Qty; ++i)
        write_bytes(m_pTempFile, static_cast<unsigned long>(iGrey));
}

int EsdIn::Convert()
{
    if (!GetImageInfo() || m_pTempFile == nullptr)
        return 0;
    for (int i = 0; i < m_YRes; ++i)
        GetNextLine();
    // Overlong runs and data that end early change how many bytes were written, so the file is
    // fitted to the picture's size before FlipImage reads it back.
    if (!greysgi::FitRows(m_pTempFile, m_XRes, m_YRes) || !FlipImage())
        return 0;
    vek::ConsoleOut("%s written successfully \n", m_myname.c_str());
    return 1;
}

int EsdIn::FlipImage()
{
    // Closing flushes the buffered pixels; the picture is reopened by name just below and would
    // otherwise be read incomplete.
    _CloseTemp();
    m_myname = greysgi::RgbName(m_szWorkFileName);
    std::unique_ptr<SgiImage> pIn(
        SgiImage::OpenReadFd(vek::OpenPlainFile(vek::WorkingFolder() / k_szTempName, O_RDONLY)));
    if (pIn == nullptr) {
        vek::ConsoleErr("satdump: can't open input file\n");
        return 0;
    }
    vek::ConsoleOut("XSize = %d\n", pIn->XSize());
    vek::ConsoleOut("YSize = %d\n", pIn->YSize());
    vek::ConsoleOut("ZSize = %d\n", pIn->ZSize());
    // The image's own file: whatever was planted at its name is replaced.
    const int iOut = vek::OpenOwnGivenFile(m_myname, O_RDWR | O_TRUNC, 0664);
    std::unique_ptr<SgiImage> pOut(SgiImage::CreateFd(iOut, SgiVerbatim(1), static_cast<unsigned>(pIn->Dimension()),
                                                    static_cast<unsigned>(pIn->XSize()),
                                                    static_cast<unsigned>(pIn->YSize()),
                                                    static_cast<unsigned>(pIn->ZSize())));
    if (pOut == nullptr) {
        vek::ConsoleOut("EsdIn::FlipImage| cannot create %s\n", m_myname.c_str());
        return 0;
    }
    const bool bOk = greysgi::FlipUpright(*pIn, *pOut, false, 0) == 0;
    // Close stands first in the test so that it runs even when the flip failed; its own failure
    // counts as a failed write.
    if (pOut->Close() != 0 || !bOk) {
        vek::ConsoleOut("EsdIn::FlipImage| cannot write %s\n", m_myname.c_str());
        return 0;
    }
    // Reached only on success; after a failure above, the temporary picture stays in the working
    // folder.
    vek::RemoveFile(vek::WorkingFolder() / k_szTempName);
    return 1;
}

}  // namespace older
