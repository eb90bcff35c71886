// The outline-font library as the daemons link it (no GL): files, cache,
// metrics and the support functions.
#include "foundation/fonts/FntFile.h"
#include "foundation/fonts/FntMisc.h"
#include "foundation/fonts/ObjFnt.h"
#include "foundation/fonts/tests/TestFonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

using testfonts::Root;

std::string FontPath(const std::string& name) { return "/zdn/fonts/" + name; }

class FontCache : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Leave the process's cache empty for the next test.
        while (fontcachecount() > 0)
            fontpurge(Names().back().c_str()), Names().pop_back();
    }
    static std::vector<std::string>& Names()
    {
        static std::vector<std::string> s_Names;
        return s_Names;
    }
    objfnt* Load(const std::string& name)
    {
        objfnt* fnt = fontname(name.c_str());
        if (fnt != nullptr && std::find(Names().begin(), Names().end(), name) == Names().end())
            Names().push_back(name);
        return fnt;
    }
};

TEST_F(FontCache, WriterAndReaderAgreeOnEveryField)
{
    Root();
    objfnt* fnt = newobjfnt(PO_TYPE, 40, 44, 500);
    const short square[] = {PO_BGNLOOP, 3, 0, 0, 10, -5, 7, 20, PO_RETENDLOOP};
    addchardata(fnt, 40, square, 9);
    addcharmetrics(fnt, 40, 300, 0);
    addcharmetrics(fnt, 41, 250, 7);  // advance without a program (datalen 0)
    addchardata(fnt, 42, square, 9);
    addcharmetrics(fnt, 42, 111, 0);
    ASSERT_EQ(0, writeobjfnt(vek::CommandLinePath(Root() + FontPath("rt.of")), fnt));
    freeobjfnt(fnt);

    EXPECT_EQ(1, isobjfnt(FontPath("rt.of").c_str()));
    objfnt* back = readobjfnt(FontPath("rt.of").c_str());
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(PO_TYPE, back->type);
    EXPECT_EQ(40, back->charmin);
    EXPECT_EQ(44, back->charmax);
    EXPECT_EQ(5, back->nchars);
    EXPECT_EQ(500, back->scale);
    chardesc* c40 = getchardesc(back, 40);
    EXPECT_EQ(300, c40->movex);
    EXPECT_EQ(0, c40->llx);
    EXPECT_EQ(-5, c40->lly);
    EXPECT_EQ(10, c40->urx);
    EXPECT_EQ(20, c40->ury);
    EXPECT_EQ(0, memcmp(square, c40->data, sizeof square));
    EXPECT_EQ(0, charexists(back, 41));
    EXPECT_EQ(0, hasvertdata(back, 41));  // no vertices: box of 30000
    float dx = 0, dy = 0;
    EXPECT_EQ(1, getcharadvance(back, 41, &dx, &dy));
    EXPECT_EQ(250.0f, dx);
    EXPECT_EQ(7.0f, dy);
    EXPECT_EQ(0, memcmp(square, getcharprog(back, 42), sizeof square));  // follows the empty one
    EXPECT_EQ(0, getcharadvance(back, 45, &dx, &dy));
    EXPECT_EQ(0.0f, dx);
    freeobjfnt(back);
}

// A font is written as a file of its own at the name: a link standing there
// is replaced, and the file it led to keeps its bytes.
TEST_F(FontCache, AWrittenFontReplacesALinkAtItsName)
{
    const std::string kept = Root() + "/kept.txt";
    const std::string name = Root() + FontPath("linked.of");
    std::ofstream(kept) << "not a font";
    ASSERT_EQ(symlink(kept.c_str(), name.c_str()), 0);
    objfnt* fnt = newobjfnt(PO_TYPE, 65, 65, 100);
    ASSERT_EQ(0, writeobjfnt(vek::CommandLinePath(name), fnt));
    freeobjfnt(fnt);
    std::ifstream in(kept);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "not a font");
    struct stat st {};
    ASSERT_EQ(lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(1, isobjfnt(FontPath("linked.of").c_str()));
}

