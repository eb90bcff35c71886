/*
 * Decodes a run-length tag image into either a colour image or a grey SGI picture. The constructor
 * opens the file and checks its header; ConvertToColor or Convert then sets the mode, prepares the
 * output and calls GetNextLine once per row, which passes each run from ReadESDPixelLine to
 * DecompressScheme2. Bad runs are reported to the conversions through m_iOverrun and m_iBroken,
 * not through return values. Neither flag is cleared again and the conversions do not rewind the
 * stream, so one object decodes one picture.
 */
#include "update/adtag/TagIn.h"

#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekPaths.h"
#include "foundation/log/Console.h"
#include "imageio/VekIO.h"
#include "platform/sgiimage/SgiImage.h"
#include "update/adtag/AdTagShared.h"
#include "update/adtag/GreySgi.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr char k_szPalette[] = "/zdn/elements/logopalette.gif";
constexpr int k_iBug = 21;
// The header's numbers have at most this many digits.
constexpr int k_iMaxDigits = 3;

// Reads decimal digits up to the terminator into pDigits (3 places); false
// for a non-digit, more than three digits, no digit or the end of the file.
bool ReadNumber(FILE* pFile, int iTerminator, char* pDigits)
{
    // The digits are stored without a terminator. A number shorter than three digits leaves the
    // last places untouched, which ReadESDHeader has zeroed beforehand.
    int n = 0;
    for (;;) {
        const int c = std::fgetc(pFile);
        if (c == EOF)
            return false;
        if (c == iTerminator)
            return n > 0;
        if (c < '0' || c > '9' || n == k_iMaxDigits)
            return false;
        pDigits[n++] = static_cast<char>(c);
    }
}

// Grey mode's blank picture and output channels (grey three times, alpha).
constexpr int k_iBlankSize = 10;
constexpr int k_iOutputChannels = 4;

}  // namespace

void write_bytes(FILE* pFile, unsigned long ulValue) { std::fputc(static_cast<int>(ulValue & 0xFF), pFile); }

// For example 474 (0x01DA) goes out as the bytes 01 DA.
void write_bytes2(FILE* pFile, unsigned long ulValue)
{
    write_bytes(pFile, ulValue >> 8);
    write_bytes(pFile, ulValue);
}

// Writes four bytes, not three: 255 goes out as 00 00 00 FF.
void write_bytes3(FILE* pFile, unsigned long ulValue)
{
    write_bytes2(pFile, ulValue >> 16);
    write_bytes2(pFile, ulValue);
}

TagIn::TagIn(const char* pszPath, int)
{
    // These arrays have no initialisers in the class and InitTagIn can fail before it fills them,
    // so they are zeroed first.
    std::memset(m_ColorTable, 0, sizeof m_ColorTable);
    std::memset(m_GifHeader, 0, sizeof m_GifHeader);
    std::memset(&m_stESDHeader, 0, sizeof m_stESDHeader);
    std::memset(m_szWorkFileName, 0, sizeof m_szWorkFileName);
    std::memset(m_szTempName, 0, sizeof m_szTempName);
    InitTagIn(pszPath);
}

TagIn::~TagIn()
{
    delete m_pVekIO;
    _CloseGreyFile();
    if (m_InFile != nullptr)
        std::fclose(m_InFile);
}

int TagIn::InitTagIn(const char* pszPath)
{
    // The flag stays 0 until the header is accepted; GetImageInfo, GetNextLine and Convert refuse
    // to work without it.
    m_iInited = 0;
    m_iVerbose = 0;
    m_szWorkFileName[0] = '\0';
    m_iCurrentLineNo = -1;
    m_InFileName = pszPath;
    if (pszPath != nullptr)
        std::snprintf(m_szWorkFileName, sizeof m_szWorkFileName, "%s", pszPath);
    if (adtag::OpenTagImage(pszPath, "TagIn::InitTagIn(): Bad input file.", m_InFile) != nullptr &&
        ReadESDHeader(0) == 0) {
        m_iInited = 1;
        m_iCurrentLineNo = 0;
        return 1;
    }
    m_szWorkFileName[0] = '\0';
    return 0;
}

