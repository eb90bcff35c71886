#include "imageio/EsdIn.h"

#include "foundation/core/PlainFiles.h"
#include "foundation/log/Console.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/bytes/ClaimedSize.h"
#include "platform/imagesize/ImageSize.h"

#include <cstring>

namespace {

constexpr int k_iMaxImageSide = 8000;

double GetLeDouble(const uint8_t* p)
{
    // The bytes are assembled as an integer and copied over, which works at odd offsets and on
    // either byte order.
    const uint64_t v = byteorder::GetLe64(p);
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
}

// Skips n bytes of the stream; false when the file ends first.
bool Skip(FILE* pFile, long n)
{
    if (n <= 0)
        return true;
    long lHere = std::ftell(pFile);
    // fseek can move past the end of a file without an error, so the end is measured first. If too
    // little is left, the stream is put at the end and the next read fails.
    if (std::fseek(pFile, 0, SEEK_END) != 0)
        return false;
    long lEnd = std::ftell(pFile);
    if (lHere < 0 || lEnd < 0 || lEnd - lHere < n) {
        std::fseek(pFile, lEnd, SEEK_SET);
        return false;
    }
    return std::fseek(pFile, lHere + n, SEEK_SET) == 0;
}

}  // namespace

// Reverses the eight bytes in place by exchanging byte 0 with 7, 1 with 6 and so on; a second call
// restores the value.
void esdin_swap_double(double* pdValue)
{
    auto* p = reinterpret_cast<uint8_t*>(pdValue);
    for (int i = 0; i < 4; ++i) {
        uint8_t c = p[i];
        p[i] = p[7 - i];
        p[7 - i] = c;
    }
}

// m_InFile must be null before InitEsdIn runs, because that calls _Close, which would otherwise
// close an undefined pointer.
EsdIn::EsdIn(const vek::DiskPath& path, int iVerbose) : m_InFile(nullptr) { InitEsdIn(path, iVerbose); }

EsdIn::~EsdIn() { _Close(); }

void EsdIn::_Close()
{
    if (m_InFile != nullptr)
        std::fclose(m_InFile);
    m_InFile = nullptr;
}

int EsdIn::InitEsdIn(const vek::DiskPath& path, int iVerbose)
{
    const char* pszFileName = path.c_str();
    m_iInited = 0;
    m_szWorkFileName[0] = '\0';
    m_iCurrentLineNo = -1;
    m_iVerbose = iVerbose ? 1 : 0;
    _Close();
    std::snprintf(m_szWorkFileName, sizeof m_szWorkFileName, "%s", pszFileName);
    m_InFile = vek::OpenPlainStream(path);
    // ReadESDHeader returns the number of problems, so 0 is the good case. With a bad header the
    // stream stays open until the next InitEsdIn or the destructor, but m_iInited = 0 keeps the
    // line methods from using it.
    if (m_InFile != nullptr && ReadESDHeader(1) == 0) {
        m_iInited = 1;
        m_iCurrentLineNo = 0;
        return 1;
    }
    if (m_iVerbose)
        vek::ConsoleOut("%s%s\n",
                        m_InFile == nullptr ? "EsdIn::InitEsdIn() failed to open: "
                                            : "EsdIn::InitEsdIn() Bad header info: ",
                        pszFileName);
    m_szWorkFileName[0] = '\0';
    return 0;
}

