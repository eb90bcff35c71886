// Digital-media parameters, buffers and buffer pools in plain memory.
//
// The calls keep the names and the shapes of the workstation's media library
// so the engine code reads the same; buffers are ordinary heap memory that
// every thread of the engine process shares. Pixel buffers of the four-byte
// packings hold bytes R, G, B, A with the bottom row first, whatever packing
// code or orientation their description names.
#pragma once

#include "platform/media/MediaClock.h"

#include <cstddef>

typedef int DMstatus;
inline constexpr DMstatus DM_SUCCESS = 0;
inline constexpr DMstatus DM_FAILURE = -1;

typedef int DMboolean;
inline constexpr DMboolean DM_FALSE = 0;
inline constexpr DMboolean DM_TRUE = 1;

struct DMparams;
struct DMbufferpoolRec;
struct DMbufferRec;
typedef DMbufferpoolRec* DMbufferpool;
typedef DMbufferRec* DMbuffer;

enum DMparamtype {
    DM_TYPE_ENUM = 1,
    DM_TYPE_INT = 2,
    DM_TYPE_STRING = 3,
    DM_TYPE_FLOAT = 4,
    DM_TYPE_LONG_LONG = 5,
};

// Parameter names.
inline constexpr const char* DM_IMAGE_WIDTH = "DM_IMAGE_WIDTH";
inline constexpr const char* DM_IMAGE_HEIGHT = "DM_IMAGE_HEIGHT";
inline constexpr const char* DM_IMAGE_PACKING = "DM_IMAGE_PACKING";
inline constexpr const char* DM_IMAGE_LAYOUT = "DM_IMAGE_LAYOUT";
inline constexpr const char* DM_IMAGE_ORIENTATION = "DM_IMAGE_ORIENTATION";
inline constexpr const char* DM_IMAGE_INTERLACING = "DM_IMAGE_INTERLACING";
inline constexpr const char* DM_IMAGE_RATE = "DM_IMAGE_RATE";
inline constexpr const char* DM_BUFFER_COUNT = "DM_BUFFER_COUNT";
inline constexpr const char* DM_BUFFER_SIZE = "DM_BUFFER_SIZE";
inline constexpr const char* DM_CACHEABLE = "DM_CACHEABLE";
inline constexpr const char* DM_MAPPED = "DM_MAPPED";
inline constexpr const char* DM_POOL_SHARE = "DM_POOL_SHARE";
inline constexpr const char* DM_IMAGE_COMPRESSION = "DM_IMAGE_COMPRESSION";
inline constexpr const char* DM_IMAGE_QUALITY_SPATIAL = "DM_IMAGE_QUALITY_SPATIAL";

// Values of DM_IMAGE_COMPRESSION.
inline constexpr const char* DM_IMAGE_JPEG = "JPEG";
inline constexpr const char* DM_IMAGE_UNCOMPRESSED = "Uncompressed Video";

// Enumerated values (the media library's numbers).
enum {
    DM_IMAGE_PACKING_RGB = 1000,     // three bytes a pixel
    DM_IMAGE_PACKING_RGBX = 1001,    // four bytes a pixel
    DM_IMAGE_PACKING_RGBA = 1002,    // four bytes a pixel
    DM_IMAGE_PACKING_CbYCrY = 1008,  // 4:2:2, two bytes a pixel: Cb, Y, Cr, Y for each pixel pair
    DM_IMAGE_PACKING_ABGR = 2001,    // four bytes a pixel: the video frames' packing
    DM_IMAGE_TOP_TO_BOTTOM = 1100,
    DM_IMAGE_BOTTOM_TO_TOP = 1101,
    DM_IMAGE_NONINTERLACED = 0,
    DM_IMAGE_INTERLACED_EVEN = 1,
    DM_IMAGE_INTERLACED_ODD = 2,
    DM_IMAGE_LAYOUT_LINEAR = 0,
    DM_IMAGE_LAYOUT_GRAPHICS = 1,
    DM_POOL_INTERPROCESS = 0,
    DM_POOL_INTRAPROCESS = 1,
};

