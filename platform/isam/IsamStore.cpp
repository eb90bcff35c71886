#include "IsamStore.h"

#include "FileCheck.h"
#include "IsamKit.h"
#include "Polling.h"
#include "WriteTurns.h"

#include "platform/bytes/ByteOrder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace isam {
namespace {

using Clock = std::chrono::steady_clock;

// How long a process waits for another's turn on the table of readers
// before it takes a slot in LMDB's own turn: the other may be stopped.
constexpr auto k_SlotsTurnBound = std::chrono::seconds(1);

MDB_val Val(const void* p, size_t n) { return MDB_val{n, const_cast<void*>(p)}; }

struct PositionKey {
    explicit PositionKey(long pos) { byteorder::PutBe64(bytes, static_cast<uint64_t>(pos)); }
    MDB_val val() { return Val(bytes, sizeof bytes); }
    unsigned char bytes[8];
};

// The last transaction committed to the environment by any process (read
// from the meta pages in the map: no system call).
uint64_t LastCommitted(MDB_env* env)
{
    MDB_envinfo info{};
    return mdb_env_info(env, &info) == 0 ? info.me_last_txnid : 0;
}

// A result of LMDB in a write transaction: anything but an answer leaves the
// transaction unusable.
int StoreResult(int rc) { return rc == 0 ? 0 : static_cast<int>(ISAM_STORE_FAILED); }

// The turn of the table of readers, waited for with a bound: a process
// stopped while it holds it holds up nobody for longer.
class BoundedSlotsTurn {
public:
    explicit BoundedSlotsTurn(LockFile& lockFile) : m_lockFile(lockFile)
    {
        m_bHeld = PollUntil(k_SlotsTurnBound, [this] { return m_lockFile.TryLockSlots(); });
    }
    ~BoundedSlotsTurn()
    {
        if (m_bHeld)
            m_lockFile.UnlockSlots();
    }
    BoundedSlotsTurn(const BoundedSlotsTurn&) = delete;
    BoundedSlotsTurn& operator=(const BoundedSlotsTurn&) = delete;
    bool held() const { return m_bHeld; }

private:
    LockFile& m_lockFile;
    bool m_bHeld = false;
};

}  // namespace

Store::Store(MDB_env* env, std::unique_ptr<LockFile> lockFile, std::unique_ptr<WritersLock> writers, int iFolder,
             std::string leaf)
    : m_env(env), m_lockFile(std::move(lockFile)), m_writers(std::move(writers)), m_iFolder(iFolder),
      m_leaf(std::move(leaf))
{
    mdb_filehandle_t fd = -1;
    if (mdb_env_get_fd(m_env, &fd) == 0)
        m_dataGuard = std::make_unique<MappingGuard>(fd);
}

