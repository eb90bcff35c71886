// The flat record file: one binary file holding a 28-byte header and records
// of one fixed length (a deleted flag, the key field, the data field), behind
// the record-database interface. Records are found by walking the file from
// the first record; every operation rereads the header, so several objects
// or processes on one file see the file's own record count. Each writing
// operation holds an advisory lock on the file from its header read to its
// header write, so concurrent writers never lose each other's records.
//
// A key is stored with its NUL when it is shorter than the key field, and cut
// at the field's length (without NUL) otherwise; a key read copies at most
// the key length into the caller's buffer, so a full-length key comes back
// whole and without NUL. A write of the data field alone replaces the whole
// field: the caller's bytes (at most the data length) followed by zero bytes,
// so nothing of the record's earlier data remains after them.
#pragma once

#include "foundation/core/VekPaths.h"
#include "foundation/db/DB_Base.h"

#include <cstdint>
#include <string>

using db_bool = bool;

// Result codes of the flat record file beyond those of the record layer.
inline constexpr int k_iRawNoRecord = -4;     // no (further) live record
inline constexpr int k_iRawWriteFailed = -6;  // the header or a record cannot be written

// An open file read and written at explicit positions; closed with the object.
class RawFile {
public:
    RawFile() = default;
    ~RawFile() { Close(); }
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;

    // Opens the plain file at the path (no link, FIFO or device there).
    bool OpenExisting(const vek::DiskPath& file);
    // Makes the file empty, anew when a link or another file's name stands
    // at the path, so nothing behind the name is emptied.
    bool CreateEmpty(const vek::DiskPath& file);
    void Close();
    bool IsOpen() const { return m_iFd >= 0; }

    // Whole transfers only: false when fewer bytes than asked were moved.
    bool ReadAt(int64_t lOffset, void* pv, size_t n) const;
    bool WriteAt(int64_t lOffset, const void* pv, size_t n) const;

    // Advisory lock held by writers over their read-modify-write of the file.
    bool Lock() const;
    void Unlock() const;

private:
    int m_iFd = -1;
};

class DB_Raw : public DB_Base {
public:
    struct header_t {
        uint32_t m_Signature;
        uint16_t m_Version;
        uint16_t m_HeaderLength;
        uint32_t m_CreationTime;
        uint32_t m_UpdateTime;
        int32_t m_RecordCount;   // deleted records included
        int32_t m_RecordLength;  // flag byte + key length + data length
        int32_t m_KeyLength;
    };

    static constexpr uint32_t k_ulSignature = 0xDEADBEEF;
    static constexpr uint16_t k_uVersion = 256;
    static constexpr int k_iHeaderLength = 28;

    DB_Raw();
    explicit DB_Raw(const char* pszDatabaseName);
    DB_Raw(const char* pszDatabaseName, int iKeyType, int iKeyLength, int iDataLength);
    ~DB_Raw() override;
    DB_Raw(const DB_Raw&) = delete;
    DB_Raw& operator=(const DB_Raw&) = delete;

    // True when something stands at that name (a link there counts, not
    // what it leads to; the key list is not used).
    static bool Exists(const char* name, const KeyListStruct* list);

    // A table's first step on its file: opens it and, only when no file of
    // that name exists, creates it. Unlike the keyed record file, the step
    // takes no lock between processes.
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

private:
    // A key as the caller gave it: a text, or a number's 4 big-endian bytes.
    struct KeyImage {
        enum Kind { k_Text, k_Int, k_Float } eKind;
        const char* pszText;
        unsigned char bytes[4];
    };
    static KeyImage _TextKey(const char* key);
    static KeyImage _IntKey(int32_t value);
    static KeyImage _FloatKey(float value);

    int _Opened(int iResult, const char* name);
    int _ReadHeader();
    int _WriteHeader();
    int _DataLength() const { return m_Header.m_RecordLength - m_Header.m_KeyLength - 1; }
    int64_t _RecordOffset(int32_t n) const
    {
        return k_iHeaderLength + static_cast<int64_t>(n - 1) * m_Header.m_RecordLength;
    }
    bool _HasCurrent() const { return m_CurrentRecord >= 1 && m_CurrentRecord <= m_Header.m_RecordCount; }
    int _IsLive(int32_t n, bool& bLive) const;
    int _Walk(int32_t iFrom, int iStep);
    int _KeyBytes(const KeyImage& key, size_t& n) const;
    bool _KeyMatches(const KeyImage& key, const unsigned char* pField, size_t n) const;
    int _Find(const KeyImage& key);
    int _ReadData(void* pvDatum, int iDatumSize);
    int _WriteData(const void* pvDatum, int iDatumSize);
    int _WriteRecord(int32_t n, const KeyImage& key, const void* pvDatum, int iDatumSize);
    int _Append(const KeyImage& key, const void* pvDatum, int iDatumSize);
    int _Update(const KeyImage& key, const void* pvDatum, int iDatumSize);
    int _WriteKeyed(const KeyImage& key, const void* pvDatum, int iDatumSize);
    int _ReadNumber(unsigned char* bytes, void* pvDatum, int iDatumSize);

    header_t m_Header{};
    std::string m_pszDatabaseName;  // the file in use; empty: none
    int32_t m_CurrentRecord = 1;
    db_bool m_bInitialized = false;
    RawFile m_File;
};
