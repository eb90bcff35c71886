// Making and opening the files of the ISAM kit, and the process's registry of
// the files it has open.
#include "IsamStore.h"

#include "FileCheck.h"
#include "IsamKit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

namespace isam {
namespace {

// Address space reserved for a file; the file itself grows only as it fills.
constexpr size_t k_MapSize = size_t{4} << 30;
// The named databases of a record file: its layout, its data file and its
// indexes.
constexpr MDB_dbi k_MaxParts = 16;

// Process-wide registry: one environment per file (device and inode).
struct Registry {
    std::mutex mutex;
    std::map<std::pair<dev_t, ino_t>, std::weak_ptr<Store>> stores;
};

// Never destroyed: the kit's open files leave it at process exit, after
// every other static object may already be gone.
Registry& TheRegistry()
{
    static Registry* pRegistry = new Registry;
    return *pRegistry;
}

// The identity of the open file, read from its descriptor so that it is the
// file the store holds, whatever the name meanwhile names.
bool FileIdentity(int fd, std::pair<dev_t, ino_t>& id)
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

void Register(int fd, const std::shared_ptr<Store>& store)
{
    std::pair<dev_t, ino_t> id;
    if (!FileIdentity(fd, id))
        return;
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.stores[id] = store;
}

std::shared_ptr<Store> Registered(const std::pair<dev_t, ino_t>& id)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.stores.find(id);
    return it != registry.stores.end() ? it->second.lock() : nullptr;
}

}  // namespace

void ForgetClosedStores()
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (auto it = registry.stores.begin(); it != registry.stores.end();)
        it = it->second.expired() ? registry.stores.erase(it) : std::next(it);
}

namespace {

// Opens the environment of the file open at fd, named leaf in the open
// folder, with its lock file, which the caller has checked; on success the
// caller owns *ppEnv. LMDB opens its files only by a path: it is handed the
// name through the folder's descriptor, so that it reaches the folder the
// caller opened whatever its name leads to now, and the files it opened must
// be the ones checked. Its descriptor of the file is made close-on-exec like
// every other descriptor of the unit (LMDB leaves it inheritable); the others
// it opens close-on-exec itself. Each commit syncs the file's data, then
// writes its meta page and syncs that too: a commit that returned is on the
// disk.
int OpenEnvironment(int iFolder, const std::string& leaf, int fd, LockFile& lockFile, MDB_env** ppEnv)
{
    MDB_env* env = nullptr;
    if (mdb_env_create(&env) != 0)
        return ISAM_STORE_FAILED;
    const std::string path = "/proc/self/fd/" + std::to_string(iFolder) + "/" + leaf;
    int rc = mdb_env_set_maxreaders(env, k_MaxReaders);
    if (rc == 0)
        rc = mdb_env_set_mapsize(env, k_MapSize);
    if (rc == 0)
        rc = mdb_env_set_maxdbs(env, k_MaxParts);
    // Another process making the table is waited for with a bound only.
    if (rc == 0 && !lockFile.WaitForMaker()) {
        mdb_env_close(env);
        return ISAM_NO_FILE;
    }
    if (rc == 0)
        rc = mdb_env_open(env, path.c_str(), MDB_NOSUBDIR | MDB_NOTLS, 0664);
    if (rc != 0)
        std::fprintf(stderr, "%s: LMDB did not open the file or its lock file (%s)\n", leaf.c_str(), mdb_strerror(rc));
    const bool bLockFileTaken = lockFile.TakenByLmdb(rc);
    mdb_filehandle_t opened = -1;
    std::pair<dev_t, ino_t> want, got;
    if (!bLockFileTaken || mdb_env_get_fd(env, &opened) != 0 || fcntl(opened, F_SETFD, FD_CLOEXEC) != 0 ||
        !FileIdentity(fd, want) || !FileIdentity(opened, got) || want != got) {
        mdb_env_close(env);
        return ISAM_NO_FILE;
    }
    *ppEnv = env;
    return 0;
}

int RefuseOtherProtocol(const std::string& leaf)
{
    std::fprintf(stderr,
                 "%s: a record file of another build's layout or locking; it is not opened, and left as it is. "
                 "Move its records over with \"difrec dump\" under the build that made it, then \"difrec load\" "
                 "under this one\n",
                 leaf.c_str());
    return ISAM_OTHER_PROTOCOL;
}

// A file's size: 0 while its maker has not yet written its first pages.
off_t FileSize(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 ? st.st_size : 0;
}

}  // namespace

