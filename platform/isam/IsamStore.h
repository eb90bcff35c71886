// One record file of the ISAM kit: an LMDB environment in a single file (its
// data file and indexes as named databases, FileLayout.h), with LMDB's lock
// file beside it, opened at most once per process (shared by every file
// number that opens a part of it) and used only by the process that opened
// it: LMDB forbids using an environment across fork.
//
// The protocol every process of this build keeps on a file:
//   - A reader holds a slot of LMDB's table of readers (LockFile.h) for as
//     long as the file is open; each call is one short read transaction in
//     it. A reader holds nothing a writer or an opener waits for: a reader
//     stopped inside a call only keeps the pages of its commit from reuse,
//     and writers free the slots of processes that have ended.
//   - Writers take turns under an exclusive flock on the file (WritersLock.h),
//     then LMDB's write transaction, whose writer lock is let go as soon as
//     it has begun (LockFile.h); a thread of the process that holds the turn
//     keeps the other threads waiting (WriteTurns.h). No step of LMDB's that
//     reads the table of readers is made on a table that is not whole: no
//     slot taken, no transaction begun, no write or commit made.
//   - Each commit writes its pages, syncs them, then writes its meta page
//     and syncs it: a commit that returned is on the disk, and a power cut
//     never leaves a file that does not open.
//   - Nothing an open holds is waited for by a writer, and another open
//     waits for it only with a bound: the turn of the table of readers,
//     which an open takes once, and LMDB's making of the table where nobody
//     else has the file open (LockFile.h).
//   - A file of any other protocol is never opened (FileLayout.h).
#pragma once

#include "Entries.h"
#include "FileCheck.h"
#include "FileLayout.h"
#include "LockFile.h"
#include "MappingGuard.h"
#include "Said.h"
#include "WritersLock.h"

#include <lmdb.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace isam {

// How often a writer frees the slots of the processes that have ended, so
// that a reader killed inside a read keeps pages from reuse for about as
// long at most.
inline constexpr auto k_ReaderCheckEvery = std::chrono::seconds(1);

// A part of a record file as a file number holds it.
struct PartRef {
    std::string name;
    MDB_dbi dbi = 0;
    bool bData = true;
    int keyLength = 0;  // indexes only
};

class Store : public std::enable_shared_from_this<Store> {
public:
    // Takes over env, lockFile (opened before env, closed after it), writers
    // (the file's writers' lock) and iFolder (the folder the file is named
    // leaf in, for opening it again).
    Store(MDB_env* env, std::unique_ptr<LockFile> lockFile, std::unique_ptr<WritersLock> writers, int iFolder,
          std::string leaf);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Reads the file's layout and opens its parts.
    FileLayout::Reading ReadLayout();
    // Makes a new file's layout with its first part, committed at once.
    int MakeLayout(const std::string& part, const MetaValues& meta);
    // Adds a part to the file, committed at once: ISAM_FILE_EXISTS when the
    // file has one of that name.
    int AddPart(const std::string& part, const MetaValues& meta);
    // The part named name; false when the file has none.
    bool FindPart(const std::string& name, PartRef& part) const;
    // Walks every page and entry of the file's newest commit, as an open
    // does: 0, or ISAM_NO_FILE with what is wrong said.
    int Check(CheckedFile& checked);

    // A file the open does not take, or could not make: the lock file this
    // open made beside it goes with the store, or whichever open of this
    // build made it, beside a file whose build kept none.
    void LeaveNothingBeside(bool bNoLockFileOfItsOwn = false)
    {
        m_bLeaveNothingBeside = true;
        m_bNoLockFileOfItsOwn = bNoLockFileOfItsOwn;
    }

    // The folder the file was opened in, and its name there.
    int folder() const { return m_iFolder; }
    const std::string& leaf() const { return m_leaf; }

    // Data parts. Each returns 0 or a kit error number.
    // A new record holding the bytes.
    int AddRecord(const PartRef& part, const void* pvBuffer, size_t length, long& pos);
    int ReadRecord(const PartRef& part, long pos, void* pvBuffer, size_t length);
    int WriteRecord(const PartRef& part, long pos, const void* pvBuffer, size_t length);
    int DeleteRecord(const PartRef& part, long pos);

    // Index parts.
    int AddEntry(const PartRef& part, const ByteString& entry);
    int DeleteEntry(const PartRef& part, const ByteString& entry);
    int DeleteEntriesOf(const PartRef& part, long pos);
    int SeekAtLeast(const PartRef& part, const ByteString& target, ByteString& found);
    int SeekAfter(const PartRef& part, const ByteString& current, ByteString& found);
    int SeekBefore(const PartRef& part, const ByteString& current, ByteString& found);
    int SeekFirst(const PartRef& part, ByteString& found);
    int SeekLast(const PartRef& part, ByteString& found);

