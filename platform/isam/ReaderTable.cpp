#include "ReaderTable.h"

#include "IsamKit.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace isam {
namespace {

// The head, then one slot a cache line, so that readers of different
// processes never share one.
constexpr int k_iSlots = 256;
constexpr size_t k_LineBytes = 64;
constexpr size_t k_TableBytes = (k_iSlots + 1) * k_LineBytes;

static_assert(std::atomic<uint64_t>::is_always_lock_free, "slots are shared between processes");

// A lock on byte i of the table file marks slot i as taken. The locks are
// open-file-description locks: they belong to the table's open, so another
// open of the same file in the process neither shares nor drops them (a
// process-owned record lock goes with any of the process's descriptors of
// the file), and the kernel lets them go when the open's last descriptor
// closes, at the latest when its process ends.
struct flock SlotLock(short type, int i)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = i;
    lock.l_len = 1;
    return lock;
}

}  // namespace

std::unique_ptr<ReaderTable> ReaderTable::Open(int iFolder, const std::string& leaf, bool* pbMade)
{
    const std::string name = leaf + k_szReaderTableEnding;
    const int iFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = openat(iFolder, name.c_str(), iFlags | O_CREAT | O_EXCL, 0664);
    if (pbMade != nullptr)
        *pbMade = fd >= 0;
    if (fd < 0 && errno == EEXIST)
        fd = openat(iFolder, name.c_str(), iFlags);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    void* pvMap = MAP_FAILED;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid() &&
        (st.st_size >= static_cast<off_t>(k_TableBytes) || ftruncate(fd, k_TableBytes) == 0))
        pvMap = mmap(nullptr, k_TableBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pvMap == MAP_FAILED || !MakeWritersMutex(fd, static_cast<Header*>(pvMap))) {
        if (pvMap != MAP_FAILED)
            munmap(pvMap, k_TableBytes);
        close(fd);
        return nullptr;
    }
    int iSlot = -1;
    for (int i = 0; i < k_iSlots && iSlot < 0; ++i) {
        struct flock lock = SlotLock(F_WRLCK, i);
        if (fcntl(fd, F_OFD_SETLK, &lock) == 0)
            iSlot = i;
    }
    return std::unique_ptr<ReaderTable>(new ReaderTable(fd, pvMap, iSlot));
}

// Makes the writers' mutex of a table that has none yet. The makers take
// turns under an flock on the table (a maker that died let go of it and left
// the mutex unmade), which nothing else takes.
bool ReaderTable::MakeWritersMutex(int fd, Header* pHead)
{
    static_assert(sizeof(Header) <= k_LineBytes, "the head is one line");
    if (pHead->mutexMade.load(std::memory_order_acquire) == k_MutexMade)
        return true;
    int rc = 0;
    while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc != 0)
        return false;
    bool bMade = pHead->mutexMade.load(std::memory_order_acquire) == k_MutexMade;
    pthread_mutexattr_t attributes;
    if (!bMade && pthread_mutexattr_init(&attributes) == 0) {
        bMade = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
                pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
                pthread_mutex_init(&pHead->writersMutex, &attributes) == 0;
        pthread_mutexattr_destroy(&attributes);
        if (bMade)
            pHead->mutexMade.store(k_MutexMade, std::memory_order_release);
    }
    flock(fd, LOCK_UN);
    return bMade;
}

bool ReaderTable::LockWriters()
{
    int rc = pthread_mutex_lock(&Head()->writersMutex);
    // Its holder died: what it wrote is a whole commit or none (LMDB writes
    // the meta page last), and the table's head is shown again by the next
    // writer or reader under the mutex.
    if (rc == EOWNERDEAD)
        rc = pthread_mutex_consistent(&Head()->writersMutex);
    return rc == 0;
}

void ReaderTable::UnlockWriters() { pthread_mutex_unlock(&Head()->writersMutex); }

ReaderTable::ReaderTable(int fd, void* pvMap, int iSlot)
    : m_fd(fd), m_pvMap(pvMap), m_iSlot(iSlot), m_pSlot(iSlot >= 0 ? Slot(iSlot) : nullptr), m_pid(getpid())
{
    if (m_pSlot == nullptr)
        return;
    // What a process that held the slot before left there.
    Done();
    std::atomic<uint64_t>& used = Head()->slotsUsed;
    const uint64_t below = static_cast<uint64_t>(iSlot) + 1;
    for (uint64_t seen = used.load(); seen < below && !used.compare_exchange_weak(seen, below);) {
    }
}

ReaderTable::~ReaderTable()
{
    if (m_pSlot != nullptr && getpid() == m_pid)
        Done();
    munmap(m_pvMap, k_TableBytes);
    if (m_fd >= 0)
        close(m_fd);
}

void ReaderTable::ForgetInChild()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    m_pSlot = nullptr;
    m_iSlot = -1;
}

std::atomic<uint64_t>* ReaderTable::Slot(int i) const
{
    return reinterpret_cast<std::atomic<uint64_t>*>(static_cast<unsigned char*>(m_pvMap) + (i + 1) * k_LineBytes);
}

bool ReaderTable::SlotHeld(int i) const
{
    struct flock lock = SlotLock(F_WRLCK, i);
    return fcntl(m_fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

// A reader shown starting at t may still copy the meta page of t, which the
// commit of t + 2 overwrites; a reader shown reading at t sees the pages of
// t, which the commit of t + 3 may reuse.
bool ReaderTable::Overtaken(uint64_t shown, uint64_t lastCommitted) const
{
    if (shown == 0)
        return false;
    if ((shown & k_Starting) != 0)
        return (shown & ~k_Starting) + 1 <= lastCommitted;
    return shown + 2 <= lastCommitted;
}

void ReaderTable::BeforeWrite(uint64_t lastCommitted)
{
    ShowCommitted(lastCommitted);
    // The commit just shown (and the meta page it wrote) before any slot is
    // looked at: a reader whose slot is not seen here starts at it or later.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const int iUsed = static_cast<int>(std::min<uint64_t>(Head()->slotsUsed.load(), k_iSlots));
    for (int i = 0; i < iUsed; ++i) {
        if (i == m_iSlot)
            continue;
        // A reader in a kit call is in one short transaction: it is waited
        // for by yielding, then in short sleeps.
        for (int iTurn = 0; Overtaken(Slot(i)->load(), lastCommitted) && SlotHeld(i); ++iTurn) {
            if (iTurn < 100) {
                sched_yield();
            } else {
                const struct timespec pause {0, 100000};
                nanosleep(&pause, nullptr);
            }
        }
    }
}

}  // namespace isam
