#include "WritersLock.h"

#include "ByteLock.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace isam {
namespace {

// The byte of the waiting writers' marks: each a shared lock, which a
// descriptor open for reading only can take too.
constexpr off_t k_WaitingByte = off_t{1} << 40;
// How long a writer lets the writers marked waiting go first: a marked
// writer takes the turn within moments of its being let go, and one that has
// not by then is taken for stopped (or for a process a busy machine does not
// run), and passed.
constexpr auto k_MarkBound = std::chrono::milliseconds(250);

bool MarkedByAnother(int fd) { return ByteLockInTheWay(fd, k_WaitingByte, F_WRLCK).l_type != F_UNLCK; }

// Waits until no other writer is marked waiting, or the bound has passed.
void LetMarkedWritersGoFirst(int fd)
{
    const auto giveUp = std::chrono::steady_clock::now() + k_MarkBound;
    while (MarkedByAnother(fd) && std::chrono::steady_clock::now() < giveUp)
        usleep(1000);
}

}  // namespace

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

bool WritersLock::Lock()
{
    LetMarkedWritersGoFirst(m_fd);
    const bool bMarked = SetByteLock(m_fd, k_WaitingByte, F_RDLCK);
    const bool bLocked = TakeFlock(m_fd, LOCK_EX);
    if (bMarked)
        SetByteLock(m_fd, k_WaitingByte, F_UNLCK);
    return bLocked;
}

bool WritersLock::TryLock() { return !MarkedByAnother(m_fd) && flock(m_fd, LOCK_EX | LOCK_NB) == 0; }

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
