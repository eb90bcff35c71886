/*
 * Keeps the handles of the video server, its two paths, the frame buffer pool and the graphics
 * context in globals, and opens, restarts and closes them. InitVL must come before the paths, and
 * CreateImageFormat and a set _TransferSize before the pool. StartVideoTransfers then builds and
 * starts output and input, registering the pool on the input path. restartVideo takes the paths
 * and the server down and brings them up again around the same pool. Checked video calls end the
 * process on failure, while most control settings go unchecked.
 */
#include "engine/core/VideoPaths.h"

#include "engine/base/EngineGlobals.h"
#include "engine/core/FrameLoop.h"
#include "engine/core/VideoDiag.h"
#include "engine/base/EngineTrace.h"
#include "engine/render/MediaDiag.h"
#include "engine/render/RenderLog.h"
#include "foundation/core/ProcessEnd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

VLServer _Svr = nullptr;
VLDevice* devPtr = nullptr;
// Zero stands for no path in both path globals; CloseVL relies on this to tell which paths were
// made.
VLPath _InPath = 0;
VLPath _OutPath = 0;
VLNode _InMemSrc = 0;
VLNode _VideoInDrn = 0;
VLNode _OutMemSrc = 0;
VLNode _VideoOutDrn = 0;
int _VideoInFD = -1;
DMparams* _ImageFormat = nullptr;
// Bytes in one frame buffer. It must be set before InitGLVLDMBuffers, which uses it both as the
// buffer size and as the pool's select size.
int _TransferSize = 0;
// Null means that no pool exists. InitGLVLDMBuffers creates one just in that case, and
// CloseGLVLDMBuffers sets it back to null.
DMbufferpool _VoutPool = nullptr;
int _VoutPoolFD = -1;
int _VideoPoolSize = 0;
Display* _Display = nullptr;
GLXFBConfigSGIX config = nullptr;
GLXContext _Context = nullptr;
GLXPbufferSGIX _VideoBufferID = 0;
DMbuffer _Video_Buf = nullptr;
int genlockOutputSet = 0;
stamp_t UstTimeDbg = 0;
// Attribute and value pairs ended by a 0, as GLX expects; the fifth element is that terminator.
const int pbAList[5] = {GLX_DIGITAL_MEDIA_PBUFFER_SGIX, 1, GLX_PRESERVED_CONTENTS_SGIX, 1, 0};
int errorBase = 0;
int eventBase = 0;
int majorVersion = 0;
int minorVersion = 0;
int _FrameInUse = 0;
int audioDelay = 0;

void VideoCallFailed(const char* call, const char* file, int line)
{
    // The library's error is read before anything else is called, so the text still belongs to the
    // call that failed.
    std::fprintf(stderr, "%s\n", vlStrError(vlErrno));
    std::fprintf(stderr, "%s failed in file %s, line %d\n", call, file, line);
    vek::EndProcess(1);
}

namespace {

// The result is not checked, so a control the node refuses keeps its former value and set-up goes
// on. Use VEK_VL_CHECK where a refusal has to stop the process.
void _SetControl(VLPath path, VLNode node, VLControlType type, int value)
{
    VLControlValue v{};
    v.intVal = value;
    vlSetControl(_Svr, path, node, type, &v);
}

void _SetXY(VLPath path, VLNode node, VLControlType type, int x, int y)
{
    VLControlValue v{};
    v.xyVal.x = x;
    v.xyVal.y = y;
    vlSetControl(_Svr, path, node, type, &v);
}

// The frame controls of both paths, on the path's memory node.
void _FrameControls(VLPath path, VLNode node)
{
    _SetControl(path, node, VL_FORMAT, 2);
    _SetControl(path, node, VL_PACKING, VL_PACKING_RGBA_8);
    _SetControl(path, node, VL_CAP_TYPE, VL_CAPTURE_INTERLEAVED);
    _SetControl(path, node, VL_LAYOUT, VL_LAYOUT_GRAPHICS);
    // The size comes from the same _Width and _Height that CreateImageFormat and InitGL use, so
    // path, buffers and pbuffer describe one frame size.
    _SetXY(path, node, VL_SIZE, _Width, _Height);
    _SetXY(path, node, VL_OFFSET, 0, -22);
}

// Called before and after a sync change, so that the difference between the two printed times
// shows how long the change took.
void _PrintUst()
{
    unsigned long long ust = 0;
    dmGetUST(&ust);
    UstTimeDbg = static_cast<stamp_t>(ust);
    engine::Trace("UstTimeDbg=%lld\n", UstTimeDbg);
}

// Works on the output path's video drain, so InitOutputVideoNode must have run. The current value
// is read first and just its number is replaced.
void _SetSync(int mode)
{
    VLControlValue v{};
    vlGetControl(_Svr, _OutPath, _VideoOutDrn, VL_SYNC, &v);
    v.intVal = mode;
    VEK_VL_CHECK(vlSetControl(_Svr, _OutPath, _VideoOutDrn, VL_SYNC, &v) < 0,
                 "vlSetControl(_Svr, _OutPath, _VideoOutDrn, VL_SYNC, &val)");
}

}  // namespace

