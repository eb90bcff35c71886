// The render pass against a real record file, real recordings and movie
// files aged with touch -d: which products and loops are recorded again,
// which loop frames an expired loop loses, that a loop that cannot be built
// replaces no movie, that a refused RENDER touches
// nothing, the crawl's seconds per bulletin text and its records, and which
// permanent layers BUILD_PERM, SNUP and SNDN leave. The shell's connection
// goes to a loopback socket that only listens.
#include "engine/movie/MovieRecord.h"
#include "engine/shell/VroShell.h"
#include "engine/shell/tests/ShellListener.h"
#include "engine/render/EventList.h"
#include "engine/satrad/tests/LoopRecords.h"
#include "foundation/difaccess/DIFAccess.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

imagetest::TempDir* g_pRoot = nullptr;
int g_iListener = -1;
VEKVroClass* g_pShell = nullptr;

class RenderEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        g_pRoot = new imagetest::TempDir();
        setenv("VEK_ROOT", g_pRoot->Path().c_str(), 1);
        for (const char* pszDir : {"zdn/dif", "zdn/log", "zdn/product", "zdn/vek_satellite_clips", "dev"})
            std::filesystem::create_directories(g_pRoot->File(pszDir));
        g_iListener = enginetest::ListenForShell(g_pRoot->File("services"));
        MVRecordMovieInit();
        g_pShell = new VEKVroClass();
    }
    void TearDown() override
    {
        close(g_iListener);
        unsetenv("VEK_ROOT");
        delete g_pRoot;
    }
};
testing::Environment* const g_pEnvironment = testing::AddGlobalTestEnvironment(new RenderEnvironment);

void Put(const std::string& name, const std::string& value)
{
    ASSERT_EQ(_DIFAccess->Update(name.c_str(), value.c_str()), 1) << name;
}

void Drop(const std::string& name) { _DIFAccess->Delete(name.c_str()); }

std::string Get(const std::string& name)
{
    char szValue[sizeof DIF::szData] = {};
    return _DIFAccess->GetDifRec(name.c_str(), szValue) == DIFAccess::k_iDone ? szValue : "(none)";
}

long Now() { return static_cast<long>(time(nullptr)); }

// A stand-in file aged by touch; missing when iAgeHours < 0.
void PlaceMovie(const std::string& path, double dAgeHours)
{
    std::filesystem::remove(g_pRoot->File(path));
    if (dAgeHours < 0)
        return;
    imagetest::WriteFile(g_pRoot->File(path), "old");
    const long when = Now() - static_cast<long>(dAgeHours * 3600);
    ASSERT_EQ(0, imagetest::RunTool({"touch", "-d", "@" + std::to_string(when), g_pRoot->File(path)}));
}

// Whether the file was written again: it is no longer the aged stand-in.
bool Rewritten(const std::string& path)
{
    struct stat st{};
    return stat(g_pRoot->File(path).c_str(), &st) == 0 && imagetest::ReadFile(g_pRoot->File(path)) != "old" &&
           st.st_mtime >= Now() - 60;
}

// A product of three fields: one box.
void WriteBoxProduct(const std::string& product)
{
    const std::vector<std::string> markers = {
        "PRODBEGIN, PRD=Box",
        "LAYERBEGIN, STRT=0, END=2, RD=1, GR=0.2, BL=0, ALP=1, DALP=-1, LNO=0, LDX=100, LDY=100, WID=300, HGT=200",
        "LAYEREND",
        "DRAWNOW, LNO=0",
        "LAYERADD",
        "PRODENDALL"};
    for (size_t i = 0; i < markers.size(); ++i) {
        char name[80];
        std::snprintf(name, sizeof name, "%s_%04zu", product.c_str(), i + 1);
        Put(name, markers[i]);
    }
}