int TagIn::ReadESDHeader(int)
{
    if (m_InFile == nullptr)
        return 1;
    std::memset(&m_stESDHeader, 0, sizeof m_stESDHeader);
    std::rewind(m_InFile);
    const int iBug = std::fgetc(m_InFile);
    if (iBug != k_iBug)
        return 1;
    m_stESDHeader.Bug = static_cast<uint8_t>(iBug);
    if (std::fread(m_stESDHeader.Palette, 1, 103, m_InFile) != 103 ||
        std::fread(m_stESDHeader.Home, 1, 3, m_InFile) != 3)
        return 1;
    // The height comes before the width: "480 720" and a zero byte mean 480 lines of 720 pixels.
    if (!ReadNumber(m_InFile, ' ', m_stESDHeader.LinesInImage) ||
        !ReadNumber(m_InFile, '\0', m_stESDHeader.PixelsPerLine)) {
        vek::ConsoleOut("TagIn::ReadESDHeader| %s: picture size is not one to three digits\n", m_szWorkFileName);
        return 1;
    }
    // The zero byte that ended the width is also the first byte of the first line header (00 F0 05
    // or 00 F0 04), so it is put back for GetNextLine.
    std::fseek(m_InFile, -1, SEEK_CUR);
    vek::ConsoleOut("TagIn::ReadESDHeader()\t\t: %s\n", m_szWorkFileName);
    vek::ConsoleOut("\tBug\t\t\t\t: %x\n", m_stESDHeader.Bug);
    vek::ConsoleOut("\tHome\t\t\t\t: %x%x%x\n", m_stESDHeader.Home[0], m_stESDHeader.Home[1], m_stESDHeader.Home[2]);
    vek::ConsoleOut("\tPixelsPerLine\t\t\t: %.3s\n", m_stESDHeader.PixelsPerLine);
    vek::ConsoleOut("\tspace\t\t\t\t: %x\n", m_stESDHeader.space);
    vek::ConsoleOut("\tLines\t\t\t\t: %.3s\n", m_stESDHeader.LinesInImage);
    vek::ConsoleOut("\tStatus\t\t\t: Valid input file. \n");
    vek::ConsoleOut("------------------------------------------------\n");
    return 0;
}

int TagIn::GetImageInfo()
{
    if (!m_iInited) {
        if (m_iVerbose)
            vek::ConsoleOut("TagIn::GetImageInfo(): Object Initialization\t\t\tfailed.\n");
        return 0;
    }
    m_XRes = adtag::DigitsValue(m_stESDHeader.PixelsPerLine);
    m_YRes = adtag::DigitsValue(m_stESDHeader.LinesInImage);
    // The SGI header goes to the stream's current position, so this has to run once, after the
    // grey file is opened and before the first run. FlipImage passes the dimension 3 on to its
    // four-channel output.
    if (!m_iColorOutput && m_pGreyFile != nullptr)
        greysgi::WriteHeader(m_pGreyFile, 3, m_XRes, m_YRes);
    return 1;
}