    // The writers' turn of the calling thread (WriteTurns.h).
    bool HeldByThisThread() const { return m_turnOwner == std::this_thread::get_id(); }
    bool HeldBy(std::thread::id thread) const { return m_turnOwner == thread; }
    bool HeldLongerThan(std::chrono::steady_clock::duration slice) const;
    // True when another writer waits for the turn: a thread of this process,
    // or a writer of another marked waiting.
    bool OthersWait() const { return m_iThreadsWaiting > 0 || m_writers->OthersMarkedWaiting(); }
    // When the transaction held began.
    std::chrono::steady_clock::time_point TxnBegan() const { return m_txnBegan; }
    // The calling thread takes over the turn another holds, with its
    // transaction, while that thread is outside the kit's calls: to commit it.
    void TakeOverTurn() { m_turnOwner = std::this_thread::get_id(); }
    // Commits the transaction the thread holds and lets the turn go. 0 or
    // ISAM_STORE_FAILED (nothing of the transaction committed).
    int CommitTurn();

    // In a child of fork, which never uses the store: lets go of the
    // descriptors that hold locks of its parent's, so that they end with the
    // parent, and never touches the parent's slot of the table of readers or
    // its transaction.
    void ForgetInChild();

private:
    enum class Commit { WithCall, WhenThreadEnds };

    bool StartReadTxn();
    bool TakeReaderSlot();
    bool TakeReaderSlotInTurn(bool bTurnHeld);
    void ClearDeadReadersNowAndThen();
    bool BeginRead();
    // The read transaction starts at a commit that was made: one that never
    // was (0, or past the newest meta page) shows a table overwritten in
    // place, said once.
    bool ReadsACommit(MDB_txn* txn);
    // Says once (said) that the table of readers no longer shows the file's
    // last commit, and that reads or writes are refused.
    void SayTableOverwritten(SaidOnce& said, const char* pszRefused) const;
    // False, said once, once a read of LMDB's met the file cut short under
    // it: its mapping is lost, and nothing more is read or written.
    bool MappingWhole();
    // Every page of the file's newest commit before LMDB walks any, in the
    // open's first read transaction (FileCheck.h); false, said, when the
    // file is damaged.
    bool CommitWhole(CheckedFile* pChecked = nullptr);
    // An index entry found is a key and a record's position; any other is
    // said once, a damage of the file.
    bool EntryWhole(const PartRef& part, const ByteString& found);
    bool TakeTurn();
    bool BeginWriteTxn();
    void AbortWriteTxn();
    void LetTurnGo();
    template <typename Fn>
    int Read(Fn fn);
    template <typename Fn>
    int Write(Fn fn, Commit commit = Commit::WhenThreadEnds);
    template <typename Steps>
    int Seek(const PartRef& part, ByteString& found, Steps steps);
    // A cursor on the part in txn, or null: in the reused read transaction
    // the part's own, kept from call to call and renewed (a seek allocates
    // nothing); in a write transaction the call's own, which EndCursor
    // closes.
    MDB_cursor* BeginCursor(MDB_txn* txn, MDB_dbi dbi);
    void EndCursor(MDB_txn* txn, MDB_cursor* cursor);

    MDB_env* m_env;
    std::unique_ptr<LockFile> m_lockFile;
    std::unique_ptr<WritersLock> m_writers;
    std::unique_ptr<MappingGuard> m_dataGuard;  // of LMDB's mapping of the file
    int m_iFolder;
    FileLayout m_layout;
    MDB_txn* m_pReadTxn = nullptr;  // holds the slot; reset between calls
    std::vector<MDB_cursor*> m_readCursors;  // by part, for m_pReadTxn
    // The last record read and the transaction it was read in: read again
    // while no transaction has committed since (a find and the read that
    // follows it read the same record), it is copied from here.
    long m_lReadPos = 0;
    MDB_dbi m_readDbi = 0;
    size_t m_uReadTxnId = 0;
    ByteString m_readRecord;
    std::string m_leaf;
    // The writers' turn: the thread of this process that holds it, and its
    // open transaction.
    std::thread::id m_turnOwner;
    int m_iThreadsWaiting = 0;  // for the turn another thread holds
    MDB_txn* m_pWriteTxn = nullptr;
    std::chrono::steady_clock::time_point m_txnBegan;
    std::chrono::steady_clock::time_point m_lastReaderCheck;
    bool m_bInChild = false;
    bool m_bLeaveNothingBeside = false;
    bool m_bNoLockFileOfItsOwn = false;
    SaidOnce m_saidBrokenReads;
    SaidOnce m_saidBrokenWrites;
    SaidOnce m_saidFailedCommit;
    SaidOnce m_saidCut;
    SaidOnce m_saidWrongEntry;
};

// Lets the process's registry of open files forget the closed ones.
void ForgetClosedStores();

// Creates a new record file named leaf in the open folder (nothing of that
// name may exist, a link neither) with its first part, and opens it; a file
// that cannot be made whole is removed again.
int CreateStore(int iFolder, const std::string& leaf, const std::string& part, const MetaValues& meta,
                std::shared_ptr<Store>& store);
// Opens an existing record file named leaf in the open folder (shared with
// other openers in the process): only a plain file, a link at the name not
// followed. A file of another protocol is refused (ISAM_OTHER_PROTOCOL),
// with a line on the standard error, and left as it is.
int OpenStore(int iFolder, const std::string& leaf, std::shared_ptr<Store>& store);

}  // namespace isam
