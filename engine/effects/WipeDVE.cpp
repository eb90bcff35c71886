#include "engine/effects/WipeDVE.h"

#include "engine/base/EngineConfiguration.h"
#include "engine/render/EventList.h"
#include "engine/render/LayerObject.h"
#include "engine/render/RenderLog.h"
#include "foundation/core/NumberText.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

int WipeDownDVE::ypos = 0;
int WipeDownDVE::inc = 0;
int WipeUpDVE::ypos = 0;
int WipeUpDVE::inc = 0;

namespace {

// Makes the frame loop's drawable current again; failing that, the frame
// loop cannot go on.
void BackToOutput(Display* display, GLXDrawable drawable, GLXContext context)
{
    VEK_SETUP_CHECK(glXMakeCurrent(display, drawable, context) != True, "glXMakeCurrent(ExDisplay,Drawable,Context)");
}

}  // namespace

WipeDVE::WipeDVE(EventList* ParentList, LayerObject* Layer, tagDVEDefinition& DVEDef, int LayerBegin, int LayerEnd)
    : DVEDMObject(ParentList, Layer, DVEDef, LayerBegin, LayerEnd)
{
    m_BlackBuffer.reset();
    m_Alpha = 0.0f;
    m_Ret = 2;
}

int WipeDVE::_Prepare(Display* ExDisplay, GLXDrawable Drawable, GLXContext Context, const unsigned char* layerImage)
{
    {
        LayerDrawScope scope(*m_ParentList);
        m_ParentList->SetDrawingFrame();
        SetFrame();
        glClearColor(m_Layer->m_BackRed, m_Layer->m_BackGreen, m_Layer->m_BackBlue, m_Layer->m_BackAlpha);
        glClear(GL_COLOR_BUFFER_BIT);
        // A layer drawn live keeps no image: the wipe then uncovers its background.
        if (layerImage != nullptr) {
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glRasterPos2i(0, 0);
            glDrawPixels(m_Layer->m_LayerWidth, m_Layer->m_LayerHeight, GL_RGBA, GL_UNSIGNED_BYTE, layerImage);
        }
        BackToOutput(ExDisplay, Drawable, Context);
    }
    // A span of no fields reveals the whole layer at the next field.
    const int span = m_DVE_End - m_DVE_Begin;
    if (span <= 0)
        return m_Layer->m_LayerHeight;
    return static_cast<int>(static_cast<float>(m_Layer->m_LayerHeight) / static_cast<float>(span) + 0.5f);
}

void WipeDVE::_CopyRows(Display* ExDisplay, GLXDrawable Drawable, GLXContext Context, int rows, const char* who)
{
    const GLXPbufferSGIX frame = m_ParentList->DrawingPbuffer();
    // The drawing frame shows the effect's buffer again, whatever was bound
    // to it since.
    if (m_DMBuffer != nullptr)
        glXAssociateDMPbufferSGIX(ExDisplay, frame, m_ParentList->m_ImageFormat, m_DMBuffer);
    if (glXMakeCurrentReadSGI(ExDisplay, Drawable, frame, Context) != True)
        printf("PE|%s::Animate|glXMakeCurrentReadSGI failed.\n", who);
    glRasterPos2f(m_Layer->m_DrawX, m_Layer->m_DrawY);
    if (rows > 0 && m_DMBuffer != nullptr)
        vek::gfx::CopyPixelsFromRead(0, 0, m_Layer->m_LayerWidth, std::min(rows, m_Layer->m_LayerHeight));
    BackToOutput(ExDisplay, Drawable, Context);
}

void WipeDVE::_TraceFirstField(const char* who, int field, int rows, int step) const
{
    if constexpr (!engine::k_bOlderEngine)
        return;
    OpenFieldBlock(who, field);
    printf("  |ypos          = %d\n", rows);
    printf("  |inc           = %d\n", step);
    CloseFieldBlock();
}

// Wipe down: a block of the background standing on the layer's bottom edge
// shrinks by inc rows a field.

WipeDownDVE::~WipeDownDVE() = default;

