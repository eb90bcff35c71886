/*
 * Builds one unit's ad tag from a file of fixed-size records. ProcessTagFile reads the records in
 * order, lets ForThisNexo pick the scripts and images addressed to this unit, gathers the script
 * in memory and writes the image bytes to a file that TagIn converts. The script is then walked
 * command by command, first by _HasRefusedText, then by BuildDif for product lines in g_pDifTable
 * or by BuildSPE for a product file. Initialize has to come first: it loads the identifiers that
 * addresses are compared with, and it resets a mode set earlier. Tag name, mode and source
 * descriptor are members these steps share.
 */
#include "update/adtag/CueBatch.h"

#include "foundation/fonts/ObjFnt.h"
#include "foundation/core/FloorPaths.h"
#include "foundation/core/NameCheck.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekClock.h"
#include "foundation/core/VekPaths.h"
#include "foundation/db/DifDatabase.h"
#include "foundation/log/Console.h"
#include "update/adtag/AdTagShared.h"
#include "update/adtag/TagIn.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr const auto& k_szTagDir = vek::k_szAdTagFolder;
// The display-engine mode's folders: tag images, product files.
constexpr const char* k_szElementsDir = "/zdn/elements";
constexpr const char* k_szSpeDir = "/zdn/spedata";
constexpr const char* k_szTagFont = "/zdn/fonts/AkzidenzGroteskBE-BoldCn.of";
// Size of the body buffers. The builders read fields at fixed offsets, the furthest ending at byte
// 100, so a zero-padded buffer of this size keeps those reads inside it even for a short command.
constexpr int k_iCommandMax = 512;
// Font numbers a text line may use, and text lines a tag may have.
constexpr int k_iFonts = 8;
constexpr int k_iMaxTextLines = 9;
// Script positions are subtracted from this height to get the product's coordinates, so a larger y
// in the script becomes a smaller YC or ANCY.
constexpr int k_iPictureHeight = 486;
constexpr float k_fLineBox = 540.0f;
// Tighter width limit for the last text line of the cable tag; it applies on top of k_fLineBox.
constexpr float k_fCableLastLine = 438.75f;
// Scales horizontal script positions; the product's IMAGE line carries the same factor as ZX=0.94.
constexpr float k_fHorizontal = 0.94f;
// Value of the third EXEC number that makes BuildDif draw a filled band.
constexpr int k_iEndOfBand = 0xFFFF;

// Reads exactly n bytes; false at the end of the file or on an error.
bool ReadFull(int iFd, uint8_t* pBuf, size_t n)
{
    size_t iDone = 0;
    while (iDone < n) {
        const ssize_t r = read(iFd, pBuf + iDone, n - iDone);
        // A signal may interrupt the read before any byte arrives; that is not a failure, so the
        // read is repeated.
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        iDone += static_cast<size_t>(r);
    }
    return true;
}

// Takes the descriptor by reference and leaves it at -1, so a second call on the same variable
// does nothing and cannot close a number that was reused meanwhile.
void CloseFd(int& iFd)
{
    if (iFd >= 0)
        close(iFd);
    iFd = -1;
}

// The number of an identifier whose first character, when it is the given
// letter, reads as '0'.
int IdNumber(const char* pszValue, char cLetter)
{
    std::string text(pszValue);
    // Replacing the letter lets atoi read the rest: "S00123" with letter 'S' becomes "000123" and
    // gives 123. With another first letter the text stays as it is and atoi gives 0.
    if (!text.empty() && text[0] == cLetter)
        text[0] = '0';
    return std::atoi(text.c_str());
}

// Walks the commands of a tag script: each call copies the next command's
// body into aBody and returns its length; 0 at the end of the list (a length
// of 0, the end of the script area, or a command longer than a body may be).
class ScriptWalk {
public:
    explicit ScriptWalk(const uint8_t* pScript) : m_pScript(pScript) {}
    int Next(uint8_t (&aBody)[k_iCommandMax])
    {
        // The two length bytes must lie inside the script area before they are read.
        if (m_iPos + 2 > CUEBATCH::k_iScriptSize)
            return 0;
        // The length does not count its own two bytes, so the body starts at m_iPos + 2 and the
        // next command at m_iPos + 2 + iLength.
        const int iLength = CUEBATCH::GetNumeric(m_pScript, m_iPos);
        if (iLength == 0)
            return 0;
        if (iLength > k_iCommandMax) {
            vek::ConsoleOut("cuebatch: script command of %d bytes refused; script ends\n", iLength);
            return 0;
        }
        // Clearing the body first means fields past a short command's end read as zero, not as
        // leftovers of the previous command.
        std::memset(aBody, 0, sizeof aBody);
        // A command that claims to run past the script area is copied only up to its end. The
        // position still advances by the full length, so the next call returns 0.
        std::memcpy(aBody, m_pScript + m_iPos + 2, std::min(iLength, CUEBATCH::k_iScriptSize - m_iPos - 2));
        m_iPos += iLength + 2;
        return iLength;
    }

private:
    const uint8_t* m_pScript;
    int m_iPos = 0;
};

