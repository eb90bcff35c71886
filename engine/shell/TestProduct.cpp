/*
 * Builds a one-layer movie page straight into _MainEventList. MovieTest initializes the list,
 * gives thread slot 0 a callback that only traces, adds two fonts, then wraps the layer in a
 * product and unlocks the list.
 */
#include "engine/shell/TestProduct.h"

#include "engine/base/EngineTrace.h"
#include "engine/render/EventList.h"

#include <cstdio>

namespace {

// The intro movie the title layer names, with the product movies.
constexpr const char* k_szIntroMovie = "/zdn/product/vek_intro.mv";
constexpr int k_iStatusPeriodTicks = 100;
constexpr int k_iTitleFields = 800;

// The fonts differ only in id and size: fSize sets both width and height, and the 0.8 grey text
// gets a white shadow at alpha 0.12.
tagFontDefinition TitleFont(const char* pszId, float fSize)
{
    tagFontDefinition font;
    // An id longer than the field is cut short but still ends in a zero byte.
    std::snprintf(font.FontID, sizeof font.FontID, "%s", pszId);
    font.Width = fSize;
    font.Height = fSize;
    font.ShadowFlag = 1;
    font.ShadowXOffsetPercent = 0.05f;
    font.ShadowYOffsetPercent = 0.05f;
    font.Red = font.Green = font.Blue = 0.8f;
    font.ShadowRed = font.ShadowGreen = font.ShadowBlue = 1.0f;
    font.ShadowAlpha = 0.12f;
    font.ShadowBlur = 6.0f;
    std::snprintf(font.FontFace, sizeof font.FontFace, "%s", "Helvetica");
    return font;
}

}  // namespace

void IncrementMovieThread(void*) { engine::Trace("LP|Increment Thread\n"); }

void MovieTest()
{
    EventList& list = *_MainEventList;
    list.Init(720, 480, 1, 10, 1);
    list.m_ThreadArray[0].ExecutePeriod = k_iStatusPeriodTicks;
    list.m_ThreadArray[0].threadFunction = IncrementMovieThread;
    // Set last, once the slot's period and function are filled in.
    list.m_ThreadArray[0].AssignedFlag = 1;

    engine::Trace("US|MovieTest|In.$\n");
    tagFontDefinition dataFont = TitleFont("DataFont", 40.0f);
    tagFontDefinition clockFont = TitleFont("ClockFont", 25.0f);
    list.AddFontDefinition(dataFont);
    list.AddFontDefinition(clockFont);
    engine::Trace("US|USProduct|Create Font - 0.$\n");

    char szProduct[] = "Realtime Title Page";
    list.BeginProduct(szProduct);
    tagLayerDefinition layer;
    std::snprintf(layer.LayerName, sizeof layer.LayerName, "%s", "Title Layer");
    layer.LayerNumber = 0;
    layer.Start = 0;
    layer.End = 500;
    layer.Width = 720;
    layer.Height = 480;
    layer.LayerType = 9;
    layer.Alpha = 1.0f;
    std::snprintf(layer.FileName, sizeof layer.FileName, "%s", k_szIntroMovie);
    layer.MovieStartAt = 50;
    // The loop point equals the start point, so a repeat spans the same 400 positions (450 - 50)
    // as the first pass.
    layer.MovieLoopAt = 50;
    layer.MovieEndAt = 450;
    list.BeginLayer(layer);
    list.EndLayer();
    list.DrawNow(0);
    list.AddLayer();
    list.EndProduct();
    // Comes after EndProduct, so the list is unlocked only with the whole page in it.
    list.UnLockList(k_iTitleFields);
}
