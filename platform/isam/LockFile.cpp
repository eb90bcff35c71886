#include "LockFile.h"

#include "IsamKit.h"
#include "WritersLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace isam {
namespace {

// LMDB's stamp at the head of its lock file, and the length of the table for
// the kit's number of readers: a head of three cache lines (its reader
// mutex and last commit, its writer mutex, the first slot), then a cache line
// for each further slot.
constexpr uint32_t k_LmdbMagic = 0xBEEFC0DE;
constexpr off_t k_LineBytes = 64;
constexpr off_t k_TableBytes = 3 * k_LineBytes + (k_MaxReaders - 1) * k_LineBytes;
// Where the head keeps the number of slots in use: after the stamp, the
// format and the reader mutex, and the last commit.
constexpr off_t k_NumReadersOffset = 8 + 40 + 8;

// How long an open waits for another process to make the table: making it
// is a few system calls, and a maker still at it after this long is taken
// for stopped, not slow.
constexpr auto k_MakerBound = std::chrono::seconds(5);

// LMDB's reader mutex, at the head of the table after its stamp and format:
// a robust mutex, whose first word shows the thread that holds it (beside
// two flags).
constexpr off_t k_ReaderMutexOffset = 8;
constexpr uint32_t k_MutexHolderMask = 0x3fffffff;
// How long a slot's taker waits for it to be let go, once the turn's bound
// passed: it is held for the few instructions of a slot's taking.
constexpr auto k_ReaderMutexBound = std::chrono::seconds(1);

}  // namespace

std::unique_ptr<LockFile> LockFile::Open(int iFolder, const std::string& leaf)
{
    std::string name = leaf + k_szLockFileEnding;
    const int iFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = openat(iFolder, name.c_str(), iFlags | O_CREAT | O_EXCL, 0664);
    const bool bMade = fd >= 0;
    if (fd < 0 && errno == EEXIST)
        fd = openat(iFolder, name.c_str(), iFlags);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != geteuid()) {
        close(fd);
        return nullptr;
    }
    std::unique_ptr<LockFile> lockFile(new LockFile(iFolder, std::move(name), fd, bMade));
    uint32_t magic = 0, format = 0;
    off_t size = 0;
    lockFile->m_bFoundBroken = !bMade && lockFile->ReadHead(magic, format, size) && !lockFile->Whole(size, magic);
    return lockFile;
}

LockFile::LockFile(int iFolder, std::string name, int fd, bool bMade)
    : m_iFolder(iFolder), m_name(std::move(name)), m_fd(fd), m_bMade(bMade)
{
}

// Closed only once LMDB has closed its own descriptor of the file: closing
// any descriptor of it lets go of the process's record locks on it, among
// them the one by which LMDB shows the process's readers alive.
LockFile::~LockFile()
{
    if (m_fd >= 0)
        close(m_fd);
}

void LockFile::ForgetInChild()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

bool LockFile::ReadHead(uint32_t& magic, uint32_t& format, off_t& size) const
{
    struct stat st {};
    unsigned char head[8] = {};
    if (fstat(m_fd, &st) != 0)
        return false;
    size = st.st_size;
    if (size >= static_cast<off_t>(sizeof head) && pread(m_fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head))
        return false;
    std::memcpy(&magic, head, 4);
    std::memcpy(&format, head + 4, 4);
    return true;
}

void LockFile::Say(const char* pszWhat) const
{
    std::fprintf(stderr, "%s: %s\n", m_name.c_str(), pszWhat);
}

bool LockFile::Whole(off_t size, uint32_t magic) const { return size >= k_TableBytes && magic == k_LmdbMagic; }

// A lock of this open's own on the table's first byte, beside LMDB's: an
// open file description's lock, which LMDB's locks of any process (this one's
// too) meet as another owner's. F_UNLCK lets it go.
bool LockFile::LockFirstByte(short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    return fcntl(m_fd, F_OFD_SETLK, &lock) == 0;
}

