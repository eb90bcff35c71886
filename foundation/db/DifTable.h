// The table of the shared record database: DIF records with alias records,
// expiring values and the value index of interest-list records.
#pragma once

#include "foundation/db/AliasChain.h"
#include "foundation/db/Table.h"

template <typename DB>
class DifTable : public Table<DIF, DB> {
    using Base = Table<DIF, DB>;

public:
    explicit DifTable(const char* pszTableName) : Base(pszTableName, m_pstKeyList) {}
    ~DifTable() override = default;

    using Base::Append;
    using Base::Create;
    using Base::Delete;
    using Base::Find;
    using Base::Update;

    int Create(const char* name, const int iKeyType, const int iKeyLength) override
    {
        return Base::Create(m_pstKeyList, name, iKeyType, iKeyLength);
    }

    // Exact find that follows alias records ("#key") to the record they name;
    // the table is left positioned on the record the chain ends at.
    int Find(const char* key) override
    {
        if (!this->m_pDB)
            return this->m_iLastError = k_iDbNoKit;
        return this->m_iLastError = FollowAliases<DIF>(
                   key, [this](const char* k) { return Base::Find(k); }, [this](DIF* p) { return Base::Read(p); });
    }

    // Reads the current record; an expired value reads as empty.
    int Read(DIF* pRecord) override
    {
        this->SetCurrentTime();
        const int iResult = Base::Read(pRecord);
        if (iResult == k_iDbOk && pRecord->ulExpirationDate != 0 && pRecord->ulExpirationDate < this->GetCurrentTime())
            pRecord->szData[0] = '\0';
        return iResult;
    }

    int ReadRec(DIF* pRecord) override { return Base::Read(pRecord); }

    int GetRec(const char* key, DIF* pRecord) override
    {
        const int iResult = Base::Find(key);
        return iResult == k_iDbOk ? Base::Read(pRecord) : iResult;
    }

    int Write(const DIF&) override { return this->m_iLastError = k_iDbRefused; }

    int Append(const char* key, const DIF& record) override
    {
        return this->_ForwardStored(record,
                                    [&](const unsigned char* p, int n) { return this->m_pDB->Append(1, key, p, n); });
    }

    int Update(const char* key, const DIF& record) override
    {
        return this->_ForwardStored(record,
                                    [&](const unsigned char* p, int n) { return this->m_pDB->Update(1, key, p, n); });
    }

    int Delete() override { return k_iDbRefused; }

    int Delete(const char* key) override { return Base::Delete(m_pstKeyList, key); }

    static KeyListStruct* m_pstKeyList;
};

template <typename DB>
KeyListStruct* DifTable<DB>::m_pstKeyList = &g_IndexKeyListDetails;
