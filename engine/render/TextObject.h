// A text element of a layer: a string in an outline font, wrapped into a
// bound box, aligned, and drawn with the font definition's shadow kind. Text
// types 4 and 5 draw each segment alone and keep its pixels as an image.
#pragma once

#include "engine/render/Definitions.h"

#include <cstddef>
#include <cstdint>

class EventList;

inline constexpr int k_iMaxSegments = 500;

// Shadow kinds of a font definition; any other kind draws the plain face.
inline constexpr int k_iShadowSoft = 1;       // blurred dark copies under the face
inline constexpr int k_iShadowBlock = 2;      // a solid extrusion towards the offset
inline constexpr int k_iShadowGlow = 3;       // a halo in the shadow colour
inline constexpr int k_iShadowCast = 4;       // dark copies, a faint face and a black outline
inline constexpr int k_iShadowSoftBlock = 5;  // soft and block together
inline constexpr int k_iShadowBoxed = 6;      // the plain face on a light grey box

struct tagStringStruct {
    int32_t s_Width = 0;
    int32_t s_Height = 0;
    char* s_String = nullptr;
    int32_t s_StringLength = 0;
    unsigned char* s_ImageData = nullptr;
};

struct JitterPoint {
    float x, y;
};
extern const JitterPoint j15[15];
extern const JitterPoint j24[24];

class TextObject {
public:
    TextObject(EventList* Parent, tagTextDefinition& TextDef);
    virtual ~TextObject();
    TextObject(const TextObject&) = delete;
    TextObject& operator=(const TextObject&) = delete;

    int ProcessText();
    int DrawText();
    void DrawText(const char* String, int StringLength);
    void SegmentString();
    int GetBoundedStringSegment(const char* String, float VisualBound, float& VisualLength, int& StringLength,
                                float& FontHeight);
    void SaveImage(tagStringStruct* StringStruct);
    tagStringStruct* GetNextImage();
    void ResetImage();
    void Kill();
    static int ftoi(float value);
    void DebugString(const char*) {}
    void DebugString(const char*, const char*) {}
    void DebugString(const char*, int) {}

    tagFontDefinition* m_fontDefinition = nullptr;
    EventList* m_ParentList = nullptr;
    char* m_String = nullptr;
    unsigned char m_Alingment = 0;
    char* m_FontID = nullptr;
    float m_BackRed = 0.0f, m_BackGreen = 0.0f, m_BackBlue = 0.0f, m_BackAlpha = 0.0f;
    int32_t m_StringCount = 0;
    float m_FontHeight = 0.0f;
    int32_t m_CurrentLine = 0;
    float m_VertMargin = 0.0f;
    float m_HorzMargin = 0.0f;
    int32_t m_TextObjCurrentImage = 0;
    unsigned char m_NoText = 0;
    int32_t m_AddAlpha = 0;
    unsigned char m_TextType = 0;
    float m_BoundWidth = 0.0f, m_BoundHeight = 0.0f;
    int32_t m_XCoord = 0, m_YCoord = 0;
    tagStringStruct* m_StringArray[k_iMaxSegments] = {};
    int32_t m_ClockTmp = 0;
    int32_t m_BufferSize = 0;
    char m_Fontmf[256] = {};
    char m_Fontof[256] = {};
    char m_Fontbw[256] = {};

protected:
    // Where a segment is drawn: its face at (x, y), its shadow from (sx, sy).
    struct TextPlace {
        float x, y, sx, sy;
    };

    bool _SegmentImageMode() const { return m_TextType == 4 || m_TextType == 5; }
    static char* _CopyText(const char* text, size_t length);
    void _FormFontNames();
    // Draws the segment in one of the face's files at (x, y).
    void _Show(const char* fontFile, float x, float y, const tagStringStruct& segment);
    void _Fill(float x, float y, const tagStringStruct& segment);
    void _Outline(float x, float y, float lineWidth, const tagStringStruct& segment);
    void _DrawFace(float x, float y, float lineWidth, const tagStringStruct& segment);
    // Places the segment: in segment-image mode at the foot of a cleared
    // frame, else on the next line of the box (which moves m_YCoord down).
    TextPlace _Place(const tagStringStruct& segment);
    // The jittered dark fills of the soft shadows, blur pixels wide, and the
    // face drawn after them with the blending set back.
    void _SoftPasses(const TextPlace& at, float blur, const tagStringStruct& segment);
    void _EndSoftShadow(const TextPlace& at, float lineWidth, const tagStringStruct& segment);
    // One drawing of a segment per shadow kind, each with its face.
    void _DrawSoftShadow(const TextPlace& at, const tagStringStruct& segment);
    void _DrawBlockShadow(const TextPlace& at, const tagStringStruct& segment);
    void _DrawGlow(const TextPlace& at, const tagStringStruct& segment);
    void _DrawCastShadow(const TextPlace& at, const tagStringStruct& segment);
    void _DrawSoftBlockShadow(const TextPlace& at, const tagStringStruct& segment);
    void _DrawPlain(const TextPlace& at, const tagStringStruct& segment);
};
