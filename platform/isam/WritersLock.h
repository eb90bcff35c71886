// The turn the writers of one file of the ISAM kit take, one after another:
// an flock on the file itself, exclusive for a writer. The kernel lets it go
// when its holder dies, however it dies, and hands it on to a waiter: no
// waiter is ever left asleep behind a dead holder, as one can be on a robust
// mutex. LMDB's own write mutex is then taken by one process at a time, and
// a holder that died holding it is passed by LMDB's own recovery.
//
// An open takes nothing a writer waits for: a file is made under another
// name and renamed into place whole (or made exclusively, its maker holding
// the flock until its first commit is on the disk, and an empty file is never
// taken).
#pragma once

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
    bool Lock();
    // Only when no other holds it.
    bool TryLock();
    void Unlock();

    // The file's descriptor, which the lock holds open.
    int fd() const { return m_fd; }

    // In a child of fork: closes the descriptor, whose flock, if held, is its
    // parent's to let go.
    void ForgetInChild();

private:
    int m_fd;
};

}  // namespace isam
