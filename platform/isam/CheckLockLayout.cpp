// Run at build: stops the build, with a line for each fault, when the
// installed LMDB or C library keeps the table of readers otherwise than the
// record kit reads it (LockLayout.h).
#include "LockLayoutCheck.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main()
{
    char szFolder[] = "/tmp/lock-layout-XXXXXX";
    if (mkdtemp(szFolder) == nullptr) {
        std::perror("check_lock_layout: a scratch folder");
        return 1;
    }
    std::string bytes, why;
    isam::lock_layout::TableInUse made;
    const bool bMade = isam::lock_layout::MakeTableInUse(szFolder, bytes, made, why);
    unlink((std::string(szFolder) + "/lock.mdb").c_str());
    unlink((std::string(szFolder) + "/data.mdb").c_str());
    rmdir(szFolder);
    if (!bMade) {
        std::fprintf(stderr, "check_lock_layout: %s\n", why.c_str());
        return 1;
    }
    const auto faults = isam::lock_layout::LayoutFaults(bytes, made);
    for (const std::string& fault : faults)
        std::fprintf(stderr,
                     "check_lock_layout: the installed LMDB or C library keeps the table of readers otherwise than "
                     "the record kit reads it (platform/isam/LockLayout.h): %s\n",
                     fault.c_str());
    return faults.empty() ? 0 : 1;
}
