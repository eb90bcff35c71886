// Per-field costs of the layer effects against the 16.7 ms the engine has
// per field ("share_of_field"; the aim is under a quarter): a running crawl,
// a dissolve over a full-frame layer, and a 120-field satellite loop (twelve
// 600 x 400 compressed pictures, ten fields each, cut out and scaled to
// 720 x 486). Each field is what the frame loop does: the frame's media
// buffer bound to the loop's pbuffer, ExecuteListItem, the frame handed back.
// The baseline plays the same frame with a plain full-frame layer.
//
// Fonts, records and pictures go under $VEK_ROOT (a temporary folder when
// unset).
#include "bench/BenchFrameLoop.h"
#include "engine/base/MyMalloc.h"
#include "engine/effects/RegisterDVEs.h"
#include "engine/render/DVEFactory.h"
#include "engine/render/EventList.h"
#include "engine/render/LayerObject.h"
#include "engine/satrad/SatRadMaps.h"
#include "foundation/difaccess/DIFAccess.h"
#include "foundation/db/DifDatabase.h"
#include "imageio/CompressedVEKIO3.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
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
constexpr int k_iH = 486;

std::string g_Root;

const std::string& Root()
{
    if (g_Root.empty()) {
        if (const char* root = getenv("VEK_ROOT")) {
            g_Root = root;
        } else {
            char pattern[] = "/tmp/vek-effects-bench-XXXXXX";
            g_Root = mkdtemp(pattern);
            setenv("VEK_ROOT", g_Root.c_str(), 1);
        }
        for (const char* folder : {"/zdn/fonts", "/zdn/dif", "/zdn/clips", "/zdn/maps"})
            std::filesystem::create_directories(g_Root + folder);
    }
    return g_Root;
}

