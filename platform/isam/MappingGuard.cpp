/*
 * Turns a SIGBUS inside a registered shared mapping into reads of zeros, so that the faulting
 * access can finish. A constructor finds the file's range in the process's map list, installs the
 * handler if needed and publishes the range in a slot of a fixed table. The handler takes no
 * mutex: it searches that table through atomics, replaces the range that holds the faulting
 * address and marks the slot lost, which the guard's owner learns by asking. Constructors and
 * destructors change slots under one mutex.
 */
#include "MappingGuard.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace isam {
namespace {

// The guarded mappings, read by the signal handler: each slot's range is
// written before it is marked in use, and cleared after it is marked free.
constexpr int k_iSlots = 64;

struct GuardedMapping {
    std::atomic<bool> bInUse{false};
    std::atomic<uintptr_t> start{0};
    std::atomic<uintptr_t> end{0};
    std::atomic<int> protection{PROT_READ};
    // Stays set until the slot is taken again, since the mapping then shows zeros, not the file.
    std::atomic<bool> bLost{false};
};

GuardedMapping g_guarded[k_iSlots];
std::mutex g_slotsMutex;
struct sigaction g_previous {};
bool g_bInstalled = false;

// Runs inside the signal handler, with the disposition that Install saved. An earlier SIG_IGN is
// handled like SIG_DFL, so the process ends in that case too.
void PassOn(int signal, siginfo_t* pInfo, void* pvContext)
{
    if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
        g_previous.sa_sigaction(signal, pInfo, pvContext);
        return;
    }
    if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(signal);
        return;
    }
    // The default: ends the process with the signal.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    // The signal is blocked while its handler runs, so this one stays pending and takes effect
    // once the handler returns.
    raise(signal);
}

void OnBusError(int signal, siginfo_t* pInfo, void* pvContext)
{
    const auto address = reinterpret_cast<uintptr_t>(pInfo->si_addr);
    for (GuardedMapping& guarded : g_guarded) {
        if (!guarded.bInUse.load(std::memory_order_acquire))
            continue;
        // Relaxed loads are enough here: the acquire load of bInUse pairs with the constructor's
        // release store, which comes after the range is written.
        const uintptr_t start = guarded.start.load(std::memory_order_relaxed);
        const uintptr_t end = guarded.end.load(std::memory_order_relaxed);
        if (address < start || address >= end)
            continue;
        // With the mapping's own protection: zeros that are only read take
        // no room, however large the mapping.
        void* pvZeros = mmap(reinterpret_cast<void*>(start), end - start,
                             guarded.protection.load(std::memory_order_relaxed),
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
        // When the zeros cannot be mapped, the search goes on and ends in PassOn.
        if (pvZeros != MAP_FAILED) {
            guarded.bLost.store(true, std::memory_order_release);
            return;
        }
    }
    PassOn(signal, pInfo, pvContext);
}

// Called with g_slotsMutex held. A second installation would save OnBusError itself as the
// previous handler, and PassOn would then call it without end.
void Install()
{
    if (g_bInstalled)
        return;
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    g_bInstalled = sigaction(SIGBUS, &action, &g_previous) == 0;
}

// The last mapping of the file (device and inode) among the process's, and
// its protection.
bool FindMapping(dev_t dev, ino_t ino, uintptr_t& start, uintptr_t& end, int& protection)
{
    FILE* pMaps = std::fopen("/proc/self/maps", "re");
    if (pMaps == nullptr)
        return false;
    bool bFound = false;
    char szLine[512];
    while (std::fgets(szLine, sizeof szLine, pMaps) != nullptr) {
        unsigned long ulStart = 0, ulEnd = 0, ulOffset = 0, ulInode = 0;
        unsigned uMajor = 0, uMinor = 0;
        char szPermissions[8] = {};
        // Only a shared mapping from offset 0 matches, so start is the file's first byte.
        // Permissions "rw-s" give PROT_READ | PROT_WRITE, and "r--s" gives PROT_READ alone.
        if (std::sscanf(szLine, "%lx-%lx %7s %lx %x:%x %lu", &ulStart, &ulEnd, szPermissions, &ulOffset, &uMajor,
                        &uMinor, &ulInode) == 7 &&
            ulInode == ino && makedev(uMajor, uMinor) == dev && szPermissions[3] == 's' && ulOffset == 0) {
            start = ulStart;
            end = ulEnd;
            protection = (szPermissions[0] == 'r' ? PROT_READ : 0) | (szPermissions[1] == 'w' ? PROT_WRITE : 0);
            bFound = true;
        }
    }
    std::fclose(pMaps);
    return bFound;
}

}  // namespace

// On any failure, or with all 64 slots in use, m_iSlot stays -1 and Guarded() is false.
MappingGuard::MappingGuard(int fd)
{
    struct stat st {};
    uintptr_t start = 0, end = 0;
    int protection = PROT_READ;
    if (fstat(fd, &st) != 0 || !FindMapping(st.st_dev, st.st_ino, start, end, protection))
        return;
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    Install();
    for (int i = 0; i < k_iSlots && g_bInstalled; ++i) {
        GuardedMapping& guarded = g_guarded[i];
        if (guarded.bInUse.load(std::memory_order_relaxed))
            continue;
        guarded.start.store(start, std::memory_order_relaxed);
        guarded.end.store(end, std::memory_order_relaxed);
        guarded.protection.store(protection, std::memory_order_relaxed);
        guarded.bLost.store(false, std::memory_order_relaxed);
        // Stored last, so that the handler never sees a slot in use with a half-written range.
        guarded.bInUse.store(true, std::memory_order_release);
        m_iSlot = i;
        return;
    }
}

MappingGuard::~MappingGuard()
{
    if (m_iSlot < 0)
        return;
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    // Only the slot is given back; the mapping itself is left as it is.
    g_guarded[m_iSlot].bInUse.store(false, std::memory_order_release);
}

bool MappingGuard::Lost() const
{
    return m_iSlot >= 0 && g_guarded[m_iSlot].bLost.load(std::memory_order_acquire);
}

unsigned char* MappingGuard::Mapping() const
{
    return m_iSlot >= 0 ? reinterpret_cast<unsigned char*>(g_guarded[m_iSlot].start.load(std::memory_order_relaxed))
                        : nullptr;
}

}  // namespace isam
