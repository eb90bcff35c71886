/*
 * Runs the engine's real-time video. RealTimeLoop sets everything up once, then calls VideoIn
 * again and again, restarting the video after a fault; the older configuration goes through
 * VideoLoop instead. For each frame VideoIn checks sync and age, reads the audio, draws into the
 * frame's own buffer, writes the audio and sends the buffer out. IsSignalDead watches for a black
 * input and starts the looping flavor, which swaps the function run at the end of a run. _ExitFlag
 * ends the loops, after which the engine is closed down.
 */
#include "engine/core/FrameLoop.h"

#include "engine/core/CompressorPools.h"
#include "engine/core/CoreLinks.h"
#include "engine/core/EngineAudio.h"
#include "engine/base/EngineConfiguration.h"
#include "engine/base/EngineGlobals.h"
#include "engine/base/EngineRecordAccess.h"
#include "engine/base/EngineTrace.h"
#include "engine/core/FrameTiming.h"
#include "engine/core/MediaPools.h"
#include "engine/core/ShareGroup.h"
#include "engine/core/VideoPaths.h"
#include "engine/effects/AudioDVE.h"
#include "engine/effects/RegisterDVEs.h"
#include "engine/product/ProductLoader.h"
#include "engine/render/MediaDiag.h"
#include "engine/render/RenderLog.h"
#include "foundation/core/PlainFiles.h"
#include "platform/video/VideoFrame.h"

#include <sys/mman.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

// Times of the current input and output fields. VideoIn clears both for each frame and
// GetFrameDelay fills them, so 0 means that the delay was not measured for this frame.
stamp_t _VideoInUST = 0;
stamp_t _VideoOutUST = 0;
// Frames seen with a picture, not necessarily in a row: a black frame does not reset it. Once it
// exceeds _NumDMBuffers the pixel test is skipped, until InitSignalDetection clears it.
int stableSource = 0;
int blackFrameCount = 0;
int _DoubleBuffer = 0;
std::atomic<int> gAmStillLooping{0};
std::atomic<int> gStillLoopingFrameCount{0};
// 2 stands for in sync and 0 for a fault in the video. NoSyncEndOfLoop reads it to decide whether
// the looping flavor goes on.
int g_iSyncState = 2;

