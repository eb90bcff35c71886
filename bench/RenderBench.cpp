// Rendering costs of one video field (720 x 508) against the 16.7 ms the
// engine has per field ("share_of_field"), and of one string measurement.
// BM_DrawAndReadField draws everything every field (text with shadows
// included); BM_PutLoadedField puts text drawn once at load, as the display
// list does, with the running clock.
//
// BM_PageExecuteListItem plays a typical page through the display list
// itself: a full-frame background image, three text layers with soft, block
// and glow shadows, a clock and a small image, built with the list's build
// operations; one ExecuteListItem (every layer's PutField) per field, finished.
// BM_PageField adds what the frame loop does around it: the frame's media
// buffer bound to the loop's pbuffer and handed back. BM_FrameMemcpy copies
// one frame of the same size, for scale.
//
// BM_RunField/0 is the first field of a RUN, BM_RunField/10 a later one: a
// one-product flavour (a blended box with an image fill, 150 fields) played
// by a frame loop set up as the engine sets its own up before its video
// starts, each run in a new frame loop (a new context, as in a new engine).
//
// Fonts come from $VEK_ROOT/zdn/fonts (made there with fontmake when absent;
// VEK_ROOT defaults to a temporary folder); the page's images are written to
// $VEK_ROOT/zdn/product and named by their unit paths. A benchmark whose page
// is not whole (a text, clock or image not loaded) fails, and so does the
// program.
//
// With VEK_BENCH_FRAMES=FOLDER the program first writes one frame of each
// page, at a pinned time after a fixed number of fields, as raw RGBA files
// (full_redraw.rgba, page.rgba): two builds draw the same picture when their
// files are equal byte for byte.
#include "bench/BenchCheck.h"
#include "bench/BenchFrameLoop.h"
#include "bench/PageCheck.h"
#include "bench/RawImage.h"
#include "engine/base/MyMalloc.h"
#include "engine/render/ClockObject.h"
#include "engine/render/EventList.h"
#include "foundation/fonts/ObjFnt.h"
#include "engine/render/TextObject.h"
#include "foundation/core/VekClock.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekPaths.h"
#include "platform/testsupport/TestSupport.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int k_iW = 720;
constexpr int k_iH = 508;
constexpr char k_szFace[] = "/zdn/fonts/BenchSans";

// A root of our own when none is given, removed at the end.
std::unique_ptr<imagetest::TempDir> g_OwnRoot;

