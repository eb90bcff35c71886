// Per-field costs of the layer effects against the 16.7 ms the engine has
// per field ("share_of_field"; the aim is under a quarter): a running crawl,
// a dissolve over a full-frame layer, and a 120-field satellite loop (twelve
// 600 x 400 compressed pictures, ten fields each, cut out and scaled to
// 720 x 486); and every field of a run of a product with each effect, in a
// new frame loop, the effect's first field beside the others
// (BM_EffectField). Each field is what the frame loop does: the frame's
// media buffer bound to the loop's pbuffer, ExecuteListItem, the frame
// handed back. The baseline plays the same frame with a plain full-frame
// layer.
//
// Fonts, records, pictures and the loop's base map and top layer go under
// $VEK_ROOT (a temporary folder, removed at the end, when unset), named by their unit paths. A
// crawl whose font does not load, or a loop whose maps or pictures do not,
// fails its benchmark and the program.
#include "bench/BenchCheck.h"
#include "bench/BenchFrameLoop.h"
#include "bench/PageCheck.h"
#include "bench/RawImage.h"
#include "engine/base/MyMalloc.h"
#include "engine/effects/BandMap.h"
#include "engine/effects/RegisterDVEs.h"
#include "engine/render/DVEFactory.h"
#include "engine/render/EventList.h"
#include "engine/render/LayerObject.h"
#include "engine/satrad/SatRadMaps.h"
#include "foundation/difaccess/DIFAccess.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekPaths.h"
#include "platform/testsupport/TestSupport.h"
#include "foundation/db/DifDatabase.h"
#include "imageio/CompressedVEKIO3.h"
#include "imageio/VekIO.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
// The root made when none is given, removed when the program ends.
std::unique_ptr<imagetest::TempDir> g_OwnRoot;

