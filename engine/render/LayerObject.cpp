/*
 * Composes a layer from texts, images, a clock and effects, and puts it on the output drawable
 * field by field. BeginLayer and the Add methods fill the layer, DrawNow renders it in the parent
 * list's drawing frame, and SaveLayer reads the pixels back into m_FieldArray[0] and drops the
 * texts and images. PutField then draws those pixels, runs the first effect, or does both. A movie
 * layer skips the rendering: it opens a slot and borrows a frame from it for each put within its
 * range. m_LayerStatus decides whether a put may still trigger drawing, and KillNow gives back the
 * buffer or the slot.
 */
#include "engine/render/LayerObject.h"

#include "engine/base/EngineConfiguration.h"
#include "engine/base/MyMalloc.h"
#include "engine/render/DVEFactory.h"
#include "engine/render/EventList.h"
#include "engine/render/MovieSlots.h"
#include "engine/render/RGBAObject.h"
#include "engine/render/RenderLog.h"
#include "engine/render/SGIObject.h"
#include "engine/render/TIFFObject.h"
#include "engine/render/VEKImageObject.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A layer larger than this on either side is not read back.
constexpr int k_iMaxLayerSide = 8192;

// Copies text into a fixed field, cut to the field and terminated.
template <size_t N>
void CopyField(char (&field)[N], const char* text)
{
    // The text goes in as an argument, not as the format, so a percent sign in a layer or file
    // name is copied literally.
    snprintf(field, N, "%s", text);
}

}  // namespace

// A null ParentList is accepted and gives a size of 0 x 0. Such a layer can be put, as
// RehearsePuts does, but not drawn, because Draw and DrawNow use the parent. A movie number of -1
// means that no slot is held.
LayerObject::LayerObject(EventList* ParentList, char FieldMode)
    : m_LayerWidth(ParentList != nullptr ? ParentList->m_Width : 0),
      m_LayerHeight(ParentList != nullptr ? ParentList->m_Height : 0), m_MovieNumber(-1), m_FieldMode(FieldMode),
      m_ParentList(ParentList)
{
}

// KillNow hands m_FieldArray[0] to GiveSizedBuffer, so code that points it at pixels from
// elsewhere must clear it before the layer is destroyed.
LayerObject::~LayerObject() { KillNow(); }

// Must run before AddDVE, which passes m_Begin and m_End on to the new effect, and before DrawNow,
// which uses the size, colours and types set here.
void LayerObject::BeginLayer(tagLayerDefinition& LayerDef)
{
    m_Begin = LayerDef.Start;
    m_End = LayerDef.End;
    m_BackRed = LayerDef.Red;
    m_BackGreen = LayerDef.Green;
    m_BackBlue = LayerDef.Blue;
    m_BackAlpha = LayerDef.Alpha;
    m_DrawAlpha = LayerDef.DrawAlpha;
    m_BlendType = LayerDef.BlendType;
    m_LayerType = LayerDef.LayerType;
    m_LayerSizeType = LayerDef.LayerSizeType;
    m_LayerZoom = LayerDef.LayerZoom;
    m_LayerWidth = LayerDef.Width;
    m_LayerHeight = LayerDef.Height;
    m_DrawX = static_cast<float>(LayerDef.LayerDrawX);
    m_DrawY = static_cast<float>(LayerDef.LayerDrawY);
    m_InMovieStart = LayerDef.MovieStartAt;
    m_InMovieEnd = LayerDef.MovieEndAt;
    CopyField(m_szLayerName, LayerDef.LayerName);
    CopyField(m_FileName, LayerDef.FileName);
    m_ImagesOnTop = LayerDef.ImagesOnTop;
    // The older configuration's layers have no loop-back frame and no
    // permanent duration.
    if constexpr (!engine::k_bOlderEngine) {
        m_InMovieLoop = LayerDef.MovieLoopAt;
        m_PLayerDuration = LayerDef.Duration;
    }
    // Movie frames come top row first and are drawn downward from the top
    // edge; they are RGBA like every other image of the renderer.
    m_DrawType = GL_RGBA;
    // With DrawY 100 and Height 200 the raster position becomes 300 and the rows run down to 100.
    // _HoldToFrame may cut the height later without touching m_DrawY, so a shorter movie keeps its
    // top edge: 150 rows then cover 300 down to 150.
    if (IsMovieLayer())
        m_DrawY += static_cast<float>(m_LayerHeight);
}