namespace {

// Consecutive black frames that start the looping flavor.
constexpr int k_iBlackFramesForLooping = 120;
// Frames a second that turn the looping time-out into frames.
constexpr int k_iLoopingFramesPerSecond = 30;
constexpr int k_iEndOfRunSlot = 1;
// The older configuration's real-time loop: its decoder's pools, its
// video-out pool and its display list.
constexpr int k_iOlderDecoderBuffers = 3;
constexpr int k_iOlderVideoOutBuffers = 8;
constexpr int k_iOlderListWidth = 720;
constexpr int k_iOlderListHeight = 480;

// Both windows live outside CallState so that their counts survive from one call of VideoIn to the
// next. The second figure is the limit that the log texts repeat (30 and 300), so the two have to
// change together.
FaultWindow g_RestartWindow(300, 30);
FaultWindow g_ErrorStatusWindow(300, 300);

// The state of one call of VideoIn.
struct CallState {
    // Once set it stays set for the rest of the call. As the state belongs to one call of VideoIn,
    // sync has to be found afresh after each fault.
    int iInSync = 0;
    int iGenlockAsked = 0;
    // Result of GetFrameDelay: 1 when the output lags too far behind, -1 when it follows too
    // closely, 0 when the delay fits. _SendFrame corrects the delay by it.
    int iDelayStatus = 0;
    bool bAnnounceSync = false;  // the frame that confirmed the delay is being sent
};

// Puts the function to be called when a run ends into its slot, replacing the one there. Real-time
// and looping operation differ in which function this is.
void _SetEndOfRun(void (*function)(void*))
{
    tagThreadStruct& slot = _MainEventList->m_ThreadArray[k_iEndOfRunSlot];
    slot.threadFunction = function;
    slot.AssignedFlag = 1;
}

void _ErrorEntry(const char* pszText) { ErrorLogEntry(pszText); }

void _FreeFrame(DMbuffer& frame)
{
    // The handle is cleared as well because VideoIn takes a _Video_Buf that is not null for a
    // frame still to be sent.
    dmBufferFree(frame);
    frame = nullptr;
}

// Moves the frame's audio in: the amounts, then the reads.
AudioAmounts _ReadAudio()
{
    AudioTiming timing;
    // A missing port counts as empty or without room, and a negative answer from the library is
    // raised to 0 below, so AlignAudio gets no negative amounts.
    timing.iInFill = _AudioInPort != nullptr ? alGetFilled(_AudioInPort) : 0;
    timing.iOutRoom = _AudioOutPort != nullptr ? alGetFillable(_AudioOutPort) : 0;
    if (timing.iInFill < 0)
        timing.iInFill = 0;
    if (timing.iOutRoom < 0)
        timing.iOutRoom = 0;
    timing.llInUst = GetAudioInUST();
    timing.llOutUst = GetAudioOutUST();
    timing.llVideoInUst = _VideoInUST;
    timing.llVideoOutUst = _VideoOutUST;
    timing.iFrameDelay = frameDelay;
    timing.iNumDMBuffers = _NumDMBuffers;
    // AlignAudio decides how many sample frames to drop, to pass on and to fill with silence; its
    // three flags only lead to messages here.
    AudioAmounts a = AlignAudio(timing);
    if (a.bDropClamped)
        engine::Trace("ERROR: dropAudio=%d   currentAudioInFill=%d\nSetting dropAudio = currentAudioInFill\n",
                      a.iDropAsked, timing.iInFill);
    if (a.bNoMatch)
        engine::Trace(
            " There are no audio frames which match the current video frame.\nAudioInUST=%lld     "
            "_VideoInUST=%lld\n",
            static_cast<long long>(timing.llInUst), static_cast<long long>(_VideoInUST));
    if (a.bRoomShort)
        engine::Trace("   fillerAudio=%d   _AudioCount=%d   currentAudioOutRoom=%d\n", a.iFillerAsked, a.iCountAsked,
                      timing.iOutRoom);
    // Kept in the global because _WriteAudio uses it after the frame has been drawn.
    _AudioCount = a.iCount;
    // The oldest samples leave the port first, so the unwanted ones must be read before the wanted
    // ones. They go into the same buffer and the second read writes over them.
    if (a.iDrop > 0) {
        engine::Trace("D=%dC=%d", a.iDrop, _AudioCount);
        alReadFrames(_AudioInPort, _AudioBuffer, a.iDrop);
    }
    if (_AudioCount > 0)
        alReadFrames(_AudioInPort, _AudioBuffer, _AudioCount);
    return a;
}

void _WriteAudio(const AudioAmounts& a)
{
    if (_AudioOutPort == nullptr)
        return;
    if (_AudioCount > 0) {
        // While looping, or with automated audio, silence of the same length takes the place of
        // the input, so the output queue still receives as many sample frames as otherwise.
        if (_AutomatedAudio != 0 || gAmStillLooping == 1)
            alZeroFrames(_AudioOutPort, _AudioCount);
        else
            alWriteFrames(_AudioOutPort, _AudioBuffer, _AudioCount);
    }
    if (a.iFiller > 0 && _AutomatedAudio == 0) {
        alZeroFrames(_AudioOutPort, a.iFiller);
        engine::Trace("F=%d", a.iFiller);
    }
}

// Sync and delay of one frame (step 7); false when the call ends in a fault
// (the frame is then freed).
bool _CheckSync(CallState& call, DMbuffer& frame)
{
    // In sync, a wrong delay is tolerated: the frame goes on and _SendFrame corrects by one
    // buffer. When the error window is exceeded, the frame is freed, the sync state falls to 0 and
    // the call of VideoIn ends.
    if (call.iInSync != 0) {
        call.iDelayStatus = GetFrameDelay();
        if (call.iDelayStatus == 0)
            return true;
        bool bNewWindow = false;
        const bool bWithin = g_ErrorStatusWindow.NoteError(time(nullptr), bNewWindow);
        if (bNewWindow) {
            _ErrorEntry("Resetting _ErrorStatusTimerStart");
            _ErrorEntry("Resetting _ErrorStatusCount");
        }
        _ErrorEntry(call.iDelayStatus > 0 ? "GetFrameDelay status POSITIVE" : "GetFrameDelay status NEGATIVE");
        if (!bWithin) {
            _ErrorEntry("_ErrorStatusCount > 300");
            g_iSyncState = 0;
            _FreeFrame(frame);
            return false;
        }
        return true;
    }
    // Not yet in sync: 1 is a black frame, 2 a picture not seen long enough, and 0 a steady
    // source.
    switch (IsSignalDead(&frame)) {
    case 1:
        // Without a source there is nothing to lock to, so the output goes back to its own sync.
        // Clearing the flag makes the next steady frame ask for genlock again.
        call.iGenlockAsked = 0;
        if (genlockOutputSet == 1)
            SetSyncInternal();
        break;
    case 2: engine::Trace("U"); break;
    default:
        // The first steady frame just asks for genlock. The delay is measured from the next one
        // on, when the output has been told to follow the input.
        if (call.iGenlockAsked == 0) {
            if (genlockOutputSet != 1)
                SetSyncGenlock();
            call.iGenlockAsked = 1;
            break;
        }
        call.iDelayStatus = GetFrameDelay();
        if (call.iDelayStatus == 1) {
            _FreeFrame(frame);
            engine::Trace(
                "PE|VideoIn: GetFrameDelay Latency too long.\nVERIFY that we can't just return and let the "
                "video pipe delay shrink by 1 buffer\nFor now, we will restart video\n");
            return false;
        }
        // A status of -1 leaves the call out of sync but lets the frame through: _SendFrame sends
        // it twice, which lengthens the delay, and the next frame is measured again.
        if (call.iDelayStatus == 0) {
            call.iInSync = 1;
            g_iSyncState = 2;
            call.bAnnounceSync = true;
        }
        break;
    }
    return true;
}

void _SendFrame(CallState& call)
{
    if (call.bAnnounceSync) {
        // Where the frame that confirmed the delay goes on air, for whoever
        // checks the output against the input.
        call.bAnnounceSync = false;
        engine::Trace("\nPE|VideoIn|In sync: input frame %lld shown at frame %lld\n",
                      static_cast<long long>(dmBufferGetUSTMSCpair(_Video_Buf).msc),
                      static_cast<long long>(vlGetFrontierMSC(_Svr, _OutPath, _OutMemSrc)));
    }
    // Status 1 drops the frame, which shortens the delay by one buffer; -1 sends it twice, which
    // lengthens it by one; 0 sends it once.
    if (call.iDelayStatus != 1) {
        vlDMBufferSend(_Svr, _OutPath, _Video_Buf);
        if (call.iDelayStatus == -1)
            vlDMBufferSend(_Svr, _OutPath, _Video_Buf);
    }
    // The output path keeps its own hold on a buffer sent to it, so ours can be given up at once.
    _FreeFrame(_Video_Buf);
}

}  // namespace

