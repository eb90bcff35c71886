// The super-sequence builder: field reading, video standards and the
// section rules the end-to-end transcript does not reach.
#include "dispctl/SEQBuilder.h"
#include "dispctl/tests/CtlTestSupport.h"
#include "platform/testsupport/TestSupport.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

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
    EXPECT_EQ(lines, (std::vector<std::string>{wide, Line(100, 0), "S\\n\\&a\\&b&\\x\\10\\y\\100\\z\\w\\v\\u\\\\\n"}));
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

namespace {

// The copy file's text, emptied afterwards.
std::string TakeCopyFile()
{
    const std::string text = imagetest::ReadFile(ctltest::Root() + "/tmp/final.ausq");
    ctltest::WriteFile("/tmp/final.ausq", "");
    return text;
}

}  // namespace

// Page files are named by records: only plain files inside the unit's root
// are read, and a NUL byte or a line without end stops the read.
TEST(SeqBuilder, PageFilesTable)
{
    // A 0600 file outside the root, reached by "..", by a link at the page's
    // name and by a link to its folder.
    imagetest::TempDir outside;
    const std::string secret = outside.File("secret.ausq");
    imagetest::WriteFile(secret, Line(99, 99));
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    const std::string root = ctltest::Root();
    const std::string up = std::string("../../../../../../../../../..") + secret;
    ctltest::WriteFile("/tmp/final.ausq", "");
    ctltest::WriteFile("/pf/ok.ausq", Line(10, 0));
    ASSERT_EQ(::symlink(secret.c_str(), (root + "/pf/link.ausq").c_str()), 0);
    ASSERT_EQ(::symlink(outside.Path().c_str(), (root + "/pf/away").c_str()), 0);
    ASSERT_EQ(::mkfifo((root + "/pf/fifo.ausq").c_str(), 0644), 0);
    ctltest::WriteFile("/pf/nul.ausq", Line(20, 0) + std::string("S\\n\\t\0x\\", 8) + Line(30, 0));
    ctltest::WriteFile("/pf/long.ausq", Line(40, 0) + std::string(SEQBuilder::k_iMaxLine, 'x') + "\n" + Line(50, 0));
    ctltest::WriteFile("/pf/full.ausq", std::string(SEQBuilder::k_iMaxLine - 1, 'y') + "\n");
    struct Case {
        const char* pszPage;
        std::vector<std::string> lines;
        const char* pszLine;  // printed
    };
    const Case cases[] = {
        {"../../../../../../dev/zero", {}, "Error opening file =/pf/../../../../../../dev/zero\n"},
        {up.c_str(), {}, "Permission denied"},
        {"link.ausq", {}, "Too many levels of symbolic links"},
        {"away/secret.ausq", {}, "Permission denied"},
        {"fifo.ausq", {}, "Invalid argument"},
        {"missing.ausq", {}, "No such file or directory"},
        {"nul.ausq", {Line(20, 0)}, "NUL byte in /pf/nul.ausq: the rest of the file is passed over\n"},
        {"long.ausq", {Line(40, 0)}, "Line longer than 2047 characters in /pf/long.ausq"},
        {"full.ausq", {std::string(SEQBuilder::k_iMaxLine - 1, 'y') + "\n"}, "BuildTheList|Command ="},
        {"ok.ausq", {Line(10, 0)}, "BuildTheList|Command ="},
    };
    Put("c_video_standard", "NTSC");
    Put("c_pf_sequence_path", "/pf");
    Put("c_pf_product_num", "1");
    SEQBuilder builder;
    for (const Case& c : cases) {
        Put("c_pf_product_00", c.pszPage);
        builder.Init();
        testing::internal::CaptureStdout();
        const std::vector<std::string> lines = Take(builder.BuildSequence("pf"));
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(lines, c.lines) << c.pszPage;
        EXPECT_NE(printed.find(c.pszLine), std::string::npos) << c.pszPage << ": " << printed;
        const std::string copy = TakeCopyFile();
        EXPECT_EQ(copy.find(Line(99, 99)), std::string::npos) << c.pszPage;
        EXPECT_EQ(copy.find(std::string(100, 'x')), std::string::npos) << c.pszPage;
    }
}

