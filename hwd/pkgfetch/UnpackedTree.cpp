/*
 * Gives a verdict on each non-folder entry the walk meets: an empty text lets it pass, any other
 * text is the refusal, naming the kind of entry and its path. Check uses one open folder both as
 * the start of the walk and as the boundary that links must stay beneath.
 */
#include "hwd/pkgfetch/UnpackedTree.h"

#include "foundation/core/PlainFiles.h"
#include "hwd/pkgfetch/FolderWalk.h"

#include <cerrno>
#include <climits>
#include <unistd.h>

namespace {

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

// Judges each entry that is no folder; the walk opens the folders.
class TreeCheck : public FolderWalk::Visitor {
public:
    explicit TreeCheck(int iTop) : m_iTop(iTop) {}

    std::string Entry(int iFolder, const std::string& name, const std::string& path, const struct stat& st) override
    {
        if (S_ISREG(st.st_mode))
            return st.st_nlink == 1 ? std::string() : "a file with " + std::to_string(st.st_nlink) + " links, " + path;
        if (S_ISLNK(st.st_mode)) {
            // Resolved from the top, not from iFolder, so lib/tool -> ../tool passes: it climbs
            // out of lib but ends at tool, still beneath the top.
            if (vek::LeadsBeneath(m_iTop, path))
                return std::string();
            // errno is read here, before readlinkat below can overwrite it.
            const char* pszWhy = errno == EXDEV ? "a link that leads outside the folder, "
                                                : "a link that leads to nothing in the folder, ";
            char target[PATH_MAX] = {};
            const ssize_t iLength = readlinkat(iFolder, name.c_str(), target, sizeof target - 1);
            // readlinkat adds no terminator, so its count sets the length; on failure (-1) the
            // target is left empty and the link is still refused.
            return pszWhy + path + " -> " + std::string(target, iLength > 0 ? static_cast<size_t>(iLength) : 0);
        }
        return _Kind(st.st_mode) + ", " + path;
    }

private:
    const int m_iTop;
};

}  // namespace

std::string UnpackedTree::Check(int iFolder)
{
    TreeCheck check(iFolder);
    return FolderWalk::Walk(iFolder, check);
}