Store::~Store()
{
    // In a child of fork the transactions are left alone: ending them would
    // free the parent's slot, which the child shares in the table, or its
    // writers' turn.
    for (MDB_cursor* cursor : m_readCursors)
        if (cursor != nullptr)
            mdb_cursor_close(cursor);
    if (!m_bInChild) {
        if (m_pWriteTxn != nullptr)
            mdb_txn_abort(m_pWriteTxn);
        if (m_pReadTxn != nullptr)
            mdb_txn_abort(m_pReadTxn);
    }
    // Unguarded before it is unmapped: the addresses may be mapped again.
    m_dataGuard.reset();
    mdb_env_close(m_env);
    // The lock file's own descriptor only now (see LockFile.h).
    if (m_bLeaveNothingBeside && m_bNoLockFileOfItsOwn)
        m_lockFile->RemoveIfLast();
    else if (m_bLeaveNothingBeside)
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
// Reads: one short transaction per call, never kept open between calls.

// Takes the process's slot of the table of readers with its first read
// transaction, once the slots of processes that have ended are freed (their
// commits no longer kept from reuse): the table's reader mutex is taken in
// the table's turn, so that no two processes wait on it, unless the turn's
// holder keeps it past the bound (it is stopped, most likely outside LMDB);
// a mutex held past its own bound (by a process stopped inside the taking of
// a slot) is not waited for, and no slot is taken.
bool Store::TakeReaderSlot()
{
    BoundedSlotsTurn turn(*m_lockFile);
    return TakeReaderSlotInTurn(turn.held());
}

bool Store::TakeReaderSlotInTurn(bool bTurnHeld)
{
    int iCleared = 0;
    if (!m_lockFile->SlotsUsable() ||
        (bTurnHeld && mdb_reader_check(m_env, &iCleared) != 0) ||
        mdb_txn_begin(m_env, nullptr, MDB_RDONLY, &m_pReadTxn) != 0) {
        m_pReadTxn = nullptr;
        return false;
    }
    return true;
}

// A writer frees the slots of ended processes now and then, whoever holds
// the table's turn or LMDB's reader lock meanwhile: a killed reader's commit
// is kept from reuse for a second or so, not until the next open.
void Store::ClearDeadReadersNowAndThen()
{
    if (Clock::now() - m_lastReaderCheck < k_ReaderCheckEvery)
        return;
    m_lastReaderCheck = Clock::now();
    m_lockFile->FreeSlotsOfEndedProcesses();
}

// Starts the reused read transaction; false (and none started) when LMDB
// refuses. A slot that was taken from the process (its readers thought
// ended) is taken anew.
bool Store::StartReadTxn()
{
    if (m_pReadTxn != nullptr && mdb_txn_renew(m_pReadTxn) == 0)
        return true;
    if (m_pReadTxn != nullptr) {
        mdb_txn_abort(m_pReadTxn);
        m_pReadTxn = nullptr;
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
    if (ReadsACommit(m_pReadTxn))
        return true;
    mdb_txn_reset(m_pReadTxn);
    return false;
}

bool Store::ReadsACommit(MDB_txn* txn)
{
    const uint64_t txnid = mdb_txn_id(txn);
    if (txnid != 0 && txnid <= LastCommitted(m_env))
        return true;
    SayTableOverwritten(m_saidBrokenReads, "reads");
    return false;
}

bool Store::MappingWhole()
{
    if (!m_dataGuard || !m_dataGuard->Lost())
        return true;
    m_saidCut.Say(m_leaf, "the file was cut short while in use; reads and writes are refused");
    return false;
}

bool Store::CommitWhole(CheckedFile* pChecked)
{
    mdb_filehandle_t fd = -1;
    const std::string fault = mdb_env_get_fd(m_env, &fd) == 0 ? CheckCommit(fd, pChecked) : "it cannot be read";
    if (fault.empty())
        return true;
    RefuseDamaged(m_leaf, fault);
    return false;
}

bool Store::EntryWhole(const PartRef& part, const ByteString& found)
{
    if (found.size() >= k_PositionSize && EntryPosition(found) >= k_FirstPosition)
        return true;
    m_saidWrongEntry.Say(m_leaf, "the index " + part.name + " holds an entry of " + std::to_string(found.size()) +
                                     " bytes that names no record; the file is damaged");
    return false;
}

// Said once for reads and once for writes.
void Store::SayTableOverwritten(SaidOnce& said, const char* pszRefused) const
{
    said.Say(m_leaf + k_szLockFileEnding,
             std::string("the table of readers was overwritten while in use; ") + pszRefused + " are refused");
}

// A thread that holds the file's writers' turn reads in its own transaction,
// and so sees its own writes; a thread in an operation takes the turn with
// its first read, so that what it finds stays so until it writes.
template <typename Fn>
int Store::Read(Fn fn)
{
    if (HeldByThisThread() || InOperation()) {
        const int iResult = TakeTurn() ? fn(m_pWriteTxn) : static_cast<int>(ISAM_STORE_FAILED);
        return MappingWhole() ? iResult : static_cast<int>(ISAM_STORE_FAILED);
    }
    if (!MappingWhole() || !BeginRead())
        return ISAM_STORE_FAILED;
    const int iResult = fn(m_pReadTxn);
    mdb_txn_reset(m_pReadTxn);
    return MappingWhole() ? iResult : static_cast<int>(ISAM_STORE_FAILED);
}

// ---------------------------------------------------------------------------
// Writes: the writers' turn, then one write transaction.

bool Store::HeldLongerThan(Clock::duration slice) const
{
    return HeldByThisThread() && Clock::now() - m_txnBegan >= slice;
}

// A write begins on the commit the table shows as the last, which must be
// the newest meta page's (LMDB keeps the two the same, under its write
// mutex, and puts them right after a writer that died): any other shows a
// table overwritten in place, and a commit made on it would take the file
// back to an older state. Nothing is written then.
bool Store::BeginWriteTxn()
{
    MDB_txn* txn = nullptr;
    if (!MappingWhole() || !m_lockFile->WriterMayBegin(LastCommitted(m_env)) ||
        mdb_txn_begin(m_env, nullptr, 0, &txn) != 0)
        return false;
    m_lockFile->LetWriterLockGo();
    // LMDB begins a write at the commit the table shows as the last: one
    // that is not the file's last (the table overwritten in place) would
    // write over the newest commits, and nothing is written from it.
    if (mdb_txn_id(txn) != LastCommitted(m_env) + 1) {
        mdb_txn_abort(txn);
        SayTableOverwritten(m_saidBrokenWrites, "writes");
        return false;
    }
    m_pWriteTxn = txn;
    m_txnBegan = Clock::now();
    m_lReadPos = 0;
    return true;
}

void Store::AbortWriteTxn()
{
    if (m_pWriteTxn != nullptr)
        mdb_txn_abort(m_pWriteTxn);
    m_pWriteTxn = nullptr;
}

void Store::LetTurnGo()
{
    const std::shared_ptr<Store> self = shared_from_this();
    AbortWriteTxn();
    m_writers->Unlock();
    m_turnOwner = std::thread::id();
    NotHolding(this);
    TellTurnLetGo();
}

// The turn: first among the threads of the process, then among the
// processes (the flock). A thread that has to wait first commits the turns
// it holds, and waits without the kit's mutex, so that the process's other
// threads go on reading meanwhile.
bool Store::TakeTurn()
{
    if (HeldByThisThread())
        return true;
    const std::shared_ptr<Store> self = shared_from_this();
    while (m_turnOwner != std::thread::id()) {
        CommitAllBut(this);
        ++m_iThreadsWaiting;
        WaitForAnyTurn();
        --m_iThreadsWaiting;
    }
    m_turnOwner = std::this_thread::get_id();
    Holding(self);
    bool bLocked = m_writers->TryLock();
    if (!bLocked) {
        CommitAllBut(this);
        KitMutexLetGo letGo;
        bLocked = m_writers->Lock();
    }
    if (bLocked)
        ClearDeadReadersNowAndThen();
    if (!bLocked || !BeginWriteTxn()) {
        LetTurnGo();
        return false;
    }
    return true;
}

int Store::CommitTurn()
{
    if (!HeldByThisThread())
        return 0;
    const std::shared_ptr<Store> self = shared_from_this();
    MDB_txn* txn = m_pWriteTxn;
    m_pWriteTxn = nullptr;
    // The commit looks through the slots for the oldest commit still read:
    // on a table that is not whole it is not made (the table says so).
    if (txn != nullptr && (!m_lockFile->Intact() || !MappingWhole())) {
        mdb_txn_abort(txn);
        LetTurnGo();
        return ISAM_STORE_FAILED;
    }
    int rc = 0;
    if (txn != nullptr) {
        // The sync waits for the disk: the other threads read meanwhile.
        KitMutexLetGo letGo;
        rc = mdb_txn_commit(txn);
    }
    // A commit that failed (a full disk, most often) is said once, until one
    // goes through again.
    if (rc != 0)
        m_saidFailedCommit.Say(m_leaf, std::string("a commit failed (") + mdb_strerror(rc) + "); nothing of it was written");
    else
        m_saidFailedCommit.Passed();
    LetTurnGo();
    return StoreResult(rc);
}

// A write the store refused (a full map, most often: a reader's commit keeps
// its pages from reuse) is tried once more in a new transaction when the
// call began it and slots of ended processes were holding commits. A
// transaction that met a failure is lost, with what the thread's operation
// or group had written in it.
template <typename Fn>
int Store::Write(Fn fn, Commit commit)
{
    const bool bBegun = !HeldByThisThread();
    if (!TakeTurn())
        return ISAM_STORE_FAILED;
    m_lReadPos = 0;
    // A transaction begun by an earlier call: the table may have changed since.
    int iResult = bBegun || m_lockFile->Intact() ? fn(m_pWriteTxn) : static_cast<int>(ISAM_STORE_FAILED);
    if (!MappingWhole())
        iResult = ISAM_STORE_FAILED;
    if (iResult == ISAM_STORE_FAILED && bBegun && m_lockFile->FreeSlotsOfEndedProcesses()) {
        AbortWriteTxn();
        iResult = BeginWriteTxn() ? fn(m_pWriteTxn) : static_cast<int>(ISAM_STORE_FAILED);
    }
    if (iResult == ISAM_STORE_FAILED) {
        if (!bBegun)
            Lost();
        LetTurnGo();
        return iResult;
    }
    if (commit == Commit::WithCall || !KeepsTurns()) {
        const int iCommitted = CommitTurn();
        return iCommitted != 0 ? iCommitted : iResult;
    }
    return iResult;
}

// ---------------------------------------------------------------------------
// The layout.

FileLayout::Reading Store::ReadLayout()
{
    // Read in a transaction of its own, committed so that the handles of the
    // parts stay open; its slot is given back with it, and the file's slot
    // for its reads is taken in the same turn of the table, so that an open
    // waits for a turn held by a stopped process once.
    BoundedSlotsTurn turn(*m_lockFile);
    MDB_txn* txn = nullptr;
    if (!m_lockFile->SlotsUsable() ||
        mdb_txn_begin(m_env, nullptr, MDB_RDONLY, &txn) != 0)
        return FileLayout::Reading::Unreadable;
    FileLayout::Reading reading = FileLayout::Reading::Unreadable;
    if (ReadsACommit(txn) && CommitWhole())
        reading = m_layout.Read(txn);
    if (reading != FileLayout::Reading::Read) {
        mdb_txn_abort(txn);
        return reading;
    }
    if (mdb_txn_commit(txn) != 0)
        return FileLayout::Reading::Unreadable;
    if (TakeReaderSlotInTurn(turn.held()))
        mdb_txn_reset(m_pReadTxn);
    return reading;
}

int Store::MakeLayout(const std::string& part, const MetaValues& meta)
{
    const int iResult = Write(
        [&](MDB_txn* txn) { return StoreResult(m_layout.Make(txn) == 0 ? m_layout.AddPart(txn, part, meta) : 1); },
        Commit::WithCall);
    if (iResult != 0)
        m_layout.ForgetPart(part);
    return iResult;
}

int Store::AddPart(const std::string& part, const MetaValues& meta)
{
    const int iResult = Write(
        [&](MDB_txn* txn) {
            const int rc = m_layout.AddPart(txn, part, meta);
            return rc == MDB_KEYEXIST ? static_cast<int>(ISAM_FILE_EXISTS) : StoreResult(rc);
        },
        Commit::WithCall);
    if (iResult != 0 && iResult != ISAM_FILE_EXISTS)
        m_layout.ForgetPart(part);
    return iResult;
}

int Store::Check(CheckedFile& checked)
{
    return Read([&](MDB_txn*) { return CommitWhole(&checked) ? 0 : static_cast<int>(ISAM_NO_FILE); });
}

bool Store::FindPart(const std::string& name, PartRef& part) const
{
    const Part* pFound = m_layout.Find(name);
    if (pFound == nullptr)
        return false;
    part.name = name;
    part.dbi = pFound->dbi;
    part.bData = pFound->meta.cKind == 'D';
    part.keyLength = part.bData ? 0 : static_cast<int>(pFound->meta.keyLength);
    return true;
}

// ---------------------------------------------------------------------------
// Data parts.

// The next position: past the last record, and past every position the
// meta values' next one keeps (it is written only when the last record goes,
// so that its position is never given again).
int Store::AddRecord(const PartRef& part, const void* pvBuffer, size_t length, long& pos)
{
    return Write([&](MDB_txn* txn) {
        MetaValues meta;
        if (m_layout.ReadMeta(txn, part.name, meta) != 0)
            return static_cast<int>(ISAM_STORE_FAILED);
        uint64_t next = std::max<uint64_t>(meta.next, k_FirstPosition);
        MDB_cursor* cursor = nullptr;
        if (mdb_cursor_open(txn, part.dbi, &cursor) != 0)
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
        return StoreResult(rcPut);
    });
}

namespace {

void CopyRecord(const void* pvRecord, size_t size, void* pvBuffer, size_t length)
{
    const size_t n = size < length ? size : length;
    std::memcpy(pvBuffer, pvRecord, n);
    if (n < length)
        std::memset(static_cast<unsigned char*>(pvBuffer) + n, 0, length - n);
}

}  // namespace

int Store::ReadRecord(const PartRef& part, long pos, void* pvBuffer, size_t length)
{
    if (pos < k_FirstPosition)
        return ISAM_NO_RECORD;
    // Nothing committed since the last read of this record (the newer meta
    // page still shows the transaction it was read in), and the thread reads
    // outside a transaction of its own: it is unchanged, and copied without
    // a transaction.
    if (pos == m_lReadPos && part.dbi == m_readDbi && !HeldByThisThread() && !InOperation() &&
        LastCommitted(m_env) == m_uReadTxnId) {
        CopyRecord(m_readRecord.data(), m_readRecord.size(), pvBuffer, length);
        return 0;
    }
    return Read([&](MDB_txn* txn) {
        m_lReadPos = 0;
        PositionKey key(pos);
        MDB_val k = key.val();
        MDB_val data{};
        const int rc = mdb_get(txn, part.dbi, &k, &data);
        if (rc == MDB_NOTFOUND)
            return static_cast<int>(ISAM_NO_RECORD);
        if (rc != 0)
            return static_cast<int>(ISAM_STORE_FAILED);
        CopyRecord(data.mv_data, data.mv_size, pvBuffer, length);
        if (txn == m_pReadTxn) {
            m_readRecord.assign(static_cast<const unsigned char*>(data.mv_data), data.mv_size);
            m_lReadPos = pos;
            m_readDbi = part.dbi;
            m_uReadTxnId = mdb_txn_id(txn);
        }
        return 0;
    });
}

int Store::WriteRecord(const PartRef& part, long pos, const void* pvBuffer, size_t length)
{
    if (pos < k_FirstPosition)
        return ISAM_NO_RECORD;
    return Write([&](MDB_txn* txn) {
        PositionKey key(pos);
        MDB_val k = key.val();
        MDB_val held{};
        const int rc = mdb_get(txn, part.dbi, &k, &held);
        if (rc == MDB_NOTFOUND)
            return static_cast<int>(ISAM_NO_RECORD);
        if (rc != 0)
            return static_cast<int>(ISAM_STORE_FAILED);
        // A record written again with the bytes it holds changes nothing:
        // a feed's update rewrites every record of a station, most of them
        // unchanged, and nothing is written for those.
        if (held.mv_size == length && (length == 0 || std::memcmp(held.mv_data, pvBuffer, length) == 0))
            return 0;
        MDB_val data = Val(pvBuffer, length);
        return StoreResult(mdb_put(txn, part.dbi, &k, &data, 0));
    });
}

int Store::DeleteRecord(const PartRef& part, long pos)
{
    if (pos < k_FirstPosition)
        return ISAM_NO_RECORD;
    return Write([&](MDB_txn* txn) {
        PositionKey key(pos);
        MDB_val k = key.val();
        const int rc = mdb_del(txn, part.dbi, &k, nullptr);
        if (rc == MDB_NOTFOUND)
            return static_cast<int>(ISAM_NO_RECORD);
        // A position past the kept next one may be the last: kept instead.
        MetaValues meta;
        if (rc != 0 || m_layout.ReadMeta(txn, part.name, meta) != 0)
            return static_cast<int>(ISAM_STORE_FAILED);
        if (meta.next > static_cast<uint64_t>(pos))
            return 0;
        meta.next = static_cast<uint64_t>(pos) + 1;
        return StoreResult(m_layout.WriteMeta(txn, part.name, meta));
    });
}

// ---------------------------------------------------------------------------
// Index parts.

namespace {

MDB_val EntryVal(const ByteString& entry) { return Val(entry.data(), entry.size()); }

}  // namespace

int Store::AddEntry(const PartRef& part, const ByteString& entry)
{
    return Write([&](MDB_txn* txn) {
        MDB_val k = EntryVal(entry);
        MDB_val empty = Val("", 0);
        const int rc = mdb_put(txn, part.dbi, &k, &empty, MDB_NOOVERWRITE);
        return rc == MDB_KEYEXIST ? static_cast<int>(ISAM_KEY_EXISTS) : StoreResult(rc);
    });
}

int Store::DeleteEntry(const PartRef& part, const ByteString& entry)
{
    return Write([&](MDB_txn* txn) {
        MDB_val k = EntryVal(entry);
        const int rc = mdb_del(txn, part.dbi, &k, nullptr);
        return rc == MDB_NOTFOUND ? static_cast<int>(ISAM_KEY_NOT_FOUND) : StoreResult(rc);
    });
}

int Store::DeleteEntriesOf(const PartRef& part, long pos)
{
    return Write([&](MDB_txn* txn) {
        MDB_cursor* cursor = nullptr;
        if (mdb_cursor_open(txn, part.dbi, &cursor) != 0)
            return static_cast<int>(ISAM_STORE_FAILED);
        bool bDeleted = false;
        MDB_val k{}, v{};
        int rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST);
        while (rc == 0) {
            const ByteString entry(static_cast<const unsigned char*>(k.mv_data), k.mv_size);
            if (EntryPosition(entry) == pos) {
                rc = mdb_cursor_del(cursor, 0);
                if (rc != 0)
                    break;
                bDeleted = true;
                rc = mdb_cursor_get(cursor, &k, &v, MDB_GET_CURRENT);
                continue;
            }
            rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT);
        }
        mdb_cursor_close(cursor);
        // The walk ends past the last entry (a cursor on a deleted last entry
        // answers EINVAL); anything else lost the transaction.
        if (rc != MDB_NOTFOUND && rc != EINVAL)
            return static_cast<int>(ISAM_STORE_FAILED);
        return bDeleted ? 0 : static_cast<int>(ISAM_KEY_NOT_FOUND);
    });
}

