// The video-library calls the engine uses: a server, its device "mvp", paths
// from a video source to memory (input) and from memory to a video drain
// (output), their controls and events, media-buffer pools for the frames,
// and UST/MSC timing.
//
// The device captures in real time at 29.97 frames a second on the media
// clock (platform/media/MediaClock.h): input frame n is captured from
// VideoFrameUst(n) for one frame time and its transfer-complete event comes
// at the end of it, with the frame's UST and its number as MSC. The output
// shows one frame at the start of every frame time: the next frame sent, or
// the last one again when none is waiting (nothing before the first frame
// sent). Frames are 720 x 508 pixels of four bytes R, G, B, A, rows bottom
// first; the top 22 lines are the blanking band.
//
// Settings (read when the first server opens, see ResetDevice):
//   VEK_VIDEO_IN   the source of the input: "pattern" (the default), "black",
//                  "script:live:N,black:M,..." or "raw:FILE" (see
//                  VideoSources.h), or "none" (a machine without the device)
//   VEK_VIDEO_OUT  comma-separated sinks of the shown frames: "raw:FILE",
//                  "png:DIR[/every=N]" and "null" (the default; see
//                  VideoSinks.h)
//   VEK_MEDIA_FAULTS  lost events, late frames and missing buffers of the
//                  input (platform/media/MediaFaults.h)
//
// Calls return 0 (or a handle) on success and -1 (or a null handle) with
// vlErrno set on failure, as the library does: vek::video::k_iVLDone and
// vek::video::k_iVLFailed.
#pragma once

#include "platform/gfx/DigitalMedia.h"

struct VLServerRec;
typedef VLServerRec* VLServer;
typedef int VLDev;
typedef int VLNode;
typedef int VLPath;
typedef int VLControlType;
struct VLTransferDescriptor;

inline constexpr int VL_NAME_SIZE = 32;

struct VLDevice {
    VLDev dev;
    char name[VL_NAME_SIZE];
    int numNodes;
};

struct VLDevList {
    int numDevices;
    VLDevice* devices;
};

struct VLFraction {
    int numerator;
    int denominator;
};

struct VLXY {
    int x;
    int y;
};

union VLControlValue {
    int intVal;
    int boolVal;
    VLFraction fractVal;
    VLXY xyVal;
};

// One event of a path. A transfer-complete event of an input path carries
// its frame: take it with vlEventToDMBuffer (the path frees a frame not taken
// when the next event is received or the transfer ends).
struct VLEvent {
    int reason;
    VLPath path;
    stamp_t ust;  // the frame's capture time (input) or showing time (output)
    stamp_t msc;  // its frame number
    DMbuffer buffer;
};

// Node types and kinds.
inline constexpr int VL_SRC = 1;
inline constexpr int VL_DRN = 2;
inline constexpr int VL_VIDEO = 1;
inline constexpr int VL_MEM = 3;
inline constexpr int VL_ANY = -1;

// Path usage.
inline constexpr int VL_DONE_USING = 0;
inline constexpr int VL_READ_ONLY = 1;
inline constexpr int VL_SHARE = 2;
inline constexpr int VL_LOCK = 3;

// Controls.
inline constexpr VLControlType VL_DEFAULT_SOURCE = 0;
inline constexpr VLControlType VL_TIMING = 1;
inline constexpr VLControlType VL_ORIGIN = 2;
inline constexpr VLControlType VL_OFFSET = 3;
inline constexpr VLControlType VL_SIZE = 4;
inline constexpr VLControlType VL_RATE = 5;
inline constexpr VLControlType VL_CAP_TYPE = 6;
inline constexpr VLControlType VL_PACKING = 7;
inline constexpr VLControlType VL_WINDOW = 8;
inline constexpr VLControlType VL_BRIGHTNESS = 9;
inline constexpr VLControlType VL_CONTRAST = 10;
inline constexpr VLControlType VL_HUE = 12;
inline constexpr VLControlType VL_FREEZE = 18;
inline constexpr VLControlType VL_MUXSWITCH = 20;
inline constexpr VLControlType VL_FORMAT = 21;
inline constexpr VLControlType VL_SYNC = 22;
inline constexpr VLControlType VL_ZOOM = 44;
inline constexpr VLControlType VL_SATURATION = 56;
inline constexpr VLControlType VL_SYNC_SOURCE = 58;
inline constexpr VLControlType VL_LAYOUT = 67;

// Control values. The device takes only 525-line CCIR 601 timing, the
// four-byte packing and the 720 x 508 frame from 22 lines above the picture.
inline constexpr int VL_TIMING_525_SQ_PIX = 0;
inline constexpr int VL_TIMING_625_SQ_PIX = 1;
inline constexpr int VL_TIMING_525_CCIR601 = 2;
inline constexpr int VL_TIMING_625_CCIR601 = 3;
inline constexpr int VL_PACKING_RGBA_8 = 22;
inline constexpr int VL_CAPTURE_NONINTERLEAVED = 0;
inline constexpr int VL_CAPTURE_INTERLEAVED = 1;
inline constexpr int VL_LAYOUT_LINEAR = 0;
inline constexpr int VL_LAYOUT_GRAPHICS = 1;
inline constexpr int VL_SYNC_INTERNAL = 0;
inline constexpr int VL_SYNC_SLAVE = 1;
inline constexpr int VL_SYNC_GENLOCK = 2;

