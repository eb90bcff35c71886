// The drawing frame, the font table, text and clock elements, drawn
// off-screen and checked in the media buffer the frame releases.
#include "engine/render/ClockObject.h"
#include "engine/render/EventList.h"
#include "foundation/fonts/ObjFnt.h"
#include "engine/render/RenderLog.h"
#include "engine/render/TextObject.h"
#include "foundation/fonts/tests/TestFonts.h"
#include "engine/render/tests/TestFrame.h"
#include "foundation/core/VekClock.h"
#include "platform/gfx/VekGLX.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>

namespace {

// m_List is set up with this size and Frame::At indexes with it, so a frame of another size cannot
// be read through Frame. The height also caps a segment image in
// MarginsBeyondTheDrawingRangeAreHeld.
constexpr int k_iW = 640;
constexpr int k_iH = 160;

// Channels are widened from bytes to int, so the matchers compare plain numbers from 0 to 255.
struct Rgba {
    int r, g, b, a;
};

// Pixels of one frame, rows bottom first.
struct Frame {
    std::vector<unsigned char> pixels;
    // Four bytes per pixel and no padding between rows: At(12, 66) reads from byte (66 * 640 + 12)
    // * 4 = 169008. There is no range check, so x must stay below k_iW and y below k_iH.
    Rgba At(int x, int y) const
    {
        const unsigned char* p = &pixels[(static_cast<size_t>(y) * k_iW + static_cast<size_t>(x)) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
    // The limits start inverted, so the first matching pixel sets all four. Without a match count
    // is 0, the minima stay at INT_MAX and the maxima at -1, which makes a bare comparison of
    // edges misleading unless count is checked too.
    struct Box {
        int minX = INT_MAX, minY = INT_MAX, maxX = -1, maxY = -1, count = 0;
    };
    // Scans the whole frame, so separate patches that match end up in one box. The limits are
    // inclusive: the width is maxX - minX + 1.
    Box Find(const std::function<bool(const Rgba&)>& match) const
    {
        Box box;
        for (int y = 0; y < k_iH; ++y)
            for (int x = 0; x < k_iW; ++x)
                if (match(At(x, y))) {
                    box.minX = std::min(box.minX, x);
                    box.maxX = std::max(box.maxX, x);
                    box.minY = std::min(box.minY, y);
                    box.maxY = std::max(box.maxY, y);
                    ++box.count;
                }
        return box;
    }
};

// Rests on the frame's background having alpha 0, which UnknownFontsDrawNothing confirms by
// counting no drawn pixel in an empty frame.
bool Drawn(const Rgba& p) { return p.a > 0; }

// The id and face are copied into fixed arrays and cut to fit, so the caller's strings may go away
// afterwards.
tagFontDefinition FontDef(const char* id, const std::string& face, float width, float height)
{
    tagFontDefinition def;
    snprintf(def.FontID, sizeof def.FontID, "%s", id);
    snprintf(def.FontFace, sizeof def.FontFace, "%s", face.c_str());
    def.Width = width;
    def.Height = height;
    // Full red is the face colour that the tests look for with matchers such as p.r > 200. Green
    // and blue keep the definition's defaults unless a test sets them.
    def.Red = 1.0f;
    return def;
}

// The definition only borrows both pointers, so a string built at run time must outlive its use,
// as many does in WrappingTable. Either pointer may be null: the tests pass a null font id and,
// for a clock, a null text.
tagTextDefinition TextDef(const char* text, const char* fontId, int x, int y, float boundW, float boundH)
{
    tagTextDefinition def;
    def.String = const_cast<char*>(text);
    def.FontID = const_cast<char*>(fontId);
    def.XCoord = x;
    def.YCoord = y;
    def.BoundWidth = boundW;
    def.BoundHeight = boundH;
    return def;
}

// Gives each test its own EventList and publishes it through the global _MainEventList, which
// getFontStringWidth looks fonts up in. Derived fixtures must call this SetUp before they add
// fonts, because the list and the face names are ready only then.
class Render : public ::testing::Test {
protected:
    void SetUp() override
    {
        testfonts::Root();
        m_sBlocks = testfonts::MadeBlocks();
        m_sSans = testfonts::MadeSans();
        // A fatal failure here keeps the test body from running, while TearDown still runs and
        // merely clears the global.
        ASSERT_FALSE(m_sSans.empty());
        // The fourth argument is the number of buffers in the drawing pool; two leave one free
        // while a frame holds the other.
        m_List.Init(k_iW, k_iH, 0, 2, 1);
        _MainEventList = &m_List;
    }
    // The global is cleared before the fixture's members are destroyed, so it does not point at a
    // dead list between tests.
    void TearDown() override { _MainEventList = nullptr; }

    // Draws into a fresh frame and returns the pixels its release hands over.
    Frame Draw(const std::function<void()>& draw)
    {
        Frame frame;
        frame.pixels = testframe::DrawIntoFrame(m_List, draw);
        return frame;
    }

    // ProcessText splits the text into segments and returns 0 on success; DrawText then draws one
    // segment a call and returns 0 while more remain. The call that draws the last one returns
    // nonzero, which ends the empty loop. If ProcessText fails, the frame stays blank.
    Frame DrawText(TextObject& text)
    {
        return Draw([&] {
            if (text.ProcessText() == 0)
                while (text.DrawText() == 0) {
                }
        });
    }

    EventList m_List;
    // Both names are faces without a file suffix; code that talks to the font library directly
    // appends ".mf" for the mesh or ".of" for the outline.
    std::string m_sBlocks;
    std::string m_sSans;
};

// Compares the drawn ink with the width the font library computes for the same string and size, so
// layout and drawing are checked against each other.
TEST_F(Render, TextLandsInsideItsComputedBoxInItsColour)
{
    tagFontDefinition font = FontDef("F1", m_sSans, 40, 40);
    font.Red = 1.0f;
    // Half green comes out near 127 of 255, which is why the face matcher below accepts 121 to
    // 134.
    font.Green = 0.5f;
    ASSERT_EQ(0, m_List.AddFontDefinition(font));
    tagTextDefinition def = TextDef("Cloudy 72", "F1", 30, 70, 500, 60);
    TextObject text(&m_List, def);
    Frame frame = DrawText(text);

    // fontname and fontsetsize set the library's current font and size, which fontstringwidth then
    // reads, so the three calls must stay in this order under one lock.
    FontLock lock;
    fontname((m_sSans + ".of").c_str());
    fontsetsize(40, 40);
    float width = fontstringwidth("Cloudy 72");
    Frame::Box ink = frame.Find(Drawn);
    ASSERT_GT(ink.count, 200);
    EXPECT_GE(ink.minX, 30);
    EXPECT_LE(ink.maxX, 30 + static_cast<int>(width) + 1);
    // The allowance is 40 / 3 = 13 rows by integer division, so ink may reach down to row 57 but
    // no lower.
    EXPECT_GE(ink.minY, 70 - 40 / 3);  // descenders of "y"
    EXPECT_LE(ink.maxY, 70 + 40);
    EXPECT_LT(ink.minY, 70 - 2);  // and "y" does descend
    // Demanding alpha above 250 leaves out the blended edge pixels, so this counts the solid
    // inside of the letters.
    Frame::Box face =
        frame.Find([](const Rgba& p) { return p.a > 250 && p.r > 250 && p.g > 120 && p.g < 135 && p.b < 5; });
    EXPECT_GT(face.count, ink.count / 4);
}

// Draws the same red text with each shadow kind and looks for pixels that only the pass in
// question should give. The shadow colour is green, yet the soft and block rows expect black: the
// glow row is the one that expects the definition's colour.
TEST_F(Render, ShadowKindsDrawTheirPasses)
{
    // The alpha windows tell the passes apart. For kind 4 the face at alpha 0.2 gives 0.2 * 255 =
    // 51, inside the window of 41 to 59.
    struct Case {
        unsigned char kind;
        std::function<bool(const Rgba&)> shadow;
        const char* what;
    } cases[] = {
        {1, [](const Rgba& p) { return p.a > 5 && p.a < 200 && p.r < 10 && p.g < 10; }, "soft: translucent black"},
        {2, [](const Rgba& p) { return p.a > 250 && p.r < 10 && p.g < 10 && p.b < 10; }, "block: opaque black"},
        {3, [](const Rgba& p) { return p.a > 100 && p.g > 200 && p.r < 60; }, "glow: the shadow colour"},
        {4, [](const Rgba& p) { return p.a > 40 && p.a < 60 && p.r > 250; }, "kind 4: face at alpha 0.2"},
        {5, [](const Rgba& p) { return p.a > 5 && p.a < 250 && p.r < 40 && p.g < 40; }, "soft plus block"},
        {6, [](const Rgba& p) { return p.a > 250 && p.r == 212 && p.g == 212 && p.b == 212; }, "kind 6: grey box"},
    };
    for (Case& c : cases) {
        // The table keeps the first definition of an id, so without this purge each later kind
        // would be drawn with the "S" of the first row.
        m_List.PurgeFontTable();
        tagFontDefinition font = FontDef("S", m_sSans, 40, 40);
        font.ShadowFlag = c.kind;
        font.ShadowXOffsetPercent = 8;
        font.ShadowYOffsetPercent = 8;
        font.ShadowGreen = 1.0f;
        font.ShadowAlpha = 1.0f;
        font.ShadowBlur = 6;
        ASSERT_EQ(0, m_List.AddFontDefinition(font));
        tagTextDefinition def = TextDef("HHH", "S", 100, 60, 300, 60);
        TextObject text(&m_List, def);
        Frame frame = DrawText(text);
        // Shadow pixels are black, green or grey, so solid red with almost no green picks out the
        // face alone.
        Frame::Box face = frame.Find([](const Rgba& p) { return p.a > 250 && p.r > 250 && p.g < 5; });
        Frame::Box shadow = frame.Find(c.shadow);
        EXPECT_GT(shadow.count, 50) << c.what;
        // Rows run bottom first, so a smaller minY lies lower on the screen.
        if (c.kind == 2 || c.kind == 5) {
            EXPECT_GT(shadow.maxX, face.maxX) << c.what;  // offset right
            EXPECT_LT(shadow.minY, face.minY) << c.what;  // and down
        }
        if (c.kind == 6) {  // the box spans the bound width from the top of the line down
            // The box starts at XCoord 100 and is 300 wide, so its last column is 100 + 300 - 1 =
            // 399. Its top row is YCoord 60 plus the font height 40, less one: 99.
            EXPECT_EQ(100, shadow.minX);
            EXPECT_EQ(399, shadow.maxX);
            EXPECT_EQ(99, shadow.maxY);
        }
    }
}

// A string goes to GL as one batch where the context allows: its pixels must
// be those of its glyphs drawn one by one, each under its own translation,
// for meshes and outlines, at fractional places and sizes, and over many
// blended passes (as the glow and soft shadows draw), where any difference
// in where a vertex lands would show. Where the state asks more of the
// vertices than place and colour, the string is drawn glyph by glyph.
TEST_F(Render, StringsDrawThePixelsOfTheirGlyphsOneByOne)
{
    // Each row runs state inside the frame before anything is drawn; batched says whether a
    // translation program is expected to be available under that state.
    struct Case {
        const char* file;
        float size;
        std::function<void()> state;
        bool batched;
        const char* what;
    } cases[] = {
        {".mf", 36.0f, [] {}, true, "mesh"},
        {".mf", 17.3f, [] {}, true, "mesh, small odd size"},
        {".of", 36.0f, [] { glEnable(GL_LINE_SMOOTH); glLineWidth(0.8f); }, true, "smooth outline"},
        {".of", 23.7f, [] { glLineWidth(1.0f); }, true, "outline"},
        {".mf", 36.0f, [] { glEnable(GL_TEXTURE_2D); }, false, "mesh, texturing on"},
        {".mf", 36.0f, [] { glEnable(GL_LIGHTING); }, false, "mesh, lighting on"},
    };
    const std::string face = m_sSans;
    // The degree sign is a byte above 127, and the space after it ends the hex escape. A hex digit
    // in that place would be read as part of the escape.
    const char* text = "Humidity 45%  Dew Point 49\xb0 Wq";
    // Draws the same 24 passes either through fontshow or glyph by glyph, with everything else
    // identical, so that the two frames may be compared byte for byte.
    auto passes = [&](const Case& c, bool oneByOne) {
        return Draw([&] {
            // The state has to be set before TranslationProgram is asked, since its answer depends
            // on what is enabled.
            c.state();
            EXPECT_EQ(c.batched, vek::gfx::TranslationProgram() != 0) << c.what;
            // With alpha 0.6 each pass mixes with what lies beneath it, so a small difference in
            // one pass carries into the final colour.
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glColor4f(0.2f, 0.9f, 0.4f, 0.6f);
            FontLock lock;
            // A failed ASSERT leaves only this lambda, not the test. The frame is then blank, and
            // the count of drawn pixels checked below catches that.
            ASSERT_NE(nullptr, fontname((face + c.file).c_str()));
            fontsetsize(c.size, c.size);
            for (int pass = 0; pass < 24; ++pass) {
                glPushMatrix();
                // The passes step through five columns and then move down a row, at fractional
                // places. Pass 13 has 13 % 5 = 3 and 13 / 5 = 2, so it starts at x = 20 + 3 * 0.37
                // = 21.11 and y = 60 - 2 * 0.29 = 59.42.
                glTranslatef(20.0f + 0.37f * static_cast<float>(pass % 5), 60.0f - 0.29f * static_cast<float>(pass / 5),
                             0.0f);
                if (oneByOne) {
                    // Glyph coordinates are in the font's own units; dividing the wanted size by
                    // the font's scale turns them into pixels. drawobjchar is called directly
                    // here, so the test has to apply this scaling itself.
                    const float scale = static_cast<float>(objfnt_cur->scale);
                    glScalef(objfnt_sizex / scale, objfnt_sizey / scale, 0.0f);
                    // Where char is signed, the byte 0xb0 would arrive as -80; the cast in the
                    // call makes it 176.
                    for (const char* ch = text; *ch != 0; ++ch)
                        drawobjchar(objfnt_cur, static_cast<unsigned char>(*ch));
                } else {
                    fontshow(text);
                }
                // Drops the pass's translation, the scaling and whatever the glyphs moved, so the
                // next pass starts from the same matrix.
                glPopMatrix();
            }
        });
    };
    for (const Case& c : cases) {
        const Frame batched = passes(c, false);
        const Frame reference = passes(c, true);
        // Two blank frames would compare equal, so the reference must first be shown to hold ink.
        EXPECT_GT(reference.Find(Drawn).count, 500) << c.what;
        EXPECT_TRUE(batched.pixels == reference.pixels) << c.what;
    }
    for (const char* file : {".mf", ".of"})  // the font cache as the other tests expect it
        fontpurge((face + file).c_str());
}

// With the block font at width 10 each glyph advances 10 pixels, which lets the expected widths be
// counted by hand.
TEST_F(Render, WrappingTable)
{
    tagFontDefinition font = FontDef("B", m_sBlocks, 10, 10);
    ASSERT_EQ(0, m_List.AddFontDefinition(font));
    // The character a line breaks at stays in s_String but adds nothing to s_Width: "aaa bbb " has
    // eight characters and a width of 70. A word too long for the bound gives up single characters
    // of width 0 until the rest fits, here "hij" at 30 within 35. Type 4 cuts after the last glyph
    // that fits instead: three glyphs make 30, a fourth would make 40.
    struct Case {
        const char* text;
        float bound;
        unsigned char type;
        std::vector<std::pair<std::string, int>> segments;  // characters, width
    } cases[] = {
        {"aaa bbb ccc", 75, 0, {{"aaa bbb ", 70}, {"ccc", 30}}},
        {"ab\ncd", 200, 0, {{"ab\n", 20}, {"cd", 20}}},
        {"ab\rcd ef", 200, 0, {{"ab\r", 20}, {"cd ef", 50}}},
        {"abcdefghij", 35, 0, {{"a", 0}, {"b", 0}, {"c", 0}, {"d", 0}, {"e", 0}, {"f", 0}, {"g", 0}, {"hij", 30}}},
        {"abcdefghij", 35, 4, {{"abc", 30}, {"def", 30}, {"ghi", 30}, {"j", 10}}},
        {"abc def", 1000, 0, {{"abc def", 70}}},  // the frame's width bounds too: 640
    };
    for (Case& c : cases) {
        tagTextDefinition def = TextDef(c.text, "B", 0, 100, c.bound, 100);
        def.TextType = c.type;
        TextObject text(&m_List, def);
        ASSERT_EQ(0, text.ProcessText()) << c.text;
        // Must be an ASSERT: the loop below indexes m_StringArray by the expected count and would
        // read segments that were not made.
        ASSERT_EQ(static_cast<int>(c.segments.size()), text.m_StringCount) << c.text;
        for (size_t i = 0; i < c.segments.size(); ++i) {
            EXPECT_EQ(c.segments[i].first, text.m_StringArray[i]->s_String) << c.text << " #" << i;
            EXPECT_EQ(c.segments[i].second, text.m_StringArray[i]->s_Width) << c.text << " #" << i;
            EXPECT_EQ(10, text.m_StringArray[i]->s_Height);
        }
    }
    // Asks for more lines than the segment array holds. ProcessText still returns 0 and the count
    // stops at k_iMaxSegments, so success does not mean that the whole text was taken.
    std::string many;
    for (int i = 0; i < 600; ++i)
        many += "a\n";
    tagTextDefinition def = TextDef(many.c_str(), "B", 0, 100, 100, 100);
    TextObject text(&m_List, def);
    ASSERT_EQ(0, text.ProcessText());
    EXPECT_EQ(k_iMaxSegments, text.m_StringCount);

    // A glyph wider than the box in segment-image mode ends the segmentation.
    tagTextDefinition narrow = TextDef("ab", "B", 0, 100, 5, 100);
    // The bound of 5 is narrower than one 10 pixel glyph. ProcessText reports success with no
    // segment at all, so the count has to be looked at before the first segment is used.
    narrow.TextType = 4;
    TextObject stuck(&m_List, narrow);
    ASSERT_EQ(0, stuck.ProcessText());
    EXPECT_EQ(0, stuck.m_StringCount);
}

// Checks where a line starts for each alignment, and then how far the baseline moves from line to
// line.
TEST_F(Render, AlignmentAndLineSpacingTable)
{
    tagFontDefinition font = FontDef("B", m_sBlocks, 10, 30);
    ASSERT_EQ(0, m_List.AddFontDefinition(font));
    // The text is 200 wide in a bound of 400, which leaves 200 over. Values 0 and 1 start at the
    // left edge, 100; value 3 puts half of the rest in front, giving 200; value 2 puts all of it
    // there, giving 300.
    struct Case {
        unsigned char alignment;
        int left;
    } cases[] = {{1, 100}, {0, 100}, {3, 200}, {2, 300}};
    for (const Case& c : cases) {
        tagTextDefinition def = TextDef("abcdefghijklmnopqrst", "B", 100, 50, 400, 100);  // 200 wide
        def.Alingment = c.alignment;
        TextObject text(&m_List, def);
        Frame frame = DrawText(text);
        // Full-colour pixels: the smoothed outline spills a faint one around.
        Frame::Box ink = frame.Find([](const Rgba& p) { return p.r > 200; });
        EXPECT_EQ(c.left, ink.minX) << int(c.alignment);
        // A block covers 8 of its 10 columns, so the ink is 198 wide: starting at 100, its last
        // column is 297.
        EXPECT_EQ(c.left + 198 - 1, ink.maxX) << int(c.alignment);  // last block ends 2 short of its advance
    }

    tagTextDefinition def = TextDef("a\nb\nc", "B", 10, 100, 400, 20);  // lines beyond the bound height are drawn
    // The margin is added to the line step: 30 + 4 = 34, so the baselines run 100, 66, 32.
    def.VertMargin = 4;
    TextObject text(&m_List, def);
    std::vector<int> baselines;
    Frame frame = Draw([&] {
        ASSERT_EQ(0, text.ProcessText());
        // DrawText moves m_YCoord on to the next line, so the baseline has to be recorded before
        // each call.
        do
            baselines.push_back(text.m_YCoord);
        while (text.DrawText() == 0);
    });
    EXPECT_EQ((std::vector<int>{100, 66, 32}), baselines);
    // The segment's height is 8 above the font height of 30, twice the margin, and so differs from
    // the line step of 34.
    EXPECT_EQ(38, text.m_StringArray[0]->s_Height);
    for (int baseline : {100, 66, 32}) {
        // Column 12 lies inside the first block, which starts at 10 and is 8 wide. The row just
        // below the baseline may carry a faint smoothed edge, so its limit is 150 and not 0.
        EXPECT_GT(frame.At(12, baseline).r, 200) << baseline;
        EXPECT_LT(frame.At(12, baseline - 1).r, 150) << baseline;
    }
}

// A margin that is no number within the drawing range (from a record's
// VMR) is held to it with a message; lines and segment images are then
// laid out without a wrap (the sanitized build ends on one), a segment image
// holding at most the frame's rows.
TEST_F(Render, MarginsBeyondTheDrawingRangeAreHeld)
{
    tagFontDefinition font = FontDef("B", m_sBlocks, 10, 30);
    ASSERT_EQ(0, m_List.AddFontDefinition(font));
    const float inf = std::numeric_limits<float>::infinity();
    // Margins are held to the range of a signed 16-bit number. The next baseline is 100 - 30 -
    // margin, so 32767 gives -32697 and -32768 gives 32838. Not-a-number ends at the lower limit,
    // and its row leaves the number out of the expected message because its printed form can vary.
    struct Case {
        float margin;
        unsigned char type;
        const char* message;
        int secondRow;  // line mode: the second line's row
    } cases[] = {
        {1e30f, 0, "margin 1e+30 lies beyond the drawing range: 32767 taken", 100 - 30 - 32767},
        {-1e30f, 0, "margin -1e+30 lies beyond the drawing range: -32768 taken", 100 - 30 + 32768},
        {inf, 0, "margin inf lies beyond the drawing range: 32767 taken", 100 - 30 - 32767},
        {std::nanf(""), 0, "lies beyond the drawing range: -32768 taken", 100 - 30 + 32768},
        {1e30f, 5, "margin 1e+30 lies beyond the drawing range: 32767 taken", 0},
        {-inf, 5, "margin -inf lies beyond the drawing range: -32768 taken", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.margin) + " type " + std::to_string(c.type));
        tagTextDefinition def = TextDef("a\nb", "B", 10, 100, 400, 100);
        def.VertMargin = c.margin;
        def.TextType = c.type;
        // Capturing starts before the TextObject is built, so the message is found whether
        // building or processing the text prints it.
        testing::internal::CaptureStdout();
        TextObject text(&m_List, def);
        std::vector<int> rows;
        Draw([&] {
            ASSERT_EQ(0, text.ProcessText());
            do
                rows.push_back(text.m_YCoord);
            while (text.DrawText() == 0);
        });
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos, out.find(c.message)) << out;
        if (c.type == 0) {
            // If ProcessText failed inside the lambda, rows is empty; this stops the test before
            // rows[1] is read.
            ASSERT_EQ(2u, rows.size());
            EXPECT_EQ(c.secondRow, rows[1]);
        } else {
            // For segment images only the height's range is checked: from 0 up to the 160 rows of
            // the frame.
            ASSERT_NE(nullptr, text.m_StringArray[0]);
            EXPECT_GE(text.m_StringArray[0]->s_Height, 0);
            EXPECT_LE(text.m_StringArray[0]->s_Height, k_iH);
        }
    }
}

// Reads a saved segment image byte by byte, to show that it holds the background as well as the
// glyphs, and rows beneath the baseline.
TEST_F(Render, SegmentImagesKeepTheirPixelsAndDescenderRows)
{
    tagFontDefinition font = FontDef("B", m_sBlocks, 10, 30);
    ASSERT_EQ(0, m_List.AddFontDefinition(font));
    tagTextDefinition def = TextDef("abcdefghijklmnopqrst", "B", 0, 0, 400, 100);
    def.TextType = 5;
    def.VertMargin = 4;
    def.BackBlue = 1.0f;
    def.BackAlpha = 1.0f;
    TextObject text(&m_List, def);
    // The images are saved while the text is drawn, so it has to be drawn in a frame before
    // GetNextImage has pixels to give.
    DrawText(text);
    ASSERT_EQ(1, text.m_StringCount);
    tagStringStruct* segment = text.GetNextImage();
    ASSERT_NE(nullptr, segment);
    EXPECT_EQ(200, segment->s_Width);
    // The 38 rows that the same font and margin give in AlignmentAndLineSpacingTable, plus 10 more
    // for the saved image.
    EXPECT_EQ(48, segment->s_Height);
    // The image is 200 pixels wide with four bytes each, rows bottom first: row 5, column 1 starts
    // at byte (5 * 200 + 1) * 4 = 4004. Byte 2 of a pixel is blue and byte 0 is red.
    const unsigned char* below = segment->s_ImageData + (5 * 200 + 1) * 4;  // under the baseline: background
    EXPECT_EQ(255, below[2]);
    const unsigned char* glyph = segment->s_ImageData + (15 * 200 + 1) * 4;
    EXPECT_EQ(255, glyph[0]);
    EXPECT_EQ(nullptr, text.GetNextImage());  // end: the cursor starts over
    // The same pointer comes back, so the text object keeps the segment and hands out no copy.
    EXPECT_EQ(segment, text.GetNextImage());
}

TEST_F(Render, ReplacingTheTextDrawsTheFirstSegmentOfTheNewOne)
{
    tagFontDefinition font = FontDef("B", m_sBlocks, 10, 10);
    ASSERT_EQ(0, m_List.AddFontDefinition(font));
    tagTextDefinition def = TextDef("old words here", "B", 20, 50, 400, 50);
    TextObject text(&m_List, def);
    Frame frame = Draw([&] {
        ASSERT_EQ(0, text.ProcessText());
        // The second argument is a length: three characters of "abcdef" are taken. The call splits
        // the new text itself, so no further ProcessText is needed before drawing.
        text.DrawText("abcdef", 3);
    });
    EXPECT_STREQ("abc", text.m_String);
    EXPECT_EQ(1, text.m_StringCount);
    EXPECT_EQ(1, text.m_CurrentLine);
    Frame::Box ink = frame.Find([](const Rgba& p) { return p.r > 200; });
    EXPECT_EQ(20, ink.minX);
    // The third block starts at 20 + 2 * 10 = 40 and covers 8 columns, so the last one is 47.
    EXPECT_EQ(20 + 27, ink.maxX);  // three blocks, 8 of every 10 pixels
}

// Fills the font table to its limit and checks lookup, width measuring and purging on the way.
TEST_F(Render, FontTableKeepsFirstDefinitionsAndAHundredFonts)
{
    tagFontDefinition first = FontDef("Title", m_sBlocks, 12, 12);
    tagFontDefinition second = FontDef("Title", m_sBlocks, 99, 99);
    EXPECT_EQ(0, m_List.AddFontDefinition(first));
    EXPECT_EQ(0, m_List.AddFontDefinition(second));
    // Adding an id again returns 0 like a real addition, but the first definition stays: the width
    // is 12, not 99.
    EXPECT_EQ(12.0f, m_List.GetFontDefinition("Title")->Width);
    // Ids are matched with regard to case.
    EXPECT_EQ(nullptr, m_List.GetFontDefinition("title"));
    // The width comes back in thousandths of a pixel: three glyphs of 12 make 36, returned as
    // 36000.
    EXPECT_EQ(36000, getFontStringWidth("Title", reinterpret_cast<const unsigned char*>("abc")));

    testing::internal::CaptureStdout();
    EXPECT_EQ(0, getFontStringWidth("Nope", reinterpret_cast<const unsigned char*>("abc")));
    EXPECT_EQ("getFontStringWidth| fontID [Nope] not found. returning 0.", testing::internal::GetCapturedStdout());
    // Without a main list the function must return 0 with its own message instead of looking for a
    // font.
    _MainEventList = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, getFontStringWidth("Title", reinterpret_cast<const unsigned char*>("abc")));
    EXPECT_EQ("getFontStringWidth| _MainEventList is NULL. returning 0.", testing::internal::GetCapturedStdout());
    _MainEventList = &m_List;

