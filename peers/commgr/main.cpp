// commgr: the communication manager stand-in.
// Usage: commgr [service-or-port [log-file]]
//   service-or-port  where to listen on loopback (default "vek_client_ymr";
//                    "0" takes a free port), printed as "LISTEN <port>"
//   log-file         every routed message (default "/zdn/log/commgr.log");
//                    one that cannot be opened (outside the root when
//                    VEK_ROOT is set) ends the manager with status 1
// Standard input takes control lines: "SEND <name> <command>", "LIST", "QUIT".
#include "foundation/core/Confinement.h"
#include "foundation/core/VekPaths.h"
#include "peers/commgr/CommManager.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    vek::ConfineProgram({.bNetwork = true});
    std::signal(SIGPIPE, SIG_IGN);
    const char* pszService = argc > 1 ? argv[1] : "vek_client_ymr";
    const std::string logFile = argc > 2 ? std::string(argv[2]) : vek::FixedPath("/zdn/log/commgr.log");
    CommManager manager(logFile);
    if (!manager.OpenLog())
        return 1;
    const int iPort = manager.Open(pszService);
    if (iPort < 0) {
        std::fprintf(stderr, "commgr: cannot listen on %s\n", pszService);
        return 1;
    }
    std::printf("LISTEN %d\n", iPort);
    std::fflush(stdout);
    return manager.Run(STDIN_FILENO);
}
