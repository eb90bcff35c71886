// The animation effect: one picture per field inside a layer, from a
// numbered series of SGI image files, one of the engine's own uncompressed
// movies or a compressed movie, shown through one image element over the
// layer's own image.
#pragma once

#include "engine/render/DVEObject.h"
#include "engine/render/Definitions.h"

#include <cstdint>

class SGIObject;

struct tagImageList {
    char FileName[k_iDefFileNameSize] = {};
    SGIObject* Image = nullptr;
};

class AnimateDVE : public DVEObject {
public:
    static constexpr int k_iMaxImages = 30;
    // Source kinds (IMGT of the image part); any other is an SGI series.
    static constexpr unsigned char k_cOwnMovie = 3;
    static constexpr unsigned char k_cCompressedMovie = 4;

    AnimateDVE(EventList* ParentList, LayerObject* Layer, tagDVEDefinition& DVEDef, int LayerBegin, int LayerEnd);
    ~AnimateDVE() override;
    void Init() override;
    int Animate(int CurrentField, Display* ExDisplay, unsigned char* FieldData, GLXDrawable Drawable,
                GLXContext Context) override;
    // Loads picture m_DVEObjCurrentImage into the image element.
    void GetNextImage();
    void FillImageList() {}

    int32_t m_DVEObjCurrentImage = 1;
    int32_t m_TotalImages = 0;
    tagImageList m_DVEObjImageList[k_iMaxImages];
    char m_FileName[k_iDefFileNameSize] = {};
    tagImageDefinition m_ImageDef;
    unsigned char m_DataType = 0;
    int32_t m_MovieNumber = -1;

private:
    void _Open();
    // Takes back from the element pixels that belong to the decoder, so that
    // the element never frees them.
    void _DetachDecoderPixels();
    void _ReadOwnFrame();
    int64_t m_lFilePosition = 0;
};
