// An image element for TIFF files (image type 2), read whole through the
// TIFF reader; drawn without a filled rectangle.
#pragma once

#include "engine/render/RGBAObject.h"

class TIFFObject : public RGBAObject {
public:
    TIFFObject(EventList* Parent, tagImageDefinition& ImageDef);

    // Reads the element's TIFF file and draws it.
    void AddBitMap() override;
};