int CreateStore(int iFolder, const std::string& leaf, const std::string& part, const MetaValues& meta,
                std::shared_ptr<Store>& store)
{
    // The file is made here, exclusively (whatever stands at the name, a
    // link too, leaves it unmade): of two creators only one gets it. Its
    // descriptor stays open for the writers' lock, which its maker holds
    // until the file's first commit is on the disk: a file still empty is
    // never taken by an opener, and a writer meanwhile waits.
    const int fd = openat(iFolder, leaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0664);
    if (fd < 0)
        return errno == EEXIST ? ISAM_FILE_EXISTS : ISAM_NO_FILE;
    auto writers = std::make_unique<WritersLock>(fd);
    const int folder = writers->Lock() ? fcntl(iFolder, F_DUPFD_CLOEXEC, 0) : -1;
    // What stands beside the name belonged to a file that was here before,
    // which processes that still have it open may still use: its lock file is
    // never shared with the new file.
    if (folder >= 0)
        unlinkat(folder, (leaf + k_szLockFileEnding).c_str(), 0);
    std::unique_ptr<LockFile> lockFile = folder >= 0 ? LockFile::Open(folder, leaf) : nullptr;
    MDB_env* env = nullptr;
    if (!lockFile || OpenEnvironment(folder, leaf, fd, *lockFile, &env) != 0) {
        if (lockFile)
            lockFile->RemoveIfMade();
        unlinkat(iFolder, leaf.c_str(), 0);
        if (folder >= 0)
            close(folder);
        return ISAM_NO_FILE;
    }
    auto made = std::make_shared<Store>(env, std::move(lockFile), std::move(writers), folder, leaf);
    // The maker's hold becomes the turn of the file's first commit (the flock
    // is taken again on the same descriptor), let go once it is on the disk.
    const int iError = made->MakeLayout(part, meta);
    if (iError != 0) {
        made->LeaveNothingBeside();
        unlinkat(iFolder, leaf.c_str(), 0);
        return iError;
    }
    Register(fd, made);
    store = std::move(made);
    return 0;
}

int OpenStore(int iFolder, const std::string& leaf, std::shared_ptr<Store>& store)
{
    // A link at the name is not followed and a FIFO there never holds the
    // open; only a plain file is taken (FileIdentity).
    const int fd = openat(iFolder, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return ISAM_NO_FILE;
    std::pair<dev_t, ino_t> id;
    if (!FileIdentity(fd, id)) {
        close(fd);
        return ISAM_NO_FILE;
    }
    if (std::shared_ptr<Store> existing = Registered(id)) {
        close(fd);
        store = existing;
        return 0;
    }
    // LMDB maps as many pages as the meta pages name and reads them: a file
    // cut short or with damaged meta pages is refused before (FileCheck.h).
    const std::string fault = FileSize(fd) > 0 ? CheckMetaPages(fd) : std::string();
    if (!fault.empty()) {
        RefuseDamaged(leaf, fault);
        close(fd);
        return ISAM_NO_FILE;
    }
    auto writers = std::make_unique<WritersLock>(fd);
    const int folder = fcntl(iFolder, F_DUPFD_CLOEXEC, 0);
    if (folder < 0)
        return ISAM_NO_FILE;
    // A file still being made (empty until its maker's first pages) is never
    // taken: LMDB would make it anew.
    std::unique_ptr<LockFile> lockFile = FileSize(fd) > 0 ? LockFile::Open(folder, leaf) : nullptr;
    MDB_env* env = nullptr;
    if (!lockFile || OpenEnvironment(folder, leaf, fd, *lockFile, &env) != 0) {
        if (lockFile)
            lockFile->RemoveIfMade();
        close(folder);
        return ISAM_NO_FILE;
    }
    auto opened = std::make_shared<Store>(env, std::move(lockFile), std::move(writers), folder, leaf);
    const FileLayout::Reading reading = opened->ReadLayout();
    if (reading != FileLayout::Reading::Read) {
        // Nothing of this open stays beside a file it does not take.
        const bool bEarlierWithoutLockFile = reading == FileLayout::Reading::EarlierWithoutLockFile;
        opened->LeaveNothingBeside(bEarlierWithoutLockFile);
        return reading == FileLayout::Reading::Unreadable ? ISAM_NO_FILE : RefuseOtherProtocol(leaf);
    }
    Register(fd, opened);
    store = std::move(opened);
    return 0;
}

}  // namespace isam
