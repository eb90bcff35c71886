// The layer effects played by the display list over synthetic video, field
// by field, with pixel probes: the fade through black, the dissolve, the
// slide, the wipes' covered rows and the crawl's position against its rate;
// and the band reader's bands over a picture of numbered rows.
#include "engine/effects/BandMap.h"
#include "engine/effects/BlendDVE.h"
#include "engine/effects/WipeDVE.h"
#include "engine/effects/tests/EffectsList.h"
#include "engine/render/DVEFactory.h"
#include "engine/render/EventList.h"
#include "engine/render/LayerObject.h"
#include "engine/render/RenderLog.h"
#include "engine/render/tests/FrameLoop.h"
#include "foundation/fonts/tests/TestFonts.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

using testloop::FrameLoop;
using testloop::Rgba;

namespace {

constexpr int k_iW = 720;
constexpr int k_iH = 160;

// A layer of one opaque colour at (x, y).
tagLayerDefinition Layer(int begin, int end, int x, int y, int w, int h, float r, float g, float b)
{
    return LayerDef("fx", begin, end, x, y, w, h, r, g, b);
}

// A raw RGBA image file of one colour under the test root; its system path.
std::string SolidImage(const char* name, int w, int h, Rgba colour)
{
    const std::string path = std::string("/zdn/") + name;
    std::ofstream out(testfonts::Root() + path, std::ios::binary);
    std::string header = std::to_string(w) + " " + std::to_string(h) + "\n";
    header.resize(256, '\0');
    out << header;
    for (int i = 0; i < w * h; ++i)
        out << char(colour.r) << char(colour.g) << char(colour.b) << char(colour.a);
    return path;
}

int Scaled(int value, double factor) { return static_cast<int>(std::lround(value * factor)); }

void ExpectNear(const Rgba& want, const Rgba& got, const std::string& where)
{
    EXPECT_NEAR(want.r, got.r, 2) << where << " got " << got;
    EXPECT_NEAR(want.g, got.g, 2) << where << " got " << got;
    EXPECT_NEAR(want.b, got.b, 2) << where << " got " << got;
}

using Effects = EffectsList<k_iW, k_iH>;

// A fade over fields 0 to 10 (half span 5): the picture under the layer
// sinks toward black, is black at field 5, then the layer rises to full
// strength at field 10.
TEST_F(Effects, FadeGoesThroughBlackAtItsMidpoint)
{
    Build(Layer(0, 20, 100, 20, 200, 100, 1, 0, 0), Effect(DVE_FADE_IN, 0, 10), 21);
    FrameLoop loop(List());
    const Rgba red{255, 0, 0, 255};
    std::vector<Rgba> seen;
    for (int field = 0; field <= 11; ++field) {
        loop.Field();
        seen.push_back(loop.At(150, 50));
        if (field == 2) {
            const Rgba v = loop.VideoAt(150, 50);  // alpha 0.6: the video at 0.4
            ExpectNear({Scaled(v.r, 0.4), Scaled(v.g, 0.4), Scaled(v.b, 0.4), 255}, seen.back(), "field 2");
        }
    }
    ExpectNear({0, 0, 0, 255}, seen[5], "field 5");
    ExpectNear({Scaled(255, 0.4), 0, 0, 255}, seen[7], "field 7");  // two steps up: 0.4
    ExpectNear(red, seen[10], "field 10");
    EXPECT_EQ(red, seen[11]);
}

// Spans too short to divide show the layer at once, never a black frame.
TEST_F(Effects, ShortSpansRevealAtOnce)
{
    struct Case {
        int type, length;
    } cases[] = {{DVE_FADE_IN, 1}, {DVE_FADE_IN, 0}, {DVE_DISSOLVE, 0}, {DVE_WIPE_UP, 0}, {DVE_WIPE_DOWN, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        List().LockList();
        List().KillAll();
        Build(Layer(0, 20, 100, 20, 200, 100, 0, 1, 0), Effect(c.type, 3, c.length), 21);
        FrameLoop loop(List());
        for (int field = 0; field <= 3 + c.length + 1; ++field) {
            loop.Field();
            const std::string where = "field " + std::to_string(field);
            // Before its first field the effect left m_Ret at 1: the layer
            // draws itself there, and is never held back behind black.
            if (field >= 3)
                ExpectNear({0, 255, 0, 255}, loop.At(150, 50), "field " + std::to_string(field));
        }
    }
}

// A dissolve over fields 2 to 10 blends the layer in by 1/8 a field, the
// layer's own image held back from the field after its first; after it the
// layer draws itself.
TEST_F(Effects, DissolveBlendsTheLayerInOverItsSpan)
{
    Build(Layer(0, 20, 100, 20, 200, 100, 1, 0, 0), Effect(DVE_DISSOLVE, 2, 8), 21);
    FrameLoop loop(List());
    for (int field = 0; field <= 11; ++field) {
        loop.Field();
        const Rgba v = loop.VideoAt(150, 50);
        const Rgba got = loop.At(150, 50);
        if (field <= 2) {  // at its first field the layer still draws itself (m_Ret 1 from before)
            EXPECT_EQ((Rgba{255, 0, 0, 255}), got) << field;
        } else if (field <= 10) {
            const double a = std::min(1.0, (field - 1) / 8.0);
            ExpectNear({Scaled(255, a) + Scaled(v.r, 1 - a), Scaled(v.g, 1 - a), Scaled(v.b, 1 - a), 255}, got,
                       "field " + std::to_string(field));
        } else {
            EXPECT_EQ((Rgba{255, 0, 0, 255}), got);
        }
    }
}

// A slide with six active layers starts 8 rows above the resting row and
// ends one below it.
TEST_F(Effects, SlideComesDownOnePixelAFieldToItsRestingRow)
{
    DVEObject* effect = Build(Layer(0, 30, 100, 40, 50, 20, 0, 0, 1), Effect(DVE_MOVE, 2, 20), 31);
    List().m_CurrentLayer = 6;
    LayerObject* layer = List().m_LayerArray[0];
    FrameLoop loop(List());
    std::vector<float> ys;
    for (int field = 0; field <= 24; ++field) {
        loop.Field();
        ys.push_back(layer->m_DrawY);
    }
    List().m_CurrentLayer = 1;
    EXPECT_EQ(40.0f, ys[1]);
    EXPECT_EQ(47.0f, ys[2]);  // 48, then one down at the same field
    EXPECT_EQ(39.0f, ys[10]);
    EXPECT_EQ(39.0f, ys[24]);
    EXPECT_EQ(40, static_cast<MoveDVE*>(effect)->m_OriginalY);
    // The layer is put at its row of the field before.
    EXPECT_TRUE(loop.ShowsVideo(120, 39 + 20));
    EXPECT_EQ((Rgba{0, 0, 255, 255}), loop.At(120, 39));
}

// Wipes over a 100-row layer in 7 fields: 14 rows a field, so 2 rows are
// still covered (wipe down) or missing (wipe up) at the last step.
TEST_F(Effects, WipesMoveTheirEdgeByTheRoundedRowsAField)
{
    const std::string image = SolidImage("green.rgba", 200, 100, {0, 255, 0, 255});
    auto withImage = [&] {
        tagImageDefinition def;
        snprintf(def.FileName, sizeof def.FileName, "%s", image.c_str());
        def.ImageType = 3;
        def.ZoomX = def.ZoomY = 1.0f;
        def.Alpha = -1.0f;
        List().AddBitMap(def);
    };
    for (int type : {DVE_WIPE_DOWN, DVE_WIPE_UP}) {
        SCOPED_TRACE(type);
        List().LockList();
        List().KillAll();
        Build(Layer(0, 20, 100, 20, 200, 100, 0, 0, 1), Effect(type, 2, 7), 21, withImage);
        FrameLoop loop(List());
        loop.Field();
        loop.Field();
        loop.Field();  // field 2, the wipe's first: the layer still draws itself
        EXPECT_EQ((Rgba{0, 255, 0, 255}), loop.At(150, 20 + 50));
        const Rgba blue{0, 0, 255, 255}, green{0, 255, 0, 255};
        for (int step = 1; step <= 7; ++step) {
            loop.Field();
            const int edge = type == DVE_WIPE_DOWN ? 100 - 14 * step : 14 * step;
            const std::string where = "step " + std::to_string(step);
            if (type == DVE_WIPE_DOWN) {
                // The background block covers rows below the edge; above it
                // the layer (from the second step) or the video.
                EXPECT_EQ(blue, loop.At(150, 20 + edge - 1)) << where;
                if (step == 1) {
                    EXPECT_TRUE(loop.ShowsVideo(150, 20 + edge)) << where;
                } else {
                    EXPECT_EQ(green, loop.At(150, 20 + edge)) << where;
                }
            } else {
                EXPECT_EQ(green, loop.At(150, 20 + std::min(edge, 100) - 1)) << where;
                if (edge < 100) {
                    EXPECT_TRUE(loop.ShowsVideo(150, 20 + edge)) << where;
                }
            }
        }
        loop.Field();  // after the wipe the layer draws itself whole
        EXPECT_EQ(green, loop.At(150, 20 + 99));
        EXPECT_EQ(green, loop.At(150, 20));
    }
}

// The crawl's font, "Crawl": red blocks 20 pixels high of the face.
tagFontDefinition CrawlFont(const std::string& face)
{
    tagFontDefinition font;
    snprintf(font.FontID, sizeof font.FontID, "Crawl");
    snprintf(font.FontFace, sizeof font.FontFace, "%s", face.c_str());
    font.Width = font.Height = 20;
    font.Red = 1.0f;
    return font;
}

// An effect of type over the first fields of its layer with a text in a
// font (both kept by the caller), its bottom row 40.
tagDVEDefinition CrawlText(int type, int length, char* text, tagFontDefinition& font)
{
    tagDVEDefinition def = Effect(type, 0, length);
    def.TextDefinition.String = text;
    def.TextDefinition.FontID = font.FontID;
    def.TextDefinition.BoundWidth = 80;
    def.TextDefinition.BoundHeight = 1000;
    def.TextDefinition.YCoord = 40;
    return def;
}

// The crawl's rate from the layer's span, and its head moving by the rate.
TEST_F(Effects, CrawlRunsAtItsRateFromTheRightEdgeOfItsWindow)
{
    tagFontDefinition font = CrawlFont(m_sBlocks);
    char text[] = "ABCDEFGHIJ";
    auto crawlOver = [&](int span, float art) {
        List().LockList();
        List().KillAll();
        List().AddFontDefinition(font);
        tagDVEDefinition def = CrawlText(DVE_CRAWL, 0, text, font);
        def.LeftOrigin = 20;
        def.RightOrigin = 700;
        def.AnimateRate = art;
        tagLayerDefinition layer = Layer(0, span, 0, 0, 720, 100, 0, 0, 0);
        return static_cast<CrawlDVE*>(Build(layer, def, span + 1));
    };
    // The text's width decides the rates of the table.
    const int width = crawlOver(100, 0)->m_DrawWidth;
    ASSERT_GT(width, 150);
    const int path = width + 680;
    struct RateCase {
        int span;
        float art;
        float rate;
    } rates[] = {{path, 0, 1.0f},         {2 * path, 0, 0.5f}, {2 * path + 1, 0, 0.5f}, {path / 3, 0, 4.0f},
                 {path * 2 / 9, 0, 5.0f}, {500, 4.0f, 4.0f},   {path, 2.5f, 2.5f}};
    for (const RateCase& c : rates)
        EXPECT_EQ(c.rate, crawlOver(c.span, c.art)->m_fAnimateRate) << c.span << " " << c.art;

    // At 4 pixels a field the head stands at 700 - 4 (n + 1) at field n,
    // the video around the glyphs.
    CrawlDVE* crawl = crawlOver(500, 4.0f);
    FrameLoop loop(List());
    auto head = [&] {
        for (int x = 0; x < k_iW; ++x)
            for (int y = 40; y < 40 + crawl->m_DrawHeight; ++y)
                if (!loop.ShowsVideo(x, y))
                    return x;
        return -1;
    };
    loop.Field();
    const int offset = head() - 696;  // blank columns at the segment's left
    ASSERT_GE(offset, 0);
    for (int field = 1; field <= 30; ++field) {
        loop.Field();
        if (field % 10 == 0) {
            EXPECT_EQ(700 - 4 * (field + 1) + offset, head()) << field;
        }
    }
    EXPECT_TRUE(loop.ShowsVideo(10, 45));
}

// A permanent layer is drawn by its product's DRAWNOW and again as it is
// placed (AddPLayer): the crawl keeps what its first drawing built and
// reports no missing segment, on the console or in the error log.
TEST_F(Effects, ACrawlDrawnAgainAsItsLayerIsPlacedKeepsItsText)
{
    tagFontDefinition font = CrawlFont(m_sBlocks);
    char text[] = "ABCDEFGHIJ";
    std::ostringstream log;
    vek::render::SetErrorLog(&log);
    List().LockPList();
    List().AddFontDefinition(font);
    ASSERT_EQ(True, List().MakeFrame());
    List().SetDrawingFrame();
    tagLayerDefinition layer = Layer(0, 100, 0, 0, 720, 100, 0, 0, 0);
    tagDVEDefinition crawlDef = CrawlText(DVE_CRAWL, 0, text, font);
    List().BeginLayer(layer);
    List().AddDVE(crawlDef);
    List().EndLayer();
    testing::internal::CaptureStdout();
    List().DrawNow(0);
    List().AddPLayer(0, 100);
    const std::string out = testing::internal::GetCapturedStdout();
    List().KillFrame();
    vek::render::SetErrorLog(nullptr);
    const auto* crawl = static_cast<const CrawlDVE*>(List().m_PermLayerArray[0]->m_DVEList[0].get());
    EXPECT_GT(crawl->m_DrawWidth, 150);
    EXPECT_EQ(std::string::npos, out.find("m_StringArray[0] == NULL")) << out;
    EXPECT_EQ("", log.str());
}

// Record values no crawl or slide runs at, from the style record or a data
// reference: the crawl's window edges and the slide's resting row are held
// to the drawing range, a rate that is no number of pixels a field from 0
// to the strip's width is held to it (0: fitted to the span), each with a
// message; the effect then runs its fields without a wrap (the sanitized
// build ends on one).
TEST_F(Effects, CrawlAndSlideHoldRecordValuesBeyondTheirRange)
{
    tagFontDefinition font = CrawlFont(m_sBlocks);
    char text[] = "ABCDEFGHIJ";
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        int type;
        float art;
        int left, right, y;
        const char* message;  // nullptr: none
        float rate;           // the crawl's rate once built
        int heldLeft, heldRight, heldY;
    } cases[] = {
        {DVE_CRAWL, 4.0f, 20, 700, 0, nullptr, 4.0f, 20, 700, 0},
        {DVE_CRAWL, inf, 20, 700, 0, "rate inf is no number of pixels a field from 0 to 720: 720 taken", 720.0f, 20,
         700, 0},
        {DVE_CRAWL, 1e10f, 20, 700, 0, "rate 1e+10 is no number of pixels a field from 0 to 720: 720 taken", 720.0f,
         20, 700, 0},
        {DVE_CRAWL, -inf, 20, 700, 0, "rate -inf is no number of pixels a field from 0 to 720: 0 taken", 0.0f, 20, 700,
         0},
        {DVE_CRAWL, std::nanf(""), 20, 700, 0, "is no number of pixels a field from 0 to 720: 0 taken", 0.0f, 20, 700,
         0},
        {DVE_CRAWL, 0.0f, INT_MIN, 720, 0,
         "window (-2147483648, 720) lies beyond the drawing range: (-32768, 720) taken", 0.0f, -32768, 720, 0},
        {DVE_CRAWL, 3.0f, 0, INT_MAX, 0, "window (0, 2147483647) lies beyond the drawing range: (0, 32767) taken",
         3.0f, 0, 32767, 0},
        {DVE_MOVE, 0, 0, 0, INT_MAX, "layer row 2147483648 lies beyond the drawing range: 32767 taken", 0, 0, 0, 32767},
        {DVE_MOVE, 0, 0, 0, INT_MIN, "layer row -2147483648 lies beyond the drawing range: -32768 taken", 0, 0, 0,
         -32768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " rate " + std::to_string(c.art) + " window " + std::to_string(c.left) +
                     ", " + std::to_string(c.right) + " row " + std::to_string(c.y));
        List().LockList();
        List().KillAll();
        List().AddFontDefinition(font);
        tagDVEDefinition def = CrawlText(c.type, 8, text, font);
        def.LeftOrigin = c.left;
        def.RightOrigin = c.right;
        def.AnimateRate = c.art;
        testing::internal::CaptureStdout();
        DVEObject* effect = Build(Layer(0, 10, 0, c.y, 720, 100, 0, 0, 1), def, 11);
        FrameLoop loop(List());
        for (int field = 0; field <= 10; ++field)
            loop.Field();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.message != nullptr, out.find("beyond the drawing range") != std::string::npos ||
                                            out.find("is no number of pixels") != std::string::npos)
            << out;
        if (c.message != nullptr) {
            EXPECT_NE(std::string::npos, out.find(c.message)) << out;
        }
        if (c.type == DVE_CRAWL) {
            const auto* crawl = static_cast<CrawlDVE*>(effect);
            if (c.rate != 0.0f) {
                EXPECT_EQ(c.rate, crawl->m_fAnimateRate);
            } else {  // fitted: the text's path over the layer's span
                EXPECT_GE(crawl->m_fAnimateRate, 1.0f);
            }
            EXPECT_EQ(c.heldLeft, crawl->m_LeftOrigin);
            EXPECT_EQ(c.heldRight, crawl->m_RightOrigin);
        } else {
            EXPECT_EQ(c.heldY, static_cast<MoveDVE*>(effect)->m_OriginalY);
        }
    }
}

