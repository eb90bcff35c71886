#include "IsamStore.h"

#include "IsamKit.h"

#include "platform/bytes/ByteOrder.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace isam {
namespace {

// Address space reserved for a file; the file itself grows only as it fills.
constexpr size_t k_MapSize = size_t{4} << 30;
constexpr long k_FirstPosition = 2;

MDB_val Val(const void* p, size_t n) { return MDB_val{n, const_cast<void*>(p)}; }

struct PositionKey {
    explicit PositionKey(long pos) { byteorder::PutBe64(bytes, static_cast<uint64_t>(pos)); }
    MDB_val val() { return Val(bytes, sizeof bytes); }
    unsigned char bytes[8];
};

// Process-wide registry: one environment per file (device and inode).
struct Registry {
    std::mutex mutex;
    std::map<std::pair<dev_t, ino_t>, std::weak_ptr<Store>> stores;
};

// Never destroyed: the kit's open files leave it at process exit, after
// every other static object may already be gone.
Registry& TheRegistry()
{
    static Registry* pRegistry = new Registry;
    return *pRegistry;
}

// The identity of the open file, read from its descriptor so that it is the
// file the store holds, whatever the name meanwhile names.
bool FileIdentity(int fd, std::pair<dev_t, ino_t>& id)
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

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

// Opens the environment of the file open at fd, named leaf in the open
// folder; on success the caller owns *ppEnv. LMDB opens its files only by a
// path: it is handed the name through the folder's descriptor, so that it
// reaches the folder the caller opened whatever its name leads to now, and
// the file it opened must be the one at fd. LMDB opens no lock file
// (MDB_NOLOCK): nothing at "<leaf>-lock" is ever opened, made or written,
// whatever stands there. Its descriptor of the file is made close-on-exec
// like every other descriptor of the unit (LMDB leaves it inheritable); its
// second one, for the meta pages, it opens close-on-exec itself. The open
// reads the meta pages, and writes them into an empty file: the caller holds
// the writers' lock.
int OpenEnvironment(int iFolder, const std::string& leaf, int fd, MDB_env** ppEnv)
{
    MDB_env* env = nullptr;
    if (mdb_env_create(&env) != 0)
        return ISAM_STORE_FAILED;
    const std::string path = "/proc/self/fd/" + std::to_string(iFolder) + "/" + leaf;
    int rc = mdb_env_set_maxdbs(env, 2);
    if (rc == 0)
        rc = mdb_env_set_mapsize(env, k_MapSize);
    if (rc == 0)
        rc = mdb_env_open(env, path.c_str(), MDB_NOSUBDIR | MDB_NOSYNC | MDB_NOTLS | MDB_NOLOCK, 0664);
    mdb_filehandle_t opened = -1;
    std::pair<dev_t, ino_t> want, got;
    if (rc != 0 || mdb_env_get_fd(env, &opened) != 0 || fcntl(opened, F_SETFD, FD_CLOEXEC) != 0 ||
        !FileIdentity(fd, want) || !FileIdentity(opened, got) || want != got) {
        mdb_env_close(env);
        return ISAM_NO_FILE;
    }
    *ppEnv = env;
    return 0;
}

// Steps to the first record or entry, past the meta record before them.
int FirstEntry(MDB_cursor* cursor, MDB_val& k, MDB_val& v)
{
    const int rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST);
    return rc == 0 && IsMetaKey(k) ? mdb_cursor_get(cursor, &k, &v, MDB_NEXT) : rc;
}

void Register(int fd, const std::shared_ptr<Store>& store)
{
    std::pair<dev_t, ino_t> id;
    if (!FileIdentity(fd, id))
        return;
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.stores[id] = store;
}

}  // namespace

void MakeEntry(const void* pvKey, int keyLength, long pos, ByteString& entry)
{
    const auto* pKey = static_cast<const unsigned char*>(pvKey);
    size_t length = pKey != nullptr ? static_cast<size_t>(keyLength) : 0;
    // Most of a key's room is padding: passed eight bytes at a time.
    uint64_t word = 0;
    while (length >= sizeof word && (std::memcpy(&word, pKey + length - sizeof word, sizeof word), word == 0))
        length -= sizeof word;
    while (length > 0 && pKey[length - 1] == 0)
        --length;
    entry.resize(length + k_PositionSize);
    if (length > 0)
        std::memcpy(&entry[0], pKey, length);
    byteorder::PutBe64(&entry[length], static_cast<uint64_t>(pos));
}

