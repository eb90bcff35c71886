// The command shell against a real record file and a real display list: the
// split of command texts, the GPI request words on a device played by the
// test, LCOM's pulse, the flavor time line (frame ranges, trims, invalid and
// cut products, refused layouts), the LOAD and RUN state that needs no frame
// loop, and the tag flavor's records. The shell's connection goes to a
// loopback socket that only listens; the frame loop is the end-to-end test's.
#include "engine/shell/VroShell.h"

#include "engine/base/EngineGlobals.h"
#include "engine/base/MyMalloc.h"
#include "engine/render/EventList.h"
#include "engine/render/LayerObject.h"
#include "engine/shell/tests/ShellListener.h"
#include "foundation/difaccess/tests/EngineRecords.h"
#include "platform/isam/WriteTurns.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::string g_Root;
int g_iListener = -1;
VEKVroClass* g_pShell = nullptr;

// A root with the record file, a services file naming a loopback socket
// that listens (the connection is made, nothing is read), the buffer pools
// and a display list; then the shell.
class ShellEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        char pattern[] = "/tmp/vek-shell-XXXXXX";
        g_Root = mkdtemp(pattern);
        for (const char* pszDir : {"/zdn/dif", "/zdn/log", "/dev"})
            std::filesystem::create_directories(g_Root + pszDir);
        setenv("VEK_ROOT", g_Root.c_str(), 1);
        g_iListener = enginetest::ListenForShell(g_Root + "/services");
        enginetest::OpenEngineRecords();
        _MainEventList = new EventList();
        _MainEventList->Init(160, 120, 1, 3, 1);
        g_pShell = new VEKVroClass();
    }
    void TearDown() override
    {
        delete g_pShell;  // closes the record access
        delete _MainEventList;
        _MainEventList = nullptr;
        delete g_pDifTable;
        g_pDifTable = nullptr;
        close(g_iListener);
        std::filesystem::remove_all(g_Root);
    }
};
testing::Environment* const g_pEnvironment = testing::AddGlobalTestEnvironment(new ShellEnvironment);

void Put(const std::string& name, const std::string& value)
{
    ASSERT_EQ(_DIFAccess->Update(name.c_str(), value.c_str()), 1) << name;
}

std::string Get(const std::string& name)
{
    char szValue[sizeof DIF::szData];
    return _DIFAccess->GetDifRec(name.c_str(), szValue) == DIFAccess::k_iDone ? szValue : "<missing>";
}

// A product of one small layer over the frames the time line gives it.
void PutProduct(const std::string& product)
{
    const char* const markers[] = {
        "LAYERBEGIN, STRT=[l_product_frame_start], END=[l_product_frame_end], RD=1, ALP=1, DALP=-1, WID=8, HGT=8, "
        "LNM=",
        "LAYEREND", "LAYERADD", "PRODENDALL"};
    int i = 1;
    for (std::string marker : markers) {
        if (i == 1)
            marker += product;
        char szName[80];
        std::snprintf(szName, sizeof szName, "g_%s_%04d", product.c_str(), i++);
        Put(szName, marker);
    }
}

struct Slot {
    std::string product;
    std::string seconds;  // "" for no duration record
};

// Writes the flavor F: its length ("" for none), start and products.
void PutFlavor(const std::string& flavor, const std::string& duration, const std::vector<Slot>& slots,
               const std::string& start = "")
{
    Put("c_flavor_" + flavor, flavor);
    if (!duration.empty())
        Put("c_" + flavor + "_duration", duration);
    Put("c_" + flavor + "_product_num", std::to_string(slots.size()));
    if (!start.empty())
        Put("c_" + flavor + "_product_start", start);
    for (size_t i = 0; i < slots.size(); ++i) {
        char szSlot[8];
        std::snprintf(szSlot, sizeof szSlot, "%02d", static_cast<int>(i % 100));
        Put("c_" + flavor + "_product_" + szSlot, slots[i].product);
        if (!slots[i].seconds.empty())
            Put("c_" + flavor + "_product_duration_" + szSlot, slots[i].seconds);
        PutProduct(slots[i].product);
    }
}

using Ranges = std::vector<std::pair<int, int>>;

// The first and last frame of every layer of the active list.
Ranges ActiveRanges()
{
    Ranges ranges;
    for (int i = 0; i < _MainEventList->m_CurrentLayer; ++i)
        ranges.emplace_back(_MainEventList->m_LayerArray[i]->m_Begin, _MainEventList->m_LayerArray[i]->m_End);
    return ranges;
}

