// The display list built through its build operations from definition
// records, then played field by field over synthetic video frames: layer
// windows, the permanent list, the lock flags across threads, late draws by
// the frame loop, effects from the registry, movie layers, and pixel probes
// of colour and text layers against rectangles computed here.
#include "engine/base/MyMalloc.h"
#include "engine/render/DVEFactory.h"
#include "engine/render/EventList.h"
#include "engine/render/LayerObject.h"
#include "engine/render/MovieSlots.h"
#include "engine/render/tests/FrameLoop.h"
#include "engine/render/tests/TestList.h"
#include "foundation/fonts/tests/TestFonts.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

// POSIX leaves the declaration of environ to the program. RunTool passes it on, so the tools it
// starts get this process's environment.
extern char** environ;

using testloop::FrameLoop;
using testloop::Rgba;

namespace {

// The size of the field in which the probes lie. SavedImagesComeFromThePoolBySize also relies on
// it: layers larger than this reach beyond what can be read back with colour.
constexpr int k_iW = 320;
constexpr int k_iH = 240;

// The byte a colour part ends up as in an 8-bit buffer: 0.4 gives 102, and 0.5 gives 127.5, which
// lround takes up to 128.
int Byte(float c) { return static_cast<int>(std::lround(c * 255.0f)); }

// Only red is set, so glyphs are expected in red unless a test adds to it, as BeginTextLayer does
// with green to get yellow. The size serves as width and height alike.
tagFontDefinition FontDef(const char* id, const std::string& face, float size)
{
    tagFontDefinition def;
    snprintf(def.FontID, sizeof def.FontID, "%s", id);
    snprintf(def.FontFace, sizeof def.FontFace, "%s", face.c_str());
    def.Width = def.Height = size;
    def.Red = 1.0f;
    return def;
}

// The record holds plain char pointers, so the strings passed in must outlive it; the tests pass
// literals. A null text serves for clocks, and a null font for the case of a text without one. The
// box is wide enough to keep the short test strings on one line.
tagTextDefinition TextDef(const char* text, const char* font, int x, int y)
{
    tagTextDefinition def;
    def.String = const_cast<char*>(text);
    def.FontID = const_cast<char*>(font);
    def.XCoord = x;
    def.YCoord = y;
    def.BoundWidth = 300;
    def.BoundHeight = 100;
    return def;
}

// An effect that records what its layer asks of it and answers with a set m_Ret.
struct ProbeDVE : DVEObject {
    // Each probe enters itself in All(), so a test can reach the effects that a layer creates
    // through the registry, in the order of their creation.
    ProbeDVE(EventList* list, LayerObject* layer, tagDVEDefinition& def, int begin, int end)
        : DVEObject(list, layer, def, begin, end)
    {
        All().push_back(this);
        m_Ret = Answer();
    }
    // Leaving All() again keeps the list to living probes; the count and the indices a test uses
    // depend on that.
    ~ProbeDVE() override { All().erase(std::remove(All().begin(), All().end(), this), All().end()); }
    void Init() override { ++inits; }
    // Takes a fresh answer on every call, so a test can change what the effect tells its layer
    // from one field to the next by setting Answer() before the field is played.
    int Animate(int field, Display*, unsigned char* data, GLXDrawable, GLXContext) override
    {
        fields.push_back(field);
        hadData = data != nullptr;
        m_Ret = Answer();
        return 0;
    }
    static std::vector<ProbeDVE*>& All()
    {
        static std::vector<ProbeDVE*> s_All;
        return s_All;
    }
    // One answer for all probes. With 2 the layer puts nothing itself while the effect's window
    // lasts; with 1 it puts itself as usual.
    static int& Answer()
    {
        static int s_iAnswer = 2;
        return s_iAnswer;
    }
    int inits = 0;
    std::vector<int> fields;
    bool hadData = false;
};

// The engine's movie slots as the tests play them: every frame one
// colour by its number in the top half and black in the bottom half.
struct TestSlots : MovieSlots {
    int w, h;
    // Frames handed out per slot since its last set-up; it is both the number of the next frame
    // and the test for the end of the movie.
    std::map<int, int> delivered;
    std::vector<std::string> calls;
    // Refilled by every MVGetNextFrame, so a returned pointer holds its picture only until the
    // next call.
    std::vector<unsigned char> frame;
    int frames = 0;
    bool open = false;

    TestSlots(int width, int height, int count) : w(width), h(height), frames(count) {}
    // Writes its arguments down in the order start, end, loop, count and answers with slot 1, the
    // number the tests later expect in "close 1".
    int MVLoadMovieStruct(const char* name, int start, int end, int loop, int count) override
    {
        calls.push_back("load " + std::string(name) + " " + std::to_string(start) + " " + std::to_string(end) + " " +
                        std::to_string(loop) + " " + std::to_string(count));
        open = true;
        return 1;
    }
    // Setting the count back to 0 starts the movie over, which is how a second pass of the run
    // shows frame 0 again.
    int MVSetUpMovie(int slot) override
    {
        calls.push_back("setup");
        delivered[slot] = 0;
        return slot;
    }
    // Null stands for no frame: the movie is not open, or all its frames have been handed out
    // since the last set-up.
    unsigned char* MVGetNextFrame(int slot) override
    {
        if (!open || delivered[slot] >= frames)
            return nullptr;
        int n = delivered[slot]++;
        frame.assign(static_cast<size_t>(w) * h * 4, 0);
        for (int row = 0; row < h / 2; ++row)  // top rows come first
            for (int x = 0; x < w; ++x) {
                unsigned char* p = &frame[(static_cast<size_t>(row) * w + x) * 4];
                // The red part tells the frames apart: frame 0 has 0 and frame 3 has 30. Green at
                // 200 keeps even frame 0 different from the black half.
                p[0] = static_cast<unsigned char>(10 * n);
                p[1] = 200;
                p[3] = 255;
            }
        // The colours are already 0 from assign; only the alpha is missing to make these rows an
        // opaque black.
        for (int row = h / 2; row < h; ++row)
            for (int x = 0; x < w; ++x)
                frame[(static_cast<size_t>(row) * w + x) * 4 + 3] = 255;
        return frame.data();
    }
    void MVFreeFrame(int) override { calls.push_back("free"); }
    FrameSize DeliveredFrameSize(int) override { return {w, h}; }
    void MVCloseMovieStruct(int slot) override
    {
        calls.push_back("close " + std::to_string(slot));
        open = false;
    }
    int AddMovie(const tagMovieDefinition& def) override
    {
        calls.push_back("add " + std::string(def.FileName) + " " + std::to_string(def.Start) + " " +
                        std::to_string(def.End));
        return 0;
    }
};

// The fixture adds the usual build sequences to TestList. A layer is begun on the pending table,
// ended, drawn if the test wants it drawn beforehand, and then moved by AddLayer to the active
// list or by AddPLayer to the permanent one.
class DisplayList : public TestList<k_iW, k_iH> {
protected:
    // A layer of one colour, drawn at once and added to the active list.
    void AddColourLayer(tagLayerDefinition def)
    {
        List().BeginLayer(def);
        List().EndLayer();
        // BeginLayer put the new layer on top of the pending table, so its index is one below the
        // count. It has to be drawn before AddLayer takes it off that table.
        List().DrawNow(List().m_CurrentHoldLayer - 1);
        List().AddLayer();
    }

    // Runs build between MakeFrame and KillFrame, as the shell loads.
    template <class F>
    void Load(F build)
    {
        // A failed assertion here leaves Load alone and not the test, so build is then skipped and
        // the checks after Load still run.
        ASSERT_EQ(True, List().MakeFrame());
        List().SetDrawingFrame();
        build();
        List().KillFrame();
    }