TEST(RenderProduct, RecordsAProductWhenItsMovieOrPageIsOutOfDate)
{
    WriteBoxProduct("t_box");
    const long now = Now();
    struct Case {
        const char* what;
        double dMovieAgeHours;  // < 0: no movie
        const char* pszLastStamp;  // nullptr: never recorded
        long lNextExpire;  // 0: no record
        const char* pszAllowedHours;  // nullptr: the default (24)
        bool bRecorded;
    };
    const Case cases[] = {
        {"movie missing", -1, "1000", 0, nullptr, true},
        {"fresh movie, page without expiry", 1, "1000", 0, nullptr, false},
        {"movie older than the allowed 24 hours", 30, "1000", 0, nullptr, true},
        {"never recorded", 1, nullptr, 0, nullptr, true},
        {"page expired a minute ago", 1, "1000", now - 60, nullptr, true},
        {"page expires in an hour", 1, "1000", now + 3600, nullptr, false},
        {"page expiry further than the allowed time", 1, "1000", now + 30 * 3600, nullptr, true},
        {"movie older than an allowed half hour", 1, "1000", 0, "0.5", true},
        {"fresh movie within an allowed 2 hours", 1, "1000", 0, "2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlaceMovie("zdn/product/box.mv", c.dMovieAgeHours);
        if (c.pszLastStamp != nullptr)
            Put("l_box_last_rend_stamp", c.pszLastStamp);
        else
            Drop("l_box_last_rend_stamp");
        if (c.lNextExpire != 0)
            Put("l_box_next_expire_stamp", std::to_string(c.lNextExpire));
        else
            Drop("l_box_next_expire_stamp");
        if (c.pszAllowedHours != nullptr)
            Put("c_maximum_allowed_expiration_time", c.pszAllowedHours);
        else
            Drop("c_maximum_allowed_expiration_time");
        EXPECT_EQ(1, g_pShell->RenderProduct("box"));
        EXPECT_EQ(c.bRecorded, Rewritten("zdn/product/box.mv"));
        const long stamp = std::atol(Get("l_box_last_rend_stamp").c_str());
        if (c.bRecorded)
            EXPECT_GE(stamp, now);
        else
            EXPECT_EQ(1000, stamp);
    }
    Drop("c_maximum_allowed_expiration_time");
    // The recorded movie is the product's three fields.
    PlaceMovie("zdn/product/box.mv", -1);
    g_pShell->RenderProduct("box");
    auto video = imagetest::ProbeStream(g_pRoot->File("zdn/product/box.mv"), "v:0", g_pRoot->File("probe.txt"));
    EXPECT_EQ("mjpeg", video["codec_name"]);
    EXPECT_EQ("3", video["nb_read_frames"]);

}

TEST(RenderProduct, RecordsTheSatelliteLoopWhenANewImageCameOrItGrewOld)
{
    const std::string clips = "zdn/vek_satellite_clips/";
    Put("c_satellite_data_movie", "/zdn/product/sat.mv");
    // The loop over the default clips folder: its records and maps.
    looptest::PutLoopRecords("sat", "satellite", 1, "/zdn/vek_satellite_clips");
    Put("c_satellite_num_frames", "2");
    Put("c_satellite_top_layer", "/zdn/maps/top.rgba");
    std::filesystem::create_directories(g_pRoot->File("zdn/maps"));
    looptest::RawImage(g_pRoot->File("zdn/maps/base.rgba"), 160, 120, 40, 40, 40, 255);
    looptest::RawImage(g_pRoot->File("zdn/maps/top.rgba"), 160, 120, 0, 0, 0, 0);
    Drop("c_satellite_movie_expires_in");
    const long now = Now();
    struct Case {
        const char* what;
        double dMovieAgeHours;
        long lLastImage;
        bool bRecorded;
        bool bFramesRemoved;
    };
    const Case cases[] = {
        {"movie an hour old, no newer image", 1, 0, false, false},
        {"a newer image", 1, now, true, false},
        {"8 hours old: expired after 7", 8, 0, true, true},
        {"30 hours old: the 24-hour limit comes first", 30, 0, true, false},
        {"no movie", -1, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* pszFile : {"a.vek", "b.vek", "keep.txt", ".hidden.vek"})
            imagetest::WriteFile(g_pRoot->File(clips + pszFile), "x");
        PlaceMovie("zdn/product/sat.mv", c.dMovieAgeHours);
        Put("loc_0000000_last_SAT_stamp", std::to_string(c.lLastImage));
        g_pShell->RenderProduct("SAT");
        EXPECT_EQ(c.bRecorded, Rewritten("zdn/product/sat.mv"));
        EXPECT_EQ(c.bFramesRemoved, !std::filesystem::exists(g_pRoot->File(clips + "a.vek")));
        EXPECT_EQ(c.bFramesRemoved, !std::filesystem::exists(g_pRoot->File(clips + "b.vek")));
        // Only the loop frames go.
        EXPECT_TRUE(std::filesystem::exists(g_pRoot->File(clips + "keep.txt")));
        EXPECT_TRUE(std::filesystem::exists(g_pRoot->File(clips + ".hidden.vek")));
    }
    // The loop's two frames of ten fields.
    EXPECT_EQ("20", imagetest::ProbeStream(g_pRoot->File("zdn/product/sat.mv"), "v:0",
                                            g_pRoot->File("probe.txt"))["nb_read_frames"]);

    // Without the clips record an expired loop loses its frames in the
    // default folder; the loop cannot be built then, and the movie stays.
    Drop("c_satellite_clips_path");
    imagetest::WriteFile(g_pRoot->File(clips + "a.vek"), "x");
    PlaceMovie("zdn/product/sat.mv", 8);
    Put("loc_0000000_last_SAT_stamp", "0");
    g_pShell->RenderProduct("SAT");
    EXPECT_FALSE(std::filesystem::exists(g_pRoot->File(clips + "a.vek")));
    EXPECT_FALSE(Rewritten("zdn/product/sat.mv"));
    EXPECT_EQ("old", imagetest::ReadFile(g_pRoot->File("zdn/product/sat.mv")));
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(g_pRoot->File("zdn/product")))
        files += entry.path().filename().string().find("sat.mv") != std::string::npos ? 1 : 0;
    EXPECT_EQ(1u, files);

    // A clips record that names one of the unit's own folders, or one that
    // holds it, has nothing removed there.
    imagetest::WriteFile(g_pRoot->File("zdn/dif/frame.vek"), "x");
    imagetest::WriteFile(g_pRoot->File("frame.vek"), "x");
    for (const char* pszClips : {"/zdn/dif", "/zdn", "/", "/zdn/dif/../dif"}) {
        SCOPED_TRACE(pszClips);
        Put("c_satellite_clips_path", pszClips);
        PlaceMovie("zdn/product/sat.mv", 8);
        g_pShell->RenderProduct("SAT");
        EXPECT_TRUE(std::filesystem::exists(g_pRoot->File("zdn/dif/frame.vek")));
        EXPECT_TRUE(std::filesystem::exists(g_pRoot->File("frame.vek")));
    }
    Drop("c_satellite_clips_path");

    // Without the movie's record nothing is recorded.
    Drop("c_satellite_data_movie");
    PlaceMovie("zdn/product/sat.mv", 30);
    g_pShell->RenderProduct("SAT");
    EXPECT_FALSE(Rewritten("zdn/product/sat.mv"));
}

