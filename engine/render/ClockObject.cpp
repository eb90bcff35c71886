/*
 * Draws a running clock by treating each character as an index into one table of glyph images.
 * RenderClock has to succeed first: through StringList and DrawText it fills m_StringArray, and
 * without those images DrawClock returns 0. Once in 30 calls DrawClock advances m_ts and has
 * _BuildTime and _BuildDate write glyph indexes into m_BuildString; on every call it draws from
 * that buffer. Positions 0 to 9 hold the time and 13 to 22 the date, so the builders and the
 * drawing loops must agree on them.
 */
#include "engine/render/ClockObject.h"

#include "engine/base/EngineTrace.h"
#include "foundation/core/VekLocalTime.h"

#include "engine/render/EventList.h"
#include "foundation/fonts/ObjFnt.h"
#include "foundation/core/VekClock.h"

#include <GL/gl.h>

#include <cstring>

namespace {

constexpr int k_iFieldsPerSecond = 30;
constexpr int k_iDateStart = 13;

// Glyph index of a capital of the date (each letter once, from index 14).
int DateGlyph(char letter)
{
    // The search starts at 14 because P, A and M also stand among the time's glyphs: 'M' gives 14,
    // not 13, and 'A' gives 27, not 12.
    const char* found = strchr(k_szClockGlyphs + 14, letter);
    return found != nullptr ? static_cast<int>(found - k_szClockGlyphs) : k_iClockBlank;
}

const char* const k_aDays[7] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
const char* const k_aMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

}  // namespace

ClockObject::ClockObject(EventList* Parent, tagTextDefinition& TextDef) : TextObject(Parent, TextDef)
{
    m_TextType = 4;
    delete[] m_String;
    m_String = _CopyText(k_szClockGlyphs, strlen(k_szClockGlyphs));
    // Positions that no builder writes stay blank. With m_AMPMFlag 4, _BuildTime leaves 5 to 9
    // alone, and DrawClock passes over them because 37 is not below 14.
    memset(m_BuildString, k_iClockBlank, sizeof m_BuildString);
    m_AMPMFlag = static_cast<unsigned char>(TextDef.ClockTimeType & 0xff);
    dateFlag = TextDef.ClockDateType;
}

ClockObject::~ClockObject() { engine::Trace("ClockObject::~ClockObject\n"); }

bool ClockObject::RenderClock()
{
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    m_fontDefinition = m_ParentList != nullptr ? m_ParentList->GetFontDefinition(m_FontID) : nullptr;
    if (m_fontDefinition == nullptr) {
        engine::Trace("PE|ClockObject::RenderClock|Font Definition %s not found.\n",
                      m_FontID != nullptr ? m_FontID : "");
        return false;
    }
    _FormFontNames();
    FontLock lock;
    if (fontname(m_Fontof) == nullptr) {
        engine::Trace("PE|ClockObject::RenderClock|Invalid Clock Font$\n");
        return false;
    }
    m_NoText = 1;
    StringList();
    while (DrawText() == 0) {
    }
    return true;
}

void ClockObject::StringList()
{
    FontLock lock;
    float h = m_fontDefinition->Height + 5;
    fontsetsize(m_fontDefinition->Width, m_fontDefinition->Height);
    // A layer drawn a second time renders its clock again: the glyphs of the
    // first rendering are released and drawing starts from the first glyph.
    Kill();
    // Segments must be stored in the order of k_szClockGlyphs, starting at 0: _GlyphWidth and
    // _DrawGlyph use the glyph index directly as the index into m_StringArray.
    for (int i = 0; k_szClockGlyphs[i] != '\0' && i < k_iMaxSegments; ++i) {
        char glyph[2] = {k_szClockGlyphs[i], '\0'};
        float w = fontstringwidth(glyph);
        if (glyph[0] == ':')
            w /= 2;
        auto* segment = new tagStringStruct;
        segment->s_String = _CopyText(glyph, 1);
        segment->s_StringLength = 1;
        segment->s_Width = ftoi(w) + 2;
        segment->s_Height = ftoi(h);
        m_StringArray[m_StringCount++] = segment;
    }
    fontpurge(m_Fontof);
}