void InitVL()
{
    engine::Trace("PE|InitVL|in.$\n");
    _Svr = vlOpenVideo("");
    VEK_VL_CHECK(_Svr == nullptr, "vlOpenVideo(\"\")");
    VLDevList list{};
    VEK_VL_CHECK(vlGetDeviceList(_Svr, &list) < 0, "vlGetDeviceList(_Svr, &devlist)");
    // Cleared because restartVideo runs this again: a search that finds nothing must not leave the
    // pointer from the previous server.
    devPtr = nullptr;
    // Takes the first device whose name is exactly "mvp", case included. With no match devPtr
    // stays null and the process ends below.
    for (int i = 0; i < list.numDevices; ++i)
        if (std::strcmp(list.devices[i].name, "mvp") == 0) {
            devPtr = &list.devices[i];
            break;
        }
    if (devPtr == nullptr) {
        engine::Trace("PE|initVL|No MVP Device.$\n");
        vek::EndProcess(1);
    }
    engine::Trace("PE|InitVL|out.$\n");
}

// Picks the timing from the frame size: 720 by 288 gives 625-line CCIR 601, 720 with another
// height 525-line CCIR 601, 640 wide 525-line square pixels, and other widths 625-line square
// pixels.
void SetVideoOutTiming(VLServer server, VLPath path, int width, int height)
{
    VLControlValue v{};
    if (width == 720)
        v.intVal = height == 288 ? VL_TIMING_625_CCIR601 : VL_TIMING_525_CCIR601;
    else if (width == 640)
        v.intVal = VL_TIMING_525_SQ_PIX;
    else
        v.intVal = VL_TIMING_625_SQ_PIX;
    // The timing is set on the path's memory node. A path other than _InPath counts as the output,
    // so the nodes and path globals must be assigned before this is called.
    VLNode any = path == _InPath ? _VideoInDrn : _OutMemSrc;
    if (vlSetControl(server, path, any, VL_TIMING, &v) < 0) {
        vlPerror("SetVideoOutTiming");
        vek::EndProcess(1);
    }
}

void InitOutputVideoNode()
{
    _OutMemSrc = vlGetNode(_Svr, VL_SRC, VL_MEM, VL_ANY);
    _VideoOutDrn = vlGetNode(_Svr, VL_DRN, VL_VIDEO, VL_ANY);
    _OutPath = vlCreatePath(_Svr, devPtr->dev, _OutMemSrc, _VideoOutDrn);
    // A failed creation gives a negative path, which differs from the 0 that these globals use for
    // no path.
    VEK_VL_CHECK(_OutPath < 0, "vlCreatePath(_Svr, devPtr->dev, _OutMemSrc, _VideoOutDrn)");
    VEK_VL_CHECK(vlSetupPaths(_Svr, &_OutPath, 1, VL_SHARE, VL_SHARE) < 0,
                 "vlSetupPaths(_Svr, (VLPathList)&_OutPath, 1, VL_SHARE, VL_SHARE)");
    _SetControl(_OutPath, _OutMemSrc, VL_PACKING, VL_PACKING_RGBA_8);
    // Timing goes before the frame controls, since size and offset are set within the frame that
    // the timing defines.
    SetVideoOutTiming(_Svr, _OutPath, _Width, _Height);
    _FrameControls(_OutPath, _OutMemSrc);
}