    // Starts at 1 because "Title" already holds one place. The last addition succeeds only because
    // the repeated "Title" took no place of its own.
    for (int i = 1; i < MAX_FONTS; ++i) {
        std::string id = "F" + std::to_string(i);
        tagFontDefinition def = FontDef(id.c_str(), m_sBlocks, 10, 10);
        EXPECT_EQ(0, m_List.AddFontDefinition(def));
    }
    tagFontDefinition extra = FontDef("OneTooMany", m_sBlocks, 10, 10);
    EXPECT_EQ(-1, m_List.AddFontDefinition(extra));
    // The cache counts files, not definitions: every definition here names the same face, so a
    // full table still shares its two files.
    EXPECT_EQ(2, fontcachecount());  // one face, two files
    m_List.PurgeFontTable();
    EXPECT_EQ(0, m_List.m_CurrentFont);
    EXPECT_EQ(0, fontcachecount());
}

// Covers a face whose files do not exist and a text without a font id. Both must fail in
// ProcessText with 1.
TEST_F(Render, UnknownFontsDrawNothing)
{
    tagFontDefinition font = FontDef("Gone", "/zdn/fonts/Missing", 10, 10);
    m_List.AddFontDefinition(font);
    tagTextDefinition def = TextDef("abc", "Gone", 10, 50, 200, 50);
    TextObject missingFace(&m_List, def);
    tagTextDefinition noId = TextDef("abc", nullptr, 10, 50, 200, 50);
    TextObject withoutId(&m_List, noId);
    EXPECT_EQ(1, missingFace.ProcessText());
    EXPECT_EQ(1, withoutId.ProcessText());
    // DrawText also returns nonzero when there is nothing to draw, so a loop that runs while it
    // returns 0 ends at once.
    EXPECT_EQ(1, missingFace.DrawText());
    Frame frame = DrawText(missingFace);
    EXPECT_EQ(0, frame.Find(Drawn).count);
}

