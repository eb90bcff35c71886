// The alpha rules of the converters, rectangle clipping and the number
// lists of the command lines.
#include <gtest/gtest.h>

#include "tools/imagetools/ToolSupport.h"

using namespace imagetools;

TEST(ToolAlpha, EachConverterRoundsItsOwnWay) {
    struct Case {
        int iPercent;
        int iRgbin, iPixin, iSat, iPalin;
    };
    const Case acCases[] = {
        {100, 255, 255, 254, 255},
        {50, 127, 127, 127, 128},
        {10, 25, 25, 25, 26},
        {0, 0, 0, 0, 0},
        {-1, -2, -2, -2, -2},
    };
    for (const Case& c : acCases) {
        SCOPED_TRACE(c.iPercent);
        EXPECT_EQ(RgbinAlpha(c.iPercent), c.iRgbin);
        EXPECT_EQ(PixinAlpha(c.iPercent), c.iPixin);
        EXPECT_EQ(SatAlpha(c.iPercent), c.iSat);
        EXPECT_EQ(PalinAlpha(c.iPercent), c.iPalin);
    }
    EXPECT_LT(PalinAlpha(-1.0), 0);
    EXPECT_EQ(PalinAlpha(-0.1), 0);  // -0.255 + 0.5 still gives an alpha channel
}

TEST(ToolAlpha, SatellitePercentagesFoldToAHundred) {
    const int aai[][2] = {{150, 50}, {200, 100}, {101, 1}, {250, 50}, {100, 100}, {-1, -1}, {0, 0}};
    for (const auto& ai : aai) EXPECT_EQ(FoldSatPercent(ai[0]), ai[1]) << ai[0];
    EXPECT_EQ(SatAlpha(FoldSatPercent(250)), 127);
}

TEST(ToolRect, ClipsToThePictureAndRefusesEmptyResults) {
    struct Case {
        Rect in;
        bool bKept;
        Rect out;
    };
    const Case acCases[] = {
        {{10, 20, 100, 50}, true, {10, 20, 100, 50}},
        {{600, 0, 100, 10}, true, {600, 0, 40, 10}},
        {{-5, -5, 20, 20}, true, {0, 0, 15, 15}},
        {{0, 0, 1000, 1000}, true, {0, 0, 640, 480}},
        {{640, 0, 10, 10}, false, {}},
        {{-20, 0, 20, 10}, false, {}},
        {{0, 0, 0, 10}, false, {}},
        {{0, 0, 10, -1}, false, {}},
        {{2147483000, 0, 2000, 10}, false, {}},
    };
    for (const Case& c : acCases) {
        Rect r = c.in;
        SCOPED_TRACE(testing::Message() << c.in.x << "," << c.in.y << "," << c.in.w << "," << c.in.h);
        ASSERT_EQ(ClipRect(r, 640, 480), c.bKept);
        if (!c.bKept) continue;
        EXPECT_EQ(r.x, c.out.x);
        EXPECT_EQ(r.y, c.out.y);
        EXPECT_EQ(r.w, c.out.w);
        EXPECT_EQ(r.h, c.out.h);
    }
}

TEST(ToolNumbers, ListsSplitAtCommas) {
    std::vector<int> ai;
    ASSERT_TRUE(SplitIntegers("0,0,64,32", 4, ai));
    EXPECT_EQ(ai, (std::vector<int>{0, 0, 64, 32}));
    ASSERT_TRUE(SplitIntegers("-1,5,6,7,99", 4, ai));  // a fifth value is ignored
    EXPECT_EQ(ai, (std::vector<int>{-1, 5, 6, 7}));
    for (const char* psz : {"1,2,3", "1,2,x,4", "1,,3,4", "", "1,2,3,4x", "99999999999,1,2,3"})
        EXPECT_FALSE(SplitIntegers(psz, 4, ai)) << psz;

    int i = 0;
    EXPECT_TRUE(ParseInteger("-1", i));
    EXPECT_EQ(i, -1);
    EXPECT_FALSE(ParseInteger("12a", i));
    EXPECT_FALSE(ParseInteger("", i));
}
