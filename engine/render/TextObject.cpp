// Breaks a text into lines that fit a box and draws them one per call in the style the font
// definition's ShadowFlag selects. ProcessText looks up the font and has SegmentString fill
// m_StringArray; each DrawText() then places the segment at m_CurrentLine, draws its shadow and
// face, and moves on. In segment-image mode each segment is instead drawn alone on a cleared frame
// and read back by SaveImage, for GetNextImage to hand out. The drawing steps share OpenGL state:
// DrawText() turns blending on before them and off after them, and several rely on the alpha
// function an earlier step set. Kill must release old segments before a new text is processed.
#define GL_GLEXT_PROTOTYPES 1
#include "engine/render/TextObject.h"

#include "engine/base/EngineConfiguration.h"
#include "engine/base/EngineTrace.h"
#include "engine/render/EventList.h"
#include "foundation/core/NumberText.h"
#include "foundation/fonts/ObjFnt.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

// Jitter offsets inside a unit pixel, as published with the OpenGL
// accumulation-buffer examples.
const JitterPoint j15[15] = {{0.285561f, 0.188437f},   {0.360176f, -0.065688f},  {-0.111751f, 0.275019f},
                             {-0.055918f, -0.215197f}, {-0.080231f, -0.470965f}, {0.138721f, 0.409168f},
                             {0.384120f, 0.458500f},   {-0.454968f, 0.134088f},  {0.179271f, -0.331196f},
                             {-0.307049f, -0.364927f}, {0.105354f, -0.010099f},  {-0.154180f, 0.021794f},
                             {-0.370135f, -0.116425f}, {0.451636f, -0.300013f},  {-0.370610f, 0.387504f}};

// _DrawGlow draws the text once for each point, scaled by the blur: at a blur of 10 the point
// (0.404568, 0.230436) moves it by about 4.05 and 2.30.
const JitterPoint j24[24] = {
    {0.030245f, 0.136384f},   {0.018865f, -0.348867f},  {-0.350114f, -0.472309f}, {0.222181f, 0.149524f},
    {-0.393670f, -0.266873f}, {0.404568f, 0.230436f},   {0.098381f, 0.465337f},   {0.462671f, 0.442116f},
    {0.400373f, -0.212720f},  {-0.409988f, 0.263345f},  {-0.115878f, -0.001981f}, {0.348425f, -0.009237f},
    {-0.464016f, 0.066467f},  {-0.138674f, -0.468006f}, {0.144932f, -0.022780f},  {-0.250195f, 0.150161f},
    {-0.181400f, -0.264219f}, {0.196097f, -0.234139f},  {-0.311082f, -0.078815f}, {0.268379f, 0.366778f},
    {-0.040601f, 0.327109f},  {-0.234392f, 0.354659f},  {-0.003102f, -0.154402f}, {0.297997f, -0.417965f}};

namespace {

constexpr size_t k_iZeroPad = 10;

// The older configuration's glow: a white halo of a fixed strength and
// spread (its font definitions have no shadow colour or blur).
constexpr float k_fOlderGlowAlpha = 0.12f;
constexpr float k_fOlderGlowBlur = 10.0f;

}  // namespace

// The caller owns the copy and frees it with delete[]. The length may take in the terminator of
// text, as it does for the last segment, but must not reach past what can be read.
char* TextObject::_CopyText(const char* text, size_t length)
{
    // The segmenter reads one byte past the end of the last segment: the copy
    // is followed by zero bytes.
    char* copy = new char[length + k_iZeroPad + 1];
    memset(copy, 0, length + k_iZeroPad + 1);
    memcpy(copy, text, length);
    return copy;
}

