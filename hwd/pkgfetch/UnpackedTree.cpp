#include "hwd/pkgfetch/UnpackedTree.h"

#include "foundation/core/PlainFiles.h"

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A folder entry is opened only as a folder, never through a link.
constexpr int k_iFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The names in the open folder, "." and ".." left out; false when it cannot
// be read.
bool _Names(int iFolder, std::vector<std::string>& names)
{
    // The listing reads its own descriptor of the folder: the caller's stays open.
    DIR* pDir = fdopendir(fcntl(iFolder, F_DUPFD_CLOEXEC, 0));
    if (pDir == nullptr)
        return false;
    rewinddir(pDir);
    while (const dirent* pEntry = readdir(pDir)) {
        const std::string name = pEntry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(pDir);
    return true;
}

// What an entry that a package may not hold is.
std::string _Kind(mode_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFIFO: return "a FIFO";
    case S_IFSOCK: return "a socket";
    default: return "an entry of unknown kind";
    }
}

class TreeWalk {
public:
    explicit TreeWalk(int iTop) : m_iTop(iTop) {}

    // The open folder at path (relative to the top, "" for the top itself).
    std::string Folder(int iFolder, const std::string& path) const
    {
        std::vector<std::string> names;
        if (!_Names(iFolder, names))
            return "a folder that cannot be read, " + (path.empty() ? std::string(".") : path);
        for (const std::string& name : names)
            if (std::string why = _Entry(iFolder, name, path.empty() ? name : path + "/" + name); !why.empty())
                return why;
        return std::string();
    }

private:
    std::string _Entry(int iFolder, const std::string& name, const std::string& path) const
    {
        struct stat st {};
        if (fstatat(iFolder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return "an entry that cannot be looked at, " + path;
        if (S_ISREG(st.st_mode))
            return st.st_nlink == 1 ? std::string() : "a file with " + std::to_string(st.st_nlink) + " links, " + path;
        if (S_ISDIR(st.st_mode)) {
            const vek::UniqueFd folder(openat(iFolder, name.c_str(), k_iFolderFlags));
            if (!folder.valid())
                return "a folder that cannot be opened, " + path;
            return Folder(folder.get(), path);
        }
        if (S_ISLNK(st.st_mode)) {
            if (vek::LeadsBeneath(m_iTop, path))
                return std::string();
            const char* pszWhy = errno == EXDEV ? "a link that leads outside the folder, "
                                                : "a link that leads to nothing in the folder, ";
            char target[PATH_MAX] = {};
            const ssize_t iLength = readlinkat(iFolder, name.c_str(), target, sizeof target - 1);
            return pszWhy + path + " -> " + std::string(target, iLength > 0 ? static_cast<size_t>(iLength) : 0);
        }
        return _Kind(st.st_mode) + ", " + path;
    }

    const int m_iTop;
};

}  // namespace

std::string UnpackedTree::Check(int iFolder) { return TreeWalk(iFolder).Folder(iFolder, ""); }
