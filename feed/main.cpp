// deframer: the unit's data-feed receiver.
#include "foundation/core/Confinement.h"
#include "foundation/infolog/InfoLog.h"
#include "feed/VEKDeframerClass.h"
#include "platform/tables/CommandTable.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

namespace {

const char* const k_apszUsage[] = {
    "DF|Usage: deframer -c capturefile",
    "  |       deframer -p udp ",
    "  |       deframer -r <priority> ",
    "  |       deframer -o <N> ",
    "  |   where -p is protocol for input socket: udp/slp/sync",
    "  |               tcp is TCP",
    "  |               udp is UDP",
    "  |               slp is Standard Serial Port ",
    "  |                  (only port that uses Systems,Dialers,Devices,)",
    "  |               sync is SBE sync (X.21) and SBE async RS232",
    "  |         -d is device name(with/without path) for the 'sync' protocol",
    "  |               SBE rev 1,2 wan00,wan01 is X.21 only.",
    "  |               SBE rev 3   wan00 = X.21, wan01 = RS232.",
    "  |         -a is the input's host: listen address for tcp/udp (default localhost),",
    "  |               dialing entry for slp",
    "  |         -c input file of captured data",
    "  |               Disabled by default.",
    "  |         -s Stand Alone Debug Mode.",
    "  |               1  Does not require YMR.",
    "  |                  Does not require CRC.",
    "  |                  Dumps incoming packets after procesing by Packet.",
    "  |               2  Does not require YMR.",
    "  |                  Does not require CRC.",
    "  |                  Dumps incoming packets before procesing by Packet.",
    "  |         -r Set Real-time scheduling priority ",
    "  |         -l Disables the call to plock ",
    "  |         -o <N> Specifies to capture N kbytes of raw data to cap.tmp",
};

// The input protocols of -p.
constexpr vek::Command<int> k_aProtocols[] = {{g_eTCP, "tcp"}, {g_eUDP, "udp"}, {g_eSLP, "slp"}, {g_eSYNC, "sync"}};

// Never returns, which lets the bad-protocol branch and the default case call it without further
// handling. The status is 1, the same as when Init fails.
[[noreturn]] void Usage()
{
    const size_t uiLines = sizeof k_apszUsage / sizeof k_apszUsage[0];
    for (size_t i = 0; i < uiLines; ++i)
        std::fprintf(stderr, "%s%s", k_apszUsage[i], i + 1 < uiLines ? "\n" : "");
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv)
{
    // Runs before the options are read, so it names network, serial lines and real-time together,
    // whichever of them the chosen protocol and -r turn out to need.
    vek::ConfineProgram({.bNetwork = true, .bSerialLines = true, .bRealTime = true});
    // Trace lines reach a log or console as they are written.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Both objects live until the end of main and are deleted on each of its two return paths, the
    // log before the receiver.
    auto* pDeframer = new VEKDeframerClass();
    auto* pLog = new InfoLog(std::cout, "Deframer.log");

    // The protocol when no -p is given: a command line with only -d, for example, runs on sync.
    ProtocolType eProtocol = g_eSYNC;
    bool bRunOption = false;
    int iOption;
    // A colon after a letter means that option takes an argument. h and ? have no case of their
    // own and end in the default branch, as does an unknown letter or a missing argument, for
    // which getopt returns '?'.
    while ((iOption = getopt(argc, argv, "?hlp:d:c:s:r:o:Da:")) != -1) {
        switch (iOption) {
        case 'p':
            // The -1 is handed in as the answer for a word not in the table, so protocol numbers
            // must not be negative. For -p udp the result is g_eUDP; an unknown word goes to
            // Usage.
            if (const int iProtocol = vek::CommandId(k_aProtocols, optarg, -1); iProtocol >= 0)
                eProtocol = static_cast<ProtocolType>(iProtocol);
            else
                Usage();
            bRunOption = true;
            break;
        case 'd':
            pDeframer->SetDevice(optarg);
            bRunOption = true;
            break;
        case 'a':
            pDeframer->SetListenAddress(optarg);
            bRunOption = true;
            break;
        case 'c':
            pDeframer->SetPlayBack(optarg);
            bRunOption = true;
            break;
        case 's':
            std::printf("DF|main|*** Debuggin ON.$\n");
            _DUMP_LEVEL = std::atoi(optarg);
            bRunOption = true;
            break;
        case 'r':
            std::printf("DF|main|Setting scheduling priority to %s .$\n", optarg);
            pDeframer->SetPriority(std::atoi(optarg));
            bRunOption = true;
            break;
        case 'o':
            std::printf("DF|main|Capturing %s kbyte(s) of raw data to cap.tmp\n", optarg);
            pDeframer->EnableRawCapture("cap.tmp", std::atol(optarg));
            bRunOption = true;
            break;
        // The one option handled here that leaves bRunOption unset: -l alone still ends in Usage.
        case 'l':
            std::printf("DF|main|plock DISABLED.$\n");
            pDeframer->SetPlock(0);
            break;
        case 'D':
            std::printf("DF|main|*** CRC Debug enabled.$\n");
            pDeframer->SetCRCDebug(1);
            bRunOption = true;
            break;
        default: Usage();
        }
        std::fflush(stdout);
    }
    if (!bRunOption)
        Usage();

    // Set after the loop, so -p may stand anywhere on the command line and the last one wins. Init
    // comes after it.
    pDeframer->SetConnection(eProtocol);
    if (pDeframer->Init() == 1) {
        delete pLog;
        delete pDeframer;
        return 1;
    }
    const int iResult = pDeframer->Run();
    // Run's result picks only the closing text: 0 normal, 1 read timeouts, any other value
    // abnormal. The exit status is 0 in each case, while a failed Init gives 1.
    const char* pszEnd = iResult == 0   ? "Deframer terminated normally.\n"
                         : iResult == 1 ? "Deframer terminated with Input Socket Read Timeouts. \n"
                                        : "Deframer terminated abnormally! Check error log.\n";
    coutt << pszEnd;
    pLog->RecordTime();
    *pLog << pszEnd;
    delete pLog;
    delete pDeframer;
    return 0;
}
