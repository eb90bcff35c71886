#include "IsamStore.h"

#include "IsamKit.h"

#include "platform/bytes/ByteOrder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace isam {
namespace {

MDB_val Val(const void* p, size_t n) { return MDB_val{n, const_cast<void*>(p)}; }

struct PositionKey {
    explicit PositionKey(long pos) { byteorder::PutBe64(bytes, static_cast<uint64_t>(pos)); }
    MDB_val val() { return Val(bytes, sizeof bytes); }
    unsigned char bytes[8];
};

// The identity of an open folder, or of none.
std::pair<dev_t, ino_t> FolderIdentity(int iFolder)
{
    struct stat st {};
    if (fstat(iFolder, &st) != 0 || !S_ISDIR(st.st_mode))
        return {};
    return {st.st_dev, st.st_ino};
}

// The last transaction committed to the environment by any process (read
// from the meta pages in the map: no system call).
uint64_t LastCommitted(MDB_env* env)
{
    MDB_envinfo info{};
    return mdb_env_info(env, &info) == 0 ? info.me_last_txnid : 0;
}

// Steps to the first record or entry, past the meta record before them.
int FirstEntry(MDB_cursor* cursor, MDB_val& k, MDB_val& v)
{
    const int rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST);
    return rc == 0 && IsMetaKey(k) ? mdb_cursor_get(cursor, &k, &v, MDB_NEXT) : rc;
}

}  // namespace

Store::Store(MDB_env* env, std::unique_ptr<LockFile> lockFile, std::unique_ptr<WritersLock> writers, int iFolder,
             std::string leaf)
    : m_env(env), m_lockFile(std::move(lockFile)), m_writers(std::move(writers)), m_iFolder(iFolder),
      m_leaf(std::move(leaf)), m_folderId(FolderIdentity(iFolder))
{
}

Store::~Store()
{
    // In a child of fork the read transaction is left alone: ending it would
    // free the parent's slot, which the child shares in the table.
    if (!m_bInChild) {
        if (m_pReadCursor != nullptr)
            mdb_cursor_close(m_pReadCursor);
        if (m_pReadTxn != nullptr)
            mdb_txn_abort(m_pReadTxn);
    }
    mdb_env_close(m_env);
    // The lock file's own descriptor only now (see LockFile.h).
    if (m_bLeaveNothingBeside)
        m_lockFile->RemoveIfMade();
    m_lockFile.reset();
    close(m_iFolder);
    ForgetClosedStores();
}

void Store::ForgetInChild()
{
    m_bInChild = true;
    m_lockFile->ForgetInChild();
    m_writers->ForgetInChild();
}

// ---------------------------------------------------------------------------
// Transactions: one per call, never kept open between calls.

// Takes the process's slot of the table of readers with its first read
// transaction, once the slots of processes that have ended are freed (their
// commits no longer kept from reuse): the table's reader mutex is taken only
// in the table's turn, so that no two processes ever wait on it.
bool Store::TakeReaderSlot()
{
    SlotsTurn turn(*m_lockFile);
    int iCleared = 0;
    if (!turn.held() || mdb_reader_check(m_env, &iCleared) != 0 ||
        mdb_txn_begin(m_env, nullptr, MDB_RDONLY, &m_pReadTxn) != 0) {
        m_pReadTxn = nullptr;
        return false;
    }
    return true;
}

// Frees the slots of the table that processes now ended still hold (their
// commits kept from reuse); true when there were any.
bool Store::ClearDeadReaders()
{
    SlotsTurn turn(*m_lockFile);
    int iCleared = 0;
    return turn.held() && mdb_reader_check(m_env, &iCleared) == 0 && iCleared > 0;
}

// Starts the reused read transaction; false (and none started) when LMDB
// refuses. A slot that was taken from the process (its readers thought
// ended) is taken anew.
bool Store::StartReadTxn()
{
    if (m_pReadTxn != nullptr && mdb_txn_renew(m_pReadTxn) == 0)
        return true;
    if (m_pReadTxn != nullptr) {
        if (m_pReadCursor != nullptr)
            mdb_cursor_close(m_pReadCursor);
        mdb_txn_abort(m_pReadTxn);
        m_pReadTxn = nullptr;
        m_pReadCursor = nullptr;
    }
    return TakeReaderSlot();
}

// A read starts at the commit the table shows as the last: one that never
// was (0, or past the newest meta page) shows a table overwritten in place,
// and nothing is read from it.
bool Store::BeginRead()
{
    if (!StartReadTxn())
        return false;
    const uint64_t txnid = mdb_txn_id(m_pReadTxn);
    if (txnid != 0 && txnid <= LastCommitted(m_env))
        return true;
    mdb_txn_reset(m_pReadTxn);
    if (!m_bSaidBrokenTable)
        std::fprintf(stderr, "%s%s: the table of readers was overwritten while in use; reads are refused\n",
                     m_leaf.c_str(), k_szLockFileEnding);
    m_bSaidBrokenTable = true;
    return false;
}