// An opaque red bar of the value text (kept by the caller) at (x, y) over
// its window.
tagDVEDefinition RedBar(std::string& value, int style, int x, int y, int in, int length)
{
    tagDVEDefinition bar = Effect(DVE_SCALE, in, length);
    bar.TextDefinition.String = &value[0];
    bar.Style = style;
    bar.ImageDef.XCoord = x;
    bar.ImageDef.YCoord = y;
    bar.ImageDef.FillRed = 1.0f;
    bar.ImageDef.FillAlp = 1.0f;
    return bar;
}

// Record values no bar can be drawn at, from the style record or a data
// reference: an origin beyond the drawing range is held to it with a
// message, a window past the ends of int is refused with one, a value past
// int draws nothing; nothing wraps (the sanitized build ends on a wrap).
TEST_F(Effects, BarHoldsRecordValuesBeyondTheirRange)
{
    struct Case {
        const char* value;
        int x, y, style, in, length;
        const char* message;  // nullptr: none
        bool drawn;
    } cases[] = {
        {"200", INT_MAX, 30, 0, 0, 4, "bar origin (2147483647, 30) lies beyond the drawing range: (32767, 30) taken",
         false},
        {"200", 20, INT_MIN, 1, 0, 4, "bar origin (20, -2147483648) lies beyond the drawing range: (20, -32768) taken",
         false},
        {"2147483647", 20, 30, 0, 0, 4, nullptr, false},
        {"99999999999", 20, 30, 1, 0, 4, nullptr, false},
        {"200", 20, 30, 0, 1, INT_MAX, "Invalid DVE Parameters", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " at " + std::to_string(c.x) + ", " + std::to_string(c.y));
        List().LockList();
        List().KillAll();
        tagLayerDefinition layer = Layer(0, 50, 0, 0, 500, 40, 0, 0, 0);
        layer.Alpha = 0.0f;
        layer.DrawAlpha = 0.0f;
        std::string value = c.value;
        testing::internal::CaptureStdout();
        Build(layer, RedBar(value, c.style, c.x, c.y, c.in, c.length), 51);
        FrameLoop loop(List());
        for (int field = 0; field < 6; ++field)
            loop.Field();
        const std::string out = testing::internal::GetCapturedStdout();
        if (c.message != nullptr) {
            EXPECT_NE(std::string::npos, out.find(c.message)) << out;
        }
        bool drawn = false;
        for (int x = 0; x < k_iW; x += 4)
            for (int y = 0; y < k_iH; y += 4)
                drawn = drawn || !loop.ShowsVideo(x, y);
        EXPECT_EQ(c.drawn, drawn);
    }
}

}  // namespace

