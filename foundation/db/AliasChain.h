// Alias records: a record whose value is "#" and a key stands for the record
// of that key. One walk of such a chain serves every table of records with
// a key and a value text.
#pragma once

#include "foundation/db/DB_Base.h"

#include <cstring>

// Longest alias chain followed; a longer chain (or a cycle) reads as not found.
inline constexpr int k_iMaxAliasHops = 32;

// Finds the key and follows alias records to the record the chain ends at,
// leaving the table positioned there. find(key) and read(T*) are the table's
// plain operations. The code of the find or read that failed, k_iDbNotFound
// for a chain too long, or k_iDbOk.
template <typename T, typename FindFn, typename ReadFn>
int FollowAliases(const char* pszKey, FindFn find, ReadFn read)
{
    T work;
    for (int iHop = 0; iHop <= k_iMaxAliasHops; ++iHop) {
        int iResult = find(pszKey);
        if (iResult != k_iDbOk)
            return iResult;
        iResult = read(&work);
        if (iResult != k_iDbOk)
            return iResult;
        work.szData[sizeof work.szData - 1] = '\0';
        if (work.szData[0] != '#')
            return k_iDbOk;
        std::memmove(work.szData, work.szData + 1, sizeof work.szData - 1);
        pszKey = work.szData;
    }
    return k_iDbNotFound;
}
