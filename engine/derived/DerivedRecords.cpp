/*
 * Reads record texts through the shared _DIFAccess object and builds names and whole records for
 * the writers of derived data. ForEachListedLocation takes one of the two readers as a function
 * pointer, so its caller decides whether missing records are reported. Both readers return false
 * while _DIFAccess is null, which callers treat like a missing record.
 */
#include "engine/derived/DerivedRecords.h"

#include "foundation/core/RecordNumbers.h"
#include "foundation/core/ZoneValue.h"
#include "foundation/difaccess/DIFAccess.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace engine::derived {

bool ReadRecord(const char* pszName, std::string& data)
{
    char szData[sizeof(DIF::szData)];
    if (_DIFAccess == nullptr || _DIFAccess->GetDifRec(pszName, szData) != 1)
        return false;
    // strnlen bounds the copy to the field even when the text fills it without a terminator.
    data.assign(szData, strnlen(szData, sizeof szData));
    return true;
}

bool ReadRecordLoud(const char* pszName, std::string& data)
{
    if (_DIFAccess == nullptr || _DIFAccess->GetDifRec(pszName) != 1)
        return false;
    const char* pszData = _DIFAccess->DifData();
    data.assign(pszData, strnlen(pszData, sizeof(DIF::szData)));
    return true;
}

bool ReadZone(const char* pszName, std::string& zone, RecordReader read)
{
    if (!read(pszName, zone))
        return false;
    if (!zone.empty())
        return true;
    std::printf("%s is empty: location skipped.\n", pszName);
    return false;
}

void NoteRefusedZone(const vek::ZoneSwitch& zone, const char* pszName)
{
    if (zone.Refused())
        std::printf("%s\n", vek::ZoneRefusedNote(pszName).c_str());
}

void ForEachListedLocation(const char* pszCountName, const vek::RecordNumber& count, const char* pszSuffix,
                           RecordReader read, const std::function<void(const std::string&)>& visit)
{
    std::string text;
    if (!read(pszCountName, text))
        return;
    const std::string held = vek::HeldNote(count, pszCountName, text);
    if (!held.empty())
        std::printf("%s.\n", held.c_str());
    // A count of 0 or less visits nothing. With suffix "alm_id", entry 7 is read from
    // "s_007alm_id".
    const int iCount = vek::RecordInt(count, text);
    for (long k = 1; k <= iCount && k <= k_iMaxListed; ++k) {
        char szName[k_iNameSize];
        std::string code;
        if (FormatName(szName, "s_%03ld%s", k, pszSuffix) && read(szName, code))
            visit(code);
    }
}

bool FormatName(char (&szName)[k_iNameSize], const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    const int iLength = std::vsnprintf(szName, sizeof szName, pszFormat, args);
    va_end(args);
    // vsnprintf returns the length the full text would have, so a result equal to the array size
    // already means a cut name: the terminator takes the last byte.
    return iLength >= 0 && static_cast<size_t>(iLength) < sizeof szName;
}

DIF MakeRecord(const char* pszName, const char* pszData)
{
    DIF record;
    // Clearing the whole struct first gives the fields not set below a defined value of 0.
    std::memset(&record, 0, sizeof record);
    CopyText(record.szProductID, pszName);
    CopyText(record.szData, pszData);
    return record;
}

}  // namespace engine::derived