namespace {

// A plain image file of the unit: w x h pixels of depth bytes, each row one
// grey level (its number modulo 256).
std::string RowImage(const char* name, int w, int h, int depth)
{
    const std::string path = std::string("/zdn/") + name;
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * depth);
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w * depth; ++i)
            pixels[static_cast<size_t>(y) * w * depth + i] = static_cast<uint8_t>(y);
    VekIO out(vek::CommandLinePath(testfonts::Root() + path), 2, 0, 0);
    EXPECT_EQ(1, out.PutRect(w, h, depth, 1, pixels.data()));
    return path;
}

struct Band {
    int code, rows, firstRow;
};

// Every band the reader hands out for one placement.
std::vector<Band> Bands(BandPixel& reader)
{
    std::vector<Band> bands;
    for (int guard = 0; guard < 100; ++guard) {
        int code = 0, bytes = 0;
        float imageW, imageH, mapH, bandW, bandH;
        unsigned char* band = reader.GetNextPixels(code, bytes, imageW, imageH, mapH, bandW, bandH);
        if (band == nullptr)
            break;
        bands.push_back({code, static_cast<int>(bandH), band[0]});
        if (code == 0)
            break;
    }
    return bands;
}

TEST(BandReader, ReadsTheCutOutInBandsOfAtMostSixteenRows)
{
    testfonts::Root();
    std::string image = RowImage("rows.vek", 64, 400, 4);
    struct Case {
        const char* title;
        float x, y, mapHeight, bandWidth, bandHeight;
        int ready;
        float startX, startY;
        size_t bands;
        int lastCode, lastRows;
    } cases[] = {
        {"300 rows: 19 bands, rows 0 to 303", 10, 0, 300, 32, 16, 1, 10, 0, 19, 1, 16},
        {"band height 40 uses 16", 10, 0, 300, 32, 40, 1, 10, 0, 19, 1, 16},
        {"start left of and above the image", -5, -3, 32, 32, 16, 1, 0, 0, 3, 1, 16},
        {"start beyond the image: its last row", 90, 500, 32, 32, 16, 1, 63, 399, 1, 0, 1},
        {"reaching the last row: the rows left", 0, 380, 300, 32, 16, 1, 0, 380, 2, 0, 4},
        {"a band narrower than a pixel", 0, 0, 32, 0.7f, 16, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        BandPixel reader;
        testing::internal::CaptureStdout();
        const int ready = reader.InitBandPixel(&image[0], c.x, c.y, c.mapHeight, c.bandWidth, c.bandHeight);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(c.ready, ready);
        if (ready == 0) {
            int code = 0, bytes = 0;
            float w, h, m, bw, bh;
            EXPECT_EQ(nullptr, reader.GetNextPixels(code, bytes, w, h, m, bw, bh));
            EXPECT_EQ(-1, code);
            continue;
        }
        EXPECT_EQ(c.startX, reader.m_fPixStartX);
        EXPECT_EQ(c.startY, reader.m_fPixStartY);
        EXPECT_LE(reader.m_fBandHeight, 16.0f);
        const std::vector<Band> bands = Bands(reader);
        ASSERT_EQ(c.bands, bands.size());
        for (size_t i = 0; i < bands.size(); ++i) {
            EXPECT_LE(bands[i].rows, 16) << i;
            EXPECT_EQ(static_cast<int>(c.startY + 16 * i) % 256, bands[i].firstRow) << i;  // rows from the bottom
        }
        EXPECT_EQ(c.lastCode, bands.back().code);
        EXPECT_EQ(c.lastRows, bands.back().rows);
    }
}

// A band map in an ordinary product: its layer and a red panel after it are
// drawn while the product loads, then the list plays. Every field shows the
// cut-out, zoomed to its display size at the frame's origin (the picture's
// first row at the bottom), over the video around it; the panel drawn after
// it shows only where it lies.
TEST_F(Effects, BandMapOfALoadedProductShowsItsPicture)
{
    // 64 x 64 pixels: rows 0 to 31 one colour, rows 32 to 63 another.
    const Rgba low{200, 40, 40, 255}, high{40, 40, 200, 255};
    std::vector<uint8_t> pixels(64 * 64 * 4);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const Rgba& c = y < 32 ? low : high;
            uint8_t* p = &pixels[(static_cast<size_t>(y) * 64 + x) * 4];
            p[0] = uint8_t(c.r), p[1] = uint8_t(c.g), p[2] = uint8_t(c.b), p[3] = uint8_t(c.a);
        }
    VekIO(vek::CommandLinePath(testfonts::Root() + "/zdn/halves.vek"), 2, 0, 0).PutRect(64, 64, 4, 1, pixels.data());

    tagDVEDefinition map = Effect(DVE_BAND_MAP, 0, 20);
    snprintf(map.BandMapDef.szBitmapFileName, sizeof map.BandMapDef.szBitmapFileName, "/zdn/halves.vek");
    map.BandMapDef.fDisplayWidth = map.BandMapDef.fDisplayHeight = 128;
    map.BandMapDef.fCenterX = map.BandMapDef.fCenterY = 32;
    map.BandMapDef.fInitialWidth = map.BandMapDef.fInitialHeight = 64;
    map.BandMapDef.fFinalWidth = map.BandMapDef.fFinalHeight = 64;
    map.BandMapDef.fStepCnt = 1;
    tagLayerDefinition mapLayer = Layer(0, 20, 0, 0, 200, 140, 0, 0, 0);
    mapLayer.Alpha = 0.0f;  // the video shows around the cut-out
    testing::internal::CaptureStdout();
    ASSERT_EQ(True, List().MakeFrame());
    List().SetDrawingFrame();
    List().BeginLayer(mapLayer);
    List().AddDVE(map);
    List().EndLayer();
    List().DrawNow(0);
    List().AddLayer();
    tagLayerDefinition panel = Layer(0, 20, 400, 0, 100, 50, 1, 0, 0);
    List().BeginLayer(panel);
    List().EndLayer();
    List().DrawNow(0);
    List().AddLayer();
    List().KillFrame();
    List().UnLockList(21);
    FrameLoop loop(List());
    // Probes of each field, taken while the console is captured.
    struct Probe {
        int x, y;
        Rgba want;  // alpha 0: the video
    } probes[] = {
        {10, 10, low},           {120, 60, low},          {10, 70, high},          {120, 125, high},
        {135, 60, {0, 0, 0, 0}}, {60, 135, {0, 0, 0, 0}}, {300, 25, {0, 0, 0, 0}}, {450, 25, {255, 0, 0, 255}}};
    std::vector<std::pair<Rgba, Rgba>> seen;  // wanted, shown
    for (int field = 0; field < 3; ++field) {
        loop.Field();
        for (const Probe& p : probes)
            seen.emplace_back(p.want.a == 0 ? loop.VideoAt(p.x, p.y) : p.want, loop.At(p.x, p.y));
    }
    const std::string out = testing::internal::GetCapturedStdout();
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i].first, seen[i].second)
            << "field " << i / std::size(probes) << " at " << probes[i % std::size(probes)].x << ", "
            << probes[i % std::size(probes)].y;
    EXPECT_EQ(std::string::npos, out.find("failed")) << out;
}

