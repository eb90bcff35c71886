#include "hwd/pkgfetch/FolderWalk.h"

#include "foundation/core/PlainFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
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

bool _SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string _Below(const std::string& path, const std::string& name) { return path.empty() ? name : path + "/" + name; }

// A folder on the way down: its own status, to climb back into it, and the
// names in it still to visit.
struct Level {
    struct stat st {};
    std::vector<std::string> names;
    size_t iNext = 0;
    std::string name;       // in the folder above
    size_t iPathAbove = 0;  // the length of the folder above's path
};

class Walker {
public:
    explicit Walker(FolderWalk::Visitor& visitor) : m_visitor(visitor) {}

    // Walks the names of the top level in the open folder iTop.
    std::string Run(int iTop, std::vector<std::string> names)
    {
        m_folder.reset(fcntl(iTop, F_DUPFD_CLOEXEC, 0));
        m_levels.resize(1);
        m_levels.back().names = std::move(names);
        if (!m_folder.valid() || fstat(m_folder.get(), &m_levels.back().st) != 0)
            return "a folder that cannot be read, .";
        for (;;) {
            Level& level = m_levels.back();
            std::string why;
            if (level.iNext < level.names.size())
                why = _Visit(std::string(level.names[level.iNext++]));
            else if (m_levels.size() == 1)
                return std::string();
            else
                why = _Climb();
            if (!why.empty())
                return why;
        }
    }

private:
    // The name is the walk's own copy: a level added on the way moves the
    // names of the levels.
    std::string _Visit(const std::string name)
    {
        const std::string path = _Below(m_path, name);
        struct stat st {};
        if (fstatat(m_folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return "an entry that cannot be looked at, " + path;
        if (!S_ISDIR(st.st_mode))
            return m_visitor.Entry(m_folder.get(), name, path, st);
        if (std::string why = m_visitor.Entering(m_folder.get(), name, path); !why.empty())
            return why;
        Level inner;
        vek::UniqueFd folder(openat(m_folder.get(), name.c_str(), k_iFolderFlags));
        if (!folder.valid() || fstat(folder.get(), &inner.st) != 0 || !_SameFile(inner.st, st))
            return "a folder that cannot be opened, " + path;
        if (!_Names(folder.get(), inner.names))
            return "a folder that cannot be read, " + path;
        inner.name = name;
        inner.iPathAbove = m_path.size();
        m_levels.push_back(std::move(inner));
        m_above = std::move(m_folder);
        m_folder = std::move(folder);
        m_path = path;
        return std::string();
    }

    // Back to the folder above: the one held, or else the one ".." leads
    // to from a folder the walk has looked up names in, which it may
    // search. A folder it could only list is never searched for "..".
    std::string _Climb()
    {
        vek::UniqueFd above =
            m_above.valid() ? std::move(m_above) : vek::UniqueFd(openat(m_folder.get(), "..", k_iFolderFlags));
        struct stat st {};
        if (!above.valid() || fstat(above.get(), &st) != 0)
            return "a folder that cannot be left, " + m_path;
        if (!_SameFile(st, m_levels[m_levels.size() - 2].st))
            return "a folder that moved while it was walked, " + m_path;
        m_folder = std::move(above);
        const std::string name = m_levels.back().name;
        const std::string path = m_path;
        m_path.resize(m_levels.back().iPathAbove);
        m_levels.pop_back();
        return m_visitor.Left(m_folder.get(), name, path);
    }

    FolderWalk::Visitor& m_visitor;
    vek::UniqueFd m_folder;  // the folder of the last level
    vek::UniqueFd m_above;   // the one above it, until the walk climbs there
    std::vector<Level> m_levels;
    std::string m_path;  // the last level's, "" for the top
};

}  // namespace

std::string FolderWalk::Visitor::Entering(int, const std::string&, const std::string&) { return std::string(); }

std::string FolderWalk::Visitor::Left(int, const std::string&, const std::string&) { return std::string(); }

std::string FolderWalk::Walk(int iTop, Visitor& visitor)
{
    std::vector<std::string> names;
    if (!_Names(iTop, names))
        return "a folder that cannot be read, .";
    return Walker(visitor).Run(iTop, std::move(names));
}

std::string FolderWalk::WalkEntry(int iFolder, const std::string& name, Visitor& visitor)
{
    return Walker(visitor).Run(iFolder, {name});
}