TEST(RenderProduct, RecordsEachLoopIntoTheMovieItsRecordNames)
{
    std::filesystem::create_directories(g_pRoot->File("zdn/movies"));
    std::filesystem::create_directories(g_pRoot->File("zdn/maps"));
    looptest::RawImage(g_pRoot->File("zdn/maps/base.rgba"), 160, 120, 40, 40, 40, 255);
    looptest::RawImage(g_pRoot->File("zdn/maps/top.rgba"), 160, 120, 0, 0, 0, 0);
    // Each loop of two frames over its default clips folder.
    for (const auto& [kind, family] : {std::pair{"sat", "satellite"}, std::pair{"rad", "radar"}}) {
        looptest::PutLoopRecords(kind, family, 1, (std::string("/zdn/vek_") + family + "_clips").c_str());
        Put(std::string("c_") + family + "_num_frames", "2");
        Put(std::string("c_") + family + "_top_layer", "/zdn/maps/top.rgba");
    }
    struct Case {
        const char* pszProduct;
        const char* pszRecord;
        const char* pszMovie;
    };
    const Case cases[] = {
        {"SAT", "c_satellite_data_movie", "zdn/movies/satellite_loop.mv"},
        {"RAD", "c_radar_data_movie", "zdn/movies/radar_loop.mv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszProduct);
        Put(c.pszRecord, std::string("/") + c.pszMovie);
        PlaceMovie(c.pszMovie, -1);
        g_pShell->RenderProduct(c.pszProduct);
        EXPECT_TRUE(Rewritten(c.pszMovie));
        Drop(c.pszRecord);
    }
}

// A loop movie's record names a movie in a folder the unit keeps movies in;
// whatever else it names (the record database, a program, a log, a place
// outside the root, a folder) keeps its bytes and nothing is recorded.
// What stands at a movie's name (a link, a FIFO, a hard link) is replaced by
// the movie, never written through, and no recording file is left behind.
TEST(RenderProduct, RecordsALoopOnlyIntoAMovieOfTheMovieFolders)
{
    for (const char* pszDir : {"zdn/movies", "zdn/maps", "zdn/bin", "zdn/movies/folder.mv"})
        std::filesystem::create_directories(g_pRoot->File(pszDir));
    looptest::RawImage(g_pRoot->File("zdn/maps/base.rgba"), 160, 120, 40, 40, 40, 255);
    looptest::RawImage(g_pRoot->File("zdn/maps/top.rgba"), 160, 120, 0, 0, 0, 0);
    looptest::PutLoopRecords("sat", "satellite", 1, "/zdn/vek_satellite_clips");
    Put("c_satellite_num_frames", "2");
    Put("c_satellite_top_layer", "/zdn/maps/top.rgba");
    Put("loc_0000000_last_SAT_stamp", std::to_string(Now()));
    // Files the record must never reach, inside and outside the root.
    imagetest::TempDir outside;
    const std::string away = outside.File("away.mv");
    const std::vector<std::string> planted = {g_pRoot->File("zdn/dif/vek_dif.dat.keep"), g_pRoot->File("zdn/bin/update"),
                                              g_pRoot->File("zdn/log/shell.log"), away};
    for (const std::string& file : planted)
        imagetest::WriteFile(file, "keep");
    std::filesystem::create_directories(g_pRoot->File("zdn/movies/out"));
    const std::string escape = "/zdn/movies/../../" + std::filesystem::relative(away, g_pRoot->Path()).string();
    for (const std::string& value : {std::string("/zdn/dif/vek_dif.dat.keep"), std::string("/zdn/bin/update"),
                                     std::string("/zdn/log/shell.log"), escape, std::string("zdn/movies/sat.mv"),
                                     std::string("/zdn/movies/folder.mv"), std::string("/zdn/movies/sat.txt")}) {
        SCOPED_TRACE(value);
        Put("c_satellite_data_movie", value);
        g_pShell->RenderProduct("SAT");
        for (const std::string& file : planted)
            EXPECT_EQ("keep", imagetest::ReadFile(file)) << file;
        EXPECT_TRUE(std::filesystem::is_directory(g_pRoot->File("zdn/movies/folder.mv")));
    }
    // A link, a FIFO and a second name of a file outside stand at the name.
    const std::string target = g_pRoot->File("zdn/movies/sat.mv");
    Put("c_satellite_data_movie", "/zdn/movies/sat.mv");
    for (const char* pszPlanted : {"link", "fifo", "hard"}) {
        SCOPED_TRACE(pszPlanted);
        std::filesystem::remove(target);
        if (std::string(pszPlanted) == "link")
            std::filesystem::create_symlink(away, target);
        else if (std::string(pszPlanted) == "fifo")
            ASSERT_EQ(0, mkfifo(target.c_str(), 0600));
        else
            std::filesystem::create_hard_link(g_pRoot->File("zdn/log/shell.log"), target);
        g_pShell->RenderProduct("SAT");
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(target)));
        EXPECT_EQ("20", imagetest::ProbeStream(target, "v:0", g_pRoot->File("probe.txt"))["nb_read_frames"]);
        for (const std::string& file : planted)
            EXPECT_EQ("keep", imagetest::ReadFile(file)) << file;
    }
    // A recording that fails (the loop's base map is gone) leaves the movie
    // and no recording file.
    std::filesystem::remove(g_pRoot->File("zdn/maps/base.rgba"));
    Put("loc_0000000_last_SAT_stamp", std::to_string(Now() + 10));
    g_pShell->RenderProduct("SAT");
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(g_pRoot->File("zdn/movies")))
        files += entry.path().filename().string().find("sat.mv") != std::string::npos ? 1 : 0;
    EXPECT_EQ(1u, files);
    looptest::RawImage(g_pRoot->File("zdn/maps/base.rgba"), 160, 120, 40, 40, 40, 255);
    Drop("c_satellite_data_movie");
}

