#define GL_GLEXT_PROTOTYPES 1
#include "engine/effects/BlendDVE.h"

#include "engine/base/EngineConfiguration.h"
#include "engine/render/EventList.h"
#include "engine/render/LayerObject.h"
#include "foundation/core/NumberText.h"
#include "foundation/core/RecordNumbers.h"
#include "foundation/fonts/ObjFnt.h"

#include <GL/glext.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* k_szLabelFill = "/zdn/fonts/AkzidenzGroteskBE-Cn.mf";
constexpr const char* k_szLabelOutline = "/zdn/fonts/AkzidenzGroteskBE-Cn.of";

// The bar's corners, held to the drawing range; the sums of the bar's
// geometry are formed in 64 bits.
int BarCorner(int64_t value)
{
    return static_cast<int>(std::clamp<int64_t>(value, k_iMinDrawCoordinate, k_iMaxDrawCoordinate));
}

// The older configuration's bar: from x 300 to at most x 600, growing by a
// thirtieth of its value a field unless its effect ends before field 15.
constexpr int k_iOlderBarLeft = 300;
constexpr int k_iOlderBarRight = 600;
constexpr float k_fOlderBarSteps = 30.0f;
constexpr int k_iOlderBarAtOnce = 15;
constexpr float k_fOlderShadowGrey = 0.2f, k_fOlderShadowAlpha = 0.3f;
constexpr float k_fOlderBarGrey = 0.89f, k_fOlderBarAlpha = 0.8f;
constexpr float k_fOlderLabelGrey = 0.05f;

// Fields from first to last, at least 1 and at most what an int holds.
int32_t SpanOf(int first, int last)
{
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t(last) - first + 1, 1, INT32_MAX));
}

// Blending with the constant colour (alpha, alpha, alpha, alpha).
void BlendConstant(float alpha, GLenum source, GLenum destination)
{
    glEnable(GL_BLEND);
    glBlendColor(alpha, alpha, alpha, alpha);
    glBlendFunc(source, destination);
}

// Draws an image of the layer's size at the frame's origin, cut to the
// display list's frame so that a layer larger than the frame never reads
// past a frame-sized buffer.
void DrawAtOrigin(const LayerObject& layer, const unsigned char* pixels, int bufferWidth, int bufferHeight)
{
    const int width = std::min(layer.m_LayerWidth, bufferWidth);
    const int height = std::min(layer.m_LayerHeight, bufferHeight);
    if (pixels == nullptr || width <= 0 || height <= 0)
        return;
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, bufferWidth);
    glRasterPos2i(0, 0);
    glDrawPixels(width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glPopClientAttrib();
}

// Slides a layer onto its resting row (its draw Y when the slide first ran):
// at the slide's first field it is set 4 rows per active layer, less 16,
// above it, then it comes down a pixel a field until it lies one below it.
// A resting row beyond the drawing range is held to it, with a message.
void SlideLayer(LayerObject& layer, const EventList& list, int field, int begin, int end, int32_t& initFlag,
                int32_t& originalY, int32_t& moveY, const char* who)
{
    if (initFlag == 0) {
        initFlag = 1;
        if (!vek::TruncateInRange(layer.m_DrawY, k_iMinDrawCoordinate, k_iMaxDrawCoordinate, originalY))
            printf("PE|%s::Animate|layer row %.0f lies beyond the drawing range: %d taken.$\n", who,
                   static_cast<double>(layer.m_DrawY), originalY);
    }
    if (field == begin) {
        moveY = originalY;
        layer.m_DrawY = static_cast<float>(originalY + 4 * int64_t(list.m_CurrentLayer) - 16);
    }
    if (field >= begin && field <= end && static_cast<float>(moveY) <= layer.m_DrawY)
        layer.m_DrawY -= 1.0f;
}