// The text and font name are copied, so the definition's own strings need not outlive this call.
// Either stays unset when the definition has none.
TextObject::TextObject(EventList* Parent, tagTextDefinition& TextDef)
    : m_ParentList(Parent), m_Alingment(TextDef.Alingment), m_BackRed(TextDef.BackRed), m_BackGreen(TextDef.BackGreen),
      m_BackBlue(TextDef.BackBlue), m_BackAlpha(TextDef.BackAlpha), m_VertMargin(TextDef.VertMargin),
      m_HorzMargin(TextDef.HorzMargin), m_AddAlpha(TextDef.AddAlpha), m_TextType(TextDef.TextType),
      m_BoundWidth(TextDef.BoundWidth), m_BoundHeight(TextDef.BoundHeight), m_XCoord(TextDef.XCoord),
      m_YCoord(TextDef.YCoord)
{
    if (TextDef.String != nullptr)
        m_String = _CopyText(TextDef.String, strlen(TextDef.String));
    if (TextDef.FontID != nullptr)
        m_FontID = _CopyText(TextDef.FontID, strlen(TextDef.FontID));
    // A margin is a distance on the frame: one that is no number within the
    // drawing range is held to it, so no row or height formed with it leaves int.
    int margin = 0;
    if (!vek::TruncateInRange(m_VertMargin, k_iMinDrawCoordinate, k_iMaxDrawCoordinate, margin)) {
        printf("PE|TextObject::TextObject|margin %g lies beyond the drawing range: %d taken.$\n",
               static_cast<double>(m_VertMargin), margin);
        m_VertMargin = static_cast<float>(margin);
    }
}

TextObject::~TextObject()
{
    delete[] m_String;
    m_String = nullptr;
    Kill();
    delete[] m_FontID;
}

// The leading :: matters: without it the member would call itself without end.
int TextObject::ftoi(float value) { return ::ftoi(value); }

// The fill is drawn with the .mf face and the outline with .of. A face name too long for its
// buffer is cut, not overrun.
void TextObject::_FormFontNames()
{
    snprintf(m_Fontmf, sizeof m_Fontmf, "%s.mf", m_fontDefinition->FontFace);
    snprintf(m_Fontof, sizeof m_Fontof, "%s.of", m_fontDefinition->FontFace);
    snprintf(m_Fontbw, sizeof m_Fontbw, "%s.bw", m_fontDefinition->FontFace);
}

// Returns 0 when segments are ready and 1 when there is no text or no usable font. The lock spans
// choosing the font and measuring with it, so that the current font stays the same in between.
// SegmentString and GetBoundedStringSegment take it again while it is held, so FontLock has to
// stay re-entrant.
int TextObject::ProcessText()
{
    if (m_String == nullptr || m_String[0] == '\0')
        return 1;
    m_fontDefinition = m_ParentList != nullptr ? m_ParentList->GetFontDefinition(m_FontID) : nullptr;
    if (m_fontDefinition == nullptr)
        return 1;
    _FormFontNames();
    FontLock lock;
    if (fontname(m_Fontof) == nullptr)
        return 1;
    fontsetsize(m_fontDefinition->Width, m_fontDefinition->Height);
    // Read the flag by its use: DrawText() refuses to draw while it is 0.
    m_NoText = 1;
    SegmentString();
    return 0;
}

// Fills the slots from 0 without freeing what they held, so Kill has to come first. Text beyond
// k_iMaxSegments segments is left out.
void TextObject::SegmentString()
{
    FontLock lock;
    m_StringCount = 0;
    size_t p = 0;
    while (m_StringCount < k_iMaxSegments) {
        float width = 0.0f, unused = 0.0f;
        int length = 0;
        if (GetBoundedStringSegment(m_String + p, m_BoundWidth, width, length, unused) == 1)
            break;
        // A glyph wider than the box makes no progress in segment-image mode.
        if (length + 1 <= 0)
            break;
        auto* segment = new tagStringStruct;
        // The length that comes back is the index of the last character to take, so the count is
        // one more. Take "AB CD" in a box that fits "AB C" but not the whole: the first segment
        // breaks at index 2 and holds "AB ", and p becomes 3. The rest, "CD", fits and gives
        // length 2, so its copy takes in the terminator and p becomes 6, one past it. The zero
        // bytes after the text make the next call find an empty string and end the loop.
        segment->s_StringLength = length + 1;
        segment->s_String = _CopyText(m_String + p, static_cast<size_t>(length) + 1);
        segment->s_Width = static_cast<int32_t>(width);
        vek::TruncateInRange(m_fontDefinition->Height + 2 * m_VertMargin, INT32_MIN, INT32_MAX, segment->s_Height);
        m_StringArray[m_StringCount++] = segment;
        p += static_cast<size_t>(length) + 1;
    }
}