// The clock under a pinned clock (UTC).
time_t g_tNow = 0;
// Reads g_tNow at each call, so a test moves the clock by assigning to it.
time_t PinnedNow() { return g_tNow; }

// struct tm counts years from 1900 and months from 0, so January 2025 becomes 125 and 0. timegm
// reads the fields as UTC whatever TZ says.
time_t Utc(int year, int month, int day, int hour, int minute, int second)
{
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return timegm(&t);
}

// Adds a pinned time and the block font "C" to the Render fixture, so the clock's glyphs depend on
// g_tNow alone.
class ClockRender : public Render {
protected:
    void SetUp() override
    {
        // tzset makes the C library take up the new TZ; local time then equals the UTC times the
        // tests build.
        setenv("TZ", "UTC", 1);
        tzset();
        vek::SetClockHook(PinnedNow);
        // The base SetUp has to come before the font is added: it initialises the list and fills
        // in m_sBlocks.
        Render::SetUp();
        tagFontDefinition font = FontDef("C", m_sBlocks, 10, 20);
        m_List.AddFontDefinition(font);
    }
    void TearDown() override
    {
        vek::SetClockHook(nullptr);
        Render::TearDown();
    }
    // Builds a clock and renders its glyph segments in a frame of their own. Tests then call
    // DrawClock in later frames, so the saved glyphs must outlast the frame they were rendered in.
    std::unique_ptr<ClockObject> Clock(int timeType, int dateType)
    {
        tagTextDefinition def = TextDef("ignored", "C", 100, 80, 300, 40);
        def.ClockTimeType = timeType;
        def.ClockDateType = dateType;
        auto clock = std::make_unique<ClockObject>(&m_List, def);
        Draw([&] { clock->RenderClock(); });
        return clock;
    }
    // Copies the half-open range from "from" up to but not including "to". The entries are glyph
    // numbers: digits stand for themselves, 10 is the colon and k_iClockBlank an empty place.
    static std::vector<int> Positions(const ClockObject& clock, int from, int to)
    {
        return std::vector<int>(clock.m_BuildString + from, clock.m_BuildString + to);
    }
};

