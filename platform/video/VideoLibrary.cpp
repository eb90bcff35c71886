/*
 * Acts as a video device behind the vl calls: a clock thread steps through the frame times, fills
 * pool buffers from a VideoSource for input paths and hands queued buffers to the sinks for output
 * paths. The calls on servers and paths go through OnServer or OnPath, which check the handles
 * under the one device lock that the clock also takes for each tick. Results reach the program as
 * events in a queue per path, with one count on the path's eventfd for each. A path must be set
 * up, and an input path given a pool, before vlBeginTransfer makes the clock serve it. A captured
 * buffer's reference passes from the held events to the event queue, then to untaken, and finally
 * to the program through vlEventToDMBuffer.
 */
#include "platform/video/VideoLibrary.h"

#include "platform/media/MediaFaults.h"
#include "platform/media/MediaThread.h"
#include "platform/video/VideoFrame.h"
#include "platform/video/VideoSinks.h"
#include "platform/video/VideoSources.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// Each thread has its own last error, so a failure in one does not disturb what another reads.
// Success does not clear it; it means something only after a call has failed.
thread_local int vlErrno = VLSuccess;

// What a VLServer handle points to. It lists the ids of its paths, while the Path objects belong
// to the device. The device list must not change after the open, because vlGetDeviceList hands out
// a pointer into it.
struct VLServerRec {
    std::vector<VLDevice> devices;
    std::vector<VLPath> paths;
};

namespace vek::video {
namespace {

using vek::media::Fault;

constexpr VLDev k_iDeviceId = 1;
constexpr const char* k_szDeviceName = "mvp";
// Frames an output path holds queued at most.
constexpr size_t k_uMaxQueued = 64;
// Frame times the device catches up at once after a stall; older ones pass
// without being captured or shown.
constexpr long long k_llMaxCatchUp = 30;

int Fail(int error)
{
    vlErrno = error;
    return k_iVLFailed;
}

// Packs type and kind into one number, distinct as long as kinds stay within 0 to 15. vlGetNode
// gives out the same numbers that vlCreatePath compares against.
constexpr VLNode NodeId(int type, int kind) { return type * 16 + kind; }
constexpr VLNode k_iVideoSource = NodeId(VL_SRC, VL_VIDEO);
constexpr VLNode k_iMemoryDrain = NodeId(VL_DRN, VL_MEM);
constexpr VLNode k_iMemorySource = NodeId(VL_SRC, VL_MEM);
constexpr VLNode k_iVideoDrain = NodeId(VL_DRN, VL_VIDEO);

VLControlValue IntValue(int v)
{
    VLControlValue value{};
    value.intVal = v;
    return value;
}

VLControlValue XYValue(int x, int y)
{
    VLControlValue value{};
    value.xyVal = VLXY{x, y};
    return value;
}

VLControlValue FractValue(int n, int d)
{
    VLControlValue value{};
    value.fractVal = VLFraction{n, d};
    return value;
}

// The controls the device has and their system defaults.
bool DefaultControl(VLControlType type, VLControlValue& value)
{
    // This is also the list of known controls: CheckControl turns a false into VLBadControl, for
    // reading and setting alike.
    switch (type) {
    case VL_DEFAULT_SOURCE: value = IntValue(k_iVideoSource); return true;
    case VL_TIMING: value = IntValue(VL_TIMING_525_CCIR601); return true;
    case VL_ORIGIN: value = XYValue(0, 0); return true;
    // The frame starts above the picture by the blanking band, hence the negative offset: 508
    // lines less 22 leave 486 lines of picture.
    case VL_OFFSET: value = XYValue(0, -k_iBlankingLines); return true;
    case VL_SIZE: value = XYValue(k_iFrameWidth, k_iFrameHeight); return true;
    case VL_RATE: value = FractValue(30000, 1001); return true;
    case VL_CAP_TYPE: value = IntValue(VL_CAPTURE_INTERLEAVED); return true;
    case VL_PACKING: value = IntValue(VL_PACKING_RGBA_8); return true;
    case VL_BRIGHTNESS:
    case VL_CONTRAST:
    case VL_HUE:
    case VL_SATURATION: value = IntValue(128); return true;
    case VL_FREEZE:
    case VL_MUXSWITCH:
    case VL_SYNC_SOURCE: value = IntValue(0); return true;
    case VL_FORMAT: value = IntValue(2); return true;
    case VL_SYNC: value = IntValue(VL_SYNC_INTERNAL); return true;
    case VL_ZOOM: value = FractValue(1, 1); return true;
    case VL_LAYOUT: value = IntValue(VL_LAYOUT_GRAPHICS); return true;
    default: return false;
    }
}

// The values the device can take (it makes one kind of frame only).
bool Acceptable(VLControlType type, const VLControlValue& value)
{
    // Controls without a case here are stored with whatever value they are given. Stored values
    // are read back by vlGetControl; Capture and Show do not look at them.
    switch (type) {
    case VL_TIMING: return value.intVal == VL_TIMING_525_CCIR601;
    case VL_PACKING: return value.intVal == VL_PACKING_RGBA_8;
    case VL_SIZE: return value.xyVal.x == k_iFrameWidth && value.xyVal.y == k_iFrameHeight;
    case VL_OFFSET: return value.xyVal.x == 0 && value.xyVal.y == -k_iBlankingLines;
    case VL_SYNC: return value.intVal >= VL_SYNC_INTERNAL && value.intVal <= VL_SYNC_GENLOCK;
    default: return true;
    }
}

// The state of one path, reached by the vl calls and by the clock's ticks under the device lock.
// Buffers in events, held, queue, shown and untaken each stand for one reference that the path
// must free or pass on.
struct Path {
    VLPath id = 0;
    VLServer server = nullptr;
    bool input = false;
    VLNode source = 0;
    VLNode drain = 0;
    bool setUp = false;
    bool transferring = false;
    // Holds just the values the program has set; a missing entry means the system default, so
    // clearing the map restores the defaults.
    std::map<std::pair<VLNode, VLControlType>, VLControlValue> controls;
    // Zero until vlSelectEvents is called, and Post drops events that are not selected, so without
    // that call the program receives none.
    unsigned eventMask = 0;
    std::deque<VLEvent> events;
    // Counts the entries of events, so it polls readable while an event is waiting. Code that adds
    // or removes an event must change the count with it.
    int eventFd = -1;
    DMbuffer untaken = nullptr;  // the frame of the last event received, until taken
    // Input: pools, the first frame of the transfer, the last frame
    // captured, and events held back to their frame time.
    std::vector<DMbufferpool> pools;
    long long firstFrame = 0;
    long long lastFrame = 0;
    // An event with the tick at which it may be posted.
    struct Held {
        VLEvent event;
        long long due;
    };
    std::deque<Held> held;
    // Output: frames waiting, the frame on show and the last frame time.
    std::deque<DMbuffer> queue;
    DMbuffer shown = nullptr;
    long long lastTick = 0;
    // What the program was not told of, reported when the transfer ends:
    // frames the device dropped (input: no free buffer) or showed again
    // (output: nothing new sent), frame times the device itself missed, and
    // events lost to a full queue.
    long long sequenceLost = 0;
    long long ticksSkipped = 0;
    long long eventsLost = 0;

