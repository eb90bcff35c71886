// The one reading of a transfer's target name, and the names refused.
#include "feed/TransferName.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TransferName, TargetNameFromDescriptions)
{
    struct Case {
        const char* pszText;
        const char* pszName;
        // Index just past the name, or the text's length when there is no name: in "=target.dat
        // checksum=12" the name fills 1 to 10, so it is 11.
        size_t uiEnd;
    };
    const Case cases[] = {
        {"=target.dat checksum=12 modtime=34", "target.dat", 11},
        {"= target.dat", "target.dat", 12},  // blanks after '=' are skipped
        {"==\t/zdn/a.tab;rest", "/zdn/a.tab", 13},
        {"name=x.bin,y", "x.bin", 10},
        {"=x\ny", "x", 2},
        {"no equals sign", "", 14},
        {"=", "", 1},
        {"=   ", "", 4},
    };
    for (const Case& c : cases) {
        // A value no case expects, so an end that was not written fails the test.
        size_t uiEnd = 99;
        EXPECT_EQ(feed::TargetName(c.pszText, &uiEnd), c.pszName) << c.pszText;
        EXPECT_EQ(uiEnd, c.uiEnd) << c.pszText;
    }
}

TEST(TransferName, NumbersAfterTheName)
{
    const std::string text = "=target.dat checksum=12 modtime= 34 ";
    unsigned long ulValue = 0;
    ASSERT_TRUE(feed::DescriptionNumber(text, 11, "checksum=", ulValue));
    EXPECT_EQ(ulValue, 12u);
    ASSERT_TRUE(feed::DescriptionNumber(text, 11, "modtime=", ulValue));
    EXPECT_EQ(ulValue, 34u);
    // The name itself holds the key here; from position 10 only "5" is left to search.
    EXPECT_FALSE(feed::DescriptionNumber("=checksum=5", 10, "checksum=", ulValue)) << "searched behind the name only";
    // The largest 32-bit value must come through whole.
    ASSERT_TRUE(feed::DescriptionNumber("=a checksum=4294967295", 2, "checksum=", ulValue));
    EXPECT_EQ(ulValue, 4294967295u);
}

TEST(TransferName, RefusedNames)
{
    EXPECT_TRUE(feed::IsUsableTargetName("target.dat"));
    EXPECT_TRUE(feed::IsUsableTargetName("/zdn/data/us.tab"));
    // Two dots are refused only as a whole path part; inside a longer part they pass.
    EXPECT_TRUE(feed::IsUsableTargetName("a..b/..c"));
    // 250 characters is the longest name taken; 251 is refused below.
    EXPECT_TRUE(feed::IsUsableTargetName(std::string(250, 'n')));
    const char* pszWhy = nullptr;
    for (const std::string& bad : {std::string(), std::string(251, 'n'), std::string("../x"),
                                   std::string("/zdn/../etc/x"), std::string("a/.."), std::string("a\x01")}) {
        EXPECT_FALSE(feed::IsUsableTargetName(bad, &pszWhy)) << bad;
        EXPECT_NE(pszWhy, nullptr);
    }
}

}  // namespace