void InitInputVideoNode()
{
    _InMemSrc = vlGetNode(_Svr, VL_SRC, VL_VIDEO, VL_ANY);
    _VideoInDrn = vlGetNode(_Svr, VL_DRN, VL_MEM, VL_ANY);
    _InPath = vlCreatePath(_Svr, devPtr->dev, _InMemSrc, _VideoInDrn);
    VEK_VL_CHECK(_InPath < 0, "vlCreatePath(_Svr, devPtr->dev, _InMemSrc, _VideoInDrn)");
    VEK_VL_CHECK(vlSetupPaths(_Svr, &_InPath, 1, VL_SHARE, VL_SHARE) < 0,
                 "vlSetupPaths(_Svr, (VLPathList)&_InPath, 1, VL_SHARE, VL_SHARE)");
    // The descriptor belongs to this path, so each rebuild of the input fetches it again; one kept
    // from before a restart is stale.
    VEK_VL_CHECK(vlPathGetFD(_Svr, _InPath, &_VideoInFD) < 0, "vlPathGetFD(_Svr, _InPath, &_VideoInFD)");
    SetVideoOutTiming(_Svr, _InPath, _Width, _Height);
    _FrameControls(_InPath, _VideoInDrn);
}

void SetSyncGenlock()
{
    engine::Trace("SetSyncGenlock() in.\n");
    _PrintUst();
    _SetSync(VL_SYNC_GENLOCK);
    _PrintUst();
    // Reached just when the control was accepted, since _SetSync ends the process on failure; the
    // flag therefore follows the last mode set.
    genlockOutputSet = 1;
    engine::Trace("SetSyncGenlock() out.\n");
}

void SetSyncInternal()
{
    engine::Trace("SetSyncInternal() in.\n");
    _PrintUst();
    _SetSync(VL_SYNC_INTERNAL);
    _PrintUst();
    genlockOutputSet = 0;
    engine::Trace("SetSyncInternal() out.\n");
}

// Needs both paths, and a failure to end either transfer ends the process. The held buffer goes
// back to the pool first, and its handle is cleared so that it is not freed twice.
void FlushVideoInEvents()
{
    engine::Trace("FlushVideoInEvents started.\n");
    if (_Video_Buf != nullptr) {
        engine::Trace("_Video_Buf not NULL!!!\n");
        dmBufferFree(_Video_Buf);
        _Video_Buf = nullptr;
    }
    VEK_VL_CHECK(vlEndTransfer(_Svr, _OutPath) < 0, "vlEndTransfer(_Svr, _OutPath)");
    VEK_VL_CHECK(vlEndTransfer(_Svr, _InPath) < 0, "vlEndTransfer(_Svr, _InPath)");
}

// The strict teardown for a restart: both paths must exist, and their transfers are ended
// beforehand by FlushVideoInEvents. CloseVL is the variant for a run that made fewer paths.
void DestroyVL()
{
    VEK_VL_CHECK(vlDestroyPath(_Svr, _InPath) < 0, "vlDestroyPath(_Svr, _InPath)");
    VEK_VL_CHECK(vlDestroyPath(_Svr, _OutPath) < 0, "vlDestroyPath(_Svr, _OutPath)");
    VEK_VL_CHECK(vlCloseVideo(_Svr) < 0, "vlCloseVideo(_Svr)");
    _Svr = nullptr;
    // SetVideoOutTiming compares against _InPath. A stale number that matched the new output path
    // would make it choose the input's node.
    _InPath = _OutPath = 0;
    engine::Trace("DestroyVL() complete.\n");
}

void CloseVL()
{
    engine::Trace("PE|CleanUp|vl.$\n");
    if (_Svr != nullptr) {
        // A run without video input (output only, or no transfer at all)
        // made fewer paths: only those made are ended and destroyed.
        if (_OutPath != 0) {
            // Unchecked, because a path can exist without a transfer having begun on it.
            vlEndTransfer(_Svr, _OutPath);
            VEK_VL_CHECK(vlDestroyPath(_Svr, _OutPath) < 0, "vlDestroyPath(_Svr, _OutPath)");
        }
        if (_InPath != 0) {
            vlEndTransfer(_Svr, _InPath);
            VEK_VL_CHECK(vlDestroyPath(_Svr, _InPath) < 0, "vlDestroyPath(_Svr, _InPath)");
        }
        VEK_VL_CHECK(vlCloseVideo(_Svr) < 0, "vlCloseVideo(_Svr)");
    }
    // With the server and paths cleared, a second call just prints its trace line.
    _Svr = nullptr;
    _OutPath = 0;
    _InPath = 0;
}