// The loop's pictures are taken from the clips folder, where old ones are
// removed: a clips record naming one of the unit's own folders or one
// outside the root builds no loop and removes nothing there.
TEST(RenderProduct, BuildsNoLoopOverTheUnitsOwnFolders)
{
    std::filesystem::create_directories(g_pRoot->File("zdn/movies"));
    std::filesystem::create_directories(g_pRoot->File("zdn/maps"));
    looptest::RawImage(g_pRoot->File("zdn/maps/base.rgba"), 160, 120, 40, 40, 40, 255);
    looptest::RawImage(g_pRoot->File("zdn/maps/top.rgba"), 160, 120, 0, 0, 0, 0);
    looptest::PutLoopRecords("rad", "radar", 1, "/zdn/vek_radar_clips");
    Put("c_radar_num_frames", "2");
    Put("c_radar_top_layer", "/zdn/maps/top.rgba");
    Put("c_radar_data_movie", "/zdn/movies/rad.mv");
    imagetest::TempDir outside;
    std::filesystem::create_directories(g_pRoot->File("zdn/bin"));
    std::vector<std::string> planted;
    for (const std::string& folder : {g_pRoot->File("zdn/log"), g_pRoot->File("zdn/dif"), g_pRoot->File("zdn/bin"),
                                      outside.Path()})
        planted.push_back(folder + "/keep.vek");
    const std::string escape = "/zdn/../" + std::filesystem::relative(outside.Path(), g_pRoot->Path()).string();
    for (const std::string& clips : {std::string("/zdn/log"), std::string("/zdn/dif"), std::string("/zdn/bin"), escape}) {
        SCOPED_TRACE(clips);
        for (const std::string& file : planted) {
            imagetest::WriteFile(file, "keep");
            const long old = Now() - 30 * 3600;
            ASSERT_EQ(0, imagetest::RunTool({"touch", "-d", "@" + std::to_string(old), file}));
        }
        Put("c_radar_clips_path", clips);
        Put("loc_0000000_last_RAD_stamp", std::to_string(Now() + 10));
        g_pShell->RenderProduct("RAD");
        for (const std::string& file : planted)
            EXPECT_TRUE(std::filesystem::exists(file)) << file;
    }
    Drop("c_radar_clips_path");
    Drop("c_radar_data_movie");
}