const std::string& Root()
{
    if (g_Root.empty()) {
        if (const char* root = getenv("VEK_ROOT")) {
            g_Root = root;
        } else {
            g_OwnRoot = std::make_unique<imagetest::TempDir>();
            g_Root = g_OwnRoot->Path();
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
    if (vek::UniqueFd(vek::OpenPlainFile(vek::FixedPath("/zdn/fonts/BenchSans.of"), O_RDONLY)).valid())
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
    CompressedVEKIO3 out(vek::CommandLinePath(path), 2);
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

// A map of the loop's size as the file leaf in the unit's maps folder: land
// and sea for the base map, clear with white grid lines for the top layer.
void WriteMap(const std::string& leaf, bool top)
{
    benchimage::WriteRawImage("/zdn/maps", leaf, k_iW, k_iH, [top](int x, int y, unsigned char* p) {
        if (top) {
            const bool line = x % 90 == 0 || y % 60 == 0;
            p[0] = p[1] = p[2] = p[3] = line ? 255 : 0;
        } else {
            const bool land = (x / 120 + y / 80) % 2 == 0;
            p[0] = land ? 60 : 20;
            p[1] = land ? 110 : 40;
            p[2] = land ? 50 : 120;
            p[3] = 255;
        }
    });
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

// The crawl's font ("Crawl", white, 36 high) in the list; its identifier.
char* AddCrawlFont(EventList& list)
{
    static tagFontDefinition font;
    snprintf(font.FontID, sizeof font.FontID, "Crawl");
    snprintf(font.FontFace, sizeof font.FontFace, "/zdn/fonts/BenchSans");
    font.Width = font.Height = 36;
    font.Red = font.Green = font.Blue = 1.0f;
    list.AddFontDefinition(font);
    return font.FontID;
}

// A crawl of the text in the crawl's font at 3 pixels a field, its bottom
// row y, from the window's right edge to its left.
void SetCrawl(tagDVEDefinition& crawl, char* text, char* fontId, int y, int left, int right)
{
    crawl.DVEType = DVE_CRAWL;
    crawl.TextDefinition.String = text;
    crawl.TextDefinition.FontID = fontId;
    crawl.TextDefinition.BoundWidth = 400;
    crawl.TextDefinition.BoundHeight = 100000;
    crawl.TextDefinition.YCoord = y;
    crawl.LeftOrigin = left;
    crawl.RightOrigin = right;
    crawl.AnimateRate = 3;
}

void BM_CrawlField(benchmark::State& state)
{
    if (!MakeFont()) {
        benchcheck::Fail(state, "fontmake failed");
        return;
    }
    static char text[] =
        "Partly cloudy tonight with a low near 48. Winds northwest at 10 to 15 mph. "
        "Tomorrow sunny and warmer, high 72. Marine: seas 2 to 4 feet.";
    Loop loop([](EventList& list) {
        char* font = AddCrawlFont(list);
        tagLayerDefinition def = FullLayer(100000);
        def.Height = 60;
        list.BeginLayer(def);
        tagDVEDefinition crawl;
        SetCrawl(crawl, text, font, 40, 0, 720);
        list.AddDVE(crawl);
        list.EndLayer();
        list.DrawNow(0);
        list.AddLayer();
        return 100000;
    });
    // The crawl's text is measured in its font: nothing when the font is not loaded.
    if (getFontStringWidth("Crawl", reinterpret_cast<const unsigned char*>(text)) <= 0) {
        benchcheck::Fail(state, "the crawl's font did not load");
        return;
    }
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

// The fields of each layer effect, its first beside the others. A product of
// one blended box (with an image in it, an effect's layer image) whose effect
// begins at its layer's field k_iEffectIn (a crawl spans its whole layer, a
// bar draws from its layer's first field); each iteration builds the product
// and a frame loop anew (a new engine's contexts), lets the list rehearse as
// the engine's frame loop does before its video starts, and times each of
// the run's fields. The time is the run's slowest field; the counters give
// the effect's first field (first_ms), the slowest field (worst_ms) and
// which it was (worst_field, the last iteration's), and the median field
// (typical_ms), and the rehearsal's own time (rehearsal_ms). Some effects
// change their drawing within their span: a fade turns at its midpoint, a
// wipe copies from its second field, a bar's label comes with its last step.
constexpr int k_iEffectIn = 4;
constexpr int k_iEffectFields = 40;

struct EffectKind {
    const char* name;
    int type;
    int first;  // the effect's first field
};
constexpr EffectKind k_aEffectKinds[] = {
    {"fade_in", DVE_FADE_IN, k_iEffectIn},   {"dissolve", DVE_DISSOLVE, k_iEffectIn},
    {"wipe_down", DVE_WIPE_DOWN, k_iEffectIn}, {"wipe_up", DVE_WIPE_UP, k_iEffectIn},
    {"crawl", DVE_CRAWL, 0},                  {"slide", DVE_MOVE, k_iEffectIn},
    {"bar", DVE_SCALE, 0},                    {"animate", DVE_ANIMATE, k_iEffectIn},
    {"band_map", DVE_BAND_MAP, k_iEffectIn}};

char g_CrawlText[] = "Partly cloudy tonight with a low near 48. Winds northwest at 10 to 15 mph.";
char g_BarValue[] = "240";
constexpr const char* k_szBandPicture = "/zdn/maps/bench_band.vek";
constexpr const char* k_szSeries = "/zdn/clips/bench_anim";

// The effects' files: the crawl's font, the bar's label faces, a picture in
// bands, a series of SGI pictures; false when one could not be made.
bool MakeEffectFiles()
{
    if (!MakeFont())
        return false;
    for (const char* face : {"/zdn/fonts/AkzidenzGroteskBE-Cn"}) {
        if (vek::UniqueFd(vek::OpenPlainFile(vek::FixedPath("/zdn/fonts/AkzidenzGroteskBE-Cn.mf"), O_RDONLY)).valid())
            break;
        if (imagetest::RunTool({VEK_FONTMAKE, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", Root() + face}) != 0)
            return false;
    }
    std::vector<uint8_t> pixels(128 * 128 * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i % 4 == 3 ? 255 : (i / 512) * 2);
    VekIO(vek::CommandLinePath(Root() + k_szBandPicture), 2, 0, 0).PutRect(128, 128, 4, 1, pixels.data());
    for (int n = 1; n <= k_iEffectFields; ++n) {
        char file[96];
        snprintf(file, sizeof file, "%s.%04d.sgi", k_szSeries, n);
        if (std::filesystem::exists(Root() + file))
            continue;
        if (imagetest::RunTool({"/usr/bin/convert", "-size", "80x60", "gradient:red-blue", "-depth", "8",
                                "SGI:" + Root() + file}) != 0)
            return false;
    }
    return true;
}

// The product: a font for the crawl, the box with its image and its effect.
int BuildEffectProduct(EventList& list, int type)
{
    static const std::string fill = benchimage::WriteRawImage(
        "/zdn/product", "bench_fx_fill.rgba", 160, 120, [](int x, int y, unsigned char* p) {
            p[0] = static_cast<unsigned char>(x);
            p[1] = static_cast<unsigned char>(y);
            p[2] = 120;
            p[3] = 255;
        });
    char* font = AddCrawlFont(list);
    tagLayerDefinition box;
    box.End = k_iEffectFields - 1;
    box.Red = 0.1f;
    box.Green = 0.8f;
    box.Blue = 0.2f;
    box.Alpha = 0.8f;
    box.BlendType = 1;
    box.LayerDrawX = box.LayerDrawY = 100;
    box.Width = 400;
    box.Height = 300;
    list.BeginLayer(box);
    if (type != DVE_CRAWL) {
        tagImageDefinition image;
        snprintf(image.FileName, sizeof image.FileName, "%s", fill.c_str());
        image.ImageType = 3;
        image.XCoord = image.YCoord = 40;
        image.ZoomX = image.ZoomY = 1.0f;
        image.Alpha = -1.0f;
        list.AddBitMap(image);
    }
    tagDVEDefinition effect;
    effect.DVEType = type;
    effect.InLayerBegin = k_iEffectIn;
    effect.InLayerEnd = k_iEffectFields - k_iEffectIn - 2;
    effect.RightOrigin = 720;
    switch (type) {
    case DVE_CRAWL: SetCrawl(effect, g_CrawlText, font, 140, 100, 500); break;
    case DVE_SCALE:
        effect.TextDefinition.String = g_BarValue;
        effect.ImageDef.XCoord = 120;
        effect.ImageDef.YCoord = 200;
        effect.ImageDef.FillRed = 0.9f;
        effect.ImageDef.FillGrn = 0.7f;
        effect.ImageDef.FillAlp = 0.9f;
        break;
    case DVE_ANIMATE:
        snprintf(effect.FileName, sizeof effect.FileName, "%s", k_szSeries);
        effect.ImageDef.ImageType = 1;
        effect.ImageDef.XCoord = 300;
        effect.ImageDef.YCoord = 200;
        effect.ImageDef.ZoomX = effect.ImageDef.ZoomY = 1.0f;
        effect.ImageDef.Alpha = -1.0f;
        break;
    case DVE_BAND_MAP: {
        tagBandMap& map = effect.BandMapDef;
        snprintf(map.szBitmapFileName, sizeof map.szBitmapFileName, "%s", k_szBandPicture);
        map.fDisplayWidth = map.fDisplayHeight = 256;
        map.fCenterX = map.fCenterY = 64;
        map.fInitialWidth = map.fInitialHeight = map.fFinalWidth = map.fFinalHeight = 128;
        map.fStepCnt = 1;
        break;
    }
    default: break;
    }
    list.AddDVE(effect);
    list.EndLayer();
    list.DrawNow(0);
    list.AddLayer();
    return k_iEffectFields;
}

void BM_EffectField(benchmark::State& state)
{
    const EffectKind& kind = k_aEffectKinds[state.range(0)];
    state.SetLabel(kind.name);
    Root();
    if (!MakeEffectFiles()) {
        benchcheck::Fail(state, "the effects' files could not be made");
        return;
    }
    double first = 0.0, worst = 0.0, typical = 0.0, rehearsal = 0.0;
    int worstField = -1;
    for (auto _ : state) {
        Loop loop([&](EventList& list) { return BuildEffectProduct(list, kind.type); });
        if (const std::string missing = benchcheck::MissingElements(loop.list); !missing.empty()) {
            benchcheck::Fail(state, missing);
            break;
        }
        // What the engine's frame loop does before its video starts.
        const auto rehearsing = std::chrono::steady_clock::now();
        loop.list.RehearsePuts(loop.frameLoop->display, loop.frameLoop->context);
        rehearsal += std::chrono::duration<double>(std::chrono::steady_clock::now() - rehearsing).count();
        std::vector<double> took;
        for (int field = 0; field < k_iEffectFields; ++field) {
            const auto start = std::chrono::steady_clock::now();
            loop.Field();
            took.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        const auto slowest = std::max_element(took.begin(), took.end());
        worstField = static_cast<int>(slowest - took.begin());
        state.SetIterationTime(*slowest);
        first += took[static_cast<size_t>(kind.first)];
        worst += *slowest;
        std::nth_element(took.begin(), took.begin() + k_iEffectFields / 2, took.end());
        typical += took[k_iEffectFields / 2];
    }
    if (state.iterations() > 0) {
        const double runs = static_cast<double>(state.iterations());
        state.counters["first_ms"] = first / runs * 1e3;
        state.counters["worst_ms"] = worst / runs * 1e3;
        state.counters["worst_field"] = worstField;
        state.counters["typical_ms"] = typical / runs * 1e3;
        state.counters["rehearsal_ms"] = rehearsal / runs * 1e3;
    }
}
// Each iteration builds a product and a frame loop: a fixed count of them.
BENCHMARK(BM_EffectField)
    ->DenseRange(0, std::size(k_aEffectKinds) - 1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// Whether a freshly built loop is whole: its maps loaded and each of its
// twelve picture layers opened its picture; what is missing, else empty.
std::string LoopMissing(const Loop& loop)
{
    if (loop.fields != 120)
        return "the loop was not built";
    std::string missing = benchcheck::MissingElements(loop.list);
    int pictures = 0;
    for (const LayerObject* layer : loop.list.m_LayerArray) {
        if (layer == nullptr)
            break;
        if (const auto* map = dynamic_cast<const BandMap*>(layer->m_DVEList[0].get()))
            pictures += map->m_iIsInited != 0 ? 1 : 0;
    }
    if (pictures != 12)
        benchcheck::AddMissing(missing, std::to_string(pictures) + " of 12 pictures opened");
    return missing;
}

// The loop's 120 fields (the time of one pass; the share of one field on
// average): each picture is cut out and scaled at its first field, then
// copied over every field. A picture layer lets its effect go at its last
// field, so every pass plays a loop built anew (the building is not timed:
// the engine does it when it loads the product).
void BM_SatelliteLoopField(benchmark::State& state)
{
    Root();
    g_pDifTable = nullptr;
    _DIFAccess = new DIFAccess("/zdn/dif/vek_dif");
    _DIFAccess->InitDif(nullptr);
    const char* k_szBaseMap = "/zdn/maps/bench_base.rgba";
    const char* k_szTopLayer = "/zdn/maps/bench_top.rgba";
    WriteMap("bench_base.rgba", false);
    WriteMap("bench_top.rgba", true);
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
                                                           {"c_sat_map_01_map", k_szBaseMap},
                                                           {"c_sat_map_01_super_img", "x"},
                                                           {"c_satellite_top_layer", k_szTopLayer},
                                                           {"c_satellite_clips_path", "/zdn/clips"},
                                                           {"c_sat_map_01_default_font", "x"},
                                                           {"c_sat_map_01_top_layer_font", "x"},
                                                           {"c_sat_not_avail_font", "x"}};
    for (const auto& record : records)
        _DIFAccess->Update(record.first, record.second);
    for (int n = 0; n < 12; ++n) {
        const std::string leaf = "p" + std::to_string(n) + ".vek";
        const vek::DiskPath clip = vek::FixedPath("/zdn/clips") / *vek::FileName::Check(leaf);
        vek::UniqueFd picture(vek::OpenPlainFile(clip, O_RDONLY));
        if (!picture.valid()) {
            WritePicture(Root() + "/zdn/clips/" + leaf, n);
            picture.reset(vek::OpenPlainFile(clip, O_RDONLY));
        }
        const timespec times[2] = {{time(nullptr) - 100 + n, 0}, {time(nullptr) - 100 + n, 0}};
        futimens(picture.get(), times);
    }
    double spent = 0;
    long played = 0;
    for (auto _ : state) {
        Loop loop([](EventList& list) {
            (void)list;
            char kind[] = "sat";
            return SatRadMaps(kind, 1);
        });
        if (const std::string missing = LoopMissing(loop); !missing.empty()) {
            benchcheck::Fail(state, missing);
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        for (int f = 0; f < 120; ++f)
            loop.Field();
        const std::chrono::duration<double> pass = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(pass.count());
        spent += pass.count();
        played += 120;
    }
    if (played > 0)
        state.counters["share_of_field"] = spent / static_cast<double>(played) / 16.7e-3;
    delete _DIFAccess;
    _DIFAccess = nullptr;
    delete g_pDifTable;
    g_pDifTable = nullptr;
}
BENCHMARK(BM_SatelliteLoopField)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    // Without a GL shader cache, as in the confined engine: an effect's first
    // field costs what it costs the engine, whatever earlier runs left.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchcheck::CheckedReporter reporter;
    const int status = benchcheck::RunAll(reporter);
    benchmark::Shutdown();
    return status;
}