// Carries out one command text as the shell's loop does; its console.
std::string Command(const std::string& text)
{
    testing::internal::CaptureStdout();
    if (g_pShell->ParseVROCommand(text.c_str()) != -1)
        g_pShell->SendVROCommand();
    return testing::internal::GetCapturedStdout();
}

std::string Load(const std::string& flavor, int iTrim, int& iFrames)
{
    g_pShell->SetNewFlavor(flavor.c_str());
    testing::internal::CaptureStdout();
    iFrames = g_pShell->LoadCommand(1, iTrim);
    return testing::internal::GetCapturedStdout();
}

TEST(VroShell, CommandTextsSplitIntoWordAndParameters)
{
    const struct {
        const char* text;
        int code;
        const char* params;
    } cases[] = {
        {"LOAD FCST L", k_iLOAD, "FCST L"},
        {"LOAD,, ,  FCST L", k_iLOAD, "FCST L"},
        {"RUN", k_iRUN, ""},
        {"BUILD_PERM", k_iBUILD_PERM, ""},
        {"LCOM x", k_iLCOM, "x"},
        {" LOAD FCST L", -1, "LOAD FCST L"},
        {",LOAD", -1, "LOAD"},
        {"load FCST L", -1, "FCST L"},
        {"LOAD\tFCST L", -1, "L"},
        {"SPIN_LOOP", -1, ""},
        {"", -1, ""},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(g_pShell->ParseVROCommand(c.text), c.code) << c.text;
        testing::internal::GetCapturedStdout();
        EXPECT_STREQ(g_pShell->Params(), c.params) << c.text;
    }
    // Longer than their buffers: refused whole, with a message.
    for (const std::string& text : {std::string(20, 'L') + " FCST", "LOAD " + std::string(255, 'p')}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(g_pShell->ParseVROCommand(text.c_str()), -1);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("Command refused: word or parameters too long"),
                  std::string::npos);
        EXPECT_STREQ(g_pShell->Params(), "");
    }
    EXPECT_EQ(g_pShell->ParseVROCommand((std::string(19, 'L') + " " + std::string(254, 'p')).c_str()), -1);
    EXPECT_EQ(std::string(g_pShell->Params()), std::string(254, 'p'));
}

// The GPI board's driver behind the device socket: answers each request with
// the given result and keeps the request words.
class FakeGpi {
public:
    explicit FakeGpi(int iResult) : m_iResult(iResult)
    {
        m_Path = g_Root + "/dev/gpi";
        std::filesystem::remove(m_Path);
        m_iServer = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", m_Path.c_str());
        bind(m_iServer, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_iServer, 4);
        m_Thread = std::thread([this] { _Serve(); });
    }
    ~FakeGpi()
    {
        shutdown(m_iServer, SHUT_RDWR);
        close(m_iServer);
        m_Thread.join();
        std::filesystem::remove(m_Path);
    }
    struct Request {
        uint32_t code, word;
        std::chrono::steady_clock::time_point when;
    };
    std::vector<Request> Requests()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Requests;
    }

private:
    void _Serve()
    {
        for (;;) {
            const int fd = accept(m_iServer, nullptr, nullptr);
            if (fd < 0)
                return;
            unsigned char request[8];
            if (recv(fd, request, sizeof request, MSG_WAITALL) == 8) {
                auto word = [&](int at) {
                    return (uint32_t{request[at]} << 24) | (uint32_t{request[at + 1]} << 16) |
                           (uint32_t{request[at + 2]} << 8) | request[at + 3];
                };
                {
                    std::lock_guard<std::mutex> lock(m_Mutex);
                    m_Requests.push_back({word(0), word(4), std::chrono::steady_clock::now()});
                }
                const uint32_t result = static_cast<uint32_t>(m_iResult);
                const unsigned char answer[5] = {
                    static_cast<unsigned char>(result >> 24), static_cast<unsigned char>(result >> 16),
                    static_cast<unsigned char>(result >> 8), static_cast<unsigned char>(result), 0};
                send(fd, answer, sizeof answer, MSG_NOSIGNAL);
            }
            close(fd);
        }
    }

    int m_iResult;
    std::string m_Path;
    int m_iServer = -1;
    std::thread m_Thread;
    std::mutex m_Mutex;
    std::vector<Request> m_Requests;
};

