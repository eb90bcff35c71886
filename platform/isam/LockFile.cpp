#include "LockFile.h"

#include "ByteLock.h"
#include "IsamKit.h"
#include "LockLayout.h"
#include "OwnLockFiles.h"
#include "Polling.h"
#include "WritersLock.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace isam {
namespace {

using namespace lock_layout;

constexpr off_t k_TableBytes = k_HeadBytes + k_MaxReaders * k_LineBytes;
constexpr size_t k_HeadRead = k_WriterLockOffset + sizeof(pthread_mutex_t);

// The owner the C library writes into a robust lock that may never be taken
// again: every later taker is refused.
constexpr int k_NotRecoverable = 0x7ffffffe;

// A lock LMDB can take: of its kind (any other the C library takes another
// way, private to one process, or not at all), and not marked as never to be
// taken again.
bool LockOfLmdb(const pthread_mutex_t& lock)
{
    return lock.__data.__kind == LmdbLockKind() && lock.__data.__owner != k_NotRecoverable;
}

// A lock word no thread holds and none waits on: the taker gets it at once.
// The kernel's mark of a holder that died, with no holder left, is LMDB's to
// recover.
bool LockFree(const pthread_mutex_t& lock)
{
    const auto word = static_cast<uint32_t>(lock.__data.__lock);
    return (word & FUTEX_TID_MASK) == 0 && (word == 0 || (word & FUTEX_OWNER_DIED) != 0);
}

bool HolderDied(const pthread_mutex_t& lock)
{
    return (static_cast<uint32_t>(lock.__data.__lock) & FUTEX_OWNER_DIED) != 0;
}

// Each opener of the lock file holds a shared lock on this byte (an open
// file description's lock, far past every byte LMDB locks: its first, and
// one at each process's id) from its open to its close; the last of them
// alone can take it exclusively, and removes the file under it.
constexpr off_t k_OpenersByte = off_t{1} << 40;
// The turn of the openers that look for another's making of the table and
// may make it themselves: an exclusive lock on the byte after it.
constexpr off_t k_MakingTurnByte = k_OpenersByte + 1;
// How often an open takes the name again when the file at it is removed
// under it.
constexpr int k_OpenTries = 1000;

bool LockOpenersByte(int fd, short type)
{
    return SetByteLock(fd, k_OpenersByte, type) || errno == EINVAL;
}

// True when the name in the folder names the file open at fd.
bool NamesFile(int iFolder, const std::string& name, int fd)
{
    struct stat mine {}, named {};
    return fstat(fd, &mine) == 0 && fstatat(iFolder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

// How long an open waits for another process to make the table: making it
// is a few system calls, and a maker still at it after this long is taken
// for stopped, not slow.
constexpr auto k_MakerBound = std::chrono::seconds(5);

// How long a slot's taker waits for LMDB's reader lock to be let go, once
// the turn's bound passed: it is held for the few instructions of a slot's
// taking.
constexpr auto k_ReaderLockBound = std::chrono::seconds(1);

}  // namespace

struct LockFile::Head {
    off_t size = 0;
    uint32_t magic = 0;
    uint32_t format = 0;
    pthread_mutex_t readerLock{};
    uint64_t lastCommit = 0;
    uint32_t numReaders = 0;
    pthread_mutex_t writerLock{};
};

std::unique_ptr<LockFile> LockFile::Open(int iFolder, const std::string& leaf)
{
    std::string name = leaf + k_szLockFileEnding;
    const int iFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    for (int iTry = 0; iTry < k_OpenTries; ++iTry) {
        int fd = openat(iFolder, name.c_str(), iFlags | O_CREAT | O_EXCL, 0664);
        const bool bMade = fd >= 0;
        if (fd < 0 && errno == EEXIST)
            fd = openat(iFolder, name.c_str(), iFlags);
        if (fd < 0 && errno == ENOENT)
            continue;  // removed between the two
        if (fd < 0)
            return nullptr;
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1 || st.st_uid != geteuid()) {
            close(fd);
            return nullptr;
        }
        // A file its last opener is removing this moment, or has removed
        // since it was opened here (no link left), is not the one at the
        // name: the name is opened again.
        if (st.st_nlink == 0 || !LockOpenersByte(fd, F_RDLCK) || !NamesFile(iFolder, name, fd)) {
            close(fd);
            usleep(100);
            continue;
        }
        std::unique_ptr<LockFile> lockFile(new LockFile(iFolder, std::move(name), fd, bMade));
        Head head;
        const bool bRead = lockFile->ReadHead(head);
        lockFile->m_bFoundBroken = !bMade && bRead && lockFile->FirstFault(head, head.size) != Fault::None;
        // LMDB sizes a new table as a sparse file and writes into it through
        // its map: its space is allocated first. A table in use keeps its
        // size.
        const int iAllocated =
            bRead ? posix_fallocate(fd, 0, head.size > 0 ? std::min(head.size, k_TableBytes) : k_TableBytes) : EIO;
        if (iAllocated != 0) {
            const std::string what = std::string("no room for the table of readers (") +
                                     std::strerror(iAllocated) + "); the file is not opened";
            lockFile->Say(what);
            lockFile->RemoveIfMade();
            return nullptr;
        }
        return lockFile;
    }
    return nullptr;
}

LockFile::LockFile(int iFolder, std::string name, int fd, bool bMade)
    : m_iFolder(iFolder), m_name(std::move(name)), m_fd(fd), m_bMade(bMade)
{
    struct stat st {};
    if (fstat(m_fd, &st) == 0) {
        m_device = st.st_dev;
        m_inode = st.st_ino;
        KeepOwnLockFile(m_device, m_inode);
    }
}

// Closed only once LMDB has closed its own descriptor of the file: closing
// any descriptor of it lets go of the process's record locks on it, among
// them the one by which LMDB shows the process's readers alive.
LockFile::~LockFile() { ForgetInChild(); }

void LockFile::ForgetInChild()
{
    if (m_fd >= 0) {
        close(m_fd);
        ForgetOwnLockFile(m_device, m_inode);
    }
    m_fd = -1;
}

// The head as the file holds it now (read with a system call, never through
// a map: a table cut short reads as zeros past its end).
bool LockFile::ReadHead(Head& head) const
{
    struct stat st {};
    unsigned char bytes[k_HeadRead] = {};
    if (fstat(m_fd, &st) != 0 || pread(m_fd, bytes, sizeof bytes, 0) < 0)
        return false;
    head.size = st.st_size;
    std::memcpy(&head.magic, bytes, sizeof head.magic);
    std::memcpy(&head.format, bytes + k_FormatOffset, sizeof head.format);
    std::memcpy(&head.readerLock, bytes + k_ReaderLockOffset, sizeof head.readerLock);
    std::memcpy(&head.lastCommit, bytes + k_LastCommitOffset, sizeof head.lastCommit);
    std::memcpy(&head.numReaders, bytes + k_NumReadersOffset, sizeof head.numReaders);
    std::memcpy(&head.writerLock, bytes + k_WriterLockOffset, sizeof head.writerLock);
    return true;
}

LockFile::Fault LockFile::FirstFault(const Head& head, off_t mappedBytes) const
{
    if (head.size < k_TableBytes || head.magic != k_LmdbMagic || (m_format != 0 && head.format != m_format) ||
        (m_guard && m_guard->Lost()))
        return Fault::Broken;
    if (static_cast<off_t>(head.numReaders) > (mappedBytes - k_HeadBytes) / k_LineBytes)
        return Fault::Counted;
    if (!LockOfLmdb(head.readerLock))
        return Fault::ReaderLock;
    if (!LockOfLmdb(head.writerLock))
        return Fault::WriterLock;
    return Fault::None;
}

bool LockFile::Refuse(Fault fault)
{
    static const char* const s_apszSaid[] = {
        "",
        "the table of readers was cut short or overwritten while in use; the file is refused until every process "
        "has closed it",
        "the table of readers counts more slots than it holds; the file is refused until every process has closed it",
        "the reader lock of the table of readers is held and not let go, or overwritten; new readers are refused "
        "while it stays so",
        "the writer lock of the table of readers is held outside the writers' turn, or overwritten; writes are "
        "refused while it stays so",
    };
    static_assert(sizeof s_apszSaid / sizeof s_apszSaid[0] == static_cast<size_t>(Fault::Count));
    const auto i = static_cast<size_t>(fault);
    m_said[i].Say(m_name, s_apszSaid[i]);
    return false;
}

void LockFile::Say(const std::string& what) const { SayAbout(m_name, what); }

// A lock of this open's own on the table's first byte, beside LMDB's: an
// open file description's lock, which LMDB's locks of any process (this one's
// too) meet as another owner's. F_UNLCK lets it go.
bool LockFile::LockFirstByte(short type) { return SetByteLock(m_fd, 0, type); }

bool LockFile::WaitForMaker()
{
    const bool bNoMaker = PollUntil(k_MakerBound, [&] {
        // The openers that look for a maker take turns, so that none begins
        // to make the table between another's look and LMDB's own lock.
        if (!SetByteLock(m_fd, k_MakingTurnByte, F_WRLCK) && errno != EINVAL)
            return false;
        // Nobody has the table open: LMDB makes it anew, and the turn is
        // kept until it has (TakenByLmdb).
        if (LockFirstByte(F_WRLCK)) {
            LockFirstByte(F_UNLCK);
            m_bMakingTurn = true;
            return true;
        }
        SetByteLock(m_fd, k_MakingTurnByte, F_UNLCK);
        // Others have it open and nobody makes it: held shared, no maker can
        // begin until LMDB has taken the table as it is.
        if (LockFirstByte(F_RDLCK)) {
            m_bMakersKeptOut = true;
            return true;
        }
        // No such locks here: LMDB's own wait, as it is.
        return errno != EAGAIN && errno != EACCES;
    });
    if (bNoMaker)
        return true;
    const struct flock maker = ByteLockInTheWay(m_fd, 0, F_RDLCK);
    const bool bKnown = maker.l_type != F_UNLCK && maker.l_pid > 0;
    const std::string what = "the table of readers is being made by " +
                             (bKnown ? "process " + std::to_string(maker.l_pid) : std::string("another process")) +
                             ", which has not finished in " + std::to_string(k_MakerBound.count()) +
                             " s; the file is not opened";
    Say(what);
    return false;
}

bool LockFile::TakenByLmdb(int rcOpen)
{
    if (m_bMakersKeptOut)
        LockFirstByte(F_UNLCK);
    m_bMakersKeptOut = false;
    if (m_bMakingTurn)
        SetByteLock(m_fd, k_MakingTurnByte, F_UNLCK);
    m_bMakingTurn = false;
    if (rcOpen != 0 && m_bMade)
        return false;
    Head head;
    // LMDB sizes and stamps a table it makes itself, and takes one in use as
    // it finds it.
    if (!ReadHead(head) || FirstFault(head, head.size) != Fault::None) {
        Say("the table of readers in use is cut short or overwritten; the file is not opened");
        return false;
    }
    if (rcOpen != 0 || !NamesFile(m_iFolder, m_name, m_fd))
        return false;
    if (posix_fallocate(m_fd, 0, std::min(head.size, k_TableBytes)) != 0) {
        Say("no room for the table of readers; the file is not opened");
        return false;
    }
    if (m_bFoundBroken)
        Say("the table of readers was cut short or overwritten; it was made anew");
    m_format = head.format;
    m_mappedBytes = head.size;
    m_guard = std::make_unique<MappingGuard>(m_fd);
    return true;
}

bool LockFile::ReadWholeHead(Head& head)
{
    if (!ReadHead(head))
        return Refuse(Fault::Broken);
    const Fault fault = FirstFault(head, m_mappedBytes);
    return fault == Fault::None || Refuse(fault);
}

bool LockFile::SlotsUsable()
{
    Head head;
    bool bWhole = true;
    const bool bFree = PollUntil(k_ReaderLockBound, [&] {
        bWhole = ReadWholeHead(head);
        return !bWhole || LockFree(head.readerLock);
    });
    if (!bWhole)
        return false;
    if (bFree)
        return true;
    const auto holder = static_cast<uint32_t>(head.readerLock.__data.__lock) & FUTEX_TID_MASK;
    const std::string what = "the reader mutex of the table is held by thread " + std::to_string(holder) +
                             ", which has not let it go in " + std::to_string(k_ReaderLockBound.count()) +
                             " s; no slot is taken, nothing is read";
    Say(what);
    return false;
}

bool LockFile::WriterMayBegin(uint64_t lastCommitted)
{
    Head head;
    if (!ReadWholeHead(head))
        return false;
    if (!LockFree(head.writerLock))
        return Refuse(Fault::WriterLock);
    // A writer that died holding the lock: LMDB frees the slots of ended
    // processes under its reader lock.
    if (HolderDied(head.writerLock) && !LockFree(head.readerLock))
        return Refuse(Fault::ReaderLock);
    // A writer that ended between its meta page and the table's last commit
    // leaves the table one behind: put right, as LMDB puts it right for a
    // holder of its writer lock that died. (Any other last commit that is not
    // the file's refuses the transaction once begun, IsamStore.cpp.)
    if (lastCommitted == 0 || head.lastCommit != lastCommitted - 1)
        return true;
    if (unsigned char* pTable = m_guard ? m_guard->Mapping() : nullptr) {
        __atomic_store_n(reinterpret_cast<uint64_t*>(pTable + k_LastCommitOffset), lastCommitted, __ATOMIC_RELEASE);
        return true;
    }
    return pwrite(m_fd, &lastCommitted, sizeof lastCommitted, k_LastCommitOffset) == sizeof lastCommitted;
}

void LockFile::LetWriterLockGo()
{
    if (unsigned char* pTable = m_guard ? m_guard->Mapping() : nullptr)
        pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(pTable + k_WriterLockOffset));
}

