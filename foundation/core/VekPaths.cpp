#include "VekPaths.h"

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
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

}  // namespace

std::string FixedPath(const char* pszFixedPath)
{
    if (pszFixedPath == nullptr)
        return std::string();
    const std::string root = _Root();
    if (root.empty() || pszFixedPath[0] != '/')
        return pszFixedPath;
    return root + pszFixedPath;
}

std::string SystemPath(const std::string& path)
{
    const std::string root = _Root();
    if (root.empty() || root == "/" || path.compare(0, root.size(), root) != 0)
        return path;
    if (path.size() == root.size())
        return "/";
    return path[root.size()] == '/' ? path.substr(root.size()) : path;
}

}  // namespace vek