// The GIF's global colour table starts at byte 13. Byte 10 has the table flag in its top bit and
// the size in its low three bits (7 gives 1 << 8 = 256 entries); byte 11 is the background index,
// whose entry becomes transparent. A missing file leaves the zeroed buffer without the flag, so no
// entries are loaded and the two fixed greys remain.
int TagIn::InitPaletteFromGIF()
{
    const auto fixedGreys = [this]() {
        const uint8_t aDark[4] = {10, 10, 10, 255};
        const uint8_t aLight[4] = {236, 236, 236, 255};
        std::memcpy(m_ColorTable[1], aDark, 4);
        std::memcpy(m_ColorTable[2], aLight, 4);
    };
    std::memset(m_GifHeader, 0, sizeof m_GifHeader);
    fixedGreys();
    // The palette lies in a shared folder: only a plain file there is read,
    // never a FIFO or device that would hold the read, nor a link.
    const vek::UniqueFd gif(vek::OpenPlainFile(vek::FixedPath(k_szPalette), O_RDONLY));
    if (gif.valid()) {
        const size_t n = vek::ReadFull(gif.get(), m_GifHeader, sizeof m_GifHeader);
        if (n > 0)
            vek::ConsoleOut("TagIn::InitPaletteFromGIF| read %zu from file %s\n", n, k_szPalette);
    }
    int iResult = 0;
    if (m_GifHeader[10] & 0x80) {
        const int iEntries = 1 << ((m_GifHeader[10] & 7) + 1);
        for (int i = 0; i < iEntries; ++i) {
            m_ColorTable[i][0] = m_GifHeader[13 + 3 * i];
            m_ColorTable[i][1] = m_GifHeader[14 + 3 * i];
            m_ColorTable[i][2] = m_GifHeader[15 + 3 * i];
            m_ColorTable[i][3] = i == m_GifHeader[11] ? 0 : 255;
        }
        iResult = 1;
    }
    // The table just loaded has overwritten entries 1 and 2, so the greys are set again.
    fixedGreys();
    m_ColorTable[9][3] = 0;
    m_ColorTable[250][3] = 0;
    return iResult;
}

int TagIn::_GetByte() { return std::fgetc(m_InFile); }

// A line is four header bytes followed by runs until their sum reaches the width. The line that
// overruns still returns its number; 0 comes from a later call, once that has passed the line
// header and finds m_iOverrun set.
int TagIn::GetNextLine()
{
    if (!m_iInited || m_iBroken)
        return -1;
    int iTotal = m_TotalPixels;
    // Both are per line: a 0xF0 directly after the line header needs no stuffing byte, and colours
    // start in bank 0.
    m_iLastByte = -1;
    m_iColorBank = 0;
    if (iTotal <= 0) {
        uint8_t aHeader[4] = {};
        int n = 0;
        for (; n < 4; ++n) {
            const int c = _GetByte();
            if (c == EOF)
                break;
            aHeader[n] = static_cast<uint8_t>(c);
        }
        // The end marker is two bytes and may be the last thing in the file, so two bytes are
        // enough here where a line header needs four.
        if (n >= 2 && aHeader[0] == 0xF0 && aHeader[1] == 0x02) {
            vek::ConsoleOut("TagIn::GetNextLine| 0xf0 0x02 End of file\n");
            return m_iCurrentLineNo;
        }
        // A header cut short by the end of the file is a bad header like
        // any other: the picture's remaining rows stay empty.
        if (n < 4 || !(aHeader[0] == 0x00 && aHeader[1] == 0xF0 && (aHeader[2] == 0x05 || aHeader[2] == 0x04))) {
            vek::ConsoleOut("Should be 0x00 0xF0 0x05 line number\n");
            vek::ConsoleOut("       or 0x00 0xF0 0x04 line number\n");
            vek::ConsoleOut("       or 0xF0 0x02\n");
            vek::ConsoleOut("%x %x %x %x\n", aHeader[0], aHeader[1], aHeader[2], aHeader[3]);
            return -1;
        }
    }
    m_XRes = adtag::DigitsValue(m_stESDHeader.PixelsPerLine);
    for (;;) {
        if (m_iOverrun) {
            vek::ConsoleOut("TagIn::GetNextLine| LINE OVERRUN m_iCurrentLineNo=%d\n", m_iCurrentLineNo);
            return 0;
        }
        ESDBytes theBytes{};
        if (ReadESDPixelLine(&theBytes) == 0) {
            vek::ConsoleErr("TagIn::GetNextLine| %s: tag image data end or break off in line %d\n", m_szWorkFileName,
                            m_iCurrentLineNo);
            m_iBroken = 1;
            return -1;
        }
        DecompressScheme2(&theBytes);
        // The sum is taken from the run's Length because DecompressScheme2 has already zeroed
        // m_TotalPixels if the run filled the row.
        iTotal = theBytes.Length;
        if (iTotal >= m_XRes) {
            const int iResult = m_iCurrentLineNo++;
            if (iTotal > m_XRes)
                vek::ConsoleOut("End of Line Exceeded:   theBytes.Length=%d   iWidth=%d   m_iCurrentLineNo=%d\n",
                                iTotal, m_XRes, m_iCurrentLineNo);
            m_TotalPixels = 0;
            return iResult;
        }
    }
}