// Measures ever longer prefixes until one passes the bound or the frame width, or a line break or
// the end is reached. Returns 1 just for an empty string; the last parameter is never written. The
// widths are those of the font current at the call, which ProcessText has set.
int TextObject::GetBoundedStringSegment(const char* String, float VisualBound, float& VisualLength, int& StringLength,
                                        float& /*FontHeight*/)
{
    FontLock lock;
    int n = static_cast<int>(strlen(String));
    if (n == 0)
        return 1;
    StringLength = n;
    int lastSpace = 0;
    float frameWidth = m_ParentList != nullptr ? static_cast<float>(m_ParentList->m_Width) : 0.0f;
    std::string work;
    int i = 0;
    for (; i < n; ++i) {
        work.assign(String, static_cast<size_t>(i) + 1);
        float w = fontstringwidth(work.c_str());
        // Noted before the width test, so a word that just fits can still break at the space after
        // it, even when that space passes the bound.
        if (String[i] == ' ')
            lastSpace = i;
        if (String[i] == '\n' || String[i] == '\r') {
            lastSpace = i;
            break;
        }
        if (w > VisualBound || (m_ParentList != nullptr && w > frameWidth)) {
            // Steps back to the last prefix that fitted. If the very first glyph is too wide, i
            // becomes -1.
            work.pop_back();
            --i;
            break;
        }
    }
    // The end of the text and segment-image mode take everything that fitted, even if that splits
    // a word. Otherwise the line goes back to the last space or line break, whose own width is not
    // counted.
    if (i == n || _SegmentImageMode()) {
        StringLength = i;
        VisualLength = fontstringwidth(work.c_str());
    } else {
        StringLength = lastSpace;
        work.assign(String, static_cast<size_t>(lastSpace));
        VisualLength = fontstringwidth(work.c_str());
    }
    return 0;
}

// The matrix is saved and restored so that the offsets of repeated passes do not add up. Font and
// size are set again on each call because fill and outline use different faces.
void TextObject::_Show(const char* fontFile, float x, float y, const tagStringStruct& segment)
{
    glPushMatrix();
    glTranslatef(x, y, 0.0f);
    FontLock lock;
    fontname(fontFile);
    fontsetsize(m_fontDefinition->Width, m_fontDefinition->Height);
    fontshow(segment.s_String);
    glPopMatrix();
}

void TextObject::_Fill(float x, float y, const tagStringStruct& segment) { _Show(m_Fontmf, x, y, segment); }

void TextObject::_Outline(float x, float y, float lineWidth, const tagStringStruct& segment)
{
    glLineWidth(lineWidth);
    _Show(m_Fontof, x, y, segment);
}

// The fill is tested with whatever alpha function the caller left set, the outline with none. Both
// blend by the caller's function.
void TextObject::_DrawFace(float x, float y, float lineWidth, const tagStringStruct& segment)
{
    const tagFontDefinition& d = *m_fontDefinition;
    glEnable(GL_ALPHA_TEST);
    glColor4f(d.Red, d.Green, d.Blue, 1.0f);
    _Fill(x, y, segment);
    glDisable(GL_ALPHA_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glColor4f(d.Red, d.Green, d.Blue, 1.0f);
    _Outline(x, y, lineWidth, segment);
}

// Works out where a segment and its shadow go, and outside segment-image mode moves m_YCoord down
// to the next line, so it must run once per line. Alignment 3 centres, 2 sets right, others left:
// with x 100, a box of 400 and a text of 300, x is 150, 200 or 100. With y 400, a font height of
// 40 and a margin of 5, the next line is at 355. Positive offsets put the shadow to the right and
// below.
TextObject::TextPlace TextObject::_Place(const tagStringStruct& s)
{
    const tagFontDefinition& d = *m_fontDefinition;
    float x, y;
    if (_SegmentImageMode()) {
        glClearColor(m_BackRed, m_BackGreen, m_BackBlue, m_BackAlpha);
        glClear(GL_COLOR_BUFFER_BIT);
        x = 0.0f;
        y = 10.0f;
    } else {
        if (m_Alingment == 3)
            x = m_XCoord + (m_BoundWidth - s.s_Width) / 2;
        else if (m_Alingment == 2)
            x = m_XCoord + (m_BoundWidth - s.s_Width);
        else
            x = static_cast<float>(m_XCoord);
        y = static_cast<float>(m_YCoord);
        // The next line's row, held to int whatever the font's height.
        int top = 0;
        vek::TruncateInRange(m_YCoord - d.Height, INT32_MIN, INT32_MAX, top);
        m_YCoord = static_cast<int32_t>(
            std::clamp<int64_t>(int64_t(top) - static_cast<int32_t>(m_VertMargin), INT32_MIN, INT32_MAX));
    }
    return {x, y, x + d.ShadowXOffsetPercent, y - d.ShadowYOffsetPercent};
}

// Builds a soft black shadow from 15 shifted copies, each mixed in at a constant 0.07. Where all
// of them cover a pixel, about 34 percent of the background remains (0.93 to the power of 15). The
// colour's alpha of 1 plays no part in that mix but lets the fill pass the alpha test.
void TextObject::_SoftPasses(const TextPlace& at, float blur, const tagStringStruct& s)
{
    glBlendColor(0.07f, 0.07f, 0.07f, 0.07f);
    glBlendFunc(GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA);
    glColor4f(0.0f, 0.0f, 0.0f, 1.0f);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.0f);
    for (const JitterPoint& j : j15)
        _Fill(at.sx + blur * j.x, at.sy + blur * j.y, s);
}

