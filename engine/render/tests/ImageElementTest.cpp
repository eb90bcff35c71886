// The image elements drawn into the off-screen frame and compared, within
// one step, with ImageMagick's decodes of the same files (made by ImageMagick
// and the unit's image tools): every image type, zoom, sub-rectangles, the
// alpha test, blending, filled rectangles, pool choice by size and files
// that cannot be loaded.
#define GL_GLEXT_PROTOTYPES 1
#include "engine/base/MyMalloc.h"
#include "engine/render/EventList.h"
#include "engine/render/RGBAObject.h"
#include "engine/render/SGIObject.h"
#include "engine/render/TIFFObject.h"
#include "engine/render/VEKImageObject.h"
#include "engine/render/tests/TestFrame.h"
#include "platform/testsupport/TestSupport.h"
#include "platform/sgiimage/SgiImage.h"

#include <GL/glext.h>
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace imagetest;

namespace {

// Size of the off-screen frame. The same pair goes to the event list's Init and into the row
// stride of Frame::At and the bounds of Mismatches, and the pool test's full-frame case spells it
// out as 720 x 508, so a change here has to reach that table too.
constexpr int k_iW = 720;
constexpr int k_iH = 508;

// RGBA pixels, rows bottom first.
struct Image {
    // px is expected to hold w * h * 4 bytes. At checks neither range nor size, so an Image built
    // with empty braces has to be filled or resized before a pixel is written through At.
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    const uint8_t* At(int x, int y) const { return &px[(size_t(y) * w + x) * 4]; }
    uint8_t* At(int x, int y) { return &px[(size_t(y) * w + x) * 4]; }
    // The w x h rectangle whose lower-left pixel is (x, y).
    Image Crop(int x, int y, int cw, int ch) const
    {
        // The pixels start empty and grow by one row of cw * 4 bytes per step, which ends at
        // exactly cw * ch * 4. The rectangle must lie inside the picture, since a row running past
        // the right edge would take in the start of the next one.
        Image out{cw, ch, {}};
        for (int r = 0; r < ch; ++r)
            out.px.insert(out.px.end(), At(x, y + r), At(x, y + r) + size_t(cw) * 4);
        return out;
    }
};

// A netpbm picture (top row first; grey, RGB or RGBA) as RGBA rows bottom
// first, alpha 255 where the picture has none.
Image FromPicture(const Picture& p)
{
    // The parentheses make a vector of that many zero bytes, which the loop then overwrites
    // through At.
    Image img{p.iWidth, p.iHeight, std::vector<uint8_t>(size_t(p.iWidth) * p.iHeight * 4)};
    for (int y = 0; y < p.iHeight; ++y)
        for (int x = 0; x < p.iWidth; ++x) {
            // Turns the rows over: in a picture 61 rows high, row 0 (the top) lands in row 60 and
            // row 60 in row 0.
            uint8_t* o = img.At(x, p.iHeight - 1 - y);
            // With fewer than three channels, sample 0 is repeated into red, green and blue, so a
            // grey of 90 becomes (90, 90, 90).
            for (int c = 0; c < 3; ++c)
                o[c] = static_cast<uint8_t>(p.At(x, y, p.iChannels >= 3 ? c : 0));
            o[3] = p.iChannels == 4 ? static_cast<uint8_t>(p.At(x, y, 3)) : 255;
        }
    return img;
}

// A definition that draws the whole file unzoomed at (x, y), with the alpha test off (-1). Tests
// change the fields they are about before building the element; fields not named here are left as
// the type's own construction leaves them.
tagImageDefinition Def(const std::string& file, int type, int x, int y)
{
    tagImageDefinition def;
    snprintf(def.FileName, sizeof def.FileName, "%s", file.c_str());
    def.ImageType = static_cast<unsigned char>(type);
    def.XCoord = x;
    def.YCoord = y;
    def.ZoomX = 1.0f;
    def.ZoomY = 1.0f;
    def.Alpha = -1.0f;
    return def;
}

// The element of the definition's image type, as the layer builder makes it.
std::unique_ptr<RGBAObject> MakeElement(tagImageDefinition& def)
{
    // Type 3, and any number not listed, becomes the raw RGBAObject. The result is deleted through
    // a base pointer, which relies on RGBAObject having a virtual destructor. Callers keep the
    // definition in scope for as long as the element.
    switch (def.ImageType) {
    case 1: return std::make_unique<SGIObject>(nullptr, def);
    case 2: return std::make_unique<TIFFObject>(nullptr, def);
    case 4: return std::make_unique<VEKImageObject>(nullptr, def);
    default: return std::make_unique<RGBAObject>(nullptr, def);
    }
}

// Channels are ints rather than bytes so that differences and blend sums can be taken without
// wrapping.
struct Rgba {
    int r, g, b, a;
};

// Pixels of the frame.
struct Frame {
    // Four bytes per pixel in rows of k_iW, the lowest row first, as in Image, so the two can be
    // compared at equal coordinates.
    std::vector<uint8_t> px;
    Rgba At(int x, int y) const
    {
        const uint8_t* p = &px[(size_t(y) * k_iW + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
    // Pixels that differ from the background colour.
    int CountNot(const Rgba& bg) const
    {
        // The comparison is exact and includes alpha, unlike Near. A pixel drawn in precisely the
        // background's colour is not counted, so tests choose colours that differ from it.
        int n = 0;
        for (size_t i = 0; i < px.size(); i += 4)
            n += px[i] != bg.r || px[i + 1] != bg.g || px[i + 2] != bg.b || px[i + 3] != bg.a;
        return n;
    }
};

// Allows one step of rounding either way: for a wanted 128, the values 127, 128 and 129 pass and
// 126 does not.
bool Near(int got, int want) { return std::abs(got - want) <= 1; }

// The image drawn with its lower-left pixel at (x, y), every other pixel of
// the frame the background: the number of pixels that disagree by more
// than one step, with the first one described.
int Mismatches(const Frame& frame, const Image& want, int x0, int y0, std::string& first, const Rgba& bg = {0, 0, 0, 0})
{
    // The whole frame is walked, not just the image's rectangle, so stray pixels drawn outside it
    // count as errors as well. Parts of the wanted image that fall outside the frame are not
    // looked at.
    int bad = 0;
    for (int y = 0; y < k_iH; ++y)
        for (int x = 0; x < k_iW; ++x) {
            Rgba got = frame.At(x, y);
            Rgba exp = bg;
            // Half-open on both axes: an image 97 wide at x0 = 13 covers columns 13 to 109, and
            // column 110 must already be background.
            bool inside = x >= x0 && x < x0 + want.w && y >= y0 && y < y0 + want.h;
            if (inside) {
                const uint8_t* p = want.At(x - x0, y - y0);
                exp = {p[0], p[1], p[2], p[3]};
            }
            bool same = Near(got.r, exp.r) && Near(got.g, exp.g) && Near(got.b, exp.b) && Near(got.a, exp.a);
            // The count goes up only for a differing pixel, because && skips bad++ otherwise. Its
            // old value is 0 just once, so the text describes the first mismatch in row order from
            // the bottom left; with no mismatch the caller's string is left untouched.
            if (!same && bad++ == 0) {
                char text[160];
                snprintf(text, sizeof text, "at (%d,%d) got %d,%d,%d,%d want %d,%d,%d,%d", x, y, got.r, got.g, got.b,
                         got.a, exp.r, exp.g, exp.b, exp.a);
                first = text;
            }
        }
    return bad;
}

// Shared ground for the tests: helpers write a file with the external tools, have ImageMagick
// decode it into an Image as the wanted result, and draw the engine's element into a frame to
// compare with it. GoogleTest builds a new fixture object for each test, so the directory and
// event list are not carried over.
class ImageElements : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Init gives the event list the frame size before anything is drawn, and the buffer pools
        // exist from here to TearDown, so elements loaded in between may take their pixels from
        // them.
        m_List.Init(k_iW, k_iH, 0, 2, 1);
        CreateBufferPools();
    }
    // The pool test has already destroyed the pools in its body when this runs, so a second call
    // must be harmless.
    void TearDown() override { DestroyBufferPools(); }

    std::string File(const std::string& name) const { return m_Dir.File(name); }

    static void Convert(std::vector<std::string> args)
    {
        // The program name goes in front because RunTool takes a whole argument vector. A failed
        // ASSERT leaves this function alone, not the test that called it; the test goes on,
        // already marked as failed.
        args.insert(args.begin(), "convert");
        ASSERT_EQ(0, RunTool(args));
    }
    // Our image tools end with status 1 on success.
    void Tool(const char* program, const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_EQ(1, RunTool(argv, File("tool.out")));
    }
    // ImageMagick's decode of a file (the arguments before the output).
    Image Decode(std::vector<std::string> args)
    {
        // The result passes through one scratch file, ref.pam, which the next call overwrites;
        // that is why it is read into memory before returning. PAM is used because it can carry
        // alpha. EXPECT is used instead of ASSERT since the function returns a value.
        args.insert(args.begin(), "convert");
        args.insert(args.end(), {"-depth", "8", "pam:" + File("ref.pam")});
        EXPECT_EQ(0, RunTool(args));
        Picture pic;
        EXPECT_TRUE(ReadNetpbm(File("ref.pam"), pic));
        return FromPicture(pic);
    }
    // A netpbm source picture of 1, 3 or 4 channels.
    std::string Source(const std::string& name, int w, int h, int channels, unsigned seed)
    {
        // The extension follows the channel count: PGM holds grey and PPM holds RGB, while four
        // channels need PAM. Two sources with the same name and channel count share a path, so the
        // later one replaces the earlier.
        std::string path = File(name + (channels == 3 ? ".ppm" : channels == 1 ? ".pgm" : ".pam"));
        WriteNetpbm(path, MakeTestPicture(w, h, channels, seed));
        return path;
    }

    // Fixtures: each file with ImageMagick's decode of it.
    struct Fixture {
        // The wanted pixels are in memory by the time a fixture is returned, so its file may be
        // cut or copied afterwards without changing them.
        std::string path;
        Image want;
    };
    // The reference is decoded from the SGI file and not from the source picture, so whatever the
    // conversion did to the pixels is the same on both sides of the comparison.
    Fixture Sgi(const std::string& name, int w, int h, int channels, const char* compression = "None")
    {
        std::string path = File(name + ".sgi");
        Convert({Source(name, w, h, channels, 5), "-compress", compression, path});
        return {path, Decode({path})};
    }
    // The extra arguments stand after the source and before the output path, so ImageMagick
    // applies them to the picture before writing it; this is how the palette case reduces its
    // colours.
    Fixture Tiff(const std::string& name, int w, int h, int channels, std::vector<std::string> extra = {})
    {
        std::string path = File(name + ".tif");
        std::vector<std::string> args{Source(name, w, h, channels, 7), "-compress", "none"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(path);
        Convert(args);
        return {path, Decode({path})};
    }
    // The unit's plain image (RGB or RGBA) made by rgbin from an SGI file,
    // decoded by ImageMagick as raw pixels after the 256-byte header.
    Fixture Vek(const std::string& name, int w, int h, int channels)
    {
        // Only the path of the SGI fixture is used; it is the input rgbin needs.
        std::string sgi = Sgi(name, w, h, channels).path;
        std::string path = File(name + ".vek");
        Tool(VEK_RGBIN, {sgi, path});
        // An ImageMagick size with an offset: 97 x 61 gives 97x61+256, which skips the header
        // before the raw samples begin.
        std::string size = std::to_string(w) + "x" + std::to_string(h) + "+256";
        // The file stores its bottom row first, but ImageMagick takes the first raw row as the
        // top. The flip puts it at the bottom again, and FromPicture then turns it into row 0 of
        // the Image.
        return {path, Decode({"-size", size, "-depth", "8", (channels == 4 ? "rgba:" : "rgb:") + path, "-flip"})};
    }
    // A compressed image made by pixpack from a palette TIFF: ImageMagick's
    // decode of the TIFF, black transparent as pixpack makes it.
    Fixture Vekc3(const std::string& name, int w, int h)
    {
        std::string tif = File(name + ".tif");
        // Reduced to at most 60 colours and stored as a palette TIFF, the input pixpack is given
        // below.
        Convert({Source(name, w, h, 3, 9), "-colors", "60", "-type", "Palette", tif});
        std::string path = File(name + ".vekc3");
        Tool(VEK_PIXPACK, {tif, path, "100"});
        Image want = Decode({tif});
        // Transparency depends on the colour alone: (0, 0, 0) gets alpha 0, while (0, 1, 0) sums
        // to 1 and gets 255. Whatever alpha the TIFF decode gave is overwritten.
        for (size_t i = 0; i < want.px.size(); i += 4)
            want.px[i + 3] = want.px[i] + want.px[i + 1] + want.px[i + 2] == 0 ? 0 : 255;
        return {path, want};
    }

    // An RGBA picture of the colours pixel(x, y) as an SGI file (name.sgi)
    // and, made from it by rgbin, a raw RGBA file (name.rgba).
    void SgiAndRaw(const std::string& name, int w, int h, const std::function<std::array<uint16_t, 4>(int, int)>& pixel)
    {
        // Samples are appended in netpbm order, top row first, so the y given to pixel counts from
        // the top, the reverse of Image. The callers here ignore y.
        Picture pic;
        pic.iWidth = w;
        pic.iHeight = h;
        pic.iChannels = 4;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::array<uint16_t, 4> p = pixel(x, y);
                pic.ausSamples.insert(pic.ausSamples.end(), p.begin(), p.end());
            }
        WriteNetpbm(File(name + ".pam"), pic);
        Convert({File(name + ".pam"), File(name + ".sgi")});
        // The raw file is derived from the SGI file, so a table may switch between element types
        // and still expect the same colours.
        Tool(VEK_RGBIN, {File(name + ".sgi"), File(name + ".rgba")});
    }

    // Background channels are given as 0 to 255 and scaled to the 0 to 1 that OpenGL clear colours
    // use, so 20 becomes about 0.078. GL state checks belong inside the draw callback, where the
    // drawing takes place.
    Frame Draw(const std::function<void()>& draw, const Rgba& bg = {0, 0, 0, 0})
    {
        return {testframe::DrawIntoFrame(m_List, draw, bg.r / 255.0f, bg.g / 255.0f, bg.b / 255.0f, bg.a / 255.0f)};
    }
    // No GetImage call comes first: AddBitMap has to load the pixels by itself, so a test drawing
    // this way covers both loading and drawing.
    Frame DrawElement(RGBAObject& element, const Rgba& bg = {0, 0, 0, 0})
    {
        return Draw([&] { element.AddBitMap(); }, bg);
    }

    // Declared before the event list and therefore destroyed after it, so the directory outlives
    // the list.
    TempDir m_Dir;
    EventList m_List;
};

// Runs each loader over the same odd size, 97 x 61. A three-channel row is then 291 bytes, not a
// multiple of four, so a reader or draw that assumed padded rows would shift the picture and fail
// the comparison.
TEST_F(ImageElements, EveryImageTypeDrawsAsImageMagickDecodesIt)
{
    struct Case {
        const char* what;
        int type;
        // A callable instead of a finished fixture, so a case's files are made only when the loop
        // reaches it.
        std::function<Fixture()> make;
    } cases[] = {
        {"raw RGBA", 3, [&] { return Vek("raw", 97, 61, 4); }},
        {"SGI RGBA", 1, [&] { return Sgi("sgi4", 97, 61, 4); }},
        {"SGI RGB: alpha 255", 1, [&] { return Sgi("sgi3", 97, 61, 3); }},
        {"SGI run-length coded", 1, [&] { return Sgi("sgirle", 97, 61, 4, "RLE"); }},
        {"TIFF RGB", 2, [&] { return Tiff("tif3", 97, 61, 3); }},
        {"TIFF RGBA: alpha ignored", 2,
         [&] {
             // The engine is expected to draw a TIFF opaque even when the file has alpha, so the
             // reference alpha is replaced by 255 while the colours stay as decoded.
             Fixture f = Tiff("tif4", 97, 61, 4);
             for (size_t i = 3; i < f.want.px.size(); i += 4)
                 f.want.px[i] = 255;
             return f;
         }},
        {"TIFF palette", 2,
         [&] {
             return Tiff("tifp", 97, 61, 3, {"-colors", "40", "-type", "Palette"});
         }},
        {"TIFF grey", 2, [&] { return Tiff("tifg", 97, 61, 1); }},
        {"plain RGBA", 4, [&] { return Vek("vek4", 97, 61, 4); }},
        {"plain RGB: alpha 255", 4, [&] { return Vek("vek3", 97, 61, 3); }},
        {"compressed", 4, [&] { return Vekc3("c3", 97, 61); }},
    };
    for (Case& c : cases) {
        Fixture f = c.make();
        // Stops before drawing if the decode did not give the expected picture; an empty reference
        // would otherwise be compared with the frame and give a misleading message.
        ASSERT_EQ(97, f.want.w) << c.what;
        tagImageDefinition def = Def(f.path, c.type, 13, 21);
        std::unique_ptr<RGBAObject> element = MakeElement(def);
        Frame frame = DrawElement(*element);
        std::string first;
        EXPECT_EQ(0, Mismatches(frame, f.want, 13, 21, first)) << c.what << ": " << first;
        EXPECT_EQ(97, element->m_xsize) << c.what;
        EXPECT_EQ(61, element->m_ysize) << c.what;
        // Kill must also clear the pointer, which the pool and failure tests use as the sign that
        // an element holds no pixels.
        element->Kill();
        EXPECT_EQ(nullptr, element->mp_RGBA_FieldArray) << c.what;
    }
}

// Draws a 40 x 30 picture at whole and fractional zooms and predicts the result by nearest source
// pixel, without filtering. Afterwards it checks that one element's zoom does not reach the next.
TEST_F(ImageElements, ZoomTable)
{
    Fixture f = Vek("z", 40, 30, 4);
    struct Case {
        float zx, zy;
    } cases[] = {{2, 2}, {3, 1}, {1, 4}, {1.6f, 1.4f}};  // no pixel centre on a source pixel's edge
    for (const Case& c : cases) {
        tagImageDefinition def = Def(f.path, 3, 10, 20);
        def.ZoomX = c.zx;
        def.ZoomY = c.zy;
        RGBAObject element(nullptr, def);
        Frame frame = DrawElement(element);
        // A pixel whose centre lies in the zoomed footprint of source pixel
        // (i, j) takes its colour.
        Image want{static_cast<int>(std::lround(40 * c.zx)), static_cast<int>(std::lround(30 * c.zy)), {}};
        // The target size is rounded, not truncated, because 1.6f and 1.4f are not exact: 40 x 1.6
        // by 30 x 1.4 is to give 64 x 42.
        want.px.resize(size_t(want.w) * want.h * 4);
        // Maps each target centre back to its source. At zoom 1.6, columns 0 to 3 have centres
        // 0.31, 0.94, 1.56 and 2.19, so they take source columns 0, 0, 1 and 2; the last, 63,
        // gives 39.69 and stays inside the 40 columns.
        for (int y = 0; y < want.h; ++y)
            for (int x = 0; x < want.w; ++x)
                memcpy(want.At(x, y), f.want.At(int((x + 0.5f) / c.zx), int((y + 0.5f) / c.zy)), 4);
        std::string first;
        EXPECT_EQ(0, Mismatches(frame, want, 10, 20, first)) << c.zx << "x" << c.zy << ": " << first;
    }
    // The zoom is set back for what is drawn next.
    tagImageDefinition def = Def(f.path, 3, 10, 20);
    // Both elements are built from this definition with zoom 2. The second then has its own zoom
    // put back to 1 and is moved to y = 300, clear of the first, which ends at row 49.
    def.ZoomX = 2;
    RGBAObject zoomed(nullptr, def);
    RGBAObject plain(nullptr, def);
    plain.m_ZoomX = 1;
    plain.m_DrawY = 300;
    Frame frame = Draw([&] {
        zoomed.AddBitMap();
        plain.AddBitMap();
    });
    // At zoom 1 the second picture covers columns 10 to 49. Had the first one's zoom of 2 stayed
    // in force, it would reach column 89 and column 50 would be drawn.
    EXPECT_EQ(0, frame.At(10 + 40, 300).a);
    EXPECT_NE(0, frame.At(10 + 39, 300).r + frame.At(10 + 39, 300).g + frame.At(10 + 39, 300).a);
}

// Runs the same rectangles over a plain and a packed file, since both forms must be fitted in the
// same way. The fitted size has to show in the pixels as well as in the element's fields.
TEST_F(ImageElements, SubRectanglesAreFittedIntoThePicture)
{
    Fixture plain = Vek("p", 90, 50, 4);
    Fixture packed = Vekc3("c", 90, 50);
    // The axes are fitted separately: a zero extent takes the whole axis from 0, one too large is
    // cut to the picture, and a start that is negative or too far right is moved, keeping the
    // size. For x = 70 and w = 40 in 90 columns, the start becomes 90 - 40 = 50; for y = 40 and h
    // = 30 in 50 rows, it becomes 20.
    struct Case {
        int x, y, w, h;
        int fx, fy, fw, fh;  // what is read and drawn
    } cases[] = {
        {10, 5, 30, 20, 10, 5, 30, 20},   {0, 0, 0, 0, 0, 0, 90, 50},  // zero: the whole picture
        {7, 3, 0, 20, 0, 3, 90, 20},                                   // zero width: all columns
        {70, 40, 40, 30, 50, 20, 40, 30},                              // past the corner: moved inside
        {-5, -5, 20, 10, 0, 0, 20, 10},                                // before the corner
        {0, 0, 1000, 1000, 0, 0, 90, 50},                              // larger than the picture
        {89, 49, 1, 1, 89, 49, 1, 1},
    };
    for (const Fixture* f : {&plain, &packed})
        for (const Case& c : cases) {
            tagImageDefinition def = Def(f->path, 4, 100, 200);
            def.SubXCoord = c.x;
            def.SubYCoord = c.y;
            def.SubWidth = c.w;
            def.SubHeight = c.h;
            VEKImageObject element(nullptr, def);
            Frame frame = DrawElement(element);
            std::string first;
            EXPECT_EQ(0, Mismatches(frame, f->want.Crop(c.fx, c.fy, c.fw, c.fh), 100, 200, first))
                << f->path << " " << c.x << "," << c.y << " " << c.w << "x" << c.h << ": " << first;
            // After drawing, the sub-rectangle fields hold the fitted values, not those asked for,
            // and the element's size equals them.
            EXPECT_EQ(c.fw, element.m_iSubWidth);
            EXPECT_EQ(c.fh, element.m_iSubHeight);
            EXPECT_EQ(c.fw, element.m_xsize);
            EXPECT_EQ(c.fh, element.m_ysize);
            EXPECT_EQ(4, element.m_iDepth);
        }

    // A plain picture larger than the reader's default rectangle (640 x 486)
    // with a zero rectangle is read and drawn whole.
    Fixture big = Vek("big", 700, 500, 3);
    // Placed at the origin because 700 x 500 fits the 720 x 508 frame only with a few pixels to
    // spare.
    tagImageDefinition def = Def(big.path, 4, 0, 0);
    VEKImageObject element(nullptr, def);
    Frame frame = DrawElement(element);
    std::string first;
    EXPECT_EQ(0, Mismatches(frame, big.want, 0, 0, first)) << first;
    // The depth is that of the file, three bytes per pixel, although the pixels are drawn with
    // alpha 255.
    EXPECT_EQ(3, element.m_iDepth);
}

TEST_F(ImageElements, AlphaTestTable)
{
    // Two rows of 256 pixels whose alpha is their column.
    SgiAndRaw("ramp", 256, 2, [](int x, int) { return std::array<uint16_t, 4>{200, 100, 50, uint16_t(x)}; });
    struct Case {
        float alpha;
        // A pixel passes when its alpha is strictly greater than the threshold times 255: 0.4
        // gives 102, so column 103 is the first drawn, and 0.8 gives 204, so column 205 is. At 1.0
        // nothing exceeds 255, written as 256; -1 turns the test off and even alpha 0 is drawn.
        int firstDrawn;                                                          // column
    } cases[] = {{-1.0f, 0}, {0.0f, 1}, {0.4f, 103}, {0.8f, 205}, {1.0f, 256}};  // thresholds of whole steps
    for (int type : {3, 1, 4}) {
        std::string file = File(type == 1 ? "ramp.sgi" : "ramp.rgba");
        for (const Case& c : cases) {
            tagImageDefinition def = Def(file, type, 0, 0);
            def.Alpha = c.alpha;
            std::unique_ptr<RGBAObject> element = MakeElement(def);
            // The check runs inside the callback, right after the draw: AddBitMap must leave the
            // alpha test disabled, or it would also filter whatever is drawn next.
            Frame frame = Draw([&] {
                element->AddBitMap();
                EXPECT_FALSE(glIsEnabled(GL_ALPHA_TEST));
            });
            // Scans from the right, so the last assignment is the leftmost drawn column; 256 stays
            // if no column was drawn.
            int first = 256;
            for (int x = 255; x >= 0; --x)
                if (frame.At(x, 0).r == 200)
                    first = x;
            EXPECT_EQ(c.firstDrawn, first) << "type " << type << " alpha " << c.alpha;
            // Halved because the ramp has two equal rows. Together with the first column this
            // shows there are no gaps: 153 columns drawn from 103 on must fill the rest of the
            // row.
            EXPECT_EQ(256 - c.firstDrawn, frame.CountNot({0, 0, 0, 0}) / 2) << "type " << type << " alpha " << c.alpha;
        }
    }
}

TEST_F(ImageElements, BlendTable)
{
    // A solid colour (200, 40, 100) at alpha 64 over the background (20, 220, 60, 255).
    SgiAndRaw("s", 8, 8, [](int, int) { return std::array<uint16_t, 4>{200, 40, 100, 64}; });
    const Rgba bg{20, 220, 60, 255};
    const int src[4] = {200, 40, 100, 64};
    // Blends with weight f for the source and 1 - f for the background, alpha included. With f =
    // 64 / 255 red is 200 x 0.251 + 20 x 0.749, about 65, and alpha is 64 x 0.251 + 255 x 0.749,
    // about 207. A weight of 1 gives the source unchanged.
    auto mix = [&](double f) {
        const int dst[4] = {bg.r, bg.g, bg.b, bg.a};
        Rgba out;
        // Pointers to the four members let one loop fill them in channel order; all four are
        // written before out is returned.
        int* o[4] = {&out.r, &out.g, &out.b, &out.a};
        for (int c = 0; c < 4; ++c)
            *o[c] = static_cast<int>(std::lround(src[c] * f + dst[c] * (1 - f)));
        return out;
    };
    const Rgba alphaBlend = mix(64 / 255.0), constantBlend = mix(0.25), replaced = mix(1.0);
    struct Case {
        const char* what;
        int type;
        // As the table expects, 1 blends by source alpha and 2 by the constant factor. Other
        // values leave blending as it was found, except that -1 switches it off for the raw
        // element but not for the plain image.
        int blendType;
        bool blendingBefore;  // GL_BLEND with source alpha enabled by what was drawn before
        Rgba want;
    } cases[] = {
        {"1: source alpha", 3, 1, false, alphaBlend},  {"2: constant colour 0.25", 3, 2, false, constantBlend},
        {"-1: blending off", 3, -1, true, replaced},   {"0: left on", 3, 0, true, alphaBlend},
        {"0: left off", 3, 0, false, replaced},        {"7: left on", 1, 7, true, alphaBlend},
        {"SGI 2", 1, 2, false, constantBlend},         {"plain image 1", 4, 1, false, alphaBlend},
        {"plain image 2", 4, 2, false, constantBlend}, {"plain image -1: left on", 4, -1, true, alphaBlend},
    };
    for (const Case& c : cases) {
        tagImageDefinition def = Def(File(c.type == 1 ? "s.sgi" : "s.rgba"), c.type, 30, 40);
        def.BlendType = c.blendType;
        def.BlendFactor = 0.25f;
        std::unique_ptr<RGBAObject> element = MakeElement(def);
        Frame frame = Draw(
            [&] {
                // Leaves the state an earlier element might have left, which the cases marked as
                // left on must pick up.
                if (c.blendingBefore) {
                    glEnable(GL_BLEND);
                    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
                }
                element->AddBitMap();
                // Blending must be off after the draw in all cases, even where it was on
                // beforehand and the element did not enable it itself.
                EXPECT_FALSE(glIsEnabled(GL_BLEND)) << c.what;
            },
            bg);
        // A pixel inside the square, which covers columns 30 to 37 and rows 40 to 47.
        Rgba got = frame.At(33, 44);
        EXPECT_TRUE(Near(got.r, c.want.r) && Near(got.g, c.want.g) && Near(got.b, c.want.b) && Near(got.a, c.want.a))
            << c.what << ": got " << got.r << "," << got.g << "," << got.b << "," << got.a << " want " << c.want.r
            << "," << c.want.g << "," << c.want.b << "," << c.want.a;
        EXPECT_EQ(64, frame.CountNot(bg)) << c.what;  // only the 8 x 8 square changed
    }
}

TEST_F(ImageElements, FilledRectangleTable)
{
    Fixture raw = Vek("f", 20, 10, 4);
    Fixture sgi = Sgi("fs", 20, 10, 3);
    Fixture tif = Tiff("ft", 20, 10, 3);
    struct Case {
        const char* what;
        int type;
        std::string file;
        // Whether this type paints its bounding rectangle: the raw and SGI elements do, even with
        // no file named, while the TIFF and plain image elements ignore the bound.
        bool filled;
        const Image* image;
    } cases[] = {
        {"raw RGBA, no file: the rectangle alone", 3, "", true, nullptr},
        {"SGI, no file: the rectangle alone", 1, "", true, nullptr},
        {"raw RGBA over the rectangle", 3, raw.path, true, &raw.want},
        {"SGI over the rectangle", 1, sgi.path, true, &sgi.want},
        {"TIFF: no rectangle", 2, tif.path, false, &tif.want},
        {"plain image: no rectangle", 4, raw.path, false, &raw.want},
    };
    for (const Case& c : cases) {
        tagImageDefinition def = Def(c.file, c.type, 40, 60);
        def.BoundWidth = 50;
        def.BoundHeight = 30;
        // Green 0.5 is 127.5 in bytes; the wanted 128 with a tolerance of one step accepts
        // rounding in either direction. Blue is not set and is expected to come out as 0.
        def.FillRed = 1.0f;
        def.FillGrn = 0.5f;
        def.FillAlp = 1.0f;
        std::unique_ptr<RGBAObject> element = MakeElement(def);
        Frame frame = DrawElement(*element);
        // Starts as the filled rectangle, or as zeros equal to the background where the type has
        // none, so one comparison serves both kinds of case.
        Image want{50, 30, {}};
        for (int i = 0; i < 50 * 30; ++i)
            want.px.insert(want.px.end(),
                           {uint8_t(c.filled ? 255 : 0), uint8_t(c.filled ? 128 : 0), 0, uint8_t(c.filled ? 255 : 0)});
        // Copies the 20 x 10 picture row by row into the lower-left corner, as the two widths
        // differ. Its alpha is copied too: without blending the picture replaces the fill instead
        // of mixing with it.
        if (c.image != nullptr)
            for (int y = 0; y < c.image->h; ++y)
                memcpy(want.At(0, y), c.image->At(0, y), size_t(c.image->w) * 4);
        std::string first;
        EXPECT_EQ(0, Mismatches(frame, want, 40, 60, first)) << c.what << ": " << first;
    }

    // A translucent fill blends with what lies under it.
    tagImageDefinition def = Def("", 3, 5, 5);
    def.BoundWidth = 4;
    def.BoundHeight = 4;
    def.FillBlu = 1.0f;
    def.FillAlp = 0.5f;
    def.BlendType = 1;
    RGBAObject element(nullptr, def);
    // Half blue over opaque red gives 127.5 for both channels, so 127 to 129 is accepted for each.
    // The pixel (6, 6) lies inside the 4 x 4 rectangle that starts at (5, 5).
    Rgba got = DrawElement(element, {255, 0, 0, 255}).At(6, 6);
    EXPECT_TRUE(Near(got.r, 128) && got.g == 0 && Near(got.b, 128)) << got.r << "," << got.g << "," << got.b;
}

TEST_F(ImageElements, PixelBuffersComeFromThePoolOfTheirSize)
{
    // Raw files of the sizes around the pools' ranges (contents blank).
    auto raw = [&](int w, int h) {
        // A text line of width, height and three more numbers, padded with zero bytes to the fixed
        // 256; the pixels follow directly.
        std::string header = std::to_string(w) + " " + std::to_string(h) + " 4 1 0\n";
        header.resize(256, '\0');
        std::string path = File(std::to_string(w) + "x" + std::to_string(h) + ".rgba");
        WriteFile(path, header + std::string(size_t(w) * h * 4, '\x11'));
        return path;
    };
    // Sizes at and just beyond the pool limits, at four bytes per pixel. In this table the big
    // pool serves 731,520 to 1,463,040 bytes and the medium pool 14,336 to 28,672. Sizes below,
    // between or above go to the heap, such as 65 x 112 with 29,120 bytes.
    struct Case {
        int w, h;
        int32_t source;
    } cases[] = {
        {720, 508, k_iPixelsFromBigPool},  // a full frame
        {720, 254, k_iPixelsFromBigPool},  // one field: 731,520 bytes
        {719, 254, k_iPixelsFromHeap},     // just under a field
        {721, 508, k_iPixelsFromHeap},     // more than a frame
        {60, 60, k_iPixelsFromMedPool},    // 14,400 bytes
        {64, 112, k_iPixelsFromMedPool},   // 28,672 bytes
        {56, 64, k_iPixelsFromMedPool},    // 14,336 bytes
        {59, 60, k_iPixelsFromHeap},       // 14,160 bytes
        {50, 50, k_iPixelsFromHeap},      {65, 112, k_iPixelsFromHeap},
    };
    for (const Case& c : cases) {
        tagImageDefinition def = Def(raw(c.w, c.h), 3, 0, 0);
        RGBAObject element(nullptr, def);
        // A null name makes the element load the file of its definition; nothing is drawn in this
        // test.
        element.GetImage(nullptr);
        ASSERT_NE(nullptr, element.mp_RGBA_FieldArray) << c.w << "x" << c.h;
        EXPECT_EQ(c.source, element.mp_RGBA_FieldArrayMyMalloc) << c.w << "x" << c.h;
        // The last byte of the last pixel shows that the buffer was filled to its end.
        EXPECT_EQ(0x11, element.mp_RGBA_FieldArray[size_t(c.w) * c.h * 4 - 1]);
        MyMalloc* pool = c.source == k_iPixelsFromBigPool   ? my_big_malloc
                         : c.source == k_iPixelsFromMedPool ? my_med_malloc
                                                            : nullptr;
        if (pool != nullptr) {
            // While the element holds its pixels exactly one buffer of that pool is out, and after
            // Kill both pools must have all of theirs free again.
            EXPECT_EQ(pool->BufferCount() - 1, pool->FreeCount());
        }
        element.Kill();
        EXPECT_EQ(nullptr, element.mp_RGBA_FieldArray);
        EXPECT_EQ(my_big_malloc->BufferCount(), my_big_malloc->FreeCount());
        EXPECT_EQ(my_med_malloc->BufferCount(), my_med_malloc->FreeCount());
    }
    EXPECT_EQ(1, my_big_malloc->BufferCount());  // each given back and taken again
    EXPECT_EQ(1, my_med_malloc->BufferCount());

    // SGI frames loaded one after another, as the movie builder does, reuse
    // one medium buffer; the unit's own images always take the heap.
    Fixture a = Sgi("a", 60, 60, 3);
    Fixture b = Sgi("b", 60, 60, 4);
    // The definition names no file; the names are passed to GetImage instead, so one element can
    // load several frames.
    tagImageDefinition def = Def("", 1, 0, 0);
    SGIObject frames(nullptr, def);
    frames.GetImage(a.path.c_str());
    // Kept to see whether the next load gets the same buffer. Between Kill and that load the
    // memory belongs to the pool and must not be read.
    unsigned char* buffer = frames.mp_RGBA_FieldArray;
    EXPECT_EQ(k_iPixelsFromMedPool, frames.mp_RGBA_FieldArrayMyMalloc);
    // An exact comparison, possible because the element keeps its pixels as Image does: RGBA,
    // bottom row first, no padding.
    EXPECT_EQ(0, memcmp(a.want.px.data(), buffer, a.want.px.size()));
    frames.Kill();
    frames.GetImage(b.path.c_str());
    EXPECT_EQ(buffer, frames.mp_RGBA_FieldArray);
    EXPECT_EQ(0, memcmp(b.want.px.data(), buffer, b.want.px.size()));
    // The element takes over the name it was last given.
    EXPECT_EQ(b.path, frames.m_FileName);
    frames.Kill();
    EXPECT_EQ(1, my_med_malloc->FreeCount());

    Fixture vek = Vek("v", 60, 60, 4);
    tagImageDefinition vdef = Def(vek.path, 4, 0, 0);
    VEKImageObject own(nullptr, vdef);
    own.GetImage(nullptr);
    ASSERT_NE(nullptr, own.mp_RGBA_FieldArray);
    // At 14,400 bytes this image would fit the medium pool, so the heap here is the type's choice
    // and not a matter of size.
    EXPECT_EQ(k_iPixelsFromHeap, own.mp_RGBA_FieldArrayMyMalloc);

    // Without the engine's pools every buffer comes from the heap.
    DestroyBufferPools();
    tagImageDefinition fdef = Def(raw(720, 508), 3, 0, 0);
    RGBAObject frame(nullptr, fdef);
    frame.GetImage(nullptr);
    ASSERT_NE(nullptr, frame.mp_RGBA_FieldArray);
    EXPECT_EQ(k_iPixelsFromHeap, frame.mp_RGBA_FieldArrayMyMalloc);
}

TEST_F(ImageElements, FilesThatCannotBeLoadedAreReportedAndDrawNothing)
{
    std::string missing = File("missing.img");
    // One channel, which the SGI loader is to refuse because it accepts three or four.
    Convert({"-size", "8x8", "xc:gray50", "-depth", "8", File("grey.sgi")});
    {
        // ImageMagick writes grey with alpha as four channels: two by our writer.
        IMAGE* image = iopen(open(File("greyalpha.sgi").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), "w",
                             SgiVerbatim(1), 3, 8, 8, 2);
        ASSERT_NE(nullptr, image);
        std::vector<unsigned short> row(8, 128);
        for (unsigned y = 0; y < 8; ++y)
            for (unsigned z = 0; z < 2; ++z)
                ASSERT_EQ(0, putrow(image, row.data(), y, z));
        ASSERT_EQ(0, iclose(image));
    }
    // Reads the two files back to make sure they really have one and two channels; otherwise the
    // refusals below could come from some other cause.
    for (const char* name : {"grey.sgi", "greyalpha.sgi"}) {
        IMAGE* image = iopen(open(File(name).c_str(), O_RDONLY | O_CLOEXEC), "r");
        ASSERT_NE(nullptr, image);
        EXPECT_EQ(std::string(name) == "grey.sgi" ? 1 : 2, image->ZSize());
        iclose(image);
    }
    Fixture tif = Tiff("t", 10, 10, 3);
    std::string zeroHeader = File("zero.rgba");
    // The text is 10 bytes and the padding 246, so the header is complete and 64 bytes of data
    // follow: only the zero size can be at fault.
    WriteFile(zeroHeader, std::string("0 0 4 1 0\n") + std::string(246, '\0') + std::string(64, 'x'));
    std::string hugeHeader = File("huge.rgba");
    // A full 256-byte header (20 + 236) claiming 100000 x 100000 pixels. At four bytes each that
    // is 40,000,000,000 bytes, more than 32 bits can count.
    WriteFile(hugeHeader, std::string("100000 100000 4 1 0\n") + std::string(236, '\0'));
    std::string emptyFile = File("empty.rgba");
    WriteFile(emptyFile, "");
    // Headers that claim more pixels than the file holds: 8192 x 8192 in 257
    // bytes, and a picture cut five rows and ten bytes in.
    std::string claimsMore = File("claims.rgba");
    WriteFile(claimsMore, std::string("8192 8192\n") + std::string(247, '\0'));
    Fixture full = Vek("short", 30, 20, 4);
    std::string shortFile = File("short.rgba");
    // Keeps 256 + 600 + 10 = 866 bytes where 30 x 20 pixels need 2,656, so the data ends in the
    // middle of the sixth row.
    WriteFile(shortFile, ReadFile(full.path).substr(0, 256 + 30 * 4 * 5 + 10));
    Fixture plain = Vek("cut", 30, 20, 4);
    std::string cutPlain = File("cut.vek");
    WriteFile(cutPlain, ReadFile(plain.path).substr(0, 256 + 30 * 4 * 5));
    Fixture packed = Vekc3("cutc", 30, 20);
    std::string cutPacked = File("cutc.vekc3");
    std::string bytes = ReadFile(packed.path);
    // Takes 40 bytes off the end, leaving the start of the file and its header as pixpack wrote
    // them.
    WriteFile(cutPacked, bytes.substr(0, bytes.size() - 40));

    struct Case {
        int type;
        std::string file;
        std::string message;
    } cases[] = {
        {3, missing, "  |RGBAObject::GetImage|Bad image file name: " + missing + ".$\n"},
        {1, missing, "  |SGIObject::GetImage|Bad image file name: " + missing + ".$\n"},
        {2, missing, "PE|GetTIFFImage|Bad Image File name:" + missing + "\n"},
        {4, missing, "VEKImageObject::GetImage() File: " + missing + " is not a VEK image.\n"},
        {1, File("grey.sgi"), "  |SGIObject::GetImage|Not a 3 or 4 byte RGB(A) image: " + File("grey.sgi") + ".$\n"},
        {1, File("greyalpha.sgi"),
         "  |SGIObject::GetImage|Not a 3 or 4 byte RGB(A) image: " + File("greyalpha.sgi") + ".$\n"},
        {4, tif.path, "VEKImageObject::GetImage() File: " + tif.path + " is not a VEK image.\n"},
        {3, zeroHeader, "  |RGBAObject::GetImage|Bad Header Read-" + zeroHeader + ".$\n"},
        {3, hugeHeader, "  |RGBAObject::GetImage|Bad Header Read-" + hugeHeader + ".$\n"},
        {3, emptyFile, "  |RGBAObject::GetImage|Bad Header Read-" + emptyFile + ".$\n"},
        {3, claimsMore, "  |RGBAObject::GetImage|Bad Header Read-" + claimsMore + ".$\n"},
        {3, shortFile, "  |RGBAObject::GetImage|Bad Header Read-" + shortFile + ".$\n"},
        // Shorter than its header says: refused when the file is opened.
        {4, cutPlain, "VEKImageObject::GetImage(): Bad VEK file: " + cutPlain + "\n"},
        {4, cutPacked, "  |VEKImageObject::GetImage|Corrupt for Image file: .$ " + cutPacked + "\n"},
    };
    for (const Case& c : cases) {
        tagImageDefinition def = Def(c.file, c.type, 0, 0);
        std::unique_ptr<RGBAObject> element = MakeElement(def);
        // Capturing starts before the draw because the file is loaded, and the message printed,
        // inside AddBitMap.
        testing::internal::CaptureStdout();
        Frame frame = DrawElement(*element);
        // Pushes text still in the stdio buffer into the capture before it is read.
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        // Looks for the message within the output, so further lines beside it are allowed.
        EXPECT_NE(std::string::npos, out.find(c.message)) << out;
        EXPECT_EQ(0, frame.CountNot({0, 0, 0, 0})) << c.file;
        EXPECT_EQ(nullptr, element->mp_RGBA_FieldArray) << c.file;
    }

    // Under VEK_ROOT a file is named by its system path, and so do the
    // messages: never where the root puts it.
    setenv("VEK_ROOT", m_Dir.Path().c_str(), 1);
    // Cuts the directory off the front of a path: the test directory followed by /t.tif becomes
    // /t.tif, which the loader has to find again beneath VEK_ROOT.
    const auto systemPath = [this](const std::string& file) { return file.substr(m_Dir.Path().size()); };
    const Case rooted[] = {
        {4, systemPath(tif.path), "VEKImageObject::GetImage() File: /t.tif is not a VEK image.\n"},
        {4, systemPath(cutPlain), "VEKImageObject::GetImage(): Bad VEK file: /cut.vek\n"},
        {4, systemPath(cutPacked), "  |VEKImageObject::GetImage|Corrupt for Image file: .$ /cutc.vekc3\n"},
        {2, systemPath(missing), "PE|GetTIFFImage|Bad Image File name:" + systemPath(missing) + "\n"},
    };
    for (const Case& c : rooted) {
        tagImageDefinition def = Def(c.file, c.type, 0, 0);
        std::unique_ptr<RGBAObject> element = MakeElement(def);
        testing::internal::CaptureStdout();
        DrawElement(*element);
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos, out.find(c.message)) << out;
        // The test directory must not appear anywhere in the output, not just be absent from the
        // expected message.
        EXPECT_EQ(std::string::npos, out.find(m_Dir.Path())) << out;
    }
    // The environment belongs to the whole process, so the root is removed before the last case
    // here and before later tests use full paths.
    unsetenv("VEK_ROOT");