// Rewinds, unpacks the header and returns the number of problems found. It goes on after the first
// one so that a verbose run reports more than one cause. Whatever the result, it tries to leave
// the stream at the first line record.
int EsdIn::ReadESDHeader(int iPrint)
{
    if (m_InFile == nullptr)
        return 1;
    m_stESDHeader = ESDHd{};
    uint8_t b[k_iEsdHeaderSize] = {};
    std::rewind(m_InFile);
    // If the file is too short, fread isn't called and the buffer stays zero; the fields are still
    // filled from it, and the shortage counts as a problem.
    const bool bWhole = vek::ClaimFits(k_iEsdHeaderSize, 1, vek::BytesLeftFrom(fileno(m_InFile), 0)) &&
                        std::fread(b, 1, sizeof b, m_InFile) == sizeof b;
    if (!bWhole)
        std::clearerr(m_InFile);
    ESDHd& h = m_stESDHeader;
    // Fields are taken from fixed byte offsets instead of reading into the struct, since several
    // are unaligned in the file, such as the double at 222, and the struct's padding could differ.
    std::memcpy(h.Home, b, 32);
    h.StorageFormat = static_cast<int16_t>(byteorder::GetLe16(b + 32));
    h.PixelsPerLine = static_cast<int16_t>(byteorder::GetLe16(b + 34));
    h.LinesInImage = static_cast<int16_t>(byteorder::GetLe16(b + 36));
    std::memcpy(h.Reserv1, b + 38, 90);
    h.Planes = static_cast<int16_t>(byteorder::GetLe16(b + 128));
    h.ColourLevels = static_cast<int16_t>(byteorder::GetLe16(b + 130));
    std::memcpy(h.Label, b + 132, 82);
    h.CreationTime = static_cast<int32_t>(byteorder::GetLe32(b + 214));
    h.ValidityTime = static_cast<int32_t>(byteorder::GetLe32(b + 218));
    h.RotationAngle = GetLeDouble(b + 222);
    h.WidthResolution = GetLeDouble(b + 230);
    h.HeightResolution = GetLeDouble(b + 238);
    h.WorldX = GetLeDouble(b + 246);
    h.WorldY = GetLeDouble(b + 254);
    h.ImageWidth = static_cast<int16_t>(byteorder::GetLe16(b + 262));
    h.ImageHeight = static_cast<int16_t>(byteorder::GetLe16(b + 264));
    h.ProjectionType = static_cast<int16_t>(byteorder::GetLe16(b + 266));
    std::memcpy(h.ProjectionData, b + 268, 32);
    std::memcpy(h.ImageCenter, b + 300, 16);
    std::memcpy(h.ResolutionCenter, b + 316, 16);
    std::memcpy(h.SecondaryProjectionData, b + 332, 32);
    std::memcpy(h.RotationData, b + 364, 16);
    std::memcpy(h.Reserv2, b + 380, 4);
    std::memcpy(h.Palette, b + 384, 768);

    int iProblems = 0;
    if (!bWhole) {
        ++iProblems;
        if (m_iVerbose)
            vek::ConsoleOut("EsdIn::ReadESDHeader(): File shorter than its header.\n");
    }
    if (h.StorageFormat != 2) {
        ++iProblems;
        if (m_iVerbose)
            vek::ConsoleOut("EsdIn::ReadESDHeader(): Storage format (%d) not supported.\n", h.StorageFormat);
    }
    if (h.ColourLevels < 16) {
        ++iProblems;
        if (m_iVerbose)
            vek::ConsoleOut("EsdIn::ReadESDHeader(): %d Color levels not supported.\n", h.ColourLevels);
    }
    // The sizes are signed 16-bit values, so a stored 0xFFFF arrives as -1 and is refused here.
    // Zero is accepted and gives an image without lines or columns.
    if (h.ImageHeight > k_iMaxImageSide || h.ImageHeight < 0)
        ++iProblems;
    if (h.ImageWidth > k_iMaxImageSide || h.ImageWidth < 0)
        ++iProblems;
    if (m_iVerbose && iPrint)
        _PrintHeader(iProblems);
    std::fseek(m_InFile, k_iEsdHeaderSize, SEEK_SET);
    return iProblems;
}

void EsdIn::_PrintHeader(int iProblems) const
{
    const ESDHd& h = m_stESDHeader;
    // The field's 32 bytes need not end in a zero, so the copy has one more.
    char szHome[33] = {};
    std::memcpy(szHome, h.Home, 32);
    vek::ConsoleOut("EsdIn::ReadESDHeader()    : %s\n", m_szWorkFileName);
    vek::ConsoleOut("\tHome              : %s\n", szHome);
    vek::ConsoleOut("\tStorage Format    : %d\n", h.StorageFormat);
    vek::ConsoleOut("\tPixelsPerLine     : %d\n", h.PixelsPerLine);
    vek::ConsoleOut("\tLines             : %d\n", h.LinesInImage);
    vek::ConsoleOut("\tPlanes            : %d\n", h.Planes);
    vek::ConsoleOut("\tLevels            : %d\n", h.ColourLevels);
    vek::ConsoleOut("\tCreation Time     : %d\n", h.CreationTime);
    vek::ConsoleOut("\tValidity Time     : %d\n", h.ValidityTime);
    vek::ConsoleOut("\tImage Width       : %d\n", h.ImageWidth);
    vek::ConsoleOut("\tImage Height      : %d\n", h.ImageHeight);
    vek::ConsoleOut("\tProjection Type   : %d\n", h.ProjectionType);
    vek::ConsoleOut("%s\n", iProblems == 0 ? "\tStatus            : Valid input file. "
                                           : "\tStatus            : Invalid input file. ");
    vek::ConsoleOut("------------------------------------------------\n");
}

