// The satellite and radar loop built in the older configuration: its trace
// of the build on the console, its required borders map, its top layer from
// the family's record only, and its top-layer cities in "RadarTopLayer".
#include "engine/effects/tests/EffectsList.h"
#include "engine/satrad/SatRadMaps.h"
#include "engine/satrad/tests/LoopRecords.h"
#include "foundation/difaccess/tests/EngineRecords.h"
#include "foundation/fonts/tests/TestFonts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Runs SatRadMaps on a real event list and judges the build mostly by the text it prints. SetUp
// lays down folders, records, blank images and a font that together make a complete satellite map
// 1; each test then changes records with Put or the record store. Build makes a frame, runs the
// build inside it and leaves the console text in m_sOut, which ExpectInOrder searches. Records and
// pictures must therefore be in place before Build, and m_sOut holds only the latest build.
std::string Root() { return testfonts::Root(); }

class OlderSatRad : public EffectsList<320, 240> {
protected:
    void SetUp() override
    {
        for (const char* folder : {"/zdn/dif", "/zdn/clips", "/zdn/maps", "/zdn/elements"})
            std::filesystem::create_directories(Root() + folder);
        enginetest::OpenEngineRecords();
        // Leaves out the top layer and the borders map, so both are put separately below.
        looptest::PutLoopRecords("sat", "satellite", 1, "/zdn/clips/");
        Put("c_satellite_top_layer", "/zdn/maps/top.rgba");
        Put("c_sat_map_01_borders_map", "/zdn/maps/borders.rgba");
        // The size matches the 160 x 120 product size in the loop records. All bytes are zero
        // because these tests read the trace, not pixels.
        for (const char* map : {"/zdn/maps/base.rgba", "/zdn/maps/top.rgba", "/zdn/maps/borders.rgba"})
            looptest::RawImage(Root() + map, 160, 120, 0, 0, 0, 0);
        EffectsList::SetUp();
        tagFontDefinition font;
        // Every font record of the loop names "NA", so this one definition serves them all.
        // "RadarTopLayer" is deliberately absent: the first test expects the message that it is
        // not loaded.
        snprintf(font.FontID, sizeof font.FontID, "NA");
        snprintf(font.FontFace, sizeof font.FontFace, "%s", m_sBlocks.c_str());
        font.Width = font.Height = 20;
        List().AddFontDefinition(font);
    }
    void TearDown() override
    {
        EffectsList::TearDown();
        enginetest::CloseEngineRecords();
        // A picture left here would be listed by the next test's build and add a layer. The map
        // images can stay, since SetUp writes them anew.
        std::filesystem::remove_all(Root() + "/zdn/clips");
    }
    // A failed ASSERT_EQ leaves only this function: the test is marked failed but runs on.
    static void Put(const char* key, const char* value) { ASSERT_EQ(DIFAccess::k_iDone, _DIFAccess->Update(key, value)); }

    // Builds the loop in the drawing frame; the fields and what it printed.
    int Build(const char* which, int map)
    {
        EXPECT_EQ(True, m_pList->MakeFrame());
        m_pList->SetDrawingFrame();
        // SatRadMaps takes a char* that is not const, so it gets a copy instead of the literal.
        std::string kind = which;
        // Capturing starts after MakeFrame and ends before KillFrame, so m_sOut holds the output
        // of SatRadMaps alone.
        testing::internal::CaptureStdout();
        const int fields = SatRadMaps(&kind[0], map);
        m_sOut = testing::internal::GetCapturedStdout();
        m_pList->KillFrame();
        return fields;
    }
    // Each line in turn, each after the one before.
    void ExpectInOrder(std::initializer_list<const char*> lines) const
    {
        size_t at = 0;
        for (const char* line : lines) {
            // The added newline ties the match to the end of a printed line, so
            // "BordersBaseMapName = " matches only an empty value. Other lines may stand between
            // the expected ones.
            const size_t found = m_sOut.find(std::string(line) + "\n", at);
            ASSERT_NE(std::string::npos, found) << line << " missing or out of order in:\n" << m_sOut;
            // Moving past the match makes a line listed twice, such as the city's, need two
            // separate printings.
            at = found + 1;
        }
    }

