// The readers of one file of the ISAM kit, shared by every process that has
// the file open: a small table in a file beside it ("<file>-readers") where
// each reading process shows, while it reads, the transaction it reads at, so
// that a writer never reuses a page a reader can still see.
//
// The environments are opened without LMDB's lock file (MDB_NOLOCK): LMDB then
// takes every page freed before the last commit as free. A write transaction
// started after commit L reuses pages freed by the commits up to L - 1; those
// are pages of transactions up to L - 2 only. So a writer waits, before it
// begins, until no process reads at a transaction L - 2 or older; a reader
// that began later reads at L or newer and is never waited for. Readers take
// no lock and make no system call: entering and leaving a read is one store
// each into the shared table.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace isam {

class ReaderTable {
public:
    // Opens the table of the file named leaf in the open folder, making it
    // when it is missing, and takes a free slot of it for this process. Only
    // a plain file with one link, owned by the process's user, is taken: a
    // link at the name is not followed and a FIFO there never holds the open.
    // Null when the table cannot be had (or has no free slot).
    static std::unique_ptr<ReaderTable> Open(int iFolder, const std::string& leaf);
    ~ReaderTable();
    ReaderTable(const ReaderTable&) = delete;
    ReaderTable& operator=(const ReaderTable&) = delete;

    // A read at a transaction not older than lastCommitted begins (the
    // caller then starts its transaction) and ends.
    void Enter(uint64_t lastCommitted) { m_pSlot->store(lastCommitted, std::memory_order_seq_cst); }
    void Leave() { m_pSlot->store(0, std::memory_order_release); }

    // Waits until no other process reads at a transaction older than
    // lastCommitted - 1: what a write transaction begun after lastCommitted
    // may overwrite. A slot whose process has ended (its record lock gone
    // with it) is passed over.
    void WaitForReadersBefore(uint64_t lastCommitted) const;

private:
    ReaderTable(int fd, void* pvMap, int iSlot);
    std::atomic<uint64_t>* Slot(int i) const;
    bool SlotHeld(int i) const;

    int m_fd;
    void* m_pvMap;
    int m_iSlot;
    std::atomic<uint64_t>* m_pSlot;
    // The process that took the slot: a child of fork never touches it.
    pid_t m_pid;
};

}  // namespace isam