TEST_F(ClockRender, GlyphSequencesOfTheTimeFormats)
{
    constexpr int B = k_iClockBlank;
    // Format 1 keeps the leading zero, while format 2 blanks it and counts twelve hours: 21:05:07
    // becomes a blank and 9, with glyph 11 for PM. Both midnight rows show hour 12, since hour 0
    // is written as 12. Format 4 stops after the minutes and leaves the remaining places blank.
    struct Case {
        int type;
        time_t at;
        std::vector<int> positions;  // 0 .. 9
    } cases[] = {
        {1, Utc(2025, 1, 5, 9, 5, 7), {0, 9, 10, 0, 5, 10, 0, 7, 12, 13}},  // AM set, not drawn
        {2, Utc(2025, 1, 5, 21, 5, 7), {B, 9, 10, 0, 5, 10, 0, 7, 11, 13}},
        {2, Utc(2025, 1, 5, 0, 15, 0), {1, 2, 10, 1, 5, 10, 0, 0, 12, 13}},
        {3, Utc(2025, 1, 5, 12, 0, 0), {1, 2, 10, 0, 0, 10, 0, 0, 11, 13}},
        {4, Utc(2025, 1, 5, 0, 30, 0), {1, 2, 10, 3, 0, B, B, B, B, B}},
    };
    for (const Case& c : cases) {
        g_tNow = c.at;
        auto clock = Clock(c.type, 0);
        // After InitTime the next DrawClock reads the system clock, so the row's time is taken up
        // here.
        clock->InitTime();
        Draw([&] { EXPECT_EQ(1, clock->DrawClock()); });
        EXPECT_EQ(c.positions, Positions(*clock, 0, 10)) << "format " << c.type;
    }
}