    // Adds a plain font of size 20 (yellow) and a block-shadowed one of 10,
    // and begins a text layer at (40, 30) of 200 x 100 with a clear
    // background and the texts "ABCD" in the first at (20, 60) and "XY" in
    // the second at (20, 20), ended and not drawn.
    void BeginTextLayer()
    {
        tagFontDefinition plain = FontDef("Plain", m_sBlocks, 20);
        plain.Green = 1.0f;
        tagFontDefinition shadowed = FontDef("Block", m_sBlocks, 10);
        // Kind 2 is k_iShadowBlock, the solid extrusion; with these offsets it reaches 6 pixels to
        // the right of the glyphs and below them.
        shadowed.ShadowFlag = 2;
        shadowed.ShadowXOffsetPercent = 6;
        shadowed.ShadowYOffsetPercent = 6;
        List().AddFontDefinition(plain);
        List().AddFontDefinition(shadowed);
        tagLayerDefinition def = LayerDef("text", 0, 9, 40, 30, 200, 100, 0, 0, 0, 0);
        // With a background of alpha 0, a threshold of 0 keeps the background's pixels out when
        // the layer is put, so the video shows between the glyphs.
        def.DrawAlpha = 0.0f;
        List().BeginLayer(def);
        tagTextDefinition first = TextDef("ABCD", "Plain", 20, 60);
        List().AddText(first);
        tagTextDefinition second = TextDef("XY", "Block", 20, 20);
        List().AddText(second);
        List().EndLayer();
    }
};

// Plays one run of 30 fields and checks in each field which layers are on screen, how far they
// reach, and which of two overlapping layers is in front.
TEST_F(DisplayList, LayerWindowsShowTheirFirstAndLastFieldsInIndexOrder)
{
    struct Case {
        // The windows cover a single field, a start after 0, an overlap, the run's last field, and
        // an end at 40 that lies beyond the run. The layers stand 30 apart and are 20 wide, so
        // video must show between them.
        int begin, end, x;
    } cases[] = {{0, 0, 10}, {2, 5, 40}, {10, 20, 70}, {7, 29, 100}, {25, 40, 130}};
    Load([&] {
        for (const Case& c : cases)
            AddColourLayer(LayerDef("w", c.begin, c.end, c.x, 20, 20, 20, 1.0f, 0.0f, 0.0f));
        // Two layers over one rectangle: the later one is put over the earlier.
        AddColourLayer(LayerDef("under", 0, 29, 200, 20, 20, 20, 0.0f, 0.0f, 1.0f));
        AddColourLayer(LayerDef("over", 0, 29, 205, 20, 20, 20, 0.0f, 1.0f, 0.0f));
    });
    // The length counts fields, so the run covers fields 0 to 29.
    List().UnLockList(30);
    FrameLoop loop(List());
    for (int field = 0; field < 30; ++field) {
        int result = loop.Field();
        // Field() answers with the number of the next field, except at the end of the run, where
        // it answers 1 while the counter returns to 0.
        EXPECT_EQ(field == 29 ? 1 : field + 1, result);
        for (const Case& c : cases) {
            bool shown = field >= c.begin && field <= c.end;
            EXPECT_EQ(shown, loop.At(c.x + 10, 30) == (Rgba{255, 0, 0, 255})) << "field " << field << " x " << c.x;
            EXPECT_EQ(!shown, loop.ShowsVideo(c.x + 10, 30)) << "field " << field;
            // The rectangle is exactly the layer's size.
            EXPECT_TRUE(loop.ShowsVideo(c.x - 1, 30) && loop.ShowsVideo(c.x + 20, 30) &&
                        loop.ShowsVideo(c.x + 10, 19) && loop.ShowsVideo(c.x + 10, 40));
            // The corner pixels belong to the layer. Together with the probes one pixel outside,
            // this pins the rectangle to x to x + 19 and 20 to 39.
            EXPECT_EQ(shown, !loop.ShowsVideo(c.x, 20) && !loop.ShowsVideo(c.x + 19, 39));
        }
        // The lower layer covers x 200 to 219 and the upper one 205 to 224, so 202 belongs to the
        // lower one alone and 210 to both.
        EXPECT_EQ((Rgba{0, 0, 255, 255}), loop.At(202, 30));
        EXPECT_EQ((Rgba{0, 255, 0, 255}), loop.At(210, 30));
    }
    EXPECT_EQ(0, List().m_CurrentField);
    EXPECT_EQ(0, _CurrentField);
}

// Steps through the lock states one after another on a single list. Each block starts from the
// counters the previous one left, so the blocks cannot be reordered.
TEST_F(DisplayList, RunsLocksAndCountersTable)
{
    // Static because the function below has no captures and so cannot reach an ordinary local.
    static std::atomic<int> s_iEnds{0};
    List().m_ThreadArray[1].threadFunction = [](void*) {
        ++s_iEnds;
        // Locking at the end of the run stops the list there; without it the fourth field would
        // begin the run again.
        _MainEventList->LockList();
    };
    List().m_ThreadArray[1].AssignedFlag = 1;
    s_iEnds = 0;
    FrameLoop loop(List());

    // Both lists locked: nothing moves.
    List().LockPList();
    // The active list has not been unlocked yet, so with LockPList both are locked and a field
    // moves no counter.
    EXPECT_EQ(0, loop.Field());
    EXPECT_EQ(0, List().m_TotalFields);
    EXPECT_EQ(0, List().m_CurrentPField);

    // A run of three fields: 1, 2, then 1 at its end, with one end-of-run call.
    testing::internal::CaptureStdout();
    List().UnLockList(3);
    std::vector<int> results, counters;
    for (int i = 0; i < 4; ++i) {
        results.push_back(loop.Field());
        counters.push_back(_CurrentField);
    }
    std::string out = testing::internal::GetCapturedStdout();
    // The third field ends the run: it answers 1 and sets the counter to 0. The fourth meets the
    // list locked by the end-of-run function and answers 0.
    EXPECT_EQ((std::vector<int>{1, 2, 1, 0}), results);
    EXPECT_EQ((std::vector<int>{1, 2, 0, 0}), counters);
    EXPECT_EQ(1, s_iEnds);
    // The end printed is the last field's number, 2 for a run of 3.
    EXPECT_NE(std::string::npos, out.find("CurrentField :0 Total: 0 End: 2.$\n")) << out;
    EXPECT_NE(std::string::npos, out.find("END OF FLAVOR\nCurrentField = 3 setting to 0. :  Total = 3 End = 2.$"));
    // Three and not four: the field played on the locked list is not counted.
    EXPECT_EQ(3, List().m_TotalFields);

    // Only the active list locked: the permanent counter runs on.
    List().UnLockPList(10);
    loop.Field();
    loop.Field();
    // The total belongs to the active list, so it stays at 3 while the two fields advance the
    // permanent counter.
    EXPECT_EQ(2, List().m_CurrentPField);
    EXPECT_EQ(3, List().m_TotalFields);

    // A bad run length is reported; the list is unlocked with the old end.
    testing::internal::CaptureStdout();
    List().UnLockList(0);
    EXPECT_EQ("!!!ERROR!!! EventList::UnLockList| Frame = 0", testing::internal::GetCapturedStdout());
    EXPECT_EQ(0, List().m_ListLocked);
    // 2 is the end from UnLockList(3) above. In the same way the permanent end stays at 9 below,
    // from UnLockPList(10).
    EXPECT_EQ(2, List().m_EndFrame);
    testing::internal::CaptureStdout();
    List().UnLockPList(-5);
    EXPECT_EQ("!!!ERROR!!! EventList::UnLockPList| Frame = -5", testing::internal::GetCapturedStdout());
    EXPECT_EQ(9, List().m_EndPFrame);
}

// Checks that the permanent counter, taken modulo a layer's loop, decides whether the layer shows,
// and that permanent layers lie over active ones. The red active layer spans both permanent ones,
// so a probe reads red whenever the permanent layer above it is out of its window.
TEST_F(DisplayList, PermanentLayersFoldIntoTheirOwnLoopsOverTheActiveOnes)
{
    Load([&] {
        // Key 2 with a loop of 300 fields, key 3 on the list's loop of 100.
        tagLayerDefinition folded = LayerDef("folded", 40, 60, 10, 10, 20, 20, 1.0f, 1.0f, 0.0f);
        List().BeginLayer(folded);
        List().EndLayer();
        List().AddPLayer(2, 300);
        tagLayerDefinition listLoop = LayerDef("listloop", 0, 10, 50, 10, 20, 20, 0.0f, 1.0f, 1.0f);
        List().BeginLayer(listLoop);
        List().EndLayer();
        // A duration of 0 stands for the list's own loop, which UnLockPList(100) sets further
        // down.
        List().AddPLayer(3, 0);
        AddColourLayer(LayerDef("active", 0, 999, 10, 10, 60, 20, 1.0f, 0.0f, 0.0f));
    });
    EXPECT_EQ(2, List().m_CurrentPLayer);
    List().UnLockPList(100);
    List().UnLockList(1000);
    FrameLoop loop(List());
    const Rgba yellow{255, 255, 0, 255}, cyan{0, 255, 255, 255}, red{255, 0, 0, 255};

    // Permanent field 650 shows what field 50 showed: both inside [40, 60].
    for (int start : {40, 645, 695}) {
        // Setting the counter directly jumps to a far permanent field without playing those before
        // it; the active counter simply runs on.
        List().m_CurrentPField = start;
        for (int p = start; p < start + 30; ++p) {
            loop.Field();
            bool folded = p % 300 >= 40 && p % 300 <= 60;
            EXPECT_EQ(folded ? yellow : red, loop.At(15, 15)) << "permanent field " << p;
            bool listLoop = p % 100 <= 10;
            EXPECT_EQ(listLoop ? cyan : red, loop.At(55, 15)) << "permanent field " << p;
        }
    }
    // Shortened groups fold into their new loop.
    List().setPLayerDurations(2, 50);
    // Only the layer added under key 2 takes the new duration; the one under key 3 keeps its 0.
    EXPECT_EQ(50, List().m_PermLayerArray[0]->m_PLayerDuration);
    EXPECT_EQ(0, List().m_PermLayerArray[1]->m_PLayerDuration);
    List().m_CurrentPField = 90;  // 90 % 50 = 40
    loop.Field();
    EXPECT_EQ(yellow, loop.At(15, 15));

    // KillAll clears the active list and the fonts; the permanent list plays on.
    tagFontDefinition font = FontDef("B", m_sBlocks, 10);
    // Added so that KillAll has a font to clear, which the check on m_CurrentFont needs to mean
    // anything.
    List().AddFontDefinition(font);
    List().KillAll();
    EXPECT_EQ(0, List().m_CurrentFont);
    List().m_CurrentPField = 140;  // 140 % 50 = 40, 140 % 100 = 40
    loop.Field();
    EXPECT_EQ(yellow, loop.At(15, 15));
    // The cyan layer is out of its window at 40, and the red layer that used to show through here
    // went with KillAll, so the video is left.
    EXPECT_TRUE(loop.ShowsVideo(55, 15));
    EXPECT_TRUE(loop.ShowsVideo(65, 25));
    EXPECT_EQ(141, List().m_CurrentPField);
    List().KillPList();
    EXPECT_EQ(0, List().m_CurrentPLayer);
    loop.Field();
    EXPECT_TRUE(loop.ShowsVideo(15, 15));
}

// The frame loop plays in its own thread while the shell thread builds one
// run after another: every run is seen whole, exactly once, and the
// permanent layer shows in every field, also while the shell builds.
TEST_F(DisplayList, ShellBuildsWhileTheFrameLoopPlaysAndBlocksOnEachRun)
{
    static std::atomic<int> s_iEnds{0};
    s_iEnds = 0;
    List().m_ThreadArray[1].threadFunction = [](void*) {
        ++s_iEnds;
        // Locks the list in the loop's thread as the run ends, so no run is repeated before the
        // shell has built the next. The exact field counts below depend on it.
        _MainEventList->LockList();
    };
    List().m_ThreadArray[1].AssignedFlag = 1;
    Load([&] {
        // A window of field 0 in a loop of one field makes this layer show in every field,
        // whatever the active list does.
        tagLayerDefinition perm = LayerDef("perm", 0, 0, 200, 200, 20, 20, 1.0f, 1.0f, 1.0f);
        List().BeginLayer(perm);
        List().EndLayer();
        List().AddPLayer(2, 1);
    });
    List().UnLockPList(1);

    constexpr int k_iRuns = 6;
    constexpr int k_iRunFields = 12;
    std::atomic<bool> stop{false};
    // Guards the map and the counter while the loop thread fills them; this thread reads them
    // after the join.
    std::mutex seenLock;
    std::map<int, int> fieldsOfRun;  // run number (from the layer's colour) -> fields shown
    int fieldsWithoutPermanent = 0;
    std::thread frameLoop([&] {
        FrameLoop loop(List());
        while (!stop) {
            loop.Field();
            Rgba run = loop.At(15, 15);
            std::lock_guard<std::mutex> guard(seenLock);
            // The place shows video while the list is locked between two runs. Those fields belong
            // to no run and are not counted.
            if (!loop.ShowsVideo(15, 15))
                ++fieldsOfRun[run.r / 10];
            if (!(loop.At(205, 205) == Rgba{255, 255, 255, 255}))
                ++fieldsWithoutPermanent;
        }
    });
    for (int run = 1; run <= k_iRuns; ++run) {
        // Locked before the old layers are killed, so the loop does not play a half-built list.
        List().LockList();
        List().KillAll();
        Load([&] {
            // Red is set to run * 10 as a byte, so run 3 is drawn with 30 and the loop gets 3 back
            // by dividing by 10. Three layers per run give the loop more to put than a single one.
            for (int layer = 0; layer < 3; ++layer)
                AddColourLayer(
                    LayerDef("run", 0, k_iRunFields - 1, 10 + 30 * layer, 10, 20, 20, run * 10 / 255.0f, 0.0f, 0.0f));
        });
        List().UnLockList(k_iRunFields);
        List().BlockOnRun();
        // Once BlockOnRun returns, the end-of-run function has already locked the list and counted
        // this run.
        EXPECT_EQ(1, List().m_ListLocked);
        EXPECT_EQ(run, s_iEnds);
    }
    stop = true;
    frameLoop.join();
    for (int run = 1; run <= k_iRuns; ++run)
        EXPECT_EQ(k_iRunFields, fieldsOfRun[run]) << "run " << run;
    // Indexing above adds an entry for a missing run, so a missing run fails there with 0 fields.
    // This check finds the opposite: a colour that belongs to no run.
    EXPECT_EQ(static_cast<size_t>(k_iRuns), fieldsOfRun.size());
    EXPECT_EQ(0, fieldsWithoutPermanent);
}

// Kills the active layers from this thread while another one plays, without locking the list
// first. After KillAll returns no field may show an active layer, while the permanent layer stays
// in every field.
TEST_F(DisplayList, KillAllDuringPlayEndsTheActiveLayersBetweenFields)
{
    Load([&] {
        tagLayerDefinition perm = LayerDef("perm", 0, 0, 200, 200, 20, 20, 0.0f, 1.0f, 0.0f);
        List().BeginLayer(perm);
        List().EndLayer();
        List().AddPLayer(2, 1);
        // Each layer stands one pixel further right, so several of them cover the probe at (15,
        // 15), and it stays covered if only some have been removed.
        for (int i = 0; i < 20; ++i)
            AddColourLayer(LayerDef("active", 0, 100000, 10 + i, 10, 20, 20, 1.0f, 0.0f, 0.0f));
    });
    List().UnLockPList(1);
    List().UnLockList(100000);
    std::atomic<bool> killed{false}, stop{false};
    std::atomic<int> beforeKill{0}, activeAfterKill{0}, afterKill{0}, permanentMissing{0};
    std::thread frameLoop([&] {
        FrameLoop loop(List());
        while (!stop) {
            // Read before the field is played: a field that was under way when KillAll ran may
            // still show layers and must count as one before the kill.
            bool wasKilled = killed;
            loop.Field();
            bool active = !loop.ShowsVideo(15, 15);
            if (!(loop.At(205, 205) == Rgba{0, 255, 0, 255}))
                ++permanentMissing;
            if (!wasKilled) {
                ++beforeKill;
            } else {
                ++afterKill;
                if (active)
                    ++activeAfterKill;
            }
        }
    });
    // Waits until some fields have been played, so that the kill really falls into a running list.
    while (beforeKill < 5)
        std::this_thread::yield();
    List().KillAll();
    // Set after KillAll has returned, so each field that starts with the flag seen also starts on
    // the cleared list.
    killed = true;
    // Taken before five more fields are played; the counter must have passed it by the end. The
    // run of 100000 fields is long enough that it is not expected to wrap here.
    int fieldAtKill = List().m_CurrentField;
    while (afterKill < 5)
        std::this_thread::yield();
    stop = true;
    frameLoop.join();
    EXPECT_EQ(0, activeAfterKill);
    EXPECT_EQ(0, permanentMissing);
    EXPECT_EQ(0, List().m_CurrentLayer);
    EXPECT_GT(List().m_CurrentField, fieldAtKill);  // the run goes on, empty
}

// Puts five backgrounds side by side over the video and compares each with a colour worked out
// here from the alpha test and the blend type.
TEST_F(DisplayList, BackgroundLayersBlendAndTestAlphaAsTheirDefinitionSays)
{
    struct Case {
        float r, g, b, a;
        float drawAlpha;
        int blend;
        const char* what;
    } cases[] = {
        {0.2f, 0.4f, 0.6f, 1.0f, -1.0f, 0, "opaque, no blending"},
        {0.8f, 0.1f, 0.3f, 0.5f, -1.0f, 1, "half alpha blended over the video"},
        {0.9f, 0.9f, 0.9f, 0.0f, 0.0f, 0, "alpha 0 hidden by the alpha test"},
        {0.9f, 0.9f, 0.9f, 0.0f, -1.0f, 0, "alpha 0 put as it is without the test"},
        {0.9f, 0.5f, 0.1f, 0.4f, 0.5f, 1, "alpha 0.4 under a 0.5 threshold"},
    };
    Load([&] {
        // The layers are 40 wide and 60 apart; the loop over the results below walks the same
        // positions.
        int x = 5;
        for (const Case& c : cases) {
            tagLayerDefinition def = LayerDef(c.what, 0, 9, x, 50, 40, 30, c.r, c.g, c.b, c.a);
            def.DrawAlpha = c.drawAlpha;
            def.BlendType = c.blend;
            AddColourLayer(def);
            x += 60;
        }
    });
    List().UnLockList(10);
    FrameLoop loop(List());
    loop.Field();
    int x = 5;
    for (const Case& c : cases) {
        int px = x + 20, py = 60;
        Rgba video = loop.VideoAt(px, py);
        Rgba layer{Byte(c.r), Byte(c.g), Byte(c.b), Byte(c.a)};
        Rgba want = layer;
        // The test lets through only an alpha greater than the threshold, so alpha 0 against 0 is
        // already hidden, and so is 0.4 against 0.5, blended or not.
        if (c.drawAlpha >= 0.0f && c.a <= c.drawAlpha)
            want = video;
        else if (c.blend == 1) {
            // The saved image holds alpha as a byte, so 0.5 counts as 128 / 255. Red 0.8 is 204,
            // and over a video value of 100 it gives 102.4 + 49.8, rounded to 152. Alpha is mixed
            // in the same way as the colours.
            float a = Byte(c.a) / 255.0f;
            auto mix = [&](int s, int d) { return static_cast<int>(std::lround(s * a + d * (1 - a))); };
            want = {mix(layer.r, video.r), mix(layer.g, video.g), mix(layer.b, video.b), mix(layer.a, video.a)};
        }
        Rgba got = loop.At(px, py);
        // One step of tolerance allows for a blend that is rounded differently from the sum here.
        EXPECT_NEAR(want.r, got.r, 1) << c.what;
        EXPECT_NEAR(want.g, got.g, 1) << c.what;
        EXPECT_NEAR(want.b, got.b, 1) << c.what;
        EXPECT_NEAR(want.a, got.a, 1) << c.what;
        EXPECT_TRUE(loop.ShowsVideo(x - 1, py) && loop.ShowsVideo(x + 40, py)) << c.what;
        x += 60;
    }
}

// Plays the same layers in two loops, the second after a rehearsal, and compares whole output
// frames. The layers differ in blending, alpha test and size, so a setting left behind by the
// rehearsal would show in the pixels.
TEST_F(DisplayList, RehearsedPutsLeaveTheLoopsBindingAndTheFramesItShowsAsTheyWere)
{
    // Layers in the states a put takes, sides a power of two and not; the
    // first one keeps the blending the context holds (a blend type of 2).
    struct Case {
        int blend;
        float alpha, drawAlpha;
        int w, h;
    } cases[] = {{2, 0.5f, -1.0f, 40, 30}, {0, 1.0f, -1.0f, 32, 32}, {1, 0.5f, -1.0f, 33, 16},
                 {0, 0.6f, 0.5f, 16, 33}, {1, 0.4f, 0.0f, 64, 64}};
    Load([&] {
        int x = 5;
        for (const Case& c : cases) {
            tagLayerDefinition def = LayerDef("state", 0, 9, x, 50, c.w, c.h, 0.8f, 0.3f, 0.1f, c.alpha);
            def.BlendType = c.blend;
            def.DrawAlpha = c.drawAlpha;
            AddColourLayer(def);
            x += 70;
        }
    });
    std::vector<std::vector<unsigned char>> shown[2];
    for (int rehearsed = 0; rehearsed < 2; ++rehearsed) {
        FrameLoop loop(List());
        if (rehearsed == 1)
            loop.RehearseUnboundAndBound();
        List().UnLockList(10);
        for (int field = 0; field < 2; ++field) {
            loop.Field();
            shown[rehearsed].push_back(loop.Output());
        }
        // Stops the run after two of its ten fields, so the second loop starts with the list
        // locked, as the first one did.
        List().LockList();
    }
    // The first fields byte for byte as a loop that made no rehearsal shows them.
    ASSERT_EQ(shown[0].size(), shown[1].size());
    // The comparison stands inside EXPECT_TRUE, so a failure names the field without printing
    // every byte of both frames.
    for (size_t field = 0; field < shown[0].size(); ++field)
        EXPECT_TRUE(shown[0][field] == shown[1][field]) << "field " << field;
}

// The text layer, left undrawn by the shell, drawn by the loop at the run's
// first field in the list's second drawing frame: each run on a list of its
// own, one after the rehearsal of such draws (a clock among them) made in
// that frame beforehand, bound to the loop's drawable, which it stays bound
// to.
TEST_F(DisplayList, RehearsedLateDrawsLeaveTheLoopsBindingAndTheLayersItDrawsAsTheyWere)
{
    std::vector<std::vector<unsigned char>> shown[2];
    bool drawn[2] = {false, false};
    for (int rehearsed = 0; rehearsed < 2; ++rehearsed) {
        // A layer is drawn late once and then keeps its image, so the second round needs a new
        // list to have such a draw again. _MainEventList must follow at once, since the old list
        // is destroyed by this assignment.
        m_pList = std::make_unique<EventList>();
        m_pList->Init(k_iW, k_iH, 1, 3, 1);
        _MainEventList = m_pList.get();
        Load([&] {
            // DrawNow is left out here, which leaves the drawing to the frame loop.
            BeginTextLayer();
            List().AddLayer();
        });
        FrameLoop loop(List());
        if (rehearsed == 1) {
            loop.Bind();
            List().RehearseLateDraws();
            // The rehearsal draws in another frame; the loop's own drawable has to be current
            // again afterwards.
            EXPECT_TRUE(loop.Bound());
            // Returns to the state the first round starts from, so that the rehearsal is the only
            // difference between the two.
            loop.Unbind();
        }
        List().UnLockList(10);
        for (int field = 0; field < 2; ++field) {
            loop.Field();
            shown[rehearsed].push_back(loop.Output());
            // The layer's corner, the text's place in it, and the middle of a 16 x 20 block.
            // Without this check two outputs that both lack the text would compare as equal.
            drawn[rehearsed] = drawn[rehearsed] || !loop.ShowsVideo(40 + 20 + 8, 30 + 60 + 10);  // in the first glyph
        }
        List().LockList();
    }
    EXPECT_TRUE(drawn[0]);
    ASSERT_EQ(shown[0].size(), shown[1].size());
    for (size_t field = 0; field < shown[0].size(); ++field)
        EXPECT_TRUE(shown[0][field] == shown[1][field]) << "field " << field;
}

// Probes the middle, the gaps and the edges of each glyph, and then the reach of a block shadow,
// in a layer drawn beforehand and put over the video.
TEST_F(DisplayList, TextLayersPutTheirGlyphsAndShadowsOverTheVideo)
{
    // Every glyph of the block font is a block 0.8 of the size wide and the
    // size high on an advance of the size; the layer's clear background lets
    // the video through. Smoothed outlines touch the pixels next to the edges.
    Load([&] {
        BeginTextLayer();
        List().DrawNow(0);
        LayerObject* layer = List().m_LayerHoldArray[0];
        EXPECT_EQ(nullptr, layer->m_TextList[0]);  // texts are released once read back
        // The count stays at 2 although the entries are null, so code that walks m_TextList by
        // m_CurrentText has to expect null entries.
        EXPECT_EQ(2, layer->m_CurrentText);
        List().AddLayer();
    });
    List().UnLockList(10);
    FrameLoop loop(List());
    loop.Field();
    const Rgba face{255, 255, 0, 255};
    // A glyph covers x to x + 15 and y to y + 19 on an advance of 20, so x + 18 lies in the gap
    // and y + 22 and y - 2 lie above and below it.
    for (int i = 0; i < 4; ++i) {
        int x = 40 + 20 + 20 * i, y = 30 + 60;
        EXPECT_EQ(face, loop.At(x + 8, y + 10)) << "glyph " << i;
        EXPECT_EQ(face, loop.At(x + 1, y + 1)) << "glyph " << i;
        EXPECT_TRUE(loop.ShowsVideo(x + 18, y + 10)) << "gap after glyph " << i;
        EXPECT_TRUE(loop.ShowsVideo(x + 8, y + 22)) << "above glyph " << i;
        EXPECT_TRUE(loop.ShowsVideo(x + 8, y - 2)) << "below glyph " << i;
    }
    // The block shadow of the last 8 x 10 glyph reaches 6 pixels right of it and below it.
    int lastX = 40 + 20 + 10, y = 30 + 20;
    EXPECT_EQ((Rgba{255, 0, 0, 255}), loop.At(lastX + 4, y + 5));
    EXPECT_EQ((Rgba{0, 0, 0, 255}), loop.At(lastX + 11, y + 2));
    EXPECT_EQ((Rgba{0, 0, 0, 255}), loop.At(lastX + 10, y - 3));
    EXPECT_TRUE(loop.ShowsVideo(lastX + 16, y + 2));
    EXPECT_TRUE(loop.ShowsVideo(lastX + 4, y - 8));
}

// A clock changes from second to second, so the test does not compare glyphs. It counts coloured
// pixels over the whole field and checks where they lie.
TEST_F(DisplayList, ClockLayersAreDrawnLiveWithoutTheirBackground)
{
    tagFontDefinition font = FontDef("Clock", m_sBlocks, 10);
    Load([&] {
        List().AddFontDefinition(font);
        // The background is an opaque blue on purpose: a single blue pixel in the output would
        // show that it had been drawn.
        tagLayerDefinition def = LayerDef("clock", 0, 9, 0, 0, k_iW, k_iH, 0.0f, 0.0f, 1.0f, 1.0f);
        def.DrawAlpha = 0.0f;  // the glyphs' clear pixels are left out
        List().BeginLayer(def);
        tagTextDefinition clock = TextDef(nullptr, "Clock", 100, 100);
        clock.BoundWidth = 120;
        clock.ClockTimeType = 1;
        List().AddClock(clock);
        List().EndLayer();
        List().DrawNow(0);
        // DrawNow keeps no image of a clock layer; the clock is drawn anew as the fields are
        // played.
        EXPECT_EQ(nullptr, List().m_LayerHoldArray[0]->m_FieldArray[0]);
        List().AddLayer();
    });
    List().UnLockList(10);
    FrameLoop loop(List());
    loop.Field();
    int inBox = 0, outside = 0, blue = 0;
    for (int y = 0; y < k_iH; ++y)
        for (int x = 0; x < k_iW; ++x) {
            Rgba p = loop.At(x, y);
            if (p == Rgba{0, 0, 255, 255})
                ++blue;
            // What is left after this is neither video nor skipped, so every such pixel counts
            // either inside the expected strip or outside it.
            if (loop.ShowsVideo(x, y))
                continue;
            if (x >= 100 - 80 && x < 220 && y >= 100 && y < 100 + 25)
                ++inBox;
            else
                ++outside;
        }
    // Eight glyphs of 80 pixels make 640. Asking for more than 480 leaves room for edge pixels
    // while still requiring most of the clock.
    EXPECT_GT(inBox, 8 * 10 * 6);  // hh:mm:ss, 8 x 10 blocks
    EXPECT_EQ(0, outside);
    EXPECT_EQ(0, blue);
}

// Follows two layers that the shell adds undrawn through two passes of a run of 20 fields: one
// drawn at its first field and killed at field 5, the other drawn at field 3.
TEST_F(DisplayList, FrameLoopDrawsLayersThatReachTheirDrawFieldAndKillsThemAtTheirKillField)
{
    tagFontDefinition font = FontDef("B", m_sBlocks, 10);
    Load([&] {
        List().AddFontDefinition(font);
        tagLayerDefinition def = LayerDef("late", 0, 19, 20, 20, 100, 40, 0.0f, 0.0f, 1.0f, 1.0f);
        List().BeginLayer(def);
        tagTextDefinition text = TextDef("AB", "B", 10, 10);
        List().AddText(text);
        List().KillAt(5);
        List().EndLayer();
        List().AddLayer();  // never drawn by the shell
        // Drawn later in the run.
        tagLayerDefinition later = LayerDef("later", 0, 19, 150, 20, 20, 20, 0.0f, 1.0f, 0.0f, 1.0f);
        List().BeginLayer(later);
        List().DrawAt(3);
        List().EndLayer();
        List().AddLayer();
    });
    EXPECT_EQ(k_cLayerNotDrawn, List().m_LayerArray[0]->m_LayerStatus);
    List().UnLockList(20);
    // The shell keeps a drawing frame of its own current meanwhile.
    ASSERT_EQ(True, List().MakeFrame());
    List().SetDrawingFrame();
    struct Seen {
        Rgba glyph, background, later;
        bool glyphVideo, backgroundVideo, laterVideo;
    };
    // Filled by the loop thread and read after the join, so it needs no lock.
    std::vector<Seen> seen;
    std::thread frameLoop([&] {
        FrameLoop loop(List());
        for (int field = 0; field < 40; ++field) {
            loop.Field();
            // (34, 35) lies in the first glyph, at 20 + 10 + 4 and 20 + 10 + 5. (100, 50) is plain
            // background of the same layer, and (160, 30) is the middle of the second layer.
            seen.push_back({loop.At(34, 35), loop.At(100, 50), loop.At(160, 30), loop.ShowsVideo(34, 35),
                            loop.ShowsVideo(100, 50), loop.ShowsVideo(160, 30)});
        }
    });
    frameLoop.join();
    List().KillFrame();
    const Rgba blue{0, 0, 255, 255}, red{255, 0, 0, 255}, green{0, 255, 0, 255};
    for (int field = 0; field < 40; ++field) {
        const Seen& s = seen[static_cast<size_t>(field)];
        // Drawn at field 0 of each pass and killed after field 5; the text
        // went with the first read-back, so the second pass shows only the background.
        if (field % 20 <= 5) {
            EXPECT_EQ(blue, s.background) << field;
            EXPECT_EQ(field < 20 ? red : blue, s.glyph) << field;
        } else {
            EXPECT_TRUE(s.backgroundVideo && s.glyphVideo) << field;
        }
        // This layer has no kill field, so the image drawn at field 3 is still there at the start
        // of the second pass, and fields 20 to 22 show it too.
        if (field >= 3)
            EXPECT_EQ(green, s.later) << field;
        else
            EXPECT_TRUE(s.laterVideo) << field;
    }
}

// Covers the registry, the window an effect works out from its definition, the way a layer follows
// its first effect, and the lengthening of a run. The registry is shared by the whole process, so
// the types entered here are taken out again before the end.
TEST_F(DisplayList, EffectsComeFromTheRegistryAndTheFirstOneDrivesTheLayer)
{
    ASSERT_EQ(0, DVEFactory::Register(DVE_FADE_IN, &CreateDVE<ProbeDVE>));
    ASSERT_EQ(0, DVEFactory::Register(DVE_CRAWL, &CreateDVE<ProbeDVE>));
    // Types 2 and 16 are refused with -1, although the function passed is a usable one.
    EXPECT_EQ(-1, DVEFactory::Register(2, &CreateDVE<ProbeDVE>));
    EXPECT_EQ(-1, DVEFactory::Register(16, &CreateDVE<ProbeDVE>));
    ProbeDVE::Answer() = 2;

    // Windows of an effect in its layer's window.
    struct Window {
        int layerBegin, layerEnd, in, length;
        int begin, end;
        // InLayerEnd is a length, not a field number: in a layer from 10, 5 and 30 give 10 + 5 =
        // 15 to 15 + 30 = 45. A start past the layer's end is reported and set to 0. A start on
        // the last field is accepted, even though the end, 25, then lies past the layer.
        bool reported;
    } windows[] = {{10, 100, 5, 30, 15, 45, false}, {0, 20, 25, 5, 0, 0, true}, {0, 20, 20, 5, 20, 25, false}};
    for (const Window& w : windows) {
        tagDVEDefinition def;
        def.DVEType = DVE_FADE_IN;
        def.InLayerBegin = w.in;
        def.InLayerEnd = w.length;
        def.AnimateRate = 2.9f;
        def.LoopAt = 7;
        testing::internal::CaptureStdout();
        ProbeDVE effect(&List(), nullptr, def, w.layerBegin, w.layerEnd);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(w.begin, effect.m_DVE_Begin);
        EXPECT_EQ(w.end, effect.m_DVE_End);
        EXPECT_EQ(w.reported, out == "  |Invalid DVE Parameters. Setting m_DVE_Begin=m_DVE_End=0$\n") << out;
        // The rate is cut to a whole number, so 2.9 becomes 2 and not 3.
        EXPECT_EQ(2, effect.m_AnimateRate);
        EXPECT_EQ(7, effect.m_LoopAt);
        EXPECT_EQ(2, effect.m_ExecuteType);
        // Outside its window an effect answers 1 whatever its m_Ret is; inside, both ends
        // included, it answers m_Ret.
        EXPECT_EQ(1, effect.GetRet(w.begin - 1));
        EXPECT_EQ(2, effect.GetRet(w.begin));
        EXPECT_EQ(2, effect.GetRet(w.end));
        EXPECT_EQ(1, effect.GetRet(w.end + 1));
        effect.m_BlackBuffer.reset(new unsigned char[16]);
        effect.Kill();
        EXPECT_EQ(nullptr, effect.m_BlackBuffer);
        // Kill sets the type to 1, the value that stands for an effect leaving its layer alone.
        EXPECT_EQ(1, effect.m_ExecuteType);
    }

    // A layer [0, 19] with an effect for fields 5 to 9, a second effect, an
    // unknown type and a crawl that is not built here.
    DVEFactory::Unregister(DVE_CRAWL);
    std::string refused;
    Load([&] {
        tagLayerDefinition def = LayerDef("fx", 0, 19, 10, 10, 20, 20, 1.0f, 0.0f, 0.0f, 1.0f);
        List().BeginLayer(def);
        tagDVEDefinition fx;
        fx.DVEType = DVE_FADE_IN;
        fx.InLayerBegin = 5;
        // Starting at 5 with a length of 4, the effect covers fields 5 to 9.
        fx.InLayerEnd = 4;
        List().AddDVE(fx);
        List().AddDVE(fx);
        testing::internal::CaptureStdout();
        tagDVEDefinition unknown;
        unknown.DVEType = 2;
        List().AddDVE(unknown);
        unknown.DVEType = DVE_CRAWL;
        List().AddDVE(unknown);
        refused = testing::internal::GetCapturedStdout();
        List().EndLayer();
        List().DrawNow(0);
        List().AddLayer();
    });
    EXPECT_EQ("  |LayerObject::AddDVE| Invalid DVE Type.$\n  |LayerObject::AddDVE| Invalid DVE Type.$\n", refused);
    LayerObject* layer = List().m_LayerArray[0];
    // The two refused effects take no place in the layer.
    EXPECT_EQ(2, layer->m_CurrentDVE);
    EXPECT_EQ(0, layer->m_DontDraw);
    // The probes built on the stack above have already removed themselves, so only the layer's two
    // are left.
    ASSERT_EQ(2u, ProbeDVE::All().size());
    ProbeDVE* first = ProbeDVE::All()[0];
    ProbeDVE* second = ProbeDVE::All()[1];
    EXPECT_EQ(1, first->inits);
    EXPECT_EQ(1, second->inits);

    // Inside its window the effect shows the layer (it answers 2 and the
    // layer puts nothing); at field 8 it asks the layer to put itself again
    // from the next field on.
    List().UnLockList(20);
    FrameLoop loop(List());
    std::vector<bool> shown;
    for (int field = 0; field < 20; ++field) {
        // The answer changes at field 8, but it takes effect one field later: the layer has
        // already read the old one when the effect is animated.
        ProbeDVE::Answer() = field >= 8 ? 1 : 2;
        loop.Field();
        shown.push_back(!loop.ShowsVideo(15, 15));
    }
    std::vector<bool> want;
    for (int f = 0; f < 20; ++f)
        want.push_back(f < 5 || f > 9 || f == 9);
    EXPECT_EQ(want, shown);
    std::vector<int> all(20);
    for (int f = 0; f < 20; ++f)
        all[static_cast<size_t>(f)] = f;
    EXPECT_EQ(all, first->fields);  // animated on every field of the layer's window
    EXPECT_TRUE(first->hadData);
    // The second effect is built and initialised, but the layer animates just the first.
    EXPECT_TRUE(second->fields.empty());

    // A registered crawl makes its layer drawn live.
    ASSERT_EQ(0, DVEFactory::Register(DVE_CRAWL, &CreateDVE<ProbeDVE>));
    LayerObject crawlLayer(&List(), 0);
    tagDVEDefinition crawl;
    crawl.DVEType = DVE_CRAWL;
    EXPECT_NE(nullptr, crawlLayer.AddDVE(crawl));
    // m_DontDraw at 1 marks a layer that keeps no saved image and is drawn as it is played.
    EXPECT_EQ(1, crawlLayer.m_DontDraw);
    // Both creators leave the registry, so later tests find it without the probe.
    DVEFactory::Unregister(DVE_CRAWL);
    DVEFactory::Unregister(DVE_FADE_IN);

    // The run is lengthened by an effect of layer 0, unless the permanent list is locked.
    List().LockList();
    List().KillAll();
    // Sets a known end for the lengthening to start from.
    List().m_EndFrame = 19;
    tagLayerDefinition plain = LayerDef("p", 0, 9, 0, 0, 10, 10, 0, 0, 0);
    List().BeginLayer(plain);
    tagDVEDefinition longer;
    // Type 2 is refused as an effect, yet the run's end still moves from 19 to 50: the length is
    // looked at apart from the type.
    longer.DVEType = 2;
    longer.InLayerEnd = 50;
    testing::internal::CaptureStdout();
    List().AddDVE(longer);
    EXPECT_EQ(50, List().m_EndFrame);
    longer.InLayerEnd = 70;
    // 70 would lengthen the run, but for a layer other than 0 the end stays where it is.
    longer.LayerNumber = 1;
    List().AddDVE(longer);
    EXPECT_EQ(50, List().m_EndFrame);
    longer.LayerNumber = 0;
    // The layer number is back at 0, so the lock on the permanent list is now the one thing that
    // keeps the end at 50.
    List().LockPList();
    List().AddDVE(longer);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(50, List().m_EndFrame);
}

// Lets an effect bind a buffer of its own to the drawing frame, clears the frame to green, and
// reads the buffer to see that the drawing arrived there.
TEST_F(DisplayList, OwnBufferEffectsBindTheirBufferToTheDrawingFrame)
{
    tagDVEDefinition def;
    Load([&] {
        DVEDMObject effect(&List(), nullptr, def, 0, 10);
        // More bindings than the pool has buffers: the one left over goes back each time.
        testing::internal::CaptureStdout();
        // From the second round on, the effect still holds a buffer when SetFrame is called, which
        // is the case the message reports. Each round must nevertheless end with a buffer.
        for (int i = 0; i < 4; ++i) {
            effect.SetFrame();
            ASSERT_NE(nullptr, effect.m_DMBuffer);
        }
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos, out.find("DVEDMObject::SetFrame| MEMORY LEAK!!!! m_DMBuffer not NULL"));
        // Drawing now lands in the effect's buffer.
        glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        // The buffer is read by the processor below, so the drawing has to be complete first.
        glFinish();
        DMbuffer mine = effect.m_DMBuffer;
        // Takes a reference of the test's own, given back by dmBufferFree after the reading, so
        // that the buffer stays valid apart from what the effect does with its reference.
        dmBufferAttach(mine);
        List().SetDrawingFrame();
        // Binds the list's own buffer to the frame again before the effect's buffer is mapped, and
        // leaves the frame as Load expects it.
        ASSERT_EQ(True, glXAssociateDMPbufferSGIX(List().m_Display, List().m_DrawBufferID, List().m_ImageFormat,
                                                  List().m_DrawBuffer));
        const unsigned char* p = static_cast<const unsigned char*>(dmBufferMapData(mine));
        // The first pixel in the order R, G, B: green is full and red is 0, as cleared.
        EXPECT_EQ(255, p[1]);
        EXPECT_EQ(0, p[0]);
        dmBufferFree(mine);
        effect.Kill();
        EXPECT_EQ(nullptr, effect.m_DMBuffer);
    });
}

