/*
 * Builds the checked path types and maps between system paths and paths under the root. A checked
 * outside path keeps the system's form; the root is put in front only when its disk text is built,
 * and SystemPath() takes it off again. The root is read from the environment on each call, so a
 * path made before a change to it keeps the old one.
 */
#include "VekPaths.h"

#include "foundation/core/NameCheck.h"

#include <cstdlib>

namespace vek {

namespace {

// The root of the fixed paths without its trailing slashes; empty when
// VEK_ROOT is unset or empty.
std::string _Root()
{
    const char* pszRoot = std::getenv(k_szRootVariable);
    if (pszRoot == nullptr || *pszRoot == '\0')
        return std::string();
    std::string root(pszRoot);
    // A root of "/" keeps its slash; "/tmp/unit//" becomes "/tmp/unit".
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

// The system's absolute path placed under the root.
std::string _UnderRootText(const char* pszSystemPath)
{
    const std::string root = _Root();
    if (root.empty())
        return pszSystemPath;
    return root + pszSystemPath;
}

}  // namespace

template <PathUse Use>
std::optional<OutsidePath<Use>> OutsidePath<Use>::Check(std::string_view text)
{
    if (!namecheck::IsCleanAbsolutePath(text))
        return std::nullopt;
    // A folder may end in '/'; a file ends in its name.
    if (Use != PathUse::Clean && !namecheck::IsPlainFileName(text.substr(text.rfind('/') + 1)))
        return std::nullopt;
    return OutsidePath(std::string(text));
}

template <PathUse Use>
std::string OutsidePath<Use>::Folder() const
{
    const size_t iSlash = m_system.rfind('/');
    return iSlash == 0 ? std::string("/") : m_system.substr(0, iSlash);
}

template <PathUse Use>
std::string OutsidePath<Use>::Leaf() const
{
    return m_system.substr(m_system.rfind('/') + 1);
}

// The template bodies are visible only here, so a new PathUse needs its own line for other files
// to link.
template class OutsidePath<PathUse::Read>;
template class OutsidePath<PathUse::Write>;
template class OutsidePath<PathUse::Clean>;

std::optional<FileName> FileName::Check(std::string_view text)
{
    if (!namecheck::IsPlainFileName(text))
        return std::nullopt;
    return FileName(std::string(text));
}

DiskPath DiskPath::_In(const std::string& name) const
{
    // RootFolder() ends in '/', so a slash is added only where none is: "/tmp/unit/" gives
    // "/tmp/unit/Systems", "." gives "./Systems".
    return DiskPath(!m_path.empty() && m_path.back() == '/' ? m_path + name : m_path + "/" + name);
}

DiskPath DiskPath::Folder() const
{
    const size_t iSlash = m_path.rfind('/');
    if (iSlash == std::string::npos)
        return DiskPath(".");
    return DiskPath(iSlash == 0 ? std::string("/") : m_path.substr(0, iSlash));
}

DiskPath PathThroughFolder(int iFolder, const std::string& leaf)
{
    // The folder is named by descriptor number, so the descriptor must stay open for as long as
    // the path is used.
    return DiskPath("/proc/self/fd/" + std::to_string(iFolder) + "/" + leaf);
}

DiskPath DiskPath::_UnderRoot(const char* pszSystemPath) { return DiskPath(_UnderRootText(pszSystemPath)); }

DiskPath RootFolder() { return DiskPath(_UnderRootText("/")); }

DiskPath WorkingFolder() { return DiskPath("."); }

template <PathUse Use>
std::string OutsideDiskText(const OutsidePath<Use>& path)
{
    return _UnderRootText(path.System().c_str());
}
template std::string OutsideDiskText(const ReadName&);
template std::string OutsideDiskText(const WriteName&);
template std::string OutsideDiskText(const CleanFolder&);

std::string SystemPath(const std::string& path)
{
    const std::string root = _Root();
    if (root.empty() || root == "/" || path.compare(0, root.size(), root) != 0)
        return path;
    if (path.size() == root.size())
        return "/";
    // A shared prefix is not enough: under the root "/tmp/unit", "/tmp/unit2/x" is returned
    // unchanged because '2' follows the prefix.
    return path[root.size()] == '/' ? path.substr(root.size()) : path;
}

}  // namespace vek
