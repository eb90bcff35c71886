/*
 * Writes uncompressed movies from numbered SGI pictures and opens them again for playback. Both
 * sides work on the shared _MovieStruct table: MakeUncompressed uses slot 0, LoadMovieStruct the
 * slots from 1 up. A movie is written in the order provisional header, frames, index, final
 * header, and the slot's OutCount carries the frame count from one step to the next. For playback,
 * OpenMovieFile checks header and index before a slot is filled, _ResetMovie moves to the first
 * frame and _CloseMovie gives the slot back. The pre-render script's start and an older path that
 * takes frames from the decoder stand apart from this.
 */
#include "engine/movie/UncompressedMovie.h"

#include "engine/base/EngineGlobals.h"
#include "engine/base/EngineTrace.h"
#include "engine/core/MediaPools.h"
#include "engine/movie/MovieTable.h"
#include "engine/core/VideoPaths.h"
#include "engine/render/RenderLog.h"
#include "engine/render/SGIObject.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/core/ProcessEnd.h"
#include "foundation/core/VekFiles.h"
#include "foundation/core/VekPaths.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/bytes/WholeIo.h"
#include "platform/imagesize/ImageSize.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Scratch space shared by CreateMovieFile and WriteHeader, each of which clears it first.
// OpenMovieFile reads into a buffer of its own.
unsigned char _Header[32] = {};

namespace {

// Frames follow the header.
constexpr off_t k_iHeaderBytes = 32;

// One length per frame, in host byte order; WriteIndexFile turns them big-endian. The count check
// at the top of MakeUncompressed keeps the writes inside the array.
uint32_t _Indexbuffer[k_iMaxUncompressedFrames];

// A failing call of the writer: its text on standard error, then the end.
[[noreturn]] void _Fatal(const char* call, int line)
{
    // Comes first because the fprintf below may change errno.
    std::perror("");
    std::fprintf(stderr, "%s failed in file %s, line %d\n", call, "Movie", line);
    vek::EndProcess(1);
}

// Slot 0 belongs to the writer, so it is refused here and _CloseMovie leaves it alone.
bool _IsPlaybackSlot(int slot) { return slot >= 1 && slot < k_iMovieSlots; }

}  // namespace

// ---- Writing

int CreateMovieFile(int MovieNumber)
{
    tagMovieStruct& m = _MovieStruct[MovieNumber];
    engine::Trace("PE|CreateMovieFile|FileName %s  |Number %d\n", m.FileName, MovieNumber);
    // Whatever stands at the name that is not the unit's own file is made
    // anew, in a folder inside the root.
    const int fd = vek::OpenOwnGivenFile(m.FileName, O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0)
        _Fatal("open(_MovieStruct[MovieNumber].FileName, O_RDWR | O_CREAT, 0666)", __LINE__);
    // The provisional header: the loop puts 42, 43, 44 and 45 at offsets 0, 4, 8 and 12, and the
    // frame count at offset 16 stays zero until WriteHeader runs.
    std::memset(_Header, 0, sizeof _Header);
    for (int i = 0; i < 4; ++i)
        byteorder::PutBe32(_Header + 4 * i, uint32_t(42 + i));
    // After the 32 bytes are written the descriptor stands at offset 32, and MakeUncompressed
    // writes its first frame there without seeking.
    lseek(fd, 0, SEEK_SET);
    if (!wholeio::Write(fd, _Header, sizeof _Header))
        _Fatal("write(sfd, _Header, sizeof(_Header))", __LINE__);
    fsync(fd);
    return fd;
}