// Plays a movie layer first without slots and then with TestSlots, and checks the pictures, the
// order of the slot calls, and that the rows are put from the top down.
TEST_F(DisplayList, MovieLayersShowTheSlotFramesDownwardFromTheirTopEdge)
{
    // Without the engine's slots a movie layer shows nothing and says so.
    tagLayerDefinition def = LayerDef("movie", 2, 5, 40, 40, 64, 32, 0, 0, 0);
    def.LayerType = 7;
    snprintf(def.FileName, sizeof def.FileName, "%s", "/zdn/product/p1.mv");
    def.MovieStartAt = 3;
    def.MovieLoopAt = 4;
    def.MovieEndAt = 9;
    List().BeginLayer(def);
    List().EndLayer();
    List().DrawNow(0);
    List().AddLayer();
    List().UnLockList(8);
    FrameLoop loop(List());
    testing::internal::CaptureStdout();
    for (int i = 0; i < 8; ++i) {
        loop.Field();
        EXPECT_TRUE(loop.ShowsVideo(50, 50));
    }
    std::string out = testing::internal::GetCapturedStdout();
    size_t bad = 0;
    for (size_t at = out.find("PE|LayerObject::Bad Movie File.$"); at != std::string::npos;
         at = out.find("PE|LayerObject::Bad Movie File.$", at + 1))
        ++bad;
    // One message for each field of the layer's window, 2 to 5, and none for the other four fields
    // of the run.
    EXPECT_EQ(4u, bad);

    // Four frames are just enough for the four fields of the window, so a second pass shows
    // pictures only if the movie is set up again.
    TestSlots slots(64, 32, 4);
    SetMovieSlots(&slots);
    List().LockList();
    List().KillAll();
    List().BeginLayer(def);
    List().EndLayer();
    List().DrawNow(0);
    List().AddLayer();
    EXPECT_EQ(1, List().m_LayerArray[0]->m_DontDraw);
    // The movie is loaded once, before any field is played, and the set-up is left to the first
    // field that shows it.
    EXPECT_EQ((std::vector<std::string>{"load /zdn/product/p1.mv 3 9 4 3"}), slots.calls);
    List().UnLockList(8);
    std::vector<Rgba> top, bottom;
    std::vector<bool> video;
    for (int i = 0; i < 16; ++i) {
        loop.Field();
        // Rows count from the bottom on screen, so the layer's top row is 40 + 31 and its bottom
        // row is 40.
        top.push_back(loop.At(50, 40 + 31));
        bottom.push_back(loop.At(50, 40));
        video.push_back(loop.ShowsVideo(50, 71) && loop.ShowsVideo(50, 40));
    }
    // Frames 0 to 3 at fields 2 to 5 of each pass, their top rows at the top.
    for (int i = 0; i < 16; ++i) {
        int f = i % 8;
        if (f >= 2 && f <= 5) {
            // The window starts at field 2, so field 4 shows frame 2 with a red of 20.
            EXPECT_EQ((Rgba{10 * (f - 2), 200, 0, 255}), top[i]) << i;
            EXPECT_EQ((Rgba{0, 0, 0, 255}), bottom[i]) << i;
        } else {
            EXPECT_TRUE(video[i]) << i;
        }
    }
    // One set-up per pass, every frame freed after it is drawn.
    std::vector<std::string> want{"load /zdn/product/p1.mv 3 9 4 3",
                                  "setup",
                                  "free",
                                  "free",
                                  "free",
                                  "free",
                                  "setup",
                                  "free",
                                  "free",
                                  "free",
                                  "free"};
    EXPECT_EQ(want, slots.calls);
    List().LockList();
    List().KillAll();
    // Killing the layer closes its slot, under the number that MVLoadMovieStruct gave out. It has
    // to happen while slots still exists.
    EXPECT_EQ("close 1", slots.calls.back());

    tagMovieDefinition movie;
    movie.Start = 1;
    movie.End = 99;
    movie.FileName = const_cast<char*>("/movies/m.mv");
    // A movie record does not become a layer; the list passes it on to the slots.
    List().AddMovie(movie);
    EXPECT_EQ("add /movies/m.mv 1 99", slots.calls.back());
}

