// An image element for SGI image files of 3 or 4 channels (image type 1);
// the engine's movies also use it alone to load the numbered frames of a movie,
// and the animation effect to draw frames in the pixel format it sets.
#pragma once

#include "engine/render/RGBAObject.h"

class SGIObject : public RGBAObject {
public:
    SGIObject(EventList* Parent, tagImageDefinition& ImageDef);
    // Kills the element and brings the file systems up to date.
    ~SGIObject() override;

    // Loads the named file (which becomes the element's file name; its own
    // when null) as RGBA pixels, rows from the bottom, alpha 255 for three
    // channels.
    void GetImage(const char* name) override;
    // Draws the pixels in m_PixelFormat; nothing while none are loaded.
    void DrawImage() override;
};