MDB_cursor* Store::BeginCursor(MDB_txn* txn, MDB_dbi dbi)
{
    MDB_cursor* cursor = nullptr;
    if (txn != m_pReadTxn)
        return mdb_cursor_open(txn, dbi, &cursor) == 0 ? cursor : nullptr;
    // A read transaction's cursors are the store's to close, whatever
    // became of the transaction they were last renewed in.
    if (dbi >= m_readCursors.size())
        m_readCursors.resize(dbi + 1, nullptr);
    MDB_cursor*& kept = m_readCursors[dbi];
    if (kept != nullptr && mdb_cursor_renew(txn, kept) == 0)
        return kept;
    if (kept != nullptr)
        mdb_cursor_close(kept);
    kept = nullptr;
    if (mdb_cursor_open(txn, dbi, &cursor) == 0)
        kept = cursor;
    return kept;
}

void Store::EndCursor(MDB_txn* txn, MDB_cursor* cursor)
{
    if (txn != m_pReadTxn)
        mdb_cursor_close(cursor);
}

// Runs one cursor step sequence and copies the entry it ends on.
template <typename Steps>
int Store::Seek(const PartRef& part, ByteString& found, Steps steps)
{
    return Read([&](MDB_txn* txn) {
        MDB_cursor* cursor = BeginCursor(txn, part.dbi);
        if (cursor == nullptr)
            return static_cast<int>(ISAM_STORE_FAILED);
        MDB_val k{}, v{};
        const int rc = steps(cursor, k, v);
        if (rc == 0)
            found.assign(static_cast<const unsigned char*>(k.mv_data), k.mv_size);
        EndCursor(txn, cursor);
        if (rc == MDB_NOTFOUND)
            return static_cast<int>(ISAM_KEY_NOT_FOUND);
        return rc == 0 && EntryWhole(part, found) ? 0 : static_cast<int>(ISAM_STORE_FAILED);
    });
}