void ClockObject::InitTime()
{
    // Both zeros are needed for the next DrawClock to read the local time and rebuild the text.
    // With m_Frames left at 1, the old text would stay for 29 more calls.
    m_InitFlag = 0;
    m_Frames = 0;
}

void ClockObject::_ReadLocalTime() { m_ts = vek::LocalTime(vek::Now()); }

// Flag 1 shows 24 hours with a leading zero; other values show 12 hours, so hour 0 becomes 12 and
// hour 13 becomes 1. At 13:05:09 positions 0 to 7 hold 1, 3, 10, 0, 5, 10, 0, 9 under flag 1, and
// under flag 2 the first two are blank and 1.
void ClockObject::_BuildTime()
{
    int hour = m_ts.tm_hour;
    bool pm = hour >= 12;
    int shown;
    if (m_AMPMFlag == 1)
        shown = hour;
    else
        shown = hour == 0 ? 12 : (hour > 12 ? hour - 12 : hour);
    if (shown >= 10 || m_AMPMFlag == 1)
        m_BuildString[0] = static_cast<unsigned char>(shown / 10);
    else
        m_BuildString[0] = k_iClockBlank;
    m_BuildString[1] = static_cast<unsigned char>(shown % 10);
    m_BuildString[2] = 10;
    m_BuildString[3] = static_cast<unsigned char>(m_ts.tm_min / 10);
    m_BuildString[4] = static_cast<unsigned char>(m_ts.tm_min % 10);
    if (m_AMPMFlag != 4) {
        m_BuildString[5] = 10;
        m_BuildString[6] = static_cast<unsigned char>(m_ts.tm_sec / 10);
        m_BuildString[7] = static_cast<unsigned char>(m_ts.tm_sec % 10);
        // Glyph 11 is P and 12 is A. DrawClock draws positions 8 and 9 under flag 2 alone; its
        // main loop starts at m_Resolution - 1, which is 7 by default.
        m_BuildString[8] = pm ? 11 : 12;
        m_BuildString[9] = 13;
    }
}

void ClockObject::_BuildDate()
{
    // The double remainder keeps the index inside the table even for a negative value: -1 gives 6.
    const char* day = k_aDays[(m_ts.tm_wday % 7 + 7) % 7];
    const char* month = k_aMonths[(m_ts.tm_mon % 12 + 12) % 12];
    for (int i = 0; i < 3; ++i) {
        m_BuildString[k_iDateStart + i] = static_cast<unsigned char>(DateGlyph(day[i]));
        m_BuildString[17 + i] = static_cast<unsigned char>(DateGlyph(month[i]));
    }
    m_BuildString[16] = k_iClockBlank;
    m_BuildString[20] = k_iClockBlank;
    // rotation is the offset of the last date glyph from k_iDateStart: 13 + 9 = 22 for a two-digit
    // day, 13 + 8 = 21 for a single digit. A right-aligned date thus ends on a digit, not on the
    // trailing blank.
    int mday = m_ts.tm_mday;
    if (mday >= 10) {
        m_BuildString[21] = static_cast<unsigned char>(mday / 10);
        m_BuildString[22] = static_cast<unsigned char>(mday % 10);
        rotation = 9;
    } else {
        m_BuildString[21] = static_cast<unsigned char>(mday);
        m_BuildString[22] = k_iClockBlank;
        rotation = 8;
    }
}

int ClockObject::_GlyphWidth(int index) const
{
    const tagStringStruct* segment = index >= 0 && index < k_iMaxSegments ? m_StringArray[index] : nullptr;
    return segment != nullptr ? segment->s_Width : 0;
}

