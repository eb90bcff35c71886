/*
 * Turns an open GIF stream into an array of colour indices with its colour table, or finds just
 * the size of its first picture. Both paths check the signature, read the screen header and then
 * walk the blocks by their lead byte. Colour tables and the LZW table sit in one static state
 * object, so the screen header must be read before any picture that uses the global table, and
 * calls must not overlap. Short reads throw and are caught in the two public functions; other
 * failures come back as a null pointer or -1.
 */
#include "imageio/GifRead.h"

#include "foundation/core/PlainFiles.h"
#include "foundation/log/Console.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/bytes/ClaimedSize.h"
#include "platform/imagesize/ImageSize.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr int k_iMaxCodes = 4096;
constexpr int k_iMaxBits = 12;

// The reader's state: one file at a time.
struct GifState {
    FILE* pFile = nullptr;
    int iGlobalFlag = 0;
    int iGlobalCount = 0;
    uint8_t aucGlobal[256][3] = {};
    int iBackground = 0;
    int iAspect = 0;
    // Set anew by each picture; only this many leading entries of the three arrays below belong to
    // it, and later entries keep whatever was there before.
    int iColourCount = 0;
    uint8_t aucRed[256] = {};
    uint8_t aucGreen[256] = {};
    uint8_t aucBlue[256] = {};
    int iTransparent = -1;
    // The LZW table as linked strings: a code's string is that of its prefix code plus its suffix
    // byte. Prefixes are smaller than the code itself, so following them must end.
    uint16_t ausPrefix[k_iMaxCodes] = {};
    uint8_t aucSuffix[k_iMaxCodes] = {};
    // Strings unwind last pixel first, so they are stacked here and popped in order. Chains
    // strictly descend through the table, which keeps the longest string within this size.
    uint8_t aucStack[k_iMaxCodes + 1] = {};
};
GifState g_stGif;
// The last GIFdecode stopped on a short read or on missing memory for the
// de-interlaced picture.
bool g_bFatal = false;

// Thrown inside the reader on an error that ends the decoding of the file;
// caught by GIFdecode and sizeofgif, which report failure.
struct GifFatal {};

// Pixel buffers come from malloc or calloc because the caller of GIFdecode releases the result
// with free; new and delete must not be mixed in.
struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};
using Pixels = std::unique_ptr<uint8_t, FreeDeleter>;

struct FileCloser {
    void operator()(FILE* pFile) const { std::fclose(pFile); }
};

[[noreturn]] void ReadError()
{
    vek::ConsoleErr("gifread: error reading GIF data\n");
    throw GifFatal{};
}

void ReadBytes(FILE* pFile, void* pBuf, size_t n)
{
    // A count of zero succeeds without touching the file; end of file and a read error are treated
    // alike.
    if (n > 0 && std::fread(pBuf, 1, n, pFile) != n)
        ReadError();
}

int ReadByte(FILE* pFile)
{
    uint8_t c;
    ReadBytes(pFile, &c, 1);
    return c;
}

void SkipSubBlocks(FILE* pFile)
{
    // A sub-block's length is one byte, so 255 bytes hold the longest; a length of 0 is the
    // terminator.
    uint8_t aucBlock[255];
    for (int n = ReadByte(pFile); n != 0; n = ReadByte(pFile))
        ReadBytes(pFile, aucBlock, static_cast<size_t>(n));
}

// 0 for a good signature, else prints why and returns -1.
int CheckSignature(FILE* pFile)
{
    char acSig[6];
    ReadBytes(pFile, acSig, sizeof acSig);
    // The six bytes have no terminating zero, so only comparisons limited to three characters may
    // be used on them.
    if (std::strncmp(acSig, "GIF", 3) != 0) {
        vek::ConsoleErr("gifread: file is not a GIF file\n");
        return -1;
    }
    if (std::strncmp(acSig + 3, "87a", 3) != 0 && std::strncmp(acSig + 3, "89a", 3) != 0) {
        vek::ConsoleErr("gifread: unknown GIF version number\n");
        return -1;
    }
    return 0;
}