TEST_F(ClockRender, DateLineAndRightAlignedPixels)
{
    g_tNow = Utc(2025, 1, 5, 9, 5, 7);  // a Sunday
    auto clock = Clock(1, 1);
    // There is one segment per glyph number from 0 to k_iClockBlank, hence the count of one more
    // than the blank.
    ASSERT_EQ(k_iClockBlank + 1, clock->m_StringCount);
    EXPECT_EQ(12, clock->m_StringArray[0]->s_Width);   // advance 10, plus 2
    // Half the advance of 10, plus the same 2 as the other glyphs: 7.
    EXPECT_EQ(7, clock->m_StringArray[10]->s_Width);   // the colon at half width
    EXPECT_EQ(35, clock->m_StringArray[0]->s_Height);  // height + 5, + 10 once saved
    clock->InitTime();
    Frame frame = Draw([&] { clock->DrawClock(); });
    constexpr int B = k_iClockBlank;
    // The date fills the places from 13 on. A day of one digit ends at place 21 = 13 + 8 and one
    // of two digits at 22 = 13 + 9, which matches rotation being 8 here and 9 for the 15th.
    EXPECT_EQ((std::vector<int>{26, 18, 16, B, 29, 27, 16, B, 5, B}), Positions(*clock, 13, 23));
    EXPECT_EQ(8, clock->rotation);

    Frame::Box time = frame.Find([](const Rgba& p) { return p.a > 0 && p.r > 200; });
    // The bound's last column is 100 + 300 - 1 = 399; the ink must end within the last 12 columns,
    // the width of one saved glyph.
    EXPECT_LE(time.maxX, 100 + 300 - 1);
    EXPECT_GT(time.maxX, 100 + 300 - 12);
    // The date line sits below the time line, right-aligned with it.
    Frame::Box low = frame.Find([](const Rgba& p) { return p.a > 0 && p.r > 200; });
    EXPECT_LT(low.minY, 80 - 20);

    g_tNow = Utc(2025, 1, 15, 9, 5, 7);
    auto twoDigits = Clock(1, 1);
    twoDigits->InitTime();
    Draw([&] { twoDigits->DrawClock(); });
    EXPECT_EQ(9, twoDigits->rotation);
    EXPECT_EQ((std::vector<int>{1, 5}), Positions(*twoDigits, 21, 23));
}