int WipeDownDVE::Animate(int field, Display* ExDisplay, unsigned char*, GLXDrawable Drawable, GLXContext Context)
{
    if (field == m_DVE_Begin) {
        printf("WipeDown SetFrame\n");
        printf("WipeDown Make Current\n");
        ypos = 0;
        inc = _Prepare(ExDisplay, Drawable, Context, nullptr);
        _TraceFirstField("WipeDownDVE", field, ypos, inc);
        m_Ret = 2;
        return 2;
    }
    if (field > m_DVE_Begin && field <= m_DVE_End) {
        ypos += inc;
        _CopyRows(ExDisplay, Drawable, Context, m_Layer->m_LayerHeight - ypos, "WipeDownDVE");
        if (field == m_DVE_End)
            Kill();
    }
    m_Ret = 1;
    return 1;
}

// Wipe up: the layer's own image grows from its bottom edge by inc rows a field.

WipeUpDVE::~WipeUpDVE() = default;

int WipeUpDVE::Animate(int field, Display* ExDisplay, unsigned char* FieldData, GLXDrawable Drawable,
                       GLXContext Context)
{
    if (field == m_DVE_Begin) {
        ypos = 0;
        inc = _Prepare(ExDisplay, Drawable, Context, FieldData);
        _TraceFirstField("WipeUpDVE", field, ypos, inc);
        m_Ret = 2;
        return 2;
    }
    if (field > m_DVE_Begin && field <= m_DVE_End) {
        ypos += inc;
        _CopyRows(ExDisplay, Drawable, Context, ypos, "WipeUpDVE");
        if (field == m_DVE_End)
            Kill();
        m_Ret = 2;
        return 2;
    }
    m_Ret = 1;
    return 1;
}

// Crawl.

CrawlDVE::CrawlDVE(EventList* ParentList, LayerObject* Layer, tagDVEDefinition& DVEDef, int LayerBegin, int LayerEnd)
    : DVEDMObject(ParentList, Layer, DVEDef, LayerBegin, LayerEnd), m_XCoord(DVEDef.TextDefinition.XCoord),
      m_YCoord(DVEDef.TextDefinition.YCoord), m_Red(Layer->m_BackRed), m_Blue(Layer->m_BackBlue),
      m_Green(Layer->m_BackGreen), m_Alpha(Layer->m_BackAlpha), m_LeftOrigin(DVEDef.LeftOrigin),
      m_RightOrigin(DVEDef.RightOrigin), m_fAnimateRate(DVEDef.AnimateRate)
{
    // A crawl spans its whole layer.
    m_DVE_Begin = LayerBegin;
    m_DVE_End = LayerEnd;
    m_Ret = 1;
    DVEDef.TextDefinition.TextType = 5;
    m_TextObject.reset(new (std::nothrow) TextObject(ParentList, DVEDef.TextDefinition));
    if (m_TextObject == nullptr)
        printf("  |CrawlDVE::CrawlDVE|Unable to allocate TextObject.$\n");
    _HoldRecordValues();
    m_StartPos = m_RightOrigin;
    m_fStartPos = static_cast<float>(m_RightOrigin);
}

CrawlDVE::~CrawlDVE() = default;

// Record values no crawl runs at are held, with a message: the window's
// edges to the drawing range, and the rate to a number of pixels a field
// from 0 (fitted to the layer's span) to the strip's width. Held so, no
// position or length of the crawl leaves int.
void CrawlDVE::_HoldRecordValues()
{
    const int32_t left = m_LeftOrigin, right = m_RightOrigin;
    const bool leftHeld = !vek::TruncateInRange(left, k_iMinDrawCoordinate, k_iMaxDrawCoordinate, m_LeftOrigin);
    if (!vek::TruncateInRange(right, k_iMinDrawCoordinate, k_iMaxDrawCoordinate, m_RightOrigin) || leftHeld)
        printf("PE|CrawlDVE::CrawlDVE|window (%d, %d) lies beyond the drawing range: (%d, %d) taken.$\n", left, right,
               m_LeftOrigin, m_RightOrigin);
    const float rate = m_fAnimateRate;
    if (!(rate >= 0.0f && rate <= static_cast<float>(k_iStripWidth))) {
        m_fAnimateRate = rate > 0.0f ? static_cast<float>(k_iStripWidth) : 0.0f;
        printf("PE|CrawlDVE::CrawlDVE|rate %g is no number of pixels a field from 0 to %d: %g taken.$\n",
               static_cast<double>(rate), k_iStripWidth, static_cast<double>(m_fAnimateRate));
    }
}

