/*
 * Runs the product loop, a debug load of one flavour and the render instance. MainLoop sets up
 * video, converter, pools, graphics and the display list, then hands over to VideoLoop. The list
 * is refilled in a cycle: DoDIFProduct loads the product and unlocks the list with a frame count,
 * and at the end of the list MainEndOfLoop locks it and starts the next body. The runs share
 * globals such as _MainEventList, _VRO and _ExitFlag, so MainLoop waits for its children before
 * closing down.
 */
#include "engine/older/OlderRuns.h"

#include "engine/core/CompressorPools.h"
#include "engine/core/EngineAudio.h"
#include "engine/base/EngineGlobals.h"
#include "engine/base/EngineRecordAccess.h"
#include "engine/base/EngineTrace.h"
#include "engine/core/FrameLoop.h"
#include "engine/core/MediaPools.h"
#include "engine/movie/MovieTable.h"
#include "engine/base/MyMalloc.h"
#include "engine/core/ShareGroup.h"
#include "engine/core/StatusChild.h"
#include "engine/movie/UncompressedMovie.h"
#include "engine/core/VideoPaths.h"
#include "engine/shell/VroShell.h"
#include "engine/effects/RegisterDVEs.h"
#include "engine/manual/ManualFlavor.h"
#include "engine/product/ProductLoader.h"
#include "engine/render/EventList.h"
#include "engine/render/RenderLog.h"
#include "foundation/difaccess/DIFAccess.h"
#include "platform/video/VideoFrame.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace older {

namespace {

// Index into the list's m_ThreadArray under which MainLoop registers its end-of-list callback.
constexpr int k_iEndOfListSlot = 1;

// Creates the record access and the display list when missing.
void _OpenRecordsAndList(int iPoolSize)
{
    OpenEngineRecordAccess("", "_DIFAccess allready valid");
    if (_MainEventList != nullptr) {
        engine::Trace("_MainEventList allready valid\n");
    } else {
        _MainEventList = new EventList();
        engine::Trace("new EventList() done\n");
    }
    // Init runs for a list that already existed as well as for a new one.
    _MainEventList->Init(720, 480, 1, iPoolSize, 1);
}

}  // namespace

// Locks first, so the new body finds the list in the same locked state that MainLoop prepares for
// the first one. The body's UnLockList releases it again.
void MainEndOfLoop(void*)
{
    engine::Trace("PE|MainLoop|End Of List!.$\n");
    _MainEventList->LockList();
    CreateThreads();
}

// Serves both record products and tells them apart by _Product. Either way the list is unlocked
// only after loading has finished, with the result of the load as its argument.
void DoDIFProduct()
{
    NapTicks(200);
    engine::Trace("DoDIFProduct:SetScheduling NDPLOMIN\n");
    SetScheduling(254, 0);
    // A body started as the run ends loads nothing more.
    if (_ExitFlag != 0)
        return;
    if (_Product == k_iFlavorLoop) {
        // The options refuse a flavour name that would not fit twice.
        const std::string command = std::string("FCST ") + _DIFString + " " + _DIFString;
        // For a flavour X the command is "FCST X X". The argument is evaluated before the call, so
        // the whole load is over when UnLockList starts.
        _MainEventList->UnLockList(_VRO.load()->Older()->SendManualVROCommand(command.c_str()));
        return;
    }
    _MainEventList->LockList();
    _MainEventList->MakeFrame();
    _MainEventList->KillAll();
    _MainEventList->SetDrawingFrame();
    // Declared outside the block because the count is needed after the loader has been destroyed.
    int iFrames = 0;
    {
        ProductLoader loader;
        loader.LoadMasterFonts();
        loader.SetProduct(_DIFString);
        iFrames = loader.LoadProduct(0, 0);
        _MainEventList->PrintLayers();
    }
    UnlockNextMovie();
    NapTicks(100);
    _MainEventList->KillFrame();
    // Must stay the last step on the list: until here it is locked, and the count from LoadProduct
    // is handed over with the release.
    _MainEventList->UnLockList(iFrames);
    engine::Trace("TH|StatusThread|Out\n");
}