bool LockFile::WaitForMaker()
{
    const auto giveUp = std::chrono::steady_clock::now() + k_MakerBound;
    for (;;) {
        // Nobody has the table open: LMDB makes it anew (or another opener
        // does, and is waited for).
        if (LockFirstByte(F_WRLCK)) {
            LockFirstByte(F_UNLCK);
            return true;
        }
        // Others have it open and nobody makes it: held shared, no maker can
        // begin until LMDB has taken the table as it is.
        if (LockFirstByte(F_RDLCK)) {
            m_bMakersKeptOut = true;
            return true;
        }
        // No such locks here: LMDB's own wait, as it is.
        if (errno != EAGAIN && errno != EACCES)
            return true;
        if (std::chrono::steady_clock::now() >= giveUp)
            break;
        usleep(1000);
    }
    struct flock maker {};
    maker.l_type = F_RDLCK;
    maker.l_whence = SEEK_SET;
    maker.l_len = 1;
    const bool bKnown = fcntl(m_fd, F_OFD_GETLK, &maker) == 0 && maker.l_type != F_UNLCK && maker.l_pid > 0;
    const std::string what = "the table of readers is being made by " +
                             (bKnown ? "process " + std::to_string(maker.l_pid) : std::string("another process")) +
                             ", which has not finished in " + std::to_string(k_MakerBound.count()) +
                             " s; the file is not opened";
    Say(what.c_str());
    return false;
}

bool LockFile::TakenByLmdb(int rcOpen)
{
    if (m_bMakersKeptOut)
        LockFirstByte(F_UNLCK);
    m_bMakersKeptOut = false;
    if (rcOpen != 0 && m_bMade)
        return false;
    uint32_t magic = 0;
    off_t size = 0;
    const bool bRead = ReadHead(magic, m_format, size);
    // LMDB sizes and stamps a table it makes itself, and takes one in use as
    // it finds it.
    if (!bRead || !Whole(size, magic)) {
        Say("the table of readers in use is cut short or not LMDB's; the file is not opened");
        return false;
    }
    struct stat mine {}, named {};
    if (rcOpen != 0 || fstat(m_fd, &mine) != 0 ||
        fstatat(m_iFolder, m_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || mine.st_dev != named.st_dev ||
        mine.st_ino != named.st_ino)
        return false;
    if (posix_fallocate(m_fd, 0, size) != 0) {
        Say("no room for the table of readers; the file is not opened");
        return false;
    }
    if (m_bFoundBroken)
        Say("the table of readers was cut short or overwritten; it was made anew");
    m_guard = std::make_unique<MappingGuard>(m_fd);
    return true;
}

bool LockFile::Intact()
{
    uint32_t magic = 0, format = 0;
    off_t size = 0;
    const bool bIntact = ReadHead(magic, format, size) && Whole(size, magic) && format == m_format &&
                         !(m_guard && m_guard->Lost());
    if (!bIntact && !m_bSaidBroken)
        Say("the table of readers was cut short or overwritten while in use; writes are refused until every "
            "process has closed the file");
    m_bSaidBroken = m_bSaidBroken || !bIntact;
    return bIntact;
}

void LockFile::RemoveIfMade()
{
    if (m_bMade)
        unlinkat(m_iFolder, m_name.c_str(), 0);
    m_bMade = false;
}

bool LockFile::TryLockSlots() { return flock(m_fd, LOCK_EX | LOCK_NB) == 0; }

bool LockFile::SlotsUsable()
{
    if (!Intact())
        return false;
    uint32_t numReaders = 0;
    struct stat st {};
    if (fstat(m_fd, &st) != 0 || pread(m_fd, &numReaders, sizeof numReaders, k_NumReadersOffset) != 4)
        return false;
    const off_t slots = (st.st_size - 2 * k_LineBytes) / k_LineBytes;
    if (static_cast<off_t>(numReaders) <= slots)
        return true;
    if (!m_bSaidBroken)
        Say("the table of readers counts more slots than it holds; the file is refused until every process has "
            "closed it");
    m_bSaidBroken = true;
    return false;
}

void LockFile::UnlockSlots() { flock(m_fd, LOCK_UN); }

bool LockFile::WaitForReaderMutex(bool bWait)
{
    const auto giveUp = std::chrono::steady_clock::now() + k_ReaderMutexBound;
    uint32_t word = 0;
    for (;;) {
        if (pread(m_fd, &word, sizeof word, k_ReaderMutexOffset) != static_cast<ssize_t>(sizeof word) ||
            (word & k_MutexHolderMask) == 0)
            return true;
        if (!bWait)
            return false;
        if (std::chrono::steady_clock::now() >= giveUp)
            break;
        usleep(1000);
    }
    const std::string what = "the reader mutex of the table is held by thread " +
                             std::to_string(word & k_MutexHolderMask) + ", which has not let it go in " +
                             std::to_string(k_ReaderMutexBound.count()) + " s; no slot is taken, nothing is read";
    Say(what.c_str());
    return false;
}

}  // namespace isam
