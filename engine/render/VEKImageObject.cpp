// Loads a rectangle of a VEK image file, in the plain or the compressed format, into the pixel
// buffer of the base class and puts it on the frame with glDrawPixels. AddBitMap runs GetImage and
// then DrawImage; the two meet in mp_RGBA_FieldArray and in the sub-rectangle and depth members.
// GetImage first tries to share a picture that is already decoded; otherwise it picks a reader by
// the file's format and hands it to _Load as two callbacks. DrawImage draws nothing while no
// pixels are held, so loading must come first.
#define GL_GLEXT_PROTOTYPES 1
#include "engine/render/VEKImageObject.h"

#include "foundation/core/PlainFiles.h"
#include "imageio/CompressedVEKIO3.h"
#include "imageio/VekIO.h"

#include <GL/glext.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The blur: a 4 x 4 box whose every weight is 1/18, applied as a 2-D
// convolution that keeps only the positions where the box lies wholly
// inside the picture, so the result is 3 pixels narrower and lower.
constexpr int k_iBlurSize = 4;
// Sixteen weights of 1/18 add up to 16/18, so the blur also darkens: an even area of 255 sums to
// 4080 and comes out as (4080 + 9) / 18 = 227.
constexpr int k_iBlurDivisor = 18;

// A side under 4 pixels gives an output side of 0 and an empty vector. The caller must draw with
// outWidth and outHeight, not with the size it passed in.
std::vector<unsigned char> Blurred(const unsigned char* pixels, int width, int height, int bytesPerPixel, int& outWidth,
                                   int& outHeight)
{
    outWidth = std::max(0, width - (k_iBlurSize - 1));
    outHeight = std::max(0, height - (k_iBlurSize - 1));
    std::vector<unsigned char> out(size_t(outWidth) * size_t(outHeight) * size_t(bytesPerPixel));
    const size_t rowBytes = size_t(width) * size_t(bytesPerPixel);
    unsigned char* o = out.data();
    for (int y = 0; y < outHeight; ++y)
        for (int x = 0; x < outWidth; ++x)
            for (int c = 0; c < bytesPerPixel; ++c) {
                int sum = 0;
                for (int n = 0; n < k_iBlurSize; ++n) {
                    // p is channel c of the box's leftmost pixel in row y + n. Stepping it by
                    // bytesPerPixel keeps the sum within that channel, and since x ends at width -
                    // 4, the last column read is width - 1.
                    const unsigned char* p = pixels + size_t(y + n) * rowBytes + size_t(x) * size_t(bytesPerPixel) + c;
                    for (int m = 0; m < k_iBlurSize; ++m)
                        sum += p[size_t(m) * size_t(bytesPerPixel)];
                }
                *o++ = static_cast<unsigned char>((sum + k_iBlurDivisor / 2) / k_iBlurDivisor);
            }
    return out;
}

}  // namespace

// The rectangle is taken over as the definition gives it, unchecked; _FitSubRect adjusts it once a
// file's size is known.
VEKImageObject::VEKImageObject(EventList* Parent, tagImageDefinition& ImageDef)
    : RGBAObject(Parent, ImageDef), m_iBlurIt(ImageDef.BlurIt), m_iSubXCoord(ImageDef.SubXCoord),
      m_iSubYCoord(ImageDef.SubYCoord), m_iSubWidth(ImageDef.SubWidth), m_iSubHeight(ImageDef.SubHeight)
{
    printf("VEKImageObject::VEKImageObject|In\n");
    printf("  |VEKImageObject::VEKImageObject|IN.$\n");
}

void VEKImageObject::AddBitMap()
{
    printf("VEKImageObject::AddBitMap|\n");
    const std::string name = m_FileName;
    GetImage(name.c_str());
    DrawImage();
}

void VEKImageObject::GetImage(const char* name)
{
    // The file is read only in its folder inside the root, and messages keep
    // the system's name.
    const std::string systemName = name != nullptr ? name : m_FileName;
    const vek::NamedFile named = _ImageFile(systemName);
    const vek::DiskPath file = named.Path();
    // The same file cut out the same way is decoded once while an element
    // holds it.
    {
        const int fd = named.Open(O_RDONLY);
        // The key holds the rectangle as asked for, before _FitSubRect changes it, because two
        // cuts of one file have different pixels. A rectangle of all zeros gives "vek:0,0,0,0".
        const std::string key =
            PictureStore::KeyOf(fd, "vek:" + std::to_string(m_iSubXCoord) + "," + std::to_string(m_iSubYCoord) + "," +
                                        std::to_string(m_iSubWidth) + "," + std::to_string(m_iSubHeight));
        if (fd >= 0)
            close(fd);
        if (_SharePicture(key)) {
            // DrawImage goes by these members and not by the base class's sizes, so a shared
            // picture has to fill them just as _Load does.
            m_iSubWidth = m_xsize;
            m_iSubHeight = m_ysize;
            m_iDepth = m_zsize;
            return;
        }
    }
    m_iImgFmtID = m_ImgFmt.GetImageFormat(file);
    printf("VEKImageObject::GetImage| m_iImgFmtID =%d | FileName=[%s]\n", m_iImgFmtID, systemName.c_str());
    if (m_iImgFmtID == ImageFormat::k_iVek) {
        VekIO reader(file);
        const ReadTexts texts = {
            "VEKImageObject::GetImage(): Reading VEK image file. ",
            "VEKImageObject::GetImage| FORMAT_VEK ERROR mp_RGBA_FieldArray not NULL. MEMORY LEAK !!!!!!!!!!!",
            "VEKImageObject::GetImage| FORMAT_VEK mp_RGBA_FieldArray = ",
            "  |VEKImageObject::GetImage|Corrupt Image file: ", true};
        _Load(
            systemName.c_str(), texts,
            [&](int& width, int& height, int& depth) {
                int fourth = 0;
                if (reader.GetHeaderInfo(width, height, depth, fourth) == 0)
                    return false;
                depth = depth == 3 ? 3 : 4;  // what the reader delivers per pixel
                return true;
            },
            [&](int x, int y, int w, int h, unsigned char* buffer) { return reader.GetRect(x, y, w, h, buffer) == 1; });
    } else if (m_iImgFmtID == ImageFormat::k_iVekC3) {
        CompressedVEKIO3 reader(file);
        const ReadTexts texts = {
            "VEKImageObject::GetImage(): Reading VEKC3 image file. ",
            "VEKImageObject::GetImage| FORMAT_VEKC3 ERROR mp_RGBA_FieldArray not NULL. MEMORY LEAK !!!!!!!!!!!",
            "VEKImageObject::GetImage| CompressedVEKIO3 mp_RGBA_FieldArray = ",
            "  |VEKImageObject::GetImage|Corrupt for Image file: ", false};
        _Load(
            systemName.c_str(), texts,
            [&](int& width, int& height, int& depth) {
                int byteFormat = 0, orientation = 0;
                return reader.GetHeaderInfo(width, height, depth, byteFormat, orientation) != 0;
            },
            [&](int x, int y, int w, int h, unsigned char* buffer) {
                int depth = 0;
                return reader.GetRect(x, y, w, h, buffer, depth) == 1;
            });
    } else {
        printf("VEKImageObject::GetImage() File: %s is not a VEK image.\n", systemName.c_str());
    }
}

