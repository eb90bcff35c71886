#include "engine/older/OlderMovies.h"

#include "engine/core/CompressorPools.h"
#include "engine/base/EngineGlobals.h"
#include "engine/base/EngineTrace.h"
#include "engine/core/MediaPools.h"
#include "engine/movie/MovieRecord.h"
#include "engine/movie/MovieTable.h"
#include "engine/base/MyMalloc.h"
#include "engine/core/ShareGroup.h"
#include "engine/movie/UncompressedMovie.h"
#include "engine/core/VideoPaths.h"
#include "engine/render/EventList.h"
#include "engine/effects/RegisterDVEs.h"
#include "engine/older/OlderRuns.h"
#include "engine/render/RenderLog.h"
#include "foundation/core/ProcessEnd.h"

#include <sys/select.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace older {

namespace {

// The decompressor child feeds the playback slots (slot 0 is the writers'):
// the movie plays in the first of them.
constexpr int k_iPlaySlot = 1;
constexpr int k_iLastFrame = 1000;
constexpr int k_iPlayPoolSize = 15;
constexpr int k_iVideoOutPoolSize = 6;
constexpr int k_iShownWaitTicks = 1500;
// The display list's frame, drawn on the lowest lines of the device's frame.
constexpr int k_iListHeight = 480;

// Waits until video out has shown every frame sent (it keeps the last one
// on air), at most k_iShownWaitTicks.
void _AwaitShown()
{
    for (int i = 0; i < k_iShownWaitTicks; ++i) {
        long long bytes = 0;
        int buffers = 0;
        if (dmBufferGetPoolState(_VoutPool, &bytes, &buffers) != DM_SUCCESS || buffers >= _VideoPoolSize - 1)
            return;
        NapTicks(1);
    }
}

}  // namespace

bool RecordMovie(const char* MovieName)
{
    CreateBufferPools();
    RegisterDVEs();
    InstallRecordingMovieSlots();
    if (MVRecordMovie(MovieName, 500, 0.0f, _DIFString))
        return true;
    engine::TraceError("PE|main|Recording %s into the movie \"%s\" failed.$\n", _DIFString, MovieName);
    return false;
}

void MVVideoOut(DMbuffer* Buffer)
{
    const auto* data = static_cast<const unsigned char*>(dmBufferMapData(*Buffer));
    const size_t size = dmBufferGetSize(*Buffer);
    engine::Trace("MVVideoOut| mapping dataPtr = dmBufferMapData(*Buffer) =%p | size=%zu\n",
                  static_cast<const void*>(data), size);
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(_VoutPoolFD, &writable);
    timeval timeout = _TimeOut;
    const int n = select(_VoutPoolFD + 1, nullptr, &writable, nullptr, &timeout);
    if (n < 0) {
        engine::Trace("PE|Movie Loop|select Failed = %d.$\n", n);
        std::perror("");
        vek::EndProcess(1);
    }
    VEK_SETUP_CHECK(dmBufferAllocate(_VoutPool, &_Video_Buf) != DM_SUCCESS, "dmBufferAllocate(_VoutPool,&_Video_Buf)");
    VEK_SETUP_CHECK(glXAssociateDMPbufferSGIX(_Display, _VideoBufferID, _ImageFormat, _Video_Buf) != True,
                    "glXAssociateDMPbufferSGIX( _Display, _VideoBufferID, _ImageFormat, _Video_Buf)");
    VEK_SETUP_CHECK(glXMakeCurrent(_Display, _VideoBufferID, _Context) != True,
                    "glXMakeCurrent(_Display,_VideoBufferID,_Context)");

    // The converter put the movie's picture in the middle of its frame; the
    // frame goes down so far that a 720 x 480 picture covers the display
    // list's area exactly.
    const int rows = static_cast<int>(size / (static_cast<size_t>(_Width) * 2));
    const int shift = (_Height - k_iListHeight) - (rows - k_iListHeight) / 2;
    static std::vector<unsigned char> s_Rgba;
    s_Rgba.resize(static_cast<size_t>(_Width) * rows * 4);
    CbYCrYToRgba(data, s_Rgba.data(), static_cast<size_t>(_Width) * rows);
    glDisable(GL_TEXTURE_2D);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // Top row first: drawn downwards from the top left corner, moved down
    // by the shift.
    glViewport(0, 0, _Width, _Height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glPixelZoom(1.0f, -1.0f);
    glRasterPos2f(-1.0f, 1.0f);
    glBitmap(0, 0, 0.0f, 0.0f, 0.0f, static_cast<float>(-shift), nullptr);
    glDrawPixels(_Width, rows, GL_RGBA, GL_UNSIGNED_BYTE, s_Rgba.data());
    glPixelZoom(1.0f, 1.0f);
    // Released, the pbuffer hands its pixels to the buffer.
    VEK_SETUP_CHECK(glXMakeCurrent(_Display, 0, nullptr) != True, "glXMakeCurrent(_Display,0L,0L)");

    VideoOut(&_Video_Buf);
    dmBufferFree(_Video_Buf);
    _Video_Buf = nullptr;
}

bool MVPlayMovie(const char* MovieName)
{
    _TransferSize = _Height * _Width * 4;
    SetScheduling(39, 0);
    CreateImageFormat();
    InitVL();
    InitCompression(DM_IC_CODE_DIRECTION_DECODE, &_vice, &_viceFD);
    InitPlayOutDMBuffers(k_iPlayPoolSize);
    InitPlayInDMBuffers(k_iPlayPoolSize);
    InitGLVLDMBuffers(k_iVideoOutPoolSize);
    InitGL();
    InitOutputVideoNode();
    BeginTransfer();
    InitSemaphore();

    MVOpenMovie(MovieName, k_iPlaySlot, 0, k_iLastFrame, 0, 0);
    tagMovieStruct& movie = _MovieStruct[k_iPlaySlot];
    const bool bOpened = movie.FieldCount > 0;
    // The whole movie plays (the open clipped the end to its last frame),
    // not only the one field that a layer ending at 0 would take.
    if (bOpened)
        movie.FieldCount = movie.End - movie.Start + 1;
    else
        engine::TraceError("PE|MVPlayMovie|%s is no movie to play.$\n", MovieName);
    CreateMovieReadThreads(0);
    UnlockNextMovie();
    // A frame the decoder gives nothing for (a bad frame of the movie) is
    // not shown; the movie plays on to its last frame.
    while (_ExitFlag == 0 && movie.CurrentOutCount < movie.FieldCount) {
        // Counted like the video-out loop's fields, so the output's progress
        // line comes every 200 frames.
        if (MVGetNextFrame(k_iPlaySlot) != nullptr) {
            MVVideoOut(&movie.Buffer);
            ++_CurrentField;
        }
        MVFreeFrame(k_iPlaySlot);
    }
    AwaitKillSequence();
    if (bOpened && movie.CurrentOutCount >= movie.FieldCount)
        MVCloseMovieStruct(k_iPlaySlot);

    engine::Trace("PE|MainLoop|Waiting for threads to die....$\n");
    // The decompressor child leaves its loop at its next release.
    _ExitFlag = 1;
    UnlockNextMovie();
    _AwaitShown();
    CloseMainLoop();
    return bOpened;
}

void MakeUncompressedMovie(const char* Prefix, int FieldCount)
{
    CreateBufferPools();
    MakeUncompressed(Prefix, FieldCount);
}

}  // namespace older
