/*
 * Keeps a process-wide count of opens for each lock file, keyed by device and inode, so that a
 * file is recognised whatever name leads to it. One mutex guards the queries and both changes.
 */
#include "OwnLockFiles.h"

#include <map>
#include <mutex>
#include <utility>

namespace isam {

namespace {

struct OwnLockFiles {
    std::mutex mutex;
    std::map<std::pair<dev_t, ino_t>, unsigned> counts;
};

// Never destroyed: a lock file may be closed by a static object's end.
OwnLockFiles& TheOwnLockFiles()
{
    static OwnLockFiles* const s_pFiles = new OwnLockFiles;
    return *s_pFiles;
}

}  // namespace

bool IsOwnLockFile(dev_t device, ino_t inode)
{
    OwnLockFiles& files = TheOwnLockFiles();
    std::lock_guard<std::mutex> lock(files.mutex);
    return files.counts.count({device, inode}) != 0;
}

void KeepOwnLockFile(dev_t device, ino_t inode)
{
    OwnLockFiles& files = TheOwnLockFiles();
    std::lock_guard<std::mutex> lock(files.mutex);
    // A new key starts at 0, so the first keep makes it 1.
    ++files.counts[{device, inode}];
}

void ForgetOwnLockFile(dev_t device, ino_t inode)
{
    OwnLockFiles& files = TheOwnLockFiles();
    std::lock_guard<std::mutex> lock(files.mutex);
    const auto it = files.counts.find({device, inode});
    // After two keeps, one forget leaves 1 and the file still counts as own; the second erases it.
    // An unknown file is ignored.
    if (it != files.counts.end() && --it->second == 0)
        files.counts.erase(it);
}

}  // namespace isam