// A glyph without an image draws nothing, but the callers still move drawX by its width, so its
// neighbours keep their places.
void ClockObject::_DrawGlyph(int index, float y)
{
    const tagStringStruct* segment = index >= 0 && index < k_iMaxSegments ? m_StringArray[index] : nullptr;
    if (segment == nullptr || segment->s_ImageData == nullptr)
        return;
    glRasterPos2f(drawX, y);
    vek::gfx::DrawPixelsRGBA(segment->s_Width, segment->s_Height, segment->s_ImageData,
                             size_t(segment->s_Width) * size_t(segment->s_Height) * 4);
}

int ClockObject::DrawClock()
{
    if (m_StringArray[0] == nullptr || m_StringArray[0]->s_ImageData == nullptr)
        return 0;
    // Between readings the time is counted from calls, not taken from the system clock. After
    // 23:59:59 the local time is read again instead of setting the hour to 0, which also brings
    // the new weekday, month and day for _BuildDate.
    if (m_Frames == 0) {
        if (m_InitFlag != 0) {
            if (++m_ts.tm_sec >= 60) {
                m_ts.tm_sec = 0;
                if (++m_ts.tm_min >= 60) {
                    m_ts.tm_min = 0;
                    if (++m_ts.tm_hour >= 24)
                        _ReadLocalTime();
                }
            }
        } else {
            _ReadLocalTime();
            m_InitFlag = 1;
            engine::Trace("Init %d:%d:%d\n", m_ts.tm_hour, m_ts.tm_min, m_ts.tm_sec);
        }
        _BuildTime();
        if (dateFlag != 0)
            _BuildDate();
    }
    // m_Frames runs from 0 to 29, so the time is rebuilt on calls 1, 31, 61 and so on.
    if (++m_Frames >= k_iFieldsPerSecond)
        m_Frames = 0;

    float y = static_cast<float>(m_YCoord);
    glEnable(GL_ALPHA_TEST);
    // The time is set from right to left: drawX starts at the right edge and drops by each glyph's
    // width before the glyph is drawn. With m_XCoord 100, m_BoundWidth 200 and a last digit 12
    // wide, that digit goes to 288.
    drawX = m_XCoord + m_BoundWidth;
    if (m_AMPMFlag == 2) {
        drawX -= _GlyphWidth(m_BuildString[9]);
        _DrawGlyph(m_BuildString[9], y);
        drawX -= _GlyphWidth(m_BuildString[8]);
        _DrawGlyph(m_BuildString[8], y);
        drawX -= 5;
    }
    for (int position = m_Resolution - 1; position >= 0; --position) {
        int glyph = m_BuildString[position];
        // A blank takes no room here, so a missing leading hour digit leaves no gap.
        if (glyph >= 14)
            continue;
        if (position == 2 || position == 5)
            drawX -= 1;
        drawX -= _GlyphWidth(glyph);
        _DrawGlyph(glyph, y);
    }
    // Date style 1 puts the date on a line of its own, right-aligned, lower by the glyph's height
    // plus m_VertMargin.
    if (dateFlag == 1) {
        drawX = m_XCoord + m_BoundWidth;
        for (int position = k_iDateStart + rotation; position >= k_iDateStart; --position) {
            int glyph = m_BuildString[position];
            const tagStringStruct* segment = m_StringArray[glyph];
            drawX -= _GlyphWidth(glyph);
            _DrawGlyph(glyph, m_YCoord - ((segment != nullptr ? segment->s_Height : 0) + m_VertMargin));
        }
    } else {
        // Other styles set the date from the left edge on the time's own line, so here drawX grows
        // after each glyph. With dateFlag 0 nothing has filled the date, rotation is still 0, and
        // the loop handles just the blank at position 13.
        drawX = static_cast<float>(m_XCoord);
        for (int position = k_iDateStart; position <= k_iDateStart + rotation; ++position) {
            int glyph = m_BuildString[position];
            _DrawGlyph(glyph, y);
            drawX += _GlyphWidth(glyph);
        }
    }
    glDisable(GL_ALPHA_TEST);
    return 1;
}
