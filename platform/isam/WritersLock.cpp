#include "WritersLock.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace isam {

WritersLock::~WritersLock()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool WritersLock::LockFile(int iOperation)
{
    int rc = 0;
    while ((rc = flock(m_fd, iOperation)) != 0 && errno == EINTR) {
    }
    return rc == 0;
}

bool WritersLock::Lock()
{
    if (UsesFile() && !LockFile(LOCK_EX))
        return false;
    if (UsesMutex() && !m_table.LockWriters()) {
        if (UsesFile())
            flock(m_fd, LOCK_UN);
        return false;
    }
    return true;
}

bool WritersLock::LockShared()
{
    if (m_kind != Kind::FileLock)
        return Lock();
    return LockFile(LOCK_SH);
}

// Let go explicitly: a child forked meanwhile may share the descriptor, and
// its flock with it.
void WritersLock::Unlock()
{
    if (UsesMutex())
        m_table.UnlockWriters();
    if (UsesFile())
        flock(m_fd, LOCK_UN);
}

void WritersLock::ForgetInChild()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

}  // namespace isam
