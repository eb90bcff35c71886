// The test console's second record type MDIF, with a key twice as long as
// DIF's, and its tables: the generic table over MDIF and MDifTable, which
// treats MDIF as DifTable treats DIF (aliases followed, expired values read
// empty, writes and deletes of the current record refused) but updates
// through the generic table.
#pragma once

#include "foundation/db/AliasChain.h"
#include "foundation/db/Table.h"

#include <cstdint>
#include <cstring>

struct MDIF {
    char szProductID[128];
    unsigned char ucUnused[4];
    char szData[2048];
    uint32_t ulExpirationDate;  // seconds since the epoch; 0 = never
};
static_assert(sizeof(MDIF) == 2184, "MDIF is 2184 bytes on disk");

// Stored with a big-endian expiration, as every record of the unit.
template <>
struct RecordTraits<MDIF> {
    static void Encode(const MDIF& record, unsigned char* pStored)
    {
        std::memcpy(pStored, &record, sizeof(MDIF));
        const uint32_t ul = record.ulExpirationDate;
        unsigned char* p = pStored + offsetof(MDIF, ulExpirationDate);
        p[0] = static_cast<unsigned char>(ul >> 24);
        p[1] = static_cast<unsigned char>(ul >> 16);
        p[2] = static_cast<unsigned char>(ul >> 8);
        p[3] = static_cast<unsigned char>(ul);
    }
    static void Decode(const unsigned char* pStored, MDIF& record)
    {
        std::memcpy(&record, pStored, sizeof(MDIF));
        const unsigned char* p = pStored + offsetof(MDIF, ulExpirationDate);
        record.ulExpirationDate = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    }
};

template <typename DB>
class MDifTable : public Table<MDIF, DB> {
    using Base = Table<MDIF, DB>;

public:
    explicit MDifTable(const char* pszTableName) : Base(pszTableName, m_pstKeyList) {}
    ~MDifTable() override = default;

    using Base::Append;
    using Base::Create;
    using Base::Delete;
    using Base::Find;

    int Create(const char* name, const int iKeyType, const int iKeyLength) override
    {
        return Base::Create(m_pstKeyList, name, iKeyType, iKeyLength);
    }

    char* FindWild(char* pszKey, char* pszWildStr) override
    {
        if (!this->m_pDB) {
            this->m_iLastError = k_iDbNoKit;
            return nullptr;
        }
        return Base::FindWild(pszKey, pszWildStr);
    }

    // Exact find that follows alias records ("#key") to the record they name.
    int Find(const char* key) override
    {
        if (!this->m_pDB)
            return this->m_iLastError = k_iDbNoKit;
        return this->m_iLastError = FollowAliases<MDIF>(
                   key, [this](const char* k) { return Base::Find(k); }, [this](MDIF* p) { return Base::Read(p); });
    }

    // Reads the current record; a value expired by the table's current time
    // (as last set) reads empty.
    int Read(MDIF* pRecord) override
    {
        const int iResult = Base::Read(pRecord);
        if (iResult == k_iDbOk && pRecord->ulExpirationDate != 0 && pRecord->ulExpirationDate < this->GetCurrentTime())
            pRecord->szData[0] = '\0';
        return iResult;
    }

    int Write(const MDIF&) override { return this->m_iLastError = k_iDbRefused; }

    int Append(const char* key, const MDIF& record) override
    {
        return this->_ForwardStored(record,
                                    [&](const unsigned char* p, int n) { return this->m_pDB->Append(1, key, p, n); });
    }

    int Delete() override { return this->m_iLastError = k_iDbRefused; }

    static KeyListStruct* m_pstKeyList;
};

template <typename DB>
KeyListStruct* MDifTable<DB>::m_pstKeyList = &g_IndexKeyListDetails;
