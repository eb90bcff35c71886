// The alpha rules of the converters, rectangle clipping, the number lists
// and the reading of the command lines.
#include <gtest/gtest.h>

#include "tools/imagetools/ToolCommandLine.h"
#include "tools/imagetools/ToolSupport.h"

using namespace imagetools;

// Pins down the differences between the four conversions. Half of 255 is 127.5, which three of
// them cut to 127 and PalinAlpha rounds to 128, and SatAlpha reaches only 254 at 100 percent. A
// percentage of -1 must stay negative in all four, since the converters read the sign as "no alpha
// channel".
TEST(ToolAlpha, EachConverterRoundsItsOwnWay)
{
    struct Case {
        int iPercent;
        int iRgbin, iPixin, iSat, iPalin;
    };
    const Case acCases[] = {
        {100, 255, 255, 254, 255}, {50, 127, 127, 127, 128}, {10, 25, 25, 25, 26},
        {0, 0, 0, 0, 0},           {-1, -2, -2, -2, -2},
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

// Hundreds are taken off only while the value is above 100, so 200 ends at 100 and not at 0, as a
// plain remainder would give. Negative values pass through, which keeps -1 usable as the mark for
// no alpha.
TEST(ToolAlpha, SatellitePercentagesFoldToAHundred)
{
    const int aai[][2] = {{150, 50}, {200, 100}, {101, 1}, {250, 50}, {100, 100}, {-1, -1}, {0, 0}};
    for (const auto& ai : aai)
        EXPECT_EQ(FoldSatPercent(ai[0]), ai[1]) << ai[0];
    // The two steps in the order the converters use them: 250 folds to 50, and 50 gives 127.
    EXPECT_EQ(SatAlpha(FoldSatPercent(250)), 127);
}

// ClipRect changes the rectangle in place and tells by its result whether anything is left of it.
TEST(ToolRect, ClipsToThePictureAndRefusesEmptyResults)
{
    struct Case {
        Rect in;
        bool bKept;
        Rect out;
    };
    // Against a 640x480 picture, a start of 600 with width 100 keeps 40 columns, and a start of -5
    // with size 20 moves to 0 and keeps 15. A start at 640 or an end at 0 leaves nothing. In the
    // last case the start plus the width is more than an int can hold.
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
        // After a refusal the contents of the rectangle are not checked, so callers should not
        // rely on them.
        if (!c.bKept)
            continue;
        EXPECT_EQ(r.x, c.out.x);
        EXPECT_EQ(r.y, c.out.y);
        EXPECT_EQ(r.w, c.out.w);
        EXPECT_EQ(r.h, c.out.h);
    }
}

TEST(ToolNumbers, ListsSplitAtCommas)
{
    std::vector<int> ai;
    // The same vector is used for both accepted lists, which shows that a second call replaces the
    // old values and does not append to them.
    ASSERT_TRUE(SplitIntegers("0,0,64,32", 4, ai));
    EXPECT_EQ(ai, (std::vector<int>{0, 0, 64, 32}));
    ASSERT_TRUE(SplitIntegers("-1,5,6,7,99", 4, ai));  // a fifth value is ignored
    EXPECT_EQ(ai, (std::vector<int>{-1, 5, 6, 7}));
    // In turn: too few values, a word that is no number, an empty field, an empty text, trailing
    // characters and a number too large for an int.
    for (const char* psz : {"1,2,3", "1,2,x,4", "1,,3,4", "", "1,2,3,4x", "99999999999,1,2,3"})
        EXPECT_FALSE(SplitIntegers(psz, 4, ai)) << psz;

    int i = 0;
    EXPECT_TRUE(ParseInteger("-1", i));
    EXPECT_EQ(i, -1);
    EXPECT_FALSE(ParseInteger("12a", i));
    EXPECT_FALSE(ParseInteger("", i));
}

namespace {

// Reads words as a command line of the program "tool". The words stay the
// caller's, as a program's arguments stay its own: the texts read point into
// them.
bool ReadLine(ToolCommandLine& line, std::vector<std::string>& words)
{
    // This changes the caller's vector, so a test that still needs its words unchanged passes a
    // copy.
    words.insert(words.begin(), "tool");
    // The pointers are collected after the insertion, because inserting can move the strings and
    // leave earlier pointers dangling.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    // As for a real main, a null pointer follows the last argument and is not included in the
    // count.
    argv.push_back(nullptr);
    return line.Read(static_cast<int>(words.size()), argv.data());
}

}  // namespace

// Optional arguments are taken from left to right, and an argument that is present but malformed
// makes the whole line fail. The flag can already be true on a refused line: with three of the
// four cut values given, the percentage has been read before the group fails.
TEST(ToolCommandLine, PositionalArguments)
{
    struct Case {
        std::vector<std::string> words;
        bool bRead;
        bool bPercent;
        size_t nCut;
    };
    const Case acCases[] = {
        {{"in", "out"}, true, false, 0},
        {{"in", "out", "50"}, true, true, 0},
        {{"in", "out", "50", "1", "2", "3", "4"}, true, true, 4},
        {{"in"}, false, false, 0},
        {{"in", "out", "x"}, false, false, 0},
        {{"in", "out", "50", "1", "2", "3"}, false, true, 0},            // a group is all or nothing
        {{"in", "out", "50", "1", "2", "3", "4", "5"}, false, true, 4},  // nothing more
    };
    for (const Case& c : acCases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        const char* pszIn = nullptr;
        std::string strOut;
        int iPercent = -1;
        // Starts as true so that a false afterwards proves that Read cleared it, even on lines it
        // refuses.
        bool bPercent = true;
        std::vector<int> aiCut;
        ToolCommandLine line("usage\n");
        line.Text(pszIn).Text(strOut).Optional().Integer(iPercent, &bPercent).Integers(4, aiCut).NothingMore();
        // The copy must live as long as the checks below, because pszIn points into its text.
        std::vector<std::string> words = c.words;
        EXPECT_EQ(ReadLine(line, words), c.bRead);
        EXPECT_EQ(bPercent, c.bPercent);
        if (c.bRead) {
            EXPECT_STREQ(pszIn, "in");
            EXPECT_EQ(strOut, "out");
            EXPECT_EQ(iPercent, c.bPercent ? 50 : -1);
            EXPECT_EQ(aiCut.size(), c.nCut);
        }
    }
}

// Required applies to the option named just before it, here -o. Two words fail the minimum of
// four, whereas "-i a -v -v" passes that count and fails only because -o is absent.
TEST(ToolCommandLine, Options)
{
    struct Case {
        std::vector<std::string> words;
        bool bRead;
    };
    const Case acCases[] = {
        {{"-i", "a", "-o", "b"}, true},
        {{"-o", "b", "-i", "a", "-a", "2.5", "-s", "1,2,3,4", "-v"}, true},
        {{"-i", "a"}, false},                          // fewer words than needed
        {{"-i", "a", "-v", "-v"}, false},              // -o is required
        {{"-i", "a", "-o", "b", "-z"}, false},         // unknown letter
        {{"-i", "a", "-o", "b", "-a", "2x"}, false},   // the whole value is the number
        {{"-i", "a", "-o", "b", "-s", "1,2"}, false},  // four numbers
        {{"-i", "a", "-o"}, false},                    // a value is missing
    };
    // getopt keeps its scan position in global variables, so a position left over from one line
    // could make the next start in the wrong place.
    for (int iPass = 0; iPass < 2; ++iPass) {  // a line reads the same the second time
        for (const Case& c : acCases) {
            SCOPED_TRACE(testing::PrintToString(c.words));
            std::string strIn, strOut;
            double dPercent = -1;
            std::vector<int> aiCut;
            bool bVerbose = false;
            ToolCommandLine line("usage\n");
            line.AtLeast(4)
                .Option('i', strIn)
                .Option('o', strOut)
                .Required()
                .Option('a', dPercent)
                .Option('s', 4, aiCut)
                .Flag('v', bVerbose);
            testing::internal::CaptureStderr();  // getopt's own complaints
            std::vector<std::string> words = c.words;
            EXPECT_EQ(ReadLine(line, words), c.bRead);
            testing::internal::GetCapturedStderr();
            if (c.bRead) {
                EXPECT_EQ(strIn, "a");
                EXPECT_EQ(strOut, "b");
                // The accepted lines have four or nine words, and only the longer one carries -v
                // and -a, so the word count tells which values to expect. It is taken from the
                // case itself, without the added program name.
                EXPECT_EQ(bVerbose, c.words.size() > 4);
                EXPECT_EQ(dPercent, c.words.size() > 4 ? 2.5 : -1);
            }
        }
    }
}

// Read is called first because it is what receives the program name that Usage prints; its result
// does not matter here.
TEST(ToolCommandLine, UsageNamesTheProgramOnItsStream)
{
    ToolCommandLine onOutput("Usage: %s: in out [%Alpha]\n");
    std::vector<std::string> noWords;
    ReadLine(onOutput, noWords);
    testing::internal::CaptureStdout();
    EXPECT_EQ(onOutput.Usage(), k_iStatusFailed);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Usage: tool: in out [%Alpha]\n");

    // This text has no %s and must come out unchanged. Both streams are captured, to show that
    // nothing goes to standard output when the error stream is chosen.
    ToolCommandLine onError("usage: cmd [-i in]\n", ToolCommandLine::k_eUsageOnError);
    std::vector<std::string> moreNoWords;
    ReadLine(onError, moreNoWords);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    onError.Usage();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "usage: cmd [-i in]\n");
}