// Source-alpha blending must be back before the face is drawn; under the constant of _SoftPasses
// the face would show at just 7 percent.
void TextObject::_EndSoftShadow(const TextPlace& at, float lineWidth, const tagStringStruct& s)
{
    glDisable(GL_ALPHA_TEST);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBlendColor(0.0f, 0.0f, 0.0f, 0.0f);
    _DrawFace(at.x, at.y, lineWidth, s);
}

void TextObject::_DrawSoftShadow(const TextPlace& at, const tagStringStruct& s)
{
    // A spread of 6 keeps each copy within 3 units of the shadow's place, as the jitter offsets
    // stay below one half.
    _SoftPasses(at, 6, s);
    _EndSoftShadow(at, 0.8f, s);
}

// Six copies step from the face to the shadow's place and form a solid side: with offsets of 6
// they lie 1, 2, 3, 4, 5 and 6 units out. The outline closes the farthest copy, and the face goes
// on last to cover the near end.
void TextObject::_DrawBlockShadow(const TextPlace& at, const tagStringStruct& s)
{
    const tagFontDefinition& d = *m_fontDefinition;
    float bx = at.x, by = at.y;
    for (int pass = 0; pass < 6; ++pass) {
        glEnable(GL_ALPHA_TEST);
        glAlphaFunc(GL_GREATER, 0.03f);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        bx += d.ShadowXOffsetPercent / 6;
        by -= d.ShadowYOffsetPercent / 6;
        glColor4f(0.0f, 0.0f, 0.0f, 1.0f);
        _Fill(bx, by, s);
        glDisable(GL_ALPHA_TEST);
    }
    glColor4f(0.0f, 0.0f, 0.0f, 1.0f);
    _Outline(bx, by, 0.8f, s);
    _DrawFace(at.x, at.y, 0.8f, s);
}

// Lays 24 faint copies around the shadow's place, so the glow is densest where they overlap. With
// the older values, alpha 0.12, a pixel under all 24 keeps about 5 percent of its background.
void TextObject::_DrawGlow(const TextPlace& at, const tagStringStruct& s)
{
    const tagFontDefinition& d = *m_fontDefinition;
    float blur = d.ShadowBlur;
    float red = d.ShadowRed, green = d.ShadowGreen, blue = d.ShadowBlue, alpha = d.ShadowAlpha;
    if constexpr (engine::k_bOlderEngine) {
        blur = k_fOlderGlowBlur;
        red = green = blue = 1.0f;
        alpha = k_fOlderGlowAlpha;
    }
    for (const JitterPoint& j : j24) {
        glEnable(GL_ALPHA_TEST);
        glAlphaFunc(GL_GREATER, 0.03f);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glColor4f(red, green, blue, alpha);
        _Fill(at.sx + blur * j.x, at.sy + blur * j.y, s);
        glDisable(GL_ALPHA_TEST);
    }
    _DrawFace(at.x, at.y, 0.8f, s);
}