// A run is one or two bytes, with an optional bank prefix before it. 0x32 is four pixels of colour
// 2, the count being stored less one; 0xE1 0xFF is 256 pixels of colour 1; after the prefix 0xF1,
// 0x32 has colour 16 + 2 = 18. The bank holds until another prefix or the next line.
int TagIn::ReadESDPixelLine(ESDBytes* pstBytes)
{
    pstBytes->Qty = 0;
    pstBytes->Color = 0;
    int c = _GetByte();
    if (c == EOF) {
        vek::ConsoleErr("TagIn::ReadESDPixelLine| Premature EOF\n");
        return 0;
    }
    if (c >= 0xF0) {
        // The bytes 00 F0 also open a line header, so a 0xF0 prefix after a data byte of 0 must be
        // followed by a stuffing 00. The end of the file fails this test too, since EOF is not 0.
        if (c == 0xF0 && m_iLastByte == 0) {
            const int iStuff = _GetByte();
            if (iStuff != 0) {
                vek::ConsoleOut("m_iCurrentLineNo=%d   m_TotalPixels=%d\n", m_iCurrentLineNo, m_TotalPixels);
                vek::ConsoleOut("ERROR Expected 00 char after 00f0 instead of %x\n", iStuff == EOF ? 0 : iStuff);
                return 0;
            }
        }
        m_iColorBank = (c & 0x0F) * 16;
        c = _GetByte();
        if (c == EOF) {
            vek::ConsoleErr("TagIn::ReadESDPixelLine| Premature EOF\n");
            return 0;
        }
    }
    if (c >= 0xE0 && c <= 0xEF) {
        const int iCount = _GetByte();
        if (iCount == EOF) {
            vek::ConsoleErr("TagIn::ReadESDPixelLine| Premature EOF\n");
            return 0;
        }
        m_iLastByte = iCount;
        pstBytes->Qty = static_cast<uint16_t>(iCount);
    } else {
        m_iLastByte = c;
        pstBytes->Qty = static_cast<uint16_t>(c >> 4);
    }
    pstBytes->Color = static_cast<uint16_t>(m_iColorBank | (c & 0x0F));
    m_TotalPixels += pstBytes->Qty + 1;
    pstBytes->Length = m_TotalPixels;
    return 5;
}