int EsdIn::GetImageInfo(int& iWidth, int& iHeight, uint8_t* pucPalette, long* plHist)
{
    if (m_iInited != 1) {
        if (m_iVerbose)
            vek::ConsoleOut("EsdIn::GetImageInfo(): Object Initialization\t\t\tfailed.\n");
        return m_iInited;
    }
    iWidth = m_stESDHeader.ImageWidth;
    iHeight = m_stESDHeader.ImageHeight;
    if (pucPalette != nullptr)
        std::memcpy(pucPalette, m_stESDHeader.Palette, sizeof m_stESDHeader.Palette);
    // A null plHist counts as a failed histogram, but width, height and palette have been
    // delivered and the result is still 1.
    if (GetImageHist(plHist) != 1 && m_iVerbose)
        vek::ConsoleOut("EsdIn::GetImageInfo(): Failed to get histogram\n");
    // Read again after the histogram, because GetImageHist clears m_iInited if it can't reread the
    // header.
    return m_iInited;
}

int EsdIn::GetImageHist(long* plHist)
{
    if (m_iInited != 1 || plHist == nullptr) {
        if (m_iVerbose)
            vek::ConsoleOut("EsdIn::GetImageHist(): Object Initialization failed.\n");
        return 0;
    }
    for (int i = 0; i < 256; ++i)
        plHist[i] = 0;
    int iCount = m_stESDHeader.ImageWidth < k_iEsdLineSize ? m_stESDHeader.ImageWidth : k_iEsdLineSize;
    // Only the picture's lines count: what follows them (a zeroed tail of
    // empty line records) is not read.
    ESDLine stLine{};
    for (int iLine = 0; iLine < m_stESDHeader.ImageHeight && GetNextLine(stLine) >= 0; ++iLine) {
        // Counts the full width, up to the line size, even if the record gave fewer pixels. With a
        // width of 100 and 60 decoded pixels, the other 40 count as index 0, which is why the line
        // is cleared after each round.
        for (int x = 0; x < iCount; ++x)
            ++plHist[stLine.Data[x]];
        std::memset(&stLine, 0, sizeof stLine);
    }
    // Rereading the header puts the stream back at the first line. It also undoes the m_iInited =
    // 0 that GetNextLine sets at a bad or absent line, so a file cut short still gives a histogram
    // of the lines before the break.
    if (ReadESDHeader(0) == 0) {
        m_iCurrentLineNo = 0;
        m_iInited = 1;
        return 1;
    }
    m_iCurrentLineNo = 0;
    m_iInited = 0;
    return 0;
}

int EsdIn::GetNextLine(ESDLine& stLine)
{
    if (m_iInited != 1) {
        stLine.Qty = 0;
        return -1;
    }
    ESDLine stRaw;
    int iKind = ReadESDPixelLine(stRaw);
    if (iKind == 1) {
        ProcessUncompressed(stRaw, stLine);
    } else if (iKind == 5) {
        DecompressScheme2(stRaw, stLine);
    } else {
        // -2 means that no further record could be started, which is reported without a message.
        // Either way m_iInited drops to 0, and further calls return -1 until InitEsdIn succeeds
        // again.
        if (iKind != -2 && m_iVerbose)
            vek::ConsoleOut("EsdIn::GetNextLine(): only uncompressed and Scheme 2 supported.\n");
        stLine.Qty = 0;
        m_iInited = 0;
        return -1;
    }
    return m_iCurrentLineNo++;
}

