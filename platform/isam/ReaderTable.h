// The readers of one file of the ISAM kit, shared by every process that has
// the file open: a small table in a file beside it ("<file>-readers") where
// each reading process shows, while it reads, the transaction it reads at, so
// that a writer never overwrites a page, or a meta page, a reader can still
// see.
//
// The environments are opened without LMDB's lock file (MDB_NOLOCK): LMDB then
// takes every page freed before the last commit as free, and a read
// transaction starts at whichever of the two meta pages shows the newer
// transaction, copying it. A write transaction begun after commit C:
//   - reuses pages freed by the commits up to C - 1, which are pages of
//     transactions up to C - 2 only;
//   - writes, when it commits, the meta page of transaction C - 1.
// So before it begins, a writer waits until no process reads at C - 2 or
// older, and none is still copying the meta page of C - 1 or older.
//
// A writer's meta page is not written in one step: a reader must never start
// at a commit still being written. The table's head shows the last commit
// written whole (the writer shows it after its commit, under the writers'
// lock); a reader starts at that commit and, when LMDB started it at a newer
// one, starts again. A reader that does not get there in a few turns, or holds
// no slot (every slot taken), reads under the writers' lock, with no writer
// under way.
//
// The table's head also holds the writers' mutex of a file made by this build
// (see WritersLock.h): a robust mutex shared between processes, which the
// kernel marks when its holder dies.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace isam {

class ReaderTable {
public:
    // Opens the table of the file named leaf in the open folder, making it
    // when it is missing, and takes a free slot of it. Only a plain file with
    // one link, owned by the process's user, is taken: a link at the name is
    // not followed and a FIFO there never holds the open. Null when the table
    // cannot be had; a table with every slot taken is had without a slot.
    // *pbMade, when asked, tells whether this open made the table.
    static std::unique_ptr<ReaderTable> Open(int iFolder, const std::string& leaf, bool* pbMade = nullptr);
    ~ReaderTable();
    ReaderTable(const ReaderTable&) = delete;
    ReaderTable& operator=(const ReaderTable&) = delete;

    bool HasSlot() const { return m_pSlot != nullptr; }
    int SlotNumber() const { return m_iSlot; }

    // The last commit written whole.
    uint64_t Committed() const { return Head()->committed.load(std::memory_order_acquire); }
    // A reader holding the writers' lock shared: no commit is under way.
    void ShowCommitted(uint64_t txnid) { Head()->committed.store(txnid, std::memory_order_seq_cst); }

    // A reader's steps, with a slot: it starts a transaction it expects at
    // txnid (copying its meta page), reads at txnid, and is done.
    void Starting(uint64_t txnid) { m_pSlot->store(txnid | k_Starting, std::memory_order_seq_cst); }
    void Reading(uint64_t txnid) { m_pSlot->store(txnid, std::memory_order_release); }
    void Done() { m_pSlot->store(0, std::memory_order_release); }

    // A writer, under the writers' lock, with lastCommitted the last commit:
    // before it begins, shows lastCommitted whole and waits for the readers
    // its write could overtake (a slot whose process has ended is passed
    // over); after its commit, shows the new last commit.
    void BeforeWrite(uint64_t lastCommitted);
    void AfterWrite(uint64_t lastCommitted) { ShowCommitted(lastCommitted); }

    // The writers' mutex: taken (false when it cannot be) and let go. A
    // holder that died left its write uncommitted or whole: the mutex is
    // taken on.
    bool LockWriters();
    void UnlockWriters();

    // In a child of fork: closes the table's descriptor, whose slot stays
    // with the parent (the parent's death then frees it, whatever the child
    // does), and never touches the slot again.
    void ForgetInChild();

private:
    static constexpr uint64_t k_Starting = uint64_t{1} << 63;
    // One cache line. A table made by an earlier build has zeros past
    // slotsUsed: its writers' mutex is made when the table is opened.
    struct Header {
        std::atomic<uint64_t> committed;
        std::atomic<uint64_t> slotsUsed;  // every slot ever taken lies below
        std::atomic<uint64_t> mutexMade;  // k_MutexMade once writersMutex is
        pthread_mutex_t writersMutex;
    };
    static constexpr uint64_t k_MutexMade = 0x5752495445525321;  // "WRITERS!"

    ReaderTable(int fd, void* pvMap, int iSlot);
    static bool MakeWritersMutex(int fd, Header* pHead);
    Header* Head() const { return static_cast<Header*>(m_pvMap); }
    std::atomic<uint64_t>* Slot(int i) const;
    bool SlotHeld(int i) const;
    bool Overtaken(uint64_t shown, uint64_t lastCommitted) const;

    int m_fd;
    void* m_pvMap;
    int m_iSlot;                      // -1: none
    std::atomic<uint64_t>* m_pSlot;  // null: none
    // The process that took the slot: a child of fork never touches it.
    pid_t m_pid;
};

}  // namespace isam
