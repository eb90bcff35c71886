#include "foundation/db/RecordFileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
        int rc = 0;
        while ((rc = flock(m_fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        // The holder before us may have removed the lock file with its record
        // file: then the lock to take is that of the file now at the name.
        if (rc == 0 && SameFile(m_fd, m_folder.Folder(), m_name))
            return;
        close(m_fd);
        m_fd = -1;
        if (rc != 0)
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