std::string Format(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* pszFormat, ...)
{
    char sz[512];
    va_list args;
    va_start(args, pszFormat);
    // Text beyond 511 characters is cut off; the result is terminated in either case.
    std::vsnprintf(sz, sizeof sz, pszFormat, args);
    va_end(args);
    return sz;
}

// The display engine's font line of a tag font number.
const char* SpeFontLine(int iFont)
{
    switch (iFont) {
    case 1: return "        Nexo4Tag, 1, 0, 20, 16,\n";
    case 3:
    case 6: return "        Nexo4Tag, 1, 0, 48, 48,\n";
    case 4:
    case 7: return "        Nexo4Tag, 1, 0, 48, 64,\n";
    case 5: return "        Nexo4Tag, 1, 0, 48, 32,\n";
    case 8: return "        Nexo4Tag, 1, 0, 21, 24,\n";
    default: return "        Nexo4Tag, 1, 0, 48, 36,\n";
    }
}

}  // namespace

// The arrays have no initialisers in the class, so they are cleared here; an identifier whose
// record is missing then reads as an empty string.
CUEBATCH::CUEBATCH()
{
    std::memset(m_iFontHeight, 0, sizeof m_iFontHeight);
    std::memset(m_szTagName, 0, sizeof m_szTagName);
    for (char* psz : {m_szAffiliate, m_szNexoId, m_szDma, m_szAdi, m_szWdaId, m_szWdrId, m_szCountyCode, m_szNwsZone})
        std::memset(psz, 0, 32);
}

// Leaves pszOut untouched on failure, so Initialize keeps an identifier's former value when its
// record cannot be read. The buffer must hold 32 characters.
bool CUEBATCH::_ReadIdentifier(const char* pszKey, char* pszOut)
{
    DIF dif;
    std::memset(&dif, 0, sizeof dif);
    if (g_pDifTable == nullptr || g_pDifTable->Find(pszKey) != k_iDbOk || g_pDifTable->Read(&dif) != k_iDbOk)
        return false;
    // Forces an end to the text before strlen and snprintf run over it, in case the record fills
    // the whole field.
    dif.szData[sizeof dif.szData - 1] = '\0';
    if (std::strlen(dif.szData) > 31)
        vek::ConsoleOut("cuebatch: %s longer than 31 characters; cut\n", pszKey);
    std::snprintf(pszOut, 32, "%s", dif.szData);
    return true;
}

int CUEBATCH::Initialize()
{
    m_iSpeMode = k_iRecordMode;
    CloseFd(m_SrcFd);
    std::memset(m_iFontHeight, 0, sizeof m_iFontHeight);
    if (_ReadIdentifier("c_affiliate_number", m_szAffiliate))
        m_iAffiliate = IdNumber(m_szAffiliate, 'A');
    if (_ReadIdentifier("c_nexo_id", m_szNexoId))
        m_iNexoId = IdNumber(m_szNexoId, 'S');
    _ReadIdentifier("c_county_code", m_szCountyCode);
    _ReadIdentifier("c_nws_zone", m_szNwsZone);
    if (_ReadIdentifier("c_dma_number", m_szDma))
        m_iDma = IdNumber(m_szDma, 'D');
    if (_ReadIdentifier("c_adi_number", m_szAdi))
        m_iAdi = IdNumber(m_szAdi, 'A');
    // These two identifiers are padded with blanks or cut to exactly five characters, because
    // ForThisNexo compares five bytes with memcmp: "12" is stored as "12" and three blanks.
    for (auto [pszKey, pszField] : {std::pair{"c_wda_id", m_szWdaId}, std::pair{"c_wdr_id", m_szWdrId}}) {
        char sz[32];
        if (_ReadIdentifier(pszKey, sz))
            std::snprintf(pszField, 32, "%.5s", (std::string(sz) + "     ").c_str());
    }
    return 1;
}

