// Recording a product of the record file into a movie in place of the render
// instance's command: ffprobe reads the movie, and every frame ffmpeg decodes
// from it is within 30 dB PSNR (ImageMagick's compare) of the GL read-back of
// the same field. A recording that fails half-way (the compressor refusing a
// frame) leaves the old movie, no stamp and no temporary file; the next
// recording works again. A product that gives no fields replaces nothing.
#include "engine/base/EngineGlobals.h"
#include "engine/movie/MovieRecord.h"
#include "engine/movie/MovieTable.h"
#include "engine/core/VideoPaths.h"
#include "engine/product/ProductLoader.h"
#include "engine/render/EventList.h"
#include "foundation/difaccess/DIFAccess.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int W = 720;
constexpr int H = 480;
// Fields of the product; the compressor refuses the frame sent after two
// recordings and five fields.
constexpr int k_iFields = 10;

void WriteProduct(const std::string& product, const std::vector<std::string>& markers)
{
    int i = 1;
    for (const std::string& marker : markers) {
        char name[80];
        std::snprintf(name, sizeof name, "%s_%04d", product.c_str(), i++);
        ASSERT_EQ(1, _DIFAccess->Update(name, marker.c_str()));
    }
}

// Two boxes: a red one for the whole product, a blue one from field 5.
std::vector<std::string> Box(const char* red)
{
    return {"PRODBEGIN, PRD=Box",
            std::string("LAYERBEGIN, STRT=0, END=9, RD=") + red +
                ", GR=0.2, BL=0, ALP=1, DALP=-1, LNO=0, LDX=100, LDY=100, WID=300, HGT=200",
            "LAYEREND",
            "DRAWNOW, LNO=0",
            "LAYERADD",
            "LAYERBEGIN, STRT=5, END=9, RD=0, GR=0.5, BL=1, ALP=1, DALP=-1, LNO=1, LDX=350, LDY=250, WID=200, HGT=150",
            "LAYEREND",
            "DRAWNOW, LNO=1",
            "LAYERADD",
            "PRODENDALL"};
}

// The product's fields rendered as the recorder renders them and read back
// from GL, each as a picture top row first.
std::vector<imagetest::Picture> ReadBack(const char* product)
{
    _MainEventList->LockList();
    _MainEventList->MakeFrame();
    _MainEventList->KillAll();
    _MainEventList->SetDrawingFrame();
    ProductLoader loader;
    loader.SetProduct(product);
    const int fields = loader.LoadProduct(0, 0);
    _MainEventList->UnLockList(fields);
    std::vector<imagetest::Picture> pictures;
    std::vector<unsigned char> rgba(size_t(W) * H * 4);
    for (int f = 0; f < fields; ++f) {
        glXAssociateDMPbufferSGIX(_Display, _VideoBufferID, _ImageFormat, m_RecBeginDMBuffer);
        glXMakeCurrent(_Display, _VideoBufferID, _Context);
        _MainEventList->ExecuteListItem(_Display, _VideoBufferID, _Context, m_RecBeginDMBuffer);
        glXAssociateDMPbufferSGIX(_Display, _VideoBufferID, _ImageFormat, m_RecBeginDMBuffer);
        glXMakeCurrent(_Display, _VideoBufferID, _Context);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        imagetest::Picture p;
        p.iWidth = W;
        p.iHeight = H;
        p.iChannels = 3;
        for (int y = H - 1; y >= 0; --y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < 3; ++c)
                    p.ausSamples.push_back(rgba[(size_t(y) * W + x) * 4 + size_t(c)]);
        pictures.push_back(p);
    }
    _MainEventList->KillFrame();
    return pictures;
}

class MovieRecording : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_pRoot = new imagetest::TempDir();
        setenv("VEK_ROOT", s_pRoot->Path().c_str(), 1);
        std::filesystem::create_directories(s_pRoot->File("zdn/dif"));
        std::filesystem::create_directories(s_pRoot->File("zdn/product"));
        setenv("VEK_MEDIA_FAULTS", ("convfail@" + std::to_string(2 * k_iFields + 5)).c_str(), 1);
        MVRecordMovieInit();
        unsetenv("VEK_MEDIA_FAULTS");
    }
    static void TearDownTestSuite()
    {
        unsetenv("VEK_ROOT");
        delete s_pRoot;
    }
    static imagetest::TempDir* s_pRoot;
};

