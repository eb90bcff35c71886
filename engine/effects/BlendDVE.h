// The blend and motion effects: the fade through black, the dissolve of a
// layer over what lies below it, the slide of a layer onto its resting row,
// and the bar that grows to a value and prints it.
#pragma once

#include "engine/render/DVEObject.h"

// Takes the picture down to black, then brings the layer up out of black.
class FadeDVEIn : public DVEObject {
public:
    FadeDVEIn(EventList* ParentList, LayerObject* Layer, tagDVEDefinition& DVEDef, int LayerBegin, int LayerEnd);
    ~FadeDVEIn() override;
    // Allocates the black frame the fade blends.
    void Init() override;
    int Animate(int CurrentField, Display* ExDisplay, unsigned char* FieldData, GLXDrawable Drawable,
                GLXContext Context) override;

    // Blends a few pixels with the constant colour both ways, as the fade
    // and the dissolve do, with the alpha test and dithering on and off, each
    // side a power of two or not (a DVERehearsal).
    static void Rehearse(EventList& List, Display* ExDisplay, GLXDrawable Drawable, GLXContext Context);

    int32_t mid = 0;               // half the span in fields
    unsigned char switchFade = 0;  // 0 fading to black, 1 fading the layer in
};

// Blends the layer in over what lies below it.
class DissolveDVE : public DVEObject {
public:
    DissolveDVE(EventList* ParentList, LayerObject* Layer, tagDVEDefinition& DVEDef, int LayerBegin, int LayerEnd);
    ~DissolveDVE() override;
    int Animate(int CurrentField, Display* ExDisplay, unsigned char* FieldData, GLXDrawable Drawable,
                GLXContext Context) override;
};

// Slides the layer down a pixel a field onto its resting row.
class MoveDVE : public DVEObject {
public:
    MoveDVE(EventList* ParentList, LayerObject* Layer, tagDVEDefinition& DVEDef, int LayerBegin, int LayerEnd);
    ~MoveDVE() override;
    void Init() override;
    int Animate(int CurrentField, Display* ExDisplay, unsigned char* FieldData, GLXDrawable Drawable,
                GLXContext Context) override;

    int32_t m_OriginalY = 0;
    int32_t m_MoveY = 0;
};

// A coloured bar that grows to a value, then the value beside it. The older
// configuration's bar is always horizontal from x 300, in fixed greys, and
// slides its layer into place as the slide does.
class ScaleDVE : public DVEObject {
public:
    ScaleDVE(EventList* ParentList, LayerObject* Layer, tagDVEDefinition& DVEDef, int LayerBegin, int LayerEnd);
    ~ScaleDVE() override;
    int Animate(int CurrentField, Display* ExDisplay, unsigned char* FieldData, GLXDrawable Drawable,
                GLXContext Context) override;
    // Draws a small bar with its shadow, edge and label, with the alpha test
    // and dithering on and off (a DVERehearsal).
    static void Rehearse(EventList& List, Display* ExDisplay, GLXDrawable Drawable, GLXContext Context);

    int32_t m_StartX = 0, m_StartY = 0;
    int32_t m_Value = 0;
    float m_AnimIncrement = 0.0f;
    int32_t m_CurrentStep = 0;
    int32_t m_StepCount = 0;
    int32_t m_Style = 0;
    int32_t m_ShowValue = 0, m_ShowShadow = 0;
    float m_BarAlpha = 0.0f, m_BarRed = 0.0f, m_BarGreen = 0.0f, m_BarBlue = 0.0f;
    // The older configuration's slide of the layer.
    int32_t m_OriginalY = 0;
    int32_t m_MoveY = 0;

private:
    void _DrawLabel(const char* label, float x, float y, float red, float green, float blue, float alpha) const;
    // The current bar; the older one.
    void _DrawBar();
    void _DrawOlderBar();
};
