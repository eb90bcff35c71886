// vrodov: the display-engine controller.
//   vrodov ID NAME
// Must be started from "/zdn/bin" (under VEK_ROOT when it is set). Registers
// with the communication manager under the numeric identity ID and the name
// NAME, starts the display engine "/usr/share/Dovrik/bin/dovrik -playback"
// and serves the commands LOAD, RUN, STOP, START_PE, KILL, KILLALL, QUIT and
// REBOOT until a signal ends it (SIGUSR1: status 16).
#include "foundation/core/Confinement.h"
#include "dispctl/VEKVroDovAppClass.h"

#include "foundation/log/Console.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    vek::ConfineProgram(
        {.bNetwork = true, .bStopsOthers = true, .bRealTime = true, .bReboots = true, .bStartsPrograms = true});
    if (argc < 3) {
        std::fprintf(stderr, "Usage: %s ID NAME\n", argc > 0 ? argv[0] : "vrodov");
        return 1;
    }
    std::atexit(controller::VEKVroDovAppClass::theExitFn);
    controller::VEKVroDovAppClass::InstallSignalHandlers();
    auto* pVro = new controller::VEKVroDovAppClass();
    controller::VEKVroDovAppClass::DebugString("VD|main|Started here.$");
    pVro->Run(argv);
    vek::ConsoleOut("VD|Ended here :%d\n", argc);
    delete pVro;
    return 0;
}
