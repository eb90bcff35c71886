// pktsend: sends typed lines to the communication manager YMR.
//   pktsend ID NAME
// Registers with YMR under the numeric identity ID and the name NAME, then
// sends every line read from standard input, addressed to all, as one
// message ("CALL PE RUN; CALL PE LOAD", ...), three seconds apart. Ends with
// status 1 at the end of the input.
#include "foundation/core/Confinement.h"
#include "hwd/pktsend/VEKPktSendAppClass.h"

#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    vek::ConfineProgram({.bNetwork = true});
    if (argc < 3) {
        std::fprintf(stderr, "Usage: %s ID NAME\n", argc > 0 ? argv[0] : "pktsend");
        return 2;
    }
    auto pSender = std::make_unique<VEKPktSendAppClass>();
    pSender->Init(argv);
    const int iStatus = pSender->SendLines(stdin);
    pSender.reset();
    return iStatus;
}