void RenderVideoFrame()
{
    // Makes the frame's memory the storage of the pbuffer, so that the drawing lands in the frame
    // itself. It must be done before the context is made current on that pbuffer.
    VEK_SETUP_CHECK(!glXAssociateDMPbufferSGIX(_Display, _VideoBufferID, _ImageFormat, _Video_Buf),
                    "glXAssociateDMPbufferSGIX(_Display, _VideoBufferID, _ImageFormat, _Video_Buf)");
    VEK_SETUP_CHECK(!glXMakeCurrent(_Display, _VideoBufferID, _Context),
                    "glXMakeCurrent(_Display, _VideoBufferID, _Context)");
    InitGLFeatures();
    _MainEventList->ExecuteListItem(_Display, _VideoBufferID, _Context, _Video_Buf);
    // Releasing the pbuffer hands the drawn pixels back to the frame.
    glXMakeCurrent(_Display, 0, nullptr);
}

// Keeps the program's code in memory so that the frame loop does not wait for a page of it to be
// read. Returns 0 when the matching mappings were locked, else -1.
int LockProgramText()
{
    char exe[4096];
    // readlink writes no terminator: one byte is held back for the one set below.
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    FILE* maps = vek::StreamOver(vek::OpenSystemFile("/proc/self/maps"), "r");
    if (length <= 0 || maps == nullptr) {
        if (maps != nullptr)
            std::fclose(maps);
        return -1;
    }
    exe[length] = '\0';
    // Stays -1 when no line of the table matches, so finding nothing counts as failure.
    int result = -1;
    char line[4600];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long start = 0, end = 0;
        char perms[8] = {};
        int pathAt = 0;
        // %n stores the position of the path but is not counted by sscanf, so three conversions
        // are a full match. A pathAt still at 0 shows that the scan stopped before the path.
        if (std::sscanf(line, "%lx-%lx %7s %*s %*s %*s %n", &start, &end, perms, &pathAt) < 3 || pathAt == 0)
            continue;
        std::string path = line + pathAt;
        while (!path.empty() && (path.back() == '\n' || path.back() == ' '))
            path.pop_back();
        // Code is the mapping that can be read and executed but not written, and it must belong to
        // this program's own file; libraries are passed over.
        if (std::strcmp(perms, "r-xp") != 0 || path != exe)
            continue;
        result = mlock(reinterpret_cast<void*>(start), end - start);
        if (result != 0)
            break;
    }
    std::fclose(maps);
    return result;
}

