// Loads raw RGBA pictures and draws them with OpenGL pixel operations, and lends its buffer and
// drawing steps to the derived elements. AddBitMap fills the bound rectangle first; then GetImage
// opens the file, asks PictureStore for a picture already decoded, and otherwise checks the
// header, takes a buffer and reads into it, and DrawImage puts the result on the frame. The
// drawing uses the bare pointer mp_RGBA_FieldArray, while m_Picture, when set, owns those pixels,
// so the two change together. A loader calls _SharePicture before it decodes and _KeepPicture once
// the size fields are set.
#define GL_GLEXT_PROTOTYPES 1
#include "engine/render/RGBAObject.h"

#include "platform/bytes/ClaimedSize.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekPaths.h"
#include "engine/base/MyMalloc.h"
#include "imageio/TextHeader.h"

#include <GL/glext.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int k_iHeaderSize = 256;
constexpr int k_iMaxHeaderNumbers = 16;
constexpr size_t k_iReadBlock = 4096;

// Repeats a read that a signal interrupted, so callers see data, end of file (0) or an error
// (negative). It may still return fewer bytes than asked for.
ssize_t ReadSome(int fd, void* buffer, size_t count)
{
    ssize_t got;
    do {
        got = read(fd, buffer, count);
    } while (got < 0 && errno == EINTR);
    return got;
}

}  // namespace

// FileName is a fixed array that may be full to its last byte, so strnlen bounds the copy where no
// terminator stands.
RGBAObject::RGBAObject(EventList* Parent, tagImageDefinition& ImageDef)
    : m_ParentList(Parent), m_DrawX(static_cast<float>(ImageDef.XCoord)), m_DrawY(static_cast<float>(ImageDef.YCoord)),
      m_ZoomX(ImageDef.ZoomX), m_ZoomY(ImageDef.ZoomY), m_Alpha(ImageDef.Alpha),
      m_FileName(ImageDef.FileName, strnlen(ImageDef.FileName, sizeof ImageDef.FileName)),
      m_FileRecord(ImageDef.FileRecord),
      m_BlendType(ImageDef.BlendType), m_BlendFactor(ImageDef.BlendFactor), m_FillRed(ImageDef.FillRed),
      m_FillGrn(ImageDef.FillGrn), m_FillBlu(ImageDef.FillBlu), m_FillAlp(ImageDef.FillAlp),
      m_BoundWidth(ImageDef.BoundWidth), m_BoundHeight(ImageDef.BoundHeight)
{
}

RGBAObject::~RGBAObject() { RGBAObject::Kill(); }

vek::NamedFile RGBAObject::_ImageFile(const std::string& name) const
{
    return m_FileRecord ? vek::RecordFileAs(*m_FileRecord, name) : vek::NamedFile::OfGivenName(name);
}

void RGBAObject::AddBitMap()
{
    if (m_BoundWidth != 0.0f || m_BoundHeight != 0.0f)
        FillColor();
    if (!m_FileName.empty()) {
        // An override of GetImage may assign m_FileName, so the argument points into a copy that
        // stays valid through the call.
        const std::string name = m_FileName;
        GetImage(name.c_str());
        DrawImage();
    }
}