// A movie layer larger than its slot's frames is held to them, with a
// message: it draws the frame from its top edge and nothing beyond it (the
// sanitized build stops at any read past the frame).
TEST_F(DisplayList, MovieLayersLargerThanTheirFramesDrawNoMoreThanAFrame)
{
    TestSlots slots(64, 32, 1);
    SetMovieSlots(&slots);
    FrameLoop loop(List());
    // One pixel too wide, one too high, then ever larger widths up to the largest int, where a
    // byte count worked out in 32 bits would overflow.
    const struct {
        int width, height;
    } cases[] = {{65, 32}, {64, 33}, {128, 32}, {100000, 32}, {2147483647, 32}};
    for (const auto& c : cases) {
        List().LockList();
        List().KillAll();
        tagLayerDefinition def = LayerDef("big", 0, 0, 40, 40, c.width, c.height, 0, 0, 0);
        def.LayerType = 7;
        snprintf(def.FileName, sizeof def.FileName, "%s", "/zdn/product/p1.mv");
        testing::internal::CaptureStdout();
        List().BeginLayer(def);
        List().EndLayer();
        List().DrawNow(0);
        List().AddLayer();
        List().UnLockList(1);
        loop.Field();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("  |LayerObject::DrawNow| big: a movie layer of " + std::to_string(c.width) + " x " +
                           std::to_string(c.height) + " is held to its movie's frames of 64 x 32.$"),
                  std::string::npos)
            << out;
        // The frame's top row at the layer's top edge, its bottom row 31
        // rows lower; the video beside, above and below it.
        const int top = 40 + c.height - 1, bottom = top - 31;
        // The first and the last column of a frame 64 wide that starts at 40.
        for (int x : {40, 103}) {
            EXPECT_EQ((Rgba{0, 200, 0, 255}), loop.At(x, top)) << c.width << " x " << c.height;
            EXPECT_EQ((Rgba{0, 0, 0, 255}), loop.At(x, bottom)) << c.width << " x " << c.height;
            EXPECT_TRUE(loop.ShowsVideo(x, top + 1) && loop.ShowsVideo(x, bottom - 1)) << c.width;
        }
        // Column 104 lies inside the layer as defined but beyond the frame, so the video must show
        // there.
        EXPECT_TRUE(loop.ShowsVideo(104, top) && loop.ShowsVideo(104, bottom)) << c.width;
    }
    // Removes the last movie layer while the local slots object can still take its close call.
    List().LockList();
    List().KillAll();
}