    bool HasNode(VLNode node) const { return node == source || node == drain; }
};

// One line on standard error when the device lost anything the program was
// not told of, as a driver would log it: a frame dropped or shown again by
// the device never reaches the program's events unless it asked for them.
void ReportLosses(Path& path)
{
    if (path.sequenceLost != 0 || path.ticksSkipped != 0 || path.eventsLost != 0)
        std::fprintf(stderr, "video: path %d (%s): %lld frames %s, %lld frame times missed, %lld events lost\n",
                     static_cast<int>(path.id), path.input ? "input" : "output", path.sequenceLost,
                     path.input ? "dropped for want of a buffer" : "shown again", path.ticksSkipped, path.eventsLost);
    // Cleared so that the next transfer on the path reports its own losses alone.
    path.sequenceLost = path.ticksSkipped = path.eventsLost = 0;
}

void FreeEvent(VLEvent& event)
{
    if (event.buffer != nullptr)
        dmBufferFree(event.buffer);
    // Cleared so that a second call on the same event does not free the buffer twice.
    event.buffer = nullptr;
}

// The video device of the process: its settings, its paths and the thread
// that captures and shows at every frame time.
class Device {
public:
    // Loads the settings when none are loaded and starts the clock; false
    // (with the reason on standard error) when a setting is bad.
    bool Open(std::string& error);
    bool Reset();

    // Guards the paths, their contents and the server list. The clock thread takes it anew for
    // every tick, so a call that holds it for long delays the frames.
    std::mutex mutex;
    bool present = false;  // the machine has the device
    std::map<VLPath, std::unique_ptr<Path>> paths;
    std::vector<VLServer> servers;
    // Counts up and is not set back by Reset, so the id of a destroyed path does not come to name
    // a newer one.
    VLPath nextPath = 1;

private:
    void Run();
    void Tick(long long tick);
    void Capture(Path& path, long long frame);
    void Show(Path& path, long long tick);
    void Post(Path& path, VLEvent event);
    void Stop();