template <typename Fn>
int Store::Read(Fn fn)
{
    if (!BeginRead())
        return ISAM_STORE_FAILED;
    const int iResult = fn(m_pReadTxn);
    mdb_txn_reset(m_pReadTxn);
    return iResult;
}

template <typename Fn>
int Store::WriteOnce(Fn& fn)
{
    MDB_txn* txn = nullptr;
    if (mdb_txn_begin(m_env, nullptr, 0, &txn) != 0)
        return ISAM_STORE_FAILED;
    const int iResult = fn(txn);
    if (iResult != 0) {
        mdb_txn_abort(txn);
        return iResult;
    }
    if (mdb_txn_commit(txn) != 0)
        return ISAM_STORE_FAILED;
    m_bCommitNotOnDisk = true;
    return 0;
}

// A write the store refused (a full map, most often: a reader's commit keeps
// its pages from reuse) is tried once more when slots of ended processes
// were holding commits.
template <typename Fn>
int Store::Write(Fn fn)
{
    WritersTurn turn(*m_writers);
    if (!turn.held() || !m_lockFile->Intact())
        return ISAM_STORE_FAILED;
    const int iResult = WriteOnce(fn);
    return iResult == ISAM_STORE_FAILED && ClearDeadReaders() ? WriteOnce(fn) : iResult;
}

FileLayout::Reading Store::ReadMeta()
{
    FileLayout::Reading reading = FileLayout::Reading::Unreadable;
    MetaValues meta;
    Read([&](MDB_txn* txn) {
        if (m_layout.Open(txn) == 0)
            reading = m_layout.ReadMeta(txn, meta);
        return 0;
    });
    const bool bValid =
        (meta.cKind == 'D' || meta.cKind == 'I') && meta.keyLength <= static_cast<uint64_t>(k_MaxKeyLength);
    if (reading == FileLayout::Reading::Read && !bValid)
        reading = FileLayout::Reading::Unreadable;
    m_records = m_layout.records();
    m_kind = meta.cKind == 'D' ? Kind::Data : Kind::Index;
    m_keyLength = static_cast<int>(meta.keyLength);
    return reading;
}

int Store::MakeMeta(const MetaValues& meta)
{
    const int iResult = Write([&](MDB_txn* txn) {
        return m_layout.Open(txn) == 0 && m_layout.WriteMeta(txn, meta) == 0 ? 0 : static_cast<int>(ISAM_STORE_FAILED);
    });
    m_records = m_layout.records();
    m_kind = meta.cKind == 'D' ? Kind::Data : Kind::Index;
    m_keyLength = static_cast<int>(meta.keyLength);
    return iResult;
}

// The next position: past the last record, and past every position the
// meta values' next one keeps (it is written only when the last record goes,
// so that its position is never given again).
int Store::AddRecord(const void* pvBuffer, size_t length, long& pos)
{
    return Write([&](MDB_txn* txn) {
        MetaValues meta;
        if (m_layout.ReadMeta(txn, meta) != FileLayout::Reading::Read)
            return static_cast<int>(ISAM_STORE_FAILED);
        uint64_t next = std::max<uint64_t>(meta.next, k_FirstPosition);
        MDB_cursor* cursor = nullptr;
        if (mdb_cursor_open(txn, m_records, &cursor) != 0)
            return static_cast<int>(ISAM_STORE_FAILED);
        MDB_val last{}, ignored{};
        const int rc = mdb_cursor_get(cursor, &last, &ignored, MDB_LAST);
        if (rc == 0 && last.mv_size == k_PositionSize)
            next = std::max(next, byteorder::GetBe64(static_cast<const unsigned char*>(last.mv_data)) + 1);
        pos = static_cast<long>(next);
        PositionKey key(pos);
        MDB_val k = key.val();
        MDB_val data = Val(pvBuffer, length);
        // The record goes after the last one, without a search.
        const int rcPut = (rc == 0 || rc == MDB_NOTFOUND) ? mdb_cursor_put(cursor, &k, &data, MDB_APPEND) : rc;
        mdb_cursor_close(cursor);
        return rcPut == 0 ? 0 : static_cast<int>(ISAM_STORE_FAILED);
    });
}

// An empty record: WRTVREC gives it its bytes later.
int Store::NewRecord(size_t /*length*/, long& pos) { return AddRecord("", 0, pos); }