// Runs a program found on PATH; true when it ends with status 0.
bool RunTool(std::vector<std::string> args)
{
    // The pointers lead into args, which is passed by value and so stays in place until the
    // program has been started.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    // The argument array must end with a null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    // A program that cannot be run may also show up here, as exit status 127, so both ways of
    // failing give false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The picture of the image tests: 16 x 8 pixels, (x, y) from the lower left.
Rgba Picture(int x, int y) { return {16 * x, 30 * y, 200, 255}; }

// Writes the picture with a 256-byte text header and bottom-first RGBA rows,
// the shape of the raw RGBA files and of the unit's plain images.
void WriteHeaderImage(const std::string& path, const std::string& header)
{
    std::ofstream out(path, std::ios::binary);
    std::string head = header;
    // Fills the header with zero bytes up to 256, so the pixels start at the same offset whatever
    // the text is.
    head.resize(256, '\0');
    out << head;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            // With x up to 15 and y up to 7 the parts reach 240 and 210, so they fit a byte, and
            // each pixel has a colour of its own that gives away shifted or flipped rows.
            Rgba p = Picture(x, y);
            out.put(static_cast<char>(p.r))
                .put(static_cast<char>(p.g))
                .put(static_cast<char>(p.b))
                .put(static_cast<char>(p.a));
        }
}

