#include "foundation/db/RecordFileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool SameFile(int fd, const std::string& path)
{
    struct stat held {
    }, named{};
    return fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

}  // namespace

RecordFileLock::RecordFileLock(const std::string& recordFile) : m_path(PathOf(recordFile))
{
    for (;;) {
        m_fd = open(m_path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0664);
        if (m_fd < 0)
            return;
        int rc = 0;
        while ((rc = flock(m_fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        // The holder before us may have removed the lock file with its record
        // file: then the lock to take is that of the file now at the path.
        if (rc == 0 && SameFile(m_fd, m_path))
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
        unlink(m_path.c_str());
}