// The layer owns the text and the caller only borrows the pointer. It dangles after the next
// DrawNow, since SaveLayer destroys the texts once they are rendered.
TextObject* LayerObject::AddText(tagTextDefinition& TextDef)
{
    if (m_CurrentText >= k_iMaxLayerTexts) {
        printf("  |LayerObject::AddText| No room for another text.$\n");
        return nullptr;
    }
    m_TextList[m_CurrentText] = std::make_unique<TextObject>(m_ParentList, TextDef);
    return m_TextList[m_CurrentText++].get();
}

ClockObject* LayerObject::AddClock(tagTextDefinition& TextDef)
{
    if (m_CurrentClock >= k_iMaxLayerClocks) {
        printf("  |LayerObject::AddClock| The layer has its clock already.$\n");
        return nullptr;
    }
    m_ClockList[m_CurrentClock] = std::make_unique<ClockObject>(m_ParentList, TextDef);
    // The clock is drawn at each put by _PutSavedImage, so SaveLayer keeps no image for a layer
    // that has one.
    m_DontDraw = 1;
    return m_ClockList[m_CurrentClock++].get();
}

// ImageType picks the class that reads the file. An unknown type returns before the count moves,
// so a refused image uses up no slot. The returned pointer is borrowed and ends with the next
// SaveLayer or KillNow.
RGBAObject* LayerObject::AddBitMap(tagImageDefinition& ImageDef)
{
    if (m_CurrentImage >= k_iMaxLayerImages) {
        printf("  |LayerObject::AddBitMap| No room for another image.$\n");
        return nullptr;
    }
    std::unique_ptr<RGBAObject> element;
    switch (ImageDef.ImageType) {
    case 1: element = std::make_unique<SGIObject>(m_ParentList, ImageDef); break;
    case 2: element = std::make_unique<TIFFObject>(m_ParentList, ImageDef); break;
    case 3: element = std::make_unique<RGBAObject>(m_ParentList, ImageDef); break;
    case 4: element = std::make_unique<VEKImageObject>(m_ParentList, ImageDef); break;
    default: printf("PE|LayerObject::AddBitMap|Invalid Bit Map\n"); return nullptr;
    }
    m_ImageList[m_CurrentImage] = std::move(element);
    return m_ImageList[m_CurrentImage++].get();
}

DVEObject* LayerObject::AddDVE(tagDVEDefinition& DVEDef)
{
    if (m_CurrentDVE >= k_iMaxLayerDVEs) {
        printf("  |LayerObject::AddDVE| No room for another DVE.$\n");
        return nullptr;
    }
    // A crawl is drawn live, so its layer is not read back.
    int32_t dontDraw = m_DontDraw;
    if (DVEDef.DVEType == DVE_CRAWL)
        m_DontDraw = 1;
    std::unique_ptr<DVEObject> effect = DVEFactory::Create(m_ParentList, this, DVEDef, m_Begin, m_End);
    if (effect == nullptr) {
        // Puts back the earlier value instead of 0, so the flag set by AddClock survives an effect
        // that could not be made.
        m_DontDraw = dontDraw;
        printf("  |LayerObject::AddDVE| Invalid DVE Type.$\n");
        return nullptr;
    }
    m_DVEList[m_CurrentDVE] = std::move(effect);
    return m_DVEList[m_CurrentDVE++].get();
}

// SaveLayer sizes its buffer from these fields and _PutSavedImage draws with them. An image
// already saved is not resized, so a new size belongs before the drawing.
void LayerObject::AdjustLayerSize(int width, int height)
{
    m_LayerWidth = width;
    m_LayerHeight = height;
}

void LayerObject::DrawAt(int field) { m_DrawFrame = field; }

// Field 0 stands for no kill at all, because Kill ignores a m_KillFrame of 0.
void LayerObject::KillAt(int field) { m_KillFrame = field; }

// The field must match exactly: with m_DrawFrame 10, a list that steps from 9 to 11 does not draw
// the layer here. A layer already drawn is left alone.
void LayerObject::Draw()
{
    if (m_LayerStatus != k_cLayerDrawn && m_ParentList->m_CurrentField == m_DrawFrame)
        DrawNow();
}

void LayerObject::Kill()
{
    if (m_KillFrame != 0 && m_LayerStatus == k_cLayerDrawn && m_ParentList->m_CurrentField == m_KillFrame)
        KillNow();
}