TEST_F(FontCache, BrokenFilesAreRefusedWithoutReadingPastThem)
{
    Root();
    objfnt* fnt = newobjfnt(PO_TYPE, 65, 66, 100);
    const short loop[] = {PO_BGNLOOP, 2, 0, 0, 5, 5, PO_RETENDLOOP};
    addchardata(fnt, 65, loop, 7);
    writeobjfnt(vek::CommandLinePath(Root() + FontPath("whole.of")), fnt);
    freeobjfnt(fnt);
    std::string whole = Root() + FontPath("whole.of");
    std::ifstream in(whole, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});

    auto writeFile = [](const std::string& path, const std::string& data) {
        std::ofstream(path, std::ios::binary) << data;
    };
    writeFile(Root() + FontPath("cut.of"), bytes.substr(0, bytes.size() - 4));
    EXPECT_EQ(nullptr, readobjfnt(FontPath("cut.of").c_str()));
    std::string bad = bytes;
    bad[0] = 0;
    writeFile(Root() + FontPath("magic.of"), bad);
    EXPECT_EQ(nullptr, readobjfnt(FontPath("magic.of").c_str()));
    EXPECT_EQ(0, isobjfnt(FontPath("magic.of").c_str()));
    std::string fewer = bytes;
    fewer[15] = 1;  // one descriptor in the file for a range of two
    writeFile(Root() + FontPath("fewer.of"), fewer.substr(0, 24 + 20) + bytes.substr(24 + 40));
    objfnt* partial = readobjfnt(FontPath("fewer.of").c_str());
    ASSERT_NE(nullptr, partial);
    EXPECT_EQ(2, partial->nchars);
    EXPECT_EQ(1, charexists(partial, 65));
    EXPECT_EQ(0, charexists(partial, 66));
    freeobjfnt(partial);

    // A range wider than a 16-bit count can number (here -10 to 32767) is
    // refused rather than read with too few descriptors for its codes.
    std::string wide = bytes;
    wide[10] = static_cast<char>(0xff);
    wide[11] = static_cast<char>(0xf6);
    wide[12] = 0x7f;
    wide[13] = static_cast<char>(0xff);
    writeFile(Root() + FontPath("wide.of"), wide);
    objfnt* refused = readobjfnt(FontPath("wide.of").c_str());
    EXPECT_EQ(nullptr, refused);
    if (refused != nullptr)
        freeobjfnt(refused);

    // A character program longer than the rest of the file is refused
    // before anything is allocated for it (and its length never wraps).
    for (uint32_t length : {0x7FFFFFFEu, 0x7FFFFFFFu, 0x7FFFFFF0u, 16u}) {
        SCOPED_TRACE(length);
        std::string longer = bytes;
        for (int i = 0; i < 4; ++i)
            longer[24 + 16 + i] = static_cast<char>(length >> (24 - 8 * i));
        writeFile(Root() + FontPath("long.of"), longer);
        testing::internal::CaptureStderr();
        refused = readobjfnt(FontPath("long.of").c_str());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(nullptr, refused);
        if (refused != nullptr)
            freeobjfnt(refused);
        EXPECT_NE(std::string::npos, err.find("readobjfnt: character program of " + std::to_string(length) +
                                              " bytes is longer than the file"))
            << err;
    }

    // Descriptors claimed for the widest range (32767 of them, 20 bytes
    // each) in a file that holds one: refused by the claim, before anything
    // is allocated for the range (the allocation noise says what was).
    std::string claimed = bytes.substr(0, 24 + 20);
    for (auto [offset, value] : {std::pair{10, 0}, std::pair{12, 32766}, std::pair{14, 32767}}) {
        claimed[offset] = static_cast<char>(value >> 8);
        claimed[offset + 1] = static_cast<char>(value & 0xff);
    }
    writeFile(Root() + FontPath("claimed.of"), claimed);
    mallocnoise(1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    refused = readobjfnt(FontPath("claimed.of").c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    mallocnoise(0);
    EXPECT_EQ(nullptr, refused);
    EXPECT_EQ(err, "readobjfnt: file ends in the character descriptors\n");
    EXPECT_EQ(out.find("MALLOC alloc"), std::string::npos) << out;

    // A FIFO, a link or a folder at a font's name is no font, and never
    // waited on.
    std::remove((Root() + FontPath("pipe.of")).c_str());
    ASSERT_EQ(0, mkfifo((Root() + FontPath("pipe.of")).c_str(), 0600));
    std::remove((Root() + FontPath("link.of")).c_str());
    ASSERT_EQ(0, symlink((Root() + FontPath("whole.of")).c_str(), (Root() + FontPath("link.of")).c_str()));
    for (const char* name : {"pipe.of", "link.of", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(nullptr, readobjfnt(FontPath(name).c_str()));
    }
}

TEST_F(FontCache, UnknownFontsFailWithoutEndingTheProcessAndKeepTheCurrentFont)
{
    std::string face = testfonts::MadeBlocks();
    objfnt* blocks = Load(face + ".of");
    ASSERT_NE(nullptr, blocks);
    EXPECT_EQ(nullptr, fontname("/zdn/fonts/NoSuchFace.of"));
    EXPECT_EQ(nullptr, fontname("#NoSuchResource"));
    EXPECT_EQ(blocks, objfnt_cur);
}

TEST_F(FontCache, HoldsEightyFontsAndPurgesByName)
{
    std::string face = testfonts::MadeBlocks();
    // Another spelling of the same file is another cache entry.
    std::vector<std::string> names;
    for (int i = 0; i < k_iMaxCachedFonts; ++i) {
        std::string name = "/zdn/fonts" + std::string(static_cast<size_t>(i) + 1, '/') + "Blocks.of";
        names.push_back(name);
        ASSERT_NE(nullptr, Load(name)) << i;
    }
    EXPECT_EQ(80, fontcachecount());
    objfnt* current = objfnt_cur;
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, fontname((face + ".mf").c_str()));
    EXPECT_EQ("fontname: too many fonts\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ(current, objfnt_cur);
    EXPECT_NE(nullptr, fontname(names[3].c_str()));  // a cached name is still found

    objfnt* first = fontname(names[0].c_str());
    fontname(names[5].c_str());
    fontpurge(names[5].c_str());  // the current one: the first entry becomes current
    EXPECT_EQ(first, objfnt_cur);
    EXPECT_EQ(79, fontcachecount());

    fontmoveto(3, 4);
    fontsetsize(7, 7);
    fontpurge("/zdn/fonts/not-cached.of");
    EXPECT_EQ(0.0f, objfnt_xpos);
    EXPECT_EQ(0.0f, objfnt_ypos);
    EXPECT_EQ(1.0f, objfnt_size);
    EXPECT_EQ(79, fontcachecount());

    for (const std::string& name : names)
        fontpurge(name.c_str());
    Names().clear();
    EXPECT_EQ(0, fontcachecount());
    EXPECT_EQ(nullptr, objfnt_cur);
}

TEST_F(FontCache, StringWidthsSumAdvancesAtTheCurrentSize)
{
    std::string face = testfonts::MadeBlocks();
    fontptr(nullptr);
    EXPECT_EQ(0.0f, fontstringwidth("abc"));  // no current font
    ASSERT_NE(nullptr, Load(face + ".of"));
    fontsetsize(12, 30);
    struct Case {
        const char* text;
        float width;
    } cases[] = {{"", 0}, {"a", 12}, {"ab c", 48}, {"a\tb", 24}, {"a\xe9z", 24}, {"\x7f", 0}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(c.width, fontstringwidth(c.text)) << c.text;
    setFontWidth(5);
    EXPECT_FLOAT_EQ(10, fontstringwidth("xy"));
    // The daemons' build measures and draws nothing.
    EXPECT_EQ(0, fontshow("xy"));
}

TEST_F(FontCache, MadeFontWidthsAgreeWithFreeTypeAdvances)
{
    std::string face = testfonts::MadeSans();
    ASSERT_FALSE(face.empty());
    objfnt* sans = Load(face + ".of");
    ASSERT_NE(nullptr, sans);
    ASSERT_NE(nullptr, Load(face + ".mf"));
    EXPECT_EQ(TM_TYPE, objfnt_cur->type);
    fontname((face + ".of").c_str());
    EXPECT_EQ(PO_TYPE, objfnt_cur->type);

    FT_Library library;
    FT_Face ftFace;
    ASSERT_EQ(0, FT_Init_FreeType(&library));
    ASSERT_EQ(0, FT_New_Face(library, testfonts::k_szDejaVu, 0, &ftFace));
    const float size = 36.0f;
    fontsetsize(size, size);
    for (const char* text : {"Weather 72\xb0", "Partly Cloudy", "WIND NW 15 MPH", "il1|"}) {
        double expected = 0;
        int n = 0;
        for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c, ++n) {
            FT_Load_Char(ftFace, *c, FT_LOAD_NO_SCALE);
            expected += static_cast<double>(ftFace->glyph->advance.x) * size / ftFace->units_per_EM;
        }
        // Each advance is rounded to a whole font unit of the made font.
        EXPECT_NEAR(expected, fontstringwidth(text), n * 0.5 * size / sans->scale) << text;
    }
    FT_Done_Face(ftFace);
    FT_Done_FreeType(library);
}

TEST_F(FontCache, SelectionAndMeasuringUnderTheLockDoNotInterleave)
{
    std::string narrow = testfonts::MadeBlocks("Narrow");
    std::string wide = testfonts::MadeBlocks("Wide");
    ASSERT_NE(nullptr, Load(narrow + ".of"));
    ASSERT_NE(nullptr, Load(wide + ".of"));
    auto measure = [](const std::string& name, float size, int& wrong) {
        for (int i = 0; i < 2000; ++i) {
            FontLock lock;
            fontname(name.c_str());
            fontsetsize(size, size);
            if (fontstringwidth("abcd") != 4 * size)
                ++wrong;
        }
    };
    int wrongA = 0, wrongB = 0;
    std::thread a(measure, narrow + ".of", 5.0f, std::ref(wrongA));
    std::thread b(measure, wide + ".of", 9.0f, std::ref(wrongB));
    a.join();
    b.join();
    EXPECT_EQ(0, wrongA);
    EXPECT_EQ(0, wrongB);
}

TEST(FontSupport, BuffersChunksAndProgressBar)
{
    char* buffer = static_cast<char*>(bufalloc(nullptr, 16));
    EXPECT_EQ(buffer, bufalloc(buffer, 16));
    char* bigger = static_cast<char*>(bufalloc(buffer, 17));
    EXPECT_NE(nullptr, bigger);
    buffree(bigger);

    chunkarena* arena = newchunkalloc(10);  // three words
    void* a = chunkalloc(arena);
    void* b = chunkalloc(arena);
    EXPECT_EQ(static_cast<char*>(a) - 12, static_cast<char*>(b));  // last of the block first
    chunkfree(arena, a);
    EXPECT_EQ(a, chunkalloc(arena));

    // Chunks smaller than a free-list link still each hold one: the free list
    // hands out distinct chunks a pointer apart.
    chunkarena* small = newchunkalloc(1);
    char* first = static_cast<char*>(chunkalloc(small));
    char* second = static_cast<char*>(chunkalloc(small));
    char* third = static_cast<char*>(chunkalloc(small));
    EXPECT_EQ(first - static_cast<std::ptrdiff_t>(sizeof(void*)), second);
    EXPECT_EQ(second - static_cast<std::ptrdiff_t>(sizeof(void*)), third);

    char path[] = "/tmp/vek-bar-XXXXXX";
    int fd = mkstemp(path);
    FILE* out = fdopen(fd, "w+");
    tpercentfile(out);
    tpercentdone(0);
    tpercentdone(50);
    tpercentdone(100);
    tpercentfile(nullptr);
    rewind(out);
    char text[200] = {};
    fread(text, 1, sizeof text - 1, out);
    fclose(out);
    unlink(path);
    EXPECT_EQ("working: [" + std::string(66, '.') + "]\n", std::string(text));

    float w = 400, h = 100;
    fitrect(&w, &h, 200, 200);
    EXPECT_FLOAT_EQ(200, w);
    EXPECT_FLOAT_EQ(50, h);
    char lower[] = "MiXeD";
    strtolower(lower);
    EXPECT_STREQ("mixed", lower);
}

TEST(FontSupport, FilesAndResourceOffsets)
{
    std::string dirA = Root() + "/binA";
    mkdir(dirA.c_str(), 0755);
    std::ofstream(dirA + "/tool") << "#!/bin/sh\n";

    // This test program carries no resource directory: "#" names fail, and a
    // plain open afterwards works on plain offsets.
    EXPECT_EQ(nullptr, res_fopen("#font", "r"));
    FILE* plain = res_fopen("/binA/tool", "r");  // a fixed path: under VEK_ROOT
    ASSERT_NE(nullptr, plain);
    EXPECT_EQ(0, res_fseek(plain, 2, SEEK_SET));
    EXPECT_EQ(2, res_ftell(plain));
    EXPECT_EQ(10, sizeoffile(plain));
    char* all = charfiledata(plain);
    EXPECT_STREQ("#!/bin/sh\n", all);
    myfree(all);
    EXPECT_EQ(0, res_fclose(plain));
    res_reset();
}

// Fonts stored as resources at the end of the program's own file: this test
// program copies itself, appends a font and the resource directory, and runs
// the copy on the ResourceReader case.
void PutBigEndian(std::string& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xff));
}

