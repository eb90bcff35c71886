/*
 * Builds two fixed products straight into the shared display list _MainEventList. Both follow the
 * same order of calls: begin the product, begin a layer, add any effects, end the layer, draw it,
 * add it to the list, end the product. MovieTest also initialises the list, fills the first thread
 * entry, registers fonts and unlocks the list at the end, while LoadTestProduct expects a list
 * that is already set up. Neither checks _MainEventList for null, so it must exist before either
 * call.
 */
#include "engine/core/TestProduct.h"

#include "engine/base/EngineTrace.h"
#include "engine/render/DVEFactory.h"
#include "engine/render/EventList.h"

#include <cstdio>

namespace {

// The intro movie the title layer names, with the product movies.
constexpr const char* k_szIntroMovie = "/zdn/product/vek_intro.mv";
constexpr int k_iStatusPeriodTicks = 100;
constexpr int k_iTitleFields = 800;

// The test layer's map.
constexpr const char* k_szMapImage = "/nexotesq/LatinAmerica/super_images/Mex.vek";
constexpr int k_iMapFields = 300;
constexpr int k_iMapWidth = 720;
constexpr int k_iMapHeight = 486;

// Gives both title fonts one look, so that they differ just in identifier and size. The size goes
// into width and height alike, and snprintf cuts an overlong name to the field and still
// terminates it.
tagFontDefinition TitleFont(const char* pszId, float fSize)
{
    tagFontDefinition font;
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
    // The period and the callback are filled in before the assigned flag, so whoever goes by the
    // flag finds a complete entry.
    list.m_ThreadArray[0].ExecutePeriod = k_iStatusPeriodTicks;
    list.m_ThreadArray[0].threadFunction = IncrementMovieThread;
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
    // The loop point equals the start point, so each repeat covers the same stretch of the movie,
    // 50 to 450.
    layer.MovieStartAt = 50;
    layer.MovieLoopAt = 50;
    layer.MovieEndAt = 450;
    list.BeginLayer(layer);
    list.EndLayer();
    list.DrawNow(0);
    list.AddLayer();
    list.EndProduct();
    list.UnLockList(k_iTitleFields);
}

// Returning the layer's end lets a caller chain products: a StartField of 1000 gives a layer from
// 1000 to 1300 and returns 1300 as the next start.
int LoadTestProduct(int StartField)
{
    EventList& list = *_MainEventList;
    char szProduct[] = "Permanent Products";
    list.BeginProduct(szProduct);
    tagLayerDefinition layer;
    std::snprintf(layer.LayerName, sizeof layer.LayerName, "%s", "Map");
    layer.Start = StartField;
    layer.End = StartField + k_iMapFields;
    layer.Width = k_iMapWidth;
    layer.Height = k_iMapHeight;
    layer.Red = layer.Green = layer.Blue = 0.4f;
    layer.Alpha = 1.0f;
    list.BeginLayer(layer);

    tagDVEDefinition map;
    map.DVEType = DVE_BAND_MAP;
    // These bounds count from the layer's start, not from the list's, so 0 to 300 spans the whole
    // layer whatever StartField is.
    map.InLayerBegin = 0;
    map.InLayerEnd = k_iMapFields;
    tagBandMap& band = map.BandMapDef;
    std::snprintf(band.szBitmapFileName, sizeof band.szBitmapFileName, "%s", k_szMapImage);
    band.fDisplayWidth = k_iMapWidth;
    band.fDisplayHeight = k_iMapHeight;
    band.fCenterX = 2250.0f;
    band.fCenterY = 1170.0f;
    // The initial extent is twice the final one on both axes (1440 / 720 = 972 / 486 = 2), so the
    // proportions hold from start to finish. Change width and height together.
    band.fInitialWidth = 1440.0f;
    band.fInitialHeight = 972.0f;
    band.fStepCnt = 1.0f;
    band.fFinalWidth = k_iMapWidth;
    band.fFinalHeight = k_iMapHeight;
    list.AddDVE(map);

    list.EndLayer();
    list.DrawNow(0);
    list.AddLayer();
    list.EndProduct();
    return StartField + k_iMapFields;
}
