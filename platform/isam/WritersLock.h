// The turn the writers of one file of the ISAM kit take, one after another:
// an flock on the file itself, exclusive for a writer. The kernel lets it go
// when its holder dies, however it dies, and hands it on to a waiter: no
// waiter is ever left asleep behind a dead holder, as one can be on a robust
// mutex. LMDB's own write mutex is then taken by one process at a time, and
// a holder that died holding it is passed by LMDB's own recovery.
//
// The kernel wakes a waiter when the flock is let go but gives it to whoever
// takes it first, so a writer that lets its turn go between the commits of a
// long group (WriteTurns.h) and takes it again at once would keep a waiting
// writer out for many commits. So a writer that has to wait marks itself
// waiting while it waits (a lock of its open file description on one byte of
// the file, far past its data: neither LMDB nor the flock meets it), and a
// writer about to take the turn while others are marked waits first, with a
// bound, until they have taken it: a waiting writer gets in at the next
// commit. Each wait has a mark of its own (a byte for the process's wait),
// so a writer sees how long each mark has stood: a mark it has seen
// standing for the bound (a writer stopped while it waits, or one a busy
// machine does not run) is passed, at once at every later turn, until it
// goes; the others wait for it once, not at every turn.
//
// An open takes nothing a writer waits for: a file is made under another
// name and renamed into place whole (or made exclusively, its maker holding
// the flock until its first commit is on the disk, and an empty file is never
// taken).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>

namespace isam {

// flock(fd, iOperation), taken again when a signal broke the wait.
bool TakeFlock(int fd, int iOperation);

class WritersLock {
public:
    // Takes over fd, a descriptor of the file.
    explicit WritersLock(int fd) : m_fd(fd) {}
    ~WritersLock();
    WritersLock(const WritersLock&) = delete;
    WritersLock& operator=(const WritersLock&) = delete;

    // Each returns false, holding nothing, when the lock cannot be had.
    // Marked waiting while it waits, after any writer marked before it.
    bool Lock();
    // Only when no other holds it and none is marked waiting (but those
    // passed).
    bool TryLock();
    // True when a writer of another process is marked waiting, passed or not.
    bool OthersMarkedWaiting() const;
    void Unlock();

    // The file's descriptor, which the lock holds open.
    int fd() const { return m_fd; }

    // In a child of fork: closes the descriptor, whose flock, if held, is its
    // parent's to let go.
    void ForgetInChild();

private:
    // Waits until no other writer is marked waiting, or the bound has
    // passed.
    void LetMarkedWritersGoFirst();
    // True when another writer is marked waiting and has not been seen
    // marked for the bound yet.
    bool MarkedAndNotPassed();

    int m_fd;
    // This process's waits: each marks a byte of its own.
    unsigned m_uWaits = 0;
    // The other writers' marks seen at the last look, and since when.
    std::map<off_t, std::chrono::steady_clock::time_point> m_marksSeen;
};

}  // namespace isam