// Draws in each state the puts before an effect may leave: the alpha test
// off or on, dithering on (a context's first field) or off (after a put);
// each from the GL state as it was, which it is left in.
template <class Draw>
void WithEachPutState(const Draw& draw)
{
    for (bool dither : {true, false})
        for (bool test : {false, true}) {
            glPushAttrib(GL_ALL_ATTRIB_BITS);
            if (dither)
                glEnable(GL_DITHER);
            else
                glDisable(GL_DITHER);
            if (test) {
                glEnable(GL_ALPHA_TEST);
                glAlphaFunc(GL_GREATER, 0.0f);
            } else {
                glDisable(GL_ALPHA_TEST);
            }
            draw();
            glPopAttrib();
        }
}

}  // namespace

// Fade.

FadeDVEIn::FadeDVEIn(EventList* ParentList, LayerObject* Layer, tagDVEDefinition& DVEDef, int LayerBegin, int LayerEnd)
    : DVEObject(ParentList, Layer, DVEDef, LayerBegin, LayerEnd)
{
}

FadeDVEIn::~FadeDVEIn() = default;

void FadeDVEIn::Init()
{
    const size_t size = static_cast<size_t>(m_ParentList->m_Width) * static_cast<size_t>(m_ParentList->m_Height) * 4;
    m_BlackBuffer = std::make_unique<unsigned char[]>(size);
    printf("  |FadeDVEIn::Init|%zu.$\n", size);
}

int FadeDVEIn::Animate(int field, Display*, unsigned char*, GLXDrawable, GLXContext)
{
    if (field == m_DVE_Begin) {
        mid = (m_DVE_End - m_DVE_Begin) / 2;
        switchFade = 0;
    }
    // A span shorter than two fields has no half to fade through: the layer
    // is shown at once (and the step is never a division by zero).
    if (mid > 0) {
        m_Alpha = static_cast<float>(static_cast<double>(m_Alpha) + 1.0 / mid);
        if (m_Alpha > 1.0f) {
            switchFade = 1;
            m_Alpha = 0.0f;
        }
    }
    if (field < m_DVE_Begin || field > m_DVE_End || mid <= 0) {
        m_Alpha = 0.0f;
        switchFade = 0;
        m_Ret = 1;
        return 1;
    }
    if (switchFade == 0) {
        BlendConstant(m_Alpha, GL_CONSTANT_COLOR, GL_ONE_MINUS_CONSTANT_COLOR);
        m_Ret = 2;
    } else {
        BlendConstant(m_Alpha, GL_ONE_MINUS_CONSTANT_COLOR, GL_CONSTANT_COLOR);
        m_Ret = 1;
    }
    DrawAtOrigin(*m_Layer, m_BlackBuffer.get(), m_ParentList->m_Width, m_ParentList->m_Height);
    glDisable(GL_BLEND);
    return m_Ret;
}

void FadeDVEIn::Rehearse(EventList&, Display*, GLXDrawable, GLXContext)
{
    // Sides of 2 and 3 pixels: the renderer's code differs with whether each
    // side of a block is a power of two, not with its size.
    constexpr int k_aSides[][2] = {{2, 2}, {3, 3}, {2, 3}, {3, 2}};
    const unsigned char pixels[3 * 3 * 4] = {};
    LayerObject layer(nullptr, 0);
    WithEachPutState([&] {
        for (const auto& side : k_aSides) {
            layer.m_LayerWidth = side[0];
            layer.m_LayerHeight = side[1];
            // Toward black, then the layer up out of it (the dissolve's way).
            BlendConstant(0.5f, GL_CONSTANT_COLOR, GL_ONE_MINUS_CONSTANT_COLOR);
            DrawAtOrigin(layer, pixels, side[0], side[1]);
            BlendConstant(0.5f, GL_ONE_MINUS_CONSTANT_COLOR, GL_CONSTANT_COLOR);
            DrawAtOrigin(layer, pixels, side[0], side[1]);
        }
    });
}

// Dissolve.

DissolveDVE::DissolveDVE(EventList* ParentList, LayerObject* Layer, tagDVEDefinition& DVEDef, int LayerBegin,
                         int LayerEnd)
    : DVEObject(ParentList, Layer, DVEDef, LayerBegin, LayerEnd)
{
    m_BlackBuffer.reset();
    m_Alpha = 0.0f;
    m_Ret = 2;
}