// Byte 5 of the record chooses how the six address bytes from offset 6 are compared. An unknown
// kind matches no unit.
int CUEBATCH::ForThisNexo(const uint8_t* pRecord)
{
    int iKind = pRecord[5];
    char szAddress[7];
    GetStr(szAddress, pRecord, 6, 6);
    // Kind 2 and 4: a letter and a number, matched as text or by the number.
    const auto numbered = [&](const char* pszValue, int iValue) {
        // "S00123" matches the identifier "S123" through the number although the texts differ. The
        // test for non-zero keeps an address without digits from matching a unit whose number is
        // still 0.
        return std::strcmp(szAddress, pszValue) == 0 ||
               (IdNumber(szAddress, szAddress[0]) != 0 && IdNumber(szAddress, szAddress[0]) == iValue);
    };
    // Kind 1 is kind 2 with a wildcard added: '*' addresses all units, anything else is compared
    // as kind 2.
    if (iKind == 1) {
        if (szAddress[0] == '*')
            return 1;
        iKind = 2;
    }
    switch (iKind) {
    case 0: return 1;
    case 2:
        if (szAddress[0] == 'S')
            return numbered(m_szNexoId, m_iNexoId) ? 1 : 0;
        if (szAddress[0] == 'A')
            return numbered(m_szAffiliate, m_iAffiliate) ? 1 : 0;
        return 0;
    case 3: {
        // The third address character selects which own identifier is compared; the first two
        // characters must then equal its first two.
        const char* pszOwn = szAddress[2] == 'C' ? m_szCountyCode : szAddress[2] == 'Z' ? m_szNwsZone : nullptr;
        if (pszOwn == nullptr || std::strlen(pszOwn) < 2 || std::strncmp(szAddress, pszOwn, 2) != 0)
            return 0;
        if (szAddress[3] == '*')
            return 1;
        // The address has three characters where the own code has four, so a "0" is put in front:
        // "TXC123" matches the own code "TXC0123". The length test keeps pszOwn + 3 within the
        // string.
        return std::strlen(pszOwn) > 3 && ("0" + std::string(szAddress + 3)) == pszOwn + 3 ? 1 : 0;
    }
    case 4:
        if (szAddress[0] == 'D')
            return numbered(m_szDma, m_iDma) ? 1 : 0;
        if (szAddress[0] == 'A')
            return numbered(m_szAdi, m_iAdi) ? 1 : 0;
        return 0;
    case 5:
        if (szAddress[0] == 'A')
            return std::memcmp(szAddress + 1, m_szWdaId, 5) == 0 ? 1 : 0;
        if (szAddress[0] == 'R')
            return std::memcmp(szAddress + 1, m_szWdrId, 5) == 0 ? 1 : 0;
        return 0;
    default: return 0;
    }
}

// Two bytes, most significant first: 0x01 0x2C gives 300. The result lies between 0 and 65535 and
// is therefore never negative; the caller makes sure that both bytes exist.
int CUEBATCH::GetNumeric(const uint8_t* pBlock, int iOffset) { return (pBlock[iOffset] << 8) | pBlock[iOffset + 1]; }

// pszDest needs room for n + 1 characters. A zero byte among the copied ones ends the string
// earlier.
void CUEBATCH::GetStr(char* pszDest, const uint8_t* pBlock, int iOffset, int n)
{
    std::memcpy(pszDest, pBlock + iOffset, static_cast<size_t>(n));
    pszDest[n] = '\0';
}

int CUEBATCH::GetHeight(char* pszValue)
{
    // An item is the text between two commas as it stands: " HGT=16" is not
    // a height item.
    for (char* pszItem = std::strtok(pszValue, ","); pszItem != nullptr; pszItem = std::strtok(nullptr, ",")) {
        if (std::strncmp(pszItem, "HGT=", 4) == 0) {
            const int iHeight = std::atoi(pszItem + 4);
            // An item such as "HGT=0" or "HGT=x" does not end the search; a later height item can
            // still supply the value.
            if (iHeight != 0)
                return iHeight;
        }
    }
    return 0;
}

int CUEBATCH::_WriteLine(int iLine, const std::string& value)
{
    return adtag::WriteProductLine(g_pDifTable, m_szTagName, iLine, value, "cuebatch");
}