// Makes IsSignalDead look at the pixels again, as a source trusted earlier may have changed.
void InitSignalDetection() { stableSource = 0; }

// Returns 1 for black, 2 for a picture that is not yet steady and 0 for a steady source. With
// _NumDMBuffers at 8, the first seven frames with a picture give 2 and the eighth gives 0. After
// the ninth the count is above 8 and later calls return 0 without looking at pixels.
int IsSignalDead(DMbuffer* frame)
{
    if (stableSource > _NumDMBuffers) {
        engine::Trace("stable");
        blackFrameCount = 0;
        return 0;
    }
    engine::Trace("I");
    const unsigned char* pixels = static_cast<const unsigned char*>(dmBufferMapData(*frame));
    // Two runs of 32 pixels in the blanking band: line 2 from column 496 and
    // line 6 from column 176, counted from the top.
    const struct {
        int row, column;
        const char* caption;
    } runs[] = {{2, 496, "S-17"}, {6, 176, "S-27"}};
    for (const auto& run : runs) {
        const unsigned char* p = pixels + vek::video::RowOffset(run.row) + static_cast<size_t>(run.column) * 4;
        for (int pixel = 0; pixel < 32; ++pixel, p += 4) {
            // One pixel of the 64 is enough: a picture is present when any of its first three
            // bytes reaches 65. The fourth byte is ignored.
            if (p[0] >= 65 || p[1] >= 65 || p[2] >= 65) {
                ++stableSource;
                engine::Trace("%s", run.caption);
                blackFrameCount = 0;
                return stableSource < _NumDMBuffers ? 2 : 0;
            }
        }
    }
    ++blackFrameCount;
    // Tested for equality so that the looping flavor is asked for once per black stretch. A frame
    // with a picture sets the count back, and another 120 black ones are then needed.
    if (blackFrameCount == k_iBlackFramesForLooping) {
        _ErrorLog.RecordTime();
        _ErrorLog << "PE|IsSignalDead|blackFrameCount=" << blackFrameCount << "calling LoadLoopingFlavor";
        StartLoopingFlavor();
    }
    return 1;
}

void StartLoopingFlavor()
{
    if (gLoopingFlavorSwitch == 0 || gAmStillLooping == 1)
        return;
    // The flag, the counter and the slot are set before the shell is asked, because
    // GiveUpLoopingFlavor undoes them and returns at once when the flag is 0. If a run is playing,
    // the shell is not asked here; the new end-of-run function takes effect when that run ends.
    gAmStillLooping = 1;
    gStillLoopingFrameCount = 0;
    engine::Trace("PE|Loading the looping flavor\n");
    _SetEndOfRun(NoSyncEndOfLoop);
    // No run plays: the shell is asked. Without the looping flavor the
    // engine stays out of looping mode rather than mute the program audio.
    if (_MainEventList->m_ListLocked != 0 && !TheShellLink().LoadLoopingFlavor())
        GiveUpLoopingFlavor();
}

// Reverses StartLoopingFlavor: the usual end-of-run function returns to the slot and the audio
// output carries the input again. Does nothing when not looping.
void GiveUpLoopingFlavor()
{
    if (gAmStillLooping == 0)
        return;
    engine::Trace("PE|GiveUpLoopingFlavor|The looping flavor cannot run: live audio and commands as usual.$\n");
    ErrorLogEntry("PE|GiveUpLoopingFlavor|The looping flavor cannot run: live audio and commands as usual.");
    _SetEndOfRun(RealTimeEndOfLoop);
    gStillLoopingFrameCount = 0;
    gAmStillLooping = 0;
}

