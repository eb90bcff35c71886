/*
 * Opens a real-time JPEG converter and builds the buffer pools around it, both for decoding movies
 * and for recording. A pool is made in two stages: an image description yields a frame size, then
 * a pool description is completed by the converter and the pool is created from it. The pool that
 * GL draws into skips the first stage and takes its needs from the GL image format instead. The
 * decoder functions work on the converter and pool their caller passes, while the recording
 * functions use the globals here, so _vice must be open before InitRecordOutBuffer or
 * InitLinearBuffer runs.
 */
#include "engine/core/MediaPools.h"

#include "engine/base/EngineGlobals.h"
#include "engine/base/EngineTrace.h"
#include "engine/core/VideoPaths.h"
#include "engine/render/MediaDiag.h"
#include "engine/render/RenderLog.h"
#include "foundation/core/ProcessEnd.h"

#include <cstdio>
#include <cstdlib>

// A null handle means nothing is open, which the close functions test; a descriptor of -1 means
// none has been stored yet.
DMimageconverter _vice = nullptr;
int _viceFD = -1;
DMbufferpool _outpool = nullptr;
int _outpoolfd = -1;
DMbufferpool _inpool = nullptr;
int _inpoolfd = -1;
DMbufferpool _readpool = nullptr;
int _readpoolfd = -1;
float _GlobalCompression = 0.75f;

// The set-up failures name this module.
#define VEK_COMPRESSED_CHECK(cond, callText)                                                                           \
    do {                                                                                                               \
        if (cond)                                                                                                      \
            ::vek::render::SetupFailed(callText, "Compressed", __LINE__);                                              \
    } while (0)

namespace {

// A decoder side's frames: 720 x 480 of a packing, compression and orientation.
void _Frames(DMparams* p, const char* compression, int orientation, bool layout)
{
    // These settings go on top of dmSetImageDefaults, which has already put the size and packing
    // into the same list, so callers run that first.
    dmParamsSetString(p, DM_IMAGE_COMPRESSION, compression);
    dmParamsSetEnum(p, DM_IMAGE_ORIENTATION, orientation);
    // Callers ask for a linear layout with uncompressed frames only; the JPEG descriptions leave
    // the layout unset.
    if (layout)
        dmParamsSetEnum(p, DM_IMAGE_LAYOUT, DM_IMAGE_LAYOUT_LINEAR);
    dmParamsSetEnum(p, DM_IMAGE_INTERLACING, DM_IMAGE_NONINTERLACED);
}

// Creates the pool the description asks for, sets the buffer level at which
// its descriptor signals and stores the descriptor (when asked); the call
// texts of a failure name the pool as its caller does.
void _CreatePool(DMparams* p, DMbufferpool* pool, int* fd, size_t selectSize, const char* name, const char* sizeText)
{
    // Holds the text of the call about to be made, rebuilt before each check, so a failure on
    // _inpool reads "dmBufferCreatePool(p, &_inpool)" rather than naming this helper's parameter.
    char call[160];
    std::snprintf(call, sizeof call, "dmBufferCreatePool(p, &%s)", name);
    VEK_COMPRESSED_CHECK(dmBufferCreatePool(p, pool) != DM_SUCCESS, call);
    std::snprintf(call, sizeof call, "dmBufferSetPoolSelectSize(%s, %s)", name, sizeText);
    VEK_COMPRESSED_CHECK(dmBufferSetPoolSelectSize(*pool, selectSize) != DM_SUCCESS, call);
    // InitRecordOutBuffer passes null here, as it keeps no descriptor for its pool.
    if (fd != nullptr)
        *fd = dmBufferGetPoolFD(*pool);
}

}  // namespace