// Section counts are read as the engine's LOAD reads a flavor's slot counts:
// the whole value a number from 0 to 1000 (an empty one 0), the rest
// refused at once; durations no line time can hold leave a page untimed.
TEST(SeqBuilder, CountsAndDurationsTable)
{
    struct Case {
        const char* pszCount;
        const char* pszDuration;
        std::vector<std::string> lines;
        const char* pszLine;  // printed, "" for none
    };
    const Case cases[] = {
        {"2147483647", "1", {}, "c_n_product_num [2147483647] is no number from 0 to 1000\n"},
        {"-1", "1", {}, "c_n_product_num [-1] is no number from 0 to 1000\n"},
        {"many", "1", {}, "c_n_product_num [many] is no number from 0 to 1000\n"},
        {"1 page", "1", {}, "c_n_product_num [1 page] is no number from 0 to 1000\n"},
        {"1001", "1", {}, "c_n_product_num [1001] is no number from 0 to 1000\n"},
        {"", "1", {}, ""},
        {"100", "1", {Line(10, 0)}, ""},
        {"1000", "1", {Line(10, 0)}, ""},
        {"1e3", "1", {Line(10, 0)}, ""},
        {"1.9", "1", {Line(10, 0)}, ""},
        // A length past a day, or below zero, leaves the page untimed.
        {"1", "1e30", {Line(10, 0)}, "c_n_product_duration_00 [1e30] is no number from 0 to 86400: 0 fields\n"},
        {"1", "-5", {Line(10, 0)}, "c_n_product_duration_00 [-5] is no number from 0 to 86400: 0 fields\n"},
        {"1", "0.1", {Line(6, 0)}, ""},
    };
    Put("c_video_standard", "NTSC");
    ctltest::WriteFile("/sq/n.ausq", Line(10, 0));
    Put("c_n_sequence_path", "/sq");
    Put("c_n_product_00", "n.ausq");
    SEQBuilder builder;
    for (const Case& c : cases) {
        Put("c_n_product_num", c.pszCount);
        Put("c_n_product_duration_00", c.pszDuration);
        builder.Init();
        testing::internal::CaptureStdout();
        const std::vector<std::string> lines = Take(builder.BuildSequence("n"));
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(lines, c.lines) << c.pszCount << " " << c.pszDuration;
        if (*c.pszLine != '\0')
            EXPECT_NE(printed.find(c.pszLine), std::string::npos) << c.pszCount << ": " << printed;
        else
            EXPECT_EQ(printed.find("is no number"), std::string::npos) << printed;
    }
}

// The sensor rotation adds sensor pages one after the other until the span
// is filled, continuing where the last call stopped; its lines stay with
// the builder, which frees them (run under valgrind's leak check too).
TEST(SeqBuilder, SensorRotation)
{
    Put("c_video_standard", "NTSC");
    ctltest::WriteFile("/sq/p.ausq", Line(10, 0));
    ctltest::WriteFile("/sq/s0.ausq", Line(100, 0));
    ctltest::WriteFile("/sq/s1.ausq", Line(50, 20));
    Put("c_r_product_num", "1");
    Put("c_r_product_00", "p.ausq");
    Put("c_r_product_duration_00", "0.5");
    Put("c_r_num_sensors", "2");
    Put("c_r_sensor_00", "s0.ausq");
    Put("c_r_sensor_duration_00", "1");  // 60 fields; sensor 01 takes 5 seconds
    Put("c_r_sensor_01", "s1.ausq");
    SEQBuilder builder;
    builder.Init();
    ctltest::WriteFile("/tmp/final.ausq", "");
    // The product page leaves the pages timed by their durations.
    EXPECT_EQ(builder.CreateEVTList("/sq", "r", "product"), 0);
    EXPECT_EQ(builder.CreateEVTList("/sq", "r", 650u), 0);
    const auto page = [](const char* pszName, const std::string& line) {
        return std::string("#filename = /sq/") + pszName + "\n" + line;
    };
    EXPECT_EQ(TakeCopyFile(), page("p.ausq", Line(10, 0)) + page("s0.ausq", Line(60, 0)) +
                                  page("s1.ausq", Line(50, 80)) + page("s0.ausq", Line(60, 360)) +
                                  page("s1.ausq", Line(50, 440)));
    // The next call goes on with sensor 00; a span of 0 takes one page.
    EXPECT_EQ(builder.CreateEVTList("/sq", "r", 0u), 0);
    EXPECT_EQ(TakeCopyFile(), page("s0.ausq", Line(60, 0)));

    // A count past a flavor's slots is held to them, told; the rotation
    // ends at the first sensor that has no record.
    Put("c_r_num_sensors", "2147483647");
    testing::internal::CaptureStdout();
    EXPECT_NE(builder.CreateEVTList("/sq", "r", 10000u), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "c_r_num_sensors [2147483647] is no number from 0 to 1000: 1000 taken"),
              std::string::npos);
    builder.Init();
    Put("c_r_num_sensors", "3");  // sensor 02 has no record: the call ends with its error
    EXPECT_NE(builder.CreateEVTList("/sq", "r", 10000u), 0);
    // A new build frees the lines nobody took over.
    builder.Init();
    EXPECT_EQ(builder.BuildSequence("none"), nullptr);
}