TEST(FontSupport, FontsAreReadFromResourcesOfTheProgramFile)
{
    std::string face = testfonts::MadeBlocks("Res");
    std::ifstream self("/proc/self/exe", std::ios::binary);
    std::string program((std::istreambuf_iterator<char>(self)), {});
    std::ifstream fontFile(Root() + face + ".of", std::ios::binary);
    std::string font((std::istreambuf_iterator<char>(fontFile)), {});

    std::string copy = program;
    uint32_t offset = static_cast<uint32_t>(copy.size());
    copy += font;
    const char* names[2] = {"blocks.of", "other"};  // entry 1 lies before entry 0
    for (int i = 1; i >= 0; --i) {
        std::string name(names[i]);
        name.resize(32, '\0');
        copy += name;
        PutBigEndian(copy, i == 1 ? 0 : offset);
        PutBigEndian(copy, i == 1 ? 0 : static_cast<uint32_t>(font.size()));
    }
    PutBigEndian(copy, 2);
    for (int i = 0; i < 3; ++i)
        PutBigEndian(copy, 0x5041a100);
    std::string path = Root() + "/resprog";
    std::ofstream(path, std::ios::binary) << copy;
    chmod(path.c_str(), 0755);

    setenv("VEK_RESOURCE_CHILD", "1", 1);
    int status = testfonts::Run({path, "--gtest_filter=FontSupport.ResourceReader"});
    unsetenv("VEK_RESOURCE_CHILD");
    EXPECT_EQ(0, status);
}

TEST(FontSupport, ResourceReader)
{
    if (getenv("VEK_RESOURCE_CHILD") == nullptr)
        GTEST_SKIP() << "runs in a program copy that carries resources";
    objfnt* fnt = readobjfnt("#blocks.of");
    ASSERT_NE(nullptr, fnt);
    EXPECT_EQ(100, fnt->scale);
    EXPECT_EQ(1, charexists(fnt, 'A'));
    freeobjfnt(fnt);
    FILE* res = res_fopen("#blocks.of", "r");
    ASSERT_NE(nullptr, res);
    EXPECT_EQ(0, res_ftell(res));                    // offsets within the resource
    EXPECT_EQ(0, res_fclose(res));                   // the program file stays open
    EXPECT_EQ(nullptr, res_fopen("#missing", "r"));  // fails; the process goes on
    EXPECT_NE(nullptr, res_fopen("#blocks.of", "r"));
    EXPECT_NE(nullptr, fontname("#blocks.of"));
    fontpurge("#blocks.of");
}

}  // namespace
