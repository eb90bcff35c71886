#include "foundation/db/RecordFileLock.h"

#include "platform/isam/WritersLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>


namespace {

constexpr char k_szLockEnding[] = ".lock";

// True when the descriptor is open on what stands at the name in the folder.
bool SameFile(int fd, int iFolder, const std::string& name)
{
    struct stat held {
    }, named{};
    return fstat(fd, &held) == 0 && fstatat(iFolder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

RecordFileLock::RecordFileLock(const RecordFolder& folder) : m_folder(folder), m_name(folder.Beside(k_szLockEnding))
{
    for (;;) {
        m_fd = vek::OpenPlainFileAt(m_folder.Folder(), m_name, O_RDONLY | O_CREAT, 0664);
        if (m_fd < 0)
            return;
        const bool bLocked = isam::TakeFlock(m_fd, LOCK_EX);
        // The holder before us may have removed the lock file with its record
        // file: then the lock to take is that of the file now at the name.
        if (bLocked && SameFile(m_fd, m_folder.Folder(), m_name))
            return;
        close(m_fd);
        m_fd = -1;
        if (!bLocked)
            return;
    }
}

RecordFileLock::~RecordFileLock()
{
    if (m_fd < 0)
        return;
    // Unlocked explicitly: a child forked meanwhile may share the descriptor.
    flock(m_fd, LOCK_UN);
    close(m_fd);
}

void RecordFileLock::RemoveFile()
{
    if (m_fd >= 0)
        unlinkat(m_folder.Folder(), m_name.c_str(), 0);
}
