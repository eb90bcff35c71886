/*
 * Recognises an image file by its leading bytes and reports a kind id with a short name. Both
 * lookup methods and the constructor end in one detection routine, which tries the ESD header
 * first, then fixed signatures, and last a loose test for a header of plain numbers. No state is
 * kept between calls, and a file that cannot be opened is reported as unknown.
 */
#include "imageio/ImageFormat.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/core/PlainFiles.h"
#include "imageio/EsdIn.h"
#include "platform/bytes/ByteOrder.h"

namespace {

constexpr int k_iHeaderBytes = 256;
constexpr int k_iMaxNumbers = 16;

// The unit's text header: no letter, and four leading numbers above 0, each
// ended by a blank or a newline.
bool IsVekTextHeader(const char* pcText, size_t nLen)
{
    for (size_t i = 0; i < nLen; ++i)
        if (std::isalpha(static_cast<unsigned char>(pcText[i])))
            return false;
    int aiNumbers[k_iMaxNumbers];
    int iCount = 0;
    // Room for all the header bytes in one token, since a text without separators is never cut.
    char acToken[k_iHeaderBytes + 1];
    size_t nToken = 0;
    for (size_t i = 0; i < nLen && iCount < k_iMaxNumbers; ++i) {
        if (pcText[i] == ' ' || pcText[i] == '\n') {
            // Two separators in a row give an empty token, which counts as 0 and so fails the test
            // if among the first four.
            acToken[nToken] = '\0';
            aiNumbers[iCount++] = std::atoi(acToken);
            nToken = 0;
        } else {
            acToken[nToken++] = pcText[i];
        }
    }
    // A number at the very end without a separator is not counted: "64 64 1 1" gives three numbers
    // and is refused, while the same text with a newline passes.
    if (iCount < 4)
        return false;
    for (int i = 0; i < 4; ++i)
        if (aiNumbers[i] <= 0)
            return false;
    return true;
}

struct Detected {
    int iId;
    const char* pszName;
};

Detected Detect(const vek::DiskPath& file)
{
    const Detected stUnknown{ImageFormat::k_iUnknown, "Unknown"};
    {
        // The inner block ends the reader's life before the same file is opened again below.
        EsdIn esd(file, 0);
        if (esd.ReadESDHeader(0) == 0)
            return {ImageFormat::k_iEsd, "ESD image"};
    }
    FILE* pFile = vek::OpenPlainStream(file);
    if (pFile == nullptr)
        return stUnknown;
    unsigned char aucHead[k_iHeaderBytes + 1] = {};
    size_t nRead = std::fread(aucHead, 1, k_iHeaderBytes, pFile);
    std::fclose(pFile);
    const char* pcText = reinterpret_cast<const char*>(aucHead);
    // The text stops at the first zero byte, so an empty file or one starting with zero is unknown
    // whatever follows.
    size_t nText = strnlen(pcText, nRead);
    if (nText == 0)
        return stUnknown;
    if (nRead >= 6 && std::memcmp(aucHead, "GIF87a", 6) == 0)
        return {ImageFormat::k_iGif87a, "GIF87a"};
    if (nRead >= 6 && std::memcmp(aucHead, "GIF89a", 6) == 0)
        return {ImageFormat::k_iGif89a, "GIF89a"};
    if (nRead >= 6 && std::memcmp(aucHead, "VEKC3 ", 6) == 0)
        return {ImageFormat::k_iVekC3, "VEKC3"};
    // 474 is 0x01DA, so the file starts with the bytes 01 DA.
    if (nRead >= 2 && byteorder::GetBe16(aucHead) == 474)
        return {ImageFormat::k_iSgi, "SGI imagelib image"};
    if (nRead >= 4 && aucHead[0] == 0x4D && aucHead[1] == 0x4D && aucHead[2] == 0x00 && aucHead[3] == 0x2A)
        return {ImageFormat::k_iTiff, "TIFF file, big-endian"};
    if (nRead >= 4 && aucHead[0] == 0x49 && aucHead[1] == 0x49 && aucHead[2] == 0x2A && aucHead[3] == 0x00)
        return {ImageFormat::k_iTiff, "TIFF file, little-endian"};
    // Comes last because it has no signature to go by, only the shape of the text.
    if (IsVekTextHeader(pcText, nText))
        return {ImageFormat::k_iVek, "VEK"};
    return stUnknown;
}

}  // namespace

ImageFormat::ImageFormat(const vek::DiskPath& file, char* pszFormatNameOut, int& iItsIdOut)
{
    GetImageFormat(file, pszFormatNameOut, iItsIdOut);
}

int ImageFormat::GetImageFormat(const vek::DiskPath& file) { return Detect(file).iId; }

void ImageFormat::GetImageFormat(const vek::DiskPath& file, char* pszFormatNameOut, int& iItsIdOut)
{
    Detected st = Detect(file);
    // The name is optional; with a null buffer only the id is delivered.
    if (pszFormatNameOut != nullptr)
        std::snprintf(pszFormatNameOut, k_iMaxNameLen, "%s", st.pszName);
    iItsIdOut = st.iId;
}