namespace {

bool IsDatabaseName(const MDB_val& key) { return key.mv_size < k_PositionSize; }

}  // namespace

int CompareKeys(const MDB_val* pA, const MDB_val* pB)
{
    const auto* a = static_cast<const unsigned char*>(pA->mv_data);
    const auto* b = static_cast<const unsigned char*>(pB->mv_data);
    const bool bNameA = IsDatabaseName(*pA);
    const bool bNameB = IsDatabaseName(*pB);
    if (bNameA || bNameB) {
        if (bNameA != bNameB)
            return bNameA ? -1 : 1;
        const int c = std::memcmp(a, b, std::min(pA->mv_size, pB->mv_size));
        return c != 0 ? c : (pA->mv_size < pB->mv_size ? -1 : pA->mv_size > pB->mv_size ? 1 : 0);
    }
    const size_t aKey = pA->mv_size - k_PositionSize;
    const size_t bKey = pB->mv_size - k_PositionSize;
    const size_t common = std::min(aKey, bKey);
    const int c = std::memcmp(a, b, common);
    if (c != 0)
        return c;
    // The longer key's bytes past the shorter one meet the shorter one's
    // zero padding.
    const auto nonZero = [](unsigned char byte) { return byte != 0; };
    if (std::any_of(a + common, a + aKey, nonZero))
        return 1;
    if (std::any_of(b + common, b + bKey, nonZero))
        return -1;
    return std::memcmp(a + aKey, b + bKey, k_PositionSize);
}

long EntryPosition(const ByteString& entry)
{
    if (entry.size() < k_PositionSize)
        return 0;
    return static_cast<long>(byteorder::GetBe64(entry.data() + entry.size() - k_PositionSize));
}

// ---------------------------------------------------------------------------
// Transactions: one per call, never kept open between calls.

// A reader that LMDB keeps starting at a newer commit than the table shows
// (a writer between its commit and showing it) reads under the writers' lock
// after this many turns.
constexpr int k_iStartTurns = 3;

// Starts the reused read transaction; false (and none started) when LMDB
// refuses.
bool Store::StartReadTxn()
{
    const int rc =
        (m_pReadTxn == nullptr) ? mdb_txn_begin(m_env, nullptr, MDB_RDONLY, &m_pReadTxn) : mdb_txn_renew(m_pReadTxn);
    if (rc != 0 && m_pReadTxn != nullptr) {
        mdb_txn_abort(m_pReadTxn);
        if (m_pReadCursor != nullptr)
            mdb_cursor_close(m_pReadCursor);
        m_pReadTxn = nullptr;
        m_pReadCursor = nullptr;
    }
    return rc == 0;
}

// Starts the read transaction at a commit written whole, shown in the table
// of readers for the length of the read (see ReaderTable.h). Without a slot,
// or when writers keep overtaking the start, it starts with the writers held
// off by their lock taken shared, kept for the read when there is no slot.
bool Store::BeginRead()
{
    if (m_readers->HasSlot()) {
        for (int iTurn = 0; iTurn < k_iStartTurns; ++iTurn) {
            const uint64_t committed = m_readers->Committed();
            m_readers->Starting(committed);
            if (!StartReadTxn()) {
                m_readers->Done();
                return false;
            }
            if (mdb_txn_id(m_pReadTxn) == committed) {
                m_readers->Reading(committed);
                return true;
            }
            mdb_txn_reset(m_pReadTxn);
        }
        m_readers->Done();
    }
    if (!m_writers->LockShared())
        return false;
    m_readers->ShowCommitted(LastCommitted(m_env));
    const bool bStarted = StartReadTxn();
    if (bStarted && m_readers->HasSlot())
        m_readers->Reading(mdb_txn_id(m_pReadTxn));
    if (!bStarted || m_readers->HasSlot())
        m_writers->Unlock();
    return bStarted;
}

void Store::EndRead()
{
    mdb_txn_reset(m_pReadTxn);
    if (m_readers->HasSlot())
        m_readers->Done();
    else
        m_writers->Unlock();
}

template <typename Fn>
int Store::Read(Fn fn)
{
    if (!BeginRead())
        return ISAM_STORE_FAILED;
    const int iResult = fn(m_pReadTxn);
    EndRead();
    return iResult;
}