TEST(VroShell, GPIOutputsGoToTheDeviceAsActiveLowWords)
{
    EXPECT_EQ(VEKVroClass::GPIOutputWord(1, 1), 0x000002FDu);
    EXPECT_EQ(VEKVroClass::GPIOutputWord(1, 0), 0x000002FFu);
    EXPECT_EQ(VEKVroClass::GPIOutputWord(3, 1), 0x000008F7u);
    EXPECT_EQ(VEKVroClass::GPIOutputWord(7, 1), 0x0000807Fu);

    testing::internal::CaptureStdout();
    EXPECT_EQ(g_pShell->SetGPIBit(1, 1), -1);  // no device: no request
    {
        FakeGpi gpi(0);
        EXPECT_EQ(g_pShell->SetGPIBit(3, 1), 0);
        const auto requests = gpi.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].code, k_uiGPISetOutputs);
        EXPECT_EQ(requests[0].word, 0x000008F7u);
    }
    {
        FakeGpi gpi(-5);  // the driver fails the request (EIO)
        EXPECT_EQ(g_pShell->SetGPIBit(1, 0), 0);
        EXPECT_EQ(gpi.Requests().size(), 1u);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("PE|->SetGPIBit bit_number = 3  state = 1"), std::string::npos) << out;
    EXPECT_NE(out.find("PE|->SetGPIBit Error. retval=-1"), std::string::npos) << out;
}

TEST(VroShell, LcomPulsesOutputOneForTheConfiguredTicks)
{
    FakeGpi gpi(0);
    Put("c_lcom_delay_ticks", "15");
    const std::string out = Command("LCOM");
    EXPECT_NE(out.find("PE|->LCOM DelayTicks=15"), std::string::npos) << out;
    auto requests = gpi.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].word, 0x2FDu);
    EXPECT_EQ(requests[1].word, 0x2FFu);
    EXPECT_GE(requests[1].when - requests[0].when, std::chrono::milliseconds(150));

    Put("c_lcom_delay_ticks", "");  // an empty value: no length
    EXPECT_NE(Command("LCOM").find("PE|->LCOM DelayTicks=0"), std::string::npos);
    EXPECT_EQ(gpi.Requests().size(), 4u);
}