// The clock advances its own seconds by counting draws, 30 fields to a second. It reads the system
// clock on the first draw after InitTime and again when the counted hour reaches 24.
TEST_F(ClockRender, CountsFieldsAndReadsTheSystemClockOnlyWhenItMust)
{
    g_tNow = Utc(2025, 1, 5, 23, 59, 58);
    auto clock = Clock(1, 0);
    clock->InitTime();
    testing::internal::CaptureStdout();
    Draw([&] {
        clock->DrawClock();                  // reads 23:59:58
        // Were the clock read while counting, the glyphs below would show 10:00:00 instead of
        // 23:59:58.
        g_tNow = Utc(2025, 1, 5, 10, 0, 0);  // not consulted while counting
        // With the first draw this makes 30 draws in all, and the second has not changed yet; the
        // next draw turns 58 into 59.
        for (int field = 1; field < 30; ++field)
            clock->DrawClock();
        EXPECT_EQ((std::vector<int>{2, 3, 10, 5, 9, 10, 5, 8}), Positions(*clock, 0, 8));
        clock->DrawClock();  // field 30: one second on
        EXPECT_EQ((std::vector<int>{2, 3, 10, 5, 9, 10, 5, 9}), Positions(*clock, 0, 8));
        g_tNow = Utc(2025, 1, 6, 0, 0, 3);
        // Thirty more fields carry 23:59:59 over to 24:00:00. That forces a new read, so the
        // glyphs show the pinned 00:00:03 and not a counted 00:00:00.
        for (int field = 0; field < 30; ++field)
            clock->DrawClock();  // the counted hour reaches 24: read again
        EXPECT_EQ((std::vector<int>{0, 0, 10, 0, 0, 10, 0, 3}), Positions(*clock, 0, 8));
        clock->InitTime();
        g_tNow = Utc(2025, 1, 6, 7, 8, 9);
        clock->DrawClock();
        EXPECT_EQ((std::vector<int>{0, 7, 10, 0, 8, 10, 0, 9}), Positions(*clock, 0, 8));
    });
    // Each read after InitTime is told, unpadded; the re-read at 24 h is not.
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("Init 23:59:58\n")) << out;
    EXPECT_NE(std::string::npos, out.find("Init 7:8:9\n")) << out;
    EXPECT_EQ(std::string::npos, out.find("Init 0:0:3")) << out;
}

