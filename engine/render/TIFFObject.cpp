#include "engine/render/TIFFObject.h"

#include "imageio/TiffRead.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

TIFFObject::TIFFObject(EventList* Parent, tagImageDefinition& ImageDef) : RGBAObject(Parent, ImageDef)
{
    printf("PE|TIFFObject::TIFFObject|In.$\n");
}

void TIFFObject::AddBitMap()
{
    printf("PE|TIFFObject::AddBitMap|In.$\n");
    _ReleasePixelBuffer();
    // Read only in its folder inside the root.
    const int fd = _ImageFile(m_FileName).Open(O_RDONLY);
    if (_SharePicture(PictureStore::KeyOf(fd, "tiff"))) {
        close(fd);
    } else {
        // The reader's buffer comes from the heap and goes back there; its
        // bytes are taken from the budget before it is allocated.
        int64_t taken = 0;
        uint8_t* pixels = GetTIFFImage(fd, m_FileName.c_str(), [&](uint32_t width, uint32_t length) {
            const int64_t bytes = int64_t(width) * length * 4 + 1;
            if (!PictureStore::Engine().Take(bytes)) {
                printf("  |RGBAObject::GetImage|%s: the pictures held would pass %lld MB: left out.$\n",
                       m_FileName.c_str(), static_cast<long long>(PictureStore::k_lBudgetBytes >> 20));
                return false;
            }
            taken = bytes;
            return true;
        });
        if (pixels != nullptr) {
            _AdoptHeapPixels(pixels, taken);
            GetXYZ(m_xsize, m_ysize, m_zsize);
            _KeepPicture();
        } else if (taken > 0) {
            PictureStore::Engine().Give(taken);
        }
    }
    printf("PE|TIFFObject::AddBitMap|DrawImage.$\n");
    RGBAObject::DrawImage();
}