void ReadScreen(FILE* pFile)
{
    uint8_t aucScreen[7];
    ReadBytes(pFile, aucScreen, sizeof aucScreen);
    g_stGif.iGlobalFlag = (aucScreen[4] & 0x80) != 0;
    g_stGif.iBackground = aucScreen[5];
    g_stGif.iAspect = aucScreen[6];
    g_stGif.iGlobalCount = 0;
    if (g_stGif.iGlobalFlag) {
        // The low three bits give the table size as a power of two: 0 means 2 colours, 7 means
        // 256, which fills aucGlobal exactly.
        g_stGif.iGlobalCount = 1 << ((aucScreen[4] & 7) + 1);
        ReadBytes(pFile, g_stGif.aucGlobal, static_cast<size_t>(g_stGif.iGlobalCount) * 3);
    }
}

// Bit reader over the data sub-blocks of one picture.
class SubBlockBits {
public:
    explicit SubBlockBits(FILE* pFile) : m_pFile(pFile) {}
    // Next code of iWidth bits, or -1 when the data ended.
    int Next(int iWidth)
    {
        // Codes are packed lowest bit first and may straddle bytes and sub-blocks. With 5 bits
        // held and a width of 9, one byte makes 13, the code takes 9 and 4 stay for the next call.
        // At the largest width of 12 no more than 19 bits are held, so the 32-bit buffer cannot
        // overflow.
        while (m_iBits < iWidth) {
            if (m_iLeft == 0) {
                if (m_bEnded)
                    return -1;
                m_iLeft = ReadByte(m_pFile);
                if (m_iLeft == 0) {
                    // The terminator has been consumed; without this flag a further call would
                    // take bytes of the next block for picture data.
                    m_bEnded = true;
                    return -1;
                }
            }
            m_ulBuffer |= static_cast<uint32_t>(ReadByte(m_pFile)) << m_iBits;
            m_iBits += 8;
            --m_iLeft;
        }
        int iCode = static_cast<int>(m_ulBuffer & ((1u << iWidth) - 1));
        m_ulBuffer >>= iWidth;
        m_iBits -= iWidth;
        return iCode;
    }
    // Reads what is left of the data up to its terminator.
    void Finish()
    {
        if (m_bEnded)
            return;
        uint8_t aucBlock[255];
        // Skips the rest of the sub-block being read first, so that SkipSubBlocks starts on a
        // length byte.
        ReadBytes(m_pFile, aucBlock, static_cast<size_t>(m_iLeft));
        SkipSubBlocks(m_pFile);
        m_bEnded = true;
    }

private:
    FILE* m_pFile;
    uint32_t m_ulBuffer = 0;
    int m_iBits = 0;
    int m_iLeft = 0;
    bool m_bEnded = false;
};