    bool m_bLoaded = false;
    std::unique_ptr<VideoSource> m_Source;
    std::unique_ptr<SinkSet> m_Sinks;
    vek::media::FaultPlan m_Faults;
    vek::media::DeviceThread m_Clock;
};

Device& TheDevice()
{
    // Never destroyed: its threads may still run while the program exits.
    static Device* s_pDevice = new Device;
    return *s_pDevice;
}

bool Device::Open(std::string& error)
{
    // The settings are read by the first successful open; later changes to the environment have no
    // effect until a Reset.
    if (m_bLoaded)
        return true;
    const char* in = std::getenv(k_szVideoInVariable);
    const char* out = std::getenv(k_szVideoOutVariable);
    std::string inSetting = in != nullptr ? in : "";
    // With "none" the open still succeeds, but no source is made and vlOpenVideo gives a server
    // with an empty device list.
    present = inSetting != "none";
    if (present) {
        m_Source = VideoSource::FromSetting(inSetting, error);
        if (!m_Source) {
            error = std::string(k_szVideoInVariable) + ": " + error;
            return false;
        }
    }
    m_Sinks = SinkSet::FromSetting(out != nullptr ? out : "", error);
    if (!m_Sinks) {
        error = std::string(k_szVideoOutVariable) + ": " + error;
        // Drops the source made above, so a failed open leaves nothing loaded and the next open
        // starts from the beginning.
        m_Source.reset();
        return false;
    }
    m_Faults = vek::media::FaultPlan::FromEnvironment();
    // At exit the sinks are written out once the clock has stopped.
    m_Clock.Start([this] { Run(); },
                  [this] {
                      m_Sinks.reset();
                      // Paths still transferring at exit do not pass through EndTransfer, so their
                      // losses are reported here.
                      for (auto& entry : paths)
                          if (entry.second->transferring)
                              ReportLosses(*entry.second);
                  });
    m_bLoaded = true;
    return true;
}

// Called with the device lock held; takes it back before returning.
void Device::Stop()
{
    // The clock thread needs this lock for its ticks; released here, it lets the thread finish the
    // tick it is in and notice the stop.
    mutex.unlock();
    m_Clock.Stop();
    // The sinks may go once the clock has stopped, and no earlier: Run waits on them without
    // holding the lock.
    m_Sinks.reset();
    mutex.lock();
    m_Source.reset();
    m_bLoaded = false;
}

// For tests, with no other thread in the layer.
bool Device::Reset()
{
    std::lock_guard<std::mutex> lock(mutex);
    // Closing a server destroys its paths, so with no server open there is no path left that could
    // lose its source.
    if (!servers.empty())
        return false;
    if (m_bLoaded)
        Stop();
    return true;
}

void Device::Run()
{
    // Starts with the next whole frame time, as the current one is already partly over.
    long long tick = vek::media::VideoFrameAt(vek::media::UstNow()) + 1;
    while (!m_Clock.StopAsked()) {
        vek::media::SleepUntil(vek::media::VideoFrameUst(tick));
        long long now = vek::media::VideoFrameAt(vek::media::UstNow());
        // After a stall only the last 30 frame times are made up. With tick 100 and now 200, the
        // clock resumes at 171, adds 71 to each running path's ticksSkipped and runs 171 to 200.
        // With now 129 all 30 are run and nothing is skipped.
        if (now - tick >= k_llMaxCatchUp) {
            long long resumed = now - k_llMaxCatchUp + 1;
            std::lock_guard<std::mutex> lock(mutex);
            for (auto& entry : paths)
                if (entry.second->transferring)
                    entry.second->ticksSkipped += resumed - tick;
            tick = resumed;
        }
        // Leaves tick at now + 1, the next time to sleep for. If the sleep ended early, now is
        // still below tick and nothing runs.
        for (; tick <= now && !m_Clock.StopAsked(); ++tick) {
            // A writer that has fallen behind is waited for with the paths
            // unlocked, and they are unlocked between frame times, so the
            // programs receive their events and send their frames while the
            // device catches up (else their events would pile up and be lost).
            m_Sinks->WaitForRoom([this] { return m_Clock.StopAsked(); });
            // The wait may have ended because of the stop rather than because there is room, so
            // this is checked again before a tick is run.
            if (m_Clock.StopAsked())
                break;
            std::lock_guard<std::mutex> lock(mutex);
            Tick(tick);
        }
    }
}

void Device::Tick(long long tick)
{
    for (auto& entry : paths) {
        Path& path = *entry.second;
        if (!path.transferring)
            continue;
        if (path.input) {
            // A frame is complete when the next one begins, so tick 10 captures frame 9. Capturing
            // comes before posting, so a frame that is on time has its event posted in the same
            // tick.
            Capture(path, tick - 1);
            while (!path.held.empty() && path.held.front().due <= tick) {
                // Post takes over the event's buffer, either into the queue or by freeing it, so
                // the held entry is simply dropped.
                Post(path, path.held.front().event);
                path.held.pop_front();
            }
        } else {
            Show(path, tick);
        }
    }
}

void Device::Post(Path& path, VLEvent event)
{
    // Counted before the mask is looked at, so the report covers lost frames whether or not the
    // program selected this event.
    if (event.reason == VLSequenceLost)
        ++path.sequenceLost;
    bool selected = (path.eventMask & VLEventMask(event.reason)) != 0;
    // An event that was not selected is not a loss; only a wanted one that finds the queue full
    // counts.
    if (selected && path.events.size() >= k_uMaxPathEvents)
        ++path.eventsLost;
    if (!selected || path.events.size() >= k_uMaxPathEvents) {
        FreeEvent(event);
        return;
    }
    path.events.push_back(event);
    // Adds one count for this event, which a read in vlEventRecv or EndTransfer takes off again.
    uint64_t one = 1;
    ssize_t written = write(path.eventFd, &one, sizeof one);
    (void)written;  // the counter cannot fill: at most k_uMaxPathEvents are pending
}

// Frame n has been captured whole: it goes to a buffer of the path's pool and
// its event is posted (or held back by a late-frame fault).
void Device::Capture(Path& path, long long frame)
{
    // Passes over frames that were already under way when the transfer began.
    if (frame < path.firstFrame)
        return;
    // Set before any failure below, so vlGetUSTMSCPair and vlGetFrontierMSC move on even when the
    // frame is lost.
    path.lastFrame = frame;
    VLEvent event{};
    event.path = path.id;
    event.ust = vek::media::VideoFrameUst(frame);
    event.msc = frame;
    // This fault drops the frame without an event and without counting it in sequenceLost.
    if (m_Faults.At(Fault::LostEvent, frame))
        return;
    DMbuffer buffer = nullptr;
    // Frames come from the pool registered first; further pools come into use when the ones before
    // them are deregistered. vlBeginTransfer and vlDMPoolDeregister see to it that a transferring
    // input path has at least one.
    if (m_Faults.At(Fault::NoBuffer, frame) || dmBufferAllocate(path.pools.front(), &buffer) != DM_SUCCESS) {
        event.reason = VLSequenceLost;
    } else if (dmBufferGetSize(buffer) < k_uFrameBytes) {
        dmBufferFree(buffer);
        event.reason = VLTransferFailed;
    } else {
        m_Source->Fill(frame, static_cast<unsigned char*>(dmBufferMapData(buffer)));
        dmBufferSetUSTMSCpair(buffer, USTMSCpair{event.ust, event.msc});
        event.reason = VLTransferComplete;
        // The event now carries the reference gained by the allocation.
        event.buffer = buffer;
    }
    // Frame 9 is normally due at tick 10, the tick that captures it. Made late, it is due at 11
    // and is posted just ahead of frame 10.
    long long due = frame + 1;
    if (m_Faults.At(Fault::LateFrame, frame))
        ++due;
    if (!path.held.empty() && path.held.back().due > due)
        due = path.held.back().due;  // events keep their order
    path.held.push_back(Path::Held{event, due});
}

void Device::Show(Path& path, long long tick)
{
    // A clock that is catching up may still run ticks from before the transfer began; they must
    // not use up queued frames.
    if (tick <= path.lastTick)
        return;
    path.lastTick = tick;
    VLEvent event{};
    event.path = path.id;
    event.ust = vek::media::VideoFrameUst(tick);
    event.msc = tick;
    if (!path.queue.empty()) {
        // The frame on show keeps its reference until a new one replaces it, because it is shown
        // again whenever the queue is empty.
        if (path.shown != nullptr)
            dmBufferFree(path.shown);
        path.shown = path.queue.front();
        path.queue.pop_front();
        event.reason = VLTransferComplete;
    } else if (path.shown != nullptr) {
        // The old frame is repeated, which the program learns of as a lost sequence.
        event.reason = VLSequenceLost;
    } else {
        return;  // nothing sent yet: the output stays idle
    }
    m_Sinks->Show(static_cast<const unsigned char*>(dmBufferMapData(path.shown)));
    Post(path, event);
}

// Ends a transfer: the frames it holds go back to their pools with the events
// that carry them; its other events stay to be received.
void EndTransfer(Path& path)
{
    // DestroyPath also calls this for paths that are not transferring, which have nothing to
    // report.
    if (path.transferring)
        ReportLosses(path);
    path.transferring = false;
    std::deque<VLEvent> kept;
    for (VLEvent& event : path.events) {
        if (event.buffer == nullptr) {
            kept.push_back(event);
            continue;
        }
        FreeEvent(event);
        uint64_t one = 0;
        // Takes off the count of the event just dropped, so that the eventfd matches the events
        // that are kept.
        ssize_t taken = read(path.eventFd, &one, sizeof one);
        (void)taken;  // one count was posted with the event
    }
    path.events.swap(kept);
    for (Path::Held& held : path.held)
        FreeEvent(held.event);
    path.held.clear();
    // An event the program has received but not turned into a buffer loses it here;
    // vlEventToDMBuffer then answers VLBadBuffer.
    if (path.untaken != nullptr)
        dmBufferFree(path.untaken);
    path.untaken = nullptr;
    // Frames sent but not yet shown are dropped, not played out.
    for (DMbuffer buffer : path.queue)
        dmBufferFree(buffer);
    path.queue.clear();
    if (path.shown != nullptr)
        dmBufferFree(path.shown);
    path.shown = nullptr;
}

void DestroyPath(Device& device, VLServer server, VLPath id)
{
    // The path must exist and belong to server; callers check this first. The id comes by value
    // because vlCloseVideo passes an element of the very list it is erased from below.
    auto it = device.paths.find(id);
    EndTransfer(*it->second);
    // Also ends the descriptor that vlPathGetFD gave out, so the program must stop polling it
    // before it destroys the path.
    close(it->second->eventFd);
    device.paths.erase(it);
    auto& owned = server->paths;
    for (auto p = owned.begin(); p != owned.end(); ++p)
        if (*p == id) {
            owned.erase(p);
            break;
        }
}

bool KnownServer(const Device& device, VLServer server)
{
    // Compares pointers without following them, so a handle that is already closed can be asked
    // about.
    for (VLServer s : device.servers)
        if (s == server)
            return true;
    return false;
}

// The path of a call, or null with vlErrno set.
Path* FindPath(Device& device, VLServer server, VLPath id)
{
    if (!KnownServer(device, server)) {
        vlErrno = VLBadServer;
        return nullptr;
    }
    auto it = device.paths.find(id);
    // A path of another server counts as unknown, so one server cannot work on another's paths.
    if (it == device.paths.end() || it->second->server != server) {
        vlErrno = VLBadPath;
        return nullptr;
    }
    return it->second.get();
}

// Checks a control call on a node of a path: 0, or the error; system is the
// control's system default.
int CheckControl(const Path& path, VLNode node, VLControlType type, const VLControlValue* value, VLControlValue& system)
{
    if (!path.HasNode(node))
        return VLBadNode;
    // A null value is refused here, so callers may use the pointer once this returns VLSuccess.
    if (value == nullptr || !DefaultControl(type, system))
        return VLBadControl;
    return VLSuccess;
}

// Runs a call on a server with the device locked: the call's result, or -1
// with vlErrno set when the server is not open.
template <typename Call>
auto OnServer(VLServer server, Call call) -> decltype(call(std::declval<Device&>()))
{
    Device& device = TheDevice();
    // Held for the whole call and not recursive: the code passed in must not use OnServer, OnPath
    // or a vl function built on them.
    std::lock_guard<std::mutex> lock(device.mutex);
    if (!KnownServer(device, server))
        return Fail(VLBadServer);
    return call(device);
}

// The same for a call on a path of a server.
template <typename Call>
auto OnPath(VLServer server, VLPath id, Call call) -> decltype(call(std::declval<Device&>(), std::declval<Path&>()))
{
    Device& device = TheDevice();
    std::lock_guard<std::mutex> lock(device.mutex);
    Path* path = FindPath(device, server, id);
    if (path == nullptr)
        return k_iVLFailed;
    return call(device, *path);
}

}  // namespace

bool ResetDevice() { return TheDevice().Reset(); }

}  // namespace vek::video