void BeginTransfer()
{
    engine::Trace("ERROR: BeginTransfer() called!!!!!!!!!!\n");
    VEK_VL_CHECK(vlBeginTransfer(_Svr, _OutPath, 0, nullptr) < 0, "vlBeginTransfer(_Svr, _OutPath, 0, NULL)");
}

void VideoOut(DMbuffer* buffer)
{
    if (buffer == nullptr || *buffer == nullptr)
        return;
    vlDMBufferSend(_Svr, _OutPath, *buffer);
    // One copy serves both the test and the print, so they agree even if _CurrentField changes in
    // between. The lines come at 0, 200, 400 and so on; the -1 set by StartVideoTransfers leaves a
    // remainder of -1 and prints nothing.
    const int field = _CurrentField;
    if (field % 200 == 0)
        engine::Trace("PE|VideoDoIt|fieldsCaptured|%d\n", field);
}

int OutputFiller()
{
    DMbuffer black = nullptr;
    if (dmBufferAllocate(_VoutPool, &black) != DM_SUCCESS) {
        engine::TraceError("Unable to allocate black buffer: %s\n", vlStrError(vlErrno));
        return -1;
    }
    std::memset(dmBufferMapData(black), 0, dmBufferGetSize(black));
    // The result is kept so that this function's hold on the buffer is released before either
    // return; otherwise a refused send would cost the pool one buffer.
    const int sent = vlDMBufferSend(_Svr, _OutPath, black);
    dmBufferFree(black);
    if (sent < 0) {
        engine::TraceError("Unable to output black buffer: %s\n", vlStrError(vlErrno));
        return -1;
    }
    engine::Trace("F");
    return 0;
}

void PreFillVideoOut()
{
    audioDelay = -1;
    engine::Trace("audioDelay=%d\n", audioDelay);
    // The filler's result is ignored, so a failure means fewer black frames rather than a stop. A
    // frameDelay of 0 or less sends none.
    for (int i = 0; i < frameDelay; ++i)
        OutputFiller();
}

// With 5 buffers counted in use this gives 3. Before the pool is first counted _FrameInUse is 0
// and the result is -2.
int GetDelay() { return _FrameInUse - 2; }

void CreateImageFormat()
{
    // An existing description is kept even if _Width or _Height has changed since; call
    // CloseImageFormat first to get one for a new size.
    if (_ImageFormat != nullptr) {
        ErrorLogEntry("PE|CreateImageFormat| ERROR _ImageFormat NOT NULL!!!\n");
        engine::Trace("PE|CreateImageFormat| ERROR Using existing _ImageFormat.\n");
        return;
    }
    VEK_SETUP_CHECK(dmParamsCreate(&_ImageFormat) != DM_SUCCESS, "dmParamsCreate(&_ImageFormat)");
    // The defaults come first, because they would overwrite the settings below.
    dmSetImageDefaults(_ImageFormat, _Width, _Height, DM_IMAGE_PACKING_ABGR);
    // Must agree with the VL_LAYOUT_GRAPHICS that _FrameControls sets on the paths, since the same
    // buffers serve video and graphics.
    dmParamsSetEnum(_ImageFormat, DM_IMAGE_LAYOUT, DM_IMAGE_LAYOUT_GRAPHICS);
    dmParamsSetEnum(_ImageFormat, DM_IMAGE_ORIENTATION, DM_IMAGE_TOP_TO_BOTTOM);
    dmParamsSetEnum(_ImageFormat, DM_IMAGE_INTERLACING, DM_IMAGE_INTERLACED_ODD);
}

void CloseImageFormat()
{
    if (_ImageFormat != nullptr)
        dmParamsDestroy(_ImageFormat);
    _ImageFormat = nullptr;
}