void RGBAObject::GetImage(const char* name)
{
    const std::string file = name != nullptr ? name : m_FileName;
    // Only a plain file inside the root is read.
    int fd = _ImageFile(file).Open(O_RDONLY);
    if (fd < 0) {
        printf("  |RGBAObject::GetImage|Bad image file name: %s.$\n", file.c_str());
        return;
    }
    if (_SharePicture(PictureStore::KeyOf(fd, "raw"))) {
        close(fd);
        return;
    }
    // The extra byte stays zero, so a header that fills all 256 bytes still ends as a string.
    char header[k_iHeaderSize + 1] = {};
    ssize_t got = ReadSome(fd, header, k_iHeaderSize);
    int numbers[k_iMaxHeaderNumbers] = {};
    int count = got > 0 ? ReadHeaderNumbers(header, static_cast<int>(got), numbers, k_iMaxHeaderNumbers) : 0;
    // A header without a usable width and height is a bad header too, and
    // so is one whose pixels the file does not hold: nothing is allocated
    // for what is not there.
    if (got <= 0 || count < 2 || numbers[0] <= 0 || numbers[1] <= 0 ||
        imagesize::PictureBytes(numbers[0], numbers[1], 4) < 0 ||
        !vek::ClaimFits(uint64_t(numbers[0]) * uint64_t(numbers[1]), 4, vek::BytesLeftFrom(fd, k_iHeaderSize))) {
        printf("  |RGBAObject::GetImage|Bad Header Read-%s.$\n", file.c_str());
        close(fd);
        return;
    }
    if (mp_RGBA_FieldArray != nullptr) {
        printf("PE|RGBAObject::GetImage|mp_RGBA_FieldArray in not NULL. MEMORY LEAK!!!!!!!!!!!!!!!!!\n");
        _ReleasePixelBuffer();
    }
    const size_t bytes = size_t(numbers[0]) * size_t(numbers[1]) * 4;
    if (!_TakePixelBuffer(static_cast<int64_t>(bytes))) {
        printf("  |RGBAObject::GetImage|No Memory for Image..$\n");
        close(fd);
        return;
    }
    m_xsize = numbers[0];
    m_ysize = numbers[1];
    m_zsize = 4;
    // A read may stop short, so done counts what arrived. A 100 x 50 picture is 20000 bytes: with
    // full reads, four blocks of 4096 and one of 3616.
    size_t done = 0;
    while (done < bytes) {
        got = ReadSome(fd, mp_RGBA_FieldArray + done, std::min(k_iReadBlock, bytes - done));
        if (got <= 0) {
            printf("  |RGBAObject::GetImage|Bad File Read-%s.$\n", file.c_str());
            break;
        }
        done += static_cast<size_t>(got);
    }
    // A file cut while it is read leaves the rest transparent black.
    memset(mp_RGBA_FieldArray + done, 0, bytes - done);
    close(fd);
    _KeepPicture();
}

void RGBAObject::DrawImage() { _DrawPixels(GL_RGBA); }

// The alpha test of _BeginDraw holds for the rectangle too: with m_Alpha at 0.5, a fill alpha of
// 0.4 draws nothing.
void RGBAObject::FillColor()
{
    _BeginDraw();
    glColor4f(m_FillRed, m_FillGrn, m_FillBlu, m_FillAlp);
    glRectf(m_DrawX, m_DrawY, m_DrawX + m_BoundWidth, m_DrawY + m_BoundHeight);
    _EndDraw();
}

void RGBAObject::Kill()
{
    _ReleasePixelBuffer();
    m_FileName.clear();
}

void RGBAObject::ModifyElement(int, int, int, int) {}

// The budget is charged before the buffer is allocated and refunded if that fails. Once the
// Picture exists, its end returns both pixels and bytes, so no caller gives them back by hand.
bool RGBAObject::_TakePixelBuffer(int64_t bytes, bool heapOnly)
{
    if (bytes <= 0 || bytes > k_lMaxPixelBytes)
        return false;
    if (!PictureStore::Engine().Take(bytes)) {
        printf("  |RGBAObject::GetImage|%s: the pictures held would pass %lld MB: left out.$\n", m_FileName.c_str(),
               static_cast<long long>(PictureStore::k_lBudgetBytes >> 20));
        return false;
    }
    int32_t source = k_iPixelsFromHeap;
    unsigned char* pixels = TakeSizedBuffer(bytes, source, heapOnly);
    if (pixels == nullptr) {
        PictureStore::Engine().Give(bytes);
        return false;
    }
    m_Picture = std::make_shared<PictureStore::Picture>(pixels, source, bytes);
    mp_RGBA_FieldArray = pixels;
    mp_RGBA_FieldArrayMyMalloc = source;
    return true;
}