TEST(BandReader, RefusesImagesItCannotReadInBands)
{
    testfonts::Root();
    const std::string gif = "/zdn/pic.gif";
    std::ofstream(testfonts::Root() + gif) << "GIF89a" << std::string(64, '\0');
    const std::string junk = "/zdn/junk.bin";
    std::ofstream(testfonts::Root() + junk) << "nothing an image reader knows";
    struct Case {
        std::string file;
        const char* message;
    } cases[] = {{gif, "BandPix Not yet implemented on GIF, TIF, RGBA image files: /zdn/pic.gif"},
                 {junk, "Image format is Unknown: /zdn/junk.bin"}};
    for (Case& c : cases) {
        BandPixel reader;
        testing::internal::CaptureStdout();
        EXPECT_EQ(0, reader.InitBandPixel(&c.file[0], 0, 0, 10, 10, 16));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos, out.find(c.message)) << out;
    }
}

}  // namespace

namespace {

// The bar at its full length after its steps: a value from 1 to 999 draws,
// cut to the layer's width less 50; others draw nothing; a layer no more
// than 5 rows high draws no rectangles.
TEST_F(Effects, BarGrowsToItsValueWithinTheLayer)
{
    struct Case {
        const char* value;
        int style, layerHeight;
        int length;  // 0: nothing drawn
    } cases[] = {{"200", 0, 40, 200}, {"600", 0, 40, 450}, {"999", 0, 40, 450}, {"0", 0, 40, 0},
                 {"-5", 0, 40, 0},    {"1000", 0, 40, 0},  {"200", 0, 5, 0},    {"100", 1, 40, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " style " + std::to_string(c.style));
        List().LockList();
        List().KillAll();
        tagLayerDefinition layer = Layer(0, 50, 0, 0, 500, c.layerHeight, 0, 0, 0);
        layer.Alpha = 0.0f;
        layer.DrawAlpha = 0.0f;
        std::string value = c.value;
        testing::internal::CaptureStdout();
        Build(layer, RedBar(value, c.style, 20, 30, 0, 4), 51);
        FrameLoop loop(List());
        for (int field = 0; field < 6; ++field)
            loop.Field();
        testing::internal::GetCapturedStdout();
        const Rgba red{255, 0, 0, 255};
        if (c.length == 0) {
            for (int x = 20; x < 520; x += 10)
                EXPECT_TRUE(loop.ShowsVideo(x, 30 + c.layerHeight / 2)) << x;
        } else if (c.style == 1) {  // upward, the layer's width less 5 wide
            EXPECT_EQ(red, loop.At(20 + 250, 30 + c.length - 4));
            EXPECT_TRUE(loop.ShowsVideo(20 + 250, 30 + c.length + 3));
        } else {  // rightward, over a shadow three pixels lower
            EXPECT_EQ(red, loop.At(20 + c.length - 4, 30 + 20));
            // The shadow's bottom rows lie below the bar: grey at 0.8 over the video.
            const Rgba shadow = loop.At(20 + c.length / 2, 30);
            const Rgba v = loop.VideoAt(20 + c.length / 2, 30);
            ExpectNear({Scaled(51, 0.8) + Scaled(v.r, 0.2), Scaled(51, 0.8) + Scaled(v.g, 0.2),
                        Scaled(51, 0.8) + Scaled(v.b, 0.2), 255},
                       shadow, "shadow");
            EXPECT_TRUE(loop.ShowsVideo(20 + c.length + 8, 30 + 20));
        }
    }
}

}  // namespace

