// gpiwatch: the GPI trigger.
//   gpiwatch ID NAME
// Registers with YMR under the numeric identity ID and the name NAME, then
// watches input 1 of the GPI board ("/dev/gpi") and sends
// "CALL PE RUN; CALL PE LOAD" each time it is raised, connecting and
// registering again first when the manager has gone. Runs until a signal;
// ends with status 1 when the device or the record database cannot be
// opened.
#include "foundation/core/Confinement.h"
#include "hwd/gpiwatch/VEKGpiAppClass.h"

#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    vek::ConfineProgram({.bNetwork = true});
    if (argc < 3) {
        std::fprintf(stderr, "Usage: %s ID NAME\n", argc > 0 ? argv[0] : "gpiwatch");
        return 2;
    }
    auto pGpi = std::make_unique<VEKGpiAppClass>();
    pGpi->Init(argv);
    const int iStatus = pGpi->Run();
    pGpi.reset();
    return iStatus;
}