int LayerObject::DrawNow()
{
    // Set before the outcome is known, so Draw does not try again on later puts when the movie or
    // the saved image could not be had.
    m_LayerStatus = k_cLayerDrawn;
    if (IsMovieLayer()) {
        _OpenMovie();
        // Makes SaveLayer skip the read-back and just release the elements, as the pixels come
        // from the movie slot at each put.
        m_DontDraw = 1;
        return SaveLayer();
    }
    LayerDrawScope scope(*m_ParentList);
    m_ParentList->SetDrawingFrame();
    glClearColor(m_BackRed, m_BackGreen, m_BackBlue, m_BackAlpha);
    glClear(GL_COLOR_BUFFER_BIT);
    // Counted afresh for each drawing: a clock that did not render, a named image without pixels,
    // or a non-empty text whose font is not loaded adds one.
    m_MissingElements = 0;
    _DrawElements();
    return SaveLayer();
}

void LayerObject::_OpenMovie()
{
    MovieSlots* slots = GetMovieSlots();
    m_MovieNumber = -1;
    if (slots == nullptr) {
        printf("PE|LayerObject::DrawNow| No movie slots for %s.$\n", m_FileName);
        return;
    }
    // Without a loop-back frame a movie starts over from its first frame.
    const int loopFrame = engine::k_bOlderEngine ? m_InMovieStart : m_InMovieLoop;
    m_MovieNumber = slots->MVLoadMovieStruct(m_FileName, m_InMovieStart, m_InMovieEnd, loopFrame, m_End - m_Begin);
    // A negative number means that nothing was loaded. It stays in m_MovieNumber, where
    // _PutFieldAt reports it and KillNow knows there is no slot to close.
    if (m_MovieNumber >= 0)
        _HoldToFrame(slots->DeliveredFrameSize(m_MovieNumber));
}

// Puts read m_LayerWidth x m_LayerHeight pixels from the movie's frame, so neither side may exceed
// the frame's. A layer of 720 x 486 on frames of 640 x 480 becomes 640 x 480, while one of 320 x
// 240 stays as it is. Negative sides become 0.
void LayerObject::_HoldToFrame(const MovieSlots::FrameSize& frame)
{
    const int32_t width = std::max(0, std::min(m_LayerWidth, frame.Width));
    const int32_t height = std::max(0, std::min(m_LayerHeight, frame.Height));
    if (width == m_LayerWidth && height == m_LayerHeight)
        return;
    // Printed before the fields change, so the message still shows the size that was asked for.
    printf("  |LayerObject::DrawNow| %s: a movie layer of %d x %d is held to its movie's frames of %d x %d.$\n",
           m_szLayerName, m_LayerWidth, m_LayerHeight, frame.Width, frame.Height);
    m_LayerWidth = width;
    m_LayerHeight = height;
}

// The order of calls is the stacking order: images, effects, texts, with the images moved to the
// end when m_ImagesOnTop is set. Blend type 1 is switched on here for the effects' Init alone and
// is off again before the texts.
void LayerObject::_DrawElements()
{
    if (m_ClockList[0] != nullptr && !m_ClockList[0]->RenderClock())
        ++m_MissingElements;
    if (m_ImagesOnTop == 0)
        _DrawImages();
    if (m_BlendType == 1) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    // AddDVE fills the list from the front without gaps, so the first empty entry ends it.
    for (std::unique_ptr<DVEObject>& effect : m_DVEList) {
        if (effect == nullptr)
            break;
        m_ParentList->SetDrawingFrame();
        effect->Init();
    }
    if (m_BlendType == 1)
        glDisable(GL_BLEND);
    _DrawTexts();
    if (m_ImagesOnTop != 0)
        _DrawImages();
}

void LayerObject::_DrawImages()
{
    for (std::unique_ptr<RGBAObject>& image : m_ImageList) {
        if (image == nullptr)
            continue;
        // This is the element's own AddBitMap, which puts the image into the drawing, not the
        // layer's method that adds an element.
        image->AddBitMap();
        // A named file that gave no pixels is reported by the element.
        if (!image->m_FileName.empty() && image->mp_RGBA_FieldArray == nullptr)
            ++m_MissingElements;
    }
}

