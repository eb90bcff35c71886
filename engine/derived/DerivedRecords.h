// What the engine's derived-record writers share: reading a record's text
// through the engine's record access, walking a station list, and record
// names made from values that come from records.
#pragma once

#include "foundation/core/RecordNumbers.h"
#include "foundation/core/VekLocalTime.h"
#include "foundation/db/RecordKey.h"
#include "foundation/db/RecordTypes.h"

#include <cstring>
#include <functional>
#include <string>

namespace engine::derived {

// Size of a record name with its terminating NUL.
inline constexpr size_t k_iNameSize = sizeof(DIF::szProductID);

// The data of a record (aliases followed, an expired value empty); false
// when there is no such record. ReadRecord is silent; ReadRecordLoud uses the
// name-only read, which prints a line for a missing record.
bool ReadRecord(const char* pszName, std::string& data);
bool ReadRecordLoud(const char* pszName, std::string& data);

using RecordReader = bool (*)(const char* pszName, std::string& data);

// A location's zone record through read: false when it is missing or empty
// (expired), so that no location's times are written on another place's
// clock; an empty one prints "<name> is empty: location skipped.".
bool ReadZone(const char* pszName, std::string& zone, RecordReader read);
// Prints ZoneRefusedNote for the zone record pszName when the switch refused
// its value: the engine's own zone is then in force.
void NoteRefusedZone(const vek::ZoneSwitch& zone, const char* pszName);

// Most entries a numbered list of records ("s_%03d...") is read for: a count
// from a record beyond the three digits of its names is taken as this many.
inline constexpr long k_iMaxListed = record_key::k_iMaxThreeDigitNumber;

// Calls visit with each location code of a station list: the count record
// pszCountName holds N, read under its row count (a count held to the row
// prints the table's note), and the codes are the values of "s_001<suffix>"
// to "s_N<suffix>" (at most k_iMaxListed); missing records are skipped.
void ForEachListedLocation(const char* pszCountName, const vek::RecordNumber& count, const char* pszSuffix,
                           RecordReader read, const std::function<void(const std::string&)>& visit);

// Formats a record name into szName; false when it does not fit a record
// name, so that a long value from a record never writes under a cut name.
bool FormatName(char (&szName)[k_iNameSize], const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));

// Copies a text into a fixed field, cut to fit.
template <size_t N>
void CopyText(char (&szOut)[N], const char* pszIn)
{
    const size_t iLength = strnlen(pszIn, N - 1);
    std::memcpy(szOut, pszIn, iLength);
    szOut[iLength] = '\0';
}

// A whole record: cleared, then key and data set (data type, segment and
// expiration 0); both texts cut to their fields.
DIF MakeRecord(const char* pszName, const char* pszData);

}  // namespace engine::derived