// Goes back to offset 0 and replaces the provisional header, so it has to run after the last frame
// is written. The slot's sfd must still be open. A failed write is only traced; the caller gets no
// result.
void WriteHeader(int MovieNumber, int Width, int Height, float Compression, int BytesCaptured, int FieldsCaptured)
{
    tagMovieStruct& m = _MovieStruct[MovieNumber];
    std::memset(_Header, 0, sizeof _Header);
    lseek(m.sfd, 0, SEEK_SET);
    // The fraction is cut off, not rounded: 0.75 is stored as 0.
    const int compression = static_cast<int>(Compression);
    byteorder::PutBe32(_Header, uint32_t(Width));
    byteorder::PutBe32(_Header + 4, uint32_t(Height));
    byteorder::PutBe32(_Header + 8, uint32_t(compression));
    // The file length counts the header too: two frames of 720 x 480 are 2,764,800 bytes, stored
    // as 2,764,832.
    byteorder::PutBe32(_Header + 12, uint32_t(BytesCaptured) + 32u);
    byteorder::PutBe32(_Header + 16, uint32_t(FieldsCaptured));
    engine::Trace(
        "VM|WriteHeader| \nMovieNumber=%d\nWidth      =%d\nHeight     =%d\nCompression=%d\nFile Size  =%d\n"
        "Fields     =%d\n",
        MovieNumber, Width, Height, compression, BytesCaptured + 32, FieldsCaptured);
    if (!wholeio::Write(m.sfd, _Header, sizeof _Header))
        engine::Trace("PE|WriteHeader| write Failed = %d.$\n%s\n", -1, std::strerror(errno));
    fsync(m.sfd);
}