using vek::video::Device;
using vek::video::Fail;
using vek::video::OnPath;
using vek::video::OnServer;
using vek::video::Path;
using vek::video::TheDevice;

const char* vlStrError(int error)
{
    switch (error) {
    case VLSuccess: return "no error";
    case VLBadRequest: return "request not possible in this state";
    case VLBadValue: return "bad value";
    case VLBadServer: return "bad server";
    case VLBadDevice: return "bad device";
    case VLBadNode: return "bad node";
    case VLBadPath: return "bad path";
    case VLBadControl: return "bad control";
    case VLValueOutOfRange: return "value out of range";
    case VLBadBuffer: return "bad buffer";
    case VLAgain: return "no event pending";
    default: return "unknown error";
    }
}

void vlPerror(const char* text) { std::fprintf(stderr, "%s: %s\n", text != nullptr ? text : "", vlStrError(vlErrno)); }

VLServer vlOpenVideo(const char* name)
{
    // There is just the local device, so a name that is not empty is refused.
    if (name != nullptr && name[0] != '\0') {
        vek::video::Fail(VLBadServer);
        return nullptr;
    }
    Device& device = TheDevice();
    std::lock_guard<std::mutex> lock(device.mutex);
    std::string error;
    if (!device.Open(error)) {
        std::fprintf(stderr, "video: %s\n", error.c_str());
        vek::video::Fail(VLBadDevice);
        return nullptr;
    }
    auto server = new VLServerRec;
    if (device.present) {
        VLDevice mvp{};
        mvp.dev = vek::video::k_iDeviceId;
        // The structure starts out zeroed and at most VL_NAME_SIZE - 1 bytes are copied, so the
        // name keeps its ending zero.
        std::strncpy(mvp.name, vek::video::k_szDeviceName, VL_NAME_SIZE - 1);
        mvp.numNodes = 4;
        server->devices.push_back(mvp);
    }
    device.servers.push_back(server);
    return server;
}