void LayerObject::_DrawTexts()
{
    for (std::unique_ptr<TextObject>& text : m_TextList) {
        if (text == nullptr)
            break;
        // A result of 0 means the text is ready to draw. DrawText is then repeated for as long as
        // it returns 0, and any other value ends that text.
        if (text->ProcessText() == 0) {
            while (text->DrawText() == 0) {
            }
        } else if (text->m_String != nullptr && text->m_String[0] != '\0') {
            // A product may name a font that is not loaded: its text is left out.
            ++m_MissingElements;
            printf("  |LayerObject::DrawNow| %s: text left out, font %s not loaded.$\n", m_szLayerName,
                   text->m_FontID != nullptr ? text->m_FontID : "(none)");
        }
        // Size type 5 fits the layer to its text, with fractions cut off: 120.7 x 30.2 gives 120 x
        // 30. With several texts the last one decides. This has to happen before SaveLayer, which
        // allocates and reads by these fields.
        if (m_LayerSizeType == 5) {
            m_LayerWidth = static_cast<int32_t>(text->m_BoundWidth);
            m_LayerHeight = static_cast<int32_t>(text->m_BoundHeight);
        }
    }
}

// Keeps no image when a side is 0 or m_DontDraw is set, yet releases the texts and images on every
// path. The return value is 0 even when the image could not be saved, so callers must look at
// m_FieldArray[0].
int LayerObject::SaveLayer()
{
    if (m_LayerWidth != 0 && m_LayerHeight != 0 && m_DontDraw == 0) {
        if (m_FieldArray[0] != nullptr)
            printf("LayerObject::SaveLayer| ERROR m_FieldArray[0] not NULL. MEMORY LEAK !!!!!!!!!!!\n");
        m_FieldArray[0] = nullptr;
        m_FieldArrayMyMalloc[0] = 0;
        if (m_LayerWidth < 0 || m_LayerHeight < 0 || m_LayerWidth > k_iMaxLayerSide ||
            m_LayerHeight > k_iMaxLayerSide) {
            printf("  |LayerObject::SaveLayer| %s: no image for a layer of %d x %d.$\n", m_szLayerName, m_LayerWidth,
                   m_LayerHeight);
        } else {
            // Saved images of field and frame size come from the engine's pools.
            int64_t size = int64_t(m_LayerWidth) * m_LayerHeight * m_ImageElements;
            // The size is computed in 64 bits; at four bytes per pixel, 720 x 486 takes 1,399,680
            // bytes. m_FieldArrayMyMalloc[0] goes back together with the buffer in
            // _ReleaseSavedImage, so the two must stay paired.
            m_FieldArray[0] = TakeSizedBuffer(size, m_FieldArrayMyMalloc[0]);
            if (m_FieldArray[0] == nullptr) {
                printf("  |LayerObject::SaveLayer| No memory for the image of %s.$\n", m_szLayerName);
            } else {
                m_FieldBytes = static_cast<size_t>(size);
                // What lies outside the drawing frame is not read: it stays clear.
                if (m_LayerWidth > m_ParentList->m_Width || m_LayerHeight > m_ParentList->m_Height)
                    memset(m_FieldArray[0], 0, static_cast<size_t>(size));
                // Rows are written without padding, so the image fills exactly width x height x 4
                // bytes. An alignment of 8 would stretch a 3-pixel row from 12 to 16 bytes and
                // overrun the buffer.
                glPixelStorei(GL_PACK_ALIGNMENT, 1);
                glReadPixels(0, 0, m_LayerWidth, m_LayerHeight, GL_RGBA, GL_UNSIGNED_BYTE, m_FieldArray[0]);
            }
        }
    }
    // Texts and images serve the rendering only. The clock and the effects stay, because each put
    // still uses them.
    _ReleaseElements();
    return 0;
}

// Ends both the elements and the stored pixels, then marks the layer as not drawn. A movie layer
// closes its slot and merely forgets the frame pointer; other layers give their buffer back.
int LayerObject::KillNow()
{
    if (m_ClockList[0] != nullptr) {
        m_ClockList[0]->Kill();
        m_ClockList[0].reset();
    }
    _ReleaseElements();
    for (std::unique_ptr<DVEObject>& effect : m_DVEList)
        effect.reset();
    if (IsMovieLayer()) {
        MovieSlots* slots = GetMovieSlots();
        if (m_MovieNumber >= 0 && slots != nullptr)
            slots->MVCloseMovieStruct(m_MovieNumber);
        m_MovieNumber = -1;
        m_FieldArray[0] = nullptr;  // the frame belonged to the slot
        m_FieldBytes = 0;
        m_LayerStatus = k_cLayerNotDrawn;
        return 0;
    }
    _ReleaseSavedImage();
    m_LayerStatus = k_cLayerNotDrawn;
    return 0;
}

