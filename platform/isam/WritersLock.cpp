#include "WritersLock.h"

#include "ByteLock.h"
#include "Polling.h"

#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace isam {
namespace {

// The bytes of the waiting writers' marks, each a shared lock, which a
// descriptor open for reading only can take too: for each process a run of
// bytes (at its id), one for each of its waits in turn, so that a mark
// that goes and comes again is another byte.
constexpr off_t k_WaitingMarks = off_t{1} << 40;
constexpr off_t k_MarksPerProcess = 256;
constexpr off_t k_MarksEnd = k_WaitingMarks + (off_t{1} << 22) * k_MarksPerProcess;
// How long a writer lets the writers marked waiting go first: a marked
// writer takes the turn within moments of its being let go, and one that has
// not by then is taken for stopped (or for a process a busy machine does not
// run), and passed.
constexpr auto k_MarkBound = std::chrono::milliseconds(250);

// Adds the marks other writers hold within [from, to).
void MarksWithin(int fd, off_t from, off_t to, std::vector<off_t>& marks)
{
    if (from >= to)
        return;
    const struct flock mark = ByteLockInTheWay(fd, from, F_WRLCK, to - from);
    if (mark.l_type == F_UNLCK)
        return;
    // A lock over more bytes (none of this build's) counts as one mark.
    const off_t end = mark.l_len > 0 ? std::min(mark.l_start + mark.l_len, to) : to;
    marks.push_back(mark.l_start);
    MarksWithin(fd, from, mark.l_start, marks);
    MarksWithin(fd, end, to, marks);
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
    LetMarkedWritersGoFirst();
    const off_t mark = k_WaitingMarks + off_t{getpid()} * k_MarksPerProcess + m_uWaits++ % k_MarksPerProcess;
    const bool bMarked = mark < k_MarksEnd && SetByteLock(m_fd, mark, F_RDLCK);
    const bool bLocked = TakeFlock(m_fd, LOCK_EX);
    if (bMarked)
        SetByteLock(m_fd, mark, F_UNLCK);
    return bLocked;
}

bool WritersLock::TryLock() { return !MarkedAndNotPassed() && flock(m_fd, LOCK_EX | LOCK_NB) == 0; }

bool WritersLock::OthersMarkedWaiting() const
{
    return ByteLockInTheWay(m_fd, k_WaitingMarks, F_WRLCK, k_MarksEnd - k_WaitingMarks).l_type != F_UNLCK;
}

void WritersLock::LetMarkedWritersGoFirst()
{
    PollUntil(k_MarkBound, [this] { return !MarkedAndNotPassed(); });
}

bool WritersLock::MarkedAndNotPassed()
{
    std::vector<off_t> marks;
    MarksWithin(m_fd, k_WaitingMarks, k_MarksEnd, marks);
    const auto now = std::chrono::steady_clock::now();
    std::map<off_t, std::chrono::steady_clock::time_point> seen;
    bool bNotPassed = false;
    for (const off_t mark : marks) {
        const auto known = m_marksSeen.find(mark);
        const auto since = known != m_marksSeen.end() ? known->second : now;
        seen.emplace(mark, since);
        bNotPassed = bNotPassed || now - since < k_MarkBound;
    }
    m_marksSeen.swap(seen);
    return bNotPassed;
}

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
