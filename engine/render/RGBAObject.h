// The image elements of a layer. RGBAObject draws raw RGBA files (image type
// 3) and is the base of the others: SGIObject (SGI files, type 1), TIFFObject
// (TIFF files, type 2) and VEKImageObject (the unit's plain and compressed
// image files, type 4). An element loads its file when the layer is drawn,
// draws it at its raster position with OpenGL pixel operations (optionally
// over a filled rectangle), and gives its pixels back when it is killed.
//
// Raw RGBA file: a 256-byte text header whose first two numbers are the
// width and the height, then width x height pixels R, G, B, A, bottom row
// first.
//
// Pixel buffers of one video field up to one full frame come from the
// engine's frame-size pool, those of 0x3800 to 0x7000 bytes from its medium
// pool, all others (and all while the pools do not exist) from the heap;
// Kill returns a buffer to where it came from. A file that cannot be loaded
// is reported on standard output and the element draws nothing.
#pragma once

#include "engine/render/Definitions.h"
#include "engine/render/PictureStore.h"
#include "platform/imagesize/ImageSize.h"

#include <GL/gl.h>

#include <cstdint>
#include <memory>
#include <string>

class EventList;
class SgiImage;

// Where a pixel buffer came from (mp_RGBA_FieldArrayMyMalloc).
inline constexpr int32_t k_iPixelsFromHeap = 0;
inline constexpr int32_t k_iPixelsFromBigPool = 1463040;
inline constexpr int32_t k_iPixelsFromMedPool = 28672;

class RGBAObject {
public:
    RGBAObject(EventList* Parent, tagImageDefinition& ImageDef);
    virtual ~RGBAObject();
    RGBAObject(const RGBAObject&) = delete;
    RGBAObject& operator=(const RGBAObject&) = delete;

    // Loads and draws the element into the current GL context: the filled
    // rectangle when a bound is set, then the file when one is named.
    virtual void AddBitMap();
    // Loads the named file (the element's own file name when null).
    virtual void GetImage(const char* name);
    // Draws the loaded pixels at (m_DrawX, m_DrawY); nothing when none.
    virtual void DrawImage();
    // Draws the filled rectangle of the bound size at (m_DrawX, m_DrawY).
    virtual void FillColor();
    // Gives the pixel buffer back to where it came from and drops the file name.
    virtual void Kill();
    // Does nothing.
    virtual void ModifyElement(int, int, int, int);

    EventList* m_ParentList = nullptr;
    int32_t m_xsize = 0;
    int32_t m_ysize = 0;
    int32_t m_zsize = 0;
    float m_DrawX = 0.0f;
    float m_DrawY = 0.0f;
    float m_ZoomX = 1.0f;
    float m_ZoomY = 1.0f;
    float m_Alpha = -1.0f;
    SgiImage* m_image = nullptr;
    std::string m_FileName;
    // The path record the file name is read under; none for a name from
    // the command line.
    std::optional<vek::PathRecordId> m_FileRecord = vek::PathRecordId::StyleFile;
    int32_t m_BlendType = 0;
    float m_BlendFactor = 0.0f;
    unsigned char* mp_RGBA_FieldArray = nullptr;
    int32_t mp_RGBA_FieldArrayMyMalloc = k_iPixelsFromHeap;
    float m_FillRed = 0.0f;
    float m_FillGrn = 0.0f;
    float m_FillBlu = 0.0f;
    float m_FillAlp = 0.0f;
    float m_BoundWidth = 0.0f;
    float m_BoundHeight = 0.0f;
    int32_t m_PixelFormat = GL_RGBA;

private:
    // The decoded picture mp_RGBA_FieldArray points into, when it came
    // through _TakePixelBuffer, _AdoptHeapPixels or _SharePicture.
    std::shared_ptr<PictureStore::Picture> m_Picture;
    std::string m_PictureKey;

protected:
    // The largest pixel buffer an element takes: the largest picture of
    // every reader (platform/imagesize) as RGBA pixels; a file that asks for
    // more is refused.
    static constexpr int64_t k_lMaxPixelBytes = imagesize::k_lMaxPixels * 4;

    // Takes a buffer of bytes for the pixels by the pool rule (or from the
    // heap alone), zero-filled when it comes from the heap, within the
    // engine's budget of decoded pictures (PictureStore); false when none
    // can be had, the budget would be passed (with a line naming the file)
    // or the size is out of range.
    bool _TakePixelBuffer(int64_t bytes, bool heapOnly = false);
    // Takes pixels of bytes from the heap that a reader allocated, whose
    // bytes the budget already gave.
    void _AdoptHeapPixels(unsigned char* pixels, int64_t bytes);
    // Gives the pixel buffer back to its source (a shared picture: to the
    // elements still holding it).
    void _ReleasePixelBuffer();
    // The picture another element holds of the same file read the same way
    // (key from PictureStore::KeyOf; empty: none shared): its pixels and
    // size taken, and true. Otherwise the key is kept for _KeepPicture.
    bool _SharePicture(const std::string& key);
    // Offers the pixels just read whole, of m_xsize x m_ysize x m_zsize, to
    // the elements that read the same file after this one.
    void _KeepPicture();
    // The named file held by its folder: a record's value checked for reading
    // under the record's row, or a name from the command line (which may be
    // relative to the working folder) as NamedFile takes it.
    vek::NamedFile _ImageFile(const std::string& name) const;
    // Blending by m_BlendType (2 constant colour, 1 source alpha, -1 off
    // unless keepOnMinusOne, others left as they are) and the alpha test
    // when m_Alpha is 0 or more.
    void _BeginDraw(bool keepOnMinusOne = false) const;
    // Alpha test and blending off.
    static void _EndDraw();
    // Draws m_xsize x m_ysize pixels of format at the raster position with
    // the element's zoom, blending and alpha test.
    void _DrawPixels(GLenum format) const;
};
