// VroKetra, the presentation engine: reads its command line, sizes its
// buffers from the machine's main memory and runs in real-time mode (live
// video and audio through the display list), in render mode (-R: the
// instance that records product movies on request), or, with -u, turns a
// numbered SGI sequence into an uncompressed movie.
#include "foundation/core/Confinement.h"
#include "engine/base/EngineGlobals.h"
#include "engine/core/EngineOptions.h"
#include "engine/base/EngineTrace.h"
#include "engine/core/FrameLoop.h"
#include "engine/base/MyMalloc.h"
#include "engine/core/ShareGroup.h"
#include "engine/movie/MovieCoreLink.h"
#include "engine/movie/UncompressedMovie.h"
#include "engine/shell/ShellCoreLink.h"
#include "engine/shell/VroShell.h"
#include "engine/render/EventList.h"
#include "engine/render/MovieSlots.h"
#include "engine/script/SLangAdapter.h"
#include "foundation/core/ProcessEnd.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    vek::ConfineProgram({.bNetwork = true,
                         .bRealTime = true,
                         .bReboots = true,
                         .bStartsPrograms = true,
                         .bXDisplay = true,
                         .bRunSemaphore = true});
    // Trace lines reach a reader (a log file, a test) line by line.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The real-time core reaches the movies and the shell above it through
    // these links.
    LinkMoviesToCore();
    LinkShellToCore();
    // Page scripts measure texts in the display list's fonts.
    SLangAdapter::SetFontWidthMeasure(getFontStringWidth);
    engine::Trace("VroKetra main()\n");
    SetSignals();
    _TimeOut.tv_sec = 2;
    _Width = 720;
    _Height = 508;
    std::memset(_DIFString, 0, sizeof _DIFString);
    engine::Trace("\n\n\n  |Zedana Media - Ketra Presentation Engine\n  |v.%s\n", _version);

    EngineOptions options;
    switch (ReadEngineOptions(argc, argv, options)) {
    case OptionsResult::Help:
    case OptionsResult::Refused: std::fflush(stdout); return 2;
    case OptionsResult::Run: break;
    }
    const long lMemoryMB = MainMemoryMegabytes();
    SizeEngineBuffers(options, lMemoryMB);
    _NumDMBuffers = options.iNumDMBuffers;
    _NumViceBuffers = options.iNumViceBuffers;
    _disable_frame_delay_checking = options.iDisableFrameDelayChecking;
    _disable_frame_age_checking = options.iDisableFrameAgeChecking;
    _disable_max_video_restart_checking = options.iDisableMaxVideoRestartChecking;
    _disable_video_restart = options.iDisableVideoRestart;
    _Product = options.iProduct;
    _VideoFlag = options.iVideoFlag;
    gLoopingFlavorSwitch = options.iLoopingSwitch;
    gLocalLoopingTimeout = options.iLoopingTimeout;
    std::memcpy(FileDescriptor, options.szFileDescriptor, sizeof FileDescriptor);
    std::memcpy(PEngineName, options.szEngineName, sizeof PEngineName);
    _InputVideoVLSelectEventsMask = 0x657;
    frameDelay = ComputeFrameDelay(_NumDMBuffers, options.iDelayReserve, _disable_frame_delay_checking);

    _InfoLog << "\nVroKetra VERSION " << _version;
    _InfoLog << "\nSize of main memory (in Mbytes) = " << lMemoryMB;
    _InfoLog << "\n_NumDMBuffers= " << _NumDMBuffers;
    _InfoLog << "\nframeDelay= " << frameDelay;
    _InfoLog << "\nDelayReserve= " << options.iDelayReserve;
    engine::Trace("\nVroKetra VERSION %s\n", _version);
    engine::Trace("\nSize of main memory (in Mbytes) = %ld\n", lMemoryMB);
    engine::Trace("\n_NumDMBuffers= %d\n", _NumDMBuffers);
    engine::Trace("\nframeDelay= %d\n", frameDelay);
    engine::Trace("\nDelayReserve= %d\n", options.iDelayReserve);
    engine::Trace("PE| Product #%d\n", _Product);

    if (_Product == k_iProductUncompressed) {
        CreateBufferPools();
        MakeUncompressed(options.szMoviePrefix, options.iFrameCount);
        engine::Trace("**** Exiting VroKetra main ****\n");
        vek::EndProcess(-1);
    }
    if (_Product == k_iProductRender)
        RenderInstanceMain(argv[0]);
    RealTimeLoop();
    engine::Trace("**** Exiting VroKetra main ****\n");
    // The shell and the device threads may still be running: their objects
    // stay standing to the end. Without video (-v x, -v n) the loop went
    // straight to its close-down, which ends the engine as an interrupt does;
    // with video only the restart limit ends the loop.
    vek::EndProcess(_VideoFlag == 1 ? -1 : 2);
}