int PrintAvailDMBuffers(DMbufferpool pool, int total, const char* caption)
{
    long long bytes = 0;
    int buffers = 0;
    VEK_SETUP_CHECK(dmBufferGetPoolState(pool, &bytes, &buffers) != DM_SUCCESS,
                    "dmBufferGetPoolState(pool, &bytesAvail, &buffersAvail)");
    engine::Trace("%s Bufs avail = %d of %d\n", caption, buffers, total);
    // The pool reports just its free buffers, so the count in use rests on the caller's total: 20
    // in total with 17 free gives 3.
    return total - buffers;
}

int InitGLVLDMBuffers(int PoolSize)
{
    engine::Trace("PE|InitGLVLDMBuffers PoolSize=%d\n", PoolSize);
    _VideoPoolSize = PoolSize;
    DMparams* p = nullptr;
    if (dmParamsCreate(&p) != DM_SUCCESS) {
        engine::Trace("dmParamsCreate|Out of memory\n");
        vek::EndProcess(1);
    }
    VEK_SETUP_CHECK(dmBufferSetPoolDefaults(p, PoolSize, _TransferSize, DM_FALSE, DM_TRUE) != DM_SUCCESS,
                    "dmBufferSetPoolDefaults(p, PoolSize, _TransferSize, DM_FALSE, DM_TRUE)");
    // Adds what the graphics side requires of buffers in this image format, so _ImageFormat must
    // exist by now, and this must come before the pool is created.
    VEK_SETUP_CHECK(dmBufferGetGLPoolParams(_ImageFormat, p) != DM_SUCCESS, "dmBufferGetGLPoolParams(_ImageFormat, p)");
    dmParamsSetEnum(p, DM_POOL_SHARE, DM_POOL_INTERPROCESS);
    // On a restart the pool is still there and is reused, so the parameters built above have no
    // effect on it. PoolSize should then be the size it was created with, because the count below
    // is taken from it.
    if (_VoutPool == nullptr) {
        VEK_SETUP_CHECK(dmBufferCreatePool(p, &_VoutPool) != DM_SUCCESS, "dmBufferCreatePool(p, &_VoutPool)");
        engine::Trace("DONE\n");
    }
    dmParamsDestroy(p);
    _VoutPoolFD = dmBufferGetPoolFD(_VoutPool);
    // The pool's descriptor selects as ready once this many bytes are free, that is, when there is
    // room for one whole frame.
    VEK_SETUP_CHECK(dmBufferSetPoolSelectSize(_VoutPool, static_cast<size_t>(_TransferSize)) != DM_SUCCESS,
                    "dmBufferSetPoolSelectSize(_VoutPool, _TransferSize)");
    _FrameInUse = PrintAvailDMBuffers(_VoutPool, _VideoPoolSize, "InitGLVLDMBuffers Final");
    return _FrameInUse;
}

// Attaches the pool to the input's memory node, so both must exist. Nothing is registered when
// _VideoFlag is 0.
void InitInputDmPool()
{
    if (_VideoFlag != 0)
        VEK_SETUP_CHECK(vlDMPoolRegister(_Svr, _InPath, _VideoInDrn, _VoutPool) < 0,
                        "vlDMPoolRegister(_Svr, _InPath, _VideoInDrn, _VoutPool)");
}

// Despite its name it keeps the pool: it prints what is free and detaches the pool from the input
// path. It needs the server and that path, so it runs before DestroyVL.
void DestroyGLVLDMBuffers()
{
    long long bytes = 0;
    int buffers = 0;
    VEK_SETUP_CHECK(dmBufferGetPoolState(_VoutPool, &bytes, &buffers) != DM_SUCCESS,
                    "dmBufferGetPoolState(_VoutPool, &bytesAvail, &buffersAvail)");
    engine::Trace("DestroyGLVLDMBuffers dmBufferGetPoolState\n   bytesAvailable=%lld\n   buffersAvailable=%d\n", bytes,
                  buffers);
    VEK_SETUP_CHECK(vlDMPoolDeregister(_Svr, _InPath, _VideoInDrn, _VoutPool) < 0,
                    "vlDMPoolDeregister(_Svr, _InPath, _VideoInDrn, _VoutPool)");
}