TEST(RenderCommand, RefusesMissingWordsAndNamesThatLeaveTheProductFolder)
{
    WriteBoxProduct("t_x");
    for (const char* pszCommand : {"RENDER", "RENDER PROD", "RENDER MOVIE x", "RENDER PROD ../x", "RENDER PROD .x",
                                   "RENDER GROUP a/b"}) {
        SCOPED_TRACE(pszCommand);
        ASSERT_EQ(k_iRENDER, g_pShell->ParseVROCommand(pszCommand));
        g_pShell->SendVROCommand();
    }
    EXPECT_FALSE(std::filesystem::exists(g_pRoot->File("zdn/x.mv")));
    EXPECT_FALSE(std::filesystem::exists(g_pRoot->File("zdn/product/.x.mv")));

    // A group renders its listed products in turn.
    WriteBoxProduct("t_g1");
    WriteBoxProduct("t_g2");
    Put("r_TWO_prod_page_01", "g1");
    Put("r_TWO_prod_page_02", "g2");
    ASSERT_EQ(k_iRENDER, g_pShell->ParseVROCommand("RENDER GROUP TWO"));
    g_pShell->SendVROCommand();
    EXPECT_TRUE(std::filesystem::exists(g_pRoot->File("zdn/product/g1.mv")));
    EXPECT_TRUE(std::filesystem::exists(g_pRoot->File("zdn/product/g2.mv")));
}

TEST(CreatePERMFlavor, ACrawlTextLastsTheSecondsItTakesToCrossTheScreen)
{
    struct Case {
        int iWidth, iRate, iFps, iSeconds;
    };
    // (1000 + 721) / 87 = 19.78: 19, plus 1. Rates whose product is past int
    // and a width that is are taken in floating point.
    for (const Case& c : {Case{1000, 3, 29, 20}, Case{0, 3, 29, 9}, Case{2000, 6, 30, 16}, Case{1000, INT_MAX, 29, 1},
                          Case{0, 3, INT_MAX, 1}, Case{INT_MAX, 1, 1, INT_MAX}})
        EXPECT_EQ(c.iSeconds, VEKVroClass::CrawlSeconds(c.iWidth, c.iRate, c.iFps)) << c.iWidth;
}