DissolveDVE::~DissolveDVE() = default;

int DissolveDVE::Animate(int field, Display*, unsigned char* FieldData, GLXDrawable, GLXContext)
{
    // A dissolve of no span shows the layer at full strength at once.
    const int span = m_DVE_End - m_DVE_Begin;
    if (span > 0)
        m_Alpha = static_cast<float>(static_cast<double>(m_Alpha) + 1.0 / span);
    else
        m_Alpha = 1.0f;
    if (field < m_DVE_Begin || field > m_DVE_End) {
        m_Alpha = 0.0f;
        m_Ret = 1;
        return 1;
    }
    // A layer drawn live keeps no image: nothing to blend.
    BlendConstant(m_Alpha, GL_CONSTANT_COLOR, GL_ONE_MINUS_CONSTANT_COLOR);
    DrawAtOrigin(*m_Layer, FieldData, m_Layer->m_LayerWidth, m_Layer->m_LayerHeight);
    glDisable(GL_BLEND);
    m_Ret = field < m_DVE_End ? 2 : 1;
    return 2;
}

// Slide.

MoveDVE::MoveDVE(EventList* ParentList, LayerObject* Layer, tagDVEDefinition& DVEDef, int LayerBegin, int LayerEnd)
    : DVEObject(ParentList, Layer, DVEDef, LayerBegin, LayerEnd)
{
    printf("PE|MoveDVE::MoveDVE|In.$\n");
    m_Ret = 1;
}

MoveDVE::~MoveDVE() = default;

void MoveDVE::Init() { printf("PE|MoveDVE::Init|In.$\n"); }

int MoveDVE::Animate(int field, Display*, unsigned char*, GLXDrawable, GLXContext)
{
    SlideLayer(*m_Layer, *m_ParentList, field, m_DVE_Begin, m_DVE_End, m_InitFlag, m_OriginalY, m_MoveY, "MoveDVE");
    if (engine::k_bOlderEngine && field == m_DVE_Begin) {
        OpenFieldBlock("MoveDVE", field);
        printf("  |m_MoveY       = %d\n", m_MoveY);
        printf("  |m_OriginalY   = %d\n", m_OriginalY);
        printf("  |Layers        = %d\n", m_ParentList->m_CurrentLayer);
        printf("  |m_TotalFields = %d\n", m_ParentList->m_TotalFields.load());
        CloseFieldBlock();
    }
    m_Ret = 1;
    return 1;
}

// Bar.

ScaleDVE::ScaleDVE(EventList* ParentList, LayerObject* Layer, tagDVEDefinition& DVEDef, int LayerBegin, int LayerEnd)
    : DVEObject(ParentList, Layer, DVEDef, LayerBegin, LayerEnd), m_StartX(BarCorner(DVEDef.ImageDef.XCoord)),
      m_StartY(BarCorner(DVEDef.ImageDef.YCoord)),
      m_Value(DVEDef.TextDefinition.String != nullptr ? vek::RecordInt(vek::k_rnBarValue, DVEDef.TextDefinition.String)
                                                      : 0),
      m_Style(DVEDef.Style), m_BarAlpha(DVEDef.ImageDef.FillAlp), m_BarRed(DVEDef.ImageDef.FillRed),
      m_BarGreen(DVEDef.ImageDef.FillGrn), m_BarBlue(DVEDef.ImageDef.FillBlu)
{
    if (m_StartX != DVEDef.ImageDef.XCoord || m_StartY != DVEDef.ImageDef.YCoord)
        printf("PE|ScaleDVE::ScaleDVE|bar origin (%d, %d) lies beyond the drawing range: (%d, %d) taken.$\n",
               DVEDef.ImageDef.XCoord, DVEDef.ImageDef.YCoord, m_StartX, m_StartY);
    m_Ret = 1;
    if constexpr (engine::k_bOlderEngine) {
        // Always horizontal from x 300, a thirtieth of the value a field.
        m_StartX = k_iOlderBarLeft;
        m_Style = 0;
        m_ShowValue = m_ShowShadow = 1;
        m_StepCount = m_DVE_End < k_iOlderBarAtOnce ? 0 : INT32_MAX;
        m_AnimIncrement = static_cast<float>(m_Value) / k_fOlderBarSteps;
        return;
    }
    // The bar's full length: end - start, without forming the ends.
    int64_t extent = m_Value;
    if (m_Style != 1) {
        m_ShowValue = m_ShowShadow = 1;
        extent = std::min<int64_t>(m_Value, int64_t(Layer->m_LayerWidth) - 50);
    }
    m_StepCount = std::min(SpanOf(DVEDef.InLayerBegin, DVEDef.InLayerEnd), SpanOf(LayerBegin, LayerEnd));
    m_AnimIncrement = static_cast<float>(extent) / static_cast<float>(m_StepCount);
}

