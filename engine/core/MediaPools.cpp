#include "engine/core/MediaPools.h"

#include "engine/core/EngineTrace.h"
#include "engine/render/MediaDiag.h"
#include "engine/render/RenderLog.h"

#include <cstdlib>

DMimageconverter _vice = nullptr;
int _viceFD = -1;
DMbufferpool _outpool = nullptr;
int _outpoolfd = -1;
DMbufferpool _inpool = nullptr;
int _inpoolfd = -1;

// The set-up failures name this module.
#define VEK_COMPRESSED_CHECK(cond, callText)                            \
    do {                                                                \
        if (cond)                                                       \
            ::vek::render::SetupFailed(callText, "Compressed", __LINE__); \
    } while (0)

namespace {

// A decoder side's frames: 720 x 480 of a packing, compression and orientation.
void _Frames(DMparams* p, const char* compression, int orientation, bool layout)
{
    dmParamsSetString(p, DM_IMAGE_COMPRESSION, compression);
    dmParamsSetEnum(p, DM_IMAGE_ORIENTATION, orientation);
    if (layout)
        dmParamsSetEnum(p, DM_IMAGE_LAYOUT, DM_IMAGE_LAYOUT_LINEAR);
    dmParamsSetEnum(p, DM_IMAGE_INTERLACING, DM_IMAGE_NONINTERLACED);
}

}  // namespace

void InitCompression(int Direction, DMimageconverter* converter, int* fd)
{
    engine::Trace("PE|initCompression|in.$\n");
    const int count = dmICGetNum();
    if (count <= 0) {
        engine::Trace("PE|No converters? dmICGetNum = %d\n", count);
        std::exit(1);
    }
    int index = -1;
    for (int i = count - 1; i >= 0 && index < 0; --i) {
        DMparams* d = nullptr;
        dmParamsCreate(&d);
        dmICGetDescription(i, d);
        if (dmParamsGetInt(d, DM_IC_ID) == DM_IC_ID_JPEG && dmParamsGetEnum(d, DM_IC_SPEED) == DM_IC_SPEED_REALTIME &&
            dmParamsGetEnum(d, DM_IC_CODE_DIRECTION) == Direction) {
            index = i;
            engine::Trace("PE|Found -%s vers %d rev  %d\n", dmParamsGetString(d, DM_IC_ENGINE),
                          dmParamsGetInt(d, DM_IC_VERSION), dmParamsGetInt(d, DM_IC_REVISION));
        }
        dmParamsDestroy(d);
    }
    if (dmICCreate(index, converter) != DM_SUCCESS) {
        engine::Trace("PE|initCompression|Cannot open an appropriate real-time compressor.$\n");
        std::exit(1);
    }
    *fd = dmICGetDstQueueFD(*converter);
}

void InitDecompressorOutDMBuffers(int PoolSize, DMimageconverter vice, DMbufferpool* bufpool, int* poolfd,
                                  int dm_packing, int orientation)
{
    engine::Trace("PE|InitDecompressorOutDMBuffers PoolSize=%d\n", PoolSize);
    DMparams* p = nullptr;
    dmParamsCreate(&p);
    VEK_COMPRESSED_CHECK(dmSetImageDefaults(p, 720, 480, dm_packing) != DM_SUCCESS,
                         "dmSetImageDefaults(p,720,480,dm_packing)");
    _Frames(p, DM_IMAGE_UNCOMPRESSED, orientation, true);
    VEK_COMPRESSED_CHECK(dmICSetDstParams(vice, p) != DM_SUCCESS, "dmICSetDstParams(vice,p)");
    const int xfer_size = static_cast<int>(dmImageFrameSize(p));
    PrintDMParms(p, "InitDecompressorOutDMBuffers image");
    dmParamsDestroy(p);
    dmParamsCreate(&p);
    VEK_COMPRESSED_CHECK(dmBufferSetPoolDefaults(p, PoolSize, xfer_size, DM_FALSE, DM_TRUE) != DM_SUCCESS,
                         "dmBufferSetPoolDefaults(p,PoolSize,xfer_size,0,1)");
    dmParamsSetEnum(p, DM_POOL_SHARE, DM_POOL_INTERPROCESS);
    VEK_COMPRESSED_CHECK(dmICGetDstPoolParams(vice, p) != DM_SUCCESS, "dmICGetDstPoolParams(vice, p)");
    VEK_COMPRESSED_CHECK(dmBufferCreatePool(p, bufpool) != DM_SUCCESS, "dmBufferCreatePool(p, &bufpool)");
    VEK_COMPRESSED_CHECK(dmICSetDstPool(vice, *bufpool) != DM_SUCCESS, "dmICSetDstPool(vice, bufpool)");
    VEK_COMPRESSED_CHECK(dmBufferSetPoolSelectSize(*bufpool, static_cast<size_t>(dmParamsGetInt(p, DM_BUFFER_SIZE))) !=
                             DM_SUCCESS,
                         "dmBufferSetPoolSelectSize(bufpool, dmParamsGetInt(p, DM_BUFFER_SIZE))");
    dmParamsDestroy(p);
    *poolfd = dmBufferGetPoolFD(*bufpool);
}

