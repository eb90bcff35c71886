/*
 * Gives the JPEG converter its image format and a buffer pool for one side at a time. A PoolSide
 * constant chooses between the source and destination calls. The image parameters go to the
 * converter, the converter then adds its needs to the pool parameters, and the pool is created
 * from the result. Last come the pool's descriptor and its select size. Playback and capture leave
 * their results in the same globals, so just one of the two can be set up at a time.
 */
#include "engine/core/CompressorPools.h"

#include "engine/base/EngineGlobals.h"
#include "engine/base/EngineTrace.h"
#include "engine/core/MediaPools.h"
#include "engine/core/VideoPaths.h"
#include "engine/render/MediaDiag.h"
#include "engine/render/RenderLog.h"

#include <cstddef>

namespace {

// What tells one pool from another, with the step texts its failures print.
struct PoolSide {
    bool bSource;             // the converter's source side, else its destination
    const char* pszCompression;
    bool bLayout;             // DM_IMAGE_LAYOUT set (to 0)
    bool bShare;              // DM_POOL_SHARE set (to 0)
    // The step texts are spelled out per side because the helpers below are shared: a stringized
    // expression would read the same for each pool, and the message could not tell which one
    // failed.
    const char* pszSetParams;
    const char* pszPoolDefaults;
    const char* pszPoolParams;
    const char* pszCreate;
    const char* pszSelect;
};

// The image parameters of a side: the frame at the engine's size in 4:2:2.
DMparams* _ImageParams(const PoolSide& side, bool bCheckDefaults)
{
    DMparams* p = nullptr;
    dmParamsCreate(&p);
    // The defaults go in first because the calls below replace single entries of them. Set
    // afterwards, they would undo the compression and orientation chosen for the side.
    const bool bDefaults = dmSetImageDefaults(p, _Width, _Height, DM_IMAGE_PACKING_CbYCrY) == DM_SUCCESS;
    // The macro takes the condition of failure, not of success. With bCheckDefaults false a
    // failure here passes silently and the setup goes on.
    VEK_SETUP_CHECK(bCheckDefaults && !bDefaults, "dmSetImageDefaults(p,_Width,_Height,dm_packing)");
    dmParamsSetString(p, DM_IMAGE_COMPRESSION, side.pszCompression);
    dmParamsSetEnum(p, DM_IMAGE_ORIENTATION, DM_IMAGE_TOP_TO_BOTTOM);
    if (side.bLayout)
        dmParamsSetEnum(p, DM_IMAGE_LAYOUT, 0);
    dmParamsSetEnum(p, DM_IMAGE_INTERLACING, DM_IMAGE_NONINTERLACED);
    // The caller owns the list and destroys it once the converter has taken the values.
    return p;
}

// Gives the converter the side's image parameters.
void _SetSideParams(const PoolSide& side, DMparams* p)
{
    const DMstatus status = side.bSource ? dmICSetSrcParams(_vice, p) : dmICSetDstParams(_vice, p);
    VEK_SETUP_CHECK(status != DM_SUCCESS, side.pszSetParams);
}

// Creates the pool of buffers of iBufferSize bytes with the converter's
// requirements for the side; the parameter list is freed.
DMbufferpool _CreatePool(const PoolSide& side, int PoolSize, int iBufferSize, bool bMapped, bool bCheckDefaults)
{
    DMparams* p = nullptr;
    dmParamsCreate(&p);
    // The fourth argument is the cacheable flag and the fifth the mapped one, so the buffers are
    // uncached and are mapped just where the caller asks for it.
    const bool bDefaults = dmBufferSetPoolDefaults(p, PoolSize, iBufferSize, DM_FALSE, bMapped ? DM_TRUE : DM_FALSE) ==
                           DM_SUCCESS;
    VEK_SETUP_CHECK(bCheckDefaults && !bDefaults, side.pszPoolDefaults);
    // The converter writes its own requirements over the defaults, so this has to stand between
    // the defaults and dmBufferCreatePool. A pool made without it might hold buffers the converter
    // cannot use.
    const DMstatus status = side.bSource ? dmICGetSrcPoolParams(_vice, p) : dmICGetDstPoolParams(_vice, p);
    VEK_SETUP_CHECK(status != DM_SUCCESS, side.pszPoolParams);
    if (side.bShare)
        dmParamsSetEnum(p, DM_POOL_SHARE, 0);
    DMbufferpool pool = nullptr;
    VEK_SETUP_CHECK(dmBufferCreatePool(p, &pool) != DM_SUCCESS, side.pszCreate);
    dmParamsDestroy(p);
    return pool;
}

// Sets how many bytes must be free before select reports the pool's descriptor ready. The callers
// pass the size of one buffer, so a wake-up means that a whole buffer can be had.
void _SetSelectSize(const PoolSide& side, DMbufferpool pool, int iSize)
{
    VEK_SETUP_CHECK(dmBufferSetPoolSelectSize(pool, static_cast<size_t>(iSize)) != DM_SUCCESS, side.pszSelect);
}

const PoolSide k_PlayIn{true,
                        DM_IMAGE_JPEG,
                        false,
                        true,
                        "dmICSetSrcParams(_vice, p)",
                        "dmBufferSetPoolDefaults(p,PoolSize,_TransferSize,0,1)",
                        "dmICGetSrcPoolParams(_vice, p)",
                        "dmBufferCreatePool(p, &_inpool)",
                        "dmBufferSetPoolSelectSize(_inpool, _TransferSize)"};
// The one side that sets the layout entry; the other three leave it as the defaults put it.
const PoolSide k_PlayOut{false,
                         DM_IMAGE_UNCOMPRESSED,
                         true,
                         true,
                         "dmICSetDstParams(_vice,p)",
                         "dmBufferSetPoolDefaults(p,PoolSize,transferSize,0,1)",
                         "dmICGetDstPoolParams(_vice, p)",
                         "dmBufferCreatePool(p, &_outpool)",
                         "dmBufferSetPoolSelectSize(_outpool, transferSize)"};
const PoolSide k_CaptureIn{true,
                           DM_IMAGE_UNCOMPRESSED,
                           false,
                           true,
                           "dmICSetSrcParams(_vice,p)",
                           "dmBufferSetPoolDefaults(p,PoolSize,transferSize,0,1)",
                           "dmICGetSrcPoolParams(_vice, p)",
                           "dmBufferCreatePool(p, &_inpool)",
                           "dmBufferSetPoolSelectSize(_inpool, transferSize)"};
// The one side that leaves the share entry alone. Its pool is also the one created unmapped and
// with the results of the default calls unchecked.
const PoolSide k_CaptureOut{false,
                            DM_IMAGE_JPEG,
                            false,
                            false,
                            "dmICSetDstParams(_vice, p)",
                            "",
                            "dmICGetDstPoolParams(_vice, p)",
                            "dmBufferCreatePool(p, &_outpool)",
                            "dmBufferSetPoolSelectSize(_outpool, outbytes)"};

}  // namespace