// Works in two passes. The script is read completely first, because a font's size depends on the
// widest text set in it; then the lines are written in order: fonts, layer, texts, image, closing
// lines. The function needs m_szTagName set, since record keys and font names contain it.
int CUEBATCH::BuildDif(const uint8_t* pScript, const char* pszImagePath, int iWidth, int iHeight)
{
    (void)iWidth;
    // Heights are read afresh for every tag: the batch program builds many
    // tags after one Initialize, and a height carried over from an earlier
    // tag would leave this tag's fonts unmeasured.
    std::memset(m_iFontHeight, 0, sizeof m_iFontHeight);
    struct TextLine {
        std::string text;
        int iYC;
        int iKind;
        int iFont;
    };
    // The next four arrays are indexed by the script's font number and hold its kind, nominal
    // height, the width of the text measured last and the greatest width so far.
    int aiKind[k_iFonts] = {};
    int aiHeight[k_iFonts] = {};
    float afWidth[k_iFonts] = {};
    float afLargest[k_iFonts] = {};
    std::vector<TextLine> lines;
    bool bDeco = false;
    int iImageX = 0;
    int iImageY = 0;
    int aiBand[3] = {};
    int iCableFont = -1;

    // Used when the table has no record naming the cable tag; a record's text gets a "T" in front
    // before the comparison with the tag's name.
    std::string cableTag = "T53100";
    {
        DIF dif;
        std::memset(&dif, 0, sizeof dif);
        if (g_pDifTable != nullptr && g_pDifTable->Find("c_cable_id_media_number") == k_iDbOk &&
            g_pDifTable->Read(&dif) == k_iDbOk) {
            dif.szData[sizeof dif.szData - 1] = '\0';
            cableTag = std::string("T") + dif.szData;
        }
    }
    const bool bCable = cableTag == m_szTagName;
    const auto textLine = [&](const TextLine& line, bool bCablePlace, int iAlign) {
        // The cable places are 540 wide starting at 90, other lines span the full 720 from 0; the
        // font name is composed exactly as in the FONT lines below, which ties the two together.
        return Format("TEXT, DAT=\"%s\", XC=%d, YC=%d, FID=%s_font_%d%02d, BWID=%d, ALGN=%d", line.text.c_str(),
                      bCablePlace ? 90 : 0, line.iYC, m_szTagName, line.iKind, line.iFont, bCablePlace ? 540 : 720,
                      iAlign);
    };

    ScriptWalk walk(pScript);
    uint8_t aBody[k_iCommandMax];
    while (walk.Next(aBody) != 0) {
        if (std::memcmp(aBody, "END", 3) == 0)
            break;
        if (std::memcmp(aBody, "PTXT", 4) == 0) {
            char szText[65];
            GetStr(szText, aBody, 36, 64);
            int y = GetNumeric(aBody, 30);
            const int f = GetNumeric(aBody, 16);
            // The kind decides the font's style in the FONT line: 2 gives dark text without a
            // shadow, 1 light text with one.
            const int k = GetNumeric(aBody, 8) <= 16 ? 2 : 1;
            // Without this test a larger number would index past the per-font arrays. No lower
            // test is needed, as GetNumeric cannot return a negative value.
            if (f >= k_iFonts) {
                vek::ConsoleOut("cuebatch: text line with font %d refused (fonts 0 to 7)\n", f);
                continue;
            }
            if (static_cast<int>(lines.size()) >= k_iMaxTextLines) {
                vek::ConsoleOut("cuebatch: more than %d text lines; \"%s\" left out\n", k_iMaxTextLines, szText);
                continue;
            }
            aiKind[f] = k;
            // A reference into the member table, so the value stored below also serves later lines
            // with the same kind and font and saves another table lookup.
            int& iEntry = m_iFontHeight[k - 1][f];
            if (iEntry == 0) {
                char szKey[32];
                std::snprintf(szKey, sizeof szKey, "g_TagFont_%d%02d", k, f);
                DIF dif;
                std::memset(&dif, 0, sizeof dif);
                if (g_pDifTable != nullptr && g_pDifTable->Find(szKey) == k_iDbOk &&
                    g_pDifTable->Read(&dif) == k_iDbOk) {
                    dif.szData[sizeof dif.szData - 1] = '\0';
                    // An empty text leaves the height at 0, so the next line with this font looks
                    // the record up again. A height already found for the font number is kept,
                    // even when the other kind asks.
                    if (aiHeight[f] == 0 && szText[0] != '\0') {
                        int h = GetHeight(dif.szData);
                        // Three nominal heights are replaced by the ones used for layout: 16 by
                        // 28, 48 by 49 and 64 by 66. Others, such as 36, stay.
                        h = h == 16 ? 28 : h == 48 ? 49 : h == 64 ? 66 : h;
                        aiHeight[f] = h;
                    }
                    iEntry = aiHeight[f];
                }
            }
            // The vertical correction depends on the height after that replacement, so the cases
            // here are 28, 49 and 66 and not 16, 48 and 64.
            switch (aiHeight[f]) {
            case 28: y -= 15; break;
            case 36: y -= 6; break;
            case 49: y -= 5; break;
            case 66: y += 2; break;
            default: break;
            }
            {
                // setFontWidth and fontstringwidth take no font argument and work on the one
                // chosen by fontname, so the lock has to cover all three calls.
                FontLock lock;
                if (fontname(k_szTagFont) != nullptr) {
                    setFontWidth(static_cast<float>(aiHeight[f]));
                    afWidth[f] = fontstringwidth(szText);
                } else {
                    afWidth[f] = 0.0f;
                }
            }
            afLargest[f] = std::max(afLargest[f], afWidth[f]);
            // Example with y = 100 and HGT=48: the height becomes 49, y becomes 95, and YC is 486
            // - (95 + 49) = 342.
            lines.push_back({szText, k_iPictureHeight - (y + iEntry), k, f});
        } else if (std::memcmp(aBody, "DECO", 4) == 0) {
            // The product is truncated, not rounded: 101 * 0.94 = 94.94 gives 94. A later DECO
            // command replaces the position of an earlier one.
            iImageX = static_cast<int>(static_cast<float>(GetNumeric(aBody, 28)) * k_fHorizontal);
            iImageY = GetNumeric(aBody, 30);
            bDeco = true;
        } else if (std::memcmp(aBody, "EXEC", 4) == 0) {
            aiBand[0] = GetNumeric(aBody, 63);
            aiBand[1] = GetNumeric(aBody, 69);
            aiBand[2] = GetNumeric(aBody, 75);
        }
    }

    std::vector<std::string> texts;
    for (size_t i = 0; i < lines.size(); ++i)
        texts.push_back(bCable && i == 0 ? textLine(lines[i], true, 2) : textLine(lines[i], false, 3));
    // The last line is set again after the loop, so a cable tag with a single text gets the last
    // line's alignment 1 and not the first line's 2.
    if (bCable && !lines.empty()) {
        texts.back() = textLine(lines.back(), true, 1);
        iCableFont = lines.back().iFont;
    }

    // _WriteLine returns the next free line number, which is passed from call to call; the key
    // numbers and the order of the product depend on this chain.
    int iLine = _WriteLine(1, "PRODBEGIN, PRD=Generic Tag");
    for (int f = 0; f < k_iFonts; ++f) {
        // A font that no line used, or whose texts all measured 0, gets no FONT line.
        if (afLargest[f] == 0.0f)
            continue;
        int iSize = aiHeight[f];
        // Shrinks the font until its widest text fits the box: height 49 and width 600 give 540 *
        // 49 / 600 = 44.1, so 44.
        if (afLargest[f] > k_fLineBox)
            iSize = static_cast<int>(k_fLineBox * static_cast<float>(aiHeight[f]) / afLargest[f]);
        // afWidth holds the font's last measured text, which for iCableFont is the tag's last
        // line. If that is 500 wide at height 49, 438.75 * 49 / 500 gives 42, and the smaller of
        // both sizes is taken.
        if (f == iCableFont && afWidth[f] > k_fCableLastLine)
            iSize = std::min(iSize, static_cast<int>(k_fCableLastLine * static_cast<float>(aiHeight[f]) / afWidth[f]));
        const char* pszFormat =
            aiKind[f] == 2 ? "FONT,FID=%s_font_%d%02d,WID=%d,HGT=%d,RD=0.05,GR=0.05,BL=0.05,"
                             "FCE=/zdn/fonts/AkzidenzGroteskBE-BoldCn"
                           : "FONT,FID=%s_font_%d%02d,WID=%d,HGT=%d,SHD=2,SHDXP=1,SHDYP=2,RD=0.83,GR=0.83,BL=0.83,"
                             "FCE=/zdn/fonts/AkzidenzGroteskBE-BoldCn";
        iLine = _WriteLine(iLine, Format(pszFormat, m_szTagName, aiKind[f], f, iSize, iSize));
    }
    iLine = _WriteLine(iLine,
                       "LAYERBEGIN, STRT=[l_product_frame_start], END=[l_product_frame_end], RD=0, GR=0, "
                       "BL=0, ALP=0, LNO=0, WID=720, HGT=480, IOT=1");
    for (const std::string& text : texts)
        iLine = _WriteLine(iLine, text);
    // The picture needs both a converted image's path and a DECO command that places it; without
    // either one the band is left out too.
    if (pszImagePath[0] != '\0' && bDeco) {
        // The band is written before the picture. Its edges are inclusive, hence the + 1: edges
        // 400 and 449 give BHGT=50 and ANCY=486 - 449 = 37.
        if (aiBand[2] == k_iEndOfBand)
            iLine = _WriteLine(iLine, Format("IMAGE,ANCX=0,ANCY=%d,BWID=720,BHGT=%d,FRED=0,FGRN=0,FBLU=0,FALP=0,"
                                             "ALP=-1,IMGT=1,BLDT=-1",
                                             k_iPictureHeight - aiBand[1], aiBand[1] - aiBand[0] + 1));
        // ANCY refers to the picture's lower edge, so its height is added first: y = 400 with
        // height 60 gives 486 - 460 = 26.
        iLine = _WriteLine(iLine, Format("IMAGE,FL=%s,ANCX=%d,ANCY=%d,ZX=0.94,ZY=1.0,ALP=-1,IMGT=3,BLDT=-1",
                                         pszImagePath, iImageX, k_iPictureHeight - (iImageY + iHeight)));
    }
    for (const char* pszLast : {"LAYEREND", "DRAWNOW,LNO=0", "LAYERADD", "PRODEND"})
        iLine = _WriteLine(iLine, pszLast);
    for (; iLine <= 9999 && g_pDifTable != nullptr; ++iLine) {
        char szKey[sizeof(DIF::szProductID)];
        std::snprintf(szKey, sizeof szKey, "g_tag_%s_%04d", m_szTagName, iLine);
        if (g_pDifTable->Find(szKey) != k_iDbOk)
            break;
        g_pDifTable->Delete(szKey);
    }
    return 1;
}

