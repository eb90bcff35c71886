// The layer effects built in the older configuration, played by the display
// list over synthetic video: the earlier bar in its fixed greys with the
// slide of its layer, the console blocks of the slide and the wipes at
// their first field, and the crawl's missing-segment report.
#include "engine/effects/BlendDVE.h"
#include "engine/effects/WipeDVE.h"
#include "engine/effects/tests/EffectsList.h"
#include "engine/render/DVEFactory.h"
#include "engine/render/RenderLog.h"
#include "engine/render/tests/FrameLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

using testloop::FrameLoop;
using testloop::Rgba;

namespace {

constexpr int k_iW = 720;
constexpr int k_iH = 160;

using OlderEffects = EffectsList<k_iW, k_iH>;

tagLayerDefinition Layer(int end, int x, int y, int w, int h, float alpha)
{
    tagLayerDefinition def;
    snprintf(def.LayerName, sizeof def.LayerName, "fx");
    def.End = end;
    def.LayerDrawX = x;
    def.LayerDrawY = y;
    def.Width = w;
    def.Height = h;
    def.Blue = 1.0f;
    def.Alpha = alpha;
    def.DrawAlpha = alpha == 0.0f ? 0.0f : -1.0f;
    return def;
}

int Over(double top, double alpha, int below) { return static_cast<int>(std::lround(top * alpha + below * (1 - alpha))); }

// The bar runs from x 300, at most to x 600, in 0.89 grey at alpha 0.8 over
// a 0.2 grey shadow at alpha 0.3, whatever colour and place the record
// gives: complete at once when its effect ends before field 15, else
// growing by a thirtieth of its value a field. Every value draws: from 1000
// on the bar is full, at 0 or below it is empty (its shadow's two pixels).
TEST_F(OlderEffects, BarGrowsFromThreeHundredInFixedGreys)
{
    struct Case {
        const char* value;
        int length, fields;
        int right;  // 300: an empty bar
    } cases[] = {{"200", 4, 1, 500},    {"600", 4, 1, 600},    {"300", 20, 5, 350}, {"300", 20, 40, 600},
                 {"999", 4, 1, 600},    {"1000", 4, 1, 600},   {"99999", 20, 40, 600}, {"0", 4, 1, 300},
                 {"-20", 4, 1, 300},    {"-20", 20, 40, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " over " + std::to_string(c.length));
        List().LockList();
        List().KillAll();
        std::string value = c.value;
        tagDVEDefinition bar = Effect(DVE_SCALE, 0, c.length);
        bar.TextDefinition.String = &value[0];
        bar.Style = 1;  // vertical in the current configuration
        bar.ImageDef.XCoord = 20;
        bar.ImageDef.YCoord = 30;
        bar.ImageDef.FillRed = bar.ImageDef.FillAlp = 1.0f;
        testing::internal::CaptureStdout();
        Build(Layer(50, 0, 0, 500, 40, 0.0f), bar, 51);
        FrameLoop loop(List());
        for (int field = 0; field < c.fields; ++field)
            loop.Field();
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(loop.ShowsVideo(295, 50));
        EXPECT_TRUE(loop.ShowsVideo(30, 50));
        if (c.right == 300) {
            const Rgba v = loop.VideoAt(301, 50);
            const Rgba got = loop.At(301, 50);
            EXPECT_NEAR(Over(51, 0.3, v.r), got.r, 2) << got;
            EXPECT_NEAR(Over(51, 0.3, v.g), got.g, 2) << got;
            EXPECT_NEAR(Over(51, 0.3, v.b), got.b, 2) << got;
            EXPECT_TRUE(loop.ShowsVideo(303, 50));
            continue;
        }
        const Rgba v = loop.VideoAt(c.right - 3, 50);
        const Rgba got = loop.At(c.right - 3, 50);
        const int shadowed[] = {Over(51, 0.3, v.r), Over(51, 0.3, v.g), Over(51, 0.3, v.b)};
        EXPECT_NEAR(Over(227, 0.8, shadowed[0]), got.r, 2) << got;
        EXPECT_NEAR(Over(227, 0.8, shadowed[1]), got.g, 2) << got;
        EXPECT_NEAR(Over(227, 0.8, shadowed[2]), got.b, 2) << got;
        EXPECT_TRUE(loop.ShowsVideo(c.right + 4, 50));
    }
}

// The bar slides its layer into place as the slide does: with six active
// layers it starts 8 rows above its row and comes down a row a field.
TEST_F(OlderEffects, BarSlidesItsLayerIntoPlace)
{
    std::string value = "100";
    tagDVEDefinition bar = Effect(DVE_SCALE, 2, 20);
    bar.TextDefinition.String = &value[0];
    testing::internal::CaptureStdout();
    Build(Layer(30, 100, 40, 50, 20, 1.0f), bar, 31);
    List().m_CurrentLayer = 6;
    LayerObject* layer = List().m_LayerArray[0];
    FrameLoop loop(List());
    std::vector<float> ys;
    for (int field = 0; field <= 12; ++field) {
        loop.Field();
        ys.push_back(layer->m_DrawY);
    }
    List().m_CurrentLayer = 1;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(40.0f, ys[1]);
    EXPECT_EQ(47.0f, ys[2]);
    EXPECT_EQ(39.0f, ys[12]);
}

// The slide and the wipes write a block at their first field.
TEST_F(OlderEffects, SlideAndWipesWriteTheirBlockAtTheirFirstField)
{
    struct Case {
        int type;
        const char* block;
    } cases[] = {
        {DVE_MOVE,
         "  |MoveDVE::Animate|\n  |m_DVE_Begin         = 2\n  |m_DVE_End           = 9\n"
         "  |m_LayerWidth  = 200\n  |m_LayerHeight = 100\n  |m_DrawX       = 100.000000\n"
         "  |m_DrawY       = 8.000000\n  |Current#      = 2\n  |m_MoveY       = 20\n  |m_OriginalY   = 20\n"
         "  |Layers        = 1\n  |m_TotalFields = 3\n.$\n"},
        {DVE_WIPE_DOWN,
         "WipeDown Make Current\n  |WipeDownDVE::Animate|\n  |m_DVE_Begin         = 2\n"
         "  |m_DVE_End           = 9\n  |m_LayerWidth  = 200\n  |m_LayerHeight = 100\n"
         "  |m_DrawX       = 100.000000\n  |m_DrawY       = 20.000000\n  |Current#      = 2\n"
         "  |ypos          = 0\n  |inc           = 14\n.$\n"},
        {DVE_WIPE_UP,
         "  |WipeUpDVE::Animate|\n  |m_DVE_Begin         = 2\n  |m_DVE_End           = 9\n"
         "  |m_LayerWidth  = 200\n  |m_LayerHeight = 100\n  |m_DrawX       = 100.000000\n"
         "  |m_DrawY       = 20.000000\n  |Current#      = 2\n  |ypos          = 0\n  |inc           = 14\n.$\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        List().LockList();
        List().KillAll();
        List().m_TotalFields = 0;
        Build(Layer(20, 100, 20, 200, 100, 1.0f), Effect(c.type, 2, 7), 21);
        FrameLoop loop(List());
        testing::internal::CaptureStdout();
        for (int field = 0; field <= 10; ++field)
            loop.Field();
        const std::string out = testing::internal::GetCapturedStdout();
        const size_t at = out.find(c.block);
        EXPECT_NE(std::string::npos, at) << out;
        EXPECT_EQ(std::string::npos, out.find("::Animate|", at + std::strlen(c.block))) << "one block only:\n" << out;
    }
}

// A crawl whose text gives no segment tells the console, not the error log.
TEST_F(OlderEffects, CrawlReportsAMissingSegmentOnTheConsoleOnly)
{
    std::ostringstream log;
    vek::render::SetErrorLog(&log);
    tagDVEDefinition crawl = Effect(DVE_CRAWL, 0, 0);
    char text[] = "NO FONT";
    char font[] = "Missing";
    crawl.TextDefinition.String = text;
    crawl.TextDefinition.FontID = font;
    testing::internal::CaptureStdout();
    Build(Layer(20, 0, 0, 720, 100, 0.0f), crawl, 21);
    const std::string out = testing::internal::GetCapturedStdout();
    vek::render::SetErrorLog(nullptr);
    EXPECT_NE(std::string::npos, out.find("PE|CrawlDVE::Init| ERROR m_StringArray[0] == NULL.   m_Bands=0\n")) << out;
    EXPECT_EQ("", log.str());
}

}  // namespace