namespace {

void CopyRecord(const void* pvRecord, size_t size, void* pvBuffer, size_t length)
{
    const size_t n = size < length ? size : length;
    std::memcpy(pvBuffer, pvRecord, n);
    if (n < length)
        std::memset(static_cast<unsigned char*>(pvBuffer) + n, 0, length - n);
}

}  // namespace

int Store::ReadRecord(long pos, void* pvBuffer, size_t length)
{
    if (pos < k_FirstPosition)
        return ISAM_NO_RECORD;
    // Nothing committed since the last read of this record (the newer meta
    // page still shows the transaction it was read in): it is unchanged, and
    // copied without a transaction.
    if (pos == m_lReadPos && LastCommitted(m_env) == m_uReadTxnId) {
        CopyRecord(m_readRecord.data(), m_readRecord.size(), pvBuffer, length);
        return 0;
    }
    return Read([&](MDB_txn* txn) {
        m_lReadPos = 0;
        PositionKey key(pos);
        MDB_val k = key.val();
        MDB_val data{};
        if (mdb_get(txn, m_records, &k, &data) != 0)
            return static_cast<int>(ISAM_NO_RECORD);
        CopyRecord(data.mv_data, data.mv_size, pvBuffer, length);
        m_readRecord.assign(static_cast<const unsigned char*>(data.mv_data), data.mv_size);
        m_lReadPos = pos;
        m_uReadTxnId = mdb_txn_id(txn);
        return 0;
    });
}

int Store::WriteRecord(long pos, const void* pvBuffer, size_t length)
{
    if (pos < k_FirstPosition)
        return ISAM_NO_RECORD;
    // A record written again with the bytes it holds changes nothing, and
    // nothing is committed: a feed's update rewrites every record of a
    // station, most of them unchanged, and each commit waits for the disk.
    bool bUnchanged = false;
    Read([&](MDB_txn* txn) {
        PositionKey key(pos);
        MDB_val k = key.val();
        MDB_val held{};
        bUnchanged = mdb_get(txn, m_records, &k, &held) == 0 && held.mv_size == length &&
                     (length == 0 || std::memcmp(held.mv_data, pvBuffer, length) == 0);
        return 0;
    });
    if (bUnchanged)
        return 0;
    return Write([&](MDB_txn* txn) {
        PositionKey key(pos);
        MDB_val k = key.val();
        MDB_val old{};
        if (mdb_get(txn, m_records, &k, &old) != 0)
            return static_cast<int>(ISAM_NO_RECORD);
        MDB_val data = Val(pvBuffer, length);
        return mdb_put(txn, m_records, &k, &data, 0) == 0 ? 0 : static_cast<int>(ISAM_STORE_FAILED);
    });
}

int Store::DeleteRecord(long pos)
{
    if (pos < k_FirstPosition)
        return ISAM_NO_RECORD;
    return Write([&](MDB_txn* txn) {
        PositionKey key(pos);
        MDB_val k = key.val();
        const int rc = mdb_del(txn, m_records, &k, nullptr);
        if (rc == MDB_NOTFOUND)
            return static_cast<int>(ISAM_NO_RECORD);
        // A position past the kept next one may be the last: kept instead.
        MetaValues meta;
        if (rc != 0 || m_layout.ReadMeta(txn, meta) != FileLayout::Reading::Read)
            return static_cast<int>(ISAM_STORE_FAILED);
        if (meta.next > static_cast<uint64_t>(pos))
            return 0;
        meta.next = static_cast<uint64_t>(pos) + 1;
        return m_layout.WriteMeta(txn, meta) == 0 ? 0 : static_cast<int>(ISAM_STORE_FAILED);
    });
}

int Store::AddEntry(const ByteString& entry)
{
    return Write([&](MDB_txn* txn) {
        MDB_val k = Val(entry.data(), entry.size());
        MDB_val empty = Val("", 0);
        const int rc = mdb_put(txn, m_records, &k, &empty, MDB_NOOVERWRITE);
        if (rc == MDB_KEYEXIST)
            return static_cast<int>(ISAM_KEY_EXISTS);
        return rc == 0 ? 0 : static_cast<int>(ISAM_STORE_FAILED);
    });
}

int Store::DeleteEntry(const ByteString& entry)
{
    MDB_val k = Val(entry.data(), entry.size());
    if (IsMetaKey(k))
        return ISAM_KEY_NOT_FOUND;
    return Write([&](MDB_txn* txn) {
        const int rc = mdb_del(txn, m_records, &k, nullptr);
        if (rc == MDB_NOTFOUND)
            return static_cast<int>(ISAM_KEY_NOT_FOUND);
        return rc == 0 ? 0 : static_cast<int>(ISAM_STORE_FAILED);
    });
}

