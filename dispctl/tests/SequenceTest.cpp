// The super-sequence builder: field reading, video standards and the
// section rules the end-to-end transcript does not reach.
#include "dispctl/SEQBuilder.h"
#include "dispctl/tests/CtlTestSupport.h"

#include <fstream>
#include <sstream>

using controller::SEQBuilder;
using controller::SeqCommandItem;
using ctltest::Put;

namespace {

// The lines of a built list, freeing it.
std::vector<std::string> Take(SeqCommandItem* pItem)
{
    std::vector<std::string> lines;
    while (pItem != nullptr) {
        SeqCommandItem* pNext = pItem->pNext;
        lines.push_back(pItem->pszCommand);
        controller::FreeSeqCommandItem(pItem);
        pItem = pNext;
    }
    return lines;
}

std::string Line(int iDuration, int iStart)
{
    return "S\\n\\t\\x\\" + std::to_string(iDuration) + "\\y\\" + std::to_string(iStart) + "\\z\\w\\v\\u\\\\\n";
}

}  // namespace

TEST(SeqBuilder, FieldsTable)
{
    struct Case {
        const char* pszText;
        const char* pszField;  // null: no field (output untouched)
        const char* pszRest;   // text at the position reached, null at the end
    };
    const Case cases[] = {
        {"abc\\def", "abc", "\\def"},
        {"\\def\\", "def", "\\"},
        {"\\\\", nullptr, nullptr},
        {"\\&a\\&b\\n\\t\\\\\\7\\q&\\next",
         "a&b\r\t\\\xFF"
         "7",
         "\\next"},
        {"&x\x1B&y&\\z", "x&y", "\\z"},
        {"\x1B\\a\\b", "\\a", "\\b"},
        {"last", "last", nullptr},
    };
    SEQBuilder builder;
    for (const Case& c : cases) {
        char szField[64] = "untouched";
        const char* pszNext = builder.GetNextField(c.pszText, szField, sizeof szField, '\\');
        EXPECT_STREQ(szField, c.pszField != nullptr ? c.pszField : "untouched") << c.pszText;
        if (c.pszRest == nullptr)
            EXPECT_EQ(pszNext, nullptr) << c.pszText;
        else
            EXPECT_STREQ(pszNext, c.pszRest) << c.pszText;
    }
}

TEST(SeqBuilder, VideoStandardsTable)
{
    struct Case {
        const char* pszValue;  // null: no record
        int iStandard;
        int iRate;
    };
    const Case cases[] = {{"PAL", 1, 50},  {"NTSC", 2, 60}, {"SECAMX", 3, 60},
                          {"ntsc", 2, 60}, {"pal", 2, 60},  {nullptr, 2, 60}};
    for (const Case& c : cases) {
        ctltest::PutOrRemove("c_video_standard", c.pszValue);
        SEQBuilder builder;
        EXPECT_EQ(builder.VideoStandard(), c.iStandard) << (c.pszValue ? c.pszValue : "(none)");
        EXPECT_EQ(builder.FieldRate(), c.iRate);
    }
}

TEST(SeqBuilder, UntimedPagesAndMissingRecords)
{
    Put("c_video_standard", "NTSC");
    ctltest::WriteFile("/tmp/final.ausq", "");
    ctltest::WriteFile("/sq/a.ausq", Line(700, 0) + Line(100, 300));
    ctltest::WriteFile("/sq/b.ausq", Line(10, 5));
    Put("c_u_sequence_path", "/sq");
    Put("c_u_product_num", "3");
    Put("c_u_product_00", "a.ausq\n");  // a final line feed is left out
    Put("c_u_product_01", "missing.ausq");
    Put("c_u_product_02", "b.ausq");
    Put("c_u_product_duration_02", "0.5");  // 30 fields: the line (5 to 15) fits
    SEQBuilder builder;
    builder.Init();
    const std::vector<std::string> lines = Take(builder.BuildSequence("u"));
    // No duration for page 00: the next page starts after its latest line (700).
    EXPECT_EQ(lines, (std::vector<std::string>{Line(700, 0), Line(100, 300), Line(10, 705)}));
    std::ifstream copy(ctltest::Root() + "/tmp/final.ausq");
    std::stringstream text;
    text << copy.rdbuf();
    EXPECT_EQ(text.str(), "#This is the super sequence built by vrodov\n#filename = /sq/a.ausq\n" + Line(700, 0) +
                              Line(100, 300) + "#filename = /sq/missing.ausq\n#filename = /sq/b.ausq\n" +
                              Line(10, 705));

    // A build that appends nothing gives no list, also after one that did.
    Put("c_v_sequence_path", "/sq");
    builder.Init();
    EXPECT_EQ(builder.BuildSequence("v"), nullptr);
    builder.Init();
    EXPECT_EQ(builder.BuildSequence("nopath"), nullptr);
    char szFolder[16] = "x";
    builder.GetTheSequencePath("nopath", szFolder, sizeof szFolder);
    EXPECT_STREQ(szFolder, "");
}