// End of a run in looping mode. While sync is missing and time remains, the movies start over and
// the function stays in its slot for the next end; otherwise looping ends here.
void NoSyncEndOfLoop(void*)
{
    engine::Trace("PE|NoSyncEndOfLoop|In\n");
    if (g_iSyncState != 2) {
        // A time-out of 1800 seconds allows 1800 * 30 = 54,000 frames, and looping stops after
        // more than that. A value of 0 or less sets no limit. The product is widened so that a
        // large time-out cannot overflow an int.
        if (gLocalLoopingTimeout <= 0 ||
            static_cast<long long>(gLocalLoopingTimeout) * k_iLoopingFramesPerSecond >= gStillLoopingFrameCount) {
            // The looping flavor's movies play again from their start: the
            // rewind releases the run semaphore for the decompressor, and it
            // is released once more here (unless the decompressor has taken
            // it again in between, that release fails and says so).
            TheMovieLink().RewindAllMovies();
            engine::Trace("PE|NoSyncEndOfLoop| calling UnlockNextMovie()\n");
            UnlockNextMovie();
            return;
        }
        _ErrorLog.RecordTime();
        _ErrorLog << "PE|NoSyncEndOfLoop|EXPIRED after frame " << gStillLoopingFrameCount.load();
    }
    // Sync is back or the time is up. The slot gets its usual function for later runs, and that
    // function is also called directly because this call is itself the end of a run.
    _SetEndOfRun(RealTimeEndOfLoop);
    RealTimeEndOfLoop(nullptr);
    gAmStillLooping = 0;
    gStillLoopingFrameCount = 0;
}

void RealTimeEndOfLoop(void*)
{
    engine::Trace("PE|RealTimeEndOfLoop|In\n");
    _MainEventList->LockList();
    TheShellLink().DisableLoopingFlavor();
}

// Time of the next sample frame to be read from the input port, worked out from the port's
// position and a known pair of frame number and time. Returns 0 without a port or when either
// query fails.
stamp_t GetAudioInUST()
{
    stamp_t n = 0, m = 0, u = 0;
    if (_AudioInPort == nullptr || alGetFrameNumber(_AudioInPort, &n) < 0 || alGetFrameTime(_AudioInPort, &m, &u) < 0)
        return 0;
    return PortFrameUst(n, m, u);
}

stamp_t GetAudioOutUST()
{
    stamp_t n = 0, m = 0, u = 0;
    if (_AudioOutPort == nullptr || alGetFrameNumber(_AudioOutPort, &n) < 0 ||
        alGetFrameTime(_AudioOutPort, &m, &u) < 0)
        return 0;
    return PortFrameUst(n, m, u);
}

// Measures how far the output runs behind the input. For each path a known pair of time and field
// count is carried on to the field at the path's frontier, and the difference of the two times is
// then classified.
int GetFrameDelay()
{
    USTMSCpair pair{};
    double ustPerMsc = vlGetUSTPerMSC(_Svr, _InPath, _VideoInDrn);
    vlGetUSTMSCPair(_Svr, _InPath, _InMemSrc, _VideoInDrn, &pair);
    _VideoInUST = InputFieldUst(pair.ust, pair.msc, vlGetFrontierMSC(_Svr, _InPath, _VideoInDrn), ustPerMsc);
    pair = USTMSCpair{};
    ustPerMsc = vlGetUSTPerMSC(_Svr, _OutPath, _VideoOutDrn);
    vlGetUSTMSCPair(_Svr, _OutPath, _VideoOutDrn, _OutMemSrc, &pair);
    _VideoOutUST = OutputFieldUst(pair.ust, pair.msc, vlGetFrontierMSC(_Svr, _OutPath, _OutMemSrc), ustPerMsc);
    // Tested only now because the two stamps are needed even with delay checking off: _ReadAudio
    // lines the audio up by them.
    if (frameDelay == 0)
        return 0;
    const int64_t llDiff = _VideoOutUST - _VideoInUST;
    const int status = ClassifyFrameDelay(llDiff, frameDelay);
    const DelayBounds bounds = FrameDelayBounds(frameDelay);
    // 1 goes with the upper bound and -1 with the lower one, as the two messages show.
    if (status == 1)
        engine::Trace("ustDiff=%lld   MAX delay=%lld   _CurrentField = %d\n", static_cast<long long>(llDiff),
                      static_cast<long long>(bounds.llMax), static_cast<int>(_CurrentField));
    else if (status == -1)
        engine::Trace("ustDiff=%lld   MIN delay=%lld   _CurrentField = %d\n", static_cast<long long>(llDiff),
                      static_cast<long long>(bounds.llMin), static_cast<int>(_CurrentField));
    return status;
}

