#include "engine/movie/MovieTable.h"

#include "engine/core/EngineAudio.h"
#include "engine/base/EngineGlobals.h"
#include "engine/base/EngineTrace.h"
#include "engine/core/MediaPools.h"
#include "engine/core/ShareGroup.h"
#include "engine/movie/UncompressedMovie.h"
#include "engine/core/VideoPaths.h"
#include "foundation/core/PathRecords.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/core/ProcessEnd.h"
#include "foundation/core/VekPaths.h"
#include "platform/imageconv/JpegCodec.h"

#include <fcntl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <vector>

tagMovieStruct _MovieStruct[k_iMovieSlots];
unsigned char* pMvDecompressorImageBuffer = nullptr;
int64_t audioStart = 0;

std::atomic<int> dmicsending{0};
std::atomic<int> dmicsend_count{0};
std::atomic<int> dmicrecv_count{0};
std::atomic<int> _LoadAborted{0};

DMimageconverter decompressor_vice = nullptr;
int decompressor_Icfd = -1;
DMbufferpool decompressor_inpool = nullptr;
int decompressor_inpoolfd = -1;
DMbufferpool decompressor_outpool = nullptr;
int decompressor_outpoolfd = -1;

namespace {

char g_szBackupMovie[200] = {};

// The decoded frames as the display list takes them: R, G, B, A, top row
// first, 720 x 480 (the decoder's frames are CbYCrY).
constexpr int k_iFrameWidth = 720;
constexpr int k_iFrameHeight = 480;
std::vector<unsigned char> g_aucDelivered;

// The synchronous decoder's buffers kept between calls, and its frame turned
// to A, B, G, R for the animation effect.
DMbuffer decompressorInputDMBuffer = nullptr;
DMbuffer decompressorOutputDMBuffer = nullptr;
std::vector<unsigned char> g_aucDecoded;

// The movie-layer definitions counted by AddMovie.
int _CurrentMovie = 0;

// Held by the decompressor child while it reads a frame of a slot, and by
// whoever closes a slot's movie: a layer killed during a feed never takes
// the file from under the read.
std::mutex g_SlotFileMutex;

// The feeds: every stop of a feed (a LOAD) begins a new one. The
// decompressor child tags each frame it sends with the feed it runs for and
// sends nothing once that feed is no longer the present one; a frame taken
// from the decoder whose tag is not the present feed is dropped, so nothing
// the decoder still holds of an ended or stopped feed reaches a later run,
// however the child, the shell and the frame loop are timed. The mutex is
// held around each send with its tag, each receive with its tag and the
// start of a new feed.
std::mutex g_FeedMutex;
unsigned g_uFeed = 0;
// The feed of each frame sent and not yet received, in the decoder's order.
std::deque<unsigned> g_aSentFeeds;

unsigned _PresentFeed()
{
    std::lock_guard<std::mutex> lock(g_FeedMutex);
    return g_uFeed;
}

// Frames of earlier feeds still in the decoder: they come before any of the
// present feed.
size_t _StaleFrames()
{
    std::lock_guard<std::mutex> lock(g_FeedMutex);
    return size_t(std::count_if(g_aSentFeeds.begin(), g_aSentFeeds.end(), [](unsigned f) { return f != g_uFeed; }));
}

bool _Playback(int slot) { return slot >= 1 && slot < k_iMovieSlots; }

void _ErrorStamp(const char* text)
{
    _ErrorLog.RecordTime();
    _ErrorLog << text;
}

// Waits until fd reads (or writes) ready: the result of select.
int _Wait(int fd, bool write, timeval* timeout)
{
    for (;;) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        timeval copy{};
        if (timeout != nullptr)
            copy = *timeout;
        int n = select(fd + 1, write ? nullptr : &set, write ? &set : nullptr, nullptr,
                       timeout != nullptr ? &copy : nullptr);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

// A movie that could not be played is made old, so the pre-render pass
// renders it again. Only the unit's own movie is touched: a plain file of
// its user with no other name, opened without following a link.
void _MarkOutdated(const char* MovieName)
{
    if (MovieName[0] == '\0' || std::strcmp(MovieName, g_szBackupMovie) == 0)
        return;
    const vek::UniqueFd fd(OpenNamedMovie(MovieName));
    struct stat st {};
    if (!fd.valid() || fstat(fd.get(), &st) != 0)
        return;
    char text[96];
    std::snprintf(text, sizeof text, "size=[%lld]\n", static_cast<long long>(st.st_size));
    _ErrorLog << text;
    std::snprintf(text, sizeof text, "modtime=[%lld]\n", static_cast<long long>(st.st_mtime));
    _ErrorLog << text;
    if (st.st_nlink != 1 || st.st_uid != geteuid())
        return;
    const timespec times[2] = {{1, 0}, {1, 0}};
    futimens(fd.get(), times);
}

// What reading a slot's next frame gave: its picture, a bad frame (the
// reason printed), or no movie left in the slot.
enum class FrameRead { Picture, Bad, Closed };

// Reads the compressed frame InCount of a slot into the shared buffer,
// which picture then points at: a LOAD may close the slot before the frame
// is sent (the shared buffer stays).
FrameRead _ReadFrame(tagMovieStruct& m, size_t& size, const unsigned char*& picture)
{
    std::lock_guard<std::mutex> lock(g_SlotFileMutex);
    const vek::movie::MovieReader* reader = m.MovieHandle;
    picture = m.imageBuffer;
    if (reader == nullptr || picture == nullptr)
        return FrameRead::Closed;
    const double time = double(m.InCount) * m.image.timeScale / m.image.frameRate;
    const int64_t units = static_cast<int64_t>(time);
    const int64_t scale = reader->Image().scale;
    const int index = static_cast<int>((units + scale / 2) / scale);
    if (!reader->FrameSize(index, size)) {
        engine::Trace("PE|mvGetTrackDataIndexAtTime failed\n");
        return FrameRead::Bad;
    }
    // A frame the shared buffer cannot hold is refused before it is read.
    if (size > size_t(k_iMvDecompressorImageBufferSize)) {
        engine::Trace(
            "PE|mvGetTrackDataInfo failed\nPE|MVDecompressorThread|frame %d of %s is %zu bytes, more "
            "than %d.$\n",
            index, m.FileName, size, k_iMvDecompressorImageBufferSize);
        return FrameRead::Bad;
    }
    if (!reader->ReadFrame(index, m.imageBuffer, k_iMvDecompressorImageBufferSize, size)) {
        engine::Trace("PE|MVDecompressorThread|mvReadTrackData failed = %s\n", reader->Error().c_str());
        return FrameRead::Bad;
    }
    return FrameRead::Picture;
}

// Whether a picture read from a slot's movie fits the movie's frames. A
// picture whose header claims more (a corrupt frame) would hold the decoder
// for minutes at full processor: it is refused, with the reason printed.
// A picture without a readable header is left to the decoder to fail.
bool _FitsMovie(const tagMovieStruct& m, const unsigned char* picture, size_t size, int frame)
{
    int width = 0;
    int height = 0;
    if (!vek::imageconv::ReadJpegSize(picture, size, width, height) ||
        (width <= m.image.width && height <= m.image.height))
        return true;
    engine::Trace("PE|Bad movie frame|frame %d of %s is a picture of %d x %d, larger than the movie's %d x %d: "
                  "refused.$\n",
                  frame, m.FileName, width, height, m.image.width, m.image.height);
    return false;
}

inline unsigned char _Clamp(int v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

void CbYCrYToRgba(const unsigned char* in, unsigned char* out, size_t pixels)
{
    for (size_t i = 0; i + 1 < pixels; i += 2, in += 4, out += 8) {
        const int cb = in[0] - 128, cr = in[2] - 128;
        const int r = (91881 * cr) >> 16, g = (-22554 * cb - 46802 * cr) >> 16, b = (116130 * cb) >> 16;
        for (int k = 0; k < 2; ++k) {
            const int y = in[1 + 2 * k];
            out[4 * k] = _Clamp(y + r);
            out[4 * k + 1] = _Clamp(y + g);
            out[4 * k + 2] = _Clamp(y + b);
            out[4 * k + 3] = 255;
        }
    }
}

const char* MovieDmError()
{
    static thread_local char detail[DM_MAX_ERROR_DETAIL];
    int number = 0;
    const char* name = dmGetError(&number, detail);
    return detail[0] != '\0' ? detail : name != nullptr ? name : "";
}

int OpenNamedMovie(const std::string& MovieName)
{
    return vek::RecordFileAs(vek::PathRecordId::StyleFile, MovieName).Open(O_RDONLY);
}

MVReceived MVReceiveFrame(DMbuffer& Frame)
{
    std::lock_guard<std::mutex> lock(g_FeedMutex);
    Frame = nullptr;
    // A receive takes a frame (or a frame the decoder could not convert)
    // only while one waits; then its tag goes with it.
    const bool bWaiting = dmICGetDstQueueFilled(_vice) > 0;
    const bool bGot = dmICReceive(_vice, &Frame) == DM_SUCCESS;
    if (!bWaiting)
        return MVReceived::Failed;
    unsigned sent = g_uFeed;
    if (!g_aSentFeeds.empty()) {
        sent = g_aSentFeeds.front();
        g_aSentFeeds.pop_front();
    }
    if (sent != g_uFeed) {
        if (Frame != nullptr)
            dmBufferFree(Frame);
        Frame = nullptr;
        return MVReceived::Dropped;
    }
    return bGot ? MVReceived::Frame : MVReceived::Failed;
}

// ---- Opening and closing

int MVLoadMovieStruct(const char* MovieName, int TRANBEG, int End, int LoopFrame, int LayerEnd)
{
    // A slot is free while neither a JPEG movie nor an own movie holds it.
    int slot = 1;
    while (slot < k_iMovieSlots && (_MovieStruct[slot].IsActive != 0 || _MovieStruct[slot].Indexbuffer != nullptr))
        ++slot;
    if (slot == k_iMovieSlots) {
        engine::Trace("PE|MVLoadMovieStruct|No free movie slot for %s.$\n", MovieName);
        return -1;
    }
    tagMovieStruct& m = _MovieStruct[slot];
    m.IsActive = 1;
    std::snprintf(m.FileName, sizeof m.FileName, "%s", MovieName);
    MVOpenMovie(MovieName, slot, TRANBEG, End, LoopFrame, LayerEnd);
    if (m.FieldCount <= 0 && std::strlen(g_szBackupMovie) > 3) {
        engine::Trace("Found a bad product movie, opening %s instead\n", g_szBackupMovie);
        MVOpenMovie(g_szBackupMovie, slot, TRANBEG, End, LoopFrame, LayerEnd);
    }
    return slot;
}

void MVOpenMovie(const char* MovieName, int MovieNumber, int TRANBEG, int End, int LoopFrame, int LayerEnd)
{
    tagMovieStruct& m = _MovieStruct[MovieNumber];
    m.OutCount = 0;
    m.FieldCount = LayerEnd + 1;
    std::snprintf(m.FileName, sizeof m.FileName, "%s", MovieName);
    char text[320];
    auto* reader = new vek::movie::MovieReader();
    m.MovieHandle = reader;
    bool ok = false;
    if (!reader->Open(OpenNamedMovie(MovieName))) {
        std::snprintf(text, sizeof text, "PE|mvOpenFile|Failed. MovieNumber=%d    FileName=%s\n", MovieNumber,
                      MovieName);
        _ErrorStamp(text);
    } else {
        m.ImageTrack = 1;
        _Image& im = m.image;
        im.isTrack = 1;
        im.frameRate = double(reader->Image().rate) / reader->Image().scale;
        im.width = reader->Image().width;
        im.height = reader->Image().height;
        im.interlacing = DM_IMAGE_NONINTERLACED;
        im.numberFrames = reader->Frames();
        im.orientation = DM_IMAGE_TOP_TO_BOTTOM;
        im.timeScale = static_cast<int>(reader->Image().rate);
        if (im.numberFrames <= 0) {
            _ErrorStamp("PE|MVOpenMovie|0 frames in moviefile!\n");
        } else {
            ok = true;
        }
    }
    if (!ok) {
        _ErrorStamp("PE|Corrupt (or non-existent) movie, DM Error = ");
        _ErrorLog << reader->Error().c_str() << "\n";
        std::snprintf(text, sizeof text, "PE|MovieNumber=%d\nFileName=[%s]\n", MovieNumber, MovieName);
        _ErrorLog << text;
        m.FieldCount = 0;
        MVCloseMovie(MovieNumber);
        _MarkOutdated(MovieName);
        return;
    }
    _Image& im = m.image;
    if (End >= im.numberFrames)
        End = im.numberFrames - 1;
    if (End < TRANBEG)
        TRANBEG = End;
    if (TRANBEG < 0)
        TRANBEG = 0;
    if (LoopFrame < 0)
        LoopFrame = 0;
    if (LoopFrame > End)
        LoopFrame = End;
    m.Start = TRANBEG;
    m.End = End;
    m.LoopFrame = LoopFrame;
    im.pixelAspect = im.width == 720 || im.width == 360 ? 0.9f : 1.0f;
    m.LoopMode = 1;
    m.Format = 3;
    im.hasFieldInfo = 0;
    im.hasFieldLen = 0;
    if (reader->Compression() != "JPEG")
        engine::Trace("PE|MVOpenMovie|Error only JPEG movies are supported.\n");
    if ((im.height >= 481 && im.height <= 496) || im.height >= 571)
        im.cliptop = im.clipbottom = 3;
    if (pMvDecompressorImageBuffer == nullptr)
        pMvDecompressorImageBuffer = new unsigned char[k_iMvDecompressorImageBufferSize];
    m.imageBuffer = pMvDecompressorImageBuffer;
    _Audio& au = m.audio;
    au = _Audio{};
    if (reader->HasAudio()) {
        m.AudioTrack = 2;
        au.isTrack = 1;
        au.frameCount = static_cast<int>(std::min<int64_t>(reader->AudioFrames(), INT32_MAX));
        au.sampleWidth = 16;
        au.frameRate = reader->Audio().sampleRate;
        au.channelCount = reader->Audio().channels;
        au.frameSize = 2 * au.channelCount;
        au.blockSize = static_cast<int>(au.frameRate / im.frameRate);
        au.queueSize = static_cast<int>(au.frameRate * au.channelCount * 2);
    }
}

bool MVCloseMovie(int MovieNumber)
{
    tagMovieStruct& m = _MovieStruct[MovieNumber];
    std::lock_guard<std::mutex> lock(g_SlotFileMutex);
    delete m.MovieHandle;
    m.MovieHandle = nullptr;
    bool finished = true;
    if (m.RecordHandle != nullptr) {
        finished = m.RecordHandle->Finish();
        if (!finished) {
            engine::Trace("PE|RecordMovie| mvClose failed\n");
            char text[96];
            std::snprintf(text, sizeof text, "PE|MVCloseMovie|Close Movie Failed. MovieNumber=%d\n", MovieNumber);
            _ErrorStamp(text);
        }
        delete m.RecordHandle;
        m.RecordHandle = nullptr;
    }
    if (m.MovieFdOpen != 0) {
        close(m.MovieFd);
        m.MovieFdOpen = 0;
    }
    return finished;
}

void MVCloseMovieStruct(int MovieNumber)
{
    engine::Trace(
        "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\nPE|MVCloseMovieStruct|in - Movie Number = %d\n"
        "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n",
        MovieNumber);
    if (!_Playback(MovieNumber))
        return;
    tagMovieStruct& m = _MovieStruct[MovieNumber];
    // A slot left without a movie (the movie and its backup failed) is
    // freed too: otherwise nothing would ever free it.
    if (m.FieldCount == 0 && m.IsActive == 0)
        return;
    MVCloseMovie(MovieNumber);
    if (m.Buffer != nullptr)
        dmBufferFree(m.Buffer);
    m.imageBuffer = nullptr;
    m = tagMovieStruct{};
}

void MVSetBackupMovie(const char* Path)
{
    if (Path != nullptr && std::strlen(Path) < sizeof g_szBackupMovie)
        std::snprintf(g_szBackupMovie, sizeof g_szBackupMovie, "%s", Path);
}

// ---- Delivery

int MVSetUpMovie(int MovieNumber)
{
    if (MovieNumber >= 0 && MovieNumber < k_iMovieSlots) {
        _MovieStruct[MovieNumber].OutCount = 0;
        _MovieStruct[MovieNumber].CurrentOutCount = 0;
    }
    return MovieNumber;
}

unsigned char* MVGetNextFrame(int MovieNumber)
{
    if (!_Playback(MovieNumber))
        return nullptr;
    tagMovieStruct& m = _MovieStruct[MovieNumber];
    if (m.CurrentOutCount >= m.FieldCount) {
        if (m.FieldCount > 0) {
            MVCloseMovieStruct(MovieNumber);
            engine::Trace("PE|MVGetNextFrame|Last Movie Frame returns NULL\n");
        }
        return nullptr;
    }
    if (m.audio.isTrack != 0)
        MVGetNextAudioFrames(m.OutCount, MovieNumber);
    // The frame of the last call was freed by the layer; a failed receive
    // leaves the slot without a frame rather than with a freed one.
    if (m.Buffer != nullptr)
        dmBufferFree(m.Buffer);
    m.Buffer = nullptr;
    MVReceived got = MVReceived::Dropped;
    while (got == MVReceived::Dropped) {
        if (_Wait(_viceFD, false, nullptr) < 0)
            engine::Trace("PE|MVGetNextFrame|select Failed = %d.$\n", -1);
        got = MVReceiveFrame(m.Buffer);
        if (got == MVReceived::Dropped)
            engine::Trace("PE|MVGetNextFrame|A frame of a stopped feed is dropped.$\n");
    }
    if (got == MVReceived::Failed)
        engine::Trace("PE|Readit|dmICReceive Failed = %s.$\n", MovieDmError());
    else
        ++dmicrecv_count;
    ++m.OutCount;
    ++m.CurrentOutCount;
    if (m.Buffer == nullptr)
        return nullptr;
    const size_t pixels = size_t(k_iFrameWidth) * k_iFrameHeight;
    g_aucDelivered.resize(pixels * 4);
    // A decoder of taller frames (the older configuration decodes at the
    // video device's size) put the picture in their middle.
    const size_t rowBytes = size_t(k_iFrameWidth) * 2;
    const size_t rows = dmBufferGetSize(m.Buffer) / rowBytes;
    if (rows < size_t(k_iFrameHeight))
        return nullptr;
    const auto* frame = static_cast<const unsigned char*>(dmBufferMapData(m.Buffer));
    CbYCrYToRgba(frame + (rows - k_iFrameHeight) / 2 * rowBytes, g_aucDelivered.data(), pixels);
    return g_aucDelivered.data();
}

void MVFreeFrame(int MovieNumber)
{
    if (!_Playback(MovieNumber))
        return;
    tagMovieStruct& m = _MovieStruct[MovieNumber];
    if (m.Buffer != nullptr)
        dmBufferFree(m.Buffer);
    m.Buffer = nullptr;
}

void MVGetNextAudioFrames(int MovieFrame, int MovieNumber)
{
    if (MovieFrame == 0)
        audioStart = 0;
    if (_AudioBuffer == nullptr)
        engine::Trace("PE|MVGetNextAudioFrames|Audio Buffer is NULL.$\n");
    const tagMovieStruct& m = _MovieStruct[MovieNumber];
    const int count = _AudioCount;
    if (_AudioBuffer != nullptr && count > 0) {
        const int engineChannels = AUDIOCHANNELS;
        const size_t room = size_t(_AudioBufferSize) / (2 * size_t(engineChannels));
        const int64_t want = std::min<int64_t>(count, int64_t(room));
        int16_t* out = reinterpret_cast<int16_t*>(_AudioBuffer);
        int64_t got = 0;
        const int channels = m.audio.channelCount;
        if (m.MovieHandle != nullptr && channels > 0) {
            std::vector<int16_t> samples(size_t(want) * size_t(channels));
            got = m.MovieHandle->ReadAudio(audioStart, want, samples.data());
            // The movie's channels onto the engine's: the first ones kept,
            // a mono track on both.
            for (int64_t f = 0; f < got; ++f)
                for (int c = 0; c < engineChannels; ++c)
                    out[f * engineChannels + c] =
                        samples[size_t(f) * size_t(channels) + size_t(std::min(c, channels - 1))];
        }
        // What could not be read is silence.
        std::fill(out + got * engineChannels, out + want * engineChannels, int16_t(0));
    }
    audioStart += count;
}

// ---- The decompressor child

void MVFeedRun()
{
    const unsigned feed = _PresentFeed();
    for (int slot = 1; slot < k_iMovieSlots; ++slot) {
        tagMovieStruct& m = _MovieStruct[slot];
        m.InCount = m.Start;
        // A slot's count starts again in a new feed: a stopped feed may have
        // counted frames of a slot that was opened while it ran.
        if (m.Feed != feed) {
            m.Feed = feed;
            m.CurrentInCount = 0;
        }
        while (m.CurrentInCount < m.FieldCount) {
            if (m.End < m.InCount)
                m.InCount = m.LoopFrame;
            size_t size = 0;
            const unsigned char* picture = nullptr;
            const FrameRead read = _ReadFrame(m, size, picture);
            if (read == FrameRead::Closed)
                break;
            timeval timeout = _TimeOut;
            int n = _Wait(_inpoolfd, true, &timeout);
            if (n <= 0) {
                engine::Trace("PE|MVDecompressorThread|select Failed = %d.$\n%s\n", n, std::strerror(errno));
                ChildExit(1);
            }
            DMbuffer in = nullptr;
            if (dmBufferAllocate(_inpool, &in) != DM_SUCCESS)
                continue;
            // A bad or refused frame goes to the decoder empty: the decoder
            // fails it at once, so it keeps its place among the frames of
            // the run and its layer shows nothing for it.
            bool bFits = read == FrameRead::Picture && _FitsMovie(m, picture, size, m.InCount);
            if (bFits && dmBufferSetSize(in, size) != DM_SUCCESS) {
                engine::Trace("PE|MVDecompressorThread|frame %d of %s is %zu bytes, more than the decoder takes: "
                              "refused.$\n",
                              m.InCount, m.FileName, size);
                bFits = false;
            }
            if (bFits)
                std::memcpy(dmBufferMapData(in), picture, size);
            else
                dmBufferSetSize(in, 0);
            n = _Wait(_outpoolfd, true, nullptr);
            if (n <= 0) {
                if (n < 0)
                    engine::Trace("PE|MVDecompressorThread|select Failed = %d.$\n", n);
                else
                    engine::Trace("PE|MVDecompressorThread|select returned 0\n");
                dmBufferFree(in);
                continue;
            }
            dmicsending = 1;
            // Sent with its feed's tag, unless a LOAD has begun another feed.
            bool bStopped = false;
            bool bSent = false;
            {
                std::lock_guard<std::mutex> lock(g_FeedMutex);
                bStopped = feed != g_uFeed;
                bSent = !bStopped && dmICSend(_vice, in, 0, nullptr) == DM_SUCCESS;
                if (bSent)
                    g_aSentFeeds.push_back(feed);
            }
            if (bStopped) {
                dmicsending = 0;
                engine::Trace("_LoadAborted == 1, NOT sending InBuffer\n");
                dmBufferFree(in);
                return;
            }
            if (!bSent) {
                dmicsending = 0;
                engine::Trace("PE|MVDecompressorThread|dmICSend Failed = %s.$\n", MovieDmError());
                dmBufferFree(in);
                ChildExit(1);
            }
            dmBufferFree(in);
            ++dmicsend_count;
            dmicsending = 0;
            ++m.InCount;
            ++m.CurrentInCount;
        }
    }
}

void MVDecompressorThread(void*)
{
    // The child takes its real-time priority when it first has frames to
    // feed: until the first release it only waits (a real-time child waiting
    // from the start was seen to upset the frame loop's audio timing on a
    // loaded machine).
    bool bScheduled = false;
    while (_ExitFlag == 0) {
        dmicsend_count = 0;
        dmicsending = 0;
        engine::Trace("PE|>>>>>>>>>>>------BLOCK----------->>>>>>>>>>>>\n");
        BlockForNextMovie();
        if (_ExitFlag != 0)
            break;
        engine::Trace("PE|>>>>>>>>>>>------UNBLOCK----------->>>>>>>>>>>>\n");
        if (!bScheduled) {
            SetScheduling(32, 0);
            bScheduled = true;
        }
        if (_LoadAborted != 0) {
            engine::Trace("Previous load was aborted.\n");
            _LoadAborted = 0;
        }
        MVFeedRun();
        PrintAvailDMBuffers(_outpool, _NumViceBuffers, "Output Buffers at close.");
        PrintAvailDMBuffers(_inpool, _NumViceBuffers, "Input Buffers at close.");
        engine::Trace("PE|MVDecompressorThread|No More Movies!\n");
    }
    engine::Trace("PE|MVDecompressorThread|***Exiting Movie Thread***\n");
}

namespace {

// Starts the decompressor child; with bBlock the caller waits until the
// child has ended.
void _StartDecompressor(int Movie, bool bBlock)
{
    engine::Trace("TH|CreateThreads|In Movie = %d\n", Movie);
    MovParms = Movie;
    engine::Trace("TH|CreateMovieReadThreads|In Movie = %d\n", Movie);
    auto ended = std::make_shared<std::promise<void>>();
    std::future<void> end = ended->get_future();
    if (!StartChild("CreateMovieReadThreads", [ended] {
            // Set however the child ends.
            struct Ended {
                std::promise<void>& promise;
                ~Ended() { promise.set_value(); }
            } mark{*ended};
            MVDecompressorThread(nullptr);
            return 0;
        })) {
        engine::Trace("TH|CreateMovieReadThreads|Sproc failed\n");
        return;
    }
    if (bBlock)
        end.wait();
}

}  // namespace

void CreateMovieReadThreads(int Movie) { _StartDecompressor(Movie, false); }

void CreateMovieReadThreadsBlock(int Movie) { _StartDecompressor(Movie, true); }

void MVCleanUp() {}

void MVAbortFeed()
{
    if (dmicsending == 1 || dmicsend_count > 0)
        _LoadAborted = 1;
    while (dmicsending == 1) {
        engine::Trace("nap while dmicsending == TRUE.\n");
        usleep(10000);
    }
    // A new feed begins: the child sends nothing more of the last one, and
    // what it sent that is still in the decoder is taken out here.
    {
        std::lock_guard<std::mutex> lock(g_FeedMutex);
        ++g_uFeed;
    }
    // The frame loop took frames since the last LOAD reset its count; what
    // is flushed is what the tags count, not the counters' difference.
    if (dmicrecv_count != 0)
        engine::Trace("ERROR, non zero dmicrecv_count=%d\nResetting numqueue to %zu\n", dmicrecv_count.load(),
                      _StaleFrames());
    for (size_t flush = 0; (flush = _StaleFrames()) > 0;) {
        engine::Trace("PE|->VICE flushing frame %zu\n", flush);
        _Wait(_viceFD, false, nullptr);
        DMbuffer frame = nullptr;
        MVReceiveFrame(frame);
        ++dmicrecv_count;
        engine::Trace("dmicsend_count=%d  dmicrecv_count=%d\n", dmicsend_count.load(), dmicrecv_count.load());
    }
    dmicrecv_count = 0;
}

void MVRewindAllMovies()
{
    for (tagMovieStruct& m : _MovieStruct) {
        m.OutCount = 0;
        m.CurrentOutCount = 0;
        m.CurrentInCount = 0;
    }
    UnlockNextMovie();
}

// ---- Synchronous decode

unsigned char* MVDecompressNextFrame(int MovieNumber, int Frame)
{
    if (decompressorOutputDMBuffer != nullptr)
        dmBufferFree(decompressorOutputDMBuffer);
    decompressorOutputDMBuffer = nullptr;
    if (!_Playback(MovieNumber) || decompressor_vice == nullptr)
        return nullptr;
    const tagMovieStruct& m = _MovieStruct[MovieNumber];
    if (m.MovieHandle == nullptr)
        return nullptr;
    if (decompressorInputDMBuffer == nullptr &&
        dmBufferAllocate(decompressor_inpool, &decompressorInputDMBuffer) != DM_SUCCESS) {
        decompressorInputDMBuffer = nullptr;
        return nullptr;
    }
    size_t size = 0;
    if (!m.MovieHandle->FrameSize(Frame, size))
        return nullptr;
    _Wait(decompressor_inpoolfd, true, nullptr);
    unsigned char* in = static_cast<unsigned char*>(dmBufferMapData(decompressorInputDMBuffer));
    // The input buffer holds one JPEG frame of the decoder's size at most.
    size_t capacity = 0;
    {
        DMparams* p = nullptr;
        dmParamsCreate(&p);
        dmSetImageDefaults(p, 720, 480, DM_IMAGE_PACKING_CbYCrY);
        dmParamsSetString(p, DM_IMAGE_COMPRESSION, DM_IMAGE_JPEG);
        capacity = dmImageFrameSize(p);
        dmParamsDestroy(p);
    }
    if (!m.MovieHandle->ReadFrame(Frame, in, capacity, size) || !_FitsMovie(m, in, size, Frame))
        return nullptr;
    dmBufferSetSize(decompressorInputDMBuffer, size);
    _Wait(decompressor_outpoolfd, true, nullptr);
    // The converter keeps its own reference; the input buffer stays ours.
    if (dmICSend(decompressor_vice, decompressorInputDMBuffer, 0, nullptr) != DM_SUCCESS)
        return nullptr;
    _Wait(decompressor_Icfd, false, nullptr);
    if (dmICReceive(decompressor_vice, &decompressorOutputDMBuffer) != DM_SUCCESS) {
        std::fprintf(stderr, "%s failed in file %s, line %d\n",
                     "dmICReceive(decompressor_vice, &decompressorOutputDMBuffer)", "MovieTable", __LINE__);
        vek::EndProcess(1);
    }
    // R, G, B, A from the decoder, A, B, G, R for the effect.
    const size_t bytes = dmBufferGetSize(decompressorOutputDMBuffer);
    const unsigned char* rgba = static_cast<const unsigned char*>(dmBufferMapData(decompressorOutputDMBuffer));
    g_aucDecoded.resize(bytes);
    for (size_t i = 0; i + 3 < bytes; i += 4) {
        g_aucDecoded[i] = rgba[i + 3];
        g_aucDecoded[i + 1] = rgba[i + 2];
        g_aucDecoded[i + 2] = rgba[i + 1];
        g_aucDecoded[i + 3] = rgba[i];
    }
    return g_aucDecoded.data();
}

// ---- The display list's view

namespace {

// The layers' and effects' movie names come from records, which name the
// unit's fixed paths ("/zdn/product/..."): the slots keep those names, and
// the files are opened where the unit's root puts them.
class EngineMovieSlots : public MovieSlots {
public:
    int MVLoadMovieStruct(const char* MovieName, int Start, int End, int LoopFrame, int FieldCount) override
    {
        return ::MVLoadMovieStruct(MovieName, Start, End, LoopFrame, FieldCount);
    }
    int MVSetUpMovie(int Slot) override { return ::MVSetUpMovie(Slot); }
    unsigned char* MVGetNextFrame(int Slot) override { return ::MVGetNextFrame(Slot); }
    void MVFreeFrame(int Slot) override { ::MVFreeFrame(Slot); }
    FrameSize DeliveredFrameSize(int /*Slot*/) override { return {k_iFrameWidth, k_iFrameHeight}; }
    void MVCloseMovieStruct(int Slot) override { ::MVCloseMovieStruct(Slot); }
    int AddMovie(const tagMovieDefinition& MovieDef) override
    {
        // A slot that plays a movie keeps its own names and frames.
        while (_CurrentMovie < k_iMovieSlots &&
               (_MovieStruct[_CurrentMovie].IsActive != 0 || _MovieStruct[_CurrentMovie].Indexbuffer != nullptr))
            ++_CurrentMovie;
        if (_CurrentMovie >= k_iMovieSlots)
            return -1;
        tagMovieStruct& m = _MovieStruct[_CurrentMovie++];
        std::snprintf(m.FileName, sizeof m.FileName, "%s", MovieDef.FileName != nullptr ? MovieDef.FileName : "");
        m.Start = MovieDef.Start;
        m.End = MovieDef.End;
        return 0;
    }
    int LoadMovieStruct(const char* MovieName, int Start, int End) override
    {
        return ::LoadMovieStruct(MovieName, Start, End);
    }
    unsigned char* MVDecompressNextFrame(int Slot, int Frame) override { return ::MVDecompressNextFrame(Slot, Frame); }
    void _CloseMovie(int Slot) override { ::_CloseMovie(Slot); }
    bool GetSlotInfo(int Slot, SlotInfo& Info) override
    {
        if (!_Playback(Slot))
            return false;
        const tagMovieStruct& m = _MovieStruct[Slot];
        if (m.FieldCount <= 0 && m.Indexbuffer == nullptr)
            return false;
        Info.FieldCount = m.FieldCount;
        Info.Indexbuffer = m.Indexbuffer;
        Info.File = m.Indexbuffer != nullptr ? m.sfd : -1;
        Info.Width = m.Indexbuffer != nullptr ? m.Width : m.image.width;
        Info.Height = m.Indexbuffer != nullptr ? m.Height : m.image.height;
        return true;
    }
    void SetOutCount(int Slot, int Count) override
    {
        if (_Playback(Slot))
            _MovieStruct[Slot].OutCount = Count;
    }
};

class RecordingMovieSlots final : public EngineMovieSlots {
public:
    int MVSetUpMovie(int Slot) override
    {
        if (_Playback(Slot))
            engine::Trace("PE|MVSetUpMovie|A recording feeds no movie layer: %s shows nothing.$\n",
                          _MovieStruct[Slot].FileName);
        return ::MVSetUpMovie(Slot);
    }
    unsigned char* MVGetNextFrame(int /*Slot*/) override { return nullptr; }
};

}  // namespace

void InstallMovieSlots()
{
    static EngineMovieSlots s_Slots;
    SetMovieSlots(&s_Slots);
}

void InstallRecordingMovieSlots()
{
    static RecordingMovieSlots s_Slots;
    SetMovieSlots(&s_Slots);
}