void CrawlDVE::Init()
{
    // A permanent layer is drawn by its product's DRAWNOW and again as it is
    // placed: the crawl built by the first drawing stays (its text's images
    // went into it), and the second finds nothing to build.
    if (m_TextObject == nullptr || m_CrawlBuffer != nullptr)
        return;
    if (m_TextObject->ProcessText() == 0)
        while (m_TextObject->DrawText() == 0)
            ++m_Bands;
    if (!_JoinSegments())
        return;
    _FixRate();
}

// Joins the segments' images side by side into the crawl buffer and frees
// them. False when there is nothing to crawl.
bool CrawlDVE::_JoinSegments()
{
    tagStringStruct* const* segments = m_TextObject->m_StringArray;
    const int last = std::min(m_Bands, k_iMaxSegments - 1);
    if (segments[0] == nullptr || segments[0]->s_ImageData == nullptr) {
        const std::string text =
            "PE|CrawlDVE::Init| ERROR m_StringArray[0] == NULL.   m_Bands=" + std::to_string(m_Bands);
        // The older configuration tells the console only.
        if constexpr (!engine::k_bOlderEngine)
            vek::render::WriteErrorLog((text + "\n").c_str());
        printf("%s\n", text.c_str());
        return false;
    }
    m_DrawHeight = segments[0]->s_Height;
    m_BufWidth = 0;
    int count = 0;
    for (; count <= last && segments[count] != nullptr && segments[count]->s_ImageData != nullptr; ++count)
        m_BufWidth += segments[count]->s_Width;
    m_DrawWidth = m_BufWidth;

    const size_t total = static_cast<size_t>(m_DrawHeight) * static_cast<size_t>(m_BufWidth) * 4;
    m_CrawlBuffer.reset(new (std::nothrow) unsigned char[total]());
    const size_t strip = static_cast<size_t>(m_DrawHeight) * k_iStripWidth * 4;
    m_SmallCrawlBuffer.reset(new (std::nothrow) unsigned char[strip]());
    const bool crawlMissing = m_CrawlBuffer == nullptr;
    // The older configuration reports no failed allocation: the crawl then
    // has nothing to draw.
    if (engine::k_bOlderEngine && (crawlMissing || m_SmallCrawlBuffer == nullptr)) {
        m_CrawlBuffer.reset();
        m_SmallCrawlBuffer.reset();
        return false;
    }
    if (crawlMissing || m_SmallCrawlBuffer == nullptr) {
        const char* what = crawlMissing ? "m_CrawlBuffer" : "m_SmallCrawlBuffer";
        const size_t bytes = crawlMissing ? total : strip;
        const std::string first = std::string("PE|CrawlDVE::Init|malloc for ") + what + " failed!";
        vek::render::WriteErrorLog((first + "\n  |TotalMem      =" + std::to_string(bytes) + "\n").c_str());
        printf(
            "%s\n  |RunLength     =%d\n  |Bands         =%d\n  |m_DrawHeight  =%d\n  |m_BufWidth    =%d\n"
            "  |TotalMem      =%zu\n",
            first.c_str(), m_RunLength, m_Bands, m_DrawHeight, crawlMissing ? m_BufWidth : k_iStripWidth, bytes);
        m_CrawlBuffer.reset();
        m_SmallCrawlBuffer.reset();
        return false;
    }
    // Row r of the buffer is the segments' rows r side by side; a segment
    // lower than the first leaves its missing rows clear.
    unsigned char* out = m_CrawlBuffer.get();
    for (int r = 0; r < m_DrawHeight; ++r)
        for (int j = 0; j < count; ++j) {
            const tagStringStruct& s = *segments[j];
            const size_t rowBytes = static_cast<size_t>(s.s_Width) * 4;
            if (r < s.s_Height)
                std::memcpy(out, s.s_ImageData + static_cast<size_t>(r) * rowBytes, rowBytes);
            out += rowBytes;
        }
    for (int j = 0; j < count; ++j) {
        delete[] segments[j]->s_ImageData;
        segments[j]->s_ImageData = nullptr;
    }
    return true;
}