ScaleDVE::~ScaleDVE() = default;

void ScaleDVE::_DrawLabel(const char* label, float x, float y, float red, float green, float blue, float alpha) const
{
    glColor4f(red, green, blue, alpha);
    const std::pair<const char*, float> passes[] = {{k_szLabelFill, 1.0f}, {k_szLabelOutline, 0.5f}};
    for (const auto& [fontFile, lineWidth] : passes) {
        glPushMatrix();
        glLineWidth(lineWidth);
        glTranslatef(x, y, 0.0f);
        FontLock lock;
        if (fontname(fontFile) != nullptr) {
            fontsetsize(35.0f, 35.0f);
            fontshow(label);
        }
        glPopMatrix();
    }
}

int ScaleDVE::Animate(int field, Display*, unsigned char*, GLXDrawable, GLXContext)
{
    if constexpr (engine::k_bOlderEngine) {
        SlideLayer(*m_Layer, *m_ParentList, field, m_DVE_Begin, m_DVE_End, m_InitFlag, m_OriginalY, m_MoveY,
                   "ScaleDVE");
        _DrawOlderBar();
    } else {
        _DrawBar();
    }
    m_Ret = 1;
    return 1;
}

void ScaleDVE::Rehearse(EventList& List, Display* ExDisplay, GLXDrawable Drawable, GLXContext Context)
{
    // A bar of 9 drawn whole at once (a window of one field): its shadow,
    // bar and edge, then its label; then again, as a bar drawn after a label
    // (which leaves the lines smooth).
    char value[] = "9";
    tagDVEDefinition def;
    def.TextDefinition.String = value;
    def.ImageDef.FillRed = def.ImageDef.FillAlp = 1.0f;
    LayerObject layer(nullptr, 0);
    layer.m_LayerWidth = 60;
    layer.m_LayerHeight = 10;
    WithEachPutState([&] {
        ScaleDVE bar(&List, &layer, def, 0, 0);
        bar.Animate(0, ExDisplay, nullptr, Drawable, Context);
        bar.Animate(0, ExDisplay, nullptr, Drawable, Context);
    });
}