bool MakeFont()
{
    const std::string base = Root() + "/zdn/fonts/BenchSans";
    if (access((base + ".of").c_str(), R_OK) == 0)
        return true;
    std::string tool = VEK_FONTMAKE, face = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", out = base;
    char* argv[] = {tool.data(), face.data(), out.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A compressed picture of bands of colour.
void WritePicture(const std::string& path, int seed)
{
    const int w = 600, h = 400;
    CompressedVEKIO3 out(path.c_str(), 2);
    uint8_t palette[1024] = {};
    long counts[256] = {};
    for (int i = 0; i < 256; ++i) {
        palette[i * 4] = static_cast<uint8_t>(i);
        palette[i * 4 + 1] = static_cast<uint8_t>(255 - i);
        palette[i * 4 + 2] = static_cast<uint8_t>(i * 7 + seed);
        palette[i * 4 + 3] = 255;
        counts[i] = 1;
    }
    out.PutHeaderInfo(w, h, 4, 1, 1, palette, counts);
    std::vector<uint8_t> row(w);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            row[static_cast<size_t>(x)] = static_cast<uint8_t>((x / 9 + y / 7 + seed) & 0xff);
        out.PutARow(row.data());
    }
}

// The display list and the frame loop's side of its fields.
struct Loop {
    EventList list;
    std::unique_ptr<BenchFrameLoop> frameLoop;
    int fields = 0;

    explicit Loop(const std::function<int(EventList&)>& build)
    {
        CreateBufferPools();
        RegisterDVEs();
        list.Init(k_iW, k_iH, 1, 3, 1);
        _MainEventList = &list;
        list.MakeFrame();
        list.SetDrawingFrame();
        fields = build(list);
        list.KillFrame();
        frameLoop = std::make_unique<BenchFrameLoop>(list);
        list.UnLockList(fields);
    }
    ~Loop()
    {
        frameLoop.reset();
        list.LockList();
        list.KillAll();
        _MainEventList = nullptr;
    }

    // One field; a run that has ended starts again.
    void Field()
    {
        if (list.m_ListLocked != 0)
            list.UnLockList(fields);
        frameLoop->Field(list);
    }
};

tagLayerDefinition FullLayer(int last)
{
    tagLayerDefinition def;
    def.End = last;
    def.Width = k_iW;
    def.Height = k_iH;
    def.Red = 0.2f;
    def.Blue = 0.6f;
    def.Alpha = 1.0f;
    def.DrawAlpha = -1.0f;
    return def;
}

void TimeFields(benchmark::State& state, Loop& loop)
{
    for (int i = 0; i < 3; ++i)
        loop.Field();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        loop.Field();
    std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    if (state.iterations() > 0)
        state.counters["share_of_field"] = spent.count() / static_cast<double>(state.iterations()) / 16.7e-3;
}

void BM_PlainLayerField(benchmark::State& state)
{
    Loop loop([](EventList& list) {
        tagLayerDefinition def = FullLayer(1000000);
        list.BeginLayer(def);
        list.EndLayer();
        list.DrawNow(0);
        list.AddLayer();
        return 1000000;
    });
    TimeFields(state, loop);
}
BENCHMARK(BM_PlainLayerField)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CrawlField(benchmark::State& state)
{
    if (!MakeFont()) {
        state.SkipWithError("fontmake failed");
        return;
    }
    Loop loop([](EventList& list) {
        tagFontDefinition font;
        snprintf(font.FontID, sizeof font.FontID, "Crawl");
        snprintf(font.FontFace, sizeof font.FontFace, "/zdn/fonts/BenchSans");
        font.Width = font.Height = 36;
        font.Red = font.Green = font.Blue = 1.0f;
        list.AddFontDefinition(font);
        tagLayerDefinition def = FullLayer(100000);
        def.Height = 60;
        list.BeginLayer(def);
        static char text[] =
            "Partly cloudy tonight with a low near 48. Winds northwest at 10 to 15 mph. "
            "Tomorrow sunny and warmer, high 72. Marine: seas 2 to 4 feet.";
        tagDVEDefinition crawl;
        crawl.DVEType = DVE_CRAWL;
        crawl.TextDefinition.String = text;
        crawl.TextDefinition.FontID = font.FontID;
        crawl.TextDefinition.BoundWidth = 400;
        crawl.TextDefinition.BoundHeight = 100000;
        crawl.TextDefinition.YCoord = 40;
        crawl.LeftOrigin = 0;
        crawl.RightOrigin = 720;
        crawl.AnimateRate = 3;
        list.AddDVE(crawl);
        list.EndLayer();
        list.DrawNow(0);
        list.AddLayer();
        return 100000;
    });
    TimeFields(state, loop);
}
BENCHMARK(BM_CrawlField)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DissolveField(benchmark::State& state)
{
    Loop loop([](EventList& list) {
        tagLayerDefinition def = FullLayer(1000000);
        list.BeginLayer(def);
        tagDVEDefinition dissolve;
        dissolve.DVEType = DVE_DISSOLVE;
        dissolve.InLayerEnd = 1000000;
        list.AddDVE(dissolve);
        list.EndLayer();
        list.DrawNow(0);
        list.AddLayer();
        return 1000000;
    });
    TimeFields(state, loop);
}
BENCHMARK(BM_DissolveField)->Unit(benchmark::kMillisecond)->UseRealTime();

// The loop's fields on average: each picture is cut out and scaled at its
// first field, then copied over every field.
void BM_SatelliteLoopField(benchmark::State& state)
{
    Root();
    g_pDifTable = nullptr;
    _DIFAccess = new DIFAccess("/zdn/dif/vek_dif");
    _DIFAccess->InitDif(nullptr);
    const std::pair<const char*, const char*> records[] = {{"c_sat_map_01_vfpi", "10"},
                                                           {"c_satellite_num_frames", "12"},
                                                           {"c_satellite_num_images", "12"},
                                                           {"c_sat_product_height", "486"},
                                                           {"c_sat_product_width", "720"},
                                                           {"c_sat_cut_height", "300"},
                                                           {"c_sat_cut_width", "480"},
                                                           {"c_sat_map_01_center_x", "1"},
                                                           {"c_sat_map_01_center_y", "1"},
                                                           {"c_sat_map_01_data_center_x", "300"},
                                                           {"c_sat_map_01_data_center_y", "200"},
                                                           {"c_sat_map_01_interested", "1"},
                                                           {"c_satellite_frames_expires_in", "100000"},
                                                           {"c_sat_map_01_map", "/zdn/maps/none"},
                                                           {"c_sat_map_01_super_img", "x"},
                                                           {"c_satellite_top_layer", "/zdn/maps/none"},
                                                           {"c_satellite_clips_path", "/zdn/clips"},
                                                           {"c_sat_map_01_default_font", "x"},
                                                           {"c_sat_map_01_top_layer_font", "x"},
                                                           {"c_sat_not_avail_font", "x"}};
    for (const auto& record : records)
        _DIFAccess->Update(record.first, record.second);
    for (int n = 0; n < 12; ++n) {
        const std::string path = Root() + "/zdn/clips/p" + std::to_string(n) + ".vek";
        if (access(path.c_str(), R_OK) != 0)
            WritePicture(path, n);
        const timespec times[2] = {{time(nullptr) - 100 + n, 0}, {time(nullptr) - 100 + n, 0}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    {
        Loop loop([](EventList& list) {
            (void)list;
            char kind[] = "sat";
            return SatRadMaps(kind, 1);
        });
        if (loop.fields != 120) {
            state.SkipWithError("the loop was not built");
        } else {
            auto start = std::chrono::steady_clock::now();
            long played = 0;
            for (auto _ : state) {
                for (int f = 0; f < 120; ++f)
                    loop.Field();
                played += 120;
            }
            std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
            if (played > 0)
                state.counters["share_of_field"] = spent.count() / static_cast<double>(played) / 16.7e-3;
        }
    }
    delete _DIFAccess;
    _DIFAccess = nullptr;
    delete g_pDifTable;
    g_pDifTable = nullptr;
}
BENCHMARK(BM_SatelliteLoopField)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