void CloseGLVLDMBuffers()
{
    engine::Trace("\nCloseGLVLDMBuffers CALLED!!!!!!\n");
    if (_VoutPool != nullptr) {
        // Detaching needs an open server, so call this before CloseVL; after it, the pool is just
        // destroyed.
        if (_Svr != nullptr)
            vlDMPoolDeregister(_Svr, _InPath, _VideoInDrn, _VoutPool);
        dmBufferDestroyPool(_VoutPool);
        _VoutPool = nullptr;
    }
}

GLXFBConfigSGIX GetFBConfig(Display* display, int depth)
{
    engine::Trace("PE|GetFBConfig|Depth is %d\n", depth);
    // A depth of 24 asks for 8 bits each of red, green, blue and alpha; other depths ask for 5
    // bits per colour and 1 of alpha.
    const int colour = depth == 24 ? 8 : 5;
    const int alpha = depth == 24 ? 8 : 1;
    const int attributes[] = {GLX_RENDER_TYPE_SGIX,
                              GLX_RGBA_BIT_SGIX,
                              GLX_DRAWABLE_TYPE_SGIX,
                              GLX_PBUFFER_BIT_SGIX,
                              GLX_RED_SIZE,
                              colour,
                              GLX_GREEN_SIZE,
                              colour,
                              GLX_BLUE_SIZE,
                              colour,
                              GLX_ALPHA_SIZE,
                              alpha,
                              0};
    int count = 0;
    // GLX treats the sizes as minimums, so the list may hold larger formats; the loop below
    // insists on exact sizes.
    GLXFBConfigSGIX* configs = glXChooseFBConfigSGIX(display, DefaultScreen(display), attributes, &count);
    engine::Trace("configCount=%d\n", count);
    if (configs == nullptr || count <= 0) {
        engine::Trace("PE|GetFBConfig|Could not find an FBConfig for depth.%d\n", depth);
        return nullptr;
    }
    GLXFBConfigSGIX chosen = nullptr;
    for (int i = 0; i < count && chosen == nullptr; ++i) {
        int r = 0, g = 0, b = 0, a = 0, d = 0;
        glXGetFBConfigAttribSGIX(display, configs[i], GLX_RED_SIZE, &r);
        glXGetFBConfigAttribSGIX(display, configs[i], GLX_GREEN_SIZE, &g);
        glXGetFBConfigAttribSGIX(display, configs[i], GLX_BLUE_SIZE, &b);
        glXGetFBConfigAttribSGIX(display, configs[i], GLX_ALPHA_SIZE, &a);
        glXGetFBConfigAttribSGIX(display, configs[i], GLX_DEPTH_SIZE, &d);
        if (r != colour || g != colour || b != colour || a != alpha)
            continue;
        // Wants a configuration without a depth buffer; InitGLFeatures turns the depth test off as
        // well.
        if (d != 0) {
            engine::Trace("continue search, TARGET_DEPTH != GLX_DEPTH_SIZE of %d\n", d);
            continue;
        }
        engine::Trace("found GLX_DEPTH_SIZE of %d\n", d);
        chosen = configs[i];
    }
    if (chosen == nullptr) {
        engine::Trace("Suitable config not found!!!!!!!!!!!!!!\nDEFAULTING to first returned config!!!!\n");
        chosen = configs[0];
    }
    // Frees just the array that GLX allocated; the chosen handle stays valid.
    XFree(configs);
    return chosen;
}