    std::string m_sOut;
};

TEST_F(OlderSatRad, TheBuildIsTracedFromTheBaseMapToTheTopLayer)
{
    // Not a real picture, which is enough here: the file is listed and given a layer, but no field
    // is played.
    std::ofstream(Root() + "/zdn/clips/a.vek") << "picture";
    // With 3 the city is expected twice, below the picture and again in the top layer.
    Put("c_sat_rad_text_on_top", "3");
    Put("s_001sat_map_01_city_name", "Zeta");
    Put("s_001sat_map_01_city_name_offset_x", "10");
    Put("s_001sat_map_01_city_name_offset_y", "20");
    Put("s_001sat_map_01_dot_offset_x", "30");
    Put("s_001sat_map_01_dot_offset_y", "40");
    EXPECT_EQ(120, Build("sat", 1));
    // 5400 is the 1.5-hour expiry in seconds, and 5 the number of images. The only picture fills
    // the whole loop: 12 frames of 10 fields give 120, so fields 0 to 119.
    ExpectInOrder({"PE|SatMap|In.$",
                   "PE|SatRadMaps| g_Dirsort( ...,5,5400)",
                   "DVE|Clear() InLayerBegin    = 0",
                   "DVE|Clear() InLayerEnd      = 0",
                   "adding Basemap [/zdn/maps/base.rgba]",
                   "Adding city Zeta at x=10 y=20",
                   "Adding DOT at x=30 y=40",
                   "adding file [/zdn/clips/a.vek]",
                   "DVE PARAMS ILB=0 ILE=119 Start=0 End=119",
                   "_MainEventList->BeginLayer()",
                   "_MainEventList->AddDVE()",
                   "_MainEventList->DrawAt()",
                   "_MainEventList->KillAt()",
                   "_MainEventList->EndLayer()",
                   "_MainEventList->AddLayer()",
                   "Data Layer DONE 1",
                   "adding Bitmap [/zdn/maps/borders.rgba]",
                   "adding Bitmap [/zdn/maps/top.rgba]",
                   "Adding city Zeta at x=10 y=20",
                   // The top layer's cities have no font record of their own.
                   "  |LayerObject::DrawNow| Satellite/Radar Top Layer: text left out, font RadarTopLayer not loaded.$",
                   "PE|SatRadMaps|Out.$"});
    // Base map, cities, picture and top layer; borders, overlay and the second city text share the
    // last.
    EXPECT_EQ(4, m_pList->m_CurrentLayer);
}

// The borders map is required; the failure lists no top-layer font.
TEST_F(OlderSatRad, WithoutItsBordersMapNothingIsBuilt)
{
    _DIFAccess->Delete("c_sat_map_01_borders_map");
    EXPECT_EQ(0, Build("sat", 1));
    EXPECT_EQ(0, m_pList->m_CurrentLayer);
    ExpectInOrder({"PE|SatMap|In.$", "PE|SatRadMaps| FAILED to get all required DIF values.", "BordersBaseMapName = ",
                   "NotAvailFont = NA"});
    EXPECT_EQ(std::string::npos, m_sOut.find("TopLayerFont")) << m_sOut;
    EXPECT_EQ(std::string::npos, m_sOut.find("PE|SatRadMaps|Out.$"));
}

// A radar map's own top-layer record is not read: the family's is.
TEST_F(OlderSatRad, RadarTopLayerComesFromTheFamilyRecordOnly)
{
    looptest::PutLoopRecords("rad", "radar", 2, "/zdn/clips/");
    Put("c_rad_map_02_borders_map", "/zdn/maps/borders.rgba");
    // A decoy: were this record read, the trace would name base.rgba as the bitmap after the
    // borders instead of top.rgba.
    Put("c_rad_map_02_top_layer", "/zdn/maps/base.rgba");
    Put("c_radar_top_layer", "/zdn/maps/top.rgba");
    EXPECT_EQ(120, Build("rad", 2));
    ExpectInOrder({"adding Bitmap [/zdn/maps/borders.rgba]", "adding Bitmap [/zdn/maps/top.rgba]"});
}

}  // namespace
