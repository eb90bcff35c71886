/*
 * Turns the argument vector into an EngineOptions record, settles the buffer counts from the size
 * of main memory and derives the frame delay. ReadEngineOptions comes first and marks in the two
 * Given flags which counts the user fixed. SizeEngineBuffers then replaces the unmarked ones, and
 * ComputeFrameDelay needs the final counts. The scan relies on getopt's process-wide position, so
 * two threads must not read options at once.
 */
#include "engine/core/EngineOptions.h"

#include "engine/base/EngineTrace.h"
#include "foundation/core/FloorPaths.h"
#include "foundation/core/PlainFiles.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* const k_aszHelp[] = {
    "  |Command line options - all of the below     ", "  |options can be overridden by a product      ",
    "  |implimentation.                             ", "  | -v [cmd]        = no video in.             ",
    "  |                 =   n  - video out only.   ", "  |                 =   x  - no video.         ",
    "  | -u [prefix]     = make uncompressed movie  ", "  |                       -  movie prefix      ",
    "  |                          XXX.0000.sgi      ", "  | -f [count]      = set field count          ",
    "  |                       - count = frames     ", "  | -h              = help screen              ",
    "  | -i              = file descriptor from ymr.", "  | -n              = name from ymr.           ",
};

// Taking the array by reference lets sizeof see its real size: a 32-byte field gives a limit of
// 31, which leaves room for the terminator.
bool _CopyText(char (&buffer)[k_iOptionTextSize], const char* pszText, char option)
{
    return CopyOptionText(buffer, sizeof buffer - 1, pszText, option);
}

}  // namespace

bool CopyOptionText(char* pszField, size_t limit, const char* pszText, char option)
{
    // The length is tested before anything is written, so a refused text leaves the field as it
    // was. The limit must be at least one less than the field's size.
    if (std::strlen(pszText) > limit) {
        engine::TraceError("PE|main|-%c text longer than %zu characters refused: %s\n", option, limit, pszText);
        return false;
    }
    std::strcpy(pszField, pszText);
    return true;
}

void ReadVideoOption(const char* pszValue, int& iVideoFlag)
{
    if (std::strcmp(pszValue, "n") == 0) {
        iVideoFlag = 2;
        engine::Trace("  |Product Video Out Only.\n");
    } else if (std::strcmp(pszValue, "x") == 0) {
        iVideoFlag = 0;
        engine::Trace("  |Product No Video.\n");
    }
}

void PrintEngineHelp()
{
    for (const char* pszLine : k_aszHelp)
        engine::Trace("%s\n", pszLine);
}

OptionsResult ReadEngineOptions(int argc, char** argv, EngineOptions& options)
{
    optind = 0;  // glibc: a fresh scan of a new argument vector
    opterr = 0;  // unknown options are ignored quietly
    int c = 0;
    while ((c = getopt(argc, argv, "DAXVRr:B:b:u:hi:n:v:f:c:st:")) != -1) {
        switch (c) {
        case 'D':
            options.iDisableFrameDelayChecking = 1;
            engine::Trace("_disable_frame_delay_checking = %d\n", options.iDisableFrameDelayChecking);
            break;
        case 'A':
            options.iDisableFrameAgeChecking = 1;
            engine::Trace("_disable_frame_age_checking = %d\n", options.iDisableFrameAgeChecking);
            break;
        case 'X':
            options.iDisableMaxVideoRestartChecking = 1;
            engine::Trace("_disable_max_video_restart_checking = %d\n", options.iDisableMaxVideoRestartChecking);
            break;
        case 'V':
            options.iDisableVideoRestart = 1;
            engine::Trace("_disable_video_restart = %d\n", options.iDisableVideoRestart);
            break;
        // -R and -u both set the run mode, so the later one on the command line counts.
        case 'R': options.iProduct = k_iProductRender; break;
        case 'r':
            // atoi gives 0 for text that is no number, so "-r abc" ends at 3 just as "-r 0" does.
            options.iDelayReserve = std::atoi(optarg);
            if (options.iDelayReserve <= 0)
                options.iDelayReserve = 3;
            break;
        case 'B':
            // A count below 2 is treated as if the option were absent: "-B 1" stores 3 and leaves
            // the flag false.
            options.iNumViceBuffers = std::atoi(optarg);
            options.bViceBuffersGiven = options.iNumViceBuffers >= 2;
            if (!options.bViceBuffersGiven)
                options.iNumViceBuffers = 3;
            break;
        case 'b':
            // "-b 5" is kept. "-b 4" stores 8 with the flag false, and SizeEngineBuffers may still
            // raise that to 20.
            options.iNumDMBuffers = std::atoi(optarg);
            options.bDMBuffersGiven = options.iNumDMBuffers >= 5;
            if (!options.bDMBuffersGiven)
                options.iNumDMBuffers = 8;
            break;
        case 'u':
            // A refusal ends the scan at once; the options read before it stay in the record.
            if (!_CopyText(options.szMoviePrefix, optarg, 'u'))
                return OptionsResult::Refused;
            options.iProduct = k_iProductUncompressed;
            break;
        case 'h': PrintEngineHelp(); return OptionsResult::Help;
        case 'i':
            if (!_CopyText(options.szFileDescriptor, optarg, 'i'))
                return OptionsResult::Refused;
            break;
        case 'n':
            if (!_CopyText(options.szEngineName, optarg, 'n'))
                return OptionsResult::Refused;
            break;
        case 'v': ReadVideoOption(optarg, options.iVideoFlag); break;
        case 'f': options.iFrameCount = std::atoi(optarg); break;
        // Takes a value and ignores it. Without this entry's colon in the option string, the value
        // would be left over as a separate argument.
        case 'c': break;
        case 's': options.iLoopingSwitch = 0; break;
        case 't': options.iLoopingTimeout = std::atoi(optarg); break;
        default: break;
        }
    }
    return OptionsResult::Run;
}

long MainMemoryMegabytes() { return MainMemoryMegabytes(vek::OpenSystemFile(vek::k_szMemoryTable)); }

long MainMemoryMegabytes(int iMeminfo)
{
    // The stream takes over the descriptor, so the fclose below closes both.
    FILE* pFile = vek::StreamOver(iMeminfo, "r");
    // The 0 returned here counts as little memory in SizeEngineBuffers, which then picks 8 video
    // buffers.
    if (pFile == nullptr)
        return 0;
    char szLine[256];
    long lMB = 0;
    while (std::fgets(szLine, sizeof szLine, pFile) != nullptr) {
        long long llKB = 0;
        if (std::sscanf(szLine, "MemTotal: %lld kB", &llKB) == 1) {
            // Whole megabytes, rounded down: 1,000,000 kB gives 976.
            lMB = static_cast<long>(llKB / 1024);
            break;
        }
    }
    std::fclose(pFile);
    return lMB;
}

void SizeEngineBuffers(EngineOptions& options, long lMemoryMB)
{
    if (!options.bDMBuffersGiven)
        options.iNumDMBuffers = lMemoryMB < 129 ? 8 : 20;
    if (!options.bViceBuffersGiven)
        options.iNumViceBuffers = 3;
}

// With 20 buffers and a reserve of 3 the delay is 17. With 8 buffers and a reserve of 10 it is 8 -
// 3 = 5. A reserve equal to the buffers gives 0, the same value as with checking off.
int ComputeFrameDelay(int iNumDMBuffers, int iDelayReserve, int iDisableChecking)
{
    if (iDisableChecking != 0)
        return 0;
    if (iNumDMBuffers < iDelayReserve)
        return iNumDMBuffers - 3;
    return iNumDMBuffers - iDelayReserve;
}
