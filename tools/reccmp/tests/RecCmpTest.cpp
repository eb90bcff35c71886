// Lines of a record text file taken apart into DIF records, and printed back.
#include "tools/reccmp/RecCmp.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct LineCase {
    const char* pszLabel;
    std::string line;
    bool bRecord;
    std::string key;
    int iType;
    int iSegment;
    std::string value;
};

TEST(RecCmpLine, FieldsAreTakenByPosition)
{
    const LineCase cases[] = {
        {"plain", "\"c_site\",3,7,\"Aspen\"", true, "c_site", 3, 7, "Aspen"},
        {"commas in value", "\"k\",0,0,\"a,b,,c\"", true, "k", 0, 0, "a,b,,c"},
        {"quotes inside", "\"k\",0,0,\"say \"hi\"\"", true, "k", 0, 0, "say \"hi\""},
        {"one closing quote only", "\"k\",0,0,\"x\"\"", true, "k", 0, 0, "x\""},
        {"no quotes", "k,1,2,xvalue", true, "k", 1, 2, "value"},
        {"empty value", "\"k\",0,0,\"\"", true, "k", 0, 0, ""},
        {"nothing after third comma", "\"k\",0,0,", true, "k", 0, 0, ""},
        {"quotes out of key", "\"a\"b\"\",0,0,\"v\"", true, "ab", 0, 0, "v"},
        {"negative and wide numbers", "\"k\",-2,70000,\"v\"", true, "k", -2, 4464, "v"},
        {"not a number", "\"k\",x,,\"v\"", true, "k", 0, 0, "v"},
        {"comment", "#\"k\",0,0,\"v\"", false, "", 0, 0, ""},
        {"empty line", "", false, "", 0, 0, ""},
        {"too few fields", "\"k\",0,\"v\"", false, "", 0, 0, ""},
    };
    for (const LineCase& c : cases) {
        DIF record;
        ASSERT_EQ(RecCmp::ParseLine(c.line, record), c.bRecord) << c.pszLabel;
        if (!c.bRecord)
            continue;
        EXPECT_EQ(record.szProductID, c.key) << c.pszLabel;
        EXPECT_EQ(record.iDataType, c.iType) << c.pszLabel;
        EXPECT_EQ(record.iSegment, c.iSegment) << c.pszLabel;
        EXPECT_EQ(record.szData, c.value) << c.pszLabel;
        EXPECT_EQ(record.ulExpirationDate, 0u) << c.pszLabel;
    }
}

TEST(RecCmpLine, OverlongFieldsAreCutToTheRecord)
{
    DIF record;
    const std::string key(80, 'k');
    const std::string value(3000, 'v');
    ASSERT_TRUE(RecCmp::ParseLine("\"" + key + "\",1,2,\"" + value + "\"", record));
    EXPECT_EQ(std::string(record.szProductID), std::string(63, 'k'));
    EXPECT_EQ(std::string(record.szData), std::string(2047, 'v'));
}

TEST(RecCmpLine, PrintedRecordsReadBackUnchanged)
{
    for (const char* pszLine : {"\"c_site\",3,7,\"Aspen, CO\"", "\"k\",-1,0,\"\"", "\"q\",0,0,\"a \"b\" c\""}) {
        DIF record;
        ASSERT_TRUE(RecCmp::ParseLine(pszLine, record));
        EXPECT_EQ(RecCmp::FormatRecord(record), pszLine);
    }
}

TEST(RecCmpList, PrintListShowsPositionKeyAndValue)
{
    RecCmp compare;
    DIF record;
    ASSERT_TRUE(RecCmp::ParseLine("\"a\",0,0,\"1\"", record));
    ASSERT_EQ(compare.AddNode(2, record), 1);
    ASSERT_TRUE(RecCmp::ParseLine("\"b\",0,0,\"two\"", record));
    ASSERT_EQ(compare.AddNode(2, record), 1);
    EXPECT_EQ(compare.Count(1), 0u);
    testing::internal::CaptureStderr();
    compare.PrintList(2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "   0 [a]:[1]\n   1 [b]:[two]\n");
}

}  // namespace
