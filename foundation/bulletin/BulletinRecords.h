// Record access of the bulletin classes: reads that follow alias records and
// deletes. Numbers in the records are read under their rows of the table of
// record numbers (foundation/core/RecordNumbers.h: vek::RecordInt,
// vek::RecordValue), held to each row's range; a raw bulletin's fields are
// the feed's message, not settings, and are read where it is parsed.
#pragma once

#include "foundation/db/DifDatabase.h"

#include <string>

namespace bulletin {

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