template <typename Fn>
int Store::Write(Fn fn)
{
    WritersTurn turn(*m_writers);
    if (!turn.held())
        return ISAM_STORE_FAILED;
    m_readers->BeforeWrite(LastCommitted(m_env));
    MDB_txn* txn = nullptr;
    if (mdb_txn_begin(m_env, nullptr, 0, &txn) != 0)
        return ISAM_STORE_FAILED;
    int iResult = fn(txn);
    if (iResult != 0)
        mdb_txn_abort(txn);
    else if (mdb_txn_commit(txn) != 0)
        iResult = ISAM_STORE_FAILED;
    m_readers->AfterWrite(LastCommitted(m_env));
    return iResult;
}

Store::Store(MDB_env* env, std::unique_ptr<ReaderTable> readers, std::unique_ptr<WritersLock> writers, int iFolder,
             std::string leaf, const FileLayout& layout, Kind kind, int keyLength)
    : m_env(env), m_readers(std::move(readers)), m_writers(std::move(writers)), m_iFolder(iFolder), m_layout(layout),
      m_records(layout.records()), m_leaf(std::move(leaf)), m_folderId(FolderIdentity(iFolder)), m_kind(kind),
      m_keyLength(keyLength)
{
}

Store::~Store()
{
    // Without LMDB's lock file a read transaction holds no slot of LMDB's:
    // ending it, and closing the environment, only frees this process's
    // memory, mapping and descriptors, in a child of fork too (the table of
    // readers leaves its parent's slot alone).
    if (m_pReadCursor != nullptr)
        mdb_cursor_close(m_pReadCursor);
    if (m_pReadTxn != nullptr)
        mdb_txn_abort(m_pReadTxn);
    mdb_env_close(m_env);
    close(m_iFolder);
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (auto it = registry.stores.begin(); it != registry.stores.end();)
        it = it->second.expired() ? registry.stores.erase(it) : std::next(it);
}

void Store::ForgetInChild()
{
    m_readers->ForgetInChild();
    m_writers->ForgetInChild();
}