    // Nothing named and no bound: nothing drawn, nothing said.
    tagImageDefinition none = Def("", 3, 0, 0);
    RGBAObject empty(nullptr, none);
    testing::internal::CaptureStdout();
    // Drawn while stdout is captured, so that both the frame and the output can be shown to be
    // empty.
    EXPECT_EQ(0, DrawElement(empty).CountNot({0, 0, 0, 0}));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

TEST_F(ImageElements, BlurredPlainImagesAreThreePixelsSmaller)
{
    // Both depths are run because alpha differs: with four channels it is blurred like a colour,
    // with three it stays 255.
    for (int channels : {4, 3}) {
        Fixture f = Vek("b" + std::to_string(channels), 24, 14, channels);
        tagImageDefinition def = Def(f.path, 4, 50, 60);
        def.BlurIt = 1;
        VEKImageObject element(nullptr, def);
        Frame frame = DrawElement(element);
        // Each drawn pixel: the sum of the 4 x 4 block above and right of it, / 18.
        Image want{21, 11, std::vector<uint8_t>(21 * 11 * 4)};
        // A 4 x 4 block needs three more columns and rows, so 24 x 14 leaves 21 x 11; the last
        // block starts at (20, 10) and ends at (23, 13), still inside the picture.
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 21; ++x)
                for (int c = 0; c < 4; ++c) {
                    int sum = 0;
                    for (int n = 0; n < 4; ++n)
                        for (int m = 0; m < 4; ++m)
                            sum += f.want.At(x + m, y + n)[c];
                    // Sixteen samples divided by 18 come out a little darker: a flat 180 gives
                    // 2880 / 18 = 160, and a flat 255 gives 227, so the result fits a byte.
                    want.At(x, y)[c] = c == 3 && channels == 3 ? 255 : static_cast<uint8_t>(std::lround(sum / 18.0));
                }
        std::string first;
        EXPECT_EQ(0, Mismatches(frame, want, 50, 60, first)) << channels << " channels: " << first;
    }
}

TEST_F(ImageElements, SgiFramesDrawInThePixelFormatTheAnimationSets)
{
    Fixture f = Sgi("abgr", 16, 8, 4);
    tagImageDefinition def = Def(f.path, 1, 3, 4);
    SGIObject element(nullptr, def);
    // Set on the finished element, before it is drawn, since the definition is not used to choose
    // the format.
    element.m_PixelFormat = GL_ABGR_EXT;
    Frame frame = DrawElement(element);
    // The buffer's R, G, B, A bytes read as A, B, G, R.
    Image want = f.want;
    // Reverses the four bytes of each pixel: stored as (10, 20, 30, 40), it is drawn with red 40,
    // green 30, blue 20 and alpha 10. Positions do not change.
    for (size_t i = 0; i < want.px.size(); i += 4)
        std::reverse(want.px.begin() + i, want.px.begin() + i + 4);
    std::string first;
    EXPECT_EQ(0, Mismatches(frame, want, 3, 4, first)) << first;
}

}  // namespace