// Event reasons; a path posts the reasons whose mask it selected.
inline constexpr int VLStreamBusy = 1;
inline constexpr int VLStreamPreempted = 2;
inline constexpr int VLAdvanceMissed = 3;
inline constexpr int VLStreamAvailable = 4;
inline constexpr int VLSyncLost = 5;
inline constexpr int VLStreamStarted = 6;
inline constexpr int VLSequenceLost = 7;  // input: a frame dropped for want of a buffer; output: a frame shown again
inline constexpr int VLStreamStopped = 8;
inline constexpr int VLControlChanged = 9;
inline constexpr int VLTransferFailed = 10;    // input: a buffer too small for the frame
inline constexpr int VLTransferComplete = 11;  // input: a frame captured; output: a new frame shown
constexpr unsigned VLEventMask(int reason) { return 1u << (reason - 1); }
inline constexpr unsigned VLSequenceLostMask = VLEventMask(VLSequenceLost);
inline constexpr unsigned VLTransferFailedMask = VLEventMask(VLTransferFailed);
inline constexpr unsigned VLTransferCompleteMask = VLEventMask(VLTransferComplete);

// Error numbers of vlErrno.
enum {
    VLSuccess = 0,
    VLBadRequest,
    VLBadValue,
    VLBadServer,
    VLBadDevice,
    VLBadNode,
    VLBadPath,
    VLBadControl,
    VLValueOutOfRange,
    VLBadBuffer,
    VLAgain,
};

// The calling thread's last error.
extern thread_local int vlErrno;
const char* vlStrError(int error);
// Writes text, ": " and the text of vlErrno to standard error.
void vlPerror(const char* text);

// Server. Only the local server (null or empty name) exists.
VLServer vlOpenVideo(const char* name);
int vlCloseVideo(VLServer server);
// The devices; the list belongs to the server.
int vlGetDeviceList(VLServer server, VLDevList* list);
int vlRestoreSystemDefaults(VLServer server);

// Nodes and paths.
VLNode vlGetNode(VLServer server, int type, int kind, int number);
VLPath vlCreatePath(VLServer server, VLDev device, VLNode source, VLNode drain);
int vlSetupPaths(VLServer server, VLPath* paths, unsigned count, int controlUsage, int streamUsage);
int vlDestroyPath(VLServer server, VLPath path);
int vlSetControl(VLServer server, VLPath path, VLNode node, VLControlType type, VLControlValue* value);
int vlGetControl(VLServer server, VLPath path, VLNode node, VLControlType type, VLControlValue* value);

// Transfers (count 0 and no descriptor: continuous). An input path needs a
// registered pool, from which it takes a buffer for every frame. Ending a
// transfer gives back the frames the path holds, with the events that carry
// them; its other events stay to be received.
int vlBeginTransfer(VLServer server, VLPath path, int count, VLTransferDescriptor* descriptor);
int vlEndTransfer(VLServer server, VLPath path);
int vlDMPoolRegister(VLServer server, VLPath path, VLNode node, DMbufferpool pool);
int vlDMPoolDeregister(VLServer server, VLPath path, VLNode node, DMbufferpool pool);
// Queues a frame for the output path, which holds its own reference until
// the frame has been shown and replaced.
int vlDMBufferSend(VLServer server, VLPath path, DMbuffer buffer);
// The frames an output path holds sent but not yet shown.
int vlGetFilled(VLServer server, VLPath path);

// Events: the descriptor reads ready while an event waits; receiving does not
// block (VLAgain when none waits). A path keeps vek::video::k_uMaxPathEvents
// events for its reader; those that come while that many wait are lost (their
// frames go back to the pool).
int vlPathGetFD(VLServer server, VLPath path, int* fd);
int vlSelectEvents(VLServer server, VLPath path, unsigned mask);
int vlEventRecv(VLServer server, VLPath path, VLEvent* event);
int vlEventToDMBuffer(VLEvent* event, DMbuffer* buffer);
const char* vlEventToName(int reason);

// Timing. A path's pair is its last frame: the last captured (input) or the
// last shown (output). The frontier is the MSC of the next frame the input
// will capture, or at which the next frame sent will be shown.
int vlGetUSTMSCPair(VLServer server, VLPath path, VLNode node, VLNode memoryNode, USTMSCpair* pair);
stamp_t vlGetFrontierMSC(VLServer server, VLPath path, VLNode memoryNode);
double vlGetUSTPerMSC(VLServer server, VLPath path, VLNode node);

namespace vek::video {

inline constexpr const char* k_szVideoInVariable = "VEK_VIDEO_IN";
inline constexpr const char* k_szVideoOutVariable = "VEK_VIDEO_OUT";
inline constexpr unsigned k_uMaxPathEvents = 64;
inline constexpr int k_iVLDone = 0;
inline constexpr int k_iVLFailed = -1;

// Writes out and closes the sinks and lets go of the source, so that the
// next vlOpenVideo reads the settings again (tests use it between cases).
// False while a server is open.
bool ResetDevice();

}  // namespace vek::video
