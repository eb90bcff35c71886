// The animation effect over synthetic video: an SGI series made with
// ImageMagick counts on across loops of the product; the movie kinds through
// a slot table of the test: an own movie wraps to its first frame, a
// compressed one to its loop frame, and the decoder's frames are never freed
// by the effect.
#include "engine/effects/AnimateDVE.h"
#include "engine/effects/tests/EffectsList.h"
#include "engine/render/DVEFactory.h"
#include "engine/render/MovieSlots.h"
#include "engine/render/tests/FrameLoop.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using testloop::FrameLoop;
using testloop::Rgba;

namespace {

constexpr int k_iW = 160;
constexpr int k_iH = 120;
constexpr int k_iPicture = 20;  // pictures are 20 x 20 at (40, 30)

const Rgba k_aColours[] = {{255, 0, 0, 255},   {0, 255, 0, 255},   {0, 0, 255, 255},
                           {255, 255, 0, 255}, {0, 255, 255, 255}, {255, 0, 255, 255}};

// Frames of one colour each, as the slot table delivers them.
struct Slots : MovieSlots {
    std::vector<std::vector<unsigned char>> decoded;  // the decoder's own frames
    std::vector<int> asked;
    int fieldCount = 0;
    int file = -1;
    std::vector<long> index;
    bool abgr = false;

    int MVLoadMovieStruct(const char*, int, int, int, int last) override
    {
        fieldCount = last + 1;
        return 3;
    }
    int MVSetUpMovie(int slot) override { return slot; }
    unsigned char* MVGetNextFrame(int) override { return nullptr; }
    void MVFreeFrame(int) override {}
    FrameSize DeliveredFrameSize(int) override { return {}; }
    void MVCloseMovieStruct(int) override {}
    int AddMovie(const tagMovieDefinition&) override { return 0; }
    int LoadMovieStruct(const char*, int, int) override { return 4; }
    unsigned char* MVDecompressNextFrame(int, int frame) override
    {
        asked.push_back(frame);
        const Rgba c = k_aColours[frame % 6];
        std::vector<unsigned char>& out = decoded[static_cast<size_t>(frame) % decoded.size()];
        for (size_t i = 0; i < out.size(); i += 4) {  // A, B, G, R
            out[i] = 255;
            out[i + 1] = static_cast<unsigned char>(c.b);
            out[i + 2] = static_cast<unsigned char>(c.g);
            out[i + 3] = static_cast<unsigned char>(c.r);
        }
        return out.data();
    }
    void _CloseMovie(int) override {}
    bool GetSlotInfo(int, SlotInfo& info) override
    {
        info.FieldCount = fieldCount;
        info.Width = info.Height = k_iPicture;
        info.File = file;
        info.Indexbuffer = index.data();
        return true;
    }
};

class Animation : public EffectsList<k_iW, k_iH> {
protected:
    void SetUp() override
    {
        EffectsList::SetUp();
        std::filesystem::create_directories(testfonts::Root() + "/zdn/anim");
    }

    // A clear layer over fields 0 to last with the animation for fields in
    // to in + length; the run loops every last + 1 fields.
    void Animate(int last, int in, int length, unsigned char kind, const char* file, int total, int loopAt)
    {
        tagLayerDefinition layer;
        layer.End = last;
        layer.Width = k_iW;
        layer.Height = k_iH;
        layer.DrawAlpha = 0.0f;
        tagDVEDefinition def;
        def.DVEType = DVE_ANIMATE;
        def.InLayerBegin = in;
        def.InLayerEnd = length;
        def.LoopAt = loopAt;
        def.TotalImages = total;
        snprintf(def.FileName, sizeof def.FileName, "%s", file);
        def.ImageDef.ImageType = kind;
        def.ImageDef.XCoord = 40;
        def.ImageDef.YCoord = 30;
        def.ImageDef.ZoomX = def.ImageDef.ZoomY = 1.0f;
        def.ImageDef.Alpha = -1.0f;
        Build(layer, def, last + 1);
    }

