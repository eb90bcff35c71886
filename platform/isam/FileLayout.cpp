#include "FileLayout.h"

#include "IsamStore.h"

#include "platform/bytes/ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace isam {
namespace {

const char k_szMetaDb[] = "meta";
const char k_szRecordsDb[] = "records";

// An earlier build's meta records, by name.
const char k_szKindKey[] = "kind";
const char k_szKeyLengthKey[] = "keylength";
const char k_szKeyTypeKey[] = "keytype";
const char k_szDataLengthKey[] = "datalength";
const char k_szNextKey[] = "next";

// This build's meta record: the kind, then the four numbers big-endian.
constexpr size_t k_MetaRecordSize = 1 + 4 * 8;
const unsigned char k_MetaKey[k_PositionSize] = {};

MDB_val Val(const void* p, size_t n) { return MDB_val{n, const_cast<void*>(p)}; }

MDB_val TextVal(const char* psz) { return Val(psz, std::strlen(psz)); }

int PutNamedNumber(MDB_txn* txn, MDB_dbi meta, const char* pszKey, uint64_t value)
{
    unsigned char bytes[8];
    byteorder::PutBe64(bytes, value);
    MDB_val key = TextVal(pszKey);
    MDB_val data = Val(bytes, sizeof bytes);
    return mdb_put(txn, meta, &key, &data, 0);
}

int GetNamedNumber(MDB_txn* txn, MDB_dbi meta, const char* pszKey, uint64_t& value)
{
    MDB_val key = TextVal(pszKey);
    MDB_val data{};
    const int rc = mdb_get(txn, meta, &key, &data);
    if (rc != 0)
        return rc;
    if (data.mv_size != 8)
        return MDB_CORRUPTED;
    value = byteorder::GetBe64(static_cast<const unsigned char*>(data.mv_data));
    return 0;
}

}  // namespace

bool IsMetaKey(const MDB_val& key)
{
    return key.mv_size == k_PositionSize && std::memcmp(key.mv_data, k_MetaKey, k_PositionSize) == 0;
}

int FileLayout::Open(MDB_txn* txn, bool bMake)
{
    MDB_dbi main = 0;
    int rc = mdb_dbi_open(txn, nullptr, 0, &main);
    if (rc == 0)
        rc = mdb_set_compare(txn, main, CompareKeys);
    if (rc != 0)
        return rc;
    m_records = main;
    m_bEarlier = false;
    if (bMake)
        return 0;
    // Only an earlier build's file names databases in its main one.
    rc = mdb_dbi_open(txn, k_szRecordsDb, 0, &m_records);
    if (rc == MDB_NOTFOUND) {
        m_records = main;
        return 0;
    }
    if (rc == 0)
        rc = mdb_set_compare(txn, m_records, CompareKeys);
    if (rc == 0)
        rc = mdb_dbi_open(txn, k_szMetaDb, 0, &m_meta);
    m_bEarlier = rc == 0;
    return rc;
}

int FileLayout::ReadMeta(MDB_txn* txn, MetaValues& values) const
{
    if (m_bEarlier) {
        MDB_val kindKey = TextVal(k_szKindKey);
        MDB_val kind{};
        int rc = mdb_get(txn, m_meta, &kindKey, &kind);
        if (rc == 0 && kind.mv_size != 1)
            rc = MDB_CORRUPTED;
        if (rc == 0)
            values.cKind = *static_cast<const char*>(kind.mv_data);
        if (rc == 0)
            rc = GetNamedNumber(txn, m_meta, k_szKeyLengthKey, values.keyLength);
        if (rc == 0)
            rc = GetNamedNumber(txn, m_meta, k_szKeyTypeKey, values.keyType);
        if (rc == 0)
            rc = GetNamedNumber(txn, m_meta, k_szDataLengthKey, values.dataLength);
        // An earlier build's index keeps no next position.
        const int rcNext = rc == 0 ? GetNamedNumber(txn, m_meta, k_szNextKey, values.next) : rc;
        return rcNext == MDB_NOTFOUND && values.cKind == 'I' ? 0 : rcNext;
    }
    MDB_val key = Val(k_MetaKey, sizeof k_MetaKey);
    MDB_val data{};
    const int rc = mdb_get(txn, m_records, &key, &data);
    if (rc != 0)
        return rc;
    if (data.mv_size != k_MetaRecordSize)
        return MDB_CORRUPTED;
    const auto* p = static_cast<const unsigned char*>(data.mv_data);
    values.cKind = static_cast<char>(p[0]);
    values.keyLength = byteorder::GetBe64(p + 1);
    values.keyType = byteorder::GetBe64(p + 9);
    values.dataLength = byteorder::GetBe64(p + 17);
    values.next = byteorder::GetBe64(p + 25);
    return 0;
}

int FileLayout::WriteMeta(MDB_txn* txn, const MetaValues& values) const
{
    // Files are made only in this build's layout: of an earlier build's meta
    // records only a data file's next position ever changes.
    if (m_bEarlier)
        return values.cKind == 'D' ? PutNamedNumber(txn, m_meta, k_szNextKey, values.next) : 0;
    unsigned char bytes[k_MetaRecordSize];
    bytes[0] = static_cast<unsigned char>(values.cKind);
    byteorder::PutBe64(bytes + 1, values.keyLength);
    byteorder::PutBe64(bytes + 9, values.keyType);
    byteorder::PutBe64(bytes + 17, values.dataLength);
    byteorder::PutBe64(bytes + 25, values.next);
    MDB_val key = Val(k_MetaKey, sizeof k_MetaKey);
    MDB_val data = Val(bytes, sizeof bytes);
    return mdb_put(txn, m_records, &key, &data, 0);
}

}  // namespace isam
