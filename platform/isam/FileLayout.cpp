/*
 * Tells which build's layout a record file has, opens its parts, and reads and writes their meta
 * values. Read or Make comes first, since either one opens the layout handle that the later calls
 * use. Read fills the map of parts from the layout's entries, AddPart extends it, and Find answers
 * from it without touching the file. Meta values pass through one fixed byte form in both
 * directions. Errors of LMDB become a Reading in Read and are returned as codes elsewhere.
 */
#include "FileLayout.h"

#include "Entries.h"

#include "platform/bytes/ByteOrder.h"

#include <cstring>

namespace isam {
namespace {

// The result points into the string's own bytes, so the string must outlive it and stay unchanged
// meanwhile.
MDB_val Text(const std::string& text) { return MDB_val{text.size(), const_cast<char*>(text.data())}; }

// Anything in the main database of a file without a layout is an earlier
// build's (its meta record, its records or its named databases); a file with
// nothing in it is one whose making never committed. The first key of an
// earlier build's main database, in any order, is its meta record's (eight
// zero bytes) or the name of one of its databases.
FileLayout::Reading WithoutLayout(MDB_txn* txn)
{
    MDB_dbi main = 0;
    MDB_cursor* cursor = nullptr;
    if (mdb_dbi_open(txn, nullptr, 0, &main) != 0 || mdb_cursor_open(txn, main, &cursor) != 0)
        return FileLayout::Reading::Unreadable;
    MDB_val k{}, v{};
    const int rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST);
    // The key and value point into the transaction's pages, not into the cursor, so they stay
    // readable after this.
    mdb_cursor_close(cursor);
    if (rc != 0)
        return FileLayout::Reading::Unreadable;
    const unsigned char zeros[k_PositionSize] = {};
    // The value's size tells the builds apart: 33 + 8 = 41 bytes ends with a protocol number,
    // while 33 bytes, or a database's name as key, means no lock file.
    const bool bMetaWithProtocol = k.mv_size == k_PositionSize && std::memcmp(k.mv_data, zeros, k_PositionSize) == 0 &&
                                   v.mv_size == k_MetaValuesSize + 8;
    return bMetaWithProtocol ? FileLayout::Reading::OtherProtocol : FileLayout::Reading::EarlierWithoutLockFile;
}

bool DecodeMeta(const MDB_val& data, MetaValues& meta)
{
    // The size is tested first because ReadMetaValues reads 33 bytes without a check of its own.
    return data.mv_size == k_MetaValuesSize && ReadMetaValues(static_cast<const unsigned char*>(data.mv_data), meta);
}

}  // namespace

// The numbers start at bytes 1, 9, 17 and 25, the last ending at 33. The fields are filled even
// when the answer is false, so a caller must not use them then.
bool ReadMetaValues(const unsigned char* p, MetaValues& meta)
{
    meta.cKind = static_cast<char>(p[0]);
    meta.keyLength = byteorder::GetBe64(p + 1);
    meta.keyType = byteorder::GetBe64(p + 9);
    meta.dataLength = byteorder::GetBe64(p + 17);
    meta.next = byteorder::GetBe64(p + 25);
    return (meta.cKind == 'D' || meta.cKind == 'I') && meta.keyLength <= static_cast<uint64_t>(k_MaxKeyLength);
}

FileLayout::Reading FileLayout::Read(MDB_txn* txn)
{
    const int rc = mdb_dbi_open(txn, k_szLayoutName, 0, &m_layout);
    if (rc == MDB_NOTFOUND || rc == MDB_INCOMPATIBLE)
        return WithoutLayout(txn);
    if (rc != 0)
        return Reading::Unreadable;
    std::string protocolKey = k_szProtocolKey;
    MDB_val key = Text(protocolKey);
    MDB_val data{};
    if (mdb_get(txn, m_layout, &key, &data) != 0 || data.mv_size != 8)
        return Reading::Unreadable;
    // Settled before any part is decoded, so entries of another protocol are never taken for meta
    // values.
    if (byteorder::GetBe64(static_cast<const unsigned char*>(data.mv_data)) != k_Protocol)
        return Reading::OtherProtocol;

    MDB_cursor* cursor = nullptr;
    if (mdb_cursor_open(txn, m_layout, &cursor) != 0)
        return Reading::Unreadable;
    Reading reading = Reading::Read;
    int rcStep = mdb_cursor_get(cursor, &key, &data, MDB_FIRST);
    for (; rcStep == 0 && reading == Reading::Read; rcStep = mdb_cursor_get(cursor, &key, &data, MDB_NEXT)) {
        // Copied because LMDB's keys carry no closing zero, which opening a database by name
        // needs.
        const std::string name(static_cast<const char*>(key.mv_data), key.mv_size);
        if (name == k_szProtocolKey)
            continue;
        MetaValues meta;
        // Without MDB_CREATE, an entry whose database is absent fails here and makes the whole
        // file unreadable.
        if (!DecodeMeta(data, meta) || OpenPart(txn, name, 0, meta) != 0)
            reading = Reading::Unreadable;
    }
    mdb_cursor_close(cursor);
    // Only MDB_NOTFOUND marks the layout's end. After a bad part the loop has stepped once more,
    // and either outcome of that step still gives Unreadable.
    return rcStep == MDB_NOTFOUND ? reading : Reading::Unreadable;
}

