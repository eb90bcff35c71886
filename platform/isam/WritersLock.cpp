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

bool WritersLock::TryLock() { return flock(m_fd, LOCK_EX | LOCK_NB) == 0; }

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