void CUEBATCH::EscString(std::string& text)
{
    // A separate string is built so that the inserted backslashes are not scanned and escaped
    // again.
    std::string escaped;
    for (char c : text) {
        if (c == '\\' || c == '"')
            escaped += '\\';
        escaped += c;
    }
    text = escaped;
}

// Runs before either builder, so a refused tag has written no part of its product. It also checks
// texts that BuildDif would leave out for their font number or for exceeding the line limit.
bool CUEBATCH::_HasRefusedText(const uint8_t* pScript) const
{
    // A text stands quoted in a product line; the display engine's file
    // escapes quotes but takes each text on a line of its own. The walk ends
    // where the builder of the mode ends it.
    const bool bRecords = m_iSpeMode == k_iRecordMode;
    ScriptWalk walk(pScript);
    uint8_t aBody[k_iCommandMax];
    while (walk.Next(aBody) != 0) {
        // BuildDif stops at "END" and BuildSPE at "END " with the blank, so a command starting
        // "ENDX" ends the walk in record mode only.
        if (std::memcmp(aBody, "END ", bRecords ? 3 : 4) == 0)
            return false;
        if (std::memcmp(aBody, "PTXT", 4) != 0)
            continue;
        char szText[65];
        GetStr(szText, aBody, 36, 64);
        if (bRecords ? !namecheck::IsItemValue(szText, true) : namecheck::HasControlCharacter(szText)) {
            vek::ConsoleOut("cuebatch: tag %s refused: a text holds %s\n", m_szTagName,
                            bRecords ? "a double quote or a line break" : "a line break");
            return true;
        }
    }
    return false;
}