// The text covers the window and its own width within the layer's span, at a
// whole number of pixels a field or one pixel every whole number of fields.
void CrawlDVE::_FixRate()
{
    if (m_fAnimateRate != 0.0f)
        return;
    if (m_DVE_End == m_DVE_Begin) {
        m_fAnimateRate = 1.0f;
        return;
    }
    const float x = static_cast<float>(int64_t(m_DrawWidth) + m_RightOrigin - m_LeftOrigin) /
                    static_cast<float>(int64_t(m_DVE_End) - m_DVE_Begin);
    int whole = 0;
    if (x > 1.0f) {
        vek::TruncateInRange(x, 1, INT32_MAX, whole);
        m_fAnimateRate = x == static_cast<float>(whole) ? x : static_cast<float>(whole + int64_t(1));
    } else if (x > 0.0f) {
        vek::TruncateInRange(1.0f / x, 1, INT32_MAX, whole);
        m_fAnimateRate = 1.0f / static_cast<float>(whole);
    }
}

void CrawlDVE::_StartPass()
{
    m_CrawlCounter = 0;
    m_RunPos = 0;
    m_StartPos = m_RightOrigin;
    m_fStartPos = static_cast<float>(m_RightOrigin);
    m_InitFlag = 1;
    m_RunLength = 0;
    m_fRunLength = 0.0f;
    m_TotalRunLength = 0;
    m_CurrentLength = 0;
    m_DrawWindow = m_RightOrigin - m_LeftOrigin;
}

int CrawlDVE::Animate(int field, Display*, unsigned char*, GLXDrawable, GLXContext)
{
    if (field == m_DVE_Begin && m_InitFlag == 0)
        _StartPass();
    if (field < m_DVE_Begin || field > m_DVE_End) {
        m_Ret = 1;
        return 1;
    }
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.1f);
    ++m_TotalRunLength;
    if (m_LeftOrigin < m_StartPos) {
        m_fStartPos -= m_fAnimateRate;
        m_StartPos = static_cast<int32_t>(m_fStartPos);
        if (m_StartPos < m_LeftOrigin) {
            m_StartPos = m_LeftOrigin;
            m_fStartPos = static_cast<float>(m_LeftOrigin);
        }
        m_CurrentLength = std::min(m_RightOrigin - m_StartPos, m_DrawWidth);
    } else {
        m_fRunLength += m_fAnimateRate;
        vek::TruncateInRange(m_fRunLength, 0, m_DrawWidth, m_RunLength);
        m_CurrentLength = std::min(m_CurrentLength, m_DrawWidth - m_RunLength);
    }
    // The strip holds one row of the widest window: a wider window shows
    // what fits.
    const int length = std::min(m_CurrentLength, static_cast<int32_t>(k_iStripWidth));
    if (m_CrawlBuffer != nullptr && length > 0) {
        for (int r = 0; r < m_DrawHeight; ++r)
            std::memcpy(m_SmallCrawlBuffer.get() + static_cast<size_t>(r) * k_iStripWidth * 4,
                        m_CrawlBuffer.get() + (static_cast<size_t>(r) * m_DrawWidth + m_RunLength) * 4,
                        static_cast<size_t>(length) * 4);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, k_iStripWidth);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glRasterPos2i(m_StartPos, m_YCoord);
        glDrawPixels(length, m_DrawHeight, GL_RGBA, GL_UNSIGNED_BYTE, m_SmallCrawlBuffer.get());
    }
    glDisable(GL_ALPHA_TEST);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    if (field + 1 == m_DVE_End) {
        m_InitFlag = 0;
        Kill();
    }
    if (m_CurrentLength < 0)
        _StartPass();
    m_Ret = 2;
    return 2;
}
