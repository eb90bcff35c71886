#include "foundation/core/VekFiles.h"

#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekPaths.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vek {
namespace {

// The first descriptor a started program is handed; 0 to 2 are its own.
constexpr int k_iFirstHanded = 3;
// More descriptors than any of the unit's programs holds.
constexpr rlim_t k_uMostFds = 65536;

}  // namespace

std::string HandedFds::Hand(int iFd)
{
    m_fds.push_back(iFd);
    return "/dev/fd/" + std::to_string(k_iFirstHanded + static_cast<int>(m_fds.size()) - 1);
}

pid_t StartProgram(const std::string& program, const std::vector<std::string>& argv, const HandedFds& handed,
                   bool bSearchPath)
{
    if (argv.empty()) {
        errno = EINVAL;
        return -1;
    }
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // Each descriptor handed is copied above the numbers the program gets
    // them as, so that placing one never overwrites another still to be
    // placed; the copies are close-on-exec and closed again here.
    const int iFirstFree = k_iFirstHanded + static_cast<int>(handed.fds().size());
    std::vector<UniqueFd> copies;
    for (int iFd : handed.fds()) {
        copies.emplace_back(fcntl(iFd, F_DUPFD_CLOEXEC, iFirstFree));
        if (!copies.back().valid())
            return -1;
    }
    posix_spawn_file_actions_t actions;
    int iError = posix_spawn_file_actions_init(&actions);
    if (iError != 0) {
        errno = iError;
        return -1;
    }
    for (size_t i = 0; i < copies.size() && iError == 0; ++i)
        iError = posix_spawn_file_actions_adddup2(&actions, copies[i].get(), k_iFirstHanded + static_cast<int>(i));
    // Everything above the handed descriptors goes, whether it is
    // close-on-exec or not: a descriptor a library opened without the flag,
    // or one another thread has just opened, never reaches the program.
    if (iError == 0)
        iError = posix_spawn_file_actions_addclosefrom_np(&actions, iFirstFree);
    // Output written so far comes before the program's own.
    std::fflush(nullptr);
    pid_t pid = -1;
    if (iError == 0)
        iError = bSearchPath ? posix_spawnp(&pid, program.c_str(), &actions, nullptr, args.data(), environ)
                             : posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (iError != 0) {
        errno = iError;
        return -1;
    }
    return pid;
}

namespace {

// Waits for the started program: its exit status, 128 + the signal that
// ended it, or -1.
int _WaitFor(pid_t pid)
{
    int iStatus = 0;
    while (waitpid(pid, &iStatus, 0) < 0)
        if (errno != EINTR)
            return -1;
    if (WIFEXITED(iStatus))
        return WEXITSTATUS(iStatus);
    return 128 + (WIFSIGNALED(iStatus) ? WTERMSIG(iStatus) : 0);
}

// The file a program name stands for: a name with a slash as it is, a bare
// name the first file of that name on PATH that may be run (the C
// library's search path when PATH is unset); empty when there is none.
std::string _FindProgram(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return name;
    const char* pszPath = std::getenv("PATH");
    const std::string path = pszPath != nullptr ? pszPath : "/bin:/usr/bin";
    for (size_t iStart = 0; iStart <= path.size();) {
        const size_t iEnd = std::min(path.find(':', iStart), path.size());
        const std::string folder = path.substr(iStart, iEnd - iStart);
        const std::string file = (folder.empty() ? "." : folder) + "/" + name;
        struct stat st {};
        if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0)
            return file;
        iStart = iEnd + 1;
    }
    return std::string();
}

// What the starting thread is given and gives back.
struct NarrowedStart {
    const std::string& program;
    const std::vector<std::string>& argv;
    const HandedFds& handed;
    const std::vector<confine::Allowance>& allowances;
    pid_t pid = -1;
    int iError = 0;
};

void* _StartNarrowed(void* pData)
{
    NarrowedStart& start = *static_cast<NarrowedStart*>(pData);
    // The rules hold for this thread alone, and for what it starts.
    if (confine::RestrictSelf(start.allowances) == confine::Outcome::Failed) {
        start.iError = errno;
        return nullptr;
    }
    start.pid = StartProgram(start.program, start.argv, start.handed, false);
    start.iError = errno;
    return nullptr;
}

}  // namespace

int RunProgram(const std::vector<std::string>& argv, const HandedFds& handed)
{
    if (argv.empty())
        return -1;
    const pid_t pid = StartProgram(argv[0], argv, handed, true);
    return pid < 0 ? -1 : _WaitFor(pid);
}

int RunNarrowedProgram(const std::vector<std::string>& argv, const HandedFds& handed,
                       std::vector<confine::Allowance> allowances)
{
    const std::string program = argv.empty() ? std::string() : _FindProgram(argv[0]);
    if (program.empty()) {
        errno = ENOENT;
        return -1;
    }
    allowances.push_back({program, confine::Reach::ReadRun});
    NarrowedStart start{program, argv, handed, allowances};
    pthread_t thread{};
    if (const int iError = pthread_create(&thread, nullptr, _StartNarrowed, &start); iError != 0) {
        errno = iError;
        return -1;
    }
    pthread_join(thread, nullptr);
    if (start.pid < 0) {
        errno = start.iError;
        return -1;
    }
    return _WaitFor(start.pid);
}