void MainLoop()
{
    for (int i = 0; i < 17; ++i)
        engine::Trace("PE|MainLoop in.$\n");
    // Four bytes per pixel; a 720 x 480 frame, for example, would give 1382400 bytes.
    _TransferSize = _Height * _Width * 4;
    engine::Trace("PE|MainLoop|Transfer Size (bytes) = %d.$\n", _TransferSize);
    RegisterDVEs();
    // An existing shell is kept, so a second one never replaces the pointer that DoDIFProduct
    // reads through _VRO.
    if (_VRO == nullptr) {
        _VRO = new VEKVroClass();
        engine::Trace("VRO started.\n");
    } else {
        engine::Trace("VRO allready started.\n");
    }
    // The status child loads the record products.
    SetStatusProduct(k_iDIFProduct, DoDIFProduct);
    SetStatusProduct(k_iFlavorLoop, DoDIFProduct);
    CreateImageFormat();
    InitVL();
    InitCompression(DM_IC_CODE_DIRECTION_DECODE, &_vice, &_viceFD);
    InitPlayOutDMBuffers(4);
    InitPlayInDMBuffers(4);
    InitGLVLDMBuffers(12);
    InitGL();
    InitAudio(_NumDMBuffers);
    InitSemaphore();
    InstallMovieSlots();
    CreateMovieReadThreads(0);
    _OpenRecordsAndList(3);
    {
        ProductLoader loader;
        loader.LoadMasterFonts();
    }
    // Locked before the first body starts, so the list is held until DoDIFProduct has filled it.
    _MainEventList->LockList();
    tagThreadStruct& endOfList = _MainEventList->m_ThreadArray[k_iEndOfListSlot];
    endOfList.threadFunction = MainEndOfLoop;
    endOfList.AssignedFlag = 1;

    // One buffer is associated with the pbuffer so that the context can be made current on it, in
    // the order MVVideoOut also uses. Nothing is drawn into it, and the local handle is given back
    // once the context is current.
    DMbuffer buffer = nullptr;
    VEK_SETUP_CHECK(dmBufferAllocate(_VoutPool, &buffer) != DM_SUCCESS, "dmBufferAllocate(_VoutPool,&_Video_Buf)");
    VEK_SETUP_CHECK(glXAssociateDMPbufferSGIX(_Display, _VideoBufferID, _ImageFormat, buffer) != True,
                    "glXAssociateDMPbufferSGIX( _Display, _VideoBufferID, _ImageFormat, _Video_Buf)");
    VEK_SETUP_CHECK(glXMakeCurrent(_Display, _VideoBufferID, _Context) != True,
                    "glXMakeCurrent(_Display,_VideoBufferID,_Context)");
    dmBufferFree(buffer);

    CreateThreads();
    SetScheduling(30, 0);
    // A failure is only traced; the run goes on without the lock.
    if (LockProgramText() != 0)
        engine::Trace("PE|main|plock failed.$\n");
    g_bFrameLoopRunning = true;
    VideoLoop();
    g_bFrameLoopRunning = false;

    engine::Trace("PE|MainLoop|Waiting for threads to die....$\n");
    // The bodies work on _MainEventList and the shell, and CloseMainLoop deletes the list, so
    // closing has to wait until none is running. A body that starts late sees _ExitFlag and
    // returns before loading.
    while (StatusChildrenRunning() > 0)
        NapTicks(1);
    _AudioPassThruOn();
    CloseMainLoop();
}

