#include "LockFile.h"

#include "IsamKit.h"
#include "WritersLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// Each opener of the lock file holds a shared lock on this byte (an open
// file description's lock, far past every byte LMDB locks: its first, and
// one at each process's id) from its open to its close; the last of them
// alone can take it exclusively, and removes the file under it.
constexpr off_t k_OpenersByte = off_t{1} << 40;
// How often an open takes the name again when the file at it is removed
// under it.
constexpr int k_OpenTries = 1000;

bool LockOpenersByte(int fd, short type)
{
    struct flock byte {};
    byte.l_type = type;
    byte.l_whence = SEEK_SET;
    byte.l_start = k_OpenersByte;
    byte.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &byte) == 0 || errno == EINVAL;
}

// True when the name in the folder names the file open at fd.
bool NamesFile(int iFolder, const std::string& name, int fd)
{
    struct stat mine {}, named {};
    return fstat(fd, &mine) == 0 && fstatat(iFolder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

}  // namespace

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
        uint32_t magic = 0, format = 0;
        off_t size = 0;
        const bool bRead = lockFile->ReadHead(magic, format, size);
        lockFile->m_bFoundBroken = !bMade && bRead && !lockFile->Whole(size, magic);
        // LMDB sizes a new table as a sparse file and writes into it through
        // its map: its space is allocated first. A table in use keeps its
        // size.
        const int iAllocated =
            bRead ? posix_fallocate(fd, 0, size > 0 ? std::min(size, k_TableBytes) : k_TableBytes) : EIO;
        if (iAllocated != 0) {
            const std::string what = std::string("no room for the table of readers (") +
                                     std::strerror(iAllocated) + "); the file is not opened";
            lockFile->Say(what.c_str());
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

bool LockFile::TakenByLmdb(int rcOpen)
{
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
    if (rcOpen != 0 || !NamesFile(m_iFolder, m_name, m_fd))
        return false;
    if (posix_fallocate(m_fd, 0, std::min(size, k_TableBytes)) != 0) {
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

}  // namespace isam
