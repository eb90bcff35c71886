// Products defined only by style records in the record file, loaded into a
// real display list and played field by field over synthetic video: layer
// windows and pixel probes against rectangles and colours computed here, run
// lengths, the lock flags, the permanent list, and records that name fonts,
// images and movies that are not there.
#include "engine/product/ProductLoader.h"

#include "engine/base/MyMalloc.h"
#include "foundation/difaccess/tests/EngineRecords.h"
#include "engine/product/tests/StyleRecords.h"
#include "engine/render/EventList.h"
#include "engine/render/LayerObject.h"
#include "engine/render/tests/FrameLoop.h"
#include "foundation/fonts/tests/TestFonts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

using styletest::WriteProduct;
using testloop::FrameLoop;
using testloop::Rgba;

namespace {

constexpr int k_iW = 320;
constexpr int k_iH = 240;

// The record file under the fonts' test root.
class RecordEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        std::filesystem::create_directories(testfonts::Root() + "/zdn/dif");
        enginetest::OpenEngineRecords();
    }
    void TearDown() override { enginetest::CloseEngineRecords(); }
};
testing::Environment* const g_pEnvironment = testing::AddGlobalTestEnvironment(new RecordEnvironment);

int Byte(float c) { return static_cast<int>(std::lround(c * 255.0f)); }

// An axis-aligned rectangle of frame pixels, lower left and upper right
// included.
struct Rect {
    int x0, y0, x1, y1;
    bool Holds(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

// The block font draws every glyph as a block 0.8 of the size wide and the
// size high, from the baseline up, on an advance of the size.
Rect Glyph(int x, int baseline, int size, int index)
{
    const int left = x + index * size;
    return {left, baseline, left + size * 8 / 10 - 1, baseline + size - 1};
}

class ProductLoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(testfonts::MadeBlocks().empty());
        CreateBufferPools();
        m_pList = std::make_unique<EventList>();
        m_pList->Init(k_iW, k_iH, 1, 3, 1);
        _MainEventList = m_pList.get();
        // The engine core's end-of-run callback: the run ends with the list locked.
        m_pList->m_ThreadArray[1].threadFunction = [](void*) { _MainEventList->LockList(); };
        m_pList->m_ThreadArray[1].AssignedFlag = 1;
        WriteProduct("g_Master_Font", {"FONT, FID=Big, WID=20, HGT=20, RD=1, GR=1, BL=0, FCE=/zdn/fonts/Blocks",
                                       "FONT, FID=Small, WID=10, HGT=10, RD=1, GR=1, BL=1, FCE=/zdn/fonts/Blocks"});
        ASSERT_EQ(_DIFAccess->Update("t", "72"), 1);
    }
    void TearDown() override
    {
        _MainEventList = nullptr;
        m_pList.reset();
        DestroyBufferPools();
    }

    EventList& List() { return *m_pList; }

    // Loads products as the command shell does, between MakeFrame and
    // KillFrame; the master fonts first when asked. Returns the largest
    // length, as the shell takes it for the run.
    int Load(const std::vector<std::string>& products, bool bFonts = true, int iKey = 0, int iDuration = 0)
    {
        EXPECT_EQ(True, List().MakeFrame());
        List().SetDrawingFrame();
        ProductLoader loader;
        if (bFonts)
            loader.LoadMasterFonts();
        int iLength = 0;
        for (const std::string& product : products) {
            EXPECT_EQ(loader.SetProduct(product.c_str()), 1) << product;
            iLength = std::max(iLength, loader.LoadProduct(iKey, iDuration));
        }
        List().KillFrame();
        return iLength;
    }

    std::unique_ptr<EventList> m_pList;
};

