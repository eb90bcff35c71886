// VroKetra in its older configuration: reads a run-mode number (the
// product) from its command line and runs the real-time loop, the product
// loop (a product rendered over the output video again and again), the
// render instance served by the communication manager, the recording or
// playing of a movie, or the making of an uncompressed movie.
#include "foundation/core/Confinement.h"
#include "engine/base/EngineGlobals.h"
#include "engine/base/EngineTrace.h"
#include "engine/core/FrameLoop.h"
#include "engine/core/ShareGroup.h"
#include "engine/movie/MovieCoreLink.h"
#include "engine/older/OlderMovies.h"
#include "engine/older/OlderOptions.h"
#include "engine/older/OlderRuns.h"
#include "engine/shell/ShellCoreLink.h"
#include "foundation/core/ProcessEnd.h"
#include "platform/video/VideoFrame.h"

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
    engine::Trace("VroKetra main()\n");
    SetSignals();
    _TimeOut.tv_sec = 2;
    _TimeOut.tv_usec = 0;
    // The older hardware's frames were 720 x 504; the video paths and their
    // pools take the frames of this machine's video device.
    _Width = vek::video::k_iFrameWidth;
    _Height = vek::video::k_iFrameHeight;
    std::memset(_DIFString, 0, sizeof _DIFString);
    engine::Trace("\n\n\n  |Zedana Media - Ketra Presentation Engine\n  |v.%s\n", _version);
    _VideoFlag = 1;

    older::OlderOptions options;
    switch (older::ReadOlderOptions(argc, argv, options)) {
    case older::OlderOptionsResult::Help: std::fflush(stdout); return 2;
    case older::OlderOptionsResult::Refused: std::fflush(stdout); return 1;
    case older::OlderOptionsResult::Run: break;
    }
    _Product = options.iProduct;
    _VideoFlag = options.iVideoFlag;
    std::memcpy(_DIFString, options.szDIFString, sizeof _DIFString);
    std::memcpy(FileDescriptor, options.szFileDescriptor, sizeof FileDescriptor);
    std::memcpy(PEngineName, options.szEngineName, sizeof PEngineName);
    _InfoLog << "\nVroKetra VERSION 1.0";
    engine::Trace("PE| Product #%d\n", _Product);

    int status = 0;
    switch (_Product) {
    case older::k_iRealTime:
    case older::k_iCapture: RealTimeLoop(); break;
    case older::k_iUS:
    case older::k_iLatinLocal:
    case older::k_iLatin:
    case older::k_iTestCode:
    case older::k_iLatinLive:
    case older::k_iDIFProduct:
    case older::k_iFlavorLoop: older::MainLoop(); break;
    case older::k_iUSCurrentConditions:
    case older::k_iUSRadar:
    case older::k_iUSExtended:
    case older::k_iRenderMovie: status = older::RecordMovie(options.szMovieName) ? 0 : 1; break;
    case older::k_iPlayMovie: status = older::MVPlayMovie(options.szMovieName) ? 0 : 1; break;
    case older::k_iUncompressed: older::MakeUncompressedMovie(options.szMoviePrefix, options.iFieldCount); break;
    case older::k_iRenderInstance: older::RenderInstance(argv[0]);
    }
    AwaitKillSequence();
    // Threads may still be running: their objects stay standing to the end.
    vek::EndProcess(status);
}