TEST(VroShell, TagLengthsAreSecondsAndFrames)
{
    const struct {
        const char* text;
        float seconds;
    } cases[] = {{"5.15", 5.0f + 15.0f / 29.97f}, {"7", 7.0f}, {".15", 15.0f}, {"3.", 3.0f}, {"", 0.0f}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(VEKVroClass::framesToSeconds(c.text), c.seconds) << c.text;
}

TEST(VroShell, ProductsLieOneAfterAnotherOnTheTimeLine)
{
    Put("l_inval_page_can_expire", "1");  // and no l_inval_page_is_valid
    Put("l_valid_page_can_expire", "1");
    Put("l_valid_page_is_valid", "1");
    const struct {
        const char* flavor;
        const char* duration;
        std::vector<Slot> slots;
        const char* start;
        int trim;
        Ranges ranges;
        int frames;
    } cases[] = {
        {"TWO", "10", {{"pa", "5"}, {"pb", "5"}}, "", 0, {{0, 149}, {150, 299}}, 300},
        {"TWO", "10", {{"pa", "5"}, {"pb", "5"}}, "", 20, {{0, 149}, {150, 279}}, 280},
        {"GAP", "10", {{"pa", "5"}, {"inval", "2"}, {"valid", "5"}}, "", 0, {{0, 149}, {150, 299}}, 300},
        {"CUT", "6", {{"pa", "5"}, {"pb", "5"}}, "", 0, {{0, 149}, {150, 179}}, 180},
        {"OUT", "5", {{"pa", "5"}, {"pb", "5"}}, "", 0, {{0, 149}}, 150},
        {"NOLEN", "", {{"pa", "5"}}, "", 0, {}, 0},
        {"NODUR", "10", {{"pa", ""}, {"pb", "5"}}, "", 0, {{0, 149}}, 150},
        {"LATE", "10", {{"pa", "2"}}, "1", 0, {{30, 89}}, 90},
    };
    for (const auto& c : cases) {
        PutFlavor(c.flavor, c.duration, c.slots, c.start);
        int frames = -2;
        const std::string out = Load(c.flavor, c.trim, frames);
        EXPECT_EQ(frames, c.frames) << c.flavor << " trim " << c.trim << "\n" << out;
        EXPECT_EQ(g_pShell->FrameCount(), c.frames) << c.flavor;
        EXPECT_EQ(ActiveRanges(), c.ranges) << c.flavor << " trim " << c.trim;
        EXPECT_EQ(_MainEventList->m_ListLocked, 1);
    }
}

TEST(VroShell, ALayerEndsWithItsProductAtTheLatest)
{
    // The first product's layer claims the frames up to the largest number:
    // it ends where its product does, before the second product starts.
    PutFlavor("ENDLESS", "10", {{"endless", "5"}, {"pb", "5"}});
    Put("g_endless_0001", "LAYERBEGIN, STRT=[l_product_frame_start], END=2147483647, RD=1, ALP=1, DALP=-1, WID=8, "
                          "HGT=8, LNM=endless");
    int frames = 0;
    const std::string out = Load("ENDLESS", 0, frames);
    EXPECT_EQ(frames, 300) << out;
    EXPECT_EQ(ActiveRanges(), (Ranges{{0, 149}, {150, 299}}));
    EXPECT_NE(out.find("layer endless ends on frame 2147483647, after its product's last frame 149: it ends there."),
              std::string::npos)
        << out;
}

// Loads the flavor GOOD (two products of 5 seconds): the layers' ranges.
Ranges LoadGood()
{
    PutFlavor("GOOD", "10", {{"pa", "5"}, {"pb", "5"}});
    int frames = 0;
    Load("GOOD", 0, frames);
    EXPECT_EQ(frames, 300);
    return ActiveRanges();
}

TEST(VroShell, AMalformedFlavorIsRefusedAndTheLoadedOneStays)
{
    PutFlavor("BADNUM", "ten", {{"pa", "5"}});
    PutFlavor("BADSLOT", "10", {{"pa", "5x"}});
    PutFlavor("NOPROD", "10", {{"pa", "5"}, {"ghost", "5"}});
    _DIFAccess->Delete("g_ghost_0001");
    PutFlavor("HUGE", "10", {{"pa", "5"}});
    Put("c_HUGE_product_num", "1000000000");
    const Ranges loaded = LoadGood();
    int frames = 0;
    const struct {
        const char* flavor;
        const char* why;
    } cases[] = {
        {"BADNUM", "c_BADNUM_duration is no number"},
        {"BADSLOT", "c_BADSLOT_product_duration_00 is no number"},
        {"NOPROD", "the style records of product ghost are missing"},
        {"HUGE", "c_HUGE_product_num is no slot count"},
        {"P012345678901234567890123456789012345678901234", "record prefix longer than 41"},
    };
    for (const auto& c : cases) {
        const std::string out = Load(c.flavor, 0, frames);
        EXPECT_EQ(frames, -1) << c.flavor;
        EXPECT_NE(out.find(c.why), std::string::npos) << out;
        EXPECT_EQ(ActiveRanges(), loaded) << c.flavor;
        EXPECT_EQ(g_pShell->FrameCount(), 300);
    }
}

// Numbers no time line holds are refused before the list is touched: a
// length or start beyond the longest time line (1e12 seconds), one that is
// no number (an infinity or NaN), a slot count below 0 and a frame rate
// outside 0 to 1000. What only adds up beyond it (a late start and a long
// product) and a trim past the ends of int are held to it with a message.
TEST(VroShell, TimeLineValuesBeyondItsRangeAreRefusedOrHeld)
{
    const Ranges loaded = LoadGood();
    int frames = 0;
    const struct {
        const char* flavor;
        const char* record;  // of the flavor, after "c_FLAVOR_"
        const char* value;
        const char* why;
    } refused[] = {
        {"LONG", "duration", "1e12", "c_LONG_duration [1e12] is no number from 0 to 86400"},
        {"FAR", "product_start", "-1e12", "c_FAR_product_start [-1e12] is no number from -1000000000 to 1000000000"},
        {"LATE", "product_start", "9000000", "c_LATE_product_start lies beyond the longest time line of 268435456 frames"},
        {"SLOT", "product_duration_00", "86401", "c_SLOT_product_duration_00 [86401] is no number from 0 to 86400"},
        {"BACK", "duration", "-1", "c_BACK_duration [-1] is no number from 0 to 86400"},
        {"INF", "duration", "inf", "c_INF_duration is no number"},
        {"NAN", "product_duration_00", "nan", "c_NAN_product_duration_00 is no number"},
        {"MINUS", "product_num", "-5000000000", "c_MINUS_product_num is no slot count from 0 to 1000"},
        {"NEG", "product_num", "-1", "c_NEG_product_num is no slot count from 0 to 1000"},
    };
    for (const auto& c : refused) {
        PutFlavor(c.flavor, "10", {{"pa", "5"}});
        Put(std::string("c_") + c.flavor + "_" + c.record, c.value);
        const std::string out = Load(c.flavor, 0, frames);
        EXPECT_EQ(frames, -1) << c.flavor << "\n" << out;
        EXPECT_NE(out.find(std::string("flavor ") + c.flavor + " refused: " + c.why), std::string::npos) << out;
        EXPECT_EQ(ActiveRanges(), loaded) << c.flavor;
    }
    for (const char* rate : {"1e30", "-29.97", "1001"}) {
        Put("c_video_frame_rate", rate);
        const std::string out = Load("GOOD", 0, frames);
        EXPECT_EQ(frames, -1) << rate;
        EXPECT_NE(out.find("c_video_frame_rate is no frame rate from 0 to 1000"), std::string::npos) << out;
    }
    _DIFAccess->Delete("c_video_frame_rate");

    // Each number fits, their sum does not: the product's end is held to
    // the longest time line.
    PutFlavor("SUM", "86400", {{"pa", "86400"}}, "8950000");
    std::string out = Load("SUM", 0, frames);
    EXPECT_NE(out.find("frames lie beyond the time line: 268435456 taken"), std::string::npos) << out;
    for (const auto& range : ActiveRanges())
        EXPECT_LT(range.second, 268435456);
    // A trim below every int lengthens the flavor to the longest time line.
    out = Load("GOOD", INT_MIN, frames);
    EXPECT_NE(out.find("frames lie beyond the time line: 268435456 taken"), std::string::npos) << out;
    EXPECT_EQ(frames, 300);  // its products end where they did
}

TEST(VroShell, LoadAndRunRefuseWhatTheyCannotPlay)
{
    PutFlavor("ONE", "4", {{"pa", "4"}});
    PutFlavor("EMPTY", "", {{"pa", "4"}});
    const struct {
        const char* command;
        const char* said;
    } steps[] = {
        {"LOAD", "Ignoring LOAD with no args"},
        {"LOAD CSLF", "Ignoring LOAD FCST with no args"},
        {"LOAD MOVIE ONE", "Ignoring non FCST cmd =   |MOVIE ONE"},
        {"LOAD CSLF NOSUCH", "Error finding record =\n  |c_flavor_NOSUCH"},
        {"LOAD CSLF N01234567890123456789012345678901234567890123456789012", "name longer than 53 characters"},
        {"RUN", "Ignoring RUN with no args"},
        {"RUN TGAD ONE", "Ignoring non FCST cmd =   |TGAD ONE"},
        {"RUN CSLF ONE", "RUN doesn't match the last successful LOAD"},
        {"LOAD CSLF ONE", "LoadCommand complete - Frame Count = 120"},
        {"RUN CSLF OTHER", "RUN doesn't match the last successful LOAD\nszLoadedFlavor=ONE\npszToken=OTHER"},
        {"LOAD CSLF ONE", "2 LOAD COMMANDS RECEIVED IN A ROW"},
        {"LOAD CSLF EMPTY", "LoadCommand complete - Frame Count = 0"},
        {"RUN CSLF ONE", "k_RUN | No Flavor Loaded"},
    };
    for (const auto& step : steps) {
        const std::string out = Command(step.command);
        EXPECT_NE(out.find(step.said), std::string::npos) << step.command << "\n" << out;
    }
    Put("c_flavor_BLANK", "");
    EXPECT_NE(Command("LOAD CSLF BLANK").find("Record Blank.$"), std::string::npos);
}

TEST(VroShell, TagLoadsBuildTheTagFlavor)
{
    Put("c_flavor_TAG", "TAG");
    Put("c_tag_trim_count", "10");
    Put("c_tag_5", "T1");
    PutProduct("tag_T1");
    PutProduct("tag_T2");
    EXPECT_NE(Command("LOAD TGAD T2 1.0").find("TGAD missing TGUP."), std::string::npos);
    EXPECT_NE(Command("LOAD TGUP T9 1.0").find("TGUP can't get difentry [g_tag_T9_0001]."), std::string::npos);

    std::string out = Command("LOAD TGUP 5 5.15");
    EXPECT_EQ(Get("c_TAG_product_00"), "tag_T1");
    EXPECT_EQ(Get("c_TAG_product_duration_00"), "5.50");
    EXPECT_EQ(Get("c_TAG_duration"), "5.50");
    EXPECT_EQ(Get("c_TAG_product_num"), "1");
    // 5.5 seconds are 165 frames, less the trim of 10.
    EXPECT_EQ(ActiveRanges(), (Ranges{{0, 154}}));
    EXPECT_EQ(g_pShell->FrameCount(), 155) << out;

    out = Command("LOAD TGAD T2");
    EXPECT_NE(out.find("TGUP with no duration. Defaulting to 4.0"), std::string::npos) << out;
    EXPECT_EQ(out.find("2 LOAD COMMANDS RECEIVED IN A ROW"), std::string::npos);
    EXPECT_EQ(Get("c_TAG_product_01"), "tag_T2");
    EXPECT_EQ(Get("c_TAG_product_duration_01"), "4.00");
    EXPECT_EQ(Get("c_TAG_duration"), "9.50");
    EXPECT_EQ(Get("c_TAG_product_num"), "2");
    // 9.5 seconds are 285 frames, less the trim of 10: the second tag is cut.
    EXPECT_EQ(ActiveRanges(), (Ranges{{0, 164}, {165, 274}}));
    EXPECT_EQ(g_pShell->FrameCount(), 275);

    // A new TGUP starts the list afresh; a tag's own trim wins.
    Put("T2_tag_trim_count", "0");
    Command("LOAD TGUP T2 2");
    EXPECT_EQ(Get("c_TAG_product_00"), "tag_T2");
    EXPECT_EQ(Get("c_TAG_duration"), "2.00");
    EXPECT_EQ(Get("c_TAG_product_num"), "1");
    EXPECT_EQ(g_pShell->FrameCount(), 60);

    // SlotCountsReadAsTheTimeLineReadsThem: the slot count is read under its
    // row, as the LOAD of the tag flavor reads it; one outside the row, or
    // no number, or a full time line (1e3 is 1000 slots, not 1), refuses
    // the TGAD, and the loaded tag flavor stays.
    const struct {
        const char* count;
        std::string refusal;
    } refused[] = {{"2147483647", "c_TAG_product_num [2147483647] is no number from 0 to 1000"},
                   {"-1", "c_TAG_product_num [-1] is no number from 0 to 1000"},
                   {"1000", "the tag flavor's 1000 slots are taken"},
                   {"1e3", "the tag flavor's 1000 slots are taken"},
                   {"many", "c_TAG_product_num is no number"},
                   {"2 slots", "c_TAG_product_num is no number"}};
    for (const auto& c : refused) {
        Put("c_TAG_product_num", c.count);
        out = Command("LOAD TGAD T2");
        EXPECT_NE(out.find("TGAD refused: " + c.refusal), std::string::npos) << c.count << "\n" << out;
        EXPECT_EQ(Get("c_TAG_product_num"), c.count);
        EXPECT_EQ(g_pShell->FrameCount(), 60);
    }
}

// The last commit of the record file, as LMDB's own tool shows it; -1 when
// it shows none.
long LastCommit()
{
    const std::string listing = g_Root + "/commits.txt";
    const std::string command =
        std::string(VEK_MDB_STAT) + " -e -n " + g_Root + "/zdn/dif/vek_dif.dat > " + listing + " 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return -1;
    std::ifstream in(listing);
    const std::string label = "Last transaction ID: ";
    for (std::string line; std::getline(in, line);)
        if (const size_t at = line.find(label); at != std::string::npos)
            return std::stol(line.substr(at + label.size()));
    return -1;
}

// A LOAD's record writes (here a tag flavor's four records and the time
// line's frame records) are one group: committed at its end, and before it
// only once a quarter of a second of the group has passed, so a LOAD
// costs a few syncs however many records it writes.
TEST(VroShell, ALoadsRecordWritesAreCommittedTogether)
{
    Put("c_flavor_TAG", "TAG");
    Put("c_tag_7", "T7");
    PutProduct("tag_T7");
    Put("T7_tag_trim_count", "0");
    const long lBefore = LastCommit();
    ASSERT_GE(lBefore, 0);
    const auto start = std::chrono::steady_clock::now();
    const std::string out = Command("LOAD TGUP 7 3.10");
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long lCommits = LastCommit() - lBefore;
    EXPECT_EQ(Get("c_TAG_product_00"), "tag_T7") << out;
    EXPECT_EQ(Get("c_TAG_product_duration_00"), "3.33");
    EXPECT_EQ(Get("c_TAG_duration"), "3.33");
    EXPECT_EQ(Get("c_TAG_product_num"), "1");
    EXPECT_EQ(g_pShell->FrameCount(), 100);
    EXPECT_GE(lCommits, 1);
    const double dSlice = std::chrono::duration<double>(isam::k_GroupSlice).count();
    EXPECT_LE(lCommits, 1 + static_cast<long>(dSeconds / dSlice)) << dSeconds << " s\n" << out;
}

// Waits from records ("c_run_delay_ticks", "c_lcom_delay_ticks") are read
// as atoi reads them; one longer than a flavor can last (the longest time
// line: 2^28 frames at 29.97 a second) is held to that, and one below int to
// its end, with the table's message.
TEST(VroShell, WaitsAreHeldToWhatAFlavorCanLast)
{
    const int longest = static_cast<int>((1 << 28) / 29.97 * 100);
    const std::string nines(250, '9');
    const struct {
        const char* value;
        int ticks;
        bool message;
    } cases[] = {{"15", 15, false},
                 {"", 0, false},
                 {"-5", -5, false},
                 {"2147483647", longest, true},
                 {"99999999999", longest, true},
                 {"895680533", longest, false},
                 {"-99999999999", INT_MIN, true},
                 {"1e308", 1, false},
                 {"nan", 0, false},
                 {"inf", 0, false},
                 {nines.c_str(), longest, true}};
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.ticks, ShellWaitTicks("PE|->LCOM ", "c_lcom_delay_ticks", c.value)) << c.value;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.message, out.find(std::string("PE|->LCOM c_lcom_delay_ticks [") + c.value +
                                      "] is no number from -2147483648 to " + std::to_string(longest) + ": " +
                                      std::to_string(c.ticks) + " taken.$") != std::string::npos)
            << out;
    }
}

