// update: the update daemon.
//   update ID NAME
// Registers with YMR under the numeric identity ID and the name NAME and
// serves its commands until QUIT.
#include "update/daemon/VEKUpdate.h"
#include "update/ingest/IngestStartup.h"

#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "Usage: %s ID NAME\n", argc > 0 ? argv[0] : "update");
        return 2;
    }
    Initialize();
    auto pUpdate = std::make_unique<VEKUpdate>();
    pUpdate->Start(argv);
    const int iResult = pUpdate->Run();
    pUpdate.reset();
    // 0 after QUIT; 1 when the daemon ended because a render request could not be sent.
    return iResult == VEKUpdate::k_iRunQuit ? 0 : 1;
}
