// A record file kept by the keyed ISAM kit: N.dat, the key index N.idx and,
// for files made with a key list, the value index N.idx<k>.
#pragma once

#include "foundation/db/DB_Base.h"

#include <string>
#include <vector>

class RecordFolder;

// Fills iDestSize bytes of pvDest with zeros and copies the first iSrcSize
// bytes of pvSrc to its start (never more than iDestSize).
void TranslateKey(void* pvDest, const void* pvSrc, int iDestSize, int iSrcSize);

class DB_CTree : public DB_Base {
public:
    DB_CTree();
    explicit DB_CTree(const char* pszDatabaseName);
    DB_CTree(const char* pszDatabaseName, int iKeyType, int iKeyLength, int iDataLength);
    ~DB_CTree() override;
    DB_CTree(const DB_CTree&) = delete;
    DB_CTree& operator=(const DB_CTree&) = delete;

    // A table's first step on its record file, as one step among processes:
    // opens it (with the key list when one is given) and, only when it does
    // not exist, creates it. An existing record file that cannot be opened is
    // left as it is (-1).
    int OpenOrCreate(KeyListStruct* list, const char* name, int iKeyType, int iKeyLength, int iDataLength);

    int Create(const char* name, const int iKeyType, const int iKeyLength, const int iDataLength) override;
    int Create(KeyListStruct* list, const char* name, const int iKeyType, const int iKeyLength,
               const int iDataLength) override;
    int Open(const char* name) override;
    int Open(KeyListStruct* list, const char* name) override;
    int Close() override;
    int Remove() override;
    char* FindWild(char* pszKey, char* pszWildStr) override;
    int Find(const char* key) override;
    int FindGTE(const char* key) override;
    int Find(const float key) override;
    int Find(const int key) override;
    int Find(const long key) override;
    int Next() override;
    int Previous() override;
    int First() override;
    int Last() override;
    int Read(void* pvDatum, const int iDatumSize) override;
    int Read(char* pszKey, const int iKeySize, void* pvDatum, const int iDatumSize) override;
    int Read(float* pKey, void* pvDatum, const int iDatumSize) override;
    int Read(int* pKey, void* pvDatum, const int iDatumSize) override;
    int Read(long* pKey, void* pvDatum, const int iDatumSize) override;
    int Write(const void* pvDatum, const int iDatumSize) override;
    int Write(const char* pszKey, const int iKeyLength, const void* pvDatum, const int iDatumSize) override;
    int Write(const float key, const void* pvDatum, const int iDatumSize) override;
    int Write(const int key, const void* pvDatum, const int iDatumSize) override;
    int Write(const long key, const void* pvDatum, const int iDatumSize) override;
    int Append(const char* key, const void* pvDatum, const int iDatumSize) override;
    int Append(int iForDifOnly, const char* key, const void* pvDatum, const int iDatumSize) override;
    int Append(const float key, const void* pvDatum, const int iDatumSize) override;
    int Append(const int key, const void* pvDatum, const int iDatumSize) override;
    int Append(const long key, const void* pvDatum, const int iDatumSize) override;
    int Update(const char* key, const void* pvDatum, const int iDatumSize) override;
    int Update(int iForDifOnly, const char* key, const void* pvDatum, const int iDatumSize) override;
    int Update(const float key, const void* pvDatum, const int iDatumSize) override;
    int Update(const int key, const void* pvDatum, const int iDatumSize) override;
    int Update(const long key, const void* pvDatum, const int iDatumSize) override;
    int Delete() override;
    int Delete(const char* key) override;
    int Delete(const KeyListStruct* list, const char* key) override;
    int Goto(const long pos) override;
    long RecordNumber() override;
    long RecordCount() override;

    static const short m_MaxBuffers = 10;
    static const short m_MaxFiles = 20;
    static const short m_MaxSectors = 8;
    static const short m_ExtendSize = 4096;

private:
    // A key made for the kit: m_KeyLength bytes, zero-padded, plus a zero.
    struct KeyBuffer {
        unsigned char bytes[512];
    };
    bool _MakeTextKey(const char* key, KeyBuffer& buffer) const;
    bool _MakeNumericKey(const void* pvValue, KeyBuffer& buffer) const;
    // The file steps proper; the callers hold the record file's lock.
    int _CreateFiles(const RecordFolder& folder, KeyListStruct* list, const char* name, int iKeyType,
                     int iKeyLength, int iDataLength);
    int _MakeFiles(KeyListStruct* list, const std::string& base, const std::string& scratch, int iKitKeyLength,
                   int iKitKeyType);
    int _OpenFiles(KeyListStruct* list, const char* name);
    void _RemoveFiles(const RecordFolder& folder);
    int _FindKey(const KeyBuffer& key, int iCompareLength, bool bExact);
    int _Move(long (*move)(short, void*, int));
    int _ReadKeyThenRecord(void* pvKey, int iKeySize, void* pvDatum, int iDatumSize);
    int _AppendKey(const KeyBuffer& key, const void* pvDatum, int iDatumSize);
    int _AppendNumeric(const void* pvValue, const void* pvDatum, int iDatumSize);
    int _AppendDif(int iForDifOnly, const char* key, const void* pvDatum, int iDatumSize);
    template <typename Key>
    int _UpdateNumeric(Key key, const void* pvDatum, int iDatumSize);
    // An update whose record already holds the bytes it would write is done
    // as the record stands: found and read as any reader reads, without the
    // writers' turn the update's own find takes. True when so (the record is
    // then the current one, as after the update).
    template <typename Lookup>
    bool _AlreadyHolds(Lookup find, const void* pvDatum, int iDatumSize);
    // In a group the update's find is its operation's own: the record found
    // is rewritten (rewrite()) only when it does not hold the bytes already.
    template <typename Rewrite>
    int _RewriteUnlessHeld(const void* pvDatum, int iDatumSize, Rewrite rewrite);
    // True when the current record holds the bytes, and no more.
    bool _CurrentHolds(const void* pvDatum, int iDatumSize);
    int _RewriteDif(const void* pvDatum, int iDatumSize);
    int _DeleteKeyed(const char* key, bool bListForm);
    int _DeleteRecordOf(const char* key, bool bListForm);
    void _RemoveValueEntry(const unsigned char* pStoredDif, long pos, bool bListForm);
    std::string _ValueIndexName(const char* name, const KeyListStruct* list) const;

    long m_lCurrentRecord = 1;
    short m_KeyLength = 0;
    std::string m_strDatabaseName;  // empty: no name
    short m_DB = -1;
    short m_IDX = -1;
    short m_IDX2 = -1;
    short m_DataLength = 0;
    std::vector<unsigned char> m_heldRecord;  // _CurrentHolds's reads

    static int m_iReferenceCount;
};
