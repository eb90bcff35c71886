#include "VekPaths.h"

#include <cstdlib>

namespace vek {

std::string FixedPath(const char* pszFixedPath)
{
    if (pszFixedPath == nullptr)
        return std::string();
    const char* pszRoot = std::getenv(k_szRootVariable);
    if (pszRoot == nullptr || *pszRoot == '\0' || pszFixedPath[0] != '/')
        return pszFixedPath;
    std::string root(pszRoot);
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root + pszFixedPath;
}

}  // namespace vek