// Writes the file while walking the script, in a single pass, since no font size is computed here.
// The picture follows the texts, because DECO may stand anywhere among them.
int CUEBATCH::BuildSPE(const uint8_t* pScript, const char* pszImagePath, int iWidth)
{
    (void)iWidth;
    const std::string path = Format("%s/tmp_%s.prd", k_szSpeDir, m_szTagName);
    const int iFd = vek::OpenOwnGivenFile(path, O_WRONLY | O_TRUNC, 0666);
    FILE* pFile = vek::StreamOver(iFd, "w");
    if (pFile == nullptr) {
        vek::ConsoleErr("Open Failed: %s\n", std::strerror(errno));
        return 0;
    }
    std::fprintf(pFile, "PRODUCT %s;\n\n", m_szTagName);
    std::fputs("EFFECTS\n", pFile);
    std::fputs("    1  None;\n", pFile);
    std::fputs("DONE\n\n", pFile);
    std::fputs("PLAYLIST\n", pFile);
    bool bDeco = false;
    int iImageX = 0;
    int iImageY = 0;
    ScriptWalk walk(pScript);
    uint8_t aBody[k_iCommandMax];
    while (walk.Next(aBody) != 0) {
        if (std::memcmp(aBody, "END ", 4) == 0)
            break;
        if (std::memcmp(aBody, "PTXT", 4) == 0) {
            char szText[65];
            GetStr(szText, aBody, 36, 64);
            std::string text = szText;
            EscString(text);
            const int x = static_cast<int>(static_cast<float>(GetNumeric(aBody, 28)) * k_fHorizontal);
            // Unlike BuildDif, y is passed on as it stands in the script, without being subtracted
            // from the picture height.
            const int y = GetNumeric(aBody, 30);
            const int iKind = GetNumeric(aBody, 8) <= 16 ? 2 : 1;
            std::fprintf(pFile, "    put text ~%s, as NONE\n", text.c_str());
            std::fputs(SpeFontLine(GetNumeric(aBody, 16)), pFile);
            std::fputs(iKind == 1 ? "        0.2, 0.2, 0.2, 1, 0.1 0.1 0.1,\n"
                                  : "        0.92, 0.92, 0.92, 1, 0.45 0.45 0.45,\n",
                       pFile);
            std::fprintf(pFile, "            1, 1, 1, -1, -1 loc %d, %d using 1;\n", x, y);
        } else if (std::memcmp(aBody, "DECO", 4) == 0) {
            iImageX = static_cast<int>(static_cast<float>(GetNumeric(aBody, 28)) * k_fHorizontal);
            iImageY = GetNumeric(aBody, 30);
            bDeco = true;
        }
    }
    if (pszImagePath[0] != '\0' && bDeco)
        std::fprintf(pFile, "        put banner %s loc %d %d using 1;\n", pszImagePath, iImageX, iImageY);
    std::fputs("DONE\n", pFile);
    // Output is buffered, so a full disk may show up only when the stream is closed; the result
    // therefore decides between success and failure.
    if (std::fclose(pFile) != 0) {
        vek::ConsoleOut("cuebatch: could not write %s\n", path.c_str());
        return 0;
    }
    return 1;
}

