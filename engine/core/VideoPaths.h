// The engine's video plumbing in the main thread: the video server with one
// input path (live video into memory) and one output path (memory out to
// video), the pool of frame buffers the input fills and the output sends,
// the description of one frame, and the off-screen graphics context whose
// pbuffer is bound to one of those buffers at a time. Set-up failures end the
// process with status 1 after "<call> failed in file <file>, line <line>".
#pragma once

#include "platform/gfx/VekGLX.h"
#include "platform/video/VideoLibrary.h"

extern VLServer _Svr;
extern VLDevice* devPtr;
extern VLPath _InPath;
extern VLPath _OutPath;
extern VLNode _InMemSrc;
extern VLNode _VideoInDrn;
extern VLNode _OutMemSrc;
extern VLNode _VideoOutDrn;
extern int _VideoInFD;
extern DMparams* _ImageFormat;
extern int _TransferSize;
extern DMbufferpool _VoutPool;
extern int _VoutPoolFD;
extern int _VideoPoolSize;
extern Display* _Display;
extern GLXFBConfigSGIX config;
extern GLXContext _Context;
extern GLXPbufferSGIX _VideoBufferID;
extern DMbuffer _Video_Buf;
extern int genlockOutputSet;
extern stamp_t UstTimeDbg;
extern const int pbAList[5];
extern int errorBase;
extern int eventBase;
extern int majorVersion;
extern int minorVersion;
// Buffers of the video pool in use when InitGLVLDMBuffers last counted them.
extern int _FrameInUse;
// The audio delay that PreFillVideoOut starts from (-1: not measured).
extern int audioDelay;

// Video server and paths.
void InitVL();
void InitOutputVideoNode();
void InitInputVideoNode();
void SetVideoOutTiming(VLServer server, VLPath path, int width, int height);
void SetSyncGenlock();
void SetSyncInternal();
void FlushVideoInEvents();
void DestroyVL();
void CloseVL();
// Begins the transfer of the output path (failure ends the process); the
// recorder's preview of video-out-only mode.
void BeginTransfer();
// Sends the buffer the handle holds on the output path (nothing for an empty
// handle), noting every 200th field.
void VideoOut(DMbuffer* buffer);
// Puts frameDelay black frames on the output path ahead of the first live
// one.
void PreFillVideoOut();
// One black frame from the video pool sent on the output path: 0, or -1 when
// no buffer could be had or the path refused it.
int OutputFiller();
// The output's delay in frames as the pool last counted it: _FrameInUse
// less two.
int GetDelay();

// Frame description and buffer pool.
void CreateImageFormat();
void CloseImageFormat();
int InitGLVLDMBuffers(int PoolSize);
void InitInputDmPool();
void DestroyGLVLDMBuffers();
void CloseGLVLDMBuffers();
// The free buffers of a pool, printed; returns the buffers in use.
int PrintAvailDMBuffers(DMbufferpool pool, int total, const char* caption);

// Graphics.
void InitGL();
GLXFBConfigSGIX GetFBConfig(Display* display, int depth);
void InitGLFeatures();
void CloseGL();
void DestroyGL();

// Makes both paths and starts them: output first (internal sync, then
// genlock), then the input with the pool, its events and a fresh signal
// detection.
void StartVideoTransfers();
// Rebuilds the paths after a video fault; the pool, the context, the pbuffer
// and the frame description are kept.
void restartVideo();

// A failing video-library call: its error text and the call's line on
// standard error, then exit status 1.
[[noreturn]] void VideoCallFailed(const char* call, const char* file, int line);
#define VEK_VL_CHECK(cond, callText)                                                                                   \
    do {                                                                                                               \
        if (cond)                                                                                                      \
            VideoCallFailed(callText, __FILE__, __LINE__);                                                             \
    } while (0)
