#include "FileLayout.h"

#include "Entries.h"

#include "platform/bytes/ByteOrder.h"

#include <cstring>

namespace isam {
namespace {

// The meta record: the kind, then the five numbers big-endian.
constexpr size_t k_MetaRecordSize = 1 + 5 * 8;
const unsigned char k_MetaKey[k_PositionSize] = {};

MDB_val MetaKey() { return MDB_val{sizeof k_MetaKey, const_cast<unsigned char*>(k_MetaKey)}; }

// A database an earlier build named in the main database of its files.
bool HasEarlierRecordsDatabase(MDB_txn* txn, MDB_dbi main)
{
    MDB_val name{7, const_cast<char*>("records")};
    MDB_val ignored{};
    return mdb_get(txn, main, &name, &ignored) == 0;
}

}  // namespace

bool IsMetaKey(const MDB_val& key)
{
    return key.mv_size == k_PositionSize && std::memcmp(key.mv_data, k_MetaKey, k_PositionSize) == 0;
}

int FileLayout::Open(MDB_txn* txn)
{
    const int rc = mdb_dbi_open(txn, nullptr, 0, &m_records);
    return rc == 0 ? mdb_set_compare(txn, m_records, CompareKeys) : rc;
}

FileLayout::Reading FileLayout::ReadMeta(MDB_txn* txn, MetaValues& values) const
{
    MDB_val key = MetaKey();
    MDB_val data{};
    const int rc = mdb_get(txn, m_records, &key, &data);
    if (rc == MDB_NOTFOUND)
        return HasEarlierRecordsDatabase(txn, m_records) ? Reading::OtherProtocol : Reading::Unreadable;
    if (rc != 0)
        return Reading::Unreadable;
    // A shorter meta record is an earlier build's, without the protocol.
    if (data.mv_size != k_MetaRecordSize)
        return Reading::OtherProtocol;
    const auto* p = static_cast<const unsigned char*>(data.mv_data);
    values.cKind = static_cast<char>(p[0]);
    values.keyLength = byteorder::GetBe64(p + 1);
    values.keyType = byteorder::GetBe64(p + 9);
    values.dataLength = byteorder::GetBe64(p + 17);
    values.next = byteorder::GetBe64(p + 25);
    values.protocol = byteorder::GetBe64(p + 33);
    return values.protocol == k_Protocol ? Reading::Read : Reading::OtherProtocol;
}

int FileLayout::WriteMeta(MDB_txn* txn, const MetaValues& values) const
{
    unsigned char bytes[k_MetaRecordSize];
    bytes[0] = static_cast<unsigned char>(values.cKind);
    byteorder::PutBe64(bytes + 1, values.keyLength);
    byteorder::PutBe64(bytes + 9, values.keyType);
    byteorder::PutBe64(bytes + 17, values.dataLength);
    byteorder::PutBe64(bytes + 25, values.next);
    byteorder::PutBe64(bytes + 33, values.protocol);
    MDB_val key = MetaKey();
    MDB_val data{sizeof bytes, bytes};
    return mdb_put(txn, m_records, &key, &data, 0);
}

}  // namespace isam
