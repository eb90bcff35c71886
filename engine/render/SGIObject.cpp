/*
 * Decodes SGI files into RGBA pixels for the drawing steps of the base class. GetImage looks for a
 * shared picture first; on a miss it opens the file as m_image, takes a buffer, interleaves the
 * separate channel rows and offers the result to later elements. The image handle lives just for
 * that call, while the pixels stay until the element is killed or loads again.
 */
#include "engine/render/SGIObject.h"

#include "foundation/core/VekPaths.h"
#include "platform/sgiimage/SgiImage.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

SGIObject::SGIObject(EventList* Parent, tagImageDefinition& ImageDef) : RGBAObject(Parent, ImageDef) {}

SGIObject::~SGIObject()
{
    Kill();
    sync();
}

void SGIObject::GetImage(const char* name)
{
    if (name != nullptr) {
        // The copy keeps the assignment sound even when name points into m_FileName itself.
        const std::string copy = name;
        m_FileName = copy;
    }
    const char* file = m_FileName.c_str();
    // Only a plain file inside the root is read.
    const int fd = _ImageFile(m_FileName).Open(O_RDONLY);
    if (_SharePicture(PictureStore::KeyOf(fd, "sgi"))) {
        close(fd);
        return;
    }
    m_image = SgiImage::OpenReadFd(fd);
    if (m_image == nullptr) {
        printf("  |SGIObject::GetImage|Bad image file name: %s.$\n", file);
        return;
    }
    const int width = m_image->XSize();
    const int height = m_image->YSize();
    const int channels = m_image->ZSize();
    // From here on, each way out closes the image and clears m_image, so no stale handle is left
    // in the element.
    if (channels != 3 && channels != 4) {
        printf("  |SGIObject::GetImage|Not a 3 or 4 byte RGB(A) image: %s.$\n", file);
        iclose(m_image);
        m_image = nullptr;
        return;
    }
    if (mp_RGBA_FieldArray != nullptr) {
        printf("SGIObject::GetImage| ERROR mp_RGBA_FieldArray not NULL. MEMORY LEAK !!!!!!!!!!!\n");
        _ReleasePixelBuffer();
    }
    if (!_TakePixelBuffer(int64_t(width) * height * 4)) {
        printf("  |SGIObject::GetImage|m_f1Frame.$\n");
        iclose(m_image);
        m_image = nullptr;
        return;
    }
    m_xsize = width;
    m_ysize = height;
    m_zsize = channels;
    // Row buffers as wide as the picture, so any width the file has fits.
    std::vector<unsigned short> rows[4];
    // The 255 is the alpha of a 3-channel file: getrow never fills rows[3] there, so the value
    // lasts through all rows.
    for (std::vector<unsigned short>& row : rows)
        row.assign(static_cast<size_t>(width), 255);
    for (int y = 0; y < height; ++y) {
        bool good = true;
        for (int z = 0; z < channels; ++z)
            good = getrow(m_image, rows[z].data(), static_cast<unsigned>(y), static_cast<unsigned>(z)) == 0 && good;
        // Each row's start is computed afresh, so a bad row cannot shift the ones after it. At
        // width 100, row 2 starts at byte 800.
        unsigned char* out = mp_RGBA_FieldArray + size_t(y) * size_t(width) * 4;
        if (!good) {
            // A row that cannot be read draws as transparent black.
            printf("  |SGIObject::GetImage|Bad row %d in image file: %s.$\n", y, file);
            std::fill(out, out + size_t(width) * 4, 0);
            continue;
        }
        for (int x = 0; x < width; ++x) {
            *out++ = static_cast<unsigned char>(rows[0][x]);
            *out++ = static_cast<unsigned char>(rows[1][x]);
            *out++ = static_cast<unsigned char>(rows[2][x]);
            *out++ = static_cast<unsigned char>(rows[3][x]);
        }
    }
    iflush(m_image);
    iclose(m_image);
    m_image = nullptr;
    _KeepPicture();
}

void SGIObject::DrawImage()
{
    if (m_xsize == 0)
        return;
    _DrawPixels(static_cast<GLenum>(m_PixelFormat));
}