int Store::DeleteEntriesOf(long pos)
{
    return Write([&](MDB_txn* txn) {
        MDB_cursor* cursor = nullptr;
        if (mdb_cursor_open(txn, m_records, &cursor) != 0)
            return static_cast<int>(ISAM_STORE_FAILED);
        bool bDeleted = false;
        MDB_val k{}, v{};
        int rc = FirstEntry(cursor, k, v);
        while (rc == 0) {
            const ByteString entry(static_cast<const unsigned char*>(k.mv_data), k.mv_size);
            if (EntryPosition(entry) == pos) {
                if (mdb_cursor_del(cursor, 0) != 0)
                    break;
                bDeleted = true;
                rc = mdb_cursor_get(cursor, &k, &v, MDB_GET_CURRENT);
                if (rc == MDB_NOTFOUND || rc == EINVAL)  // deleted the last entry
                    break;
                continue;
            }
            rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT);
        }
        mdb_cursor_close(cursor);
        return bDeleted ? 0 : static_cast<int>(ISAM_KEY_NOT_FOUND);
    });
}

namespace {

MDB_val EntryVal(const ByteString& entry) { return Val(entry.data(), entry.size()); }

}  // namespace

// Runs one cursor step sequence in a read transaction and copies the entry it
// ends on. The cursor is kept with the reused read transaction and renewed
// with it.
template <typename Steps>
int Store::Seek(ByteString& found, Steps steps)
{
    return Read([&](MDB_txn* txn) {
        const int rcCursor = m_pReadCursor != nullptr ? mdb_cursor_renew(txn, m_pReadCursor)
                                                      : mdb_cursor_open(txn, m_records, &m_pReadCursor);
        if (rcCursor != 0)
            return static_cast<int>(ISAM_STORE_FAILED);
        MDB_val k{}, v{};
        int rc = steps(m_pReadCursor, k, v);
        // Before the first entry lies only the meta record.
        if (rc == 0 && IsMetaKey(k))
            rc = MDB_NOTFOUND;
        if (rc == 0)
            found.assign(static_cast<const unsigned char*>(k.mv_data), k.mv_size);
        if (rc == MDB_NOTFOUND)
            return static_cast<int>(ISAM_KEY_NOT_FOUND);
        return rc == 0 ? 0 : static_cast<int>(ISAM_STORE_FAILED);
    });
}

int Store::SeekAtLeast(const ByteString& target, ByteString& found)
{
    return Seek(found, [&](MDB_cursor* c, MDB_val& k, MDB_val& v) {
        k = EntryVal(target);
        const int rc = mdb_cursor_get(c, &k, &v, MDB_SET_RANGE);
        return rc == 0 && IsMetaKey(k) ? mdb_cursor_get(c, &k, &v, MDB_NEXT) : rc;
    });
}

int Store::SeekAfter(const ByteString& current, ByteString& found)
{
    return Seek(found, [&](MDB_cursor* c, MDB_val& k, MDB_val& v) {
        k = EntryVal(current);
        int rc = mdb_cursor_get(c, &k, &v, MDB_SET_RANGE);
        const MDB_val at = EntryVal(current);
        if (rc == 0 && CompareKeys(&k, &at) == 0)
            rc = mdb_cursor_get(c, &k, &v, MDB_NEXT);
        return rc;
    });
}

int Store::SeekBefore(const ByteString& current, ByteString& found)
{
    return Seek(found, [&](MDB_cursor* c, MDB_val& k, MDB_val& v) {
        k = EntryVal(current);
        const int rc = mdb_cursor_get(c, &k, &v, MDB_SET_RANGE);
        if (rc == MDB_NOTFOUND)
            return mdb_cursor_get(c, &k, &v, MDB_LAST);
        return rc == 0 ? mdb_cursor_get(c, &k, &v, MDB_PREV) : rc;
    });
}

int Store::SeekFirst(ByteString& found)
{
    return Seek(found, [](MDB_cursor* c, MDB_val& k, MDB_val& v) { return FirstEntry(c, k, v); });
}

int Store::SeekLast(ByteString& found)
{
    return Seek(found, [](MDB_cursor* c, MDB_val& k, MDB_val& v) { return mdb_cursor_get(c, &k, &v, MDB_LAST); });
}

// The file's data is synced with each commit; its last meta page only here
// (or with its next commit).
int Store::Flush()
{
    if (!m_bCommitNotOnDisk)
        return 0;
    if (mdb_env_sync(m_env, 1) != 0)
        return ISAM_STORE_FAILED;
    m_bCommitNotOnDisk = false;
    return 0;
}

}  // namespace isam