// A page of two layers: a blue temperature layer for the whole run whose
// text comes from a data reference, and a red box for fields 5 to 14 whose
// text is blanked by its filter and whose image file is missing.
TEST_F(ProductLoaderTest, RecordsBecomeLayersThatDrawOverTheVideo)
{
    ASSERT_EQ(_DIFAccess->Update("page_end", "19"), 1);
    ASSERT_EQ(_DIFAccess->Update("city", "Denver"), 1);
    WriteProduct("g_page", {
                               "PRODBEGIN, PRD=Page",
                               "LAYERBEGIN, STRT=0, END=[page_end], RD=0, GR=0, BL=0.5, ALP=1, DALP=-1, LNO=0, "
                               "LDX=20, LDY=30, WID=200, HGT=60, LNM=Temperature",
                               "TEXT, STR=[t]F, FID=Big, XC=10, YC=20, BWID=180, BHGT=30",
                               "LAYEREND",
                               "DRAWNOW, LNO=0",
                               "LAYERADD",
                               "LAYERBEGIN, STRT=5, END=14, RD=1, GR=0, BL=0, ALP=1, DALP=-1, LDX=240, LDY=100, "
                               "WID=40, HGT=40",
                               "TEXT, DAT=[city@NullIfAnyValid(t)], FID=Small, XC=2, YC=2, BWID=40, BHGT=10",
                               "IMAGE, FL=" + testfonts::Root() + "/nowhere.sgi, IMGT=1, ZX=1, ZY=1, ALP=-1",
                               "PRODENDALL",
                           });
    testing::internal::CaptureStdout();
    const int iLength = Load({"g_page"});
    const std::string loaded = testing::internal::GetCapturedStdout();
    ASSERT_EQ(iLength, 20);
    EXPECT_NE(loaded.find("Bad image file name"), std::string::npos) << loaded;
    EXPECT_EQ(List().m_CurrentLayer, 2);
    EXPECT_EQ(List().m_CurrentHoldLayer, 0);
    EXPECT_EQ(List().m_ListLocked, 1);  // locked by the loader, unlocked by the caller

    List().UnLockList(iLength);
    FrameLoop loop(List());
    const Rect temperature{20, 30, 219, 89};
    const Rect box{240, 100, 279, 139};
    std::vector<Rect> glyphs;
    for (int i = 0; i < 3; ++i)  // "72F"
        glyphs.push_back(Glyph(20 + 10, 30 + 20, 20, i));
    const Rgba blue{0, 0, Byte(0.5f), 255}, yellow{255, 255, 0, 255}, red{255, 0, 0, 255};

    // Smoothed outlines touch the pixels along a glyph's edges: the band one
    // pixel either side of an edge is left out, all else is exact.
    auto inAny = [&](int x, int y, int grow) {
        for (const Rect& g : glyphs)
            if (Rect{g.x0 - grow, g.y0 - grow, g.x1 + grow, g.y1 + grow}.Holds(x, y))
                return true;
        return false;
    };
    int faceArea = 0, bandArea = 0;
    for (const Rect& g : glyphs) {
        faceArea += (g.x1 - g.x0 - 1) * (g.y1 - g.y0 - 1);
        bandArea += (g.x1 - g.x0 + 3) * (g.y1 - g.y0 + 3);
    }
    for (int field = 0; field < iLength + 2; ++field) {
        const int iResult = loop.Field();
        const bool bRun = field < iLength;
        EXPECT_EQ(iResult, !bRun ? 0 : field == iLength - 1 ? 1 : field + 1) << "field " << field;
        const bool bBox = bRun && field >= 5 && field <= 14;
        int face = 0, background = 0, boxed = 0, wrong = 0;
        for (int y = 0; y < k_iH; ++y)
            for (int x = 0; x < k_iW; ++x) {
                const Rgba p = loop.At(x, y);
                if (bRun && temperature.Holds(x, y)) {
                    if (inAny(x, y, -1))
                        p == yellow ? ++face : ++wrong;
                    else if (!inAny(x, y, 1))
                        p == blue ? ++background : ++wrong;
                } else if (bBox && box.Holds(x, y)) {
                    p == red ? ++boxed : ++wrong;
                } else if (!loop.ShowsVideo(x, y)) {
                    ++wrong;
                }
            }
        EXPECT_EQ(wrong, 0) << "field " << field;
        EXPECT_EQ(face, bRun ? faceArea : 0) << "field " << field;
        EXPECT_EQ(background, bRun ? 200 * 60 - bandArea : 0) << "field " << field;
        EXPECT_EQ(boxed, bBox ? 40 * 40 : 0) << "field " << field;
    }
}

// Everything of a product is gone from the list: its fonts, its layers.
void Clear(EventList& list)
{
    list.LockList();
    list.KillAll();
    list.KillPList();
}

