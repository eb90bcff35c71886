// One layer of the display list: a rectangle of the output frame with a
// background colour, text elements, at most one clock, image elements and up
// to ten effects, shown during a window of fields. The layer is drawn once
// into the list's drawing frame and read back into its saved image; per field
// it puts that image, draws its clock live and lets its first effect animate.
// A layer of type 7 shows the frames of a movie instead, one per field.
#pragma once

#include "engine/render/ClockObject.h"
#include "engine/render/DVEObject.h"
#include "engine/render/Definitions.h"
#include "engine/render/MovieSlots.h"
#include "engine/render/TextObject.h"
#include "platform/gfx/VekGLX.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class EventList;
class RGBAObject;

inline constexpr int k_iMaxLayerTexts = 100;
inline constexpr int k_iMaxLayerClocks = 1;
inline constexpr int k_iMaxLayerImages = 100;
inline constexpr int k_iMaxLayerDVEs = 10;
inline constexpr int k_iMovieLayerType = 7;

// Layer status.
inline constexpr unsigned char k_cLayerNotDrawn = 1;
inline constexpr unsigned char k_cLayerDrawn = 2;
inline constexpr unsigned char k_cLayerHeld = 4;
inline constexpr unsigned char k_cLayerReleased = 5;

class LayerObject {
public:
    LayerObject(EventList* ParentList, char FieldMode);
    ~LayerObject();
    LayerObject(const LayerObject&) = delete;
    LayerObject& operator=(const LayerObject&) = delete;

    void BeginLayer(tagLayerDefinition& LayerDef);
    // The element factories: each returns the element added, or none when
    // the definition is refused (unknown type, list full).
    TextObject* AddText(tagTextDefinition& TextDef);
    ClockObject* AddClock(tagTextDefinition& TextDef);
    RGBAObject* AddBitMap(tagImageDefinition& ImageDef);
    DVEObject* AddDVE(tagDVEDefinition& DVEDef);
    void AdjustLayerSize(int width, int height);
    void DrawAt(int field);
    void KillAt(int field);

    // Draws the layer now when the list has reached its draw field.
    void Draw();
    // Kills the layer when the list has reached its kill field.
    void Kill();
    // Draws the layer into the drawing frame and saves it, or opens its movie.
    int DrawNow();
    // Reads the drawn layer back and releases its text and image elements.
    int SaveLayer();
    // Releases everything the drawing produced; the layer can be drawn again.
    int KillNow();
    // The layer's part of one field (CurrentField of a loop of LoopLength
    // fields): 2 for a movie layer in its window whose frame was fetched, else 0.
    int PutField(int Field, int CurrentField, Display* ExDisplay, GLXDrawable Drawable, GLXContext Context,
                 DMbuffer DrawBuffer, int LoopLength);
    // The older configuration's form: CurrentField is compared with the
    // window as it is, without a loop.
    int PutField(int Field, int CurrentField, Display* ExDisplay, GLXDrawable Drawable, GLXContext Context,
                 DMbuffer DrawBuffer);
    void ModifyElement(int ObjectType, int ObjectNumber, int XCoord, int YCoord, int Begin, int End);
    void SetUpMovie() {}
    // Puts a small image once in each state a saved layer and its clock are
    // put in (blended or not; alpha-tested as a layer, as a clock, or not;
    // each side a power of two or not), and an opaque one of the frame's
    // size, into the current drawable; the GL state is left as it was. The
    // GL renderer makes its code for a state at the first put of it in a
    // context, which takes longer than a field: a frame loop rehearses before
    // its video starts, and no field of a run pays for it.
    static void RehearsePuts(int FrameWidth, int FrameHeight);
    // Draws two small layers of List as a layer is drawn at its draw field,
    // then releases them: one with a text in each of the fonts (their
    // shadows as their definitions ask), read back, and one with a clock in
    // the first, whose glyphs are rendered.
    static void RehearseDraws(EventList& List, std::vector<std::string> Fonts);

    bool IsMovieLayer() const { return m_LayerType == k_iMovieLayerType; }

    int32_t m_LayerNumber = 0;
    int32_t m_LayerWidth = 0;
    int32_t m_LayerHeight = 0;
    int32_t m_ImageElements = 4;
    float m_DrawX = 0.0f;
    float m_DrawY = 0.0f;
    int32_t m_LayerType = 1;
    unsigned char m_LayerSizeType = 0;
    unsigned char m_LayerZoom = 0;
    float m_ZoomX = 0.0f, m_ZoomY = 0.0f, m_ZoomDraw = 0.0f;
    GLenum m_DrawType = GL_RGBA;
    char m_szLayerName[k_iDefNameSize] = {};
    float m_BackRed = 0.0f, m_BackGreen = 0.0f, m_BackBlue = 0.0f, m_BackAlpha = 0.0f;
    float m_DrawAlpha = 0.0f;
    unsigned char m_LayerStatus = k_cLayerNotDrawn;
    // Elements left out when the layer was last drawn: an image whose file
    // did not load, a text or clock whose font is not loaded.
    int32_t m_MissingElements = 0;
    int32_t m_InitFlag = 0;
    int32_t m_BlendType = 0;
    int32_t m_DontDraw = 0;
    int32_t m_ImagesOnTop = 0;
    char m_FileName[k_iDefFileNameSize] = {};
    int32_t m_MovieNumber = 0;
    int32_t m_InMovieStart = 0, m_InMovieLoop = 0, m_InMovieEnd = 0;
    char m_FieldMode = 0;
    unsigned char* m_FieldArray[2] = {};
    // The bytes of the image m_FieldArray[0] points at: what a put may read.
    size_t m_FieldBytes = 0;
    int32_t m_FieldArrayMyMalloc[2] = {};
    EventList* m_ParentList = nullptr;
    std::array<std::unique_ptr<TextObject>, k_iMaxLayerTexts> m_TextList;
    std::array<std::unique_ptr<ClockObject>, k_iMaxLayerClocks> m_ClockList;
    std::array<std::unique_ptr<RGBAObject>, k_iMaxLayerImages> m_ImageList;
    std::array<std::unique_ptr<DVEObject>, k_iMaxLayerDVEs> m_DVEList;
    int32_t m_CurrentText = 0, m_CurrentClock = 0, m_CurrentImage = 0, m_CurrentDVE = 0;
    int32_t m_PLayerKey = 0;
    int32_t m_PLayerDuration = 0;
    int32_t m_Begin = 0, m_End = 0;
    int32_t m_DrawFrame = 0, m_KillFrame = 0;

private:
    void _DrawElements();
    void _DrawImages();
    void _DrawTexts();
    void _ReleaseElements();
    void _ReleaseSavedImage();
    void _PutSavedImage();
    // Draws a layer that is not drawn yet when the list has reached its
    // draw field, and makes the output current again.
    void _DrawWhenDue(Display* ExDisplay, GLXDrawable Drawable, GLXContext Context);
    // The layer's part of field f of its window.
    int _PutFieldAt(int Field, int f, Display* ExDisplay, GLXDrawable Drawable, GLXContext Context);
    void _OpenMovie();
    // Holds a movie layer's size to the frames of its slot.
    void _HoldToFrame(const MovieSlots::FrameSize& frame);
};
