// The built-in test products, each built into a display list of its own:
// the title page (its fonts, its one layer, the run it starts and its status
// callback) and the band-map test layer.
#include "engine/core/TestProduct.h"

#include "engine/effects/BandMap.h"
#include "engine/effects/RegisterDVEs.h"
#include "engine/render/DVEFactory.h"
#include "engine/render/EventList.h"
#include "engine/render/LayerObject.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The products build into the global _MainEventList, so each test gets a new list there and does
// not see the fonts, layers or status entry left by another test.
class TestProduct : public testing::Test {
protected:
    void SetUp() override
    {
        _MainEventList = new EventList();
        // The title page test later expects 720 by 480, so starting from 160 by 120 shows that the
        // product sets the size itself.
        _MainEventList->Init(160, 120, 1, 3, 1);
    }
    void TearDown() override
    {
        delete _MainEventList;
        _MainEventList = nullptr;
    }
};

TEST_F(TestProduct, TheTitlePageRunsForEightHundredFields)
{
    testing::internal::CaptureStdout();
    MovieTest();
    // The capture ends before the first assertion, so a failed ASSERT cannot leave stdout
    // redirected for later tests.
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("US|MovieTest|In.$\n"), std::string::npos) << out;
    EXPECT_NE(out.find("US|USProduct|Create Font - 0.$\n"), std::string::npos) << out;
    EventList& list = *_MainEventList;
    EXPECT_EQ(list.m_Width, 720);
    EXPECT_EQ(list.m_Height, 480);
    EXPECT_EQ(list.m_PoolSize, 10);

    ASSERT_EQ(list.m_CurrentFont, 2);
    const struct {
        const char* id;
        float size;
    } fonts[] = {{"DataFont", 40.0f}, {"ClockFont", 25.0f}};
    // The two fonts differ in name and size; face, colour and shadow are held to the same numbers
    // for both.
    for (const auto& f : fonts) {
        const tagFontDefinition* font = list.GetFontDefinition(f.id);
        ASSERT_NE(font, nullptr) << f.id;
        EXPECT_EQ(font->Width, f.size);
        EXPECT_EQ(font->Height, f.size);
        EXPECT_EQ(font->ShadowFlag, 1);
        EXPECT_FLOAT_EQ(font->ShadowXOffsetPercent, 0.05f);
        EXPECT_FLOAT_EQ(font->Red, 0.8f);
        EXPECT_FLOAT_EQ(font->ShadowBlue, 1.0f);
        EXPECT_FLOAT_EQ(font->ShadowAlpha, 0.12f);
        EXPECT_FLOAT_EQ(font->ShadowBlur, 6.0f);
        EXPECT_STREQ(font->FontFace, "Helvetica");
    }

    // An ASSERT and not an EXPECT, because the next line reads the first layer entry, which must
    // exist.
    ASSERT_EQ(list.m_CurrentLayer, 1);
    const LayerObject& layer = *list.m_LayerArray[0];
    EXPECT_STREQ(layer.m_szLayerName, "Title Layer");
    EXPECT_EQ(layer.m_Begin, 0);
    EXPECT_EQ(layer.m_End, 500);
    EXPECT_EQ(layer.m_LayerWidth, 720);
    EXPECT_EQ(layer.m_LayerType, 9);
    EXPECT_STREQ(layer.m_FileName, "/zdn/product/vek_intro.mv");

    EXPECT_EQ(list.m_ListLocked, 0);
    // Fields count from 0, so a run of 800 ends at 799. The layer's own end, 500, comes earlier
    // and does not set the length of the run.
    EXPECT_EQ(list.m_EndFrame, 799);

    tagThreadStruct& status = list.m_ThreadArray[0];
    EXPECT_EQ(status.ExecutePeriod, 100);
    EXPECT_EQ(status.AssignedFlag, 1);
    // The pointer is compared before the test calls it; a wrong or null entry ends the test here.
    ASSERT_EQ(status.threadFunction.load(), &IncrementMovieThread);
    testing::internal::CaptureStdout();
    status.threadFunction.load()(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "LP|Increment Thread\n");
}

TEST_F(TestProduct, TheTestLayerHoldsOneBandMapForThreeHundredFields)
{
    // The effects are registered before the product is loaded, because the layer it builds holds
    // one of them.
    RegisterDVEs();
    testing::internal::CaptureStdout();
    // Loading at field 40 gives a layer of 300 fields, and the value returned is the layer's end,
    // 40 + 300 = 340.
    const int next = LoadTestProduct(40);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(next, 340);
    EventList& list = *_MainEventList;
    ASSERT_EQ(list.m_CurrentLayer, 1);
    EXPECT_EQ(list.m_CurrentHoldLayer, 0);
    const LayerObject& layer = *list.m_LayerArray[0];
    EXPECT_STREQ(layer.m_szLayerName, "Map");
    EXPECT_EQ(layer.m_Begin, 40);
    EXPECT_EQ(layer.m_End, 340);
    EXPECT_EQ(layer.m_LayerWidth, 720);
    EXPECT_EQ(layer.m_LayerHeight, 486);
    EXPECT_FLOAT_EQ(layer.m_BackRed, 0.4f);
    EXPECT_FLOAT_EQ(layer.m_BackGreen, 0.4f);
    EXPECT_FLOAT_EQ(layer.m_BackBlue, 0.4f);
    EXPECT_FLOAT_EQ(layer.m_BackAlpha, 1.0f);

    ASSERT_EQ(layer.m_CurrentDVE, 1);
    // The cast gives null for an effect of another type, so the assertion after it checks the type
    // and guards the reads of the map's fields.
    const auto* map = dynamic_cast<const BandMap*>(layer.m_DVEList[0].get());
    ASSERT_NE(map, nullptr);
    // The map's image is not on this machine: the band map names it.
    EXPECT_NE(out.find("Image format is Unknown: /nexotesq/LatinAmerica/super_images/Mex.vek\n"), std::string::npos)
        << out;
    // Each pair is a value read and the value it must have. The initial size, 1440 by 972, is
    // twice the final size.
    const float expected[][2] = {{map->m_fDisplayWidth, 720}, {map->m_fDisplayHeight, 486},
                                 {map->m_fCenterX, 2250},     {map->m_fCenterY, 1170},
                                 {map->m_fInitialWidth, 1440}, {map->m_fInitialHeight, 972},
                                 {map->m_fStepCnt, 1},         {map->m_fFinalWidth, 720},
                                 {map->m_fFinalHeight, 486}};
    for (const auto& pair : expected)
        EXPECT_FLOAT_EQ(pair[0], pair[1]);
}

}  // namespace
