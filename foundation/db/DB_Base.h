// The abstract record-database interface: every record file of the unit is
// reached through it (keyed ISAM files, the flat record file).
#pragma once

// Callers move to a record with a find, a step or Goto, then read, write or delete what is there,
// while Append and Update take their own key. The ISAM table keeps one such position per object,
// so another find between a find and its read changes what is read.
struct KeyListStruct;

// Result codes of the record layer.
inline constexpr int k_iDbOk = 0;
inline constexpr int k_iDbFileError = -1;  // create or open failed; keyed delete without a key
inline constexpr int k_iDbNotFound = -3;   // no such key; a failed write or append
inline constexpr int k_iDbReadFailed = -5;
inline constexpr int k_iDbNoMemory = -8;
inline constexpr int k_iDbNoKit = -9;     // kit not started; no record file object
inline constexpr int k_iDbRefused = -10;  // not allowed on this table

class DB_Base {
public:
    virtual ~DB_Base() = default;

    virtual int Create(const char* name, const int iKeyType, const int iKeyLength, const int iDataLength) = 0;
    // With a non-null list the ISAM table also makes a second index, over record values, which
    // FindWild needs.
    virtual int Create(KeyListStruct* list, const char* name, const int iKeyType, const int iKeyLength,
                       const int iDataLength) = 0;
    virtual int Open(const char* name) = 0;
    virtual int Open(KeyListStruct* list, const char* name) = 0;
    virtual int Close() = 0;
    virtual int Remove() = 0;
    virtual char* FindWild(char* pszKey, char* pszWildStr) = 0;
    virtual int Find(const char* key) = 0;
    // The key found may be a later one than asked for, so compare it where equality matters.
    virtual int FindGTE(const char* key) = 0;
    // Find with the type used to append: the ISAM table keys 1.0f as 3F800000 but int 1 as
    // 00000001.
    virtual int Find(const float key) = 0;
    virtual int Find(const int key) = 0;
    virtual int Find(const long key) = 0;
    virtual int Next() = 0;
    virtual int Previous() = 0;
    virtual int First() = 0;
    virtual int Last() = 0;
    virtual int Read(void* pvDatum, const int iDatumSize) = 0;
    virtual int Read(char* pszKey, const int iKeySize, void* pvDatum, const int iDatumSize) = 0;
    virtual int Read(float* pKey, void* pvDatum, const int iDatumSize) = 0;
    virtual int Read(int* pKey, void* pvDatum, const int iDatumSize) = 0;
    virtual int Read(long* pKey, void* pvDatum, const int iDatumSize) = 0;
    virtual int Write(const void* pvDatum, const int iDatumSize) = 0;
    virtual int Write(const char* pszKey, const int iKeyLength, const void* pvDatum, const int iDatumSize) = 0;
    virtual int Write(const float key, const void* pvDatum, const int iDatumSize) = 0;
    virtual int Write(const int key, const void* pvDatum, const int iDatumSize) = 0;
    virtual int Write(const long key, const void* pvDatum, const int iDatumSize) = 0;
    virtual int Append(const char* key, const void* pvDatum, const int iDatumSize) = 0;
    virtual int Append(int iForDifOnly, const char* key, const void* pvDatum, const int iDatumSize) = 0;
    virtual int Append(const float key, const void* pvDatum, const int iDatumSize) = 0;
    virtual int Append(const int key, const void* pvDatum, const int iDatumSize) = 0;
    virtual int Append(const long key, const void* pvDatum, const int iDatumSize) = 0;
    // The ISAM table appends only on k_iDbNotFound; any other failed find is returned and nothing
    // is written.
    virtual int Update(const char* key, const void* pvDatum, const int iDatumSize) = 0;
    virtual int Update(int iForDifOnly, const char* key, const void* pvDatum, const int iDatumSize) = 0;
    virtual int Update(const float key, const void* pvDatum, const int iDatumSize) = 0;
    virtual int Update(const int key, const void* pvDatum, const int iDatumSize) = 0;
    virtual int Update(const long key, const void* pvDatum, const int iDatumSize) = 0;
    virtual int Delete() = 0;
    virtual int Delete(const char* key) = 0;
    virtual int Delete(const KeyListStruct* list, const char* key) = 0;
    virtual int Goto(const long pos) = 0;
    virtual long RecordNumber() = 0;
    // The ISAM table counts by stepping through its keys, which loses the current position; find
    // again before reading.
    virtual long RecordCount() = 0;

    // Not every call sets this: a successful ISAM FindWild leaves the earlier code.
    int Error() const { return m_iLastError; }

protected:
    int m_iLastError = 0;
};