// Writes one picture in four file formats, loads each through its image type, and compares every
// pixel on screen, so a wrong row order, channel order or offset in any of the readers would show.
TEST_F(DisplayList, ImageElementsOfEveryTypeArePutInTheirLayer)
{
    std::string dir = testfonts::Root() + "/images";
    // The result is not looked at, since the directory may exist from an earlier run; a missing
    // one shows up when convert fails.
    mkdir(dir.c_str(), 0755);
    {
        // The block ends the stream's life, so the file is written out before convert reads it.
        std::ofstream ppm(dir + "/pic.ppm", std::ios::binary);
        ppm << "P6\n16 8\n255\n";
        for (int y = 7; y >= 0; --y)  // the portable formats begin with the top row
            for (int x = 0; x < 16; ++x) {
                Rgba p = Picture(x, y);
                ppm.put(static_cast<char>(p.r)).put(static_cast<char>(p.g)).put(static_cast<char>(p.b));
            }
    }
    // The prefix names the output format for convert, whatever the file's ending.
    ASSERT_TRUE(RunTool({"convert", dir + "/pic.ppm", "sgi:" + dir + "/pic.sgi"}));
    ASSERT_TRUE(RunTool({"convert", dir + "/pic.ppm", "-compress", "none", dir + "/pic.tif"}));
    WriteHeaderImage(dir + "/pic.rgba", "16 8\n");
    WriteHeaderImage(dir + "/pic.vek", "16 8 4 1 0\n");

    struct Case {
        unsigned char type;
        const char* file;
    } cases[] = {{1, "pic.sgi"}, {2, "pic.tif"}, {3, "pic.rgba"}, {4, "pic.vek"}};
    Load([&] {
        tagLayerDefinition def = LayerDef("images", 0, 9, 20, 100, 280, 60, 0, 0, 0, 0);
        def.DrawAlpha = 0.0f;
        List().BeginLayer(def);
        int x = 4;
        for (const Case& c : cases) {
            tagImageDefinition image;
            image.ImageType = c.type;
            // Records name the system's path; the file lies under VEK_ROOT.
            snprintf(image.FileName, sizeof image.FileName, "/images/%s", c.file);
            image.XCoord = x;
            image.YCoord = 2;
            image.ZoomX = image.ZoomY = 1.0f;
            image.Alpha = -1.0f;
            List().AddBitMap(image);
            x += 40;
        }
        // A filled rectangle alone.
        tagImageDefinition fill;
        fill.ImageType = 3;
        fill.XCoord = 200;
        fill.YCoord = 20;
        fill.ZoomX = fill.ZoomY = 1.0f;
        fill.Alpha = -1.0f;
        fill.FillRed = 1.0f;
        fill.FillAlp = 1.0f;
        fill.BoundWidth = 30;
        fill.BoundHeight = 10;
        List().AddBitMap(fill);
        List().EndLayer();
        testing::internal::CaptureStdout();
        List().DrawNow(0);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(nullptr, List().m_LayerHoldArray[0]->m_ImageList[0]);  // released after the read-back
        List().AddLayer();
    });
    List().UnLockList(10);
    FrameLoop loop(List());
    loop.Field();
    // The layer's corner plus the first image's place in it; each further image stands 40 to the
    // right, as in the build above.
    int left = 20 + 4;
    for (const Case& c : cases) {
        // An assertion and not an expectation: the first wrong pixel ends the test instead of
        // reporting up to 128 of them per file.
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(Picture(x, y), loop.At(left + x, 100 + 2 + y)) << c.file << " at " << x << "," << y;
        EXPECT_TRUE(loop.ShowsVideo(left + 16, 100 + 2) && loop.ShowsVideo(left, 100 + 10)) << c.file;
        left += 40;
    }
    // The lower left and the upper right corner of the 30 x 10 fill at (200, 20) in the layer; the
    // next line checks just beyond them.
    EXPECT_EQ((Rgba{255, 0, 0, 255}), loop.At(20 + 200, 100 + 20));
    EXPECT_EQ((Rgba{255, 0, 0, 255}), loop.At(20 + 229, 100 + 29));
    EXPECT_TRUE(loop.ShowsVideo(20 + 230, 100 + 20) && loop.ShowsVideo(20 + 200, 100 + 30));
}

