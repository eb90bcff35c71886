#include "ReaderTable.h"

#include "IsamKit.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace isam {
namespace {

// One slot a cache line, so that readers of different processes never share
// one.
constexpr int k_iSlots = 256;
constexpr size_t k_SlotBytes = 64;
constexpr size_t k_TableBytes = k_iSlots * k_SlotBytes;

static_assert(std::atomic<uint64_t>::is_always_lock_free, "slots are shared between processes");

// A record lock on byte i of the table file marks slot i as taken, for as
// long as its process lives. Record locks belong to the process: a child of
// fork has none of its parent's, and the kernel lets them go when the
// process ends.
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

std::unique_ptr<ReaderTable> ReaderTable::Open(int iFolder, const std::string& leaf)
{
    const std::string name = leaf + k_szReaderTableEnding;
    const int fd = openat(iFolder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0664);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    void* pvMap = MAP_FAILED;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid() &&
        (st.st_size >= static_cast<off_t>(k_TableBytes) || ftruncate(fd, k_TableBytes) == 0))
        pvMap = mmap(nullptr, k_TableBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pvMap == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    for (int i = 0; i < k_iSlots; ++i) {
        struct flock lock = SlotLock(F_WRLCK, i);
        if (fcntl(fd, F_SETLK, &lock) == 0)
            return std::unique_ptr<ReaderTable>(new ReaderTable(fd, pvMap, i));
    }
    munmap(pvMap, k_TableBytes);
    close(fd);
    return nullptr;
}

ReaderTable::ReaderTable(int fd, void* pvMap, int iSlot)
    : m_fd(fd), m_pvMap(pvMap), m_iSlot(iSlot), m_pSlot(Slot(iSlot)), m_pid(getpid())
{
    // What a process that held the slot before left there.
    Leave();
}

ReaderTable::~ReaderTable()
{
    if (getpid() == m_pid)
        Leave();
    munmap(m_pvMap, k_TableBytes);
    close(m_fd);
}

std::atomic<uint64_t>* ReaderTable::Slot(int i) const
{
    return reinterpret_cast<std::atomic<uint64_t>*>(static_cast<unsigned char*>(m_pvMap) + i * k_SlotBytes);
}

bool ReaderTable::SlotHeld(int i) const
{
    struct flock lock = SlotLock(F_WRLCK, i);
    return fcntl(m_fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

void ReaderTable::WaitForReadersBefore(uint64_t lastCommitted) const
{
    if (lastCommitted < 2)
        return;
    const uint64_t newestExposed = lastCommitted - 2;
    for (int i = 0; i < k_iSlots; ++i) {
        if (i == m_iSlot)
            continue;
        // A reader in a kit call is in one short transaction: it is waited
        // for by yielding, then in short sleeps.
        for (int iTurn = 0;; ++iTurn) {
            const uint64_t reading = Slot(i)->load(std::memory_order_seq_cst);
            if (reading == 0 || reading > newestExposed || !SlotHeld(i))
                break;
            if (iTurn < 100) {
                sched_yield();
            } else {
                const struct timespec pause {
                    0, 100000
                };
                nanosleep(&pause, nullptr);
            }
        }
    }
}

}  // namespace isam