// Takes the number of entries from the slot's OutCount, so that must be final before the call, and
// Index must hold at least as many. Three frames give a file of 12 bytes.
void WriteIndexFile(int MovieNumber, const uint32_t* Index)
{
    const tagMovieStruct& m = _MovieStruct[MovieNumber];
    const int fd = vek::OpenOwnGivenFile(std::string(m.FileName) + ".idx", O_RDWR | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    std::vector<unsigned char> bytes(size_t(m.OutCount) * 4);
    for (int i = 0; i < m.OutCount; ++i)
        byteorder::PutBe32(&bytes[size_t(i) * 4], Index[i]);
    wholeio::Write(fd, bytes.data(), bytes.size());
    fsync(fd);
    close(fd);
}

void InitSingleFrameEncoder()
{
    // _Width and _Height must be set before this call: 720 x 504 gives 1,451,520 bytes.
    _TransferSize = _Height * _Width * 4;
    CreateImageFormat();
    InitVL();
    InitCompression(DM_IC_CODE_DIRECTION_ENCODE, &_vice, &_viceFD);
    InitRecordInBuffer(1);
    InitRecordOutBuffer(_GlobalCompression, 1);
    InitLinearBuffer(1);
    InitGLVLDMBuffers(1);
    InitGL();
}

void MakeUncompressed(const char* Prefix, int FieldCount)
{
    engine::Trace("PE|MakeUncompressed|File = %s Count= %d\n", Prefix, FieldCount);
    // The index holds so many frames; a longer movie is refused whole.
    if (FieldCount > k_iMaxUncompressedFrames) {
        engine::Trace("PE|MakeUncompressed|Count %d is more than the %d frames a movie may hold.$\n", FieldCount,
                      k_iMaxUncompressedFrames);
        return;
    }
    tagImageDefinition definition;
    std::snprintf(definition.FileName, sizeof definition.FileName, "%s", Prefix);
    definition.FileRecord = std::nullopt;  // the frames are named on the command line
    SGIObject element(nullptr, definition);

    InitSingleFrameEncoder();

    tagMovieStruct& m = _MovieStruct[0];
    if (dmBufferAllocate(_inpool, &m.Buffer) != DM_SUCCESS) {
        engine::Trace("PE|MakeUncompressed|%s\n", MovieDmError());
        m.Buffer = nullptr;
        return;
    }
    // The pbuffer draws into the DMbuffer tied to it, so the two are joined before the pbuffer is
    // made current.
    glXAssociateDMPbufferSGIX(_Display, _VideoBufferID, _ImageFormat, m.Buffer);
    VEK_SETUP_CHECK(!glXMakeCurrent(_Display, _VideoBufferID, _Context),
                    "glXMakeCurrent(_Display,_VideoBufferID,_Context)");

    // Set before CreateMovieFile, which takes the name from the slot, as WriteIndexFile does
    // later. The prefix "show" gives "show.mv" and "show.mv.idx".
    std::snprintf(m.FileName, sizeof m.FileName, "%s.mv", Prefix);
    m.FieldCount = FieldCount;
    m.OutCount = 0;
    m.sfd = CreateMovieFile(0);
    int64_t total = 0;
    // Numbering starts at 1 with at least four digits: "show.0001.sgi", and "show.10000.sgi" after
    // 9999.
    for (int i = 1; i <= FieldCount; ++i) {
        char name[160];
        std::snprintf(name, sizeof name, "%s.%04d.sgi", Prefix, i);
        engine::Trace("PE|MakeUncompressed|File = %s\n", name);
        element.GetImage(name);
        // A frame that cannot be loaded ends the movie like a failed write:
        // the file keeps its provisional header and gets no index.
        if (element.mp_RGBA_FieldArray == nullptr) {
            engine::Trace("PE|MakeUncompressed|No frame %s; the movie is not finished.$\n", name);
            element.Kill();
            close(m.sfd);
            return;
        }
        _Width = element.m_xsize;
        _Height = element.m_ysize;
        // Widened before multiplying, so the product is formed in 64 bits. A 720 x 480 picture is
        // 1,382,400 bytes.
        const int64_t length = int64_t(_Width) * _Height * 4;
        dmBufferSetSize(m.Buffer, size_t(length));
        total += length;
        _Indexbuffer[m.OutCount] = uint32_t(length);
        if (!wholeio::Write(m.sfd, element.mp_RGBA_FieldArray, size_t(length))) {
            engine::Trace("PE|MakeUncompressed|write Failed = %d.$\n%s\n", -1, std::strerror(errno));
            element.Kill();
            close(m.sfd);
            return;
        }
        element.Kill();
        // Raised only after the whole frame is written. It is at once the next free place in
        // _Indexbuffer, the length of the index and the frame count in the header.
        ++m.OutCount;
    }
    dmBufferFree(m.Buffer);
    m.Buffer = nullptr;
    WriteIndexFile(0, _Indexbuffer);
    // Flushes the frames before the header is replaced, so real figures do not reach the disk
    // ahead of the pixels they describe.
    fsync(m.sfd);
    WriteHeader(0, _Width, _Height, _GlobalCompression, static_cast<int>(total), m.OutCount);
    close(m.sfd);
}

// ---- Playing

int OpenMovieFile(const char* fname, int& uSize, int& vSize, int& Nfields, int& qf, long*& indexbuffer)
{
    // The name comes from a record: a folder, a FIFO, a link or a movie
    // without its index is refused, and the effect shows nothing. A missing
    // file is told apart in the message.
    vek::UniqueFd fd(OpenNamedMovie(fname));
    if (!fd.valid()) {
        engine::Trace(errno == ENOENT ? "PE|OpenMovieFile|lstat Failed on %s.$\n" : "PE|OpenMovieFile|Open Failed on %s.$\n",
                      fname);
        return -1;
    }
    // Five words are enough: the zeros after them are not needed, and the file length at offset 12
    // is read but not used. The descriptor is left at offset 20, so a reader must first seek to
    // 32, as _ResetMovie does.
    unsigned char header[20];
    if (!wholeio::Read(fd.get(), header, sizeof header)) {
        engine::Trace("PE|OpenMovieFile| read Failed.$\n");
        return -1;
    }
    const int width = int(int32_t(byteorder::GetBe32(header)));
    const int height = int(int32_t(byteorder::GetBe32(header + 4)));
    const int compression = int(int32_t(byteorder::GetBe32(header + 8)));
    // Read as signed, so a word of 0x80000000 or more turns negative and the check below refuses
    // it.
    const int fields = int(int32_t(byteorder::GetBe32(header + 16)));
    // A header the frames cannot follow is refused before anything is
    // allocated from it.
    if (fields < 0 || imagesize::PictureBytes(width, height, 4) < 0) {
        engine::Trace("PE|OpenMovieFile|Bad header in %s: %d x %d, %d frames.$\n", fname, width, height, fields);
        return -1;
    }
    const vek::UniqueFd ifd(OpenNamedMovie(std::string(fname) + ".idx"));
    if (!ifd.valid()) {
        engine::Trace("PE|OpenMovieFile|Open Failed on %s.idx.$\n", fname);
        return -1;
    }
    // The index holds one word a frame, no more and no fewer.
    struct stat ist {};
    // For 300 frames the index must be exactly 1,200 bytes. Checking before the vector is made
    // also ties the allocation to the real size of the file, not to the header's word alone.
    if (fstat(ifd.get(), &ist) != 0 || ist.st_size != int64_t(fields) * 4) {
        engine::Trace("PE|OpenMovieFile|Index %s.idx holds %lld bytes, not %d frames.$\n", fname,
                      static_cast<long long>(ist.st_size), fields);
        return -1;
    }
    std::vector<unsigned char> words(size_t(fields) * 4);
    if (!wholeio::Read(ifd.get(), words.data(), words.size())) {
        engine::Trace("PE|OpenMovieFile| read Failed.$\n");
        return -1;
    }
    // The caller's arguments are first touched here, after the last check, so a refused movie
    // leaves them as they were. The caller frees the array with delete[]; a movie of no frames
    // still gets one, since a non-null Indexbuffer marks a slot as taken.
    indexbuffer = new long[size_t(fields) > 0 ? size_t(fields) : 1];
    for (int i = 0; i < fields; ++i)
        indexbuffer[i] = long(byteorder::GetBe32(&words[size_t(i) * 4]));
    uSize = width;
    vSize = height;
    qf = compression;
    Nfields = fields;
    // Hands the movie's descriptor to the caller; on the earlier returns UniqueFd closes it. The
    // index's descriptor is closed either way.
    return fd.release();
}

// Finds a slot with neither an index nor IsActive set, and fills it only once the movie has
// opened, so a refused movie leaves the slot free.
int LoadMovieStruct(const char* MovieName, int Begin, int End)
{
    int slot = 1;
    while (slot < k_iMovieSlots && (_MovieStruct[slot].Indexbuffer != nullptr || _MovieStruct[slot].IsActive != 0))
        ++slot;
    if (slot == k_iMovieSlots) {
        engine::Trace("PE|LoadMovieStruct|No free movie slot for %s.$\n", MovieName);
        return -1;
    }
    tagMovieStruct& m = _MovieStruct[slot];
    long* index = nullptr;
    int width = 0, height = 0, fields = 0, qf = 0;
    const int fd = OpenMovieFile(MovieName, width, height, fields, qf, index);
    if (fd == -1)
        return -1;
    m.Start = Begin;
    std::snprintf(m.FileName, sizeof m.FileName, "%s", MovieName);
    m.sfd = fd;
    m.Width = width;
    m.Height = height;
    m.FieldCount = fields;
    m.qf = qf;
    m.Indexbuffer = index;
    // An End of 0 means the whole movie: with 300 frames it becomes 300.
    m.End = End != 0 ? End : m.FieldCount;
    // One value for the whole engine: each load overwrites it with the size of the newest movie's
    // frame.
    _TransferSize = m.Height * m.Width * 4;
    return slot;
}

// Does nothing for a slot number out of range or a slot without an index, so a second call on the
// same slot is harmless.
void _CloseMovie(int MovieNumber)
{
    if (!_IsPlaybackSlot(MovieNumber))
        return;
    tagMovieStruct& m = _MovieStruct[MovieNumber];
    if (m.Indexbuffer == nullptr)
        return;  // not an own movie's slot: nothing of it to close
    m.Width = m.Height = m.FieldCount = m.qf = m.End = m.Start = m.OutCount = m.CurrentInCount = 0;
    delete[] m.Indexbuffer;
    m.Indexbuffer = nullptr;
    close(m.sfd);
    // Zero is also the descriptor of standard input; the Indexbuffer test above keeps a repeated
    // call from closing it.
    m.sfd = 0;
}

// Takes any slot number unchecked, so the caller must pass one whose movie is open. A failed seek
// is only traced.
void _ResetMovie(int MovieNumber)
{
    tagMovieStruct& m = _MovieStruct[MovieNumber];
    m.OutCount = 0;
    m.CurrentInCount = 0;
    if (lseek(m.sfd, k_iHeaderBytes, SEEK_SET) != k_iHeaderBytes)
        engine::Trace("PE|_ResetMovie|Error - Movie Number = %d Unable to re-seek\n", MovieNumber);
}

// ---- The pre-render script

void RunPreRender()
{
    engine::Trace("PE|RunPreRender|In.$\n");
    // Puts the engine's buffered text out before anything the script prints.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid != 0)
        return;  // the parent, also when no child could be made
    // The child of a process with threads: only calls that take no lock.
    // The script gets 0 to 2 and nothing else the engine holds.
    vek::CloseOnExecAllButStandard();
    // execv does not search PATH, so the name is looked up in the working folder. It returns only
    // on failure, so the lines after it run only then.
    char script[] = "VROR.start";
    char* const argv[] = {script, nullptr};
    execv(script, argv);
    const std::string failed =
        std::string("PE|RunPreRender|execv().$\n") + std::strerror(errno) + "\nPE|RunPreRender|Fork Failed!\n";
    ssize_t written = write(STDOUT_FILENO, failed.data(), failed.size());
    (void)written;
    // Unlike exit, _exit neither runs the exit handlers nor flushes the stdio buffers copied from
    // the parent.
    _exit(1);
}

void WriteICFrames(void*) {}

// ---- The earlier playback path

int _SetUpMovie(int MovieNumber)
{
    engine::Trace("PE|_SetUpMovie|In.$\n");
    // Must come before the readers start, so that they begin at the first frame with both counters
    // at zero.
    _ResetMovie(MovieNumber);
    PrintAvailDMBuffers(_outpool, _NumViceBuffers, "Output Buffers at reset.");
    PrintAvailDMBuffers(_inpool, _NumViceBuffers, "Input Buffers at reset.");
    CreateMovieReadThreads(MovieNumber);
    engine::Trace("PE|_SetUpMovie|Returns = %d\n", MovieNumber);
    return MovieNumber;
}

// Waits without a time limit for the decoder's next frame. The pointer it returns is good only
// until the next call, which frees the buffer behind it.
unsigned char* _GetNextFrame(int MovieNumber)
{
    tagMovieStruct& m = _MovieStruct[MovieNumber];
    // With End at 10, nine calls give frames, and the tenth finds OutCount at 9 and returns NULL.
    if (m.End == m.OutCount + 1) {
        engine::Trace("Returning NULL %d %d\n", m.OutCount, m.FieldCount);
        return nullptr;
    }
    // The frame of the last call is the consumer's no longer.
    if (m.Buffer != nullptr)
        dmBufferFree(m.Buffer);
    m.Buffer = nullptr;
    // A frame of a stopped feed is dropped: the next one is waited for.
    MVReceived got = MVReceived::Dropped;
    while (got == MVReceived::Dropped) {
        pollfd ready = {_viceFD, POLLIN, 0};
        int n = 0;
        // A signal that interrupts the wait only starts it again; another error ends the process.
        while ((n = poll(&ready, 1, -1)) < 0 && errno == EINTR) {
        }
        if (n < 0) {
            engine::Trace("PE|_GetNextFrame|select Failed = %d\n%s\n", n, std::strerror(errno));
            std::exit(1);
        }
        got = MVReceiveFrame(m.Buffer);
    }
    if (got != MVReceived::Frame) {
        engine::Trace("PE|Readit|dmICReceive Failed = %s\n", MovieDmError());
        std::exit(1);
    }
    // Counted only for a frame handed out, so dropped ones do not bring End nearer.
    ++m.OutCount;
    return static_cast<unsigned char*>(dmBufferMapData(m.Buffer));
}