void LayerObject::_ReleaseElements()
{
    for (std::unique_ptr<TextObject>& text : m_TextList) {
        if (text == nullptr)
            continue;
        text->Kill();
        text.reset();
    }
    for (std::unique_ptr<RGBAObject>& image : m_ImageList) {
        if (image == nullptr)
            continue;
        image->Kill();
        image.reset();
    }
}

// Also reached with a null buffer, when a layer was never saved or has been killed before.
// Clearing the fields keeps a second call from giving the same buffer back twice.
void LayerObject::_ReleaseSavedImage()
{
    GiveSizedBuffer(m_FieldArray[0], m_FieldArrayMyMalloc[0]);
    m_FieldArray[0] = nullptr;
    m_FieldArrayMyMalloc[0] = 0;
    m_FieldBytes = 0;
}

// Looping put: the field number is folded into one period before the layer's range is tested. A
// non-zero m_PLayerDuration takes precedence over LoopLength, and a period below 1 becomes 1 so
// that the remainder is defined.
int LayerObject::PutField(int Field, int CurrentField, Display* ExDisplay, GLXDrawable Drawable, GLXContext Context,
                          DMbuffer /*DrawBuffer*/, int LoopLength)
{
    _DrawWhenDue(ExDisplay, Drawable, Context);
    int period = m_PLayerDuration != 0 ? m_PLayerDuration : LoopLength;
    if (period < 1)
        period = 1;
    // With a period of 300, field 725 gives 125. Field -10 gives -10, as the remainder keeps the
    // sign of the dividend, and the addition below makes it 290.
    int f = CurrentField % period;
    if (f < 0)
        f += period;
    return _PutFieldAt(Field, f, ExDisplay, Drawable, Context);
}

// Put without looping: the field number is compared with m_Begin and m_End as it comes.
int LayerObject::PutField(int Field, int CurrentField, Display* ExDisplay, GLXDrawable Drawable, GLXContext Context,
                          DMbuffer /*DrawBuffer*/)
{
    _DrawWhenDue(ExDisplay, Drawable, Context);
    return _PutFieldAt(Field, CurrentField, ExDisplay, Drawable, Context);
}

// Draw goes by the parent's m_CurrentField, not by the field number of the put, so looping does
// not affect when a layer is drawn.
void LayerObject::_DrawWhenDue(Display* ExDisplay, GLXDrawable Drawable, GLXContext Context)
{
    if (m_LayerStatus != k_cLayerNotDrawn && m_LayerStatus != k_cLayerReleased)
        return;
    Draw();
    // A layer drawn now was drawn in another drawing frame: the output
    // drawable becomes current again.
    if (glXGetCurrentContext() != Context || glXGetCurrentDrawable() != Drawable)
        VEK_SETUP_CHECK(glXMakeCurrent(ExDisplay, Drawable, Context) != True,
                        "glXMakeCurrent(ExDisplay,Drawable,Context)");
}