// Decodes the LZW data of one picture into pucOut (nTotal pixels; output
// beyond it is dropped). false when the data cannot be decoded at all.
bool DecodeLzw(FILE* pFile, uint8_t* pucOut, size_t nTotal)
{
    int iMin = ReadByte(pFile);
    SubBlockBits bits(pFile);
    if (iMin < 1 || iMin >= k_iMaxBits) {
        vek::ConsoleErr("gifread: bad code size %d\n", iMin);
        bits.Finish();
        return false;
    }
    // The two codes after the literals are reserved. For a minimum size of 8, clear is 256, end is
    // 257, the first free entry is 258 and codes start 9 bits wide.
    const int iClear = 1 << iMin;
    const int iEnd = iClear + 1;
    int iNext = iClear + 2;
    int iWidth = iMin + 1;
    int iPrev = -1;
    uint8_t ucPrevFirst = 0;
    size_t nOut = 0;
    GifState& s = g_stGif;
    for (;;) {
        int iCode = bits.Next(iWidth);
        if (iCode < 0 || iCode == iEnd)
            break;
        if (iCode == iClear) {
            iNext = iClear + 2;
            iWidth = iMin + 1;
            iPrev = -1;
            continue;
        }
        // A code may name a known string or, once there is a previous code, the entry about to be
        // added. The first code after a clear must be a literal. Others are reported and skipped
        // with the table unchanged, which keeps the unwinding below inside filled entries.
        if (iCode > iNext || (iCode == iNext && iPrev < 0) || (iPrev < 0 && iCode > iClear)) {
            vek::ConsoleErr("gifread: code % d to large for %d\n", iCode, iNext);
            continue;
        }
        int iSp = 0;
        int c = iCode;
        // With minimum size 2, the codes 4 (clear), 1, 6 reach this case: 6 is the next free
        // entry, so it stands for string 1 plus its first pixel, and the output is 1, 1 1. The
        // byte is pushed first because it must come out last.
        if (iCode == iNext) {  // the string of the previous code plus its first byte
            s.aucStack[iSp++] = ucPrevFirst;
            c = iPrev;
        }
        while (c > iEnd) {
            s.aucStack[iSp++] = s.aucSuffix[c];
            c = s.ausPrefix[c];
        }
        s.aucStack[iSp++] = static_cast<uint8_t>(c);
        uint8_t ucFirst = static_cast<uint8_t>(c);
        while (iSp > 0) {
            uint8_t ucPixel = s.aucStack[--iSp];
            if (nOut < nTotal)
                pucOut[nOut] = ucPixel;
            ++nOut;
        }
        // The new entry is the previous string plus the first pixel of this one, so the first code
        // after a clear adds nothing. A full table stays frozen until the next clear code.
        if (iPrev >= 0 && iNext < k_iMaxCodes) {
            s.ausPrefix[iNext] = static_cast<uint16_t>(iPrev);
            s.aucSuffix[iNext] = ucFirst;
            ++iNext;
            // Codes widen as soon as the next free entry needs another bit: at minimum size 2,
            // adding entry 7 makes iNext 8 and the width goes from 3 to 4. It stops at 12 bits.
            if (iNext == (1 << iWidth) && iWidth < k_iMaxBits)
                ++iWidth;
        }
        iPrev = iCode;
        ucPrevFirst = ucFirst;
    }
    bits.Finish();
    return true;
}

void Deinterlace(const uint8_t* pucIn, uint8_t* pucOut, int iWidth, int iHeight)
{
    static const int aiStart[4] = {0, 4, 2, 1};
    static const int aiStep[4] = {8, 8, 4, 2};
    // Input rows are consecutive while output rows jump. For a height of 10 the passes write rows
    // 0 8, then 4, then 2 6, then 1 3 5 7 9, so each output row is written exactly once and the
    // target needs no clearing.
    int iIn = 0;
    for (int p = 0; p < 4; ++p)
        for (int y = aiStart[p]; y < iHeight; y += aiStep[p], ++iIn)
            std::memcpy(pucOut + size_t(y) * iWidth, pucIn + size_t(iIn) * iWidth, size_t(iWidth));
}

void ReadExtension(FILE* pFile)
{
    int iLabel = ReadByte(pFile);
    if (iLabel == 0xF9) {
        int n = ReadByte(pFile);
        uint8_t aucBlock[255];
        ReadBytes(pFile, aucBlock, static_cast<size_t>(n));
        // Bit 0 of the flags says that the fourth byte is a transparent colour index.
        if (n == 4 && (aucBlock[0] & 1))
            g_stGif.iTransparent = aucBlock[3];
        // A length of 0 was already the terminator; skipping again would swallow the blocks that
        // follow.
        if (n != 0)
            SkipSubBlocks(pFile);
        return;
    }
    if (iLabel != 0x01 && iLabel != 0xFE && iLabel != 0xFF)
        vek::ConsoleErr("gifread: strange extension %d\n", iLabel);
    SkipSubBlocks(pFile);
}