    // Plays fields and tells which colour each showed in the picture's place
    // (-1: the video).
    std::vector<int> Play(int fields)
    {
        FrameLoop loop(*m_pList);
        std::vector<int> shown;
        for (int f = 0; f < fields; ++f) {
            if (m_pList->m_ListLocked != 0)
                m_pList->UnLockList(m_pList->m_LayerArray[0]->m_End + 1);
            loop.Field();
            int colour = -1;
            for (int c = 0; c < 6; ++c)
                if (loop.At(50, 40) == k_aColours[c])
                    colour = c;
            shown.push_back(colour);
        }
        return shown;
    }
};

// A series over fields 2 to 4 of a 6-field loop loads loop.0001 to 0003, and
// the next loop of the product goes on with loop.0004.
TEST_F(Animation, SeriesCountsOnAcrossLoops)
{
    const char* names[] = {"red", "lime", "blue", "yellow", "cyan", "magenta"};
    for (int n = 1; n <= 6; ++n) {
        char file[64];
        snprintf(file, sizeof file, "/zdn/anim/loop.%04d.sgi", n);
        ASSERT_EQ(0, imagetest::RunTool({"/usr/bin/convert", "-size", "20x20", std::string("xc:") + names[n - 1],
                                         "-depth", "8", "SGI:" + testfonts::Root() + file}));
    }
    Animate(5, 2, 2, 1, "/zdn/anim/loop", 0, 0);
    testing::internal::CaptureStdout();
    const std::vector<int> shown = Play(12);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ((std::vector<int>{-1, -1, 0, 1, 2, -1, -1, -1, 3, 4, 5, -1}), shown);
    EXPECT_NE(std::string::npos, out.find("PE|AnimateDVE::GetNextImage|/zdn/anim/loop.0001.sgi\n"));
    EXPECT_NE(std::string::npos, out.find("PE|AnimateDVE::GetNextImage|/zdn/anim/loop.0004.sgi\n"));
}

// An own movie of 5 frames over 12 fields: 1-5, 1-5, 1-2.
TEST_F(Animation, OwnMovieWrapsToItsFirstFrame)
{
    const std::string path = testfonts::Root() + "/zdn/anim/own.mov";
    {
        std::ofstream out(path, std::ios::binary);
        out << std::string(32, 'H');
        for (int n = 0; n < 5; ++n)
            for (int i = 0; i < k_iPicture * k_iPicture; ++i)
                out << char(k_aColours[n].r) << char(k_aColours[n].g) << char(k_aColours[n].b) << char(255);
    }
    Slots slots;
    slots.file = open(path.c_str(), O_RDONLY);
    slots.fieldCount = 5;
    slots.index.assign(5, k_iPicture * k_iPicture * 4);
    SetMovieSlots(&slots);
    Animate(11, 0, 11, AnimateDVE::k_cOwnMovie, "/zdn/anim/own.mov", 0, 0);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1}), Play(12));
    m_pList->LockList();
    m_pList->KillAll();
    close(slots.file);
}

// A compressed movie of TIMG 5 with CAT 2 goes back to frame index 2 after
// its last; its frames stay the decoder's.
TEST_F(Animation, CompressedMovieLoopsBackToItsLoopFrame)
{
    Slots slots;
    slots.decoded.assign(2, std::vector<unsigned char>(k_iPicture * k_iPicture * 4));
    SetMovieSlots(&slots);
    Animate(11, 0, 11, AnimateDVE::k_cCompressedMovie, "/zdn/anim/movie.vekm", 5, 2);
    const std::vector<int> shown = Play(10);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 2, 3, 4, 2, 3}), slots.asked);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 2, 3, 4, 2, 3}), shown);  // ABGR drawn as the colours
    m_pList->LockList();
    m_pList->KillAll();  // the effect goes with its layer; the frames stay ours
    EXPECT_EQ(2u, slots.decoded.size());
}

}  // namespace
