#include "engine/movie/MovieRecord.h"

#include "engine/base/EngineGlobals.h"
#include "engine/base/EngineRecordAccess.h"
#include "engine/base/EngineTrace.h"
#include "engine/base/TimeLine.h"
#include "engine/core/MediaPools.h"
#include "engine/movie/MovieTable.h"
#include "engine/core/ShareGroup.h"
#include "engine/core/VideoPaths.h"
#include "engine/product/ProductLoader.h"
#include "engine/render/EventList.h"
#include "engine/render/RenderLog.h"
#include "engine/satrad/SatRadMaps.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekClock.h"
#include "foundation/core/VekPaths.h"
#include "foundation/difaccess/DIFAccess.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

DMbuffer m_RecBeginDMBuffer = nullptr;
DMbuffer m_RecConversionDMBuffer = nullptr;

namespace {

int FirstTime = 1;

// A movie's image track: 29.97 frames a second on a time scale of 2997.
constexpr double k_dFrameRate = 29.97;

void _Bind(DMbuffer buffer)
{
    VEK_SETUP_CHECK(!glXAssociateDMPbufferSGIX(_Display, _VideoBufferID, _ImageFormat, buffer),
                    "glXAssociateDMPbufferSGIX(_Display, _VideoBufferID, _ImageFormat, m_RecBeginDMBuffer)");
    VEK_SETUP_CHECK(!glXMakeCurrent(_Display, _VideoBufferID, _Context),
                    "glXMakeCurrent(_Display,_VideoBufferID,_Context)");
}

// Renders, compresses and stores one field; false when the field could not
// be sent to the compressor or its frame not received or stored.
bool _RecordField(tagMovieStruct& m)
{
    _Bind(m_RecBeginDMBuffer);
    _MainEventList->ExecuteListItem(_Display, _VideoBufferID, _Context, m_RecBeginDMBuffer);
    if (_VideoFlag == 2)
        VideoOut(&m_RecBeginDMBuffer);
    _Bind(m_RecBeginDMBuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, _Width, _Height, GL_RGBA, GL_UNSIGNED_BYTE, dmBufferMapData(m_RecConversionDMBuffer));
    glFinish();
    if (dmICSend(_vice, m_RecConversionDMBuffer, 0, nullptr) != DM_SUCCESS) {
        engine::Trace("PE|WriteICFrames|%s\n", MovieDmError());
        return false;
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(_viceFD, &readable);
    int n = 0;
    while ((n = select(_viceFD + 1, &readable, nullptr, nullptr, nullptr)) < 0 && errno == EINTR) {
    }
    if (n < 0) {
        engine::Trace("PE|RecordMovie|select Failed = %d.$\n", n);
        std::perror("select");
        return false;
    }
    DMbuffer compressed = nullptr;
    if (dmICReceive(_vice, &compressed) != DM_SUCCESS) {
        // The converter refused the frame: the movie would lack it.
        engine::Trace("PE|RecordMovie|dmICReceive(_vice, &compressedBuffer) %s\n", MovieDmError());
        return false;
    }
    bool stored =
        m.RecordHandle != nullptr &&
        m.RecordHandle->InsertImage(m.OutCount, static_cast<const unsigned char*>(dmBufferMapData(compressed)),
                                    dmBufferGetSize(compressed));
    if (stored && m.MovieFdOpen != 0)
        fsync(m.MovieFd);
    if (!stored)
        engine::Trace("PE|RecordMovie| mvInsertCompressedImage failed\n");
    dmBufferFree(compressed);
    ++m.OutCount;
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    NapTicks(0);
    return stored;
}

// Whether the fields still to record, at the size of those recorded so far,
// fit the space left on the movie's file system: a recording stops before
// it would fill the disk, not once it has.
bool _RestFitsDisk(const tagMovieStruct& m)
{
    struct stat file {};
    struct statvfs disk {};
    if (m.MovieFdOpen == 0 || m.OutCount <= 0 || fstat(m.MovieFd, &file) != 0 || fstatvfs(m.MovieFd, &disk) != 0)
        return true;
    const double perField = double(file.st_size) / m.OutCount;
    const double rest = perField * (m.FieldCount - m.OutCount);
    const double room = double(disk.f_bavail) * double(disk.f_frsize);
    if (rest <= room)
        return true;
    engine::Trace("PE|RecordMovie|%s: %d more fields of some %.0f bytes each would not fit the %.0f bytes left on "
                  "its disk: recording stopped.$\n",
                  m.FileName, m.FieldCount - m.OutCount, perField, room);
    return false;
}

}  // namespace

void MVRecordMovieInit()
{
    if (FirstTime == 0)
        return;
    FirstTime = 0;
    m_RecBeginDMBuffer = nullptr;
    m_RecConversionDMBuffer = nullptr;
    _Width = 720;
    _Height = 480;
    CreateImageFormat();
    if (_VideoFlag == 2) {
        engine::Trace("WARNING: _VideoFlag == VIDEO_OUT,   calling InitVL()\n");
        InitVL();
        // The preview's path: every recording begins its transfer.
        InitOutputVideoNode();
    }
    InitCompression(DM_IC_CODE_DIRECTION_DECODE, &decompressor_vice, &decompressor_Icfd);
    InitDecompressorOutDMBuffers(2, decompressor_vice, &decompressor_outpool, &decompressor_outpoolfd,
                                 DM_IMAGE_PACKING_RGBA, DM_IMAGE_BOTTOM_TO_TOP);
    InitDecompressorInDMBuffers(2, decompressor_vice, &decompressor_inpool, &decompressor_inpoolfd);
    InitCompression(DM_IC_CODE_DIRECTION_ENCODE, &_vice, &_viceFD);
    InitRecordInBuffer(1);
    InitRecordOutBuffer(_GlobalCompression, 1);
    InitLinearBuffer(1);
    if (_VideoFlag == 2) {
        _TransferSize = _Height * _Width * 4;
        InitGLVLDMBuffers(1);
    }
    InitGL();
    OpenEngineRecordAccess("MVRecordMovie|", "_DIFAccess allready valid");
    if (_MainEventList != nullptr) {
        engine::Trace("_MainEventList allready valid\n");
    } else {
        _MainEventList = new EventList();
        engine::Trace("new EventList() done\n");
    }
    _MainEventList->Init(720, 480, 1, 3, 1);
    if (dmBufferAllocate(_inpool, &m_RecBeginDMBuffer) != DM_SUCCESS) {
        engine::Trace("PE|RecordMovie|dmBufferAllocate _inpool|%s\n", MovieDmError());
        m_RecBeginDMBuffer = nullptr;
        return;
    }
    NapTicks(10);
    if (dmBufferAllocate(_readpool, &m_RecConversionDMBuffer) == DM_SUCCESS) {
        NapTicks(10);
    } else {
        engine::Trace("PE|RecordMovie|dmBufferAllocate _readpool|%s\n", MovieDmError());
        m_RecConversionDMBuffer = nullptr;
    }
}

bool MVCreateMovie(int iMovieFd, const char* MovieName)
{
    tagMovieStruct& m = _MovieStruct[0];
    MVCloseMovie(0);
    std::snprintf(m.FileName, sizeof m.FileName, "%s", MovieName);
    m.image.frameRate = k_dFrameRate;
    m.Format = 3;
    m.MovieFd = iMovieFd;
    if (m.MovieFd < 0) {
        engine::Trace("PE|MVCreateMovie| open failed for %s\n", MovieName);
        m.MovieFdOpen = 0;
    } else {
        m.MovieFdOpen = 1;
    }
    m.image.timeScale = static_cast<int>(m.image.frameRate * 100 + 0.5);
    m.image.width = _Width;
    m.image.height = _Height;
    m.image.pixelAspect = 1.095f;
    m.image.orientation = DM_IMAGE_TOP_TO_BOTTOM;
    m.image.interlacing = DM_IMAGE_NONINTERLACED;
    m.LoopMode = 1;
    m.RecordHandle = new vek::movie::MovieWriter();
    const vek::movie::ImageTrackFormat format{_Width, _Height, static_cast<uint32_t>(m.image.timeScale), 100};
    if (!m.RecordHandle->Begin(m.MovieFdOpen != 0 ? m.MovieFd : -1, format, vek::movie::AudioTrackFormat{})) {
        engine::Trace("PE|MVCreateMovie| mvCreateFD failed.\nPE|MVCreateMovie|mvAddTrack  failed.\n");
        return false;
    }
    m.ImageTrack = 1;
    return true;
}

bool MVRecordList(int iMovieFd, const char* MovieName)
{
    tagMovieStruct& m = _MovieStruct[0];
    bool ok = MVCreateMovie(iMovieFd, MovieName);
    if (_VideoFlag == 2)
        BeginTransfer();
    // Every field is tried; one that fails makes the movie a failure (and
    // after a failed send or receive nothing more is tried).
    while (ok && m.OutCount != m.FieldCount && _ExitFlag == 0)
        ok = _RecordField(m) && _RestFitsDisk(m);
    AwaitKillSequence();
    if (_ExitFlag != 0 && m.OutCount != m.FieldCount)
        ok = false;
    // Ended, the preview's transfer can begin again with the next recording.
    if (_VideoFlag == 2)
        vlEndTransfer(_Svr, _OutPath);
    _MainEventList->KillFrame();
    return MVCloseMovie(0) && ok;
}

namespace {

// Sets slot 0 up and loads the product into the display list for a
// recording; false, with the frame released and a message, when there is
// nothing to record (no fields) or more than any flavour could play.
bool _LoadRecording(const char* ProductName)
{
    MVRecordMovieInit();
    if (m_RecBeginDMBuffer == nullptr || m_RecConversionDMBuffer == nullptr)
        return false;
    tagMovieStruct& m = _MovieStruct[0];
    _MainEventList->LockList();
    _MainEventList->MakeFrame();
    _MainEventList->KillAll();
    _MainEventList->SetDrawingFrame();
    MVSetUpMovie(0);
    if (ProductName == nullptr || ProductName[0] == '\0')
        return true;
    auto* loader = new ProductLoader();
    loader->LoadMasterFonts();
    char kind[8];
    if (std::strcmp(ProductName, "SAT") == 0) {
        std::snprintf(kind, sizeof kind, "sat");
        m.FieldCount = SatRadMaps(kind, 1);
    } else if (std::strcmp(ProductName, "RAD") == 0) {
        std::snprintf(kind, sizeof kind, "rad");
        m.FieldCount = SatRadMaps(kind, 1);
    } else if (std::strcmp(ProductName, "RAD2") == 0) {
        std::snprintf(kind, sizeof kind, "rad");
        m.FieldCount = SatRadMaps(kind, 2);
    } else {
        loader->SetProduct(ProductName);
        m.FieldCount = loader->LoadProduct(0, 0);
    }
    delete loader;
    _MainEventList->UnLockList(m.FieldCount);
    // No flavour plays longer than the longest time line, so no longer
    // movie is recorded.
    const bool bNone = m.FieldCount <= 0;
    if (!bNone && m.FieldCount <= engine::k_iMaxTimeLineFrames)
        return true;
    if (bNone)
        engine::Trace("PE|RecordMovie|%s gave no fields: nothing recorded.$\n", ProductName);
    else
        engine::Trace("PE|RecordMovie|%s gave %d fields, more than the longest time line of %d: nothing "
                      "recorded.$\n",
                      ProductName, m.FieldCount, engine::k_iMaxTimeLineFrames);
    _MainEventList->KillFrame();
    return false;
}

}  // namespace

bool MVRecordMovie(const char* MovieName, int /*Fields*/, float /*Compression*/, const char* ProductName)
{
    // Nothing is made at the name before the product gave fields to record.
    if (!_LoadRecording(ProductName))
        return false;
    // The name comes from a command: whatever stands there that is not the
    // unit's own file is made anew before anything is written.
    const int iFd = vek::OpenOwnGivenFile(MovieName != nullptr ? MovieName : "", O_RDWR | O_TRUNC | O_CLOEXEC, 0644);
    if (iFd < 0) {
        engine::Trace("PE|MVCreateMovie| open failed for %s\n", MovieName);
        _MainEventList->KillFrame();
        return false;
    }
    return MVRecordList(iFd, MovieName);
}

bool MVRecordMovieInto(int iMovieFd, const char* MovieName, const char* ProductName)
{
    vek::UniqueFd movie(iMovieFd);
    if (!_LoadRecording(ProductName))
        return false;
    return MVRecordList(movie.release(), MovieName);
}

int OpenMovieTarget(const vek::WriteName& Target, std::string& refusal)
{
    const std::string leaf = Target.Leaf();
    vek::UniqueFd folder(vek::OpenOutsideFileFolder(Target));
    struct stat st {};
    if (leaf.size() <= 3 || leaf.compare(leaf.size() - 3, 3, ".mv") != 0)
        refusal = "a movie's name ends in .mv";
    else if (!folder.valid() || !vek::IsMovieFolder(folder.get()))
        refusal = "movies are kept only in /movies, /zdn/movies and /zdn/product";
    else if (fstatat(folder.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        refusal = "a folder stands at its name";
    else
        return folder.release();
    return -1;
}

bool MovieModificationTime(const vek::WriteName& Target, time_t& mtime)
{
    std::string refusal;
    const vek::UniqueFd folder(OpenMovieTarget(Target, refusal));
    struct stat st {};
    if (!folder.valid() || fstatat(folder.get(), Target.Leaf().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
        return false;
    mtime = st.st_mtime;
    return true;
}

namespace {

// Gives the recorded file without a name (O_TMPFILE) a name in the folder
// that nobody else can have: 64 bits from the kernel's random source, so no
// neighbour can plant a file at it beforehand (a name taken all the same is
// tried again with new bits); empty when that failed.
std::string _NameRecording(int iFolder, int iFd, const std::string& leaf)
{
    const std::string proc = "/proc/self/fd/" + std::to_string(iFd);
    for (int iTry = 0; iTry < 16; ++iTry) {
        uint64_t ullBits = 0;
        if (getrandom(&ullBits, sizeof ullBits, 0) != static_cast<ssize_t>(sizeof ullBits))
            break;
        char szSuffix[24];
        std::snprintf(szSuffix, sizeof szSuffix, ".%016llx", static_cast<unsigned long long>(ullBits));
        const std::string name = "." + leaf + szSuffix;
        // Linking a descriptor by itself needs a privilege; its entry in
        // /proc does not.
        if (linkat(iFd, "", iFolder, name.c_str(), AT_EMPTY_PATH) == 0 ||
            linkat(AT_FDCWD, proc.c_str(), iFolder, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return name;
        if (errno != EEXIST)
            break;
    }
    return std::string();
}

}  // namespace

int RecordProductMovie(const char* ProductName, const vek::WriteName& Target, const char* StampKey)
{
    const char* TargetPath = Target.System().c_str();
    std::string refusal;
    const vek::UniqueFd folder(OpenMovieTarget(Target, refusal));
    if (!folder.valid()) {
        engine::Trace("PE|RecordProductMovie|refusing the movie %s: %s; nothing recorded.$\n", TargetPath,
                      refusal.c_str());
        return 0;
    }
    // The recording goes into a file without a name in the target's folder
    // (same file system, so the rename is one step): a recording cut short,
    // even by the end of the process, leaves nothing behind. Movies are read
    // by every engine: the permissions of a created movie.
    const vek::UniqueFd recording(openat(folder.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0644));
    if (!recording.valid()) {
        engine::Trace("PE|RecordProductMovie|no recording file in the folder of %s: %s.$\n", TargetPath,
                      std::strerror(errno));
        return 0;
    }
    if (!MVRecordMovieInto(fcntl(recording.get(), F_DUPFD_CLOEXEC, 0), TargetPath, ProductName)) {
        engine::Trace("PE|RecordProductMovie|Recording %s failed; %s is kept.$\n", ProductName, TargetPath);
        return 0;
    }
    const std::string leaf = Target.Leaf();
    const std::string named = _NameRecording(folder.get(), recording.get(), leaf);
    engine::Trace("k_RENDER|doing a rename(%s, %s)\n", named.c_str(), TargetPath);
    // Whatever stands at the target is replaced, never written through.
    if (named.empty() || renameat(folder.get(), named.c_str(), folder.get(), leaf.c_str()) != 0) {
        engine::Trace("PE|RecordProductMovie|rename to %s failed: %s.$\n", TargetPath, std::strerror(errno));
        if (!named.empty())
            unlinkat(folder.get(), named.c_str(), 0);
        return 0;
    }
    if (StampKey != nullptr) {
        char value[32];
        std::snprintf(value, sizeof value, "%d", static_cast<int>(vek::Now()));
        engine::Trace("setting DifName %s = %s\n", StampKey, value);
        if (_DIFAccess == nullptr || _DIFAccess->Update(StampKey, value) != 1)
            return 0;
    }
    return 1;
}
