/*
 * Gives the page-data writers access to the table g_pDifTable, which OpenProcessDifTable must set
 * first; until then reads and writes return k_iDbNoKit. Keys are checked for length before they
 * reach the table by name. ReadReported adds a console line to ReadRecord, and ForEachSite builds
 * on it and on HeldCount to walk a numbered list.
 */
#include "dispctl/CtlRecords.h"

#include "foundation/core/NumberText.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekPaths.h"
#include "foundation/db/DifDatabase.h"
#include "foundation/log/Console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace controller {

int ReadRecord(const std::string& key, DIF& rec, ReadStep* pStep)
{
    std::memset(&rec, 0, sizeof rec);
    // The step starts as a failed find, so a key that is too long or a table that is not open is
    // reported as "finding" too.
    ReadStep eStep = k_eFindFailed;
    int iResult = k_iDbNoKit;
    // A key as long as the field is already too long, since its closing null needs a byte.
    if (key.size() >= sizeof rec.szProductID)
        iResult = k_iDbNotFound;
    else if (g_pDifTable != nullptr) {
        iResult = g_pDifTable->Find(key.c_str());
        if (iResult == k_iDbOk) {
            eStep = k_eReadFailed;
            iResult = g_pDifTable->Read(&rec);
            if (iResult == k_iDbOk)
                eStep = k_eRecordRead;
        }
    }
    // Callers use szData as a C string, so its last byte is forced to null whatever the table
    // delivered, also after a failure.
    rec.szData[sizeof rec.szData - 1] = '\0';
    if (pStep != nullptr)
        *pStep = eStep;
    return iResult;
}

int WriteRecord(const DIF& rec)
{
    if (g_pDifTable == nullptr)
        return k_iDbNoKit;
    return g_pDifTable->Update(rec.szProductID, rec);
}

int WriteRecord(const std::string& key, const char* pszValue, uint32_t ulExpiration)
{
    DIF rec{};
    if (key.empty() || key.size() >= sizeof rec.szProductID)
        return k_iDbRefused;
    // No null is copied: the record starts zeroed and the key is shorter than the field, so one
    // follows it.
    std::memcpy(rec.szProductID, key.c_str(), key.size());
    std::snprintf(rec.szData, sizeof rec.szData, "%s", pszValue != nullptr ? pszValue : "");
    rec.ulExpirationDate = ulExpiration;
    return WriteRecord(rec);
}

std::string Format(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    va_list again;
    // The first vsnprintf uses up args while measuring, so the second, which writes the text,
    // needs its own copy. A format error gives a negative length and thus an empty string.
    va_copy(again, args);
    const int iLength = std::vsnprintf(nullptr, 0, pszFormat, args);
    va_end(args);
    std::string text(iLength > 0 ? static_cast<size_t>(iLength) : 0, '\0');
    if (iLength > 0)
        std::vsnprintf(&text[0], text.size() + 1, pszFormat, again);
    va_end(again);
    return text;
}

int OpenProcessDifTable()
{
    // The old table is destroyed before the new one is opened, so a pointer kept from g_pDifTable
    // is dead after this call.
    delete g_pDifTable;
    g_pDifTable = OpenDifDatabaseUntilOpen();
    return g_pDifTable != nullptr ? g_pDifTable->Error() : k_iDbNoMemory;
}

void Say(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    vek::ConsoleOutV(pszFormat, args);
    va_end(args);
    // The line end is added here, so formats are passed without one. The flush makes the line
    // appear at once even when output goes to a pipe or file.
    vek::ConsoleOut("\n");
    vek::ConsoleFlush();
}

int OpenFixedFile(const vek::DiskPath& path, int iFlags) { return vek::OpenPlainFile(path, iFlags); }

int OpenOwnFixedFile(const vek::DiskPath& path, int iFlags) { return vek::OpenOwnFile(path, iFlags, 0644); }

int ReadReported(const char* pszWho, const std::string& key, DIF& rec)
{
    ReadStep eStep = k_eRecordRead;
    const int iResult = ReadRecord(key, rec, &eStep);
    if (iResult != 0)
        Say("%s::GetDifRec(): Error while %s data for '%s' in file %s. ECode: %d", pszWho,
            eStep == k_eReadFailed ? "reading" : "finding", key.c_str(), k_szDifPath, iResult);
    return iResult;
}

bool ReadCount(const char* pszWho, const vek::RecordNumber& row, const std::string& key, const char* pszValue,
               int& iCount)
{
    // iCount may be used only after true; a refused value is reported and not replaced by a nearby
    // one, unlike in HeldCount.
    if (vek::RecordWholeInt(row, pszValue, iCount) == vek::NumberRead::k_Ok)
        return true;
    Say("%s: %s", pszWho, vek::RangeRefusal(key, pszValue, row.range).c_str());
    return false;
}

// The site lists' rows hold their counts within the site records' numbers.
static_assert(vek::k_rnLocalStations.range.dMax == k_iMaxSites && vek::k_rnParStations.range.dMax == k_iMaxSites &&
              vek::k_rnAlmanacStations.range.dMax == k_iMaxSites && vek::k_rnLoopCities.range.dMax == k_iMaxSites &&
              vek::k_rnForecastSites.range.dMax == k_iMaxSites);

int HeldCount(const char* pszWho, const vek::RecordNumber& row, const std::string& key, const char* pszValue)
{
    if (const std::string held = vek::HeldNote(row, key, pszValue); !held.empty())
        Say("%s: %s", pszWho, held.c_str());
    return vek::RecordInt(row, pszValue);
}

void ForEachSite(const char* pszWho, const vek::RecordNumber& row, const char* pszCountKey, const char* pszSuffix,
                 const std::function<void(const char*)>& visit)
{
    DIF rec{};
    if (ReadReported(pszWho, pszCountKey, rec) != 0)
        return;
    // The count is taken before the loop because the same rec then receives the site records. For
    // n = 7 and suffix "lo_id" the key is "s_007lo_id".
    const int iCount = HeldCount(pszWho, row, pszCountKey, rec.szData);
    for (int n = 1; n <= iCount; ++n) {
        if (ReadReported(pszWho, Format("s_%03d%s", n, pszSuffix), rec) != 0)
            continue;
        // The pointer leads into rec, which the next round overwrites, so visit must copy the code
        // if it keeps it.
        visit(rec.szData);
    }
}

}  // namespace controller

namespace controller {

void CopyCut(char* pszTo, size_t iSize, const char* pszFrom)
{
    if (iSize == 0)
        return;
    // The search for the end stops at iSize - 1, which leaves room for the null: four bytes hold
    // "HH:" of "HH:MM". The source must not overlap the buffer, as memcpy requires.
    const size_t iLength = strnlen(pszFrom, iSize - 1);
    std::memcpy(pszTo, pszFrom, iLength);
    pszTo[iLength] = '\0';
}

}  // namespace controller