// Reads one picture; the new picture, or nullptr.
uint8_t* ReadPicture(FILE* pFile, int& iWidth, int& iHeight)
{
    uint8_t aucDesc[9];
    ReadBytes(pFile, aucDesc, sizeof aucDesc);
    iWidth = byteorder::GetLe16(aucDesc + 4);
    iHeight = byteorder::GetLe16(aucDesc + 6);
    bool bLocal = (aucDesc[8] & 0x80) != 0;
    bool bInterlaced = (aucDesc[8] & 0x40) != 0;
    if (imagesize::PictureBytes(iWidth, iHeight, 1) < 0) {
        vek::ConsoleErr("gifread: picture of %d x %d pixels is too large\n", iWidth, iHeight);
        return nullptr;
    }
    GifState& s = g_stGif;
    if (!bLocal && !s.iGlobalFlag) {
        vek::ConsoleErr("gifread: no colormap present for image\n");
        return nullptr;
    }
    if (bLocal) {
        s.iColourCount = 1 << ((aucDesc[8] & 7) + 1);
        uint8_t aucTable[256][3];
        ReadBytes(pFile, aucTable, static_cast<size_t>(s.iColourCount) * 3);
        vek::ConsoleErr("gifread: local colors: %d\n", s.iColourCount);
        for (int i = 0; i < s.iColourCount; ++i) {
            s.aucRed[i] = aucTable[i][0];
            s.aucGreen[i] = aucTable[i][1];
            s.aucBlue[i] = aucTable[i][2];
        }
    } else {
        s.iColourCount = s.iGlobalCount;
        for (int i = 0; i < s.iColourCount; ++i) {
            s.aucRed[i] = s.aucGlobal[i][0];
            s.aucGreen[i] = s.aucGlobal[i][1];
            s.aucBlue[i] = s.aucGlobal[i][2];
        }
    }
    // A byte of LZW data holds at most four codes (two bits each at the
    // least), and a code stands for at most as many pixels as the table has
    // codes: a picture larger than that for the bytes left is a claim the
    // file cannot hold, refused before its pixels are allocated.
    size_t nTotal = size_t(iWidth) * size_t(iHeight);
    // The divisor is 16384 pixels per byte: a picture of 1000 x 1000 claims 61 bytes.
    if (!vek::ClaimFits(nTotal / (4 * k_iMaxCodes), 1, vek::BytesLeft(pFile))) {
        vek::ConsoleErr("gifread: picture of %d x %d pixels is larger than its file holds\n", iWidth, iHeight);
        return nullptr;
    }
    // Zeroed memory makes pixels that the data does not reach colour index 0. An empty picture
    // still gets one byte, so that null can only mean failure.
    Pixels pucRaw(static_cast<uint8_t*>(std::calloc(nTotal > 0 ? nTotal : 1, 1)));
    if (!pucRaw) {
        vek::ConsoleErr("gifread: not enough memory for image\n");
        return nullptr;
    }
    if (!DecodeLzw(pFile, pucRaw.get(), nTotal))
        return nullptr;
    if (!bInterlaced)
        return pucRaw.release();
    auto* pucPicture = static_cast<uint8_t*>(std::malloc(nTotal > 0 ? nTotal : 1));
    if (pucPicture == nullptr) {
        vek::ConsoleErr("gifread: not enough memory for image\n");
        // Thrown rather than returned so that GIFfatal reports it; unwinding frees the raw
        // picture.
        throw GifFatal{};
    }
    Deinterlace(pucRaw.get(), pucPicture, iWidth, iHeight);
    return pucPicture;
}