TEST(CreatePERMFlavor, WritesOneSlotPerBulletinAndTakesTheDefaultsForRatesOf0)
{
    Put("l_bulletin_g03_c00_x_pil", "FLWUS1");
    Put("l_bulletin_g03_c00_text", "Flooding until 5:30 PM.");
    // Stored a minute ago.
    Put("l_bulletin_g03_c00_last_stamp", std::to_string(Now() - 60));
    Put("l_bulletin_g03_c00_priority", "42");
    ASSERT_EQ(1, g_pShell->BulletinsChanged());
    // No crawl font here: the text measures 0 pixels, so a slot lasts
    // 721 / (rate x fps) seconds, cut, plus 1. Pixel rates are held to 720
    // pixels; a frame rate past 1000 a second is refused and the default
    // taken.
    struct Case {
        const char* pszRate;  // nullptr: no record
        const char* pszFps;
        const char* pszSeconds;
    };
    for (const Case& c : {Case{nullptr, nullptr, "9"}, Case{"0", "0", "9"}, Case{"-2", "29", "9"},
                          Case{"1", "1", "722"}, Case{"3", "0", "9"}, Case{"2147483647", "29", "1"},
                          Case{"3", "2147483647", "9"}, Case{"1e308", "4294967296", "25"},
                          Case{"1", "1000", "1"}, Case{"inf", "nan", "9"}}) {
        SCOPED_TRACE(std::string(c.pszRate != nullptr ? c.pszRate : "-") + " " + (c.pszFps != nullptr ? c.pszFps : "-"));
        for (const auto& [name, value] : {std::pair{"c_warning_crawl_pixel_rate", c.pszRate},
                                          std::pair{"c_video_frame_rate", c.pszFps}}) {
            if (value != nullptr)
                Put(name, value);
            else
                Drop(name);
        }
        EXPECT_EQ(1, g_pShell->CreatePERMFlavor());
        EXPECT_EQ("1", Get("c_PERM_product_num"));
        EXPECT_EQ("perm001", Get("c_PERM_product_00"));
        EXPECT_EQ(c.pszSeconds, Get("c_PERM_product_duration_00"));
        EXPECT_EQ(c.pszSeconds, Get("c_PERM_duration"));
    }
    Drop("c_warning_crawl_pixel_rate");
    Drop("c_video_frame_rate");
    // Built: the same bulletins are no change.
    EXPECT_EQ(0, g_pShell->BulletinsChanged());
    // A bulletin stored in the second of the build (one that replaced the
    // bulletin of its slot) is a change.
    Put("l_bulletin_g03_c00_text", "Flooding until 6:30 PM.");
    Put("l_bulletin_g03_c00_last_stamp", std::to_string(Now()));
    EXPECT_EQ(1, g_pShell->BulletinsChanged());
}

TEST(BuildPermLayer, TheCrawlWinsOverTheSensorsAndNoCrawlOrSensorsEmptiesTheList)
{
    const std::vector<std::string> markers = {
        "LAYERBEGIN, STRT=0, END=29, RD=0.8, GR=0.1, BL=0.1, ALP=1, DALP=-1, LDX=40, LDY=460, WID=640, HGT=30",
        "LAYEREND", "DRAWNOW, LNO=0", "LAYERADDP", "PRODENDALL"};
    for (size_t i = 0; i < markers.size(); ++i) {
        char name[80];
        std::snprintf(name, sizeof name, "g_perm001_%04zu", i + 1);
        Put(name, markers[i]);
    }
    Put("l_perm001_page_is_valid", "1");
    Put("c_PERM_product_num", "1");
    Put("c_PERM_product_00", "perm001");
    Put("c_PERM_product_duration_00", "1");
    Put("c_PERM_duration", "1");
    EventList& list = *_MainEventList;
    ASSERT_EQ(k_iBUILD_PERM, g_pShell->ParseVROCommand("BUILD_PERM"));
    g_pShell->SendVROCommand();
    ASSERT_EQ(1, list.m_CurrentPLayer);
    EXPECT_EQ(0, list.m_PListLocked);
    LayerObject* const crawl = list.m_PermLayerArray[0];

    // The sensors come up under the crawl: nothing is rebuilt.
    ASSERT_EQ(k_iSNUP, g_pShell->ParseVROCommand("SNUP"));
    g_pShell->SendVROCommand();
    EXPECT_EQ(crawl, list.m_PermLayerArray[0]);
    EXPECT_EQ(0, list.m_PListLocked);

    // No crawl, sensors down: the list is emptied and stays locked.
    Put("c_PERM_product_num", "0");
    ASSERT_EQ(k_iSNDN, g_pShell->ParseVROCommand("SNDN"));
    g_pShell->SendVROCommand();
    EXPECT_EQ(0, list.m_CurrentPLayer);
    EXPECT_EQ(1, list.m_PListLocked);
}

}  // namespace