int vlCloseVideo(VLServer server)
{
    return OnServer(server, [server](Device& device) {
        // DestroyPath removes the id from server->paths, which is what ends this loop.
        while (!server->paths.empty())
            vek::video::DestroyPath(device, server, server->paths.back());
        device.servers.erase(std::find(device.servers.begin(), device.servers.end(), server));
        // This frees the device list that vlGetDeviceList pointed to. The clock and the sinks stay
        // loaded for the next open, even when this was the last server.
        delete server;
        return vek::video::k_iVLDone;
    });
}

int vlGetDeviceList(VLServer server, VLDevList* list)
{
    return OnServer(server, [server, list](Device&) {
        if (list == nullptr)
            return Fail(VLBadValue);
        list->numDevices = static_cast<int>(server->devices.size());
        // The array belongs to the server and lasts until vlCloseVideo; the caller must not free
        // it.
        list->devices = server->devices.empty() ? nullptr : server->devices.data();
        return vek::video::k_iVLDone;
    });
}

int vlRestoreSystemDefaults(VLServer server)
{
    return OnServer(server, [server](Device& device) {
        for (VLPath id : server->paths)
            device.paths[id]->controls.clear();
        return vek::video::k_iVLDone;
    });
}

VLNode vlGetNode(VLServer server, int type, int kind, int number)
{
    return OnServer(server, [=](Device&) {
        // There is one node of each type and kind, so the number may be 0 or VL_ANY.
        if ((type != VL_SRC && type != VL_DRN) || (kind != VL_VIDEO && kind != VL_MEM) ||
            (number != VL_ANY && number != 0))
            return Fail(VLBadNode);
        return vek::video::NodeId(type, kind);
    });
}