void TextObject::_DrawCastShadow(const TextPlace& at, const tagStringStruct& s)
{
    const tagFontDefinition& d = *m_fontDefinition;
    engine::Trace("PE|TextObject::DrawText|Shadow is type 4");
    glDisable(GL_BLEND);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.0f);
    if (d.ShadowXOffsetPercent != 0.0f || d.ShadowYOffsetPercent != 0.0f) {
        glColor4f(0.0f, 0.0f, 0.0f, 1.0f);
        _Fill(at.sx, at.sy, s);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        _Outline(at.sx, at.sy, 0.8f, s);
        glDisable(GL_BLEND);
        // Fills the gap between shadow and face, walking back in sixths: an offset of 12 gives the
        // shadow at 12 and copies at 10, 8, 6, 4 and 2.
        for (int k = 1; k <= 5; ++k) {
            glColor4f(0.0f, 0.0f, 0.0f, 1.0f);
            _Fill(at.sx - k * d.ShadowXOffsetPercent / 6, at.sy + k * d.ShadowYOffsetPercent / 6, s);
        }
    }
    // The face is a faint fill under a black outline.
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.01f);
    glColor4f(d.Red, d.Green, d.Blue, 0.2f);
    _Fill(at.x, at.y, s);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(0.0f, 0.0f, 0.0f, 1.0f);
    _Outline(at.x, at.y, 0.8f, s);
}

void TextObject::_DrawSoftBlockShadow(const TextPlace& at, const tagStringStruct& s)
{
    const tagFontDefinition& d = *m_fontDefinition;
    _SoftPasses(at, d.ShadowBlur, s);
    // The steps start at the shadow's place, not at the face, so they end at twice the offset: an
    // offset of 6 gives copies at 7 to 12.
    float bx = at.sx, by = at.sy;
    for (int pass = 0; pass < 6; ++pass) {
        glAlphaFunc(GL_GREATER, 0.03f);
        // Needed because _SoftPasses leaves constant-alpha blending set, which would ignore the
        // 0.2 of the colour below.
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        bx += d.ShadowXOffsetPercent / 6;
        by -= d.ShadowYOffsetPercent / 6;
        glColor4f(0.1f, 0.1f, 0.1f, 0.2f);
        _Fill(bx, by, s);
    }
    _EndSoftShadow(at, 0.6f, s);
}

void TextObject::_DrawPlain(const TextPlace& at, const tagStringStruct& s)
{
    const tagFontDefinition& d = *m_fontDefinition;
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.5f);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // The older configuration has no boxed kind and no additive pass.
    if (d.ShadowFlag == k_iShadowBoxed && !engine::k_bOlderEngine) {
        glColor4f(0.83f, 0.83f, 0.83f, 1.0f);
        // The box hangs from the top of the line at at.y; m_YCoord cannot serve here, since _Place
        // has already moved it to the next line.
        glRectf(static_cast<float>(m_XCoord), at.y + d.Height, m_XCoord + m_BoundWidth,
                at.y + d.Height - m_BoundHeight);
    }
    glColor4f(d.Red, d.Green, d.Blue, 1.0f);
    _Fill(at.x, at.y, s);
    glDisable(GL_ALPHA_TEST);
    glColor4f(d.Red, d.Green, d.Blue, 1.0f);
    glAlphaFunc(GL_GREATER, 0.1f);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    _Outline(at.x, at.y, 1.0f, s);
    if (m_AddAlpha != 0 && !engine::k_bOlderEngine) {
        // Black added to the frame changes no colour but raises the frame's alpha under the
        // letters, for a frame that stores alpha.
        glBlendFunc(GL_SRC_ALPHA, GL_ONE);
        glColor4f(0.0f, 0.0f, 0.0f, 1.0f);
        _Fill(at.x, at.y, s);
        glColor4f(0.0f, 0.0f, 0.0f, 1.0f);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE);
        _Outline(at.x, at.y, 1.0f, s);
    }
}