int Store::SeekAtLeast(const PartRef& part, const ByteString& target, ByteString& found)
{
    return Seek(part, found, [&](MDB_cursor* c, MDB_val& k, MDB_val& v) {
        k = EntryVal(target);
        return mdb_cursor_get(c, &k, &v, MDB_SET_RANGE);
    });
}

int Store::SeekAfter(const PartRef& part, const ByteString& current, ByteString& found)
{
    return Seek(part, found, [&](MDB_cursor* c, MDB_val& k, MDB_val& v) {
        k = EntryVal(current);
        int rc = mdb_cursor_get(c, &k, &v, MDB_SET_RANGE);
        const MDB_val at = EntryVal(current);
        if (rc == 0 && CompareKeys(&k, &at) == 0)
            rc = mdb_cursor_get(c, &k, &v, MDB_NEXT);
        return rc;
    });
}

int Store::SeekBefore(const PartRef& part, const ByteString& current, ByteString& found)
{
    return Seek(part, found, [&](MDB_cursor* c, MDB_val& k, MDB_val& v) {
        k = EntryVal(current);
        const int rc = mdb_cursor_get(c, &k, &v, MDB_SET_RANGE);
        if (rc == MDB_NOTFOUND)
            return mdb_cursor_get(c, &k, &v, MDB_LAST);
        return rc == 0 ? mdb_cursor_get(c, &k, &v, MDB_PREV) : rc;
    });
}

int Store::SeekFirst(const PartRef& part, ByteString& found)
{
    return Seek(part, found, [](MDB_cursor* c, MDB_val& k, MDB_val& v) { return mdb_cursor_get(c, &k, &v, MDB_FIRST); });
}

int Store::SeekLast(const PartRef& part, ByteString& found)
{
    return Seek(part, found, [](MDB_cursor* c, MDB_val& k, MDB_val& v) { return mdb_cursor_get(c, &k, &v, MDB_LAST); });
}

}  // namespace isam