void InitDecompressorInDMBuffers(int PoolSize, DMimageconverter vice, DMbufferpool* bufpool, int* poolfd)
{
    engine::Trace("PE|InitDecompressorInDMBuffers PoolSize=%d\n", PoolSize);
    DMparams* p = nullptr;
    dmParamsCreate(&p);
    VEK_COMPRESSED_CHECK(dmSetImageDefaults(p, 720, 480, DM_IMAGE_PACKING_CbYCrY) != DM_SUCCESS,
                         "dmSetImageDefaults(p,720,480,DM_IMAGE_PACKING_CbYCrY)");
    _Frames(p, DM_IMAGE_JPEG, DM_IMAGE_TOP_TO_BOTTOM, false);
    VEK_COMPRESSED_CHECK(dmICSetSrcParams(vice, p) != DM_SUCCESS, "dmICSetSrcParams(vice, p)");
    const int xfer_size = static_cast<int>(dmImageFrameSize(p));
    PrintDMParms(p, "InitDecompressorInDMBuffers image");
    dmParamsDestroy(p);
    dmParamsCreate(&p);
    VEK_COMPRESSED_CHECK(dmBufferSetPoolDefaults(p, PoolSize, xfer_size, DM_FALSE, DM_TRUE) != DM_SUCCESS,
                         "dmBufferSetPoolDefaults(p,PoolSize,xfer_size,0,1)");
    dmParamsSetEnum(p, DM_POOL_SHARE, DM_POOL_INTERPROCESS);
    VEK_COMPRESSED_CHECK(dmICGetSrcPoolParams(vice, p) != DM_SUCCESS, "dmICGetSrcPoolParams(vice, p)");
    VEK_COMPRESSED_CHECK(dmBufferCreatePool(p, bufpool) != DM_SUCCESS, "dmBufferCreatePool(p, &bufpool)");
    VEK_COMPRESSED_CHECK(dmBufferSetPoolSelectSize(*bufpool, static_cast<size_t>(dmParamsGetInt(p, DM_BUFFER_SIZE))) !=
                             DM_SUCCESS,
                         "dmBufferSetPoolSelectSize(bufpool, dmParamsGetInt(p, DM_BUFFER_SIZE))");
    dmParamsDestroy(p);
    *poolfd = dmBufferGetPoolFD(*bufpool);
}

void CloseCompression()
{
    if (_vice != nullptr)
        dmICDestroy(_vice);
    _vice = nullptr;
}

void CloseDecompressorInDMBuffers(DMbufferpool* bufpool)
{
    if (*bufpool != nullptr)
        dmBufferDestroyPool(*bufpool);
    *bufpool = nullptr;
}

void CloseDecompressorOutDMBuffers(DMbufferpool* bufpool) { CloseDecompressorInDMBuffers(bufpool); }