int FileLayout::Make(MDB_txn* txn)
{
    int rc = mdb_dbi_open(txn, k_szLayoutName, MDB_CREATE, &m_layout);
    if (rc != 0)
        return rc;
    unsigned char protocol[8];
    byteorder::PutBe64(protocol, k_Protocol);
    std::string protocolKey = k_szProtocolKey;
    MDB_val key = Text(protocolKey);
    MDB_val data{sizeof protocol, protocol};
    return mdb_put(txn, m_layout, &key, &data, 0);
}

int FileLayout::OpenPart(MDB_txn* txn, const std::string& name, unsigned flags, const MetaValues& meta)
{
    Part part;
    part.meta = meta;
    // LMDB keeps a comparison function with the open handle, not in the file, so an index needs it
    // set at every open, before its entries are touched.
    int rc = mdb_dbi_open(txn, name.c_str(), flags, &part.dbi);
    // An index keeps its entries in the order of its zero-padded keys; a data
    // file's big-endian positions are in LMDB's own order.
    if (rc == 0 && meta.cKind == 'I')
        rc = mdb_set_compare(txn, part.dbi, CompareKeys);
    if (rc == 0)
        m_parts[name] = part;
    return rc;
}

int FileLayout::AddPart(MDB_txn* txn, const std::string& name, const MetaValues& meta)
{
    // A part called "protocol" would overwrite the protocol's entry with its meta values, and one
    // called "layout" would share the layout's own database.
    if (name.empty() || name == k_szProtocolKey || name == k_szLayoutName)
        return EINVAL;
    std::string held = name;
    MDB_val key = Text(held);
    MDB_val data{};
    if (m_parts.count(name) != 0 || mdb_get(txn, m_layout, &key, &data) == 0)
        return MDB_KEYEXIST;
    // The part enters the map before its meta values are written or anything is committed, so
    // ForgetPart must follow a failure.
    const int rc = OpenPart(txn, name, MDB_CREATE, meta);
    return rc == 0 ? WriteMeta(txn, name, meta) : rc;
}

const Part* FileLayout::Find(const std::string& name) const
{
    auto it = m_parts.find(name);
    return it != m_parts.end() ? &it->second : nullptr;
}

// Changes the file only: the values that Find shows stay as they were when the part was opened.
int FileLayout::WriteMeta(MDB_txn* txn, const std::string& name, const MetaValues& meta) const
{
    unsigned char bytes[k_MetaValuesSize];
    bytes[0] = static_cast<unsigned char>(meta.cKind);
    byteorder::PutBe64(bytes + 1, meta.keyLength);
    byteorder::PutBe64(bytes + 9, meta.keyType);
    byteorder::PutBe64(bytes + 17, meta.dataLength);
    byteorder::PutBe64(bytes + 25, meta.next);
    std::string held = name;
    MDB_val key = Text(held);
    MDB_val data{sizeof bytes, bytes};
    return mdb_put(txn, m_layout, &key, &data, 0);
}

int FileLayout::ReadMeta(MDB_txn* txn, const std::string& name, MetaValues& meta) const
{
    std::string held = name;
    MDB_val key = Text(held);
    MDB_val data{};
    const int rc = mdb_get(txn, m_layout, &key, &data);
    if (rc != 0)
        return rc;
    return DecodeMeta(data, meta) ? 0 : MDB_CORRUPTED;
}

}  // namespace isam
