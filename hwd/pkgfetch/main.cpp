// pkgfetch: the remote package installer.
//   pkgfetch ID NAME
// Registers with YMR under the numeric identity ID and the name NAME and
// runs the commands YMR delivers:
//   PKGFETCH folder tarfile   unpack folder/tarfile and install it with inst;
//                             folder is a system path under the unit root,
//                             never one of the unit's own folders
//   REMOTE_DEL package        remove an installed package (versions remove)
//   REMOTE_QUIT               end (status 1)
// The installation tools are found on PATH.
#include "foundation/core/Confinement.h"
#include "hwd/pkgfetch/VEKPkgFetchAppClass.h"

#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    vek::ConfineProgram({.bNetwork = true, .bStartsPrograms = true});
    if (argc < 3) {
        std::fprintf(stderr, "Usage: %s ID NAME\n", argc > 0 ? argv[0] : "pkgfetch");
        return 2;
    }
    auto pFetch = std::make_unique<VEKPkgFetchAppClass>();
    pFetch->Init(argv);
    return pFetch->Run();
}