// Draws one line per call. A 0 means that more lines wait; a 1 comes back when there was nothing
// to draw, but also after the last line has been drawn.
int TextObject::DrawText()
{
    if (m_String == nullptr || m_String[0] == '\0' || m_NoText == 0)
        return 1;
    if (m_CurrentLine >= m_StringCount || m_StringArray[m_CurrentLine] == nullptr)
        return 1;
    tagStringStruct& s = *m_StringArray[m_CurrentLine];
    const TextPlace at = _Place(s);
    glEnable(GL_BLEND);
    glEnable(GL_LINE_SMOOTH);
    glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);

    switch (m_fontDefinition->ShadowFlag) {
    case k_iShadowSoft: _DrawSoftShadow(at, s); break;
    case k_iShadowBlock: _DrawBlockShadow(at, s); break;
    case k_iShadowGlow: _DrawGlow(at, s); break;
    case k_iShadowCast: _DrawCastShadow(at, s); break;
    case k_iShadowSoftBlock:
        // The older configuration has no soft-plus-block kind: the plain face.
        if constexpr (engine::k_bOlderEngine)
            _DrawPlain(at, s);
        else
            _DrawSoftBlockShadow(at, s);
        break;
    default: _DrawPlain(at, s); break;
    }

    glDisable(GL_ALPHA_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_LINE_SMOOTH);
    // The read-back has to happen now, because _Place clears the frame for the next segment.
    if (_SegmentImageMode())
        SaveImage(&s);
    ++m_CurrentLine;
    if (m_BoundHeight < m_FontHeight * (m_CurrentLine + 1) || m_CurrentLine == m_StringCount)
        return 1;
    return 0;
}

void TextObject::SaveImage(tagStringStruct* StringStruct)
{
    // Rows beyond the drawing frame cannot be read back: the image holds at
    // most the frame's rows (none for a negative height).
    const int64_t frameRows = m_ParentList != nullptr ? m_ParentList->m_Height : 0;
    // The 10 extra rows match the height at which _Place sets the text in this mode: a segment
    // height of 40 becomes 50. The new height is stored, so it is also the row count of the image.
    // Without a parent the limit is 0 rows and no image is made.
    StringStruct->s_Height =
        static_cast<int32_t>(std::clamp<int64_t>(int64_t(StringStruct->s_Height) + 10, 0, frameRows));
    m_BufferSize = StringStruct->s_Width * StringStruct->s_Height * 4;
    delete[] StringStruct->s_ImageData;
    StringStruct->s_ImageData = nullptr;
    if (m_BufferSize <= 0)
        return;
    StringStruct->s_ImageData = new (std::nothrow) unsigned char[static_cast<size_t>(m_BufferSize)];
    if (StringStruct->s_ImageData == nullptr)
        return;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, StringStruct->s_Width, StringStruct->s_Height, GL_RGBA, GL_UNSIGNED_BYTE,
                 StringStruct->s_ImageData);
}

// Steps through the segments and starts over after the first empty slot. A segment without an
// image also gives null, but the position then stays past it. The segment still belongs to this
// object and is gone after Kill.
tagStringStruct* TextObject::GetNextImage()
{
    tagStringStruct* segment = m_TextObjCurrentImage < k_iMaxSegments ? m_StringArray[m_TextObjCurrentImage] : nullptr;
    ++m_TextObjCurrentImage;
    if (segment == nullptr) {
        m_TextObjCurrentImage = 0;
        return nullptr;
    }
    return segment->s_ImageData != nullptr ? segment : nullptr;
}

void TextObject::ResetImage() { m_TextObjCurrentImage = 0; }

void TextObject::Kill()
{
    for (tagStringStruct*& segment : m_StringArray) {
        if (segment == nullptr)
            continue;
        delete[] segment->s_String;
        delete[] segment->s_ImageData;
        delete segment;
        segment = nullptr;
    }
    m_CurrentLine = 0;
    m_FontHeight = 0.0f;
    m_StringCount = 0;
}

// Replaces the text and draws its first line. A null or empty String leaves the earlier text and
// the frame untouched. A length beyond the text is cut to it, so 99 for "Hello" keeps 5; a
// negative one keeps nothing, and the frame is just cleared. m_YCoord is not reset, so outside
// segment-image mode the line goes below the one drawn before.
void TextObject::DrawText(const char* String, int StringLength)
{
    if (String == nullptr || String[0] == '\0')
        return;
    // The segments of the earlier text are released with it.
    Kill();
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    size_t full = strlen(String);
    size_t keep = StringLength < 0 ? 0 : static_cast<size_t>(StringLength);
    if (keep > full)
        keep = full;
    // The old text is freed before the new one is copied, so String must not point into m_String.
    delete[] m_String;
    m_String = _CopyText(String, keep);
    if (ProcessText() == 0)
        DrawText();
}
