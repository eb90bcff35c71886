// Record access of the bulletin classes: reads that follow alias records and
// deletes. Numbers in the records are read with vek::LeadingIntClamped (as
// atoi reads them, held to the 32-bit range instead of wrapping) or, where
// their use bounds them, refused beyond their range.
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
