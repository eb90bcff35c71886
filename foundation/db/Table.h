// Typed tables: one record type T over a record file implemented by DB (a
// class with the DB_Base interface). Records are converted to and from their
// stored form (big-endian integers) here.
#pragma once

#include "foundation/core/VekClock.h"
#include "foundation/db/DB_Base.h"
#include "foundation/db/RecordTypes.h"

#include <memory>
#include <new>
#include <string>

// Gives callers whole records of type T while the DB object underneath handles only bytes. Finds,
// moves, reads and deletes run through _Forward, which refuses when there is no DB object and
// keeps the result for Error(); writes go through _ForwardStored, which encodes first, and Read
// decodes what it gets. The constructor opens or creates the file and leaves its result in
// Error(), so check that before use. Finds and moves choose the record that a following Read works
// on, so the order of calls matters.
template <typename T, typename DB>
class Table {
public:
    explicit Table(const char* pszTableName) : Table(pszTableName, nullptr) {}
    virtual ~Table() { m_iLastError = 0; }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    // A missing DB object is answered before a missing name. The length sizeof(T) + 1 is the one
    // the constructor passes too: 351 for ERR, while reads and writes pass 350.
    virtual int Create(const char* name, const int iKeyType, const int iKeyLength)
    {
        const char* pszName = _NameOr(name);
        if (!m_pDB)
            return m_iLastError = k_iDbNoKit;
        if (pszName == nullptr)
            return m_iLastError = k_iDbFileError;
        return m_iLastError = m_pDB->Create(pszName, iKeyType, iKeyLength, static_cast<int>(sizeof(T)) + 1);
    }

    virtual int Create(KeyListStruct* list, const char* name, const int iKeyType, const int iKeyLength)
    {
        const char* pszName = _NameOr(name);
        if (!m_pDB)
            return m_iLastError = k_iDbNoKit;
        if (pszName == nullptr)
            return m_iLastError = k_iDbFileError;
        return m_iLastError = m_pDB->Create(list, pszName, iKeyType, iKeyLength, static_cast<int>(sizeof(T)) + 1);
    }

    virtual int Remove()
    {
        return _Forward([&] { return m_pDB->Remove(); });
    }

    // A search leaves m_iLastError as it was, found or not, so Error() says nothing about it; the
    // returned pointer is the answer.
    virtual char* FindWild(char* pszKey, char* pszWildStr)
    {
        if (!m_pDB) {
            m_iLastError = k_iDbNoKit;
            return nullptr;
        }
        return m_pDB->FindWild(pszKey, pszWildStr);
    }

    // With only "abcdef" in the file, FindGTE("abc") succeeds where Find("abc") answers
    // k_iDbNotFound.
    virtual int FindGTE(const char* key)
    {
        return _Forward([&] { return m_pDB->FindGTE(key); });
    }
    virtual int Find(const char* key)
    {
        return _Forward([&] { return m_pDB->Find(key); });
    }
    virtual int Find(const float key)
    {
        return _Forward([&] { return m_pDB->Find(key); });
    }
    virtual int Find(const int key)
    {
        return _Forward([&] { return m_pDB->Find(key); });
    }
    virtual int Find(const long key)
    {
        return _Forward([&] { return m_pDB->Find(key); });
    }

    virtual int Read(T* pRecord)
    {
        return _Forward([&] {
            if (pRecord == nullptr)
                return k_iDbReadFailed;
            unsigned char stored[sizeof(T)];
            const int iResult = m_pDB->Read(stored, static_cast<int>(sizeof(T)));
            // *pRecord is written only after a good read; on failure it keeps what it held.
            if (iResult == k_iDbOk)
                RecordTraits<T>::Decode(stored, *pRecord);
            return iResult;
        });
    }

    // The qualified name bypasses a derived class's override of Read; GetRec does the same with
    // Find and Read.
    virtual int ReadRec(T* pRecord) { return Table::Read(pRecord); }

    virtual int GetRec(const char* key, T* pRecord)
    {
        const int iResult = Table::Find(key);
        return iResult == k_iDbOk ? Table::Read(pRecord) : iResult;
    }

    virtual int Write(const T& record)
    {
        return _ForwardStored(record, [&](const unsigned char* p, int n) { return m_pDB->Write(p, n); });
    }