// _TransferSize must be set before this call, since it is both the buffer size and the select
// size. RealTimeLoop sets it to four bytes a pixel, so at 720 x 480 each JPEG frame has 1,382,400
// bytes of room.
void InitPlayInDMBuffers(int PoolSize)
{
    engine::Trace("PE|InitPlayInDMBuffers PoolSize=%d\n", PoolSize);
    DMparams* p = _ImageParams(k_PlayIn, true);
    PrintDMParms(p, "InitCompressorInDMBuffers - 1");
    _SetSideParams(k_PlayIn, p);
    dmParamsDestroy(p);
    _inpool = _CreatePool(k_PlayIn, PoolSize, _TransferSize, true, true);
    _inpoolfd = dmBufferGetPoolFD(_inpool);
    _SetSelectSize(k_PlayIn, _inpool, _TransferSize);
}

void InitPlayOutDMBuffers(int PoolSize)
{
    engine::Trace("PE|InitPlayOutDMBuffers PoolSize=%d\n", PoolSize);
    const int transferSize = _TransferSize;
    DMparams* p = _ImageParams(k_PlayOut, true);
    _SetSideParams(k_PlayOut, p);
    dmParamsDestroy(p);
    _outpool = _CreatePool(k_PlayOut, PoolSize, transferSize, true, true);
    // The converter takes its output buffers from this pool by itself, so it has to be told of it.
    // The source side has no such step, because input buffers are sent to the converter one by
    // one.
    VEK_SETUP_CHECK(dmICSetDstPool(_vice, _outpool) != DM_SUCCESS, "dmICSetDstPool(_vice, _outpool)");
    _outpoolfd = dmBufferGetPoolFD(_outpool);
    _SetSelectSize(k_PlayOut, _outpool, transferSize);
}

void InitCaptureInBuffer(int PoolSize)
{
    engine::Trace("PE|InitCaptureInBuffer PoolSize=%d\n", PoolSize);
    const int transferSize = _Width * _Height * 4;
    DMparams* p = _ImageParams(k_CaptureIn, true);
    _SetSideParams(k_CaptureIn, p);
    dmParamsDestroy(p);
    // Our video layer's input drain asks nothing more of a pool than the
    // converter does.
    _inpool = _CreatePool(k_CaptureIn, PoolSize, transferSize, true, true);
    // Registers the pool with the video input's drain, which then fills buffers from it. The same
    // buffers can go on to the converter without a copy.
    vlDMPoolRegister(_Svr, _InPath, _VideoInDrn, _inpool);
    _outpoolfd = dmBufferGetPoolFD(_inpool);
    _SetSelectSize(k_CaptureIn, _inpool, transferSize);
}

void InitCaptureOutBuffer(float quality, int PoolSize)
{
    engine::Trace("PE|InitCaptureOutBuffer PoolSize=%d\n", PoolSize);
    DMparams* p = _ImageParams(k_CaptureOut, false);
    _SetSideParams(k_CaptureOut, p);
    // Has to be read while the list still holds the image parameters. The result is the size of
    // each buffer in the pool created below.
    const int outbytes = static_cast<int>(dmImageFrameSize(p));
    engine::Trace("PE|InitCaptureOutBuffer|outbytes %d\n", outbytes);
    dmParamsDestroy(p);
    // The variable now carries a second, empty list, so that the conversion call sees the quality
    // alone and none of the image entries.
    dmParamsCreate(&p);
    dmParamsSetFloat(p, DM_IMAGE_QUALITY_SPATIAL, static_cast<double>(quality));
    VEK_SETUP_CHECK(dmICSetConvParams(_vice, p) != DM_SUCCESS, "dmICSetConvParams(_vice, p)");
    dmParamsDestroy(p);
    _outpool = _CreatePool(k_CaptureOut, PoolSize, outbytes, false, false);
    VEK_SETUP_CHECK(dmICSetDstPool(_vice, _outpool) != DM_SUCCESS, "dmICSetDstPool(_vice, _outpool)");
    // This is the descriptor of the converter's output queue, ready when a converted frame waits.
    // Playback stores the pool's descriptor instead, which is ready when buffer space is free.
    _outpoolfd = dmICGetDstQueueFD(_vice);
    _SetSelectSize(k_CaptureOut, _outpool, outbytes);
}

void ClosePlayInDMBuffers() { CloseDecompressorInDMBuffers(&_inpool); }

void ClosePlayOutDMBuffers() { CloseDecompressorOutDMBuffers(&_outpool); }