void InitGL()
{
    engine::Trace("PE|InitGL|in.$\n");
    _Display = XOpenDisplay(nullptr);
    if (_Display == nullptr)
        engine::Trace("PE|InitGL|Unable to Open Display.$\n");
    if (!glXQueryExtension(_Display, &errorBase, &eventBase) ||
        !glXQueryVersion(_Display, &majorVersion, &minorVersion))
        engine::Trace("PE|InitGL|GLX Does not support Extensions.$\n");
    config = GetFBConfig(_Display, 24);
    printFBConfig(config);
    engine::Trace("PE|InitGL| calling glXCreateContextWithConfigSGIX()\n");
    _Context = glXCreateContextWithConfigSGIX(_Display, config, GLX_RGBA_TYPE_SGIX, nullptr, True);
    VEK_SETUP_CHECK(_Context == nullptr,
                    "glXCreateContextWithConfigSGIX(_Display, config, GLX_RGBA_TYPE_SGIX, NULL, True)");
    engine::Trace("PE|InitGL| calling glXCreateGLXPbufferSGIX() _Width=%d, _Height=%d\n", _Width, _Height);
    // The pbuffer uses the configuration the context was made with, and pbAList asks for the
    // digital media kind, which can be bound to a DMbuffer.
    _VideoBufferID = glXCreateGLXPbufferSGIX(_Display, config, static_cast<unsigned>(_Width),
                                             static_cast<unsigned>(_Height), pbAList);
    VEK_SETUP_CHECK(_VideoBufferID == 0, "glXCreateGLXPbufferSGIX(_Display, config, _Width, _Height, pbAList)");
    // A buffer left from earlier is released here, so that the new pbuffer starts with none held.
    if (_Video_Buf != nullptr) {
        engine::Trace("_Video_Buf not NULL!!!\n");
        dmBufferFree(_Video_Buf);
        _Video_Buf = nullptr;
    }
}

void InitGLFeatures()
{
    // The flag lasts for the whole process, while these settings belong to the context current at
    // the first call. A context made later does not get them from here.
    static bool s_bDone = false;
    if (s_bDone)
        return;
    s_bDone = true;
    const GLenum capabilities[] = {
        GL_ALPHA_TEST, GL_BLEND,       GL_CONVOLUTION_1D, GL_CONVOLUTION_2D, GL_FOG,          GL_HISTOGRAM,
        GL_LIGHTING,   GL_LINE_SMOOTH, GL_COLOR_LOGIC_OP, GL_MINMAX,         GL_SEPARABLE_2D, GL_STENCIL_TEST,
        GL_DEPTH_TEST, GL_TEXTURE_1D,  GL_TEXTURE_2D,     GL_TEXTURE_3D};
    for (GLenum capability : capabilities)
        vek::gfx::DisableCapability(capability);
}

// Does nothing; the pbuffer, context and display are released by DestroyGL.
void CloseGL() {}

void DestroyGL()
{
    engine::Trace("PE|DestroyGL|in.$\n");
    // The pbuffer and the context go first, because both calls need the display connection that is
    // closed last.
    glXDestroyGLXPbufferSGIX(_Display, _VideoBufferID);
    glXDestroyContext(_Display, _Context);
    XCloseDisplay(_Display);
}

// The order matters: transfers end before the pool is detached, and the pool is detached while its
// path and server still exist. InitGLVLDMBuffers then finds the pool in place and just refreshes
// its descriptor and counts, and InitVL must reopen the server before the paths are made.
void restartVideo()
{
    FlushVideoInEvents();
    DestroyGLVLDMBuffers();
    engine::Trace("DestroyGLVLDMBuffers() called\n");
    DestroyVL();
    engine::Trace("DestroyVL() called\n");
    InitGLVLDMBuffers(_NumDMBuffers);
    engine::Trace("InitGLVLDMBuffers() called\n");
    InitVL();
    engine::Trace("InitVL() called\n");
    StartVideoTransfers();
}

void StartVideoTransfers()
{
    InitOutputVideoNode();
    _CurrentField = -1;
    VEK_VL_CHECK(vlBeginTransfer(_Svr, _OutPath, 0, nullptr) < 0, "vlBeginTransfer(_Svr, _OutPath, 0, NULL)");
    SetSyncInternal();
    SetSyncGenlock();
    InitInputVideoNode();
    // The pool must be registered before the input transfer begins, because that transfer takes
    // its buffers from it.
    InitInputDmPool();
    // Events are selected and signal detection reset before the input starts, so that its first
    // events are not missed or judged by old state.
    VEK_VL_CHECK(vlSelectEvents(_Svr, _InPath, static_cast<unsigned>(_InputVideoVLSelectEventsMask)) < 0,
                 "vlSelectEvents(_Svr, _InPath, _InputVideoVLSelectEventsMask)");
    InitSignalDetection();
    VEK_VL_CHECK(vlBeginTransfer(_Svr, _InPath, 0, nullptr) < 0, "vlBeginTransfer(_Svr, _InPath, 0, NULL)");
}