bool MakeFonts()
{
    if (getenv("VEK_ROOT") == nullptr) {
        g_OwnRoot = std::make_unique<imagetest::TempDir>();
        setenv("VEK_ROOT", g_OwnRoot->Path().c_str(), 1);
    }
    std::string root = getenv("VEK_ROOT");
    std::string base = root + k_szFace;
    if (vek::UniqueFd(vek::OpenPlainFile(vek::FixedPath(k_szFace).WithEnding(".of"), O_RDONLY)).valid())
        return true;
    std::error_code ignored;
    std::filesystem::create_directories(vek::FixedPath("/zdn/fonts").str(), ignored);
    std::string tool = VEK_FONTMAKE;
    std::string face = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    char* argv[] = {tool.data(), face.data(), base.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

tagFontDefinition Font(const char* id, unsigned char shadow)
{
    tagFontDefinition def;
    snprintf(def.FontID, sizeof def.FontID, "%s", id);
    snprintf(def.FontFace, sizeof def.FontFace, "%s", k_szFace);
    def.Width = def.Height = 36;
    def.ShadowFlag = shadow;
    def.ShadowXOffsetPercent = def.ShadowYOffsetPercent = 4;
    def.Red = def.Green = def.Blue = 1.0f;
    def.ShadowAlpha = 0.6f;
    def.ShadowBlur = 5;
    return def;
}

tagTextDefinition Text(const char* text, const char* font, int y)
{
    tagTextDefinition def;
    def.String = const_cast<char*>(text);
    def.FontID = const_cast<char*>(font);
    def.XCoord = 60;
    def.YCoord = y;
    def.BoundWidth = 600;
    def.BoundHeight = 60;
    return def;
}

// A display list with three fonts (soft, block and glow shadows) and a clock.
struct Scene {
    EventList list;
    std::vector<unsigned char> background = std::vector<unsigned char>(static_cast<size_t>(k_iW) * k_iH * 4, 90);
    std::unique_ptr<ClockObject> clock;
    bool clockLoaded = false;

    Scene()
    {
        list.Init(k_iW, k_iH, 0, 2, 1);
        for (auto [id, kind] : {std::pair{"Soft", 1}, std::pair{"Block", 2}, std::pair{"Glow", 3}}) {
            tagFontDefinition def = Font(id, static_cast<unsigned char>(kind));
            list.AddFontDefinition(def);
        }
        tagTextDefinition clockDef = Text(nullptr, "Block", 440);
        clockDef.ClockTimeType = 2;
        clockDef.ClockDateType = 1;
        clock = std::make_unique<ClockObject>(&list, clockDef);
        list.MakeFrame();
        list.SetDrawingFrame();
        clockLoaded = clock->RenderClock();
        clock->InitTime();
    }
    ~Scene() { list.KillFrame(); }

    // Three lines of text, one in each shadow kind: false when one could not
    // be drawn.
    bool DrawTextLines()
    {
        bool whole = true;
        const char* lines[3][2] = {{"Partly Cloudy 72\xb0", "Soft"},
                                   {"Winds NW at 15 mph", "Block"},
                                   {"Humidity 45%  Dew Point 49\xb0", "Glow"}};
        int y = 300;
        for (auto& line : lines) {
            tagTextDefinition def = Text(line[0], line[1], y);
            TextObject text(&list, def);
            if (text.ProcessText() == 0)
                while (text.DrawText() == 0) {
                }
            else
                whole = false;
            y -= 80;
        }
        return whole;
    }

    // Whether every text and the clock load: the texts are drawn once to see.
    std::string Missing()
    {
        list.SetDrawingFrame();
        std::string missing;
        if (!DrawTextLines())
            benchcheck::AddMissing(missing, "a text line did not load");
        if (!clockLoaded)
            benchcheck::AddMissing(missing, "the clock's font did not load");
        glXMakeCurrent(list.m_Display, 0, nullptr);
        return missing;
    }

    // The background is put as the display list puts an opaque layer.
    void Field()
    {
        list.SetDrawingFrame();
        glDisable(GL_DITHER);
        glRasterPos2i(0, 0);
        vek::gfx::DrawPixelsRGBA(k_iW, k_iH, background.data(), background.size());
        DrawTextLines();
        clock->DrawClock();
        glXMakeCurrent(list.m_Display, 0, nullptr);  // finish and hand the pixels to the media buffer
    }

    // The text drawn once into a layer image, as the display list does when
    // it loads a product.
    std::vector<unsigned char> TextLayer()
    {
        list.SetDrawingFrame();
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        DrawTextLines();
        std::vector<unsigned char> image(static_cast<size_t>(k_iW) * k_iH * 4);
        glReadPixels(0, 0, k_iW, k_iH, GL_RGBA, GL_UNSIGNED_BYTE, image.data());
        return image;
    }

    // One field as the frame loop puts it: the background, the saved text
    // layer blended over it, the running clock, and the hand-over.
    void PutField(const std::vector<unsigned char>& layer)
    {
        list.SetDrawingFrame();
        glDisable(GL_DITHER);
        glRasterPos2i(0, 0);
        vek::gfx::DrawPixelsRGBA(k_iW, k_iH, background.data(), background.size());
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glDrawPixels(k_iW, k_iH, GL_RGBA, GL_UNSIGNED_BYTE, layer.data());
        glDisable(GL_BLEND);
        clock->DrawClock();
        glXMakeCurrent(list.m_Display, 0, nullptr);
    }
};

// Times fields of a scene; the share of the field time goes into the report.
void TimeFields(benchmark::State& state, const std::function<void(Scene&)>& field,
                const std::function<void(Scene&)>& load = nullptr)
{
    if (!MakeFonts()) {
        benchcheck::Fail(state, "fontmake failed");
        return;
    }
    Scene scene;
    if (const std::string missing = scene.Missing(); !missing.empty()) {
        benchcheck::Fail(state, missing);
        return;
    }
    if (load)
        load(scene);
    for (int i = 0; i < 10; ++i)  // past the first fields, which set the renderer up
        field(scene);
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        field(scene);
    std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    if (state.iterations() > 0)
        state.counters["share_of_field"] = spent.count() / static_cast<double>(state.iterations()) / 16.7e-3;
}

void BM_DrawAndReadField(benchmark::State& state)
{
    TimeFields(state, [](Scene& scene) { scene.Field(); });
}
BENCHMARK(BM_DrawAndReadField)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PutLoadedField(benchmark::State& state)
{
    std::vector<unsigned char> layer;
    TimeFields(
        state, [&](Scene& scene) { scene.PutField(layer); }, [&](Scene& scene) { layer = scene.TextLayer(); });
}
BENCHMARK(BM_PutLoadedField)->Unit(benchmark::kMillisecond)->UseRealTime();

// A gradient image as the unit's file "/zdn/product/NAME"; its unit path.
std::string WriteImage(const char* name, int width, int height)
{
    return benchimage::WriteRawImage("/zdn/product", name, width, height,
                                     [](int x, int y, unsigned char* p) {
                                         p[0] = static_cast<unsigned char>(x);
                                         p[1] = static_cast<unsigned char>(y);
                                         p[2] = 120;
                                         p[3] = 255;
                                     });
}

tagLayerDefinition PageLayer(const char* name, int x, int y, int width, int height, int blend, float drawAlpha)
{
    tagLayerDefinition def;
    snprintf(def.LayerName, sizeof def.LayerName, "%s", name);
    def.Start = 0;
    def.End = 100000;
    def.LayerDrawX = x;
    def.LayerDrawY = y;
    def.Width = width;
    def.Height = height;
    def.BlendType = blend;
    def.DrawAlpha = drawAlpha;
    return def;
}

tagImageDefinition PageImage(const std::string& path)
{
    tagImageDefinition def;
    snprintf(def.FileName, sizeof def.FileName, "%s", path.c_str());
    def.ImageType = 3;
    def.ZoomX = def.ZoomY = 1.0f;
    def.Alpha = -1.0f;
    return def;
}

// A typical page in the display list, and the frame loop's own pbuffer,
// context and frame buffers.
struct Page {
    EventList list;
    std::unique_ptr<BenchFrameLoop> loop;

    Page()
    {
        CreateBufferPools();
        list.Init(k_iW, k_iH, 1, 3, 1);
        std::string background = WriteImage("bench_background.rgba", k_iW, k_iH);
        std::string small = WriteImage("bench_small.rgba", 120, 90);
        list.MakeFrame();
        list.SetDrawingFrame();
        for (auto [id, kind] : {std::pair{"Soft", 1}, std::pair{"Block", 2}, std::pair{"Glow", 3}}) {
            tagFontDefinition def = Font(id, static_cast<unsigned char>(kind));
            list.AddFontDefinition(def);
        }
        auto add = [&](tagLayerDefinition def, const std::function<void()>& elements) {
            list.BeginLayer(def);
            elements();
            list.EndLayer();
            list.DrawNow(list.m_CurrentHoldLayer - 1);
            list.AddLayer();
        };
        add(PageLayer("background", 0, 0, k_iW, k_iH, 0, -1.0f), [&] {
            tagImageDefinition image = PageImage(background);
            list.AddBitMap(image);
        });
        const char* lines[3][2] = {{"Partly Cloudy 72\xb0", "Soft"},
                                   {"Winds NW at 15 mph", "Block"},
                                   {"Humidity 45%  Dew Point 49\xb0", "Glow"}};
        int y = 300;
        for (auto& line : lines) {
            add(PageLayer(line[1], 0, y - 20, k_iW, 80, 1, 0.0f), [&] {
                tagTextDefinition text = Text(line[0], line[1], 20);
                list.AddText(text);
            });
            y -= 80;
        }
        add(PageLayer("clock", 0, 0, k_iW, k_iH, 1, 0.0f), [&] {
            tagTextDefinition clock = Text(nullptr, "Block", 440);
            clock.ClockTimeType = 2;
            clock.ClockDateType = 1;
            list.AddClock(clock);
        });
        add(PageLayer("small image", 560, 380, 120, 90, 1, 0.0f), [&] {
            tagImageDefinition image = PageImage(small);
            list.AddBitMap(image);
        });
        list.KillFrame();
        loop = std::make_unique<BenchFrameLoop>(list);
        list.UnLockList(100000);
    }

    // The display list's part of a field, finished.
    void Execute()
    {
        list.ExecuteListItem(loop->display, loop->pbuffer, loop->context, loop->frame);
        glFinish();
    }

    // A whole field of the frame loop: the frame bound, the list, the frame handed back.
    void Field() { loop->Field(list); }
};

void TimePage(benchmark::State& state, void (Page::*field)())
{
    if (!MakeFonts()) {
        benchcheck::Fail(state, "fontmake failed");
        return;
    }
    Page page;
    if (const std::string missing = benchcheck::MissingElements(page.list); !missing.empty()) {
        benchcheck::Fail(state, missing);
        return;
    }
    glXMakeCurrent(page.loop->display, page.loop->pbuffer, page.loop->context);
    for (int i = 0; i < 10; ++i)  // past the run's set-up fields
        (page.*field)();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        (page.*field)();
    std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    if (state.iterations() > 0)
        state.counters["share_of_field"] = spent.count() / static_cast<double>(state.iterations()) / 16.7e-3;
}

void BM_PageExecuteListItem(benchmark::State& state) { TimePage(state, &Page::Execute); }
BENCHMARK(BM_PageExecuteListItem)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PageField(benchmark::State& state) { TimePage(state, &Page::Field); }
BENCHMARK(BM_PageField)->Unit(benchmark::kMillisecond)->UseRealTime();

// The one-product flavour of a RUN: a box of colour, blended with the
// picture under it, with an image in it, drawn at load.
struct RunPage {
    static constexpr int k_iFields = 150;
    EventList list;

    RunPage()
    {
        CreateBufferPools();
        list.Init(k_iW, k_iH, 1, 3, 1);
        std::string fill = WriteImage("bench_fill.rgba", 160, 120);
        list.MakeFrame();
        list.SetDrawingFrame();
        tagLayerDefinition box = PageLayer("box", 100, 100, 400, 300, 1, 0.0f);
        box.Red = 0.1f;
        box.Green = 0.8f;
        box.Blue = 0.2f;
        box.Alpha = 0.8f;
        list.BeginLayer(box);
        tagImageDefinition image = PageImage(fill);
        list.AddBitMap(image);
        list.EndLayer();
        list.DrawNow(list.m_CurrentHoldLayer - 1);
        list.AddLayer();
        list.KillFrame();
    }
};

// Times field number `Arg` of a RUN of the flavour: each iteration a new frame
// loop, set up as the engine's, plays the fields before it untimed.
void BM_RunField(benchmark::State& state)
{
    const int field = static_cast<int>(state.range(0));
    RunPage page;
    if (const std::string missing = benchcheck::MissingElements(page.list); !missing.empty()) {
        benchcheck::Fail(state, missing);
        return;
    }
    double spent = 0.0;
    for (auto _ : state) {
        BenchFrameLoop loop(page.list);
        // What the engine's frame loop does before its video starts.
        page.list.RehearsePuts(loop.display, loop.context);
        page.list.UnLockList(RunPage::k_iFields);
        for (int i = 0; i < field; ++i)
            loop.Field(page.list);
        const auto start = std::chrono::steady_clock::now();
        loop.Field(page.list);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        spent += took.count();
        page.list.LockList();
    }
    if (state.iterations() > 0)
        state.counters["share_of_field"] = spent / static_cast<double>(state.iterations()) / 16.7e-3;
}
// Each iteration sets a frame loop up anew, which takes far longer than the
// field timed: a fixed count of them.
BENCHMARK(BM_RunField)->Arg(0)->Arg(10)->Iterations(10)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_FrameMemcpy(benchmark::State& state)
{
    std::vector<unsigned char> from(static_cast<size_t>(k_iW) * k_iH * 4, 90), to(from.size());
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        memcpy(to.data(), from.data(), from.size());
        benchmark::ClobberMemory();
    }
    std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    if (state.iterations() > 0)
        state.counters["share_of_field"] = spent.count() / static_cast<double>(state.iterations()) / 16.7e-3;
}
BENCHMARK(BM_FrameMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FontStringWidth(benchmark::State& state)
{
    if (!MakeFonts()) {
        benchcheck::Fail(state, "fontmake failed");
        return;
    }
    std::string of = std::string(k_szFace) + ".of";
    fontname(of.c_str());
    fontsetsize(36, 36);
    for (auto _ : state)
        benchmark::DoNotOptimize(fontstringwidth("Partly Cloudy 72"));
}
BENCHMARK(BM_FontStringWidth);

time_t PinnedTime() { return 1700000000; }

// The folder is named by whoever runs the benchmark (VEK_BENCH_FRAMES).
bool WriteFrame(const std::string& path, const unsigned char* pixels)
{
    const vek::UniqueFd out(vek::OpenOwnFile(vek::CommandLinePath(path), O_WRONLY | O_TRUNC, 0644));
    return out.valid() && vek::WriteFull(out.get(), pixels, static_cast<size_t>(k_iW) * k_iH * 4);
}

// One frame of the full redraw and of the page after twelve fields at a
// pinned time, into folder; false when a page is not whole or a file fails.
bool WriteFrames(const std::string& folder)
{
    constexpr int k_iFields = 12;
    if (!MakeFonts())
        return false;
    vek::ClockHook previous = vek::SetClockHook(PinnedTime);
    bool written = false;
    {
        Scene scene;
        if (scene.Missing().empty()) {
            for (int i = 0; i < k_iFields; ++i)
                scene.Field();
            written = WriteFrame(folder + "/full_redraw.rgba",
                                 static_cast<const unsigned char*>(dmBufferMapData(scene.list.m_DrawBuffer)));
        }
    }
    {
        Page page;
        if (benchcheck::MissingElements(page.list).empty()) {
            glXMakeCurrent(page.loop->display, page.loop->pbuffer, page.loop->context);
            for (int i = 0; i < k_iFields; ++i)
                page.Field();
            written = WriteFrame(folder + "/page.rgba",
                                 static_cast<const unsigned char*>(dmBufferMapData(page.loop->frame))) &&
                      written;
        } else {
            written = false;
        }
    }
    vek::SetClockHook(previous);
    return written;
}

}  // namespace

int main(int argc, char** argv)
{
    // The confined engine has no GL shader cache (its folder lies outside
    // what the engine may write): without one here either, the first field of
    // a run costs what it costs the engine, whatever earlier runs left.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (const char* folder = getenv("VEK_BENCH_FRAMES"); folder != nullptr && !WriteFrames(folder)) {
        fprintf(stderr, "render_bench: the frames could not be drawn whole into %s\n", folder);
        return 1;
    }
    benchcheck::CheckedReporter reporter;
    const int status = benchcheck::RunAll(reporter);
    benchmark::Shutdown();
    return status;
}