// The next position: past the last record, and past every position the
// meta values' next one keeps (it is written only when the last record goes,
// so that its position is never given again).
int Store::AddRecord(const void* pvBuffer, size_t length, long& pos)
{
    return Write([&](MDB_txn* txn) {
        MetaValues meta;
        if (m_layout.ReadMeta(txn, meta) != 0)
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
        if (rc != 0 || m_layout.ReadMeta(txn, meta) != 0)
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

int Store::Flush() { return mdb_env_sync(m_env, 1) == 0 ? 0 : static_cast<int>(ISAM_STORE_FAILED); }

// ---------------------------------------------------------------------------

namespace {

// Writes the meta values of a new file into its environment, under the
// writers' lock: an opener meanwhile waits until the file is whole. A file
// that cannot be made whole is removed before the lock is let go.
int MakeFile(int iFolder, const std::string& leaf, int fd, WritersLock& writers, const MetaValues& meta,
             MDB_env*& env, FileLayout& layout)
{
    WritersTurn turn(writers);
    int rc = turn.held() ? OpenEnvironment(iFolder, leaf, fd, &env) : static_cast<int>(ISAM_STORE_FAILED);
    MDB_txn* txn = nullptr;
    if (rc == 0 && mdb_txn_begin(env, nullptr, 0, &txn) != 0)
        rc = ISAM_STORE_FAILED;
    if (rc == 0) {
        rc = layout.Open(txn, true);
        if (rc == 0)
            rc = layout.WriteMeta(txn, meta);
        rc = (rc == 0) ? mdb_txn_commit(txn) : (mdb_txn_abort(txn), rc);
        if (rc != 0)
            rc = ISAM_STORE_FAILED;
    }
    if (rc != 0) {
        if (env != nullptr)
            mdb_env_close(env);
        env = nullptr;
        unlinkat(iFolder, leaf.c_str(), 0);
    }
    return rc;
}

// Opens the environment of an existing file and reads its meta values, under
// the writers' lock (both locks: which one the file keeps is read here): no
// page is written meanwhile.
int ReadFile(int iFolder, const std::string& leaf, int fd, WritersLock& writers, MDB_env*& env, FileLayout& layout,
             MetaValues& meta)
{
    WritersTurn turn(writers);
    int rc = turn.held() ? OpenEnvironment(iFolder, leaf, fd, &env) : static_cast<int>(ISAM_STORE_FAILED);
    MDB_txn* txn = nullptr;
    if (rc == 0 && mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) != 0)
        rc = ISAM_STORE_FAILED;
    if (rc == 0) {
        rc = layout.Open(txn, false);
        if (rc == 0)
            rc = layout.ReadMeta(txn, meta);
        rc = (rc == 0) ? mdb_txn_commit(txn) : (mdb_txn_abort(txn), rc);
    }
    const bool bValid =
        (meta.cKind == 'D' || meta.cKind == 'I') && meta.keyLength <= static_cast<uint64_t>(k_MaxKeyLength);
    if ((rc != 0 || !bValid) && env != nullptr) {
        mdb_env_close(env);
        env = nullptr;
    }
    return env != nullptr ? 0 : static_cast<int>(ISAM_NO_FILE);
}

}  // namespace

int CreateStore(int iFolder, const std::string& leaf, Store::Kind kind, int keyLength, int keyType, int dataLength,
                std::shared_ptr<Store>& store)
{
    // The file is made here, exclusively (whatever stands at the name, a
    // link too, leaves it unmade): of two creators only one gets it. Its
    // descriptor stays open for the writers' lock.
    const int fd = openat(iFolder, leaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0664);
    if (fd < 0)
        return errno == EEXIST ? ISAM_FILE_EXISTS : ISAM_NO_FILE;
    const int folder = fcntl(iFolder, F_DUPFD_CLOEXEC, 0);
    bool bTableMade = false;
    std::unique_ptr<ReaderTable> readers = folder >= 0 ? ReaderTable::Open(folder, leaf, &bTableMade) : nullptr;
    if (!readers) {
        unlinkat(iFolder, leaf.c_str(), 0);
        close(fd);
        if (folder >= 0)
            close(folder);
        return ISAM_NO_FILE;
    }
    auto writers = std::make_unique<WritersLock>(fd, *readers);
    MDB_env* env = nullptr;
    FileLayout layout;
    MetaValues meta;
    meta.cKind = kind == Store::Kind::Data ? 'D' : 'I';
    meta.keyLength = static_cast<uint64_t>(keyLength);
    meta.keyType = static_cast<uint64_t>(keyType);
    meta.dataLength = static_cast<uint64_t>(dataLength);
    meta.next = kind == Store::Kind::Data ? k_FirstPosition : 0;
    const int iError = MakeFile(folder, leaf, fd, *writers, meta, env, layout);
    if (iError != 0) {
        if (bTableMade)
            unlinkat(folder, (leaf + k_szReaderTableEnding).c_str(), 0);
        writers.reset();
        close(folder);
        return iError;
    }
    writers->SetKind(WritersLock::Kind::TableMutex);
    store = std::make_shared<Store>(env, std::move(readers), std::move(writers), folder, leaf, layout, kind, keyLength);
    Register(fd, store);
    return 0;
}

int OpenStore(int iFolder, const std::string& leaf, std::shared_ptr<Store>& store)
{
    // A link at the name is not followed and a FIFO there never holds the
    // open; only a plain file is taken (FileIdentity).
    const int fd = openat(iFolder, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return ISAM_NO_FILE;
    std::pair<dev_t, ino_t> id;
    if (!FileIdentity(fd, id)) {
        close(fd);
        return ISAM_NO_FILE;
    }
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        auto it = registry.stores.find(id);
        if (it != registry.stores.end()) {
            if (std::shared_ptr<Store> existing = it->second.lock()) {
                close(fd);
                store = existing;
                return 0;
            }
        }
    }
    const int folder = fcntl(iFolder, F_DUPFD_CLOEXEC, 0);
    bool bTableMade = false;
    std::unique_ptr<ReaderTable> readers = folder >= 0 ? ReaderTable::Open(folder, leaf, &bTableMade) : nullptr;
    if (!readers) {
        close(fd);
        if (folder >= 0)
            close(folder);
        return ISAM_NO_FILE;
    }
    auto writers = std::make_unique<WritersLock>(fd, *readers);
    MDB_env* env = nullptr;
    FileLayout layout;
    MetaValues meta;
    if (ReadFile(folder, leaf, fd, *writers, env, layout, meta) != 0) {
        // No file of the kit: the table made for it goes again.
        if (bTableMade)
            unlinkat(folder, (leaf + k_szReaderTableEnding).c_str(), 0);
        writers.reset();
        close(folder);
        return ISAM_NO_FILE;
    }
    writers->SetKind(layout.earlier() ? WritersLock::Kind::FileLock : WritersLock::Kind::TableMutex);
    store = std::make_shared<Store>(env, std::move(readers), std::move(writers), folder, leaf, layout,
                                    meta.cKind == 'D' ? Store::Kind::Data : Store::Kind::Index,
                                    static_cast<int>(meta.keyLength));
    Register(fd, store);
    return 0;
}

}  // namespace isam