// Draws layers of sizes around the limits of the two pools and checks where each image's memory
// comes from and that it goes back.
TEST_F(DisplayList, SavedImagesComeFromThePoolBySize)
{
    struct Case {
        int w, h;
        // mark is what the layer notes about its image's memory: the element size of the pool it
        // came from, or 0 for none. At 4 bytes a pixel, 64 x 56 needs 14336 bytes and goes to the
        // medium pool, while 64 x 55 with 14080 does not; 721 x 508 is just too large for the big
        // one.
        int32_t mark;
    } cases[] = {{720, 254, k_iBigPoolElementSize},
                 {720, 508, k_iBigPoolElementSize},
                 {64, 56, k_iMedPoolElementSize},
                 {64, 55, 0},
                 {721, 508, 0}};
    Load([&] {
        for (const Case& c : cases) {
            LayerObject layer(&List(), 0);
            tagLayerDefinition def = LayerDef("size", 0, 1, 0, 0, c.w, c.h, 1.0f, 1.0f, 1.0f);
            layer.BeginLayer(def);
            // Read before the image is taken, to compare with the counts after KillNow.
            int bigFree = my_big_malloc->FreeCount(), medFree = my_med_malloc->FreeCount();
            layer.DrawNow();
            EXPECT_EQ(c.mark, layer.m_FieldArrayMyMalloc[0]) << c.w << "x" << c.h;
            ASSERT_NE(nullptr, layer.m_FieldArray[0]);
            // Inside the frame the image holds the background; beyond it, nothing.
            EXPECT_EQ(255, layer.m_FieldArray[0][0]);
            // The first byte of the last pixel, which is the upper right corner. For a layer
            // larger than 320 x 240 it lies outside the frame and must be 0.
            size_t last = (static_cast<size_t>(c.w) * c.h - 1) * 4;
            EXPECT_EQ(c.w <= k_iW && c.h <= k_iH ? 255 : 0, layer.m_FieldArray[0][last]) << c.w;
            layer.KillNow();
            EXPECT_EQ(nullptr, layer.m_FieldArray[0]);
            // A pool with nothing free has to make a new element, which stays in it afterwards, so
            // one more is free than before. Otherwise the count returns to what it was.
            EXPECT_EQ(bigFree + (c.mark == k_iBigPoolElementSize && bigFree == 0 ? 1 : 0), my_big_malloc->FreeCount());
            EXPECT_EQ(medFree + (c.mark == k_iMedPoolElementSize && medFree == 0 ? 1 : 0), my_med_malloc->FreeCount());
        }
        // Sizes that cannot be read back draw nothing and hold nothing.
        for (auto [w, h] : {std::pair{0, 10}, std::pair{-5, 10}, std::pair{10, 100000}}) {
            LayerObject layer(&List(), 0);
            tagLayerDefinition def = LayerDef("odd", 0, 1, 0, 0, w, h, 1.0f, 1.0f, 1.0f);
            layer.BeginLayer(def);
            testing::internal::CaptureStdout();
            layer.DrawNow();
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(nullptr, layer.m_FieldArray[0]) << w << "x" << h;
        }
    });
}

// Fills three layers with elements that cannot be loaded next to ones that can, and checks the
// counts, the messages, and that the good elements still appear.
TEST_F(DisplayList, MissingFontsImagesAndUnknownElementsAreSkipped)
{
    tagFontDefinition missing = FontDef("Gone", "/zdn/fonts/NoSuchFace", 10);
    tagFontDefinition font = FontDef("B", m_sBlocks, 10);
    std::string out;
    Load([&] {
        List().AddFontDefinition(missing);
        List().AddFontDefinition(font);
        tagLayerDefinition def = LayerDef("faults", 0, 9, 10, 10, 200, 100, 0.0f, 0.0f, 1.0f);
        List().BeginLayer(def);
        tagTextDefinition gone = TextDef("GONE", "Gone", 10, 60);
        tagTextDefinition unknown = TextDef("NOID", "NotInTable", 10, 40);
        tagTextDefinition noFont = TextDef("NONE", nullptr, 10, 40);
        tagTextDefinition good = TextDef("OK", "B", 10, 10);
        testing::internal::CaptureStdout();
        List().AddText(gone);
        List().AddText(unknown);
        List().AddText(noFont);
        List().AddText(good);
        tagImageDefinition image;
        image.ImageType = 3;
        snprintf(image.FileName, sizeof image.FileName, "%s", "/zdn/product/no_such_image.rgba");
        image.Alpha = -1.0f;
        List().AddBitMap(image);
        // The same record again under a type that does not exist, which AddBitMap refuses at once,
        // while the missing file under type 3 counts as a missing element.
        image.ImageType = 9;
        List().AddBitMap(image);
        List().EndLayer();
        List().DrawNow(0);
        List().AddLayer();
        // A clock in a font whose face is missing, and a layer whose only text loads.
        tagLayerDefinition clockLayer = LayerDef("clock", 0, 9, 0, 0, 20, 20, 0.0f, 0.0f, 0.0f, 0.0f);
        List().BeginLayer(clockLayer);
        tagTextDefinition clock = TextDef(nullptr, "Gone", 10, 10);
        List().AddClock(clock);
        List().EndLayer();
        List().DrawNow(0);
        List().AddLayer();
        // Holds the one text that loads, to show that the count belongs to each layer and does not
        // carry over from the two before it.
        tagLayerDefinition whole = LayerDef("whole", 0, 9, 0, 0, 20, 20, 0.0f, 0.0f, 0.0f, 0.0f);
        List().BeginLayer(whole);
        List().AddText(good);
        List().EndLayer();
        List().DrawNow(0);
        List().AddLayer();
        out = testing::internal::GetCapturedStdout();
    });
    // Three texts without a loaded font and the image without its file; the
    // refused element of an unknown type is none of the layer's.
    EXPECT_EQ(4, List().m_LayerArray[0]->m_MissingElements);
    EXPECT_EQ(1, List().m_LayerArray[1]->m_MissingElements);
    EXPECT_EQ(0, List().m_LayerArray[2]->m_MissingElements);
    EXPECT_NE(std::string::npos, out.find("PE|LayerObject::AddBitMap|Invalid Bit Map\n"));
    EXPECT_NE(std::string::npos, out.find("no_such_image.rgba"));
    EXPECT_NE(std::string::npos, out.find("  |LayerObject::DrawNow| faults: text left out, font Gone not loaded.$\n"));
    EXPECT_NE(std::string::npos,
              out.find("  |LayerObject::DrawNow| faults: text left out, font (none) not loaded.$\n"));
    List().UnLockList(10);
    FrameLoop loop(List());
    loop.Field();
    // Both places lie inside the second glyph the text would have, so they would be red if it had
    // been drawn. Blue means that the background is untouched.
    EXPECT_EQ((Rgba{0, 0, 255, 255}), loop.At(10 + 10 + 15, 10 + 65));  // "GONE" is not drawn
    EXPECT_EQ((Rgba{0, 0, 255, 255}), loop.At(10 + 10 + 15, 10 + 45));
    EXPECT_EQ((Rgba{255, 0, 0, 255}), loop.At(10 + 10 + 4, 10 + 10 + 5));  // "OK" is
    EXPECT_EQ((Rgba{0, 0, 255, 255}), loop.At(10 + 150, 10 + 80));
}