void TagIn::DecompressScheme2(ESDBytes* pstSrcBytes)
{
    if (m_iColorOutput) {
        if (m_pVekIO == nullptr)
            return;
        if (m_OutPutPixelCount == 0)
            m_pVekIO->SeekToRow(m_YRes - m_linecount - 1);
        // A run covers Qty + 1 pixels, so equality is already one too many: at width 720 with 700
        // pixels written, Qty 19 fills the row and Qty 20 overruns. Such a run is not written at
        // all, whereas grey mode writes the part that fits.
        if (m_OutPutPixelCount + pstSrcBytes->Qty >= m_XRes) {
            vek::ConsoleOut("ERROR: line overrun: m_XRes=%d   m_OutPutPixelCount=%d   pstSrcBytes->Qty=%d\n", m_XRes,
                            m_OutPutPixelCount, pstSrcBytes->Qty);
            m_iOverrun = 1;
            return;
        }
        const uint8_t* pColor = m_ColorTable[pstSrcBytes->Color & 0xFF];
        m_pVekIO->WriteColorPixels(pstSrcBytes->Qty + 1, pColor[0], pColor[1], pColor[2], pColor[3]);
        m_OutPutPixelCount += pstSrcBytes->Qty + 1;
    } else {
        if (m_pGreyFile == nullptr)
            return;
        // The bank is ignored here: colour 18 has nibble 2 and comes out light.
        const int iNibble = pstSrcBytes->Color & 0x0F;
        for (int i = 0; i <= pstSrcBytes->Qty; ++i) {
            // A pixel past the end of the line ends the run.
            if (m_OutPutPixelCount >= m_XRes) {
                m_iOverrun = 1;
                break;
            }
            int iGrey = k_iGreyIllegal;
            switch (iNibble) {
            case 0: iGrey = k_iGreyBackground; break;
            case 1: iGrey = k_iGreyDark; break;
            case 2: iGrey = k_iGreyLight; break;
            default: vek::ConsoleOut("Illegal Colour = %d\n", iNibble); break;
            }
            write_bytes(m_pGreyFile, static_cast<unsigned long>(iGrey));
            ++m_OutPutPixelCount;
        }
    }
    // A full row clears both pixel counters, so the next GetNextLine expects a line header, and
    // m_linecount moves the colour writer on to the next row.
    if (m_OutPutPixelCount == m_XRes) {
        m_OutPutPixelCount = 0;
        m_TotalPixels = 0;
        ++m_linecount;
    }
}

int TagIn::ConvertToColor(const char* pszOutPath)
{
    m_iColorOutput = 1;
    std::snprintf(m_szTempName, sizeof m_szTempName, "%s.tmp", pszOutPath);
    if (!GetImageInfo())
        return k_iNoImage;
    InitPaletteFromGIF();
    // The image writer replaces whatever lies at the work file's name (a
    // planted link too), so the image is never written through a link; the
    // work file and the image lie in folders inside the root.
    const vek::NamedFile temp = vek::NamedFile::OfGivenName(m_szTempName);
    const vek::NamedFile out = vek::NamedFile::OfGivenName(pszOutPath);
    m_pVekIO = new VekIO(temp.Path(), 2, 0, 0);
    if (m_pVekIO->PutHeaderInfo(m_XRes, m_YRes, 4, 1, 1) != 1) {
        delete m_pVekIO;
        m_pVekIO = nullptr;
        return k_iNoImage;
    }
    // The results are not looked at: after a broken run or an overrun the remaining calls write
    // nothing, and the flags are tested below.
    for (int i = 0; i < m_YRes; ++i)
        GetNextLine();
    delete m_pVekIO;
    m_pVekIO = nullptr;
    if (m_iOverrun || m_iBroken) {
        vek::ConsoleOut("TagIn::ConvertToColor| bad tag image %s; %s kept, %s not written\n", m_szWorkFileName,
                        m_szTempName, pszOutPath);
        return k_iBadImage;
    }
    if (!temp.RenameTo(out))
        return k_iNoImage;
    return k_iWritten;
}

void TagIn::_CloseGreyFile()
{
    if (m_pGreyFile != nullptr)
        std::fclose(m_pGreyFile);
    m_pGreyFile = nullptr;
}

void TagIn::_SetOutputName()
{
    m_myname = greysgi::RgbName(m_szWorkFileName);
}

int TagIn::_OpenOutput() const
{
    return vek::OpenOwnGivenFile(m_myname, O_RDWR | O_TRUNC, 0664);
}