// Handles frames until _ExitFlag is set and then returns 0. A fault returns -1, and the caller
// decides whether to restart the video.
int VideoIn()
{
    int inFd = -1, outFd = -1;
    if (vlPathGetFD(_Svr, _InPath, &inFd) < 0 || vlPathGetFD(_Svr, _OutPath, &outFd) < 0) {
        engine::Trace("Unable to get path FDs: %s\n", vlStrError(vlErrno));
        return -1;
    }
    CallState call;
    while (_ExitFlag == 0) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(inFd, &readable);
        // Waits without a time-out, so _ExitFlag is noticed when the next event or a signal ends
        // the wait. An interrupted wait goes back to the loop's test of the flag.
        if (select(inFd + 1, &readable, nullptr, nullptr, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            engine::Trace("Error in select call: %s\n", std::strerror(errno));
            return -1;
        }
        VLEvent event{};
        if (vlEventRecv(_Svr, _InPath, &event) < 0) {
            if (vlErrno == VLAgain)
                continue;  // the descriptor read ready for an event taken meanwhile
            engine::Trace("Error in input path vlEventRecv: %s\n", vlStrError(vlErrno));
            return -1;
        }
        // An event other than a completed transfer ends the call and marks sync as lost, so that
        // looping may go on.
        if (event.reason != VLTransferComplete) {
            engine::Trace("VideoIn|Input path:: %s\n", vlEventToName(event.reason));
            _ErrorLog.RecordTime();
            _ErrorLog << "VideoIn|Input path:: " << vlEventToName(event.reason)
                      << "LOOPTEST NOT calling LoadLoopingFlavor";
            g_iSyncState = 0;
            return -1;
        }
        _VideoOutUST = 0;
        _VideoInUST = 0;
        DMbuffer frame = nullptr;
        if (vlEventToDMBuffer(&event, &frame) < 0) {
            engine::Trace("Unable to turn input event to DMbuffer: %s\n", vlStrError(vlErrno));
            return -1;
        }
        // On false the frame has already been freed in _CheckSync and must not be touched here.
        if (!_CheckSync(call, frame))
            return -1;
        if (_disable_frame_age_checking == 0) {
            unsigned long long now = 0;
            dmGetUST(&now);
            // Age is the present time less the frame's capture stamp, in nanoseconds. A frame
            // younger than k_llMinFrameAgeNs is treated as a timing fault: it is freed and the
            // call ends.
            const int64_t llAge = static_cast<int64_t>(now) - dmBufferGetUSTMSCpair(frame).ust;
            if (llAge < k_llMinFrameAgeNs) {
                engine::Trace("VideoIn|frameAge < 25000000   LOOPTEST NOT calling LoadLoopingFlavor");
                ErrorLogEntry("VideoIn|frameAge < 25000000   LOOPTEST NOT calling LoadLoopingFlavor");
                g_iSyncState = 0;
                _FreeFrame(frame);
                return -1;
            }
        }
        // _SendFrame clears _Video_Buf, so it is normally null here. A buffer left over is still
        // sent and then freed, or its reference would be lost by the assignment below.
        if (_Video_Buf != nullptr) {
            engine::Trace("_Video_Buf!=NULL\n");
            vlDMBufferSend(_Svr, _OutPath, _Video_Buf);
            dmBufferFree(_Video_Buf);
        }
        // From here on the global owns the frame; _SendFrame frees it.
        _Video_Buf = frame;
        // The order matters: _ReadAudio sets _AudioCount and fills _AudioBuffer, and _WriteAudio
        // uses both. The frame is sent last, after it has been drawn.
        const AudioAmounts audio = _ReadAudio();
        RenderVideoFrame();
        _WriteAudio(audio);
        _SendFrame(call);
        // Counts the frames that NoSyncEndOfLoop holds against the time-out.
        if (gAmStillLooping == 1)
            ++gStillLoopingFrameCount;
    }
    return 0;
}