// Shows the layer for field f, with m_Begin and m_End both inside the range: 10 to 19 is ten
// fields. Returns 2 for a movie layer, even when the slot had no frame this time, and 0 for other
// layers, fields out of range or a movie that is not open.
int LayerObject::_PutFieldAt(int Field, int f, Display* ExDisplay, GLXDrawable Drawable, GLXContext Context)
{
    // Only the first effect takes part in puts; further ones have had their Init during the
    // drawing.
    DVEObject* effect = m_DVEList[0].get();

    if (f == m_Begin) {
        // The flag keeps the movie from being set up again when the first field is put more than
        // once. It is cleared at m_End, so the next loop starts the movie anew.
        if (IsMovieLayer() && m_InitFlag == 0) {
            MovieSlots* slots = GetMovieSlots();
            if (m_MovieNumber >= 0 && slots != nullptr)
                slots->MVSetUpMovie(m_MovieNumber);
            m_InitFlag = 1;
        }
        // The older configuration leaves the clock's time as it is.
        if (m_ClockList[0] != nullptr && !engine::k_bOlderEngine) {
            printf("LayerObject::PutField| calling m_ClockList[0]->InitTime()\n");
            m_ClockList[0]->InitTime();
        }
    }
    if (f < m_Begin || f > m_End) {
        if (effect != nullptr)
            effect->m_Ret = 2;
        return 0;
    }
    // A result of 1 has the layer's own image put, which is also the case without an effect.
    // Animate runs afterwards whatever the result.
    int ret = effect != nullptr ? effect->GetRet(f) : 1;
    int result = 0;
    MovieSlots* slots = nullptr;
    if (IsMovieLayer()) {
        slots = GetMovieSlots();
        if (m_MovieNumber < 0 || slots == nullptr) {
            printf("PE|LayerObject::Bad Movie File.$\n");
            return 0;
        }
        m_FieldArray[0] = slots->MVGetNextFrame(m_MovieNumber);
        result = 2;
        if (m_FieldArray[0] == nullptr) {
            if constexpr (engine::k_bOlderEngine)
                printf("LayerObjectT::PutField| MVGetNextFrame returned NULL.\n");
            return 2;
        }
        // The byte count describes the whole delivered frame, not the layer: a 320 x 240 layer on
        // 640 x 480 frames still gets 1,228,800.
        const MovieSlots::FrameSize frame = slots->DeliveredFrameSize(m_MovieNumber);
        m_FieldBytes =
            static_cast<size_t>(std::max(frame.Width, 0)) * static_cast<size_t>(std::max(frame.Height, 0)) * 4;
        // Turns the rows downward from the raster position. The zoom is context state, so it is
        // set back to 1 after the put; otherwise the next layer would come out upside down.
        glPixelZoom(1.0f, -1.0f);
    }
    if (ret == 1)
        _PutSavedImage();
    if (effect != nullptr)
        effect->Animate(f, ExDisplay, m_FieldArray[Field == 1 ? 1 : 0], Drawable, Context);
    if (IsMovieLayer()) {
        // The frame is on loan from the slot, so it goes back only after the put and the effect
        // have used it, and the pointer is cleared with it.
        slots->MVFreeFrame(m_MovieNumber);
        m_FieldArray[0] = nullptr;
        m_FieldBytes = 0;
        glPixelZoom(1.0f, 1.0f);
    }
    // Comes after the drawing, so the layer is still seen on its kill field. Kill may destroy the
    // effects and close the movie, so effect must not be used below and m_MovieNumber has to be
    // tested again.
    Kill();
    if (f == m_End && IsMovieLayer()) {
        if (m_MovieNumber < 0)
            return 0;
        m_InitFlag = 0;
    }
    return result;
}

void LayerObject::_PutSavedImage()
{
    // Exactly -1 means no alpha test. Any other value is a threshold that a pixel must exceed: 0
    // drops just the fully transparent pixels, and 0.5 drops alpha 127 but keeps 128.
    if (m_DrawAlpha == -1.0f) {
        glDisable(GL_ALPHA_TEST);
    } else {
        glEnable(GL_ALPHA_TEST);
        glAlphaFunc(GL_GREATER, m_DrawAlpha);
    }
    // Blend types other than 0 and 1 leave the context's blending as they find it.
    if (m_BlendType == 0) {
        glDisable(GL_BLEND);
    } else if (m_BlendType == 1) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    if constexpr (engine::k_bOlderEngine)
        glDisable(GL_TEXTURE_2D);
    else
        glDisable(GL_DITHER);
    // GL ignores the whole block, not just a part of it, when this position falls outside the clip
    // volume.
    glRasterPos2f(m_DrawX, m_DrawY);
    // An opaque layer put without blending or alpha test is copied straight in.
    if (m_FieldArray[0] != nullptr && m_DrawType == GL_RGBA)
        vek::gfx::DrawPixelsRGBA(m_LayerWidth, m_LayerHeight, m_FieldArray[0], m_FieldBytes);
    else if (m_FieldArray[0] != nullptr)
        glDrawPixels(m_LayerWidth, m_LayerHeight, m_DrawType, GL_UNSIGNED_BYTE, m_FieldArray[0]);
    // Drawn last, so the clock lies over the image and under the same alpha test and blending. A
    // clock layer normally has no saved image, and these settings then serve the clock alone.
    if (m_ClockList[0] != nullptr)
        m_ClockList[0]->DrawClock();
}