// Takes over iFd in all cases and leaves through finish, which closes whatever is open. The order
// at the end matters: product, then marker, then removal of the record file, so a failure to build
// or to write the marker keeps the record file on disk.
int CUEBATCH::ProcessTagFile(const char* pszTagName, int iFd)
{
    m_SrcFd = iFd;
    int iImageFd = -1;
    int iMarkerFd = -1;
    const auto finish = [&](int iResult) {
        CloseFd(iImageFd);
        CloseFd(iMarkerFd);
        CloseFd(m_SrcFd);
        return iResult;
    };
    // The name becomes part of paths and record keys, so it is checked before either is composed.
    // The length limit also guarantees that it fits m_szTagName uncut.
    if (pszTagName == nullptr || !namecheck::IsPlainFileName(pszTagName) ||
        namecheck::HasControlCharacter(pszTagName) || std::strlen(pszTagName) > k_iMaxTagName) {
        vek::ConsoleOut("cuebatch: tag name refused: %s\n", pszTagName != nullptr ? pszTagName : "(none)");
        return finish(0);
    }
    std::snprintf(m_szTagName, sizeof m_szTagName, "%s", pszTagName);
    const std::string recordPath = Format("%s/%s.n4f", k_szTagDir, m_szTagName);
    const std::string markerPath = Format("%s/%s.n4f.log", k_szTagDir, m_szTagName);
    if (m_SrcFd < 0) {
        m_SrcFd = vek::OpenGivenFile(recordPath, O_RDONLY);
        if (m_SrcFd < 0) {
            vek::ConsoleErr("%s: %s\n", recordPath.c_str(), std::strerror(errno));
            return finish(0);
        }
    }

    uint8_t aRecord[k_iRecordSize];
    // Starts zeroed, so the bytes behind a script's last record read as a command of length 0,
    // which ends the walk.
    std::vector<uint8_t> script(k_iScriptSize, 0);
    int iScriptLength = 0;
    bool bOverflow = false;
    std::string imagePath;
    std::string tagImagePath;
    int iImageRecords = 0;
    int iWidth = 0;
    int iHeight = 0;
    bool bBadImage = false;
    bool bImageWritten = false;
    // The two start states last only within one record: the code below falls through to the state
    // that consumes the same record's payload.
    enum { Idle = 0, ScriptStart = 1, ImageStart = 2, InScript = 3, InImage = 4 } state = Idle;

    // The first record is a header: it is printed and not checked for an address. An incomplete
    // record at the end of the file ends the loop and is ignored.
    if (ReadFull(m_SrcFd, aRecord, k_iRecordSize)) {
        char szHeader[k_iRecordSize];
        GetStr(szHeader, aRecord, 5, k_iRecordSize - 5);
        vek::ConsoleOut("cuebatch: Scanning %s for %s\n", recordPath.c_str(), szHeader);
        while (ReadFull(m_SrcFd, aRecord, k_iRecordSize)) {
            if (state == Idle) {
                // The address is tested only while idle. Once a script or image has begun, the
                // following records belong to it until its end mark, whatever address they carry.
                if (!ForThisNexo(aRecord))
                    continue;
                if (std::memcmp(aRecord + 2, "SM", 2) == 0)
                    state = ScriptStart;
                else if (std::memcmp(aRecord + 2, "IM", 2) == 0)
                    state = ImageStart;
                else
                    continue;
            }
            if (state == ScriptStart) {
                iScriptLength = 0;
                state = InScript;
            }
            if (state == InScript) {
                if (!bOverflow) {
                    // Bytes 36 to 129 of a record are script. 54 records fill 5076 bytes; a 55th
                    // would need 5170, more than 5120, and is dropped with one console line.
                    if (iScriptLength + 94 <= k_iScriptSize) {
                        std::memcpy(script.data() + iScriptLength, aRecord + 36, 94);
                        iScriptLength += 94;
                    } else {
                        bOverflow = true;
                        vek::ConsoleOut("cuebatch: script exceeding %d bytes ignored\n", k_iScriptSize);
                    }
                }
                // The end mark is examined for dropped records too; otherwise an oversized script
                // would swallow the records that follow it.
                if (aRecord[34] == 'E') {
                    bOverflow = false;
                    state = Idle;
                }
                continue;
            }
            if (state == ImageStart) {
                iImageRecords = 0;
                const char* pszImageDir = m_iSpeMode != k_iRecordMode ? k_szElementsDir : k_szTagDir;
                imagePath = Format("%s/%s.vek", pszImageDir, m_szTagName);
                tagImagePath = Format("%s/%s.esd", pszImageDir, m_szTagName);
                CloseFd(iImageFd);
                iImageFd = vek::OpenOwnGivenFile(tagImagePath, O_RDWR, 0666);
                if (iImageFd < 0) {
                    vek::ConsoleOut("cuebatch: Error opening image file %s\n", tagImagePath.c_str());
                } else {
                    vek::ConsoleOut("cuebatch: Opening image file %s\n", tagImagePath.c_str());
                    fchmod(iImageFd, 0666);  // whatever the umask
                }
                // Entered even when the file could not be opened, so the image's records are still
                // consumed up to the end mark and not taken for new starts.
                state = InImage;
            }
            ++iImageRecords;
            // The second image record carries height and width as three decimal digits each: "060"
            // gives 60. BuildDif needs the height to place the picture.
            if (iImageRecords == 2) {
                char szDigits[4];
                GetStr(szDigits, aRecord, 29, 3);
                iHeight = std::atoi(szDigits);
                GetStr(szDigits, aRecord, 33, 3);
                iWidth = std::atoi(szDigits);
            }
            // Bytes 26 to 129 go to the file. After a failed write the descriptor is -1, so the
            // remaining records are skipped without repeating the message.
            if (iImageFd >= 0 && !vek::WriteFull(iImageFd, aRecord + 26, 104)) {
                vek::ConsoleOut("cuebatch: could not write image file %s\n", tagImagePath.c_str());
                CloseFd(iImageFd);
            }
            if (aRecord[24] & 0x80) {
                // The file is closed before TagIn opens it by its path.
                CloseFd(iImageFd);
                TagIn tag(tagImagePath.c_str(), 0);
                const int iConverted = tag.ConvertToColor(imagePath.c_str());
                // Both flags are sticky over several images in one file: a single bad one condemns
                // the tag, even if another was converted.
                bBadImage = bBadImage || iConverted == TagIn::k_iBadImage;
                bImageWritten = bImageWritten || iConverted == TagIn::k_iWritten;
                state = Idle;
            }
        }
    }
    // A refused tag leaves nothing behind that no marker would expire: its
    // record file, its tag image, the converter's work file and the image
    // converted from it are removed.
    const auto refuse = [&]() {
        // The converted picture is listed only if this run wrote it, so one left by an earlier run
        // of the same tag stays. Empty paths mean that no image was begun, and they are skipped.
        for (const std::string& path : {recordPath, tagImagePath, imagePath.empty() ? imagePath : imagePath + ".tmp",
                                        bImageWritten ? imagePath : std::string()})
            if (!path.empty())
                vek::RemoveGivenFile(path);
        return finish(0);
    };
    if (bBadImage) {
        vek::ConsoleOut("cuebatch: tag %s abandoned: its tag image is truncated or malformed\n", m_szTagName);
        return refuse();
    }
    // No script was addressed to this unit, so there is nothing to build; the record file stays
    // and no marker is written.
    if (iScriptLength == 0)
        return finish(0);
    if (_HasRefusedText(script.data()))
        return refuse();
    const int iBuilt = m_iSpeMode != k_iRecordMode ? BuildSPE(script.data(), imagePath.c_str(), iWidth)
                                                   : BuildDif(script.data(), imagePath.c_str(), iWidth, iHeight);
    if (iBuilt == 0)
        return finish(0);
    iMarkerFd = vek::OpenOwnGivenFile(markerPath, O_RDWR, 0666);
    if (iMarkerFd < 0) {
        vek::ConsoleOut("cuebatch: Error opening image file %s\n", markerPath.c_str());
        return finish(0);
    }
    fchmod(iMarkerFd, 0666);  // whatever the umask
    const uint32_t ulNow = static_cast<uint32_t>(vek::Now());
    // The low 32 bits of the time are stored most significant byte first, independent of the
    // machine's byte order.
    const uint8_t aStamp[4] = {static_cast<uint8_t>(ulNow >> 24), static_cast<uint8_t>(ulNow >> 16),
                               static_cast<uint8_t>(ulNow >> 8), static_cast<uint8_t>(ulNow)};
    if (!vek::WriteFull(iMarkerFd, aStamp, sizeof aStamp)) {
        vek::ConsoleOut("cuebatch: could not write %s\n", markerPath.c_str());
        return finish(0);
    }
    // Reached only with a complete marker. The converted picture is kept, because the product
    // refers to it by path.
    vek::RemoveGivenFile(recordPath);
    if (!tagImagePath.empty())
        vek::RemoveGivenFile(tagImagePath);
    return finish(1);
}

// The result for a single tag is ignored, so one that fails does not stop the walk over the rest;
// the return value speaks only of reading the folder.
int CUEBATCH::ProcessTagDir(const char* pszDir)
{
    static const adtag::TagFolderTexts k_texts = {"cuebatch: cannot open directory %s\n",
                                                  "cuebatch: error scanning directory %s\n", "cuebatch: scanning %s\n"};
    // ProcessTagFile closes the descriptor.
    return adtag::ForEachTagFile(pszDir, k_texts,
                                 [this](const std::string& tag, int iFd) { ProcessTagFile(tag.c_str(), iFd); });
}