VLPath vlCreatePath(VLServer server, VLDev dev, VLNode source, VLNode drain)
{
    return OnServer(server, [=](Device& device) {
        if (server->devices.empty() || dev != vek::video::k_iDeviceId)
            return Fail(VLBadDevice);
        // Two pairings exist: video into memory is input, memory out to video is output.
        bool input = source == vek::video::k_iVideoSource && drain == vek::video::k_iMemoryDrain;
        bool output = source == vek::video::k_iMemorySource && drain == vek::video::k_iVideoDrain;
        if (!input && !output)
            return Fail(VLBadNode);
        auto path = std::make_unique<Path>();
        // In semaphore mode a read takes off one count, so one read matches one event.
        // Non-blocking matters because the reads happen with the device locked, where waiting
        // would stop the clock too.
        path->eventFd = eventfd(0, EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC);
        if (path->eventFd < 0)
            return Fail(VLBadRequest);
        path->id = device.nextPath++;
        path->server = server;
        path->input = input;
        path->source = source;
        path->drain = drain;
        VLPath id = path->id;
        device.paths[id] = std::move(path);
        server->paths.push_back(id);
        return id;
    });
}

int vlSetupPaths(VLServer server, VLPath* paths, unsigned count, int controlUsage, int streamUsage)
{
    return OnServer(server, [=](Device& device) {
        if (paths == nullptr || controlUsage < VL_READ_ONLY || controlUsage > VL_LOCK || streamUsage < VL_READ_ONLY ||
            streamUsage > VL_LOCK)
            return Fail(VLBadValue);
        // Every id is checked before one is marked, so a bad id leaves all the paths as they were.
        // The usages are checked for range and not kept.
        for (unsigned i = 0; i < count; ++i)
            if (vek::video::FindPath(device, server, paths[i]) == nullptr)
                return vek::video::k_iVLFailed;
        for (unsigned i = 0; i < count; ++i)
            device.paths[paths[i]]->setUp = true;
        return vek::video::k_iVLDone;
    });
}

int vlDestroyPath(VLServer server, VLPath id)
{
    return OnPath(server, id, [=](Device& device, Path&) {
        vek::video::DestroyPath(device, server, id);
        return vek::video::k_iVLDone;
    });
}