// Both a machine without converters and a failed open end the process with status 1, so a caller
// that gets control back has an open converter and its descriptor.
void InitCompression(int Direction, DMimageconverter* converter, int* fd)
{
    engine::Trace("PE|initCompression|in.$\n");
    const int count = dmICGetNum();
    if (count <= 0) {
        engine::Trace("PE|No converters? dmICGetNum = %d\n", count);
        vek::EndProcess(1);
    }
    int index = -1;
    // Searches from the highest index down and stops at the first match: with three converters of
    // which 0 and 2 fit, 2 is taken.
    for (int i = count - 1; i >= 0 && index < 0; --i) {
        DMparams* d = nullptr;
        dmParamsCreate(&d);
        dmICGetDescription(i, d);
        if (dmParamsGetInt(d, DM_IC_ID) == DM_IC_ID_JPEG && dmParamsGetEnum(d, DM_IC_SPEED) == DM_IC_SPEED_REALTIME &&
            dmParamsGetEnum(d, DM_IC_CODE_DIRECTION) == Direction) {
            // Setting index ends the loop through its condition instead of a break, so the
            // description is still destroyed below.
            index = i;
            engine::Trace("PE|Found -%s vers %d rev  %d\n", dmParamsGetString(d, DM_IC_ENGINE),
                          dmParamsGetInt(d, DM_IC_VERSION), dmParamsGetInt(d, DM_IC_REVISION));
        }
        dmParamsDestroy(d);
    }
    // With no match index is still -1 and the open is tried all the same; its result is the single
    // test for both cases.
    if (dmICCreate(index, converter) != DM_SUCCESS) {
        engine::Trace("PE|initCompression|Cannot open an appropriate real-time compressor.$\n");
        vek::EndProcess(1);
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
    // The caller picks the orientation, so decoded frames can arrive in the row order their
    // consumer wants.
    _Frames(p, DM_IMAGE_UNCOMPRESSED, orientation, true);
    VEK_COMPRESSED_CHECK(dmICSetDstParams(vice, p) != DM_SUCCESS, "dmICSetDstParams(vice,p)");
    // The size must be read before the list is destroyed. For a packing of two bytes a pixel it is
    // 720 x 480 x 2 = 691200 bytes.
    const int xfer_size = static_cast<int>(dmImageFrameSize(p));
    PrintDMParms(p, "InitDecompressorOutDMBuffers image");
    dmParamsDestroy(p);
    // Pool settings go into a fresh list, so no image setting is carried over into them.
    dmParamsCreate(&p);
    VEK_COMPRESSED_CHECK(dmBufferSetPoolDefaults(p, PoolSize, xfer_size, DM_FALSE, DM_TRUE) != DM_SUCCESS,
                         "dmBufferSetPoolDefaults(p,PoolSize,xfer_size,0,1)");
    dmParamsSetEnum(p, DM_POOL_SHARE, DM_POOL_INTERPROCESS);
    // The converter adds its own requirements to the list, so this has to come after the defaults
    // and before the pool is created.
    VEK_COMPRESSED_CHECK(dmICGetDstPoolParams(vice, p) != DM_SUCCESS, "dmICGetDstPoolParams(vice, p)");
    // The select size is read back from the list rather than taken from xfer_size, since the
    // converter may have changed the buffer size; the descriptor thus signals on one whole buffer.
    _CreatePool(p, bufpool, poolfd, static_cast<size_t>(dmParamsGetInt(p, DM_BUFFER_SIZE)), "bufpool",
                "dmParamsGetInt(p, DM_BUFFER_SIZE)");
    // The converter takes its output buffers from this pool, so it must be told of it; the input
    // pool has no such step.
    VEK_COMPRESSED_CHECK(dmICSetDstPool(vice, *bufpool) != DM_SUCCESS, "dmICSetDstPool(vice, bufpool)");
    dmParamsDestroy(p);
}

void InitDecompressorInDMBuffers(int PoolSize, DMimageconverter vice, DMbufferpool* bufpool, int* poolfd)
{
    engine::Trace("PE|InitDecompressorInDMBuffers PoolSize=%d\n", PoolSize);
    DMparams* p = nullptr;
    dmParamsCreate(&p);
    VEK_COMPRESSED_CHECK(dmSetImageDefaults(p, 720, 480, DM_IMAGE_PACKING_CbYCrY) != DM_SUCCESS,
                         "dmSetImageDefaults(p,720,480,DM_IMAGE_PACKING_CbYCrY)");
    // The source is described as JPEG, so xfer_size below is the size computed for a compressed
    // frame.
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
    _CreatePool(p, bufpool, poolfd, static_cast<size_t>(dmParamsGetInt(p, DM_BUFFER_SIZE)), "bufpool",
                "dmParamsGetInt(p, DM_BUFFER_SIZE)");
    dmParamsDestroy(p);
}

// Needs _ImageFormat to be set up beforehand, but not the converter.
void InitRecordInBuffer(int PoolSize)
{
    engine::Trace("PE|InitRecordInBuffer PoolSize=%d\n", PoolSize);
    DMparams* p = nullptr;
    dmParamsCreate(&p);
    // The size is given as 0 because the GL call below supplies the one that suits _ImageFormat;
    // it is read back when the pool is created.
    dmBufferSetPoolDefaults(p, PoolSize, 0, DM_FALSE, DM_FALSE);
    VEK_COMPRESSED_CHECK(dmBufferGetGLPoolParams(_ImageFormat, p) != DM_SUCCESS,
                         "dmBufferGetGLPoolParams( _ImageFormat, p )");
    PrintDMParms(p, "InitRecordInBuffer pool");
    _CreatePool(p, &_inpool, &_inpoolfd, static_cast<size_t>(dmParamsGetInt(p, DM_BUFFER_SIZE)), "_inpool",
                "dmParamsGetInt(p, DM_BUFFER_SIZE)");
    dmParamsDestroy(p);
}

void InitRecordOutBuffer(float Compression, int PoolSize)
{
    engine::Trace("PE|InitRecordOutBuffer PoolSize=%d\n", PoolSize);
    DMparams* p = nullptr;
    dmParamsCreate(&p);
    dmSetImageDefaults(p, _Width, _Height, DM_IMAGE_PACKING_CbYCrY);
    _Frames(p, DM_IMAGE_JPEG, DM_IMAGE_TOP_TO_BOTTOM, false);
    VEK_COMPRESSED_CHECK(dmICSetDstParams(_vice, p) != DM_SUCCESS, "dmICSetDstParams(_vice, p)");
    const int outbytes = static_cast<int>(dmImageFrameSize(p));
    engine::Trace("PE|InitRecordOutBuffer|outbytes %d\n", outbytes);
    dmParamsDestroy(p);
    dmParamsCreate(&p);
    // Quality is a conversion parameter, neither image nor pool, and so travels in a list of its
    // own.
    dmParamsSetFloat(p, DM_IMAGE_QUALITY_SPATIAL, Compression);
    VEK_COMPRESSED_CHECK(dmICSetConvParams(_vice, p) != DM_SUCCESS, "dmICSetConvParams(_vice, p)");
    dmParamsDestroy(p);
    dmParamsCreate(&p);
    dmBufferSetPoolDefaults(p, PoolSize, outbytes, DM_FALSE, DM_FALSE);
    VEK_COMPRESSED_CHECK(dmICGetDstPoolParams(_vice, p) != DM_SUCCESS, "dmICGetDstPoolParams(_vice, p)");
    PrintDMParms(p, "InitRecordOutBuffer pool");
    // Here the select size is the computed frame size, not the value the converter left in the
    // list.
    _CreatePool(p, &_outpool, nullptr, static_cast<size_t>(outbytes), "_outpool", "outbytes");
    VEK_COMPRESSED_CHECK(dmICSetDstPool(_vice, _outpool) != DM_SUCCESS, "dmICSetDstPool(_vice, _outpool)");
    dmParamsDestroy(p);
}

void InitLinearBuffer(int PoolSize)
{
    engine::Trace("PE|InitLinearBuffer PoolSize=%d\n", PoolSize);
    DMparams* p = nullptr;
    dmParamsCreate(&p);
    dmSetImageDefaults(p, _Width, _Height, DM_IMAGE_PACKING_RGBA);
    dmParamsSetString(p, DM_IMAGE_COMPRESSION, DM_IMAGE_UNCOMPRESSED);
    // Source rows run bottom to top, as GL reads them back, while InitRecordOutBuffer asks for top
    // to bottom; the converter is thereby told to turn the picture over.
    dmParamsSetEnum(p, DM_IMAGE_ORIENTATION, DM_IMAGE_BOTTOM_TO_TOP);
    dmParamsSetEnum(p, DM_IMAGE_LAYOUT, DM_IMAGE_LAYOUT_LINEAR);
    dmParamsSetEnum(p, DM_IMAGE_INTERLACING, DM_IMAGE_NONINTERLACED);
    VEK_COMPRESSED_CHECK(dmICSetSrcParams(_vice, p) != DM_SUCCESS, "dmICSetSrcParams(_vice, p)");
    const int outbytes = static_cast<int>(dmImageFrameSize(p));
    engine::Trace("VM|InitLinearBuffer|outbytes %d\n", outbytes);
    dmParamsDestroy(p);
    dmParamsCreate(&p);
    dmBufferSetPoolDefaults(p, PoolSize, outbytes, DM_FALSE, DM_FALSE);
    VEK_COMPRESSED_CHECK(dmICGetSrcPoolParams(_vice, p) != DM_SUCCESS, "dmICGetSrcPoolParams(_vice, p)");
    PrintDMParms(p, "InitLinearBuffer pool");
    _CreatePool(p, &_readpool, &_readpoolfd, static_cast<size_t>(outbytes), "_readpool", "outbytes");
    dmParamsDestroy(p);
}

void CloseRecordInBuffer() { CloseDecompressorInDMBuffers(&_inpool); }

void CloseRecordOutBuffer() { CloseDecompressorInDMBuffers(&_outpool); }

void CloseLinearBuffer() { CloseDecompressorInDMBuffers(&_readpool); }

// VroCloseAll calls this before it destroys _outpool, the pool the converter was given for its
// output.
void CloseCompression()
{
    if (_vice != nullptr)
        dmICDestroy(_vice);
    // Cleared so that a second close does nothing.
    _vice = nullptr;
}

// Takes the address of the handle so that the caller's own variable is cleared; closing a pool
// twice, or one never created, does nothing.
void CloseDecompressorInDMBuffers(DMbufferpool* bufpool)
{
    if (*bufpool != nullptr)
        dmBufferDestroyPool(*bufpool);
    *bufpool = nullptr;
}

void CloseDecompressorOutDMBuffers(DMbufferpool* bufpool) { CloseDecompressorInDMBuffers(bufpool); }