// First tries each build operation without a layer to work on, then overfills the pending table,
// and last edits the active list. The first part needs the list still empty, so it has to come
// first.
TEST_F(DisplayList, BuildOperationEdgeCasesTable)
{
    // Returns the printed text and hands the result back by reference, so that the output capture
    // has ended before any check prints.
    auto captured = [](const std::function<int()>& call, int& result) {
        testing::internal::CaptureStdout();
        result = call();
        return testing::internal::GetCapturedStdout();
    };
    tagTextDefinition text = TextDef("x", "B", 0, 0);
    tagImageDefinition image;
    tagDVEDefinition effect;
    struct Case {
        const char* what;
        std::function<int()> call;
        int result;
        // An empty table gives index -1 and the message about the number; a valid index without a
        // layer gives the one about NULL. AddBitMap and AddDVE answer 0 on failure, the other
        // operations 1.
        const char* printed;
    } cases[] = {
        {"AddLayer without a pending layer", [&] { return List().AddLayer(); }, 1,
         "  |EventList::CheckHoldLayer|Invalid Holding Layer Number..$\n"},
        {"AddPLayer without a pending layer", [&] { return List().AddPLayer(2, 10); }, 1,
         "  |EventList::CheckHoldLayer|Invalid Holding Layer Number..$\n"},
        {"AddText on an empty slot", [&] { return List().AddText(text); }, 1,
         "  |EventList::CheckHoldLayer|NULL Holding Layer..$\n"},
        {"AddClock on an empty slot", [&] { return List().AddClock(text); }, 1,
         "  |EventList::CheckHoldLayer|NULL Holding Layer..$\n"},
        {"AddBitMap on an empty slot", [&] { return List().AddBitMap(image); }, 0,
         "  |EventList::CheckHoldLayer|NULL Holding Layer..$\n"},
        {"AddDVE on an empty slot", [&] { return List().AddDVE(effect); }, 0,
         "  |EventList::CheckHoldLayer|NULL Holding Layer..$\n"},
        {"DrawAt on an empty slot", [&] { return List().DrawAt(3); }, 1,
         "  |EventList::CheckHoldLayer|NULL Holding Layer..$\n"},
        {"DrawNow of a negative layer", [&] { return List().DrawNow(-1); }, 1,
         "  |EventList::CheckHoldLayer|Invalid Holding Layer Number..$\n"},
        {"DrawNow beyond the table", [&] { return List().DrawNow(MAX_LAYERS); }, 1,
         "  |EventList::CheckHoldLayer|Invalid Holding Layer Number..$\n"},
        {"PopLayer on an empty list",
         [&] {
             // PopLayer and InsertLayer are judged by the layer count, which must stay 0.
             List().PopLayer();
             return List().m_CurrentLayer;
         },
         0, ""},
        {"InsertLayer without a pending layer",
         [&] {
             List().InsertLayer(0);
             return List().m_CurrentLayer;
         },
         0, "  |EventList::InsertLayer| No layer to insert -1\n"},
    };
    for (Case& c : cases) {
        // A value that no operation returns, so a call that did not set the result would be
        // noticed.
        int result = -99;
        // This line makes the call; the check of result must come after it.
        EXPECT_EQ(c.printed, captured(c.call, result)) << c.what;
        EXPECT_EQ(c.result, result) << c.what;
    }

    // The pending table is a stack and never overruns.
    testing::internal::CaptureStdout();
    tagLayerDefinition def = LayerDef("L", 0, 9, 0, 0, 4, 4, 0, 0, 0);
    for (int i = 0; i < MAX_LAYERS + 3; ++i) {
        List().BeginLayer(def);
        List().EndLayer();
    }
    // The three layers too many are turned away and the count stays at the table's size.
    EXPECT_EQ(MAX_LAYERS, List().m_CurrentHoldLayer);
    // Each AddLayer takes one pending layer; the last three find the table empty and print the
    // message checked below.
    for (int i = 0; i < MAX_LAYERS + 3; ++i)
        List().AddLayer();
    std::string full = testing::internal::GetCapturedStdout();
    EXPECT_EQ(MAX_LAYERS, List().m_CurrentLayer);
    EXPECT_EQ(0, List().m_CurrentHoldLayer);
    EXPECT_NE(std::string::npos, full.find("  |EventList::CheckHoldLayer|Invalid Holding Layer Number..$"));

    // Editing the active list.
    List().KillAll();
    for (const char* name : {"a", "b", "c"}) {
        tagLayerDefinition named = LayerDef(name, 0, 9, 0, 0, 4, 4, 0, 0, 0);
        List().BeginLayer(named);
        List().EndLayer();
        List().AddLayer();
    }
    tagLayerDefinition inserted = LayerDef("i", 0, 9, 0, 0, 4, 4, 0, 0, 0);
    List().BeginLayer(inserted);
    List().EndLayer();
    // Moves the pending layer to index 1 and shifts the layers from there on up by one.
    List().InsertLayer(1);
    // Reads the names in table order and skips empty places, so one string shows the order of the
    // whole list.
    auto names = [&] {
        std::string s;
        for (LayerObject* layer : List().m_LayerArray)
            if (layer != nullptr)
                s += layer->m_szLayerName;
        return s;
    };
    EXPECT_EQ("aibc", names());
    EXPECT_EQ(4, List().m_CurrentLayer);
    EXPECT_EQ(1, List().m_LayerArray[1]->m_LayerNumber);
    // Takes away the first layer, not the last, and the others move down by one.
    List().PopLayer();
    EXPECT_EQ("ibc", names());
    EXPECT_EQ(3, List().m_CurrentLayer);
    List().ModifyLayer(0, 7, 8);
    EXPECT_EQ(7, List().m_LayerArray[0]->m_Begin);
    List().InActivateLayer(1);
    EXPECT_EQ(k_cLayerReleased, List().m_LayerArray[1]->m_LayerStatus);
    List().ActivateLayer(1);
    // Activating leaves the status at held and not at drawn, as these layers have no image yet.
    EXPECT_EQ(k_cLayerHeld, List().m_LayerArray[1]->m_LayerStatus);

    // KillAll reports the pending layers it destroys.
    List().BeginLayer(def);
    testing::internal::CaptureStdout();
    List().KillAll();
    EXPECT_EQ("PE|EventList::|KillAll - LayerHold=0\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(nullptr, List().m_LayerArray[0]);
    // Without a drawing frame made, a layer is drawn in the list's second frame.
    tagLayerDefinition lone = LayerDef("lone", 0, 9, 0, 0, 8, 8, 0.0f, 1.0f, 0.0f);
    List().BeginLayer(lone);
    List().EndLayer();
    EXPECT_EQ(0, List().DrawNow(0));
    ASSERT_NE(nullptr, List().m_LayerHoldArray[0]->m_FieldArray[0]);
    // The first pixel of a green layer: red 0, green 255.
    EXPECT_EQ(0, List().m_LayerHoldArray[0]->m_FieldArray[0][0]);
    EXPECT_EQ(255, List().m_LayerHoldArray[0]->m_FieldArray[0][1]);
}

// Builds lists with and without empty places, renumbers them, and compares the windows with the
// table.
TEST_F(DisplayList, ReNumberLayersTable)
{
    struct Case {
        std::vector<int> occupied;
        // From three places on, layers take four fields each in turn, the last but one runs 100
        // fields past its start, and the last spans it all. Five layers give 0 to 3, 4 to 7, 8 to
        // 11, 12 to 112 and 0 to 112. An empty place in that position counts too: with 0, 2 and 4
        // occupied, place 3 would start at 8, so layer 4 ends at 108.
        std::map<int, std::pair<int, int>> windows;
    } cases[] = {
        {{}, {}},
        {{0}, {{0, {50, 60}}}},
        {{0, 1}, {{0, {50, 60}}, {1, {0, -1}}}},
        {{0, 1, 2}, {{0, {0, 3}}, {1, {4, 104}}, {2, {0, 104}}}},
        {{0, 1, 2, 3, 4}, {{0, {0, 3}}, {1, {4, 7}}, {2, {8, 11}}, {3, {12, 112}}, {4, {0, 112}}}},
        {{0, 2, 4}, {{0, {0, 3}}, {2, {4, 7}}, {4, {0, 108}}}},
    };
    for (const Case& c : cases) {
        List().KillAll();
        for (int i : c.occupied) {
            tagLayerDefinition def = LayerDef("r", 50, 60, 0, 0, 4, 4, 0, 0, 0);
            List().BeginLayer(def);
            List().EndLayer();
            // AddLayer puts a layer at the index of the count, so setting the count first leaves
            // the empty places the case asks for.
            List().m_CurrentLayer = i;
            List().AddLayer();
        }
        List().ReNumberLayers();
        for (auto [i, window] : c.windows) {
            ASSERT_NE(nullptr, List().m_LayerArray[i]);
            EXPECT_EQ(window.first, List().m_LayerArray[i]->m_Begin) << "layer " << i << " of " << c.occupied.size();
            EXPECT_EQ(window.second, List().m_LayerArray[i]->m_End) << "layer " << i << " of " << c.occupied.size();
        }
    }
}

// Fixes the printed listing letter by letter, with one layer in each of the three tables.
TEST_F(DisplayList, PrintLayersListsTheThreeTables)
{
    Load([&] {
        tagLayerDefinition perm = LayerDef("clockbar", 0, 29, 0, 0, 720, 50, 0, 0, 0);
        List().BeginLayer(perm);
        List().EndLayer();
        List().AddPLayer(2, 300);
        tagLayerDefinition active = LayerDef("title", 5, 90, 0, 0, 100, 20, 0, 0, 0);
        List().BeginLayer(active);
        List().DrawAt(2);
        List().KillAt(80);
        List().EndLayer();
        List().AddLayer();
        tagLayerDefinition pending = LayerDef("next", 1, 2, 0, 0, 30, 10, 0, 0, 0);
        // Stays on the pending table, as neither EndLayer nor AddLayer follows.
        List().BeginLayer(pending);
    });
    testing::internal::CaptureStdout();
    List().PrintLayers();
    // M is width times height times 4 bytes: 720 x 50 gives 144000 and 100 x 20 gives 8000. TM
    // adds up these two, 152000; the pending layer is not part of it.
    EXPECT_EQ(
        "-----------------------PERM ACTIVE----------------------------------------\n"
        "#: 0,: clockbar,Beg:0,End:29,Draw:0,Kill:0,W:720 H:50,M:144000\n"
        "-----------------------ACTIVE---------------------------------------------\n"
        "#: 0,: title,Beg:5,End:90,Draw:2,Kill:80,W:100 H:20,M:8000\n"
        "----------------------HOLD------------------------------------------------\n"
        "Hold Layer#: 0 Named: next, Begin: 1, End  : 2, W:30 H:10\n"
        "TM: 152000\n"
        "----------------------END OF LIST------------------------------------------------\n",
        testing::internal::GetCapturedStdout());
}

}  // namespace