imagetest::TempDir* MovieRecording::s_pRoot = nullptr;

TEST_F(MovieRecording, AProductIsRecordedAsGLDrewItAndAFailedRecordingReplacesNothing)
{
    ASSERT_NE(nullptr, _DIFAccess);
    WriteProduct("t_box", Box("1"));
    ASSERT_EQ(1, RecordProductMovie("t_box", *vek::WriteName::Check("/zdn/product/box.mv"), "l_box_last_rend_stamp"));
    const std::string movie = s_pRoot->File("zdn/product/box.mv");
    auto video = imagetest::ProbeStream(movie, "v:0", s_pRoot->File("probe.txt"));
    EXPECT_EQ("mjpeg", video["codec_name"]);
    EXPECT_EQ("720", video["width"]);
    EXPECT_EQ("480", video["height"]);
    EXPECT_EQ("2997/100", video["r_frame_rate"]);
    EXPECT_EQ(std::to_string(k_iFields), video["nb_read_frames"]);
    char stamp[2048] = {};
    EXPECT_EQ(1, _DIFAccess->GetDifRec("l_box_last_rend_stamp", stamp));
    EXPECT_NE('\0', stamp[0]);

    const std::vector<imagetest::Picture> drawn = ReadBack("t_box");
    ASSERT_EQ(size_t(k_iFields), drawn.size());
    ASSERT_EQ(0, imagetest::RunTool({"ffmpeg", "-v", "error", "-i", movie, s_pRoot->File("frame%02d.png")}));
    for (int f = 0; f < k_iFields; ++f) {
        const std::string gl = s_pRoot->File("gl.ppm");
        imagetest::WriteNetpbm(gl, drawn[size_t(f)]);
        char name[32];
        std::snprintf(name, sizeof name, "frame%02d.png", f + 1);
        const std::string result = s_pRoot->File("psnr.txt");
        imagetest::RunTool({"compare", "-metric", "PSNR", gl, s_pRoot->File(name), "null:"}, "", result);
        const std::string text = imagetest::ReadFile(result);
        const double psnr = text.rfind("inf", 0) == 0 ? 1e9 : std::atof(text.c_str());
        EXPECT_GE(psnr, 30.0) << "frame " << f << ": " << text;
    }
    // The blue box is there from field 5 on, not before.
    EXPECT_LT(drawn[4].At(450, H - 300, 2), 50);
    EXPECT_GT(drawn[5].At(450, H - 300, 2), 200);

    // A recording that fails half-way (the one test of this process counts
    // the compressor's frames) leaves the old movie and its stamp.
    WriteProduct("t_two", Box("1"));
    ASSERT_EQ(1, RecordProductMovie("t_two", *vek::WriteName::Check("/zdn/product/two.mv"), "l_two_last_rend_stamp"));
    const std::string two = s_pRoot->File("zdn/product/two.mv");
    const std::string before = imagetest::ReadFile(two);
    ASSERT_EQ(1, _DIFAccess->Update("l_two_last_rend_stamp", "1"));

    // The compressor refuses the sixth frame of this one.
    WriteProduct("t_two", Box("0.5"));
    EXPECT_EQ(0, RecordProductMovie("t_two", *vek::WriteName::Check("/zdn/product/two.mv"), "l_two_last_rend_stamp"));
    EXPECT_EQ(before, imagetest::ReadFile(two));
    std::memset(stamp, 0, sizeof stamp);
    EXPECT_EQ(1, _DIFAccess->GetDifRec("l_two_last_rend_stamp", stamp));
    EXPECT_STREQ("1", stamp);
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(s_pRoot->File("zdn/product")))
        files += entry.path().filename().string().find("two") != std::string::npos ? 1 : 0;
    EXPECT_EQ(1u, files);

    // The frame and the movie were released: the next recording works.
    EXPECT_EQ(1, RecordProductMovie("t_two", *vek::WriteName::Check("/zdn/product/two.mv"), "l_two_last_rend_stamp"));
    EXPECT_NE(before, imagetest::ReadFile(two));
    EXPECT_EQ(std::to_string(k_iFields),
              imagetest::ProbeStream(two, "v:0", s_pRoot->File("probe.txt"))["nb_read_frames"]);

    // A product without style records gives no fields: nothing is recorded,
    // and the movie, its stamp and the folder stay as they were.
    const std::string recorded = imagetest::ReadFile(two);
    ASSERT_EQ(1, _DIFAccess->Update("l_two_last_rend_stamp", "2"));
    EXPECT_EQ(0, RecordProductMovie("t_none", *vek::WriteName::Check("/zdn/product/two.mv"), "l_two_last_rend_stamp"));
    EXPECT_EQ(recorded, imagetest::ReadFile(two));
    std::memset(stamp, 0, sizeof stamp);
    EXPECT_EQ(1, _DIFAccess->GetDifRec("l_two_last_rend_stamp", stamp));
    EXPECT_STREQ("2", stamp);
    files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(s_pRoot->File("zdn/product")))
        files += entry.path().filename().string().find("two") != std::string::npos ? 1 : 0;
    EXPECT_EQ(1u, files);
}

