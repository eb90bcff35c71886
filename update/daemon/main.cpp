// update: the update daemon.
//   update ID NAME
// Removes the unfinished frames an earlier run left in the clips folders,
// registers with YMR under the numeric identity ID and the name NAME and
// serves its commands until QUIT.
#include "foundation/core/Confinement.h"
#include "update/daemon/VEKUpdate.h"
#include "update/ingest/IngestStartup.h"

#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    vek::ConfineProgram({.bNetwork = true, .bStartsPrograms = true});
    if (argc < 3) {
        std::fprintf(stderr, "Usage: %s ID NAME\n", argc > 0 ? argv[0] : "update");
        return 2;
    }
    Initialize();
    auto pUpdate = std::make_unique<VEKUpdate>();
    pUpdate->RemovePartialFrames();
    pUpdate->Init(argv);
    pUpdate->Run();
    pUpdate.reset();
    // Only QUIT ends the daemon: a dropped manager connection is opened again.
    return 0;
}