int TagIn::Convert(const char* pszName)
{
    m_iColorOutput = 0;
    std::snprintf(m_szTempName, sizeof m_szTempName, "%s.tmp", pszName);
    if (!m_iInited)
        return k_iNoImage;
    const vek::NamedFile temp = vek::NamedFile::OfGivenName(m_szTempName);
    // Whatever lies at the work file's name that is not the unit's own file
    // is replaced, so the picture is never written through a link.
    m_pGreyFile = vek::StreamOver(temp.OpenOwn(O_RDWR | O_TRUNC, 0666), "w+b");
    if (m_pGreyFile == nullptr) {
        vek::ConsoleOut("TagIn::Convert| cannot create %s\n", m_szTempName);
        return k_iNoImage;
    }
    // Called once the work file is open, because in grey mode it writes the SGI header there ahead
    // of the pixels.
    GetImageInfo();
    for (int i = 0; i < m_YRes; ++i)
        GetNextLine();
    if (m_iBroken) {
        _CloseGreyFile();
        vek::ConsoleOut("TagIn::Convert| bad tag image %s; %s kept\n", m_szWorkFileName, m_szTempName);
        return k_iBadImage;
    }
    // One overrun discards the whole picture: the work file is removed and a blank takes the
    // output name, whereas ConvertToColor answers the same flag with k_iBadImage.
    if (m_iOverrun) {
        _CloseGreyFile();
        temp.Remove();
        return Write_Blank() ? k_iBlankImage : k_iNoImage;
    }
    // Rows the picture never reached (an early end marker) read as zero.
    if (!greysgi::FitRows(m_pGreyFile, m_XRes, m_YRes)) {
        _CloseGreyFile();
        vek::ConsoleOut("TagIn::Convert| cannot write %s\n", m_szTempName);
        return k_iNoImage;
    }
    if (!FlipImage())
        return k_iNoImage;
    vek::ConsoleOut("%s written successfully \n", pszName);
    return k_iWritten;
}

int TagIn::FlipImage()
{
    // Closing flushes the last rows, which have to be in the file before it is read again through
    // a new descriptor.
    _CloseGreyFile();
    _SetOutputName();
    vek::ConsoleOut("File Name out: %s\n", m_myname.c_str());
    const vek::NamedFile temp = vek::NamedFile::OfGivenName(m_szTempName);
    std::unique_ptr<SgiImage> pIn(SgiImage::OpenReadFd(temp.Open(O_RDONLY)));
    if (pIn == nullptr) {
        vek::ConsoleErr("cueflip: can't open input file\n");
        return 0;
    }
    std::unique_ptr<SgiImage> pOut(SgiImage::CreateFd(_OpenOutput(), SgiVerbatim(1), static_cast<unsigned>(pIn->Dimension()),
                                                    static_cast<unsigned>(pIn->XSize()),
                                                    static_cast<unsigned>(pIn->YSize()), k_iOutputChannels));
    if (pOut == nullptr) {
        vek::ConsoleOut("TagIn::FlipImage| cannot create %s\n", m_myname.c_str());
        return 0;
    }
    bool bOk = greysgi::FlipUpright(*pIn, *pOut, true, k_iGreyBackground) == 0;
    // Close stands first in the expression so that it runs even when copying failed, and its own
    // failure counts too.
    bOk = pOut->Close() == 0 && bOk;
    if (!bOk) {
        vek::ConsoleOut("TagIn::FlipImage| cannot write %s\n", m_myname.c_str());
        return 0;
    }
    temp.Remove();
    return 1;
}

int TagIn::Write_Blank()
{
    _SetOutputName();
    vek::ConsoleOut("Blank File Name out: %s\n", m_myname.c_str());
    std::unique_ptr<SgiImage> pOut(
        SgiImage::CreateFd(_OpenOutput(), SgiVerbatim(1), 3, k_iBlankSize, k_iBlankSize, k_iOutputChannels));
    if (pOut == nullptr)
        return 0;
    const std::vector<uint16_t> zero(k_iBlankSize, 0);
    bool bOk = true;
    // PutRow stands before bOk, so the remaining rows are still tried after one fails. Channel 3
    // is zero as well, which makes the blank wholly transparent.
    for (int z = 0; z < k_iOutputChannels; ++z)
        for (int y = 0; y < k_iBlankSize; ++y)
            bOk = pOut->PutRow(zero.data(), y, z) == 0 && bOk;
    return pOut->Close() == 0 && bOk ? 1 : 0;
}
