// The image-converter calls the engine uses: real-time JPEG encoders and
// decoders that work on queues of media buffers, one worker thread each.
//
// A frame sent to a converter waits in its queue (the converter holds a
// reference to it) until the worker converts it into a buffer of the
// destination pool; converted frames wait, in the order they were sent,
// until received. While the destination pool has no free buffer the worker
// waits, so the frames sent stay out of their pool and the sender finds its
// own pool's descriptor not writable: a consumer that falls behind holds
// back the producer.
//
// Uncompressed frames are four bytes a pixel R, G, B, A, bottom row first, or
// CbYCrY with the rows in the order of their DM_IMAGE_ORIENTATION
// (platform/imageconv/JpegCodec.h). Converted frames keep the UST/MSC stamp
// of the frame they came from.
//
// VEK_MEDIA_FAULTS (platform/media/MediaFaults.h) "convfail@N" makes every
// converter refuse the N-th frame sent to it.
#pragma once

#include "platform/gfx/DigitalMedia.h"

struct DMimageconverterRec;
typedef DMimageconverterRec* DMimageconverter;

// Description parameters of a converter.
inline constexpr const char* DM_IC_ID = "DM_IC_ID";                          // int: four characters
inline constexpr const char* DM_IC_ENGINE = "DM_IC_ENGINE";                  // string
inline constexpr const char* DM_IC_SPEED = "DM_IC_SPEED";                    // enum
inline constexpr const char* DM_IC_CODE_DIRECTION = "DM_IC_CODE_DIRECTION";  // enum
inline constexpr const char* DM_IC_VERSION = "DM_IC_VERSION";                // int
inline constexpr const char* DM_IC_REVISION = "DM_IC_REVISION";              // int

// The four characters "jpeg" as DM_IC_ID holds them.
inline constexpr int DM_IC_ID_JPEG = ('j' << 24) | ('p' << 16) | ('e' << 8) | 'g';

enum {
    DM_IC_SPEED_NONREALTIME = 0,
    DM_IC_SPEED_REALTIME = 1,
    DM_IC_CODE_DIRECTION_ENCODE = 1,
    DM_IC_CODE_DIRECTION_DECODE = 2,
};

// The converters: index 0 the JPEG encoder, index 1 the JPEG decoder.
int dmICGetNum();
DMstatus dmICGetDescription(int index, DMparams* description);
DMstatus dmICCreate(int index, DMimageconverter* converter);
DMstatus dmICDestroy(DMimageconverter converter);

// The frames on each side: width, height, DM_IMAGE_COMPRESSION ("JPEG" on
// the compressed side), packing (four-byte or CbYCrY on the other) and
// orientation. The conversion: DM_IMAGE_QUALITY_SPATIAL, 0 to 1 (0.75 unless
// set).
DMstatus dmICSetSrcParams(DMimageconverter converter, const DMparams* params);
DMstatus dmICSetDstParams(DMimageconverter converter, const DMparams* params);
DMstatus dmICSetConvParams(DMimageconverter converter, const DMparams* params);
// Raise a pool description's buffer size to what one frame of that side
// needs (for a JPEG side, the most one frame may take).
DMstatus dmICGetSrcPoolParams(DMimageconverter converter, DMparams* poolParams);
DMstatus dmICGetDstPoolParams(DMimageconverter converter, DMparams* poolParams);
DMstatus dmICSetDstPool(DMimageconverter converter, DMbufferpool pool);

// The descriptor that reads ready while a converted frame waits.
int dmICGetDstQueueFD(DMimageconverter converter);
// The number of converted frames waiting to be received (failures
// included); -1 without a converter.
int dmICGetDstQueueFilled(DMimageconverter converter);
// Queues a frame (no destination buffers of the caller's: 0 and null).
DMstatus dmICSend(DMimageconverter converter, DMbuffer source, int destinations, DMbuffer* destination);
// Takes the next converted frame without waiting; a frame that could not be
// converted is taken out of the queue as a failure with the reason.
DMstatus dmICReceive(DMimageconverter converter, DMbuffer* converted);
