/*
 * Turns tag files of fixed-size records into product lines in the database. Initialize has to
 * succeed first, since it opens the table that _WriteLine uses and loads the station address that
 * ForThisNexo compares. ProcessTagDir hands tag files to ProcessTagFile, which gathers the script
 * in memory and the image in an .esd file, converts the image through EsdIn and, after the last
 * record, has BuildDif translate the script. The tag name and the source descriptor are members
 * shared by these steps.
 */
#include "update/adtag/older/CueBatch.h"

#include "foundation/core/FloorPaths.h"
#include "foundation/core/NameCheck.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekPaths.h"
#include "foundation/db/DifDatabase.h"
#include "foundation/log/Console.h"
#include "platform/bytes/WholeIo.h"
#include "update/adtag/CueBatch.h"
#include "update/adtag/AdTagShared.h"
#include "update/adtag/older/EsdIn.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace older {

namespace {

constexpr const auto& k_szTagDir = vek::k_szAdTagFolder;
constexpr const char* k_szStationKey = "c_adtag_station_id";
constexpr int k_iCommandMax = 512;
constexpr int k_iPictureHeight = 486;
// The prefix of this form's messages on files and folders.
constexpr const char* k_szPrefix = "cb";

// The tag script's helpers are those of the update daemon's builder.
int Numeric(const uint8_t* pBlock, int iOffset) { return ::CUEBATCH::GetNumeric(pBlock, iOffset); }

// Setting the descriptor to -1 lets cleanup paths call this twice without closing a number that
// has since been reused.
void CloseFd(int& iFd)
{
    if (iFd >= 0)
        close(iFd);
    iFd = -1;
}

std::string Text(const uint8_t* pBlock, int iOffset, int n)
{
    std::vector<char> sz(static_cast<size_t>(n) + 1);
    ::CUEBATCH::GetStr(sz.data(), pBlock, iOffset, n);
    return sz.data();
}

}  // namespace

CUEBATCH::CUEBATCH() = default;

CUEBATCH::~CUEBATCH() { CloseFd(m_SrcFd); }

int CUEBATCH::Initialize()
{
    m_pDifTable.reset(OpenDifDatabase());
    DIF dif{};
    if (m_pDifTable == nullptr || m_pDifTable->Error() != k_iDbOk || m_pDifTable->Find(k_szStationKey) != k_iDbOk) {
        vek::ConsoleOut("CueBatch: Error while finding data for %s.\n", k_szStationKey);
        return 0;
    }
    if (m_pDifTable->Read(&dif) != k_iDbOk) {
        vek::ConsoleOut("CueBatch: Error while reading data for %s.\n", k_szStationKey);
        return 0;
    }
    // The last byte is forced to zero so that the %s below stops inside the field even when the
    // stored text fills it.
    dif.szData[sizeof dif.szData - 1] = '\0';
    std::snprintf(m_aszAddress[0], sizeof m_aszAddress[0], "%s", dif.szData);
    m_iAddressCount = 1;
    return 1;
}

int CUEBATCH::ForThisNexo(const uint8_t* pRecord)
{
    const std::string address = Text(pRecord, 6, 6);
    if (!address.empty() && address[0] == '*')
        return 1;
    for (int i = 0; i < m_iAddressCount; ++i)
        if (address == m_aszAddress[i])
            return 1;
    return 0;
}

int CUEBATCH::_WriteLine(int iLine, const std::string& value)
{
    return adtag::WriteProductLine(m_pDifTable.get(), m_szTagName, iLine, value, "CueBatch");
}

