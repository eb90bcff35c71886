// Record access of the bulletin classes: reads that follow alias records,
// deletes, and the numbers in the records (the leading decimal integer of a
// text, as atoi reads it, but held to the 32-bit range instead of
// overflowing).
#pragma once

#include "foundation/db/DifDatabase.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

namespace bulletin {

// The leading decimal integer (blanks and a sign allowed before it), 0 when
// the text holds none; values beyond the 32-bit range stop at its ends.
inline int32_t LeadingInt32(const char* pszText)
{
    const long long llValue = std::strtoll(pszText, nullptr, 10);
    if (llValue > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (llValue < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(llValue);
}

// Finds the key, following alias records, and reads the record into dif
// (an expired value reads empty); the record layer's code, 0 when found. A
// key that does not fit the key field is not found.
inline int ReadRecord(DifTable<DB_CTree>* pDifTable, const std::string& key, DIF& dif)
{
    if (pDifTable == nullptr)
        return k_iDbNoKit;
    if (key.size() >= sizeof dif.szProductID)
        return k_iDbNotFound;
    const int iResult = pDifTable->Find(key.c_str());
    return iResult != k_iDbOk ? iResult : pDifTable->Read(&dif);
}

// Finds the key and deletes its record; the record layer's code.
inline int RemoveRecord(DifTable<DB_CTree>* pDifTable, const std::string& key)
{
    if (pDifTable == nullptr)
        return k_iDbNoKit;
    if (key.size() >= sizeof(DIF::szProductID))
        return k_iDbNotFound;
    const int iResult = pDifTable->Find(key.c_str());
    return iResult != k_iDbOk ? iResult : pDifTable->Delete(key.c_str());
}

}  // namespace bulletin