int vlSetControl(VLServer server, VLPath id, VLNode node, VLControlType type, VLControlValue* value)
{
    return OnPath(server, id, [=](Device&, Path& path) {
        VLControlValue system{};
        if (int error = vek::video::CheckControl(path, node, type, value, system))
            return Fail(error);
        if (!vek::video::Acceptable(type, *value))
            return Fail(VLValueOutOfRange);
        // Kept per node and type, so the same control can differ between the source and the drain
        // of a path.
        path.controls[{node, type}] = *value;
        return vek::video::k_iVLDone;
    });
}

int vlGetControl(VLServer server, VLPath id, VLNode node, VLControlType type, VLControlValue* value)
{
    return OnPath(server, id, [=](Device&, Path& path) {
        VLControlValue system{};
        if (int error = vek::video::CheckControl(path, node, type, value, system))
            return Fail(error);
        auto it = path.controls.find({node, type});
        *value = it != path.controls.end() ? it->second : system;
        return vek::video::k_iVLDone;
    });
}

int vlBeginTransfer(VLServer server, VLPath id, int count, VLTransferDescriptor* descriptor)
{
    return OnPath(server, id, [=](Device&, Path& path) {
        // Only a transfer without a set length is offered: count 0 and no descriptor.
        if (count != 0 || descriptor != nullptr)
            return Fail(VLBadValue);
        if (!path.setUp || path.transferring || (path.input && path.pools.empty()))
            return Fail(VLBadRequest);
        long long now = vek::media::VideoFrameAt(vek::media::UstNow());
        path.transferring = true;
        // The frame now running has partly passed, so capture begins with the next. Begun during
        // frame 100, the first frame is 101, whose event normally comes at tick 102.
        path.firstFrame = now + 1;
        path.lastFrame = now;
        path.lastTick = now;
        return vek::video::k_iVLDone;
    });
}

int vlEndTransfer(VLServer server, VLPath id)
{
    return OnPath(server, id, [](Device&, Path& path) {
        if (!path.transferring)
            return Fail(VLBadRequest);
        // The path stays set up and keeps its pools, so a new transfer may begin without setting
        // them again.
        vek::video::EndTransfer(path);
        return vek::video::k_iVLDone;
    });
}

int vlDMPoolRegister(VLServer server, VLPath id, VLNode node, DMbufferpool pool)
{
    return OnPath(server, id, [=](Device&, Path& path) {
        // Pools are for input: an output path has no memory drain and is refused here.
        if (node != vek::video::k_iMemoryDrain || !path.HasNode(node))
            return Fail(VLBadNode);
        if (pool == nullptr)
            return Fail(VLBadValue);
        // Each pool is listed once, so one deregistration removes it completely.
        if (std::find(path.pools.begin(), path.pools.end(), pool) != path.pools.end())
            return Fail(VLBadRequest);
        path.pools.push_back(pool);
        return vek::video::k_iVLDone;
    });
}

int vlDMPoolDeregister(VLServer server, VLPath id, VLNode node, DMbufferpool pool)
{
    return OnPath(server, id, [=](Device&, Path& path) {
        if (!path.HasNode(node))
            return Fail(VLBadNode);
        auto it = std::find(path.pools.begin(), path.pools.end(), pool);
        if (it == path.pools.end())
            return Fail(VLBadValue);
        if (path.transferring && path.pools.size() == 1)
            return Fail(VLBadRequest);  // the transfer takes its frames from it
        path.pools.erase(it);
        return vek::video::k_iVLDone;
    });
}

int vlDMBufferSend(VLServer server, VLPath id, DMbuffer buffer)
{
    return OnPath(server, id, [=](Device&, Path& path) {
        if (path.input)
            return Fail(VLBadPath);
        // The sinks get a bare pointer without a size, so the buffer must hold a whole frame.
        if (buffer == nullptr || dmBufferGetSize(buffer) < vek::video::k_uFrameBytes)
            return Fail(VLBadBuffer);
        if (path.queue.size() >= vek::video::k_uMaxQueued)
            return Fail(VLBadRequest);
        // The queue takes its own reference, so the program may free its own after sending. It is
        // given back when a later frame replaces this one on show, or when the transfer ends.
        // Frames may be sent before the transfer begins; they wait in the queue.
        if (dmBufferAttach(buffer) != DM_SUCCESS)
            return Fail(VLBadBuffer);
        path.queue.push_back(buffer);
        return vek::video::k_iVLDone;
    });
}

int vlGetFilled(VLServer server, VLPath id)
{
    return OnPath(server, id, [=](Device&, Path& path) {
        if (path.input)
            return Fail(VLBadPath);
        // Counts the frames still waiting, without the one on show.
        return static_cast<int>(path.queue.size());
    });
}

int vlPathGetFD(VLServer server, VLPath id, int* fd)
{
    return OnPath(server, id, [=](Device&, Path& path) {
        // The descriptor stays the path's own and is meant for polling: a program that reads it
        // takes counts that belong to queued events, and one that closes it breaks the path.
        if (fd == nullptr)
            return Fail(VLBadValue);
        *fd = path.eventFd;
        return vek::video::k_iVLDone;
    });
}