void CloseOnExecAllButStandard()
{
    if (close_range(k_iFirstHanded, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    // A kernel without the range call: each descriptor the process may
    // hold in turn (the limit held to the unit's range, should it be none).
    rlimit limit{};
    rlim_t last = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    if (last > k_uMostFds)
        last = k_uMostFds;
    for (rlim_t fd = k_iFirstHanded; fd < last; ++fd)
        fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

void SyncUnitFiles()
{
    const std::string root = RootFolder();
    if (root == "/") {
        sync();
        return;
    }
    const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    syncfs(fd);
    close(fd);
}

namespace {

// Copies the bytes of one open file into another; false on a failed write or read.
bool _CopyBytes(int iFrom, int iTo)
{
    char buffer[65536];
    for (;;) {
        const ssize_t iGot = read(iFrom, buffer, sizeof buffer);
        if (iGot == 0)
            return true;
        if (iGot < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        for (ssize_t iDone = 0; iDone < iGot;) {
            const ssize_t iPut = write(iTo, buffer + iDone, static_cast<size_t>(iGot - iDone));
            if (iPut < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            iDone += iPut;
        }
    }
}

}  // namespace

int MoveFile(const DiskPath& source, const DiskPath& destination)
{
    if (rename(source.c_str(), destination.c_str()) == 0)
        return 0;
    if (errno != EXDEV)
        return -1;
    // The copy reads only the plain file at the source's name, never what
    // a link there points at.
    const UniqueFd from(OpenPlainFile(source, O_RDONLY));
    if (!from.valid())
        return -1;
    struct stat st {};
    fstat(from.get(), &st);
    // The copy lands under a temporary name first, so a reader of the
    // destination never sees half a file; an entry left at that name (a
    // planted link too) is replaced, never written through.
    const std::string part = destination.str() + ".part";
    unlink(part.c_str());
    UniqueFd to(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777));
    if (!to.valid())
        return -1;
    const bool bCopied = _CopyBytes(from.get(), to.get());
    if (close(to.release()) != 0 || !bCopied || rename(part.c_str(), destination.c_str()) != 0) {
        const int iError = errno;
        unlink(part.c_str());
        errno = iError;
        return -1;
    }
    return unlink(source.c_str());
}

int MoveFileAt(int iFromFolder, const std::string& from, int iToFolder, const std::string& to)
{
    if (renameat(iFromFolder, from.c_str(), iToFolder, to.c_str()) == 0)
        return 0;
    if (errno != EXDEV)
        return -1;
    const UniqueFd source(OpenPlainFileAt(iFromFolder, from, O_RDONLY));
    if (!source.valid())
        return -1;
    struct stat st {};
    fstat(source.get(), &st);
    const std::string part = to + ".part";
    unlinkat(iToFolder, part.c_str(), 0);
    UniqueFd copy(::openat(iToFolder, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           st.st_mode & 07777));
    if (!copy.valid())
        return -1;
    const bool bCopied = _CopyBytes(source.get(), copy.get());
    if (close(copy.release()) != 0 || !bCopied || renameat(iToFolder, part.c_str(), iToFolder, to.c_str()) != 0) {
        const int iError = errno;
        unlinkat(iToFolder, part.c_str(), 0);
        errno = iError;
        return -1;
    }
    return unlinkat(iFromFolder, from.c_str(), 0);
}

int RemoveFile(const DiskPath& path)
{
    std::string leaf;
    const UniqueFd folder(OpenParentFolder(path, leaf));
    return folder.valid() ? unlinkat(folder.get(), leaf.c_str(), 0) : -1;
}

int RemoveMatching(const DiskPath& folder, const char* pszWildCard)
{
    const UniqueFd dir(OpenFolder(folder));
    return dir.valid() ? RemoveMatchingAt(dir.get(), pszWildCard) : -1;
}

int RemoveMatchingAt(int iFolder, const char* pszWildCard)
{
    // The listing reads its own descriptor of the folder: the caller's stays open.
    DIR* pDir = fdopendir(fcntl(iFolder, F_DUPFD_CLOEXEC, 0));
    if (pDir == nullptr)
        return -1;
    rewinddir(pDir);
    int iRemoved = 0;
    while (const dirent* pEntry = readdir(pDir)) {
        if (fnmatch(pszWildCard, pEntry->d_name, FNM_PERIOD) != 0)
            continue;
        struct stat st {};
        if (fstatat(dirfd(pDir), pEntry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (unlinkat(dirfd(pDir), pEntry->d_name, 0) == 0)
            ++iRemoved;
    }
    closedir(pDir);
    return iRemoved;
}

}  // namespace vek