// TagTrimsWithExtremeValues: a tag's trim is read for its integer part,
// numbers past int held to its ends; a trim from 1 to below the flavor's
// length cuts that many frames, and the rest cut nothing (a negative trim
// does not outlast the tag's slots).
TEST(VroShell, TagTrimsWithExtremeValuesAreHeld)
{
    Put("c_flavor_TAG", "TAG");
    PutProduct("tag_T2");
    const std::string nines(250, '9');
    const struct {
        std::string trim;
        int frames;  // of the two-second tag
    } cases[] = {{"0", 60},           {"59", 1},          {"60", 60},    {"-1", 60},       {"2147483647", 60},
                 {"-2147483648", 60}, {"4294967296", 60}, {"1e308", 59}, {"-1e308", 60},   {"nan", 60},
                 {"inf", 60},         {"", 60},           {nines, 60},   {"-" + nines, 60}};
    for (const auto& c : cases) {
        Put("T2_tag_trim_count", c.trim);
        const std::string out = Command("LOAD TGUP T2 2");
        EXPECT_EQ(g_pShell->FrameCount(), c.frames) << c.trim << "\n" << out;
    }
    _DIFAccess->Delete("T2_tag_trim_count");
}

TEST(VroShell, ShortCommandsOnlyReport)
{
    const struct {
        const char* command;
        const char* said;
    } steps[] = {
        {"STOP", "PE| STOP command received. "},
        {"START_PE", "PE| warning: START command not implemented. "},
        {"KILL", "PE| KILL command recieved. "},
        {"KILLALL", "PE| KILLALL command recieved. "},
        {"QUIT", "PE| warning: QUIT command not implemented. "},
    };
    for (const auto& step : steps)
        EXPECT_NE(Command(step.command).find(step.said), std::string::npos) << step.command;
    Command("SNUP");
    EXPECT_EQ(g_pShell->SensorLevel(), 1);
    Command("SNDN");
    EXPECT_EQ(g_pShell->SensorLevel(), 0);
}

}  // namespace