// The order matters: the header is read before held pixels are released, so a bad header leaves
// them in place, and the rectangle is fitted before its size is used for the buffer.
template <class Header, class Rect>
void VEKImageObject::_Load(const char* systemName, const ReadTexts& texts, Header header, Rect rect)
{
    printf("%s\n", texts.reading);
    int width = 0, height = 0, depth = 0;
    if (!header(width, height, depth)) {
        printf("VEKImageObject::GetImage(): Bad VEK file: %s\n", systemName);
        return;
    }
    if (mp_RGBA_FieldArray != nullptr) {
        printf("%s\n", texts.held);
        _ReleasePixelBuffer();
    }
    _FitSubRect(width, height);
    m_iDepth = depth;
    // The size is worked out in 64 bits, because width times height times depth can pass what an
    // int holds.
    if (!_TakePixelBuffer(int64_t(m_iSubWidth) * m_iSubHeight * depth, true)) {
        printf("  |VEKImageObject::GetImage|No Memory for Image..$ %s\n", systemName);
        return;
    }
    printf("%s%p\n", texts.buffer, static_cast<void*>(mp_RGBA_FieldArray));
    if (!rect(m_iSubXCoord, m_iSubYCoord, m_iSubWidth, m_iSubHeight, mp_RGBA_FieldArray)) {
        if (texts.bracketed)
            printf("%s[%s]\n", texts.corrupt, systemName);
        else
            printf("%s.$ %s\n", texts.corrupt, systemName);
        // Partly read pixels are dropped, so that no half-filled rectangle is drawn after a
        // corrupt file.
        _ReleasePixelBuffer();
        return;
    }
    m_xsize = m_iSubWidth;
    m_ysize = m_iSubHeight;
    m_zsize = depth;
    // Reached only when the whole rectangle has been read and its sizes are stored.
    _KeepPicture();
    printf("VEKImageObject::GetImage(): Reading VEK image file: Done.\n");
}

void VEKImageObject::_FitSubRect(int width, int height)
{
    // The sides are capped first, so the upper bounds given to std::clamp below cannot be
    // negative. In a picture 720 wide, a rectangle 200 wide at 600 is moved to 520.
    m_iSubWidth = m_iSubWidth > 0 ? std::min(m_iSubWidth, width) : width;
    m_iSubHeight = m_iSubHeight > 0 ? std::min(m_iSubHeight, height) : height;
    m_iSubXCoord = std::clamp(m_iSubXCoord, 0, width - m_iSubWidth);
    m_iSubYCoord = std::clamp(m_iSubYCoord, 0, height - m_iSubHeight);
}

void VEKImageObject::DrawImage()
{
    if (mp_RGBA_FieldArray == nullptr)
        return;
    printf("VEKImageObject::DrawImage(): Drawing image now:%s\n", m_FileName.c_str());
    _BeginDraw(true);
    const GLenum format = m_iDepth == 3 ? GL_RGB : GL_RGBA;
    int width = m_iSubWidth, height = m_iSubHeight;
    const unsigned char* pixels = mp_RGBA_FieldArray;
    // Declared outside the branch because pixels may point into it until glDrawPixels has run.
    std::vector<unsigned char> blurred;
    if (m_iBlurIt != 0) {
        blurred = Blurred(mp_RGBA_FieldArray, m_iSubWidth, m_iSubHeight, m_iDepth == 3 ? 3 : 4, width, height);
        pixels = blurred.data();
    }
    glRasterPos2f(m_DrawX, m_DrawY);
    printf("m_iSubXCoord : %d\n", m_iSubXCoord);
    printf("m_iSubYCoord : %d\n", m_iSubYCoord);
    printf(" m_iSubWidth : %d\n", m_iSubWidth);
    printf("m_iSubHeight : %d\n", m_iSubHeight);
    // The blur turns a side under 4 pixels into 0. Nothing is put then, but _EndDraw still has to
    // follow _BeginDraw.
    if (width > 0 && height > 0)
        glDrawPixels(width, height, format, GL_UNSIGNED_BYTE, pixels);
    _EndDraw();
}
