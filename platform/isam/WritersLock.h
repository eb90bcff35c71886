// The lock the writers of one file of the ISAM kit take turns under, which a
// reader without a slot of the table of readers also reads under.
//
// A file made by this build is locked by the writers' mutex in the head of
// its table of readers: taken free, it makes no system call. A file made by
// an earlier build keeps the flock on the file itself, exclusive for its
// writers and shared for its readers without a slot, since processes of that
// build (running while the unit's programs are replaced) may share the file
// and take only that. A file is opened under both, until its layout tells
// which it keeps; an earlier build cannot open a file this build made.
#pragma once

#include "ReaderTable.h"

namespace isam {

class WritersLock {
public:
    enum class Kind { Unknown, FileLock, TableMutex };

    // Takes over fd, a descriptor of the file; table is the file's table of
    // readers, which outlives the lock.
    WritersLock(int fd, ReaderTable& table) : m_fd(fd), m_table(table) {}
    ~WritersLock();
    WritersLock(const WritersLock&) = delete;
    WritersLock& operator=(const WritersLock&) = delete;

    void SetKind(Kind kind) { m_kind = kind; }

    // Each returns false, holding nothing, when the lock cannot be had.
    bool Lock();
    // A reader's hold: the flock taken shared, or the mutex.
    bool LockShared();
    void Unlock();

    // In a child of fork: closes the descriptor, whose flock, if held, is its
    // parent's to let go.
    void ForgetInChild();

private:
    bool LockFile(int iOperation);
    bool UsesFile() const { return m_kind != Kind::TableMutex; }
    bool UsesMutex() const { return m_kind != Kind::FileLock; }

    int m_fd;
    ReaderTable& m_table;
    Kind m_kind = Kind::Unknown;
};

// Holds a file's writers' lock for its scope.
class WritersTurn {
public:
    explicit WritersTurn(WritersLock& lock) : m_lock(lock), m_bHeld(lock.Lock()) {}
    ~WritersTurn() { Release(); }
    WritersTurn(const WritersTurn&) = delete;
    WritersTurn& operator=(const WritersTurn&) = delete;
    bool held() const { return m_bHeld; }
    void Release()
    {
        if (m_bHeld)
            m_lock.Unlock();
        m_bHeld = false;
    }

private:
    WritersLock& m_lock;
    bool m_bHeld;
};

}  // namespace isam