void ScaleDVE::_DrawOlderBar()
{
    // Every value draws: the bar stays between x 300 and x 600, a value of 0
    // or less leaving it empty beside its label.
    const int full = std::clamp(m_Value, 0, k_iOlderBarRight - k_iOlderBarLeft);
    // m_StepCount 0: drawn complete at once; else it grows until it is.
    int length = full;
    if (m_StepCount != 0) {
        if (m_CurrentStep < m_StepCount)
            ++m_CurrentStep;
        vek::TruncateInRange(static_cast<float>(m_CurrentStep) * m_AnimIncrement + 0.5f, 0, full, length);
        if (length == full)
            m_StepCount = m_CurrentStep;
    }
    char label[16];
    snprintf(label, sizeof(label), "%d", m_Value);
    glPushMatrix();
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    const int64_t h = m_Layer->m_LayerHeight, y = m_StartY;
    const int x0 = m_StartX, x1 = m_StartX + length;
    if (h > 5) {
        glColor4f(k_fOlderShadowGrey, k_fOlderShadowGrey, k_fOlderShadowGrey, k_fOlderShadowAlpha);
        glRecti(x0, BarCorner(y), x1 + 2, BarCorner(y + h - 5));
        glColor4f(k_fOlderBarGrey, k_fOlderBarGrey, k_fOlderBarGrey, k_fOlderBarAlpha);
        glRecti(x0, BarCorner(y + 3), x1, BarCorner(y + h - 2));
    }
    if (length == full) {
        glEnable(GL_LINE_SMOOTH);
        glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
        _DrawLabel(label, static_cast<float>(x1 + 7), static_cast<float>(m_StartY), k_fOlderLabelGrey,
                   k_fOlderLabelGrey, k_fOlderLabelGrey, 1.0f);
        _DrawLabel(label, static_cast<float>(x1 + 5), static_cast<float>(m_StartY + 2), k_fOlderBarGrey,
                   k_fOlderBarGrey, k_fOlderBarGrey, 1.0f);
    }
    glPopMatrix();
}

void ScaleDVE::_DrawBar()
{
    if (m_CurrentStep < m_StepCount)
        ++m_CurrentStep;
    if (m_Value > 0 && m_Value < 1000) {
        char label[16];
        snprintf(label, sizeof(label), "%d", m_Value);
        int length = 0;
        vek::TruncateInRange(static_cast<float>(m_CurrentStep) * m_AnimIncrement + 0.5f, k_iMinDrawCoordinate,
                             k_iMaxDrawCoordinate, length);
        glPushMatrix();
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        const int64_t w = m_Layer->m_LayerWidth, h = m_Layer->m_LayerHeight;
        const int64_t x = m_StartX, y = m_StartY;
        int64_t thickness;
        int x0, y0, x1, y1, sx1 = 0, sy1 = 0;
        if (m_Style == 1) {
            thickness = w;
            x0 = BarCorner(x), y0 = BarCorner(y), x1 = BarCorner(x + w - 5), y1 = BarCorner(y + length);
        } else {
            thickness = h;
            sx1 = BarCorner(x + length + 2), sy1 = BarCorner(y + h - 5);
            x0 = BarCorner(x), y0 = BarCorner(y + 3), x1 = BarCorner(x + length), y1 = BarCorner(y + h - 2);
        }
        if (thickness > 5) {
            if (m_ShowShadow != 0) {
                glColor4f(0.2f, 0.2f, 0.2f, 0.8f * m_BarAlpha);
                glRecti(m_StartX, m_StartY, sx1, sy1);
            }
            glColor4f(m_BarRed, m_BarGreen, m_BarBlue, m_BarAlpha);
            glRecti(x0, y0, x1, y1);
            glLineWidth(2.0f);
            glColor4f(m_BarRed / 2, m_BarGreen / 2, m_BarBlue / 2, m_BarAlpha);
            const short corners[5][2] = {{short(x0), short(y0)},
                                         {short(x1), short(y0)},
                                         {short(x1), short(y1)},
                                         {short(x0), short(y1)},
                                         {short(x0), short(y0)}};
            glBegin(GL_LINE_STRIP);
            for (const auto& corner : corners)
                glVertex2s(corner[0], corner[1]);
            glEnd();
        }
        if (m_CurrentStep == m_StepCount && m_ShowValue != 0) {
            glEnable(GL_LINE_SMOOTH);
            glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
            const float right = static_cast<float>(x + length);
            if (m_ShowShadow != 0)
                _DrawLabel(label, right + 7, static_cast<float>(m_StartY), 0.2f, 0.2f, 0.2f, 0.8f * m_BarAlpha);
            _DrawLabel(label, right + 5, static_cast<float>(m_StartY + 2), m_BarRed, m_BarGreen, m_BarBlue, m_BarAlpha);
        }
        glPopMatrix();
    }
}