TEST(SeqBuilder, RewrittenLinesHoldElevenFields)
{
    Put("c_video_standard", "NTSC");
    // Thirteen fields, the fourth an &-field with escapes.
    const std::string wide = "S\\n\\&a\\&b&\\x\\10\\y\\0\\z\\w\\v\\u\\k\\l\\\\\n";
    ctltest::WriteFile("/sq/w1.ausq", wide + Line(100, 0));
    ctltest::WriteFile("/sq/w2.ausq", wide);
    Put("c_eleven_sequence_path", "/sq");
    Put("c_eleven_product_num", "2");
    Put("c_eleven_product_00", "w1.ausq");
    Put("c_eleven_product_01", "w2.ausq");
    SEQBuilder builder;
    builder.Init();
    const std::vector<std::string> lines = Take(builder.BuildSequence("eleven"));
    // The first page's lines keep their text; the second page's line is
    // shifted to start 100 and cut to eleven fields, the &-field as read.
    EXPECT_EQ(lines, (std::vector<std::string>{wide, Line(100, 0),
                                               "S\\n\\&a\\&b&\\x\\10\\y\\100\\z\\w\\v\\u\\\\\n"}));
}

TEST(SeqBuilder, CopyFileIsNeverFollowedThroughALink)
{
    ctltest::WriteFile("/tmp/victim", "kept");
    const std::string copy = ctltest::Root() + "/tmp/final.ausq";
    std::remove(copy.c_str());
    ASSERT_EQ(::symlink((ctltest::Root() + "/tmp/victim").c_str(), copy.c_str()), 0);
    Put("c_w_sequence_path", "/sq");
    SEQBuilder builder;
    builder.Init();
    EXPECT_EQ(builder.BuildSequence("w"), nullptr);
    std::ifstream victim(ctltest::Root() + "/tmp/victim");
    std::string text;
    std::getline(victim, text);
    EXPECT_EQ(text, "kept");
    std::remove(copy.c_str());
}

namespace {

// The builder opens the record database as the process's table; a root
// without the database's folder gives the failure line.
TEST(SeqBuilder, OpenDifFileReplacesTheProcessTable)
{
    Put("c_open_probe", "kept");
    SEQBuilder builder;
    const std::string root = ctltest::Root();
    testing::internal::CaptureStdout();
    ::setenv("VEK_ROOT", (root + "/nowhere").c_str(), 1);
    const int iMissing = builder.OpenDifFile();
    ::setenv("VEK_ROOT", root.c_str(), 1);
    const int iOpened = builder.OpenDifFile();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(iMissing, -1);
    EXPECT_EQ(iOpened, 0);
    EXPECT_NE(printed.find("VD|SEQBuilder::OpenDifFile|Error in opening File:/zdn/dif/vek_dif\n"), std::string::npos)
        << printed;
    ASSERT_NE(g_pDifTable, nullptr);
    EXPECT_EQ(ctltest::Get("c_open_probe"), "kept");
}

TEST(SeqBuilder, DebugStringForms)
{
    testing::internal::CaptureStdout();
    SEQBuilder::DebugString("VD|one");
    SEQBuilder::DebugString("VD|two = ", "text");
    SEQBuilder::DebugString("VD|three = ", -12);
    SEQBuilder::DebugString("VD|null = ", static_cast<const char*>(nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "VD|one\nVD|two = text\nVD|three = -12\nVD|null = \n");
}

}  // namespace
