// Definition records of a product's text, clock and font style lines, as the
// style-record reader fills them and the display list hands them on.
#pragma once

#include <cstdint>

struct tagTextDefinition {
    char* String = nullptr;
    unsigned char Alingment = 0;
    int32_t XCoord = 0;
    int32_t YCoord = 0;
    float BoundWidth = 0.0f;
    float BoundHeight = 0.0f;
    char* FontID = nullptr;
    float BackRed = 0.0f;
    float BackGreen = 0.0f;
    float BackBlue = 0.0f;
    float BackAlpha = 0.0f;
    float VertMargin = 0.0f;
    float HorzMargin = 0.0f;
    unsigned char TextType = 0;
    int32_t ClockTimeType = 0;
    int32_t ClockDateType = 0;
    int32_t AddAlpha = 0;
};

struct tagFontDefinition {
    char FontID[64] = {};
    float Width = 0.0f;
    float Height = 0.0f;
    unsigned char ShadowFlag = 0;
    float ShadowXOffsetPercent = 0.0f;
    float ShadowYOffsetPercent = 0.0f;
    float Red = 0.0f;
    float Green = 0.0f;
    float Blue = 0.0f;
    float ShadowRed = 0.0f;
    float ShadowGreen = 0.0f;
    float ShadowBlue = 0.0f;
    float ShadowAlpha = 0.0f;
    float ShadowBlur = 0.0f;
    char FontFace[64] = {};
    void* FontHandle = nullptr;
};