// A second RenderClock must replace the glyph segments, not add to them or enlarge them.
TEST_F(ClockRender, RenderedTwiceTheClockStillDrawsItsGlyphs)
{
    g_tNow = Utc(2025, 1, 5, 9, 5, 7);
    auto clock = Clock(1, 0);
    Draw([&] { clock->RenderClock(); });  // the layer is drawn again
    ASSERT_EQ(k_iClockBlank + 1, clock->m_StringCount);
    // The height is 20 + 5, plus 10 for the saved image. Adding the 10 again on the second
    // rendering would give 45.
    EXPECT_EQ(35, clock->m_StringArray[0]->s_Height);  // saved once per rendering
    clock->InitTime();
    Frame frame = Draw([&] { EXPECT_EQ(1, clock->DrawClock()); });
    Frame::Box time = frame.Find([](const Rgba& p) { return p.a > 0 && p.r > 200; });
    EXPECT_LE(time.maxX, 100 + 300 - 1);
    EXPECT_GT(time.maxX, 100 + 300 - 12);
}

TEST_F(ClockRender, WithoutItsFontTheClockDrawsNothing)
{
    tagTextDefinition def = TextDef(nullptr, "NoFont", 100, 80, 300, 40);
    ClockObject clock(&m_List, def);
    testing::internal::CaptureStdout();
    Draw([&] { clock.RenderClock(); });
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find(
                                     "PE|ClockObject::RenderClock|Font Definition NoFont not found."));
    // Returns 0 where a drawn clock returns 1, and is called here with no frame made.
    EXPECT_EQ(0, clock.DrawClock());
}

// The drawing frame.
class DrawingFrame : public ::testing::Test {
protected:
    // The configuration list is shared by the whole process, so the one a test installs must be
    // dropped before the next test makes a frame.
    void TearDown() override { vek::gfx::ResetFBConfigList(); }
};

// Follows one frame from its making to its release, checking pool, GL state and list members at
// each stage.
TEST_F(DrawingFrame, PoolOfAtLeastOneBufferAndFreshFixedStateAfterKillFrame)
{
    EventList list;
    // Asks for a pool of 0 buffers, which is raised to 1 so that a frame can still be made.
    list.Init(64, 32, 0, 0, 1);
    EXPECT_EQ(1, list.m_PoolSize);
    int free = 0;
    dmBufferGetPoolState(list.m_DrawPool, nullptr, &free);
    EXPECT_EQ(1, free);
    EXPECT_EQ(64u * 32u * 4u, dmImageFrameSize(list.m_ImageFormat));

    EXPECT_EQ(True, list.MakeFrame());
    list.SetDrawingFrame();
    EXPECT_TRUE(list.m_GLFeaturesSet);
    EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());  // imaging states skipped cleanly
    GLint alignment = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    // An alignment of 1 lets image rows of any length follow each other without padding; GL's
    // default of 4 would expect each row to start at a multiple of four bytes.
    EXPECT_EQ(1, alignment);
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(64, viewport[2]);
    // KillFrame gives the buffer back to the pool as well as clearing the pointers, so the free
    // count returns to 1.
    list.KillFrame();
    EXPECT_FALSE(list.m_GLFeaturesSet);
    EXPECT_EQ(nullptr, list.m_GLXContext);
    EXPECT_EQ(nullptr, list.m_DrawBuffer);
    dmBufferGetPoolState(list.m_DrawPool, nullptr, &free);
    EXPECT_EQ(1, free);
}