// The script is a chain of blocks, each a two-byte length and its body, so a length of 40 puts the
// next block 42 bytes on. A length of 0 or above 512, an "END " block or the end of the buffer
// stops the walk. Each _WriteLine result is the line number for the next call.
int CUEBATCH::BuildDif(const uint8_t* pScript, const char* pszImagePath, int iWidth, int iHeight)
{
    (void)iWidth;
    int iLine = _WriteLine(1, "PRODBEGIN, PRD=Generic Tag");
    iLine = _WriteLine(iLine,
                       "LAYERBEGIN, STRT=[l_product_frame_start], END=[l_product_frame_end], RD=0, GR=0, BL=0, "
                       "ALP=0, LNO=0, WID=720, HGT=480");
    int iDecoX = 0;
    int iDecoY = 0;
    char szLine[k_iCommandMax];
    for (int iPos = 0; iPos + 2 <= k_iScriptSize;) {
        const int iLength = Numeric(pScript, iPos);
        if (iLength == 0 || iLength > k_iCommandMax)
            break;
        // The body goes into a zeroed buffer and is cut at the end of the script, so the fixed
        // offsets read below give zeros where a block is short.
        uint8_t aBody[k_iCommandMax] = {};
        std::memcpy(aBody, pScript + iPos + 2, static_cast<size_t>(std::min(iLength, k_iScriptSize - iPos - 2)));
        iPos += iLength + 2;
        if (std::memcmp(aBody, "END ", 4) == 0)
            break;
        if (std::memcmp(aBody, "PTXT", 4) == 0) {
            const int iFont = Numeric(aBody, 16);
            // insert reports true just the first time a font number turns up. The set is a member,
            // so a later tag does not get the alias line again.
            if (m_fontsAliased.insert(iFont).second) {
                std::snprintf(szLine, sizeof szLine, "#g_TagFont_%03d", iFont);
                iLine = _WriteLine(iLine, szLine);
            }
            // The vertical position is subtracted from the picture height of 486: 100 in the
            // script becomes YC=386.
            std::snprintf(szLine, sizeof szLine, "TEXT, DAT=\"%s\", XC=%d, YC=%d, FID=TagFont_%03d, BWID=%d, ALGN=%d",
                          Text(aBody, 36, 64).c_str(), Numeric(aBody, 28), k_iPictureHeight - Numeric(aBody, 30),
                          iFont, 720, 1);
            iLine = _WriteLine(iLine, szLine);
        } else if (std::memcmp(aBody, "DECO", 4) == 0) {
            iDecoX = Numeric(aBody, 28);
            iDecoY = Numeric(aBody, 30);
        }
    }
    // The offsets are those of the last DECO block; without one both are 0 and ANCY is the image
    // height.
    if (pszImagePath[0] != '\0') {
        std::snprintf(szLine, sizeof szLine, "IMAGE,FL=[%s],ANCX=%d,ANCY=%d,ZX=1.0,ZY=1.0,ALP=0,IMGT=1", pszImagePath,
                      iDecoX, iHeight + iDecoY);
        iLine = _WriteLine(iLine, szLine);
    }
    _WriteLine(iLine, "PRODENDALL");
    return 1;
}