int EsdIn::ReadESDPixelLine(ESDLine& stRaw)
{
    std::memset(&stRaw, 0, sizeof stRaw);
    m_iRawLength = 0;
    if (m_InFile == nullptr)
        return -2;
    uint8_t aucWord[2];
    if (std::fread(aucWord, 1, 2, m_InFile) != 2)
        return -2;
    // The top bit marks plain pixels and the low 14 bits then give their number; otherwise the
    // whole word is the number of coded bytes. So 0x8280 announces 640 pixels, and 0x0280
    // announces 640 coded bytes.
    unsigned uWord = byteorder::GetLe16(aucWord);
    m_bRawUncompressed = (uWord & 0x8000) != 0;
    int iLength = static_cast<int>(m_bRawUncompressed ? (uWord & 0x3FFF) : uWord);
    // Only a plain record can be compared with the width, as a coded length says nothing about the
    // number of pixels.
    if (m_bRawUncompressed && iLength != m_stESDHeader.ImageWidth) {
        if (m_iVerbose)
            vek::ConsoleOut("EsdIn::ReadESDPixelLine(): Encoded image width, %d != %d Header info do not match.\n",
                            iLength, m_stESDHeader.ImageWidth);
        return -1;
    }
    // Keeps the full length for DecompressScheme2, which couldn't tell from Qty = 0 that a record
    // was too long.
    m_iRawLength = iLength;
    // A scheme-2 record longer than the line is skipped whole (it decodes to
    // an empty line); an uncompressed one keeps its first 4096 pixels.
    int iKeep = iLength;
    if (iLength > k_iEsdLineSize)
        iKeep = m_bRawUncompressed ? k_iEsdLineSize : 0;
    if (iKeep > 0 && std::fread(stRaw.Data, 1, static_cast<size_t>(iKeep), m_InFile) != static_cast<size_t>(iKeep))
        return -1;
    // Passes over what wasn't kept, so the next read begins at the next record's length word. A
    // plain line of 5000 pixels keeps 4096 and skips 904.
    if (!Skip(m_InFile, iLength - iKeep))
        return -1;
    stRaw.Qty = static_cast<uint16_t>(iKeep);
    return m_bRawUncompressed ? 1 : 5;
}

void EsdIn::ProcessUncompressed(const ESDLine& stRaw, ESDLine& stLine)
{
    int n = stRaw.Qty > k_iEsdLineSize ? k_iEsdLineSize : stRaw.Qty;
    std::memcpy(stLine.Data, stRaw.Data, static_cast<size_t>(n));
    stLine.Qty = static_cast<uint16_t>(n);
}

void EsdIn::DecompressScheme2(const ESDLine& stRaw, ESDLine& stLine)
{
    stLine.Qty = 0;
    if (m_iRawLength > k_iEsdLineSize) {
        if (m_iVerbose)
            vek::ConsoleOut("EsdIn::DecompressScheme2(): ESD pixel line exceed line size: %d\n", m_iRawLength);
        return;
    }
    int n = stRaw.Qty > k_iEsdLineSize ? k_iEsdLineSize : stRaw.Qty;
    // The colour carries over from byte to byte within a line but starts at 0 on each new line.
    unsigned uColour = 0;
    int iOut = 0;
    for (int i = 0; i < n; ++i) {
        unsigned b = stRaw.Data[i];
        if (b >= 0xF0) {
            // Sets both halves of the colour to the low four bits and puts out no pixel: 0xF3
            // gives 3 * 17 = 51, which is 0x33.
            uColour = (b & 0x0F) * 17;
            continue;
        }
        // Replaces only the low half of the colour, and the high four bits plus one give the run.
        // After 0xF3, the byte 0x25 writes three pixels of 0x35.
        uColour = (uColour & 0xF0) | (b & 0x0F);
        unsigned uRepeat = b >> 4;
        int iPixels = static_cast<int>(uRepeat) + 1;
        // Here the run's length comes from the next byte, which is consumed too: 0xE5 0x63 writes
        // 99 + 1 = 100 pixels. If the record ends before that byte, the count is taken as 0 and
        // one pixel is written.
        if (uRepeat == 14) {
            int iCountByte = i + 1 < n ? stRaw.Data[++i] : 0;
            iPixels = iCountByte + 1;
        }
        // Runs are cut at the end of the line buffer.
        if (iPixels > k_iEsdLineSize - iOut)
            iPixels = k_iEsdLineSize - iOut;
        std::memset(stLine.Data + iOut, static_cast<int>(uColour), static_cast<size_t>(iPixels));
        iOut += iPixels;
    }
    stLine.Qty = static_cast<uint16_t>(iOut);
}