// Returns 0 when there is no buffer to paint, else the result of the display list.
int PaintDMBuffer(DMbuffer* VidBuf)
{
    if (VidBuf == nullptr || *VidBuf == nullptr)
        return 0;
    VEK_SETUP_CHECK(glXAssociateDMPbufferSGIX(_Display, _VideoBufferID, _ImageFormat, *VidBuf) != True,
                    "glXAssociateDMPbufferSGIX( _Display, _VideoBufferID, _ImageFormat, *VidBuf)");
    return _MainEventList->ExecuteListItem(_Display, _VideoBufferID, _Context, *VidBuf);
}

void VideoLoop()
{
    _CurrentField = 0;
    if (_VideoFlag == 1 || _VideoFlag == 2)
        _MainEventList->RehearsePuts(_Display, _Context);
    if (_VideoFlag == 1) {
        PrintAvailDMBuffers(_VoutPool, _VideoPoolSize, "start of VideoLoop");
        _InputVideoVLSelectEventsMask = 0xC6F0;
        StartVideoTransfers();
        // Four ticks a buffer of the pool.
        NapTicks(4 * _VideoPoolSize);
        PrintAvailDMBuffers(_VoutPool, _VideoPoolSize, "start of VideoLoop");
        // The result is not looked at: after a fault VideoIn is simply entered again, with no
        // restart of the paths as in RealTimeLoop.
        while (_ExitFlag == 0)
            VideoIn();
        AwaitKillSequence();
        return;
    }
    if (_VideoFlag != 2)
        return;
    InitOutputVideoNode();
    VEK_SETUP_CHECK(vlBeginTransfer(_Svr, _OutPath, 0, nullptr) < 0, "vlBeginTransfer(_Svr, _OutPath, 0, NULL)");
    while (_ExitFlag == 0) {
        fd_set writable;
        FD_ZERO(&writable);
        // The pool's descriptor becomes writable when it has buffer space free, so select waits
        // here until the output has given a buffer back.
        FD_SET(_VoutPoolFD, &writable);
        if (select(_VoutPoolFD + 1, nullptr, &writable, nullptr, nullptr) < 0) {
            perror("PE|VideoLoop|select");
            continue;
        }
        DMbuffer buffer = nullptr;
        // select may report room and the allocation still fail; the loop then goes back to
        // waiting.
        if (dmBufferAllocate(_VoutPool, &buffer) != DM_SUCCESS)
            continue;
        PaintDMBuffer(&buffer);
        VideoOut(&buffer);
        // The output holds its buffers until they are shown: the pool's
        // descriptor paces the loop.
        dmBufferFree(buffer);
        ++_CurrentField;
        if (vlGetFilled(_Svr, _OutPath) < 3)
            NapTicks(1);
    }
    AwaitKillSequence();
    vlEndTransfer(_Svr, _OutPath);
}

