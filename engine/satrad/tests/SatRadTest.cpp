// The satellite loop built from records and a clips folder of compressed
// pictures made by satpack from ESD files: the loop's length, its layer
// windows, the listing's expiry and trim, the validity record, and rendered
// fields against ImageMagick's nearest-neighbour scaling (-sample) of each
// picture's cut-out.
#include "engine/base/MyMalloc.h"
#include "engine/effects/RegisterDVEs.h"
#include "engine/render/EventList.h"
#include "engine/render/LayerObject.h"
#include "engine/render/tests/FrameLoop.h"
#include "foundation/fonts/tests/TestFonts.h"
#include "engine/satrad/SatRadMaps.h"
#include "engine/satrad/tests/LoopRecords.h"
#include "foundation/core/VekClock.h"
#include "foundation/difaccess/tests/EngineRecords.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using testloop::FrameLoop;
using testloop::Rgba;

namespace {

constexpr int k_iW = 320;
constexpr int k_iH = 240;
// The cut-out: 80 x 40 pixels around (100, 75) of a 200 x 150 picture,
// shown at 160 x 120 (twice as wide, three times as high).
constexpr int k_iProductW = 160;
constexpr int k_iProductH = 120;

std::string Root() { return testfonts::Root(); }

// Writes an ESD picture of seed's colours (its index pattern shifted by the
// seed) and the same picture as a P6 file, top row first, with Python.
void WritePicture(const std::string& esd, const std::string& ppm, int seed)
{
    const std::string script =
        "import sys\n"
        "sys.path.insert(0, '" VEK_SOURCE_DIR
        "/tools/imagetools/tests')\n"
        "import fixtures\n"
        "w, h, seed = 200, 150, " +
        std::to_string(seed) +
        "\n"
        "pal = [(0, 0, 0)] + [((i * 37 + 11) % 250 + 5, (i * 91 + seed * 13) % 250 + 5, (i * 53) % 250 + 5)"
        " for i in range(1, 256)]\n"
        "lines = [[(x // 7 + 5 * (y // 5) + seed) % 255 + 1 for x in range(w)] for y in range(h)]\n"
        "fixtures.write_esd(sys.argv[1], w, h, lines, pal)\n"
        "with open(sys.argv[2], 'wb') as f:\n"
        "    f.write(b'P6\\n%d %d\\n255\\n' % (w, h))\n"
        "    f.write(bytes(c for line in lines for i in line for c in pal[i]))\n";
    ASSERT_EQ(0, imagetest::RunTool({"/usr/bin/python3", "-c", script, esd, ppm}));
}

void Age(const std::string& path, time_t seconds)
{
    const timespec times[2] = {{vek::Now() - seconds, 0}, {vek::Now() - seconds, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
}

class SatRad : public ::testing::Test {
protected:
    void SetUp() override
    {
        Root();
        m_sBlocks = testfonts::MadeBlocks();
        for (const char* folder : {"/zdn/dif", "/zdn/clips", "/zdn/maps", "/zdn/elements", "/zdn/work"})
            std::filesystem::create_directories(Root() + folder);
        enginetest::OpenEngineRecords();
        PutLoopRecords("sat", "satellite", 1);
        ASSERT_EQ(DIFAccess::k_iDone, _DIFAccess->Update("c_satellite_top_layer", "/zdn/maps/top.rgba"));
        RawImage("/zdn/maps/base.rgba", k_iProductW, k_iProductH, {40, 40, 40, 255});
        RawImage("/zdn/maps/top.rgba", k_iProductW, k_iProductH, {0, 0, 0, 0});
        CreateBufferPools();
        RegisterDVEs();
        m_pList = std::make_unique<EventList>();
        m_pList->Init(k_iW, k_iH, 1, 3, 1);
        _MainEventList = m_pList.get();
        tagFontDefinition font;
        snprintf(font.FontID, sizeof font.FontID, "NA");
        snprintf(font.FontFace, sizeof font.FontFace, "%s", m_sBlocks.c_str());
        font.Width = font.Height = 20;
        font.Red = 1.0f;
        m_pList->AddFontDefinition(font);
    }
    void TearDown() override
    {
        _MainEventList = nullptr;
        m_pList.reset();
        DestroyBufferPools();
        enginetest::CloseEngineRecords();
        std::filesystem::remove_all(Root() + "/zdn/clips");
    }

    static void PutLoopRecords(const char* kind, const char* family, int map)
    {
        looptest::PutLoopRecords(kind, family, map, "/zdn/clips/");
    }
    static void RawImage(const std::string& fixedPath, int w, int h, Rgba colour)
    {
        looptest::RawImage(Root() + fixedPath, w, h, colour.r, colour.g, colour.b, colour.a);
    }

    // Builds the loop as the shell does: in the drawing frame, then unlocked.
    int Build(const char* which = "sat", int map = 1)
    {
        EXPECT_EQ(True, m_pList->MakeFrame());
        m_pList->SetDrawingFrame();
        std::string kind = which;
        testing::internal::CaptureStdout();
        const int fields = SatRadMaps(&kind[0], map);
        m_sOut = testing::internal::GetCapturedStdout();
        m_pList->KillFrame();
        m_pList->UnLockList(fields);
        return fields;
    }
    std::string Valid()
    {
        char data[2048];
        return _DIFAccess->GetDifRec("l_sat001a_valid", data) == DIFAccess::k_iDone ? data : "<missing>";
    }

    std::unique_ptr<EventList> m_pList;
    std::string m_sBlocks;
    std::string m_sOut;
};

TEST_F(SatRad, PicturesFollowOneAnotherAndShowTheirScaledCutOut)
{
    // Seven pictures: the oldest is past the 1.5-hour expiry, and of the
    // other six the oldest is one more than the loop keeps.
    imagetest::TempDir work;
    const time_t ages[] = {5401, 600, 500, 400, 300, 200, 100};
    for (int n = 0; n < 7; ++n) {
        const std::string esd = work.File("p" + std::to_string(n) + ".esd");
        const std::string picture = Root() + "/zdn/clips/p" + std::to_string(n) + ".vek";
        WritePicture(esd, work.File("p" + std::to_string(n) + ".ppm"), n);
        ASSERT_EQ(1, imagetest::RunTool({VEK_SATPACK, "-i", esd, "-o", picture, "-a", "-1"}));
        Age(picture, ages[n]);
    }
    EXPECT_EQ(120, Build());
    EXPECT_FALSE(std::filesystem::exists(Root() + "/zdn/clips/p0.vek"));  // expired
    EXPECT_FALSE(std::filesystem::exists(Root() + "/zdn/clips/p1.vek"));  // beyond the five kept
    EXPECT_TRUE(std::filesystem::exists(Root() + "/zdn/clips/p2.vek"));
    EXPECT_EQ("1", Valid());

    // Base map, five pictures (the newest to the loop's end), top layer.
    struct Window {
        int begin, end;
    } want[] = {{0, 119}, {0, 9}, {10, 19}, {20, 29}, {30, 39}, {40, 119}, {0, 119}};
    ASSERT_EQ(7, m_pList->m_CurrentLayer);
    for (int i = 0; i < 7; ++i) {
        const LayerObject* layer = m_pList->m_LayerArray[i];
        EXPECT_EQ(want[i].begin, layer->m_Begin) << i;
        EXPECT_EQ(want[i].end, layer->m_End) << i;
        if (i >= 1 && i <= 5) {
            EXPECT_EQ(want[i].begin, layer->m_DrawFrame) << i;
            EXPECT_EQ(want[i].end, layer->m_KillFrame) << i;
            EXPECT_EQ(k_cLayerNotDrawn, layer->m_LayerStatus) << i;  // drawn when play reaches it
        }
    }

    // Fields 0 and 10 show pictures 2 and 3: the cut-out (columns 60-139,
    // rows 55-94 from the top) scaled by ImageMagick's nearest neighbour.
    FrameLoop loop(*m_pList);
    for (int field = 0; field <= 10; ++field) {
        loop.Field();
        if (field != 0 && field != 10)
            continue;
        const std::string picture = work.File("p" + std::to_string(field / 10 + 2) + ".ppm");
        const std::string scaled = work.File("scaled.ppm");
        ASSERT_EQ(0, imagetest::RunTool({"/usr/bin/convert", picture, "-crop", "80x40+60+55", "+repage", "-sample",
                                         "160x120!", scaled}));
        imagetest::Picture expected;
        ASSERT_TRUE(imagetest::ReadNetpbm(scaled, expected));
        int wrong = 0;
        for (int y = 0; y < k_iProductH; ++y)
            for (int x = 0; x < k_iProductW; ++x) {
                const Rgba got = loop.At(x, k_iProductH - 1 - y);  // output rows bottom first
                if (got.r != expected.At(x, y, 0) || got.g != expected.At(x, y, 1) || got.b != expected.At(x, y, 2))
                    ++wrong;
            }
        EXPECT_EQ(0, wrong) << "field " << field;
    }
}

TEST_F(SatRad, NoPictureShowsTheNotAvailableText)
{
    EXPECT_EQ(120, Build());
    EXPECT_EQ("", Valid());
    ASSERT_EQ(2, m_pList->m_CurrentLayer);                  // base map and top layer
    EXPECT_EQ(1, m_pList->m_LayerArray[1]->m_CurrentText);  // the label, centred at (50, 100) in 620 pixels
    EXPECT_EQ(std::string::npos, m_sOut.find("text left out"));
}

// Radar map 2 without its own top-layer record takes the radar one.
TEST_F(SatRad, RadarTopLayerFallsBackToTheRadarRecord)
{
    PutLoopRecords("rad", "radar", 2);
    RawImage("/zdn/maps/green.rgba", k_iProductW, k_iProductH, {0, 255, 0, 255});
    ASSERT_EQ(DIFAccess::k_iDone, _DIFAccess->Update("c_radar_top_layer", "/zdn/maps/green.rgba"));
    EXPECT_EQ(120, Build("rad", 2));
    char data[2048];
    EXPECT_EQ(DIFAccess::k_iDone, _DIFAccess->GetDifRec("l_rad001a_valid", data));
    FrameLoop loop(*m_pList);
    loop.Field();
    EXPECT_EQ((Rgba{0, 255, 0, 255}), loop.At(80, 60));  // the top layer's image over the base map
}

// A loop lasts its frames times its fields a picture, however long (built
// after the loops that build nothing, which leave the list empty); one
// whose frames or fields per picture are no positive numbers builds nothing,
// with a message, as does one past the longest time line (65537 x 65537
// would wrap an int to 131073). A count past the time line is held to it,
// with a message.
TEST_F(SatRad, LoopLengthsAreTheirRecordsAndNoLoopPassesATimeLine)
{
    struct Case {
        const char* vfpi;
        const char* frames;
        int fields;
        const char* message;
    } cases[] = {
        {"-10", "12", 0, "FAILED to get all required DIF values.\nVideoFieldsPerImage = 0\n"},
        {"10", "-12", 0, "FAILED to get all required DIF values.\nVideoFieldsPerImage = 10\nNumLoopFrames = 0\n"},
        {"65537", "65537", 0, "65537 frames of 65537 fields each are no loop of 1 to 268435456 fields: nothing built."},
        {"10", "2147483647", 0,
         "c_satellite_num_frames [2147483647] is no number from 0 to 268435456: 268435456 taken.$\n"},
        {"10", "48", 480, ""},
        {"100", "3", 300, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.vfpi) + " x " + c.frames);
        ASSERT_EQ(DIFAccess::k_iDone, _DIFAccess->Update("c_sat_map_01_vfpi", c.vfpi));
        ASSERT_EQ(DIFAccess::k_iDone, _DIFAccess->Update("c_satellite_num_frames", c.frames));
        EXPECT_EQ(c.fields, Build());
        if (c.fields == 0) {
            EXPECT_EQ(0, m_pList->m_CurrentLayer);
        }
        EXPECT_NE(std::string::npos, m_sOut.find(c.message)) << m_sOut;
    }
}

// The centres are the band map's: one past its drawing range builds no loop.
TEST_F(SatRad, CentresPastTheBandMapsRangeBuildNothing)
{
    for (const char* key : {"c_sat_map_01_data_center_x", "c_sat_map_01_center_y"})
        for (const char* value : {"32768", "-32769", "99999999999999999999"}) {
            SCOPED_TRACE(std::string(key) + " " + value);
            PutLoopRecords("sat", "satellite", 1);
            ASSERT_EQ(DIFAccess::k_iDone, _DIFAccess->Update(key, value));
            EXPECT_EQ(0, Build());
            EXPECT_EQ(0, m_pList->m_CurrentLayer);
        }
    PutLoopRecords("sat", "satellite", 1);
    ASSERT_EQ(DIFAccess::k_iDone, _DIFAccess->Update("c_sat_map_01_data_center_x", "32767"));
    EXPECT_EQ(120, Build());
}

TEST_F(SatRad, MissingRequiredRecordBuildsNothing)
{
    _DIFAccess->Delete("c_sat_map_01_vfpi");
    EXPECT_EQ(0, Build());
    EXPECT_EQ(0, m_pList->m_CurrentLayer);
    EXPECT_NE(std::string::npos, m_sOut.find("PE|SatRadMaps| FAILED to get all required DIF values.\n"
                                             "VideoFieldsPerImage = 0\n"));
    EXPECT_NE(std::string::npos, m_sOut.find("TopLayer = /zdn/maps/top.rgba\n"));
}

}  // namespace

namespace {

// Counts, hours and offsets past their ranges are held: 2147483647 cities
// are the 999 that "s_%03d" numbers, an infinite expiry is ten years, and the
// loop is built at once (it read five records for each of 2^31 cities).
TEST_F(SatRad, NumbersPastTheirRangesAreHeld)
{
    for (const auto& [key, value] : {std::pair{"c_sat_map_01_interested", "2147483647"},
                                     std::pair{"c_sat_rad_text_on_top", "1"},
                                     std::pair{"c_satellite_frames_expires_in", "inf"},
                                     std::pair{"s_001sat_map_01_city_name", "Harbor"},
                                     std::pair{"s_001sat_map_01_city_name_offset_x", "4294967296"},
                                     std::pair{"s_001sat_map_01_dot_offset_y", "-1e308"}})
        ASSERT_EQ(DIFAccess::k_iDone, _DIFAccess->Update(key, value));
    EXPECT_EQ(120, Build());
    ASSERT_EQ(3, m_pList->m_CurrentLayer);  // base map, cities and top layer
    // The first 100 of the 999 fill the layer; the rest are reported.
    EXPECT_EQ(100, m_pList->m_LayerArray[1]->m_CurrentText);
    EXPECT_NE(std::string::npos, m_sOut.find("|LayerObject::AddText| No room for another text."));
}

}  // namespace
