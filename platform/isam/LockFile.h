// LMDB's lock file beside a file of the ISAM kit ("<file>-lock"): the table
// where each process that reads the file shows the commit it reads at, so
// that a writer never reuses a page a reader can still see, and never waits
// for a reader either; it also holds LMDB's mutexes.
//
// The kit checks what stands at the name before LMDB opens it there: only a
// plain file with one link, owned by the process's user (a link planted at
// the name is never followed, a FIFO never holds the open). Its space is
// allocated before LMDB sizes it and writes into it through its map: a full
// disk refuses the open, with a line, instead of ending the process with
// SIGBUS at its first write into the table. A table too short
// or not LMDB's, while another process uses it, is refused; one nobody uses is
// made anew by LMDB; either is said with a line on the standard error. One cut
// short while in use ends no process (MappingGuard.h): the kit refuses the
// file's writes and reads from then on.
//
// Each open holds a shared lock on one byte of the lock file, far past the
// bytes LMDB locks, from its open to its close: a lock file is removed only
// by its last opener, under that byte taken alone, so that no open is left
// with a file its name no longer names.
//
// LMDB takes its robust mutexes without a bound, and a robust mutex that is
// not priority-inheriting can lose the wake-up of its waiters when a waiter
// and the holder die close together. So no two processes ever wait on them:
// writers take their turn under an flock on the file before LMDB's write
// mutex (WritersLock.h), and readers take a slot of the table (LMDB's reader
// mutex) only under an flock on the lock file, which the kernel hands on when
// its holder dies.
#pragma once

#include "MappingGuard.h"

#include <lmdb.h>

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

    // After LMDB opened the lock file (rcOpen, LMDB's answer): true when the
    // name still names the file checked, the table is whole and its space is
    // allocated. Says what was refused or made anew.
    bool TakenByLmdb(int rcOpen);
    // Before each write: false, with a line said once, when the table in use
    // is no longer whole (cut short, or its head overwritten), so that no
    // commit is made on a table that no longer shows the readers.
    bool Intact();

    // Removes the lock file again when this open made it and no other
    // process has it open (an open that refused the file, or could not make
    // it, leaves nothing of its own beside it; another opener takes it on).
    void RemoveIfMade();
    // Removes the lock file, whoever made it, when no other process has it
    // open: beside a file whose build kept none, every lock file is one an
    // open of this build made, and the last to let it go removes it.
    void RemoveIfLast();

    // The turn of the processes that take or free slots of the table, taken
    // only when it is free at once.
    bool TryLockSlots();
    void UnlockSlots();
    // Before LMDB looks through the slots: the table is whole and counts no
    // more slots than it holds.
    bool SlotsUsable();

    // In a child of fork: closes the descriptor without touching any lock.
    void ForgetInChild();

private:
    LockFile(int iFolder, std::string name, int fd, bool bMade);
    bool ReadHead(uint32_t& magic, uint32_t& format, off_t& size) const;
    bool Whole(off_t size, uint32_t magic) const;
    void Say(const char* pszWhat) const;

    int m_iFolder;  // not owned
    std::string m_name;
    int m_fd;
    bool m_bMade;
    bool m_bFoundBroken = false;  // short or not LMDB's before the open
    uint32_t m_format = 0;  // as LMDB wrote it, once open
    std::unique_ptr<MappingGuard> m_guard;  // of LMDB's mapping of the table
    bool m_bSaidBroken = false;
};

}  // namespace isam