// The recording is named in the movie's folder before it replaces the movie:
// files a neighbour planted at the names an unseeded engine would pick keep
// no recording from its place, and keep their bytes.
TEST_F(MovieRecording, FilesPlantedAtPredictableRecordingNamesStopNothing)
{
    WriteProduct("t_three", Box("1"));
    std::vector<std::string> planted;
    srandom(1);  // the state of a freshly started engine
    for (int i = 0; i < 64; ++i) {
        char szName[64];
        std::snprintf(szName, sizeof szName, "zdn/product/.three.mv.%06lx", static_cast<unsigned long>(random() & 0xffffff));
        planted.push_back(s_pRoot->File(szName));
        std::ofstream(planted.back()) << "planted";
    }
    srandom(1);
    ASSERT_EQ(1, RecordProductMovie("t_three", *vek::WriteName::Check("/zdn/product/three.mv"), nullptr));
    EXPECT_EQ(std::to_string(k_iFields), imagetest::ProbeStream(s_pRoot->File("zdn/product/three.mv"), "v:0",
                                                                s_pRoot->File("probe.txt"))["nb_read_frames"]);
    for (const std::string& path : planted)
        EXPECT_EQ("planted", imagetest::ReadFile(path)) << path;
    for (const std::string& path : planted)
        std::remove(path.c_str());
}

// A product longer than the longest time line, which no flavour could play,
// is not recorded; one within it whose fields, at the size of the first,
// would not fit the disk stops after that first field.
TEST_F(MovieRecording, RecordingsLongerThanAFlavourOrTheirDiskEndAtOnce)
{
    const struct {
        const char* end;
        const char* said;
        bool made;
    } cases[] = {
        {"2147483647", "PE|RecordMovie|t_long gave 2147483647 fields, more than the longest time line of 268435456: "
                       "nothing recorded.$",
         false},
        {"268435456", "gave 268435457 fields, more than the longest time line", false},
        {"268435455", "/zdn/product/long.mv: 268435455 more fields of some ", true},
    };
    for (const auto& c : cases) {
        if (c.made) {
            const std::filesystem::space_info disk = std::filesystem::space(s_pRoot->Path());
            if (disk.available > 268435455ull * 600)
                GTEST_SKIP() << "the disk holds 2^28 of the smallest pictures";
        }
        WriteProduct("t_long", {"PRODBEGIN, PRD=Long",
                                std::string("LAYERBEGIN, STRT=0, END=") + c.end +
                                    ", RD=1, ALP=1, DALP=-1, LDX=100, LDY=100, WID=300, HGT=200",
                                "LAYEREND", "DRAWNOW, LNO=0", "LAYERADD", "PRODENDALL"});
        testing::internal::CaptureStdout();
        EXPECT_FALSE(MVRecordMovie("/zdn/product/long.mv", 0, 0.0f, "t_long")) << c.end;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos, out.find(c.said)) << out;
        const std::string movie = s_pRoot->File("zdn/product/long.mv");
        EXPECT_EQ(c.made, std::filesystem::exists(movie)) << c.end;
        if (c.made) {
            EXPECT_EQ("1", imagetest::ProbeStream(movie, "v:0", s_pRoot->File("probe.txt"))["nb_read_frames"]);
        }
    }
}

}  // namespace