// Also ends MVPlayMovie. Each line is traced before its step, so the last one printed names the
// step in progress.
void CloseMainLoop()
{
    engine::Trace("PE|MainLoop|CloseImageFormat.$\n");
    CloseImageFormat();
    engine::Trace("PE|MainLoop|CloseVL.$\n");
    CloseVL();
    engine::Trace("PE|MainLoop|CloseCompression.$\n");
    CloseCompression();
    engine::Trace("PE|MainLoop|ClosePlayOutDMBuffers.$\n");
    ClosePlayOutDMBuffers();
    engine::Trace("PE|MainLoop|ClosePlayInDMBuffers.$\n");
    ClosePlayInDMBuffers();
    engine::Trace("PE|MainLoop|CloseGLVLDMBuffers.$\n");
    CloseGLVLDMBuffers();
    engine::Trace("PE|MainLoop|CloseGL.$\n");
    CloseGL();
    engine::Trace("PE|MainLoop|CleanUp.$\n");
    CleanUp();
}

void DebugLoop()
{
    engine::Trace("PE|DebugLoop in.$\n");
    // 2 is output only, the same value that the video options use.
    _VideoFlag = 2;
    if (_VRO == nullptr)
        _VRO = new VEKVroClass();
    engine::Trace("DebugLoop:SetScheduling NDPLOMIN\n");
    SetScheduling(254, 0);
    // The older hardware's 720 x 480: the video paths and their pools take
    // the frames of this machine's video device, the display list is 720 x
    // 480.
    _Width = vek::video::k_iFrameWidth;
    _Height = vek::video::k_iFrameHeight;
    InitSingleFrameEncoder();
    _OpenRecordsAndList(5);
    // The list stays locked for the whole run, since no video loop is there to play it.
    _MainEventList->LockList();
    // The second pass repeats the load after KillAll, so it runs on a list that has already been
    // through one load.
    for (int i = 0; i < 2; ++i) {
        _VRO.load()->Older()->SendManualVROCommand("FCST X X");
        _MainEventList->KillAll();
    }
    // The shell closes the record access with it.
    delete _VRO.exchange(nullptr);
    // _VRO is already null here: exchange cleared it before the shell was destroyed, so a later
    // load of the pointer gives null and not a deleted object.
    engine::Trace("PE|DebugLoop|CloseImageFormat.$\n");
    CloseImageFormat();
    engine::Trace("PE|DebugLoop|CloseVL.$\n");
    CloseVL();
    engine::Trace("PE|DebugLoop|CloseCompression.$\n");
    CloseCompression();
    engine::Trace("PE|DebugLoop|CloseRecordOutDMBuffers.$\n");
    CloseRecordOutBuffer();
    engine::Trace("PE|DebugLoop|CloseRecordInDMBuffers.$\n");
    CloseRecordInBuffer();
    // The encoder's source pool goes with the others.
    CloseLinearBuffer();
    engine::Trace("PE|DuebugLoop|CloseGLVLDMBuffers.$\n");
    CloseGLVLDMBuffers();
    engine::Trace("PE|DebugLoop|CloseGL.$\n");
    CloseGL();
    engine::Trace("PE|DebugLoop|CleanUp.$\n");
    CleanUp();
}

void RenderInstance(const char* pszProgram)
{
    engine::Trace("P_PRODUCT_RENDER:SetScheduling NDPLOMIN\n");
    SetScheduling(254, 0);
    OpenEngineRecordAccess("Main|", "Main|_DIFAccess allready valid");
    if (_VRO == nullptr) {
        _VRO = new VEKVroClass();
        engine::Trace("PE Main|VRO started.\n");
    } else {
        engine::Trace("PE Main|VRO allready started.\n");
    }
    // The role is set and the pools are expanded before Run, because nothing after that call is
    // reached.
    _VRO.load()->ServeAsRenderInstance();
    my_big_malloc->ExpandPoolBuffer(6);
    my_med_malloc->ExpandPoolBuffer(25);
    engine::Trace("%s is started. Calling _VRO->Run %s %s\n", pszProgram, FileDescriptor, PEngineName);
    // Run must not come back: this function is declared noreturn, and returning from it would be
    // undefined behaviour.
    _VRO.load()->Run(FileDescriptor, PEngineName);
}

}  // namespace older