TEST_F(ProductLoaderTest, LengthsAreOneMoreThanTheLastLayerEnd)
{
    const struct {
        std::vector<std::string> markers;
        int iLength;
        int iLayers;
    } cases[] = {
        {{"LAYERBEGIN, END=149", "LAYEREND", "LAYERADD", "LAYERBEGIN, END=299", "LAYEREND", "LAYERADD"}, 300, 2},
        {{"LAYERBEGIN, END=299", "LAYEREND", "LAYERADD", "LAYERBEGIN, STRT=5, END=9", "PRODENDALL"}, 300, 2},
        {{"LAYERBEGIN, END=[t]", "PRODENDALL"}, 73, 1},
        {{"FONT, FID=Other, WID=5, HGT=5, FCE=/zdn/fonts/Blocks"}, 0, 0},
        {{"PRODBEGIN, PRD=Nothing", "PRODEND"}, 0, 0},
        // A layer whose end resolves to nothing is not begun; its elements
        // and its placing are refused by the list.
        {{"LAYERBEGIN, END=[missing_rec]", "TEXT, STR=x, FID=Big", "LAYEREND", "LAYERADD"}, 0, 0},
    };
    int iCase = 0;
    for (const auto& c : cases) {
        Clear(List());
        const std::string product = "g_len" + std::to_string(iCase++);
        WriteProduct(product, c.markers);
        testing::internal::CaptureStdout();
        EXPECT_EQ(Load({product}, false), c.iLength) << product;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(List().m_CurrentLayer, c.iLayers) << product;
    }
}