bool LockFile::Intact()
{
    Head head;
    return ReadWholeHead(head);
}

void LockFile::RemoveIfMade()
{
    if (m_bMade)
        RemoveIfLast();
    m_bMade = false;
}

// This open's share of the openers' byte goes first: of two last openers
// letting go at once, the later to look finds the byte free (one looking
// while the other holds its share would each leave the file to the other).
// Taken exclusively, the byte stays so until the descriptor is closed: an
// opener that opened the name before it went sees that.
void LockFile::RemoveIfLast()
{
    LockOpenersByte(m_fd, F_UNLCK);
    if (LockOpenersByte(m_fd, F_WRLCK) && NamesFile(m_iFolder, m_name, m_fd))
        unlinkat(m_iFolder, m_name.c_str(), 0);
}

// A process shows its slots alive by LMDB's record lock on the byte at its
// id in the lock file, which the kernel lets go when it ends.
bool LockFile::FreeSlotsOfEndedProcesses()
{
    Head head;
    unsigned char* pTable = m_guard ? m_guard->Mapping() : nullptr;
    if (pTable == nullptr || !ReadWholeHead(head))
        return false;
    bool bFreed = false;
    for (uint32_t i = 0; i < head.numReaders; ++i) {
        auto* pPid = reinterpret_cast<pid_t*>(pTable + k_HeadBytes + i * k_LineBytes + k_SlotPidOffset);
        pid_t pid = __atomic_load_n(pPid, __ATOMIC_ACQUIRE);
        if (pid <= 0 || ByteLockInTheWay(m_fd, pid, F_WRLCK).l_type != F_UNLCK)
            continue;
        bFreed = __atomic_compare_exchange_n(pPid, &pid, 0, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE) || bFreed;
    }
    return bFreed;
}

bool LockFile::TryLockSlots() { return flock(m_fd, LOCK_EX | LOCK_NB) == 0; }

void LockFile::UnlockSlots() { flock(m_fd, LOCK_UN); }

}  // namespace isam
