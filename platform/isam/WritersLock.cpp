#include "WritersLock.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace isam {

bool TakeFlock(int fd, int iOperation)
{
    int rc = 0;
    while ((rc = flock(fd, iOperation)) != 0 && errno == EINTR) {
    }
    return rc == 0;
}

WritersLock::~WritersLock()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool WritersLock::Lock() { return TakeFlock(m_fd, LOCK_EX); }

bool WritersLock::LockShared() { return TakeFlock(m_fd, LOCK_SH); }

// Let go explicitly: a child forked meanwhile may share the descriptor, and
// its flock with it.
void WritersLock::Unlock() { flock(m_fd, LOCK_UN); }

void WritersLock::ForgetInChild()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

}  // namespace isam
