// LMDB's lock file beside a file of the ISAM kit ("<file>-lock"): the table
// where each process that reads the file shows the commit it reads at, so
// that a writer never reuses a page a reader can still see, and never waits
// for a reader either; it also holds LMDB's locks and the last commit.
//
// The kit checks what stands at the name before LMDB opens it there: only a
// plain file with one link, owned by the process's user (a link planted at
// the name is never followed, a FIFO never holds the open). Its space is
// allocated before LMDB sizes it and writes into it through its map: a full
// disk refuses the open, with a line, instead of ending the process with
// SIGBUS at its first write into the table. A table cut short or overwritten,
// while another process uses it, is refused; one nobody uses is made anew by
// LMDB; either is said with a line on the standard error. One cut short while
// in use ends no process (MappingGuard.h).
//
// LMDB trusts the table: it walks as many slots as the table counts, and
// takes its locks as the table shows them. So before each step of LMDB's that
// reads a part of the table, the kit reads that part itself and refuses the
// step, with a line said once, unless it is whole: the stamp and format, a
// count of slots within those LMDB mapped, and a lock that is a robust lock
// shared between processes (LMDB's kind) and free. A table overwritten in use
// is so refused until every process has closed the file; the next open has
// LMDB make it anew.
//
// Each open holds a shared lock on one byte of the lock file, far past the
// bytes LMDB locks, from its open to its close: a lock file is removed only
// by its last opener, under that byte taken alone, so that no open is left
// with a file its name no longer names.
//
// LMDB takes its robust locks without a bound, and a robust lock that is not
// priority-inheriting can lose the wake-up of its waiters when a waiter and
// the holder die close together. So no two processes ever wait on them:
// writers take their turn under an flock on the file before LMDB's writer
// lock (WritersLock.h), and readers take a slot of the table (LMDB's reader
// lock) only under an flock on the lock file, which the kernel hands on when
// its holder dies. The writer lock is let go again as soon as LMDB has begun
// the write transaction (the flock keeps writers in turn): the C library
// lets go of a robust lock through pointers kept in the lock itself, so a
// process that held it while its bytes were overwritten would end as it let
// go. A writer that ends inside its commit, after its meta page and before
// the table shows that commit, leaves the table one commit behind, and the
// next writer puts it right (as LMDB does for a holder of its lock that
// died).
//
// LMDB makes the table anew when nobody has it open, holding an fcntl lock
// on its first byte exclusively from before the table is made until the
// file's meta pages are read, and every other opener waits for that lock
// without a bound: a process stopped while it makes the table would hold up
// every open of the file. So an open waits for another's making only with a
// bound, and then refuses the file with a line (WaitForMaker); the openers
// that look for a maker take turns (an exclusive lock on a byte of the lock
// file), and one that finds nobody with the table open keeps the turn until
// LMDB has taken the table, so that no other begins to make it between its
// look and LMDB's own lock (where LMDB would wait for it without a bound).
// LMDB's reader lock is taken, in the taking of a slot, only in the turn of
// the table of readers; a process past that turn's bound (its holder
// stopped) takes it beside the holder, so the one wait left without a bound
// needs the turn's holder stopped or slow past its bound, and another
// process stopped within LMDB's few instructions under the reader lock at
// that moment. A process
// stopped inside the taking of a slot holds LMDB's reader lock, which the
// next taker would wait for without a bound: it is waited for a second, then
// the open or read is refused with a line (SlotsUsable).
#pragma once

#include "MappingGuard.h"
#include "Said.h"

#include <lmdb.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace isam {

// The slots of a table: one for each process that reads the file.
inline constexpr unsigned k_MaxReaders = 510;

class LockFile {
public:
    // Opens (or makes) the lock file of the file named leaf in the open
    // folder, its space allocated; null when what stands there is not a
    // plain file of ours or the disk has no room for it (said with a line).
    static std::unique_ptr<LockFile> Open(int iFolder, const std::string& leaf);
    ~LockFile();
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // Before LMDB opens the table: false, with a line, when another process
    // has been making it for longer than the bound. Where other processes
    // have the table open, none can begin to make it anew from here until
    // LMDB has taken it (TakenByLmdb), so LMDB never waits for a maker.
    bool WaitForMaker();
    // After LMDB opened the lock file (rcOpen, LMDB's answer): true when the
    // name still names the file checked, the table is whole and its space is
    // allocated. Says what was refused or made anew.
    bool TakenByLmdb(int rcOpen);

    // Before LMDB looks through the slots (to take one, or to free those of
    // ended processes), under its reader lock: the table is whole, counts no
    // more slots than LMDB mapped, and its reader lock is free, waited for a
    // second (then refused with a line: its holder is taken for stopped
    // inside the taking of a slot).
    bool SlotsUsable();
    // In the writers' turn, before LMDB begins a write transaction under its
    // writer lock: the table is whole and its writer lock free. A last commit
    // one behind lastCommitted, the file's, is put right.
    bool WriterMayBegin(uint64_t lastCommitted);
    // Once LMDB has begun the write transaction: lets go of its writer lock.
    void LetWriterLockGo();
    // Before each write of an open write transaction and before its commit
    // (LMDB then walks the slots to find the oldest commit read): the table
    // is whole and counts no more slots than LMDB mapped.
    bool Intact();

    // Removes the lock file again when this open made it and no other
    // process has it open (an open that refused the file, or could not make
    // it, leaves nothing of its own beside it; another opener takes it on).
    void RemoveIfMade();
    // Removes the lock file, whoever made it, when no other process has it
    // open: beside a file whose build kept none, every lock file is one an
    // open of this build made, and the last to let it go removes it.
    void RemoveIfLast();

    // Frees the slots of processes that have ended (their commits no longer
    // kept from reuse) without LMDB's reader lock or the table's turn, so
    // whoever holds either: a slot is freed only while it still names the
    // ended process, as LMDB frees it. True when there were any.
    bool FreeSlotsOfEndedProcesses();

    // The turn of the processes that take or free slots of the table, taken
    // only when it is free at once.
    bool TryLockSlots();
    void UnlockSlots();

    // In a child of fork: closes the descriptor without touching any lock.
    void ForgetInChild();

private:
    struct Head;
    enum class Fault { None, Broken, Counted, ReaderLock, WriterLock, Count };

    LockFile(int iFolder, std::string name, int fd, bool bMade);
    bool ReadHead(Head& head) const;
    // What of the head, checked in that order, is not as LMDB keeps it.
    Fault FirstFault(const Head& head, off_t mappedBytes) const;
    // Reads the head of the table in use: false, refused, when it is not
    // whole.
    bool ReadWholeHead(Head& head);
    bool Refuse(Fault fault);
    bool LockFirstByte(short type);
    void Say(const std::string& what) const;

    int m_iFolder;  // not owned
    std::string m_name;
    int m_fd;
    // The file's identity, kept among the process's own lock files.
    dev_t m_device = 0;
    ino_t m_inode = 0;
    bool m_bMade;
    bool m_bFoundBroken = false;            // not as LMDB keeps it before the open
    bool m_bMakersKeptOut = false;          // a shared lock on the first byte, until LMDB has the table
    bool m_bMakingTurn = false;             // the openers' turn to make the table, until LMDB has it
    uint32_t m_format = 0;                  // as LMDB wrote it, once open
    off_t m_mappedBytes = 0;                // of the table, as LMDB mapped it
    std::unique_ptr<MappingGuard> m_guard;  // of LMDB's mapping of the table
    SaidOnce m_said[static_cast<int>(Fault::Count)];  // each fault's line, said once
};

}  // namespace isam