void RealTimeLoop()
{
    engine::Trace("PE|MainLoop|RealTimeLoop in.$\n");
    unsigned long long ust = 0;
    dmGetUST(&ust);
    UstTimeDbg = static_cast<stamp_t>(ust);
    engine::Trace("UstTimeDbg=%lld\n", UstTimeDbg);
    _DoubleBuffer = 0;
    // Set before the pools are made, because InitPlayInDMBuffers takes its buffer size from it.
    _TransferSize = _Height * _Width * 4;
    engine::Trace("PE|RealTimeLoop|Transfer Size (bytes) = %d.$\n", _TransferSize);
    // The layer effects go into the layers' registry before the command shell
    // starts: no product can name one earlier.
    RegisterDVEs();
    CreateImageFormat();
    if constexpr (engine::k_bOlderEngine) {
        // The older engine sets its video paths, the decoder's pools of whole
        // frames, the video-out pool and GL up before the rest.
        InitVL();
        InitCompression(DM_IC_CODE_DIRECTION_DECODE, &_vice, &_viceFD);
        InitPlayOutDMBuffers(k_iOlderDecoderBuffers);
        InitPlayInDMBuffers(k_iOlderDecoderBuffers);
        InitGLVLDMBuffers(k_iOlderVideoOutBuffers);
        InitGL();
    } else {
        InitCompression(DM_IC_CODE_DIRECTION_DECODE, &_vice, &_viceFD);
        InitDecompressorOutDMBuffers(_NumViceBuffers, _vice, &_outpool, &_outpoolfd, DM_IMAGE_PACKING_CbYCrY,
                                     DM_IMAGE_TOP_TO_BOTTOM);
        InitDecompressorInDMBuffers(_NumViceBuffers, _vice, &_inpool, &_inpoolfd);
    }
    InitAudio(_NumDMBuffers);
    // The semaphore comes before the movies, since the decompressor child that StartMovies starts
    // works with it.
    InitSemaphore();
    TheMovieLink().StartMovies();
    OpenEngineRecordAccess("");
    // A list that already exists is kept and the master fonts are not loaded again; Init below
    // runs in either case.
    if (_MainEventList != nullptr) {
        engine::Trace("_MainEventList already valid\n");
    } else {
        _MainEventList = new EventList();
        engine::Trace("new EventList() done\n");
        ProductLoader loader;
        loader.LoadMasterFonts();
    }
    if constexpr (engine::k_bOlderEngine) {
        _MainEventList->Init(k_iOlderListWidth, k_iOlderListHeight, 1, 3, 1);
    } else {
        _MainEventList->Init(_Width, _Height, 1, 3, 1);
    }
    // The list starts out locked, which StartLoopingFlavor reads as no run playing.
    _MainEventList->LockList();
    _SetEndOfRun(RealTimeEndOfLoop);
    // The shell registers as soon as it runs, and the manager then hands it
    // the commands that waited for the engine: it starts only once what they
    // use is set up (the display list with its end of run, the run
    // semaphore, the movie decoder, the record access).
    SocketThread(nullptr);
    // A failure is traced and nothing more: the engine also runs with its code unlocked.
    if (LockProgramText() == 0)
        engine::Trace("PE|RTLoop|plock succeeded.$\n");
    else
        engine::Trace("PE|RTLoop|plock failed.$\n");
    SetScheduling(30, 0);
    g_bFrameLoopRunning = true;
    if constexpr (engine::k_bOlderEngine) {
        VideoLoop();
    } else if (_VideoFlag == 1) {
        // In this configuration a _VideoFlag other than 1 enters no loop at all, and control goes
        // straight to the close-down.
        InitGLVLDMBuffers(_NumDMBuffers);
        engine::Trace("InitGLVLDMBuffers() called\n");
        InitGL();
        // The GL renderer's code for each state a layer is put in, made now:
        // made at a run's first field, it took longer than the field.
        _MainEventList->RehearsePuts(_Display, _Context);
        // Likewise the second drawing frame, where this thread draws a layer
        // that reaches its draw field in a run: made, with its code for the
        // layers' drawing, now rather than at the first run after the start.
        _MainEventList->RehearseLateDraws();
        InitVL();
        if (vlRestoreSystemDefaults(_Svr) < 0) {
            ErrorLogEntry("PE::RealTimeLoop| vlRestoreSystemDefaults FAILED");
            vlPerror("PE::RealTimeLoop| vlRestoreSystemDefaults FAILED");
        } else {
            engine::Trace("PE::RealTimeLoop| vlRestoreSystemDefaults SUCCESS\n");
        }
        StartVideoTransfers();
        while (_ExitFlag == 0) {
            // VideoIn returns 0 once _ExitFlag is set, so this leads to the loop's own test and
            // out.
            if (VideoIn() == 0)
                continue;
            // Once the close-down has begun the paths fail because it closes
            // them: nothing is restarted under it.
            if (_ExitFlag != 0)
                break;
            if (_disable_max_video_restart_checking == 0) {
                bool bNewWindow = false;
                const bool bAllowed = g_RestartWindow.AllowRestart(time(nullptr), bNewWindow);
                if (bNewWindow) {
                    ErrorLogEntry("Resetting _RestartVideoTimerStart");
                    ErrorLogEntry("Resetting _RestartVideoCount");
                }
                // Too many restarts within the window end the loop, and with it the engine,
                // through VroCloseAll below.
                if (!bAllowed) {
                    ErrorLogEntry("_RestartVideoCount > 30");
                    break;
                }
            }
            // With restarts disabled the paths stay as they are, and just the search for a steady
            // signal begins again before VideoIn is entered anew.
            if (_disable_video_restart != 0)
                InitSignalDetection();
            else
                restartVideo();
        }
    }
    if (VroCloseAll(0) != 0) {
        // Another thread is ending the engine: it ends the process.
        g_bFrameLoopRunning = false;
        // Returning would let this thread run on into its caller while the other thread is still
        // closing things down, so it waits here until the process ends.
        for (;;)
            pause();
    }
    g_bFrameLoopRunning = false;
}
