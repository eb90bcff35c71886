#include "hwd/pkgfetch/TreeRemoval.h"

#include "hwd/pkgfetch/FolderWalk.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// What could not be done at the path, and the system's reason.
std::string _Failed(const char* pszWhat, const std::string& path)
{
    return pszWhat + path + " (" + std::strerror(errno) + ")";
}

class Removal : public FolderWalk::Visitor {
public:
    std::string Entry(int iFolder, const std::string& name, const std::string& path, const struct stat&) override
    {
        return unlinkat(iFolder, name.c_str(), 0) == 0 ? std::string()
                                                       : _Failed("an entry that cannot be removed, ", path);
    }
    // A folder is listed, searched and emptied only with the owner's rights
    // on it; the mode is looked up without following a link.
    std::string Entering(int iFolder, const std::string& name, const std::string& path) override
    {
        return fchmodat(iFolder, name.c_str(), S_IRWXU, AT_SYMLINK_NOFOLLOW) == 0
                   ? std::string()
                   : _Failed("a folder whose rights cannot be given back, ", path);
    }
    std::string Left(int iFolder, const std::string& name, const std::string& path) override
    {
        return unlinkat(iFolder, name.c_str(), AT_REMOVEDIR) == 0 ? std::string()
                                                                  : _Failed("a folder that cannot be removed, ", path);
    }
};

}  // namespace

std::string TreeRemoval::Remove(int iFolder, const std::string& name)
{
    struct stat st {};
    if (fstatat(iFolder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
        return std::string();
    Removal removal;
    return FolderWalk::WalkEntry(iFolder, name, removal);
}
