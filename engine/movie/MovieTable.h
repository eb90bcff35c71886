// The engine's movie slots: one table of 40 slots through which every movie
// is opened, fed and read. Slot 0 belongs to recording and to the
// uncompressed-movie writer; slots 1 to 39 play JPEG movies (through the
// decompressor child and the real-time decoder) and the engine's own
// uncompressed movies (read by the animation effect).
//
// The decompressor child feeds, once per release of the run semaphore, the
// frames of every open JPEG slot in slot order to the real-time decoder
// _vice; the frame loop takes one decoded frame a field from the decoder's
// one output queue (MVGetNextFrame), so the movies of a run play one after
// the other. The command shell stops a feed and begins the next one
// (MVAbortFeed) before it releases the next run: every frame sent carries
// the feed it was sent for, the child sends nothing of a feed that was
// stopped, and a frame of any feed but the present one is taken out of the
// decoder and dropped, never delivered.
//
// Movie files are read and written through the movie layer
// (platform/movie/MovieFile.h).
#pragma once

#include "engine/render/MovieSlots.h"
#include "platform/imageconv/ImageConverter.h"
#include "platform/movie/MovieFile.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// The shared compressed-frame buffer: the largest frame of the 720 x 486
// video format at two bytes a pixel.
inline constexpr int k_iMvDecompressorImageBufferSize = 720 * 486 * 2;

struct _Audio {
    int isTrack = 0;
    int frameCount = 0;
    int sampleWidth = 0;
    int frameSize = 0;
    int blockSize = 0;
    int channelCount = 0;
    int queueSize = 0;
    double frameRate = 0;
};

struct _Image {
    int isTrack = 0;
    int height = 0;
    int width = 0;
    int cliptop = 0;
    int clipbottom = 0;
    int clipleft = 0;
    int clipright = 0;
    int interlacing = 0;
    int orientation = 0;
    int numberFrames = 0;
    double frameRate = 0;
    int timeScale = 0;
    int hasFieldInfo = 0;
    int hasFieldLen = 0;
    float pixelAspect = 0;
};

struct tagMovieStruct {
    long* Indexbuffer = nullptr;  // own movies: each frame's bytes; owned by the slot
    int sfd = 0;
    int Height = 0;
    int Width = 0;
    int FieldCount = 0;  // 0: no movie open
    char FileName[128] = {};
    int qf = 0;
    int Start = 0;
    int LoopFrame = 0;
    int End = 0;
    int InCount = 0;
    int CurrentInCount = 0;
    unsigned Feed = 0;  // the feed CurrentInCount counts in
    int OutCount = 0;
    int CurrentOutCount = 0;
    DMbuffer Buffer = nullptr;  // the decoded frame last delivered
    unsigned char* imageBuffer = nullptr;
    vek::movie::MovieReader* MovieHandle = nullptr;   // a JPEG movie being played
    vek::movie::MovieWriter* RecordHandle = nullptr;  // slot 0: the movie being recorded
    int ImageTrack = 0;
    int AudioTrack = 0;
    int LoopMode = 0;
    int Format = 0;
    _Audio audio;
    _Image image;
    int IsActive = 0;
    int MovieFd = 0;
    int MovieFdOpen = 0;
};

extern tagMovieStruct _MovieStruct[k_iMovieSlots];
extern unsigned char* pMvDecompressorImageBuffer;
extern int64_t audioStart;

// Hand-over between the shell, the decompressor child and the frame loop.
extern std::atomic<int> dmicsending;
extern std::atomic<int> dmicsend_count;
extern std::atomic<int> dmicrecv_count;
extern std::atomic<int> _LoadAborted;

// The synchronous decoder of the render instance and its pools.
extern DMimageconverter decompressor_vice;
extern int decompressor_Icfd;
extern DMbufferpool decompressor_inpool;
extern int decompressor_inpoolfd;
extern DMbufferpool decompressor_outpool;
extern int decompressor_outpoolfd;

// Movies are named by the system's paths, as records name them: a slot and
// its messages keep that name, the file is opened where VEK_ROOT puts it.

// Opens a movie file for reading that a style's element or effect names,
// through the style field's row (RecordFileAs): a system path as a name from
// outside (inside the root, no link followed, no wait on a FIFO, a plain
// file only); a name relative to the working folder without "..", the same
// way. The older engine's -m names its movie as a style would. -1 with
// errno set.
int OpenNamedMovie(const std::string& MovieName);
int MVLoadMovieStruct(const char* MovieName, int TRANBEG, int End, int LoopFrame, int LayerEnd);
void MVOpenMovie(const char* MovieName, int MovieNumber, int TRANBEG, int End, int LoopFrame, int LayerEnd);
int MVSetUpMovie(int MovieNumber);
unsigned char* MVGetNextFrame(int MovieNumber);
// Frees the frame MVGetNextFrame delivered last (the layer's dmBufferFree).
void MVFreeFrame(int MovieNumber);
void MVGetNextAudioFrames(int MovieFrame, int MovieNumber);
unsigned char* MVDecompressNextFrame(int MovieNumber, int Frame);
void MVCloseMovieStruct(int MovieNumber);
// Closes the slot's movie file; false when a recorded movie could not be
// finished.
bool MVCloseMovie(int MovieNumber);
void MVSetBackupMovie(const char* Path);
void MVRewindAllMovies();
void MVDecompressorThread(void* Parms);
// Starts the decompressor child.
void CreateMovieReadThreads(int Movie);
// The same, and the caller is held until the child has ended.
void CreateMovieReadThreadsBlock(int Movie);
// The movie slots' clean-up: they hold nothing that needs one.
void MVCleanUp();

// One run of the decompressor child's feeding, without the wait for the run
// semaphore: every open JPEG slot in order.
void MVFeedRun();

// What the shell does to a running feed before it releases the next run:
// begins a new feed, so the child sends nothing more of the last one, and
// takes out of the decoder what the last feeds sent and nobody received.
void MVAbortFeed();

// What one receive from the real-time decoder gave: a frame of the present
// feed, no frame (one the decoder could not convert, or none waiting), or a
// frame of an earlier feed, which was freed.
enum class MVReceived { Frame, Failed, Dropped };
// Takes the decoder's next frame (the caller waited for one) into Frame.
MVReceived MVReceiveFrame(DMbuffer& Frame);

// Full-range CbYCrY (as JFIF has it) to R, G, B, A, the rows in the order
// they come.
void CbYCrYToRgba(const unsigned char* in, unsigned char* out, size_t pixels);

// The calling thread's last media error as text (for the movie messages).
const char* MovieDmError();

// The slot table as the display list sees it, installed once at start-up.
void InstallMovieSlots();
// The slot table of a run that records movies: as the engine's, but no
// movie layer is fed. A recording starts no decompressor child and its image
// converter is the JPEG encoder, so no decoded frame could ever come: a
// movie layer's slot delivers none (the layer shows nothing) instead of
// waiting for one. The animation effects' movies play as ever through the
// synchronous decoder.
void InstallRecordingMovieSlots();