TEST_F(ProductLoaderTest, ALoaderLoadsOnlyWhatWasSelectedAndOnlyOnce)
{
    WriteProduct("g_one", {"LAYERBEGIN, END=9", "PRODENDALL"});
    ASSERT_EQ(True, List().MakeFrame());
    List().SetDrawingFrame();
    testing::internal::CaptureStdout();
    ProductLoader loader;
    EXPECT_EQ(loader.LoadProduct(0, 0), 0);  // nothing selected
    EXPECT_EQ(loader.SetProduct("g_"), 0);
    EXPECT_EQ(loader.LoadProduct(0, 0), 0);
    EXPECT_EQ(loader.SetProduct("g_one"), 1);
    EXPECT_EQ(loader.LoadProduct(0, 0), 10);
    EXPECT_EQ(loader.LoadProduct(0, 0), 0);  // a second load needs a new selection
    EXPECT_EQ(List().m_CurrentLayer, 1);
    EXPECT_EQ(loader.SetProduct("g_one"), 1);
    EXPECT_EQ(loader.LoadProduct(0, 0), 10);
    EXPECT_EQ(List().m_CurrentLayer, 2);

    // Fonts alone have no length: the master fonts load, the answer is 0 and
    // the font flag stays set; a length clears it.
    EXPECT_EQ(loader.LoadFontYN(), 0);
    EXPECT_EQ(loader.LoadMasterFonts(), 0);
    EXPECT_EQ(loader.LoadFontYN(), 1);
    EXPECT_EQ(List().m_CurrentFont, 2);
    EXPECT_NE(List().GetFontDefinition("Big"), nullptr);
    EXPECT_EQ(List().GetFontDefinition("Big")->Height, 20.0f);
    WriteProduct("g_Master_Font", {"LAYERBEGIN, END=0", "PRODENDALL"}, 3);
    EXPECT_EQ(loader.LoadMasterFonts(), 1);
    EXPECT_EQ(loader.LoadFontYN(), 0);
    // The list belongs to the engine core: the loader's set-up and close
    // leave it as it is.
    loader.InitMainEventList();
    EXPECT_EQ(CloseMainEventList(), 0);
    EXPECT_EQ(_MainEventList, &List());

    // Without a display list nothing is loaded.
    _MainEventList = nullptr;
    EXPECT_EQ(loader.SetProduct("g_one"), 1);
    EXPECT_EQ(loader.LoadProduct(0, 0), 0);
    _MainEventList = &List();
    EXPECT_EQ(loader.LoadProduct(0, 0), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ProductLoader::ProductLoader|In"), std::string::npos);
    EXPECT_NE(out.find("  |ProdStyler::SetStyle(): Invalid Product name: g_"), std::string::npos);
    EXPECT_NE(out.find("PE|ProductLoader::LoadProduct| _MainEventList is NULL."), std::string::npos);
    EXPECT_EQ(List().m_CurrentLayer, 3);
    List().KillFrame();
}

// The loader locks the active list only when neither list is locked: while
// the permanent list is being rebuilt the active run plays on.
TEST_F(ProductLoaderTest, LockFlagsTable)
{
    WriteProduct("g_lock", {"PRODBEGIN, PRD=Lock", "PRODEND"});
    const struct {
        unsigned char active, permanent, activeAfter;
    } cases[] = {{0, 0, 1}, {0, 1, 0}, {1, 0, 1}, {1, 1, 1}};
    for (const auto& c : cases) {
        List().m_ListLocked = c.active;
        List().m_PListLocked = c.permanent;
        Load({"g_lock"}, false);
        EXPECT_EQ(List().m_ListLocked, c.activeAfter) << int(c.active) << int(c.permanent);
        EXPECT_EQ(List().m_PListLocked, c.permanent) << int(c.active) << int(c.permanent);
    }
}

// A permanent product takes the key and the duration its caller gives, and
// folds the permanent field counter into that loop.
TEST_F(ProductLoaderTest, PermanentLayersTakeTheCallersKeyAndDuration)
{
    WriteProduct("g_sensor", {"LAYERBEGIN, STRT=40, END=60, RD=1, GR=1, BL=0, ALP=1, DALP=-1, LDX=10, LDY=10, "
                              "WID=20, HGT=20",
                              "LAYEREND", "LAYERADDP"});
    List().LockPList();
    EXPECT_EQ(Load({"g_sensor"}, false, 2, 300), 61);
    ASSERT_EQ(List().m_CurrentPLayer, 1);
    EXPECT_EQ(List().m_CurrentLayer, 0);
    EXPECT_EQ(List().m_PermLayerArray[0]->m_PLayerKey, 2);
    EXPECT_EQ(List().m_PermLayerArray[0]->m_PLayerDuration, 300);
    List().UnLockPList(300);
    FrameLoop loop(List());
    for (int start : {30, 640}) {
        List().m_CurrentPField = start;
        for (int field = start; field < start + 40; ++field) {
            loop.Field();
            const bool bShown = field % 300 >= 40 && field % 300 <= 60;
            EXPECT_EQ(bShown, loop.At(20, 20) == (Rgba{255, 255, 0, 255})) << "permanent field " << field;
            EXPECT_EQ(!bShown, loop.ShowsVideo(20, 20)) << "permanent field " << field;
        }
    }
}

// Records from the feed may name fonts, images and movies that are not on
// the unit, or FIFOs planted at a font's or an image's name: each is
// reported, its element shows nothing, the load never waits on a FIFO, and
// the rest of the product loads and plays.
TEST_F(ProductLoaderTest, MissingFontsImagesAndMoviesAreReportedAndSkipped)
{
    std::filesystem::create_directories(testfonts::Root() + "/zdn/images");
    for (const char* fifo : {"/zdn/fonts/Pipe.of", "/zdn/fonts/Pipe.mf", "/zdn/images/pipe.sgi",
                             "/zdn/images/pipe.tif", "/zdn/images/pipe.rgba", "/zdn/images/pipe.vek"}) {
        std::filesystem::remove(testfonts::Root() + fifo);
        ASSERT_EQ(0, mkfifo((testfonts::Root() + fifo).c_str(), 0600)) << fifo;
    }
    WriteProduct("g_missing", {
                                  "FONT, FID=Gone, WID=20, HGT=20, RD=1, FCE=/zdn/fonts/Gone",
                                  "FONT, FID=Pipe, WID=20, HGT=20, RD=1, FCE=/zdn/fonts/Pipe",
                                  "LAYERBEGIN, STRT=0, END=9, ALP=0, DALP=0, WID=320, HGT=240",
                                  "TEXT, STR=AB, FID=Gone, XC=10, YC=10, BWID=200, BHGT=30",
                                  "TEXT, STR=CD, FID=Unknown, XC=10, YC=60, BWID=200, BHGT=30",
                                  "IMAGE, FL=/zdn/images/none.sgi, IMGT=1, ZX=1, ZY=1, ALP=-1",
                                  "IMAGE, FL=/zdn/images/none.tif, IMGT=2, ZX=1, ZY=1, ALP=-1",
                                  "IMAGE, FL=/zdn/images/none.vek, IMGT=4, ZX=1, ZY=1, ALP=-1",
                                  "TEXT, STR=GH, FID=Pipe, XC=10, YC=160, BWID=200, BHGT=30",
                                  "IMAGE, FL=/zdn/images/pipe.sgi, IMGT=1, ZX=1, ZY=1, ALP=-1",
                                  "IMAGE, FL=/zdn/images/pipe.tif, IMGT=2, ZX=1, ZY=1, ALP=-1",
                                  "IMAGE, FL=/zdn/images/pipe.rgba, IMGT=3, ZX=1, ZY=1, ALP=-1",
                                  "IMAGE, FL=/zdn/images/pipe.vek, IMGT=4, ZX=1, ZY=1, ALP=-1",
                                  "TEXT, STR=EF, FID=Big, XC=10, YC=110, BWID=200, BHGT=30",
                                  "PRODENDALL",
                                  "LAYERBEGIN, STRT=0, END=9, LTYP=7, FL=/movies/none.mv, WID=64, HGT=48",
                                  "PRODENDALL",
                              });
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int iLength = Load({"g_missing"});
    List().UnLockList(iLength);
    FrameLoop loop(List());
    loop.Field();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(iLength, 10);
    EXPECT_NE(err.find("can't find font /zdn/fonts/Gone"), std::string::npos) << err;
    EXPECT_NE(out.find("none.sgi"), std::string::npos) << out;
    EXPECT_NE(out.find("none.tif"), std::string::npos) << out;
    EXPECT_NE(out.find("none.vek"), std::string::npos) << out;
    EXPECT_NE(err.find("/zdn/fonts/Pipe"), std::string::npos) << err;
    for (const char* pipe : {"pipe.sgi", "pipe.tif", "pipe.rgba", "pipe.vek"})
        EXPECT_NE(out.find(pipe), std::string::npos) << pipe << "\n" << out;
    EXPECT_NE(out.find("PE|LayerObject::Bad Movie File."), std::string::npos) << out;
    // Only "EF" reaches the frame, in its own font.
    int drawn = 0;
    const Rect ef{10 + 2, 110, 10 + 20 + 16, 110 + 19};
    for (int y = 0; y < k_iH; ++y)
        for (int x = 0; x < k_iW; ++x)
            if (!loop.ShowsVideo(x, y)) {
                ++drawn;
                EXPECT_TRUE((Rect{ef.x0 - 3, ef.y0 - 1, ef.x1 + 1, ef.y1 + 1}.Holds(x, y))) << x << "," << y;
            }
    EXPECT_GE(drawn, 2 * 14 * 18);
    EXPECT_EQ(loop.At(10 + 8, 110 + 10), (Rgba{255, 255, 0, 255}));
    EXPECT_EQ(loop.At(10 + 20 + 8, 110 + 10), (Rgba{255, 255, 0, 255}));
}

// The frame loop plays in its own thread while the shell thread loads: a
// permanent product during the first run, the next page once the first has
// ended. Each run is seen whole and once, and its text comes from its own
// records.
TEST_F(ProductLoaderTest, ShellLoadsWhileTheFrameLoopPlays)
{
    ASSERT_EQ(_DIFAccess->Update("first_label", "AAA"), 1);
    ASSERT_EQ(_DIFAccess->Update("second_label", "BB"), 1);
    for (const char* pszPage : {"first", "second"})
        WriteProduct(std::string("g_") + pszPage,
                     {"LAYERBEGIN, STRT=0, END=29, RD=0, GR=0, BL=1, ALP=1, DALP=-1, LDX=10, LDY=10, WID=100, "
                      "HGT=30",
                      std::string("TEXT, STR=[") + pszPage + "_label], FID=Small, XC=5, YC=10, BWID=90, BHGT=10",
                      "PRODENDALL"});
    WriteProduct("g_perm", {"LAYERBEGIN, STRT=0, END=0, RD=0, GR=1, BL=0, ALP=1, DALP=-1, LDX=200, LDY=200, "
                            "WID=20, HGT=20",
                            "LAYEREND", "LAYERADDP"});

    std::atomic<bool> stop{false};
    std::mutex seenLock;
    std::map<int, int> fieldsWithGlyphs;  // glyphs shown -> fields
    int permanentFields = 0;
    std::thread frameLoop([&] {
        FrameLoop loop(List());
        while (!stop) {
            loop.Field();
            int glyphs = 0;
            for (int i = 0; i < 3; ++i)
                glyphs += loop.At(10 + 5 + 10 * i + 4, 10 + 10 + 5) == (Rgba{255, 255, 255, 255});
            std::lock_guard<std::mutex> guard(seenLock);
            if (!loop.ShowsVideo(12, 12))
                ++fieldsWithGlyphs[glyphs];
            permanentFields += loop.At(210, 210) == (Rgba{0, 255, 0, 255});
        }
    });
    testing::internal::CaptureStdout();
    List().UnLockList(Load({"g_first"}));
    List().LockPList();
    Load({"g_perm"}, false, 3, 1);
    List().UnLockPList(1);
    List().BlockOnRun();
    List().KillAll();
    List().UnLockList(Load({"g_second"}));
    List().BlockOnRun();
    stop = true;
    frameLoop.join();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(fieldsWithGlyphs[3], 30);
    EXPECT_EQ(fieldsWithGlyphs[2], 30);
    EXPECT_EQ(fieldsWithGlyphs.size(), 2u);
    EXPECT_GE(permanentFields, 30);
}

}  // namespace
