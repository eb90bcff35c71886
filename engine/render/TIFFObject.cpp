#include "engine/render/TIFFObject.h"

#include "imageio/TiffRead.h"

#include <cstdio>
#include <fcntl.h>

TIFFObject::TIFFObject(EventList* Parent, tagImageDefinition& ImageDef) : RGBAObject(Parent, ImageDef)
{
    printf("PE|TIFFObject::TIFFObject|In.$\n");
}

void TIFFObject::AddBitMap()
{
    printf("PE|TIFFObject::AddBitMap|In.$\n");
    _ReleasePixelBuffer();
    // The reader's buffer comes from the heap and goes back there.
    // Read only in its folder inside the root.
    mp_RGBA_FieldArray = GetTIFFImage(_ImageFile(m_FileName).Open(O_RDONLY), m_FileName.c_str());
    mp_RGBA_FieldArrayMyMalloc = k_iPixelsFromHeap;
    if (mp_RGBA_FieldArray != nullptr)
        GetXYZ(m_xsize, m_ysize, m_zsize);
    printf("PE|TIFFObject::AddBitMap|DrawImage.$\n");
    RGBAObject::DrawImage();
}