TEST_F(DrawingFrame, ConfigurationChoiceTable)
{
    vek::gfx::FBConfigDesc deep16, flat16, deep24;
    deep16.red = deep16.green = deep16.blue = 5;
    deep16.alpha = 1;
    deep16.depth = 16;
    // Has to follow the lines above, since it copies their colour sizes; the two 16-bit
    // descriptions then differ in depth alone.
    flat16 = deep16;
    flat16.depth = 0;
    deep24.depth = 24;
    // A configuration without a depth buffer is preferred even if it comes second in the list. If
    // there is none, the first one returned is taken with a message, and an empty list gives null.
    struct Case {
        std::vector<vek::gfx::FBConfigDesc> list;
        int colorBits;
        int expectIndex;  // into list; -1 none
        const char* text;
    } cases[] = {
        {{deep16, flat16}, 16, 1, "found GLX_DEPTH_SIZE of 0"},
        {{deep16}, 16, 0, "DEFAULTING to first returned config!!!!"},
        {{deep24}, 24, 0, "Suitable config not found!!!!!!!!!!!!!!"},
        {{}, 24, -1, "PE|GetFBConfig|Could not find an FBConfig for depth.24"},
    };
    EventList list;
    Display* display = XOpenDisplay(nullptr);
    for (const Case& c : cases) {
        vek::gfx::SetFBConfigList(c.list);
        testing::internal::CaptureStdout();
        GLXFBConfigSGIX chosen = list.GetFBConfig(display, c.colorBits);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos, out.find(c.text)) << out;
        if (c.expectIndex < 0) {
            EXPECT_EQ(nullptr, chosen);
            continue;
        }
        ASSERT_NE(nullptr, chosen);
        int depth = -1;
        glXGetFBConfigAttribSGIX(display, chosen, GLX_DEPTH_SIZE, &depth);
        // The three descriptions have the depths 16, 0 and 24, so the depth alone tells which one
        // was chosen.
        EXPECT_EQ(c.list[static_cast<size_t>(c.expectIndex)].depth, depth);
    }
    XCloseDisplay(display);
}

TEST_F(DrawingFrame, SecondMakeFrameReportsTheLeakAndReplacesContextAndBuffer)
{
    std::ostringstream log;
    // The log keeps pointing at this local stream until it is set back to null at the end of the
    // test, which must happen before the stream goes out of scope.
    vek::render::SetErrorLog(&log);
    EventList list;
    // The second MakeFrame takes another buffer while the first is still out, so the pool needs
    // two. With one, the process would end, as the death test shows.
    list.Init(32, 16, 0, 2, 1);
    list.MakeFrame();
    GLXContext firstContext = list.m_GLXContext;
    DMbuffer firstBuffer = list.m_DrawBuffer;
    testing::internal::CaptureStdout();
    list.MakeFrame();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("EventList::MakeFrame| ERROR !!!!!!!!!!!!  m_GLXContext not NULL"));
    EXPECT_NE(std::string::npos, out.find("dmBufferAllocate() m_DrawBuffer is non NULL!    MEMORY LEAK!"));
    EXPECT_NE(std::string::npos, log.str().find("m_GLXContext not NULL\n"));
    EXPECT_NE(std::string::npos, log.str().find("MEMORY LEAK! \n"));
    EXPECT_NE(firstContext, list.m_GLXContext);
    EXPECT_NE(firstBuffer, list.m_DrawBuffer);
    list.KillFrame();
    vek::render::SetErrorLog(nullptr);
}

// Releasing the context keeps the frame, which can be set again; a buffer
// taken from the drawing pool is the caller's until freed.
TEST_F(DrawingFrame, ReleasedContextAndPoolBuffers)
{
    EventList list;
    list.Init(32, 16, 0, 2, 1);
    EXPECT_EQ(True, list.MakeFrame());
    list.SetDrawingFrame();
    EXPECT_EQ(list.m_GLXContext, glXGetCurrentContext());
    // Only the thread's current context is let go; m_GLXContext itself stays, so SetDrawingFrame
    // can make it current again without another MakeFrame.
    list.ReSetDrawingFrame();
    EXPECT_EQ(nullptr, glXGetCurrentContext());
    EXPECT_NE(nullptr, list.m_GLXContext);
    list.SetDrawingFrame();
    EXPECT_EQ(list.m_GLXContext, glXGetCurrentContext());

    int free = 0;
    dmBufferGetPoolState(list.m_DrawPool, nullptr, &free);
    EXPECT_EQ(1, free);
    DMbuffer buffer = list.GetDMBuffer();
    ASSERT_NE(nullptr, buffer);
    EXPECT_NE(list.m_DrawBuffer, buffer);
    dmBufferGetPoolState(list.m_DrawPool, nullptr, &free);
    EXPECT_EQ(0, free);
    EXPECT_EQ(DM_SUCCESS, dmBufferFree(buffer));
    dmBufferGetPoolState(list.m_DrawPool, nullptr, &free);
    // One and not two: the frame still holds its own buffer until KillFrame.
    EXPECT_EQ(1, free);
    list.KillFrame();
}

// Each block runs in a child process that must exit with code 1 and print the message to stderr.
// The patterns accept any line number, so edits to EventList.cpp do not disturb them.
TEST(DrawingFrameDeathTest, FailedSetUpCallsEndTheProcessWithTheirLine)
{
    // The threadsafe style starts the test program anew for each child instead of only forking,
    // which matters when libraries may already have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            EventList list;
            list.Init(32, 16, 0, 1, 1);
            list.MakeFrame();
            list.MakeFrame();  // the one buffer is out
        },
        testing::ExitedWithCode(1),
        "dmBufferAllocate\\(m_DrawPool,&m_DrawBuffer\\) failed in file .*EventList.cpp, line [0-9]+\n");
    // A width of 0 leaves no usable image size, so the process ends within Init, before any frame
    // is made.
    EXPECT_EXIT(
        {
            EventList list;
            list.Init(0, 16, 0, 1, 1);
        },
        testing::ExitedWithCode(1), "dmBufferGetGLPoolParams\\( m_ImageFormat, p \\) failed in file");
    EXPECT_EXIT(
        {
            EventList list;
            list.Init(32, 16, 0, 1, 1);
            list.MakeFrame();
            list.GetDMBuffer();  // the one buffer is the frame's
        },
        testing::ExitedWithCode(1),
        "dmBufferAllocate\\(m_DrawPool,&temp\\) failed in file .*EventList.cpp, line [0-9]+\n");
}

}  // namespace
