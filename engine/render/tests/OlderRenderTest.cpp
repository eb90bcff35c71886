// The display list built in the older configuration: its shadow kinds, its
// permanent layers without key or duration whose counter starts over past
// the permanent end field, its layers' windows compared with the field
// counter without a loop, and its clock and movie layers.
#include "engine/render/LayerObject.h"
#include "engine/render/TextObject.h"
#include "engine/render/tests/FrameLoop.h"
#include "engine/render/tests/TestFrame.h"
#include "engine/render/tests/TestList.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using testloop::FrameLoop;
using testloop::Rgba;

namespace {

constexpr int k_iW = 320;
constexpr int k_iH = 240;

// Slots whose movie has no frame to give.
struct EmptySlots : MovieSlots {
    std::vector<std::string> loads;
    int MVLoadMovieStruct(const char* name, int start, int end, int loop, int count) override
    {
        loads.push_back(std::string(name) + " " + std::to_string(start) + " " + std::to_string(end) + " " +
                        std::to_string(loop) + " " + std::to_string(count));
        return 0;
    }
    int MVSetUpMovie(int slot) override { return slot; }
    unsigned char* MVGetNextFrame(int) override { return nullptr; }
    void MVFreeFrame(int) override {}
    FrameSize DeliveredFrameSize(int) override { return {k_iW, k_iH}; }
    void MVCloseMovieStruct(int) override {}
    int AddMovie(const tagMovieDefinition&) override { return 0; }
};

class OlderDisplayList : public TestList<k_iW, k_iH> {
protected:
    // Runs build between MakeFrame and KillFrame, as the shell loads, and
    // returns what it printed.
    std::string Load(const std::function<void()>& build)
    {
        EXPECT_EQ(True, List().MakeFrame());
        List().SetDrawingFrame();
        testing::internal::CaptureStdout();
        build();
        List().KillFrame();
        return testing::internal::GetCapturedStdout();
    }
    // Builds the layer of def and places it with place.
    void AddLayer(tagLayerDefinition def, const std::function<void()>& place)
    {
        List().BeginLayer(def);
        List().EndLayer();
        place();
    }
};

// No soft-plus-block kind, no boxed kind, and a glow in white whatever the
// font definition's shadow colour.
TEST_F(OlderDisplayList, ShadowKindsOfTheOlderTextElement)
{
    const std::string sans = testfonts::MadeSans();
    ASSERT_FALSE(sans.empty());
    struct Case {
        unsigned char kind;
        std::function<bool(const Rgba&)> pixel;
        bool present;
        const char* what;
    } cases[] = {
        {3, [](const Rgba& p) { return p.a > 20 && p.r > 200 && p.g > 200 && p.b > 200; }, true, "glow in white"},
        {3, [](const Rgba& p) { return p.a > 20 && p.g > 150 && p.r < 100; }, false, "no glow in the shadow colour"},
        {5, [](const Rgba& p) { return p.a > 5 && p.r < 40 && p.g < 40; }, false, "kind 5: no dark shadow"},
        {6, [](const Rgba& p) { return p.a > 250 && p.r == 212 && p.g == 212 && p.b == 212; }, false, "no grey box"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        List().PurgeFontTable();
        tagFontDefinition font;
        snprintf(font.FontID, sizeof font.FontID, "S");
        snprintf(font.FontFace, sizeof font.FontFace, "%s", sans.c_str());
        font.Width = font.Height = 40;
        font.Red = 1.0f;
        font.ShadowFlag = c.kind;
        font.ShadowXOffsetPercent = font.ShadowYOffsetPercent = 8;
        font.ShadowGreen = font.ShadowAlpha = 1.0f;
        font.ShadowBlur = 0;
        ASSERT_EQ(0, List().AddFontDefinition(font));
        tagTextDefinition def;
        def.String = const_cast<char*>("HHH");
        def.FontID = const_cast<char*>("S");
        def.XCoord = 100;
        def.YCoord = 60;
        def.BoundWidth = 200;
        def.BoundHeight = 60;
        TextObject text(&List(), def);
        testing::internal::CaptureStdout();
        const std::vector<unsigned char> pixels = testframe::DrawIntoFrame(List(), [&] {
            if (text.ProcessText() == 0)
                while (text.DrawText() == 0) {
                }
        });
        testing::internal::GetCapturedStdout();
        int count = 0, faces = 0;
        for (size_t i = 0; i < pixels.size(); i += 4) {
            const Rgba p{pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
            count += c.pixel(p) ? 1 : 0;
            faces += p.a > 250 && p.r > 250 && p.g < 5 ? 1 : 0;
        }
        EXPECT_GT(faces, 100);
        if (c.present) {
            EXPECT_GT(count, 50);
        } else {
            EXPECT_EQ(0, count);
        }
    }
}

// AddPLayer takes no key or duration and prints the counts; the permanent
// counter starts over once it passes the permanent end field.
TEST_F(OlderDisplayList, PermanentLayersHaveNoKeyOrDurationAndTheirCounterStartsOver)
{
    const std::string out = Load([&] {
        EXPECT_EQ(1, List().AddPLayer());
        tagLayerDefinition def = LayerDef("perm", 2, 4, 10, 10, 20, 20, 1.0f, 0.0f, 0.0f);
        def.Duration = 300;
        AddLayer(def, [&] { List().AddPLayer(); });
    });
    EXPECT_EQ("  |EventList::AddPLayer|Hold is :0\n  |Current Layer | 0\n"
              "  |EventList::CheckHoldLayer|Invalid Holding Layer Number..$\n"
              "  |EventList::AddPLayer|Hold is :1\n  |Current Layer | 0\n",
              out);
    ASSERT_EQ(1, List().m_CurrentPLayer);
    EXPECT_EQ(0, List().m_PermLayerArray[0]->m_PLayerDuration);
    List().UnLockPList(6);
    FrameLoop loop(List());
    const Rgba red{255, 0, 0, 255};
    for (int field = 0; field < 14; ++field) {
        EXPECT_EQ(field % 6, List().m_CurrentPField) << field;
        loop.Field();
        const int p = field % 6;
        if (p >= 2 && p <= 4) {
            EXPECT_EQ(red, loop.At(15, 15)) << field;
        } else {
            EXPECT_TRUE(loop.ShowsVideo(15, 15)) << field;
        }
    }
}

// A layer has no duration of its own and compares the field counter with
// its window as it is: a definition's duration folds nothing.
TEST_F(OlderDisplayList, ActiveLayersCompareTheFieldWithTheirWindowWithoutALoop)
{
    Load([&] {
        tagLayerDefinition def = LayerDef("short", 1, 2, 10, 10, 20, 20, 1.0f, 0.0f, 0.0f);
        def.Duration = 4;
        AddLayer(def, [&] {
            List().DrawNow(0);
            List().AddLayer();
        });
    });
    EXPECT_EQ(0, List().m_LayerArray[0]->m_PLayerDuration);
    List().UnLockList(10);
    FrameLoop loop(List());
    for (int field = 0; field < 10; ++field) {
        loop.Field();
        EXPECT_EQ(field >= 1 && field <= 2, !loop.ShowsVideo(15, 15)) << field;
    }
}

// The clock is not restarted when its window begins; a movie opens without
// a loop-back frame and a field without a frame is reported.
TEST_F(OlderDisplayList, ClockAndMovieLayersOfTheOlderLayer)
{
    EmptySlots slots;
    SetMovieSlots(&slots);
    Load([&] {
        tagLayerDefinition clock = LayerDef("clock", 0, 5, 10, 10, 20, 20, 1.0f, 0.0f, 0.0f);
        List().BeginLayer(clock);
        tagTextDefinition text;
        List().AddClock(text);
        List().EndLayer();
        List().DrawNow(0);
        List().AddLayer();
        tagLayerDefinition movie = LayerDef("movie", 0, 5, 50, 10, 20, 20, 1.0f, 0.0f, 0.0f);
        movie.LayerType = k_iMovieLayerType;
        snprintf(movie.FileName, sizeof movie.FileName, "m.avi");
        movie.MovieStartAt = 3;
        movie.MovieLoopAt = 7;
        movie.MovieEndAt = 9;
        AddLayer(movie, [&] {
            List().DrawNow(0);
            List().AddLayer();
        });
    });
    EXPECT_EQ(std::vector<std::string>{"m.avi 3 9 3 5"}, slots.loads);
    List().UnLockList(2);
    FrameLoop loop(List());
    testing::internal::CaptureStdout();
    loop.Field();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string::npos, out.find("InitTime")) << out;
    EXPECT_NE(std::string::npos, out.find("LayerObjectT::PutField| MVGetNextFrame returned NULL.\n")) << out;
    List().KillAll();  // the movie layer closes its slot while the slots are there
}

}  // namespace
