// The running clock of a layer: glyph images rendered once, composed into
// the time (and date) on every field, advanced one second every 30 fields.
#pragma once

#include "engine/render/TextObject.h"

#include <ctime>

// The glyphs, in index order: digits, colon, the time's P A M, the date's
// letters (each once), comma and blank.
inline constexpr const char* k_szClockGlyphs = "0123456789:PAMMONTUEWDHFRISACJBPYLGV, ";
inline constexpr int k_iClockBlank = 37;

class ClockObject : public TextObject {
public:
    ClockObject(EventList* Parent, tagTextDefinition& TextDef);
    ~ClockObject() override;

    // Draws the clock's glyphs and keeps their images: false when its font
    // is not loaded (the clock then draws nothing).
    bool RenderClock();
    void StringList();
    void InitTime();
    int DrawClock();

    float drawX = 0.0f;
    int32_t m_Frames = 0;
    int32_t m_Resolution = 8;
    unsigned char m_BuildString[25];
    unsigned char m_AMPMFlag = 0;
    unsigned char m_InitFlag = 0;
    int32_t dateFlag = 0;
    struct tm m_ts = {};
    int32_t rotation = 0;

private:
    void _ReadLocalTime();
    void _BuildTime();
    void _BuildDate();
    void _DrawGlyph(int index, float y);
    int _GlyphWidth(int index) const;
};