    virtual int Append(const char* key, const T& record)
    {
        return _ForwardStored(record, [&](const unsigned char* p, int n) { return m_pDB->Append(key, p, n); });
    }
    virtual int Update(const char* key, const T& record)
    {
        return _ForwardStored(record, [&](const unsigned char* p, int n) { return m_pDB->Update(key, p, n); });
    }
    virtual int Append(const float key, const T& record)
    {
        return _ForwardStored(record, [&](const unsigned char* p, int n) { return m_pDB->Append(key, p, n); });
    }
    virtual int Update(const float key, const T& record)
    {
        return _ForwardStored(record, [&](const unsigned char* p, int n) { return m_pDB->Update(key, p, n); });
    }
    virtual int Append(const int key, const T& record)
    {
        return _ForwardStored(record, [&](const unsigned char* p, int n) { return m_pDB->Append(key, p, n); });
    }
    virtual int Update(const int key, const T& record)
    {
        return _ForwardStored(record, [&](const unsigned char* p, int n) { return m_pDB->Update(key, p, n); });
    }
    virtual int Append(const long key, const T& record)
    {
        return _ForwardStored(record, [&](const unsigned char* p, int n) { return m_pDB->Append(key, p, n); });
    }
    virtual int Update(const long key, const T& record)
    {
        return _ForwardStored(record, [&](const unsigned char* p, int n) { return m_pDB->Update(key, p, n); });
    }

    // Next still moves on after the current record is deleted, so First, then Delete and Next
    // while Error() is k_iDbOk, empties a table.
    virtual int Delete()
    {
        return _Forward([&] { return m_pDB->Delete(); });
    }
    virtual int Delete(const char* key)
    {
        return _Forward([&] { return m_pDB->Delete(key); });
    }
    virtual int Delete(const KeyListStruct* list, const char* key)
    {
        return _Forward([&] { return m_pDB->Delete(list, key); });
    }

    virtual int First()
    {
        return _Forward([&] { return m_pDB->First(); });
    }
    virtual int Last()
    {
        return _Forward([&] { return m_pDB->Last(); });
    }
    virtual int Next()
    {
        return _Forward([&] { return m_pDB->Next(); });
    }
    virtual int Previous()
    {
        return _Forward([&] { return m_pDB->Previous(); });
    }
    virtual int Goto(const long pos)
    {
        return _Forward([&] { return m_pDB->Goto(pos); });
    }

    // Without a DB object the error code comes back in place of the count, and Error() is not
    // changed.
    virtual long RecordCount() { return m_pDB ? m_pDB->RecordCount() : k_iDbNoKit; }
    virtual long RecordNumber() { return m_pDB ? m_pDB->RecordNumber() : k_iDbNoKit; }

    virtual void SetCurrentTime()
    {
        const time_t now = vek::Now();
        // A clock before the epoch gives 0; cast directly, -1 would become the largest unsigned
        // long.
        m_ulCurrentTime = now < 0 ? 0 : static_cast<unsigned long>(now);
    }
    // Answers the time of the last SetCurrentTime(), not the present; 0 before the first.
    virtual unsigned long GetCurrentTime() { return m_ulCurrentTime; }

    int Error() const { return m_iLastError; }

protected:
    // Opens the record file of that name (with the key list when one is given).
    // Only when it does not exist is it created, with key type 0 and key length
    // 255; an existing record file that cannot be opened is left as it is and
    // the table keeps -1. DB makes this one step among processes.
    Table(const char* pszTableName, KeyListStruct* pKeyList)
    {
        if (pszTableName != nullptr)
            m_strTableName = pszTableName;
        m_pDB.reset(new (std::nothrow) DB());
        if (!m_pDB) {
            // This code lasts only until the next forwarded call, which replaces it with
            // k_iDbNoKit.
            m_iLastError = k_iDbNoMemory;
            return;
        }
        // The DB object is kept even though it failed, so later calls still reach it.
        if (m_pDB->Error() != k_iDbOk) {
            m_iLastError = m_pDB->Error();
            return;
        }
        m_iLastError = m_pDB->OpenOrCreate(pKeyList, pszTableName, 0, 255, static_cast<int>(sizeof(T)) + 1);
        m_ulCurrentTime = 0;
    }

    // Operations may use m_pDB without a test of their own because they run only after this one.
    template <typename Op>
    int _Forward(Op op)
    {
        if (!m_pDB)
            return m_iLastError = k_iDbNoKit;
        return m_iLastError = op();
    }

    // The encoded copy lives on the stack until op returns, so op must not keep the pointer.
    template <typename Op>
    int _ForwardStored(const T& record, Op op)
    {
        return _Forward([&] {
            unsigned char stored[sizeof(T)];
            RecordTraits<T>::Encode(record, stored);
            return op(stored, static_cast<int>(sizeof(T)));
        });
    }

    // Only null falls back to the table's own name; an empty text is passed on as given.
    const char* _NameOr(const char* name) const
    {
        if (name != nullptr)
            return name;
        return m_strTableName.empty() ? nullptr : m_strTableName.c_str();
    }

    std::unique_ptr<DB> m_pDB;
    // Overwritten by each forwarded call, success included: a failed Find followed by a good First
    // leaves k_iDbOk.
    int m_iLastError = 0;
    std::string m_strTableName;
    unsigned long m_ulCurrentTime = 0;
};