int vlSelectEvents(VLServer server, VLPath id, unsigned mask)
{
    return OnPath(server, id, [=](Device&, Path& path) {
        // Applies as events are posted: those already queued stay, while held ones are judged by
        // the new mask.
        path.eventMask = mask;
        return vek::video::k_iVLDone;
    });
}

int vlEventRecv(VLServer server, VLPath id, VLEvent* event)
{
    return OnPath(server, id, [=](Device&, Path& path) {
        if (event == nullptr)
            return Fail(VLBadValue);
        // Each receive gives up the buffer of the event before, even when no new event is waiting,
        // so the program must take a buffer before it calls again.
        if (path.untaken != nullptr) {
            dmBufferFree(path.untaken);
            path.untaken = nullptr;
        }
        if (path.events.empty())
            return Fail(VLAgain);
        uint64_t one = 0;
        ssize_t taken = read(path.eventFd, &one, sizeof one);
        (void)taken;  // one count was posted with the event
        *event = path.events.front();
        path.events.pop_front();
        // The reference stays with the path until vlEventToDMBuffer takes it, so a program that
        // ignores the buffer does not use up the pool.
        path.untaken = event->buffer;
        return vek::video::k_iVLDone;
    });
}

int vlEventToDMBuffer(VLEvent* event, DMbuffer* buffer)
{
    if (event == nullptr || buffer == nullptr || event->buffer == nullptr)
        return Fail(VLBadValue);
    Device& device = TheDevice();
    std::lock_guard<std::mutex> lock(device.mutex);
    auto it = device.paths.find(event->path);
    // Matches only the last event received on that path, so a copy of an event or an older one
    // cannot take a buffer that is gone.
    if (it == device.paths.end() || it->second->untaken != event->buffer)
        return Fail(VLBadBuffer);
    // From here on the reference is the caller's, who must free the buffer.
    it->second->untaken = nullptr;
    *buffer = event->buffer;
    event->buffer = nullptr;
    return vek::video::k_iVLDone;
}

const char* vlEventToName(int reason)
{
    switch (reason) {
    case VLStreamBusy: return "VLStreamBusy";
    case VLStreamPreempted: return "VLStreamPreempted";
    case VLAdvanceMissed: return "VLAdvanceMissed";
    case VLStreamAvailable: return "VLStreamAvailable";
    case VLSyncLost: return "VLSyncLost";
    case VLStreamStarted: return "VLStreamStarted";
    case VLSequenceLost: return "VLSequenceLost";
    case VLStreamStopped: return "VLStreamStopped";
    case VLControlChanged: return "VLControlChanged";
    case VLTransferFailed: return "VLTransferFailed";
    case VLTransferComplete: return "VLTransferComplete";
    default: return "VLUnknownEvent";
    }
}

int vlGetUSTMSCPair(VLServer server, VLPath id, VLNode node, VLNode memoryNode, USTMSCpair* pair)
{
    return OnPath(server, id, [=](Device&, Path& path) {
        if (!path.HasNode(node) || !path.HasNode(memoryNode))
            return Fail(VLBadNode);
        if (pair == nullptr)
            return Fail(VLBadValue);
        // Input reports the last frame captured, output the last frame time shown; an idle path
        // reports the frame now running.
        long long last = path.input ? path.lastFrame : path.lastTick;
        if (!path.transferring)
            last = vek::media::VideoFrameAt(vek::media::UstNow());
        *pair = USTMSCpair{vek::media::VideoFrameUst(last), last};
        return vek::video::k_iVLDone;
    });
}

stamp_t vlGetFrontierMSC(VLServer server, VLPath id, VLNode memoryNode)
{
    // The result type is spelled out because the returns differ in type: the int from Fail becomes
    // a stamp.
    return OnPath(server, id, [=](Device&, Path& path) -> stamp_t {
        if (!path.HasNode(memoryNode))
            return Fail(VLBadNode);
        if (!path.transferring)
            return vek::media::VideoFrameAt(vek::media::UstNow()) + 1;
        if (path.input)
            return path.lastFrame + 1;
        // The number the next frame sent will be shown at: after tick 100 with 3 frames waiting,
        // those take 101 to 103 and the next gets 104.
        return path.lastTick + 1 + static_cast<stamp_t>(path.queue.size());
    });
}

double vlGetUSTPerMSC(VLServer server, VLPath id, VLNode node)
{
    // A failure comes back as the double form of the failure value, since Fail gives an int.
    return OnPath(server, id, [=](Device&, Path& path) -> double {
        if (!path.HasNode(node))
            return Fail(VLBadNode);
        return vek::media::k_dUstPerVideoFrame;
    });
}