namespace {

// The frame loop's rehearsal of the effects' drawing (before its video
// starts) draws nothing the loop shows: each effect's fields, from the
// layer's first to past the effect's end, are byte for byte those of a loop
// that made none (a wipe's among them, which draws in the list's drawing
// frame and buffers of its pool), and the loop's binding is left as it was.
TEST_F(Effects, RehearsedEffectsLeaveTheLoopsBindingAndTheFramesItShowsAsTheyWere)
{
    std::string value = "120";
    struct Case {
        const char* title;
        tagDVEDefinition effect;
        float drawAlpha;
    } cases[] = {{"fade in", Effect(DVE_FADE_IN, 1, 4), -1.0f},
                 {"dissolve", Effect(DVE_DISSOLVE, 1, 4), 0.0f},
                 {"wipe down", Effect(DVE_WIPE_DOWN, 1, 4), -1.0f},
                 {"wipe up", Effect(DVE_WIPE_UP, 1, 4), 0.0f},
                 {"bar", RedBar(value, 0, 20, 30, 0, 4), 0.0f}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::vector<std::vector<unsigned char>> shown[2];
        testing::internal::CaptureStdout();
        for (int rehearsed = 0; rehearsed < 2; ++rehearsed) {
            List().LockList();
            List().KillAll();
            tagLayerDefinition layer = Layer(0, 20, 100, 20, 200, 100, 0.2f, 0.9f, 0.4f);
            layer.Alpha = 0.7f;
            layer.BlendType = 1;
            layer.DrawAlpha = c.drawAlpha;
            Build(layer, c.effect, 21);
            FrameLoop loop(List());
            if (rehearsed == 1)
                loop.RehearseUnboundAndBound();
            for (int field = 0; field < 8; ++field) {
                loop.Field();
                shown[rehearsed].push_back(loop.Output());
            }
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(std::string::npos, out.find("failed")) << out;
        ASSERT_EQ(shown[0].size(), shown[1].size());
        for (size_t field = 0; field < shown[0].size(); ++field)
            EXPECT_TRUE(shown[0][field] == shown[1][field]) << "field " << field;
    }
}

}  // namespace
