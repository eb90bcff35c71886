// The built-in test product, built into the shell test's display list: its
// fonts, its one layer, the run it starts and its status callback.
#include "engine/shell/TestProduct.h"

#include "engine/render/EventList.h"
#include "engine/render/LayerObject.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TestProduct, TheTitlePageRunsForEightHundredFields)
{
    // The console is captured only around the build. GoogleTest allows one stdout capture at a
    // time, so this one must be fetched before the callback's capture further down.
    testing::internal::CaptureStdout();
    MovieTest();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("US|MovieTest|In.$\n"), std::string::npos) << out;
    EXPECT_NE(out.find("US|USProduct|Create Font - 0.$\n"), std::string::npos) << out;
    EventList& list = *_MainEventList;
    EXPECT_EQ(list.m_Width, 720);
    EXPECT_EQ(list.m_Height, 480);
    EXPECT_EQ(list.m_PoolSize, 10);

    // Exactly two fonts are expected, so an extra definition fails here even though both lookups
    // by id would succeed.
    ASSERT_EQ(list.m_CurrentFont, 2);
    const struct {
        const char* id;
        float size;
    } fonts[] = {{"DataFont", 40.0f}, {"ClockFont", 25.0f}};
    for (const auto& f : fonts) {
        const tagFontDefinition* font = list.GetFontDefinition(f.id);
        // A failed lookup ends the test here, before the null pointer is dereferenced below.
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

    // Fatal on a mismatch, because the next line dereferences slot 0.
    ASSERT_EQ(list.m_CurrentLayer, 1);
    const LayerObject& layer = *list.m_LayerArray[0];
    EXPECT_STREQ(layer.m_szLayerName, "Title Layer");
    EXPECT_EQ(layer.m_Begin, 0);
    EXPECT_EQ(layer.m_End, 500);
    EXPECT_EQ(layer.m_LayerWidth, 720);
    EXPECT_EQ(layer.m_LayerType, 9);
    EXPECT_STREQ(layer.m_FileName, "/zdn/product/vek_intro.mv");

    EXPECT_EQ(list.m_ListLocked, 0);
    // Frames count from 0, so 800 fields end on 799; the title layer's own end, 500, comes
    // earlier.
    EXPECT_EQ(list.m_EndFrame, 799);

    tagThreadStruct& status = list.m_ThreadArray[0];
    EXPECT_EQ(status.ExecutePeriod, 100);
    EXPECT_EQ(status.AssignedFlag, 1);
    // Fatal, since the pointer is called below: another function there would run with a null
    // argument.
    ASSERT_EQ(status.threadFunction.load(), &IncrementMovieThread);
    testing::internal::CaptureStdout();
    status.threadFunction.load()(nullptr);
    // Compared whole, unlike the build's output, so any additional line from the callback fails.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "LP|Increment Thread\n");
}

}  // namespace