// Takes over iFd and closes it before returning; with a negative iFd the record file is opened by
// the tag name. The result is 0 in all cases, so it does not tell success from failure.
int CUEBATCH::ProcessTagFile(const char* pszTagName, int iFd)
{
    m_SrcFd = iFd;
    int iImageFd = -1;
    if (pszTagName == nullptr || !namecheck::IsPlainFileName(pszTagName) ||
        namecheck::HasControlCharacter(pszTagName) || std::strlen(pszTagName) > k_iMaxTagName) {
        vek::ConsoleOut("CueBatch: tag name refused: %s\n", pszTagName != nullptr ? pszTagName : "(none)");
        CloseFd(m_SrcFd);
        return 0;
    }
    std::snprintf(m_szTagName, sizeof m_szTagName, "%s", pszTagName);
    const std::string recordPath = std::string(k_szTagDir) + "/" + m_szTagName + ".n4f";
    if (m_SrcFd < 0) {
        m_SrcFd = vek::OpenGivenFile(recordPath, O_RDONLY);
        if (m_SrcFd < 0) {
            vek::ConsoleErr("Open Failed: %s\n", std::strerror(errno));
            return 0;
        }
    }

    uint8_t aRecord[k_iRecordSize];
    std::vector<uint8_t> script(k_iScriptSize, 0);
    int iScriptLength = 0;
    bool bOverflow = false;
    std::string tagImagePath;
    int iImageRecords = 0;
    int iWidth = 0;
    int iHeight = 0;
    enum { Idle, InScript, InImage } state = Idle;
    if (wholeio::Read(m_SrcFd, aRecord, k_iRecordSize)) {
        while (wholeio::Read(m_SrcFd, aRecord, k_iRecordSize)) {
            // Address and type are checked on the record that opens a script or an image; those
            // after it belong to it until its end flag. The opening record falls through and
            // contributes its data too.
            if (state == Idle) {
                if (!ForThisNexo(aRecord))
                    continue;
                if (std::memcmp(aRecord + 2, "SM", 2) == 0) {
                    iScriptLength = 0;
                    state = InScript;
                } else if (std::memcmp(aRecord + 2, "IM", 2) == 0) {
                    iImageRecords = 0;
                    tagImagePath = std::string(k_szTagDir) + "/" + m_szTagName + ".esd";
                    CloseFd(iImageFd);
                    iImageFd = vek::OpenOwnGivenFile(tagImagePath, O_RDWR, 0666);
                    if (iImageFd < 0)
                        vek::ConsoleOut("%s: Error opening image file %s\n", k_szPrefix, tagImagePath.c_str());
                    else
                        fchmod(iImageFd, 0666);  // whatever the umask
                    state = InImage;
                } else {
                    continue;
                }
            }
            if (state == InScript) {
                // A script that would pass the buffer is cut; bOverflow limits the message to one
                // per script while records are still consumed up to the 'E' flag.
                if (!bOverflow && iScriptLength + 94 <= k_iScriptSize) {
                    std::memcpy(script.data() + iScriptLength, aRecord + 36, 94);
                    iScriptLength += 94;
                } else if (!bOverflow) {
                    bOverflow = true;
                    vek::ConsoleOut("CueBatch: script exceeding %d bytes ignored\n", k_iScriptSize);
                }
                if (aRecord[34] == 'E') {
                    bOverflow = false;
                    state = Idle;
                }
                continue;
            }
            // Each record carries 104 image bytes from offset 26. The second starts at image byte
            // 104 with three bytes ahead of the height, so the height is at 26 + 3 = 29 and, after
            // three digits and a space, the width at 33.
            if (++iImageRecords == 2) {
                iHeight = std::atoi(Text(aRecord, 29, 3).c_str());
                iWidth = std::atoi(Text(aRecord, 33, 3).c_str());
            }
            if (iImageFd >= 0 && !wholeio::Write(iImageFd, aRecord + 26, 104)) {
                vek::ConsoleOut("CueBatch: could not write image file %s\n", tagImagePath.c_str());
                CloseFd(iImageFd);
            }
            // Any flag ends the image.
            if (aRecord[24] != 0) {
                CloseFd(iImageFd);
                EsdIn image(tagImagePath.c_str(), 0);
                image.Convert();
                state = Idle;
            }
        }
    }
    // This waits for the last record because the image, whose path and size BuildDif needs, may
    // follow the script. Without a script no product lines are written, even if an image was
    // converted.
    if (iScriptLength > 0)
        BuildDif(script.data(), tagImagePath.c_str(), iWidth, iHeight);
    CloseFd(iImageFd);
    CloseFd(m_SrcFd);
    return 0;
}

int CUEBATCH::ProcessTagDir(const char* pszDir)
{
    // The texts hold bare pointers, so the joined string has to outlive the call that uses them.
    static const std::string cannotOpen = std::string(k_szPrefix) + ": cannot open directory %s\n";
    const adtag::TagFolderTexts texts = {cannotOpen.c_str(), "ProcessTagDir: error scanning directory %s\n",
                                         "ProcessTagDir: scanning %s\n"};
    return adtag::ForEachTagFile(pszDir, texts,
                                 [this](const std::string& tag, int iFd) { ProcessTagFile(tag.c_str(), iFd); });
}

}  // namespace older