// Draws small blocks under each mix of blending, alpha test and side shape, so that the renderer
// prepares for them before real puts need them. It needs a current context and leaves pixels in
// its drawable. One large put, 16 small ones and 8 glyph-like draws make 25.
void LayerObject::RehearsePuts(int FrameWidth, int FrameHeight)
{
    // Sides of 2 and 3 pixels: the renderer's code differs with whether each
    // side of a block is a power of two, not with its size.
    constexpr int k_aSides[][2] = {{2, 2}, {3, 3}, {2, 3}, {3, 2}};
    // At least 3, the longest side in the table, so one pixel buffer is large enough for all the
    // puts.
    const int width = std::max(FrameWidth, 3), height = std::max(FrameHeight, 3);
    // Opaque pixels: an alpha test lets every one through, so each put
    // draws its whole block.
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0xFF);
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
    // No parent is needed, since _PutSavedImage does not touch m_ParentList.
    LayerObject layer(nullptr, 0);
    layer.m_FieldArray[0] = pixels.data();
    const auto put = [&](int blend, float drawAlpha, int w, int h) {
        layer.m_BlendType = blend;
        layer.m_DrawAlpha = drawAlpha;
        layer.m_LayerWidth = w;
        layer.m_LayerHeight = h;
        layer.m_FieldBytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
        layer._PutSavedImage();
    };
    // An opaque layer's straight copy, at the largest block it takes.
    put(0, -1.0f, width, height);
    for (int blend : {0, 1}) {
        for (float drawAlpha : {-1.0f, 0.0f}) {
            for (const auto& side : k_aSides) {
                put(blend, drawAlpha, side[0], side[1]);
                if (drawAlpha != -1.0f)
                    continue;
                // A clock's glyphs over a layer without its own test: the
                // test on, as the context's first test (passing all) left it.
                glEnable(GL_ALPHA_TEST);
                glAlphaFunc(GL_ALWAYS, 0.0f);
                vek::gfx::DrawPixelsRGBA(side[0], side[1], pixels.data(), layer.m_FieldBytes);
                glDisable(GL_ALPHA_TEST);
            }
        }
    }
    // Waits until GL has completed the draws, so that their cost falls here and not on the first
    // real put.
    glFinish();
    layer.m_FieldArray[0] = nullptr;  // the rehearsal's pixels, not a saved image
    layer.m_FieldBytes = 0;
    glPopClientAttrib();
    glPopAttrib();
}

// Runs the real drawing path once with a text for each font, up to the number AddText accepts, and
// once with a clock in the first font. Fonts is taken by value because the definitions want
// writable character pointers, and the copies outlive both layers.
void LayerObject::RehearseDraws(EventList& List, std::vector<std::string> Fonts)
{
    constexpr int k_iSide = 64;
    tagLayerDefinition def;
    def.Alpha = 1.0f;
    def.DrawAlpha = -1.0f;
    def.Width = k_iSide;
    def.Height = k_iSide;
    CopyField(def.LayerName, "Rehearsal");
    tagTextDefinition element;
    char text[] = "Ag0:";
    element.String = text;
    element.YCoord = k_iSide / 2;
    element.BoundWidth = static_cast<float>(k_iSide);
    element.BoundHeight = static_cast<float>(k_iSide);
    {
        // The clock gets a layer of its own below: AddClock would set m_DontDraw here and the
        // read-back in SaveLayer would go unrehearsed. The block ends this layer, and frees its
        // image, before the next one starts.
        LayerObject layer(&List, List.m_FieldMode);
        layer.BeginLayer(def);
        for (std::string& font : Fonts) {
            element.FontID = font.data();
            layer.AddText(element);
        }
        layer.DrawNow();
    }
    if (Fonts.empty())
        return;
    LayerObject layer(&List, List.m_FieldMode);
    layer.BeginLayer(def);
    element.FontID = Fonts.front().data();
    layer.AddClock(element);
    layer.DrawNow();
}

// Handles images only, which are object type 2; other types and numbers out of range are ignored.
// ObjectNumber is the order in which AddBitMap accepted the images. After SaveLayer the images are
// gone and the call does nothing.
void LayerObject::ModifyElement(int ObjectType, int ObjectNumber, int XCoord, int YCoord, int Begin, int End)
{
    if (ObjectType != 2 || ObjectNumber < 0 || ObjectNumber >= k_iMaxLayerImages)
        return;
    if (m_ImageList[ObjectNumber] != nullptr)
        m_ImageList[ObjectNumber]->ModifyElement(XCoord, YCoord, Begin, End);
}