unsigned char* Decode(FILE* pFile, int& iWidth, int& iHeight, int& iColourCount, unsigned char aucRed[256],
                      unsigned char aucGreen[256], unsigned char aucBlue[256], int& iTransparent)
{
    GifState& s = g_stGif;
    if (CheckSignature(pFile) != 0)
        return nullptr;
    ReadScreen(pFile);
    Pixels pucPicture;
    for (;;) {
        int c = std::fgetc(pFile);
        // End of file between blocks counts as the trailer, so a file lacking one still yields its
        // picture; inside a block it is a fatal short read.
        if (c == EOF || c == ';')
            break;
        if (c == 0)
            continue;
        if (c == '!') {
            ReadExtension(pFile);
        } else if (c == ',') {
            int w = 0;
            int h = 0;
            // Each picture replaces and frees the one before. If a later one fails, the earlier is
            // gone too and the whole decode returns null.
            pucPicture.reset(ReadPicture(pFile, w, h));
            if (!pucPicture)
                return nullptr;
            iWidth = w;
            iHeight = h;
        } else {
            vek::ConsoleErr("gifread: illegal GIF block type\n");
            return nullptr;
        }
    }
    if (!pucPicture)
        return nullptr;
    iColourCount = s.iColourCount;
    // Colours and transparency are handed over only on success, and all 256 entries are copied
    // whatever the colour count.
    std::memcpy(aucRed, s.aucRed, 256);
    std::memcpy(aucGreen, s.aucGreen, 256);
    std::memcpy(aucBlue, s.aucBlue, 256);
    iTransparent = s.iTransparent;
    return pucPicture.release();
}

// Stops at the first picture descriptor without decoding or applying the size limits. It goes
// through ReadScreen and so overwrites the shared global colour table.
int SizeOf(FILE* pFile, int& iWidth, int& iHeight)
{
    if (CheckSignature(pFile) != 0)
        return -1;
    ReadScreen(pFile);
    iWidth = 0;
    iHeight = 0;
    for (;;) {
        int c = std::fgetc(pFile);
        if (c == EOF || c == ';')
            break;
        if (c == 0)
            continue;
        if (c == '!') {
            ReadByte(pFile);
            SkipSubBlocks(pFile);
        } else if (c == ',') {
            uint8_t aucDesc[9];
            ReadBytes(pFile, aucDesc, sizeof aucDesc);
            iWidth = byteorder::GetLe16(aucDesc + 4);
            iHeight = byteorder::GetLe16(aucDesc + 6);
            break;
        } else {
            vek::ConsoleErr("gifread: illegal GIF block type\n");
            return -1;
        }
    }
    return 0;
}

}  // namespace

unsigned char* GIFdecode(FILE* pFile, int& iWidth, int& iHeight, int& iColourCount, unsigned char aucRed[256],
                         unsigned char aucGreen[256], unsigned char aucBlue[256], int& iTransparent)
{
    GifState& s = g_stGif;
    s.pFile = pFile;
    s.iTransparent = -1;
    s.iColourCount = 0;
    // Cleared on each call, even for a null file, so GIFfatal speaks only of the latest decode.
    g_bFatal = false;
    iTransparent = -1;
    if (pFile == nullptr)
        return nullptr;
    try {
        return Decode(pFile, iWidth, iHeight, iColourCount, aucRed, aucGreen, aucBlue, iTransparent);
    } catch (const GifFatal&) {
        g_bFatal = true;
        return nullptr;
    }
}

int sizeofgif(const vek::DiskPath& file, int& iWidth, int& iHeight)
{
    std::unique_ptr<FILE, FileCloser> pFile(vek::OpenPlainStream(file));
    if (!pFile) {
        vek::ConsoleErr("can't open input GIF file\n");
        return -1;
    }
    try {
        if (SizeOf(pFile.get(), iWidth, iHeight) != 0)
            return -1;
    } catch (const GifFatal&) {
        return -1;
    }
    return 0;
}

bool GIFfatal() { return g_bFatal; }