inline constexpr int DM_MAX_ERROR_DETAIL = 256;

// Parameter lists.
DMstatus dmParamsCreate(DMparams** params);
void dmParamsDestroy(DMparams* params);
DMstatus dmParamsSetInt(DMparams* params, const char* name, int value);
DMstatus dmParamsSetEnum(DMparams* params, const char* name, int value);
DMstatus dmParamsSetFloat(DMparams* params, const char* name, double value);
DMstatus dmParamsSetString(DMparams* params, const char* name, const char* value);
int dmParamsGetInt(const DMparams* params, const char* name);
int dmParamsGetEnum(const DMparams* params, const char* name);
double dmParamsGetFloat(const DMparams* params, const char* name);
const char* dmParamsGetString(const DMparams* params, const char* name);
int dmParamsIsElem(const DMparams* params, const char* name);
int dmParamsGetNumElems(const DMparams* params);
// Name of the index-th parameter in the order they were first set.
const char* dmParamsGetElem(const DMparams* params, int index);
DMparamtype dmParamsGetElemType(const DMparams* params, const char* name);
// Sets in to every parameter of from (in from's order).
DMstatus dmParamsCopyAllElems(const DMparams* from, DMparams* to);
// Calls fn(params, name, arg) for every parameter in order; stops when fn
// returns nonzero.
void dmParamsScan(const DMparams* params, int (*fn)(const DMparams*, const char*, void*), void* arg);

// Image descriptions.
DMstatus dmSetImageDefaults(DMparams* params, int width, int height, int packing);
// Bytes of one uncompressed frame of the description (0 when it lacks a
// size); for a compressed description, the most one frame may take.
size_t dmImageFrameSize(const DMparams* params);
// Bytes a pixel of a packing: 2, 3 or 4 (four-byte for unknown codes).
int dmImagePackingBytes(int packing);

// Buffer pools.
DMstatus dmBufferSetPoolDefaults(DMparams* poolParams, int bufferCount, int bufferSize, DMboolean cacheable,
                                 DMboolean mapped);
// Raises the pool's buffer size to what OpenGL needs for one frame of imageFormat.
DMstatus dmBufferGetGLPoolParams(const DMparams* imageFormat, DMparams* poolParams);
DMstatus dmBufferCreatePool(const DMparams* poolParams, DMbufferpool* pool);
// A pool destroyed while buffers are out goes away when the last one is freed.
DMstatus dmBufferDestroyPool(DMbufferpool pool);
DMstatus dmBufferSetPoolSelectSize(DMbufferpool pool, size_t size);
DMstatus dmBufferGetPoolState(DMbufferpool pool, long long* bytesFree, int* buffersFree);
// A descriptor that selects writable while the pool can hand out a buffer
// and not writable while every buffer is out; never write to it.
int dmBufferGetPoolFD(DMbufferpool pool);

// Buffers: allocation hands out one reference; attach adds one; free drops
// one and returns the buffer to its pool with the last.
DMstatus dmBufferAllocate(DMbufferpool pool, DMbuffer* buffer);
DMstatus dmBufferAttach(DMbuffer buffer);
DMstatus dmBufferFree(DMbuffer buffer);
void* dmBufferMapData(DMbuffer buffer);
// Bytes of data the buffer holds: the pool's select size when allocated,
// then what its producer set (up to the buffer's capacity).
size_t dmBufferGetSize(DMbuffer buffer);
DMstatus dmBufferSetSize(DMbuffer buffer, size_t size);
// The UST and media stream count of the frame in the buffer (both 0 until
// its producer stamps it).
USTMSCpair dmBufferGetUSTMSCpair(DMbuffer buffer);
DMstatus dmBufferSetUSTMSCpair(DMbuffer buffer, USTMSCpair pair);

// The present UST (the media clock, platform/media/MediaClock.h).
DMstatus dmGetUST(unsigned long long* ust);

// The calling thread's last error: its number (0 none), detail text and
// name; reading clears it.
const char* dmGetError(int* errorNumber, char detail[DM_MAX_ERROR_DETAIL]);