// The bytes must be the amount taken from the budget, since the Picture gives back that many. The
// release before it already leaves the source field at heap.
void RGBAObject::_AdoptHeapPixels(unsigned char* pixels, int64_t bytes)
{
    _ReleasePixelBuffer();
    m_Picture = std::make_shared<PictureStore::Picture>(pixels, k_iPixelsFromHeap, bytes);
    mp_RGBA_FieldArray = pixels;
}

void RGBAObject::_ReleasePixelBuffer()
{
    // Pixels an effect set without a picture go back as they came.
    if (m_Picture == nullptr)
        GiveSizedBuffer(mp_RGBA_FieldArray, mp_RGBA_FieldArrayMyMalloc);
    m_Picture.reset();
    mp_RGBA_FieldArray = nullptr;
    mp_RGBA_FieldArrayMyMalloc = k_iPixelsFromHeap;
}

bool RGBAObject::_SharePicture(const std::string& key)
{
    // Stored before the lookup, so that a miss leaves the key ready for _KeepPicture.
    m_PictureKey = key;
    std::shared_ptr<PictureStore::Picture> held = key.empty() ? nullptr : PictureStore::Engine().Find(key);
    if (held == nullptr)
        return false;
    _ReleasePixelBuffer();
    m_Picture = std::move(held);
    mp_RGBA_FieldArray = m_Picture->pixels;
    m_xsize = m_Picture->width;
    m_ysize = m_Picture->height;
    m_zsize = m_Picture->depth;
    printf("  |RGBAObject::GetImage|%s: the picture held already is shared.$\n", m_FileName.c_str());
    return true;
}

void RGBAObject::_KeepPicture()
{
    if (m_Picture == nullptr || m_PictureKey.empty())
        return;
    // The size goes in before the picture is offered, because _SharePicture copies it from there
    // into the next element.
    m_Picture->width = m_xsize;
    m_Picture->height = m_ysize;
    m_Picture->depth = m_zsize;
    PictureStore::Engine().Keep(m_PictureKey, m_Picture);
}

// Type 2 mixes by the constant factor: at 0.25 the frame keeps three quarters of its colour and
// takes one quarter of the picture's. An m_Alpha of 0 drops just the fully transparent pixels; a
// negative one leaves the alpha test as it is.
void RGBAObject::_BeginDraw(bool keepOnMinusOne) const
{
    if (m_BlendType == 2) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_CONSTANT_COLOR, GL_ONE_MINUS_CONSTANT_COLOR);
        glBlendColor(m_BlendFactor, m_BlendFactor, m_BlendFactor, m_BlendFactor);
    } else if (m_BlendType == 1) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    } else if (m_BlendType == -1 && !keepOnMinusOne) {
        glDisable(GL_BLEND);
    }
    if (m_Alpha >= 0.0f) {
        glEnable(GL_ALPHA_TEST);
        glAlphaFunc(GL_GREATER, m_Alpha);
    }
}

void RGBAObject::_EndDraw()
{
    // Blending ends off whatever it was before, so with a type such as 0 a picture drawn after the
    // rectangle is not blended.
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_BLEND);
}

void RGBAObject::_DrawPixels(GLenum format) const
{
    if (mp_RGBA_FieldArray == nullptr)
        return;
    _BeginDraw();
    // If this point falls outside the clip volume, the raster position is invalid and glDrawPixels
    // draws nothing.
    glRasterPos2f(m_DrawX, m_DrawY);
    const bool zoomed = m_ZoomX != 1.0f || m_ZoomY != 1.0f;
    if (zoomed)
        glPixelZoom(m_ZoomX, m_ZoomY);
    glDrawPixels(m_xsize, m_ysize, format, GL_UNSIGNED_BYTE, mp_RGBA_FieldArray);
    if (zoomed)
        glPixelZoom(1.0f, 1.0f);
    _EndDraw();
}
