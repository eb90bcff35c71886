#include "engine/movie/MovieRecord.h"

#include "engine/base/EngineGlobals.h"
#include "engine/base/EngineRecordAccess.h"
#include "engine/base/EngineTrace.h"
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
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

bool MVCreateMovie(const char* MovieName)
{
    tagMovieStruct& m = _MovieStruct[0];
    MVCloseMovie(0);
    std::snprintf(m.FileName, sizeof m.FileName, "%s", MovieName);
    m.image.frameRate = k_dFrameRate;
    m.Format = 3;
    // The name comes from a command: whatever stands there that is not the
    // unit's own file is made anew before anything is written.
    m.MovieFd = vek::OpenOwnFile(vek::FixedPath(MovieName), O_RDWR | O_TRUNC | O_CLOEXEC, 0644);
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

bool MVRecordList(const char* MovieName)
{
    tagMovieStruct& m = _MovieStruct[0];
    bool ok = MVCreateMovie(MovieName);
    if (_VideoFlag == 2)
        BeginTransfer();
    // Every field is tried; one that fails makes the movie a failure (and
    // after a failed send or receive nothing more is tried).
    while (ok && m.OutCount != m.FieldCount && _ExitFlag == 0)
        ok = _RecordField(m);
    AwaitKillSequence();
    if (_ExitFlag != 0 && m.OutCount != m.FieldCount)
        ok = false;
    // Ended, the preview's transfer can begin again with the next recording.
    if (_VideoFlag == 2)
        vlEndTransfer(_Svr, _OutPath);
    _MainEventList->KillFrame();
    return MVCloseMovie(0) && ok;
}

bool MVRecordMovie(const char* MovieName, int /*Fields*/, float /*Compression*/, const char* ProductName)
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
    if (ProductName != nullptr && ProductName[0] != '\0') {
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
        if (m.FieldCount <= 0) {
            engine::Trace("PE|RecordMovie|%s gave no fields: nothing recorded.$\n", ProductName);
            _MainEventList->KillFrame();
            return false;
        }
    }
    return MVRecordList(MovieName);
}

int RecordProductMovie(const char* ProductName, const char* TargetPath, const char* StampKey)
{
    // The temporary movie lies beside the target (same file system, so the
    // rename is one step) under a name nobody else can have.
    const std::string target = TargetPath;
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string pattern = folder + "/." + base + ".XXXXXX";
    std::string real = vek::FixedPath(pattern);
    const int fd = mkstemp(&real[0]);
    if (fd < 0) {
        engine::Trace("PE|RecordProductMovie|mkstemp failed in %s: %s.$\n", folder.c_str(), std::strerror(errno));
        return 0;
    }
    // Movies are read by every engine: the permissions of a created movie.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0644 & ~mask);
    close(fd);
    pattern.replace(pattern.size() - 6, 6, real.substr(real.size() - 6));
    if (!MVRecordMovie(pattern.c_str(), 0, 0.0f, ProductName)) {
        engine::Trace("PE|RecordProductMovie|Recording %s failed; %s is kept.$\n", ProductName, TargetPath);
        unlink(real.c_str());
        return 0;
    }
    engine::Trace("k_RENDER|doing a rename(%s, %s)\n", pattern.c_str(), TargetPath);
    if (rename(real.c_str(), vek::FixedPath(TargetPath).c_str()) != 0) {
        engine::Trace("PE|RecordProductMovie|rename to %s failed: %s.$\n", TargetPath, std::strerror(errno));
        unlink(real.c_str());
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
