// The real-time engine.
//
// BM_PassThroughRun runs the real VroKetra on the test pattern with a light
// display list for 60 seconds once it is in sync (VEK_BENCH_SECONDS changes
// them; however long a busy machine makes it take to come in sync) and counts
// what it logged once in sync: output frames repeated (delay too short) and
// dropped (delay too long), and video restarts.
//
// BM_EngineField times the frame loop's own drawing step per field, the
// engine core's RenderVideoFrame (the frame bound to the loop's pbuffer,
// the display list played over it, the pixels handed back), with a light
// product on the list: one small logo image layer (the unit's file
// "/zdn/product/logo.rgba" under the benchmark's VEK_ROOT). BM_FrameCopy
// copies one frame, for scale. "share_of_field" is the time against the
// 33.4 ms of one frame.
//
// A logo that did not load, or a pass-through run that never came in sync or
// did not end cleanly, fails its benchmark and the program.
#include "bench/BenchCheck.h"
#include "bench/PageCheck.h"
#include "bench/RawImage.h"
#include "engine/base/EngineGlobals.h"
#include "engine/core/FrameLoop.h"
#include "engine/core/ShareGroup.h"
#include "engine/base/MyMalloc.h"
#include "engine/core/VideoPaths.h"
#include "foundation/core/VekPaths.h"
#include "platform/testsupport/TestSupport.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr double k_dFrameSeconds = 1001.0 / 30000.0;

// A root for one engine: the folders it logs and keeps records in. The run
// semaphore that an engine made under the root outlives the engine, so it
// goes with the root, before the folder its key is made from.
class EngineRoot {
public:
    EngineRoot()
    {
        std::filesystem::create_directories(path() + "/zdn/log");
        std::filesystem::create_directories(path() + "/zdn/dif");
    }
    ~EngineRoot()
    {
        const int key = RunSemaphoreKeyUnder(path().c_str());
        const int id = key == -1 ? -1 : semget(key, 1, 0);
        if (id >= 0)
            semctl(id, 0, IPC_RMID);
    }
    EngineRoot(const EngineRoot&) = delete;
    EngineRoot& operator=(const EngineRoot&) = delete;

    const std::string& path() const { return m_root.Path(); }

private:
    imagetest::TempDir m_root;
};

// A 160 x 120 logo as the unit's file "/zdn/product/logo.rgba"; its unit path.
std::string WriteLogo()
{
    return benchimage::WriteRawImage("/zdn/product", "logo.rgba", 160, 120, [](int, int y, unsigned char* p) {
        p[0] = 250;
        p[1] = static_cast<unsigned char>(y);
        p[2] = 40;
        p[3] = 200;
    });
}

void BM_EngineField(benchmark::State& state)
{
    const EngineRoot root;
    setenv("VEK_ROOT", root.path().c_str(), 1);
    CreateBufferPools();
    _TransferSize = _Width * _Height * 4;
    CreateImageFormat();
    InitGLVLDMBuffers(2);
    InitGL();
    _MainEventList = new EventList();
    _MainEventList->Init(_Width, _Height, 1, 3, 1);
    _MainEventList->MakeFrame();
    _MainEventList->SetDrawingFrame();
    tagLayerDefinition layer;
    layer.Start = 0;
    layer.End = 1000000;
    layer.LayerDrawX = 520;
    layer.LayerDrawY = 360;
    layer.Width = 160;
    layer.Height = 120;
    layer.BlendType = 1;
    std::snprintf(layer.LayerName, sizeof layer.LayerName, "logo");
    _MainEventList->BeginLayer(layer);
    tagImageDefinition image;
    std::snprintf(image.FileName, sizeof image.FileName, "%s", WriteLogo().c_str());
    image.ImageType = 3;
    image.ZoomX = image.ZoomY = 1.0f;
    image.Alpha = -1.0f;
    _MainEventList->AddBitMap(image);
    _MainEventList->EndLayer();
    _MainEventList->DrawNow(_MainEventList->m_CurrentHoldLayer - 1);
    _MainEventList->AddLayer();
    _MainEventList->KillFrame();
    if (const std::string missing = benchcheck::MissingElements(*_MainEventList); !missing.empty()) {
        benchcheck::Fail(state, missing);
        return;
    }
    _MainEventList->UnLockList(1000000);
    dmBufferAllocate(_VoutPool, &_Video_Buf);
    std::memset(dmBufferMapData(_Video_Buf), 90, static_cast<size_t>(_TransferSize));
    for (int i = 0; i < 10; ++i)  // past the run's first fields
        RenderVideoFrame();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        RenderVideoFrame();
    std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    if (state.iterations() > 0)
        state.counters["share_of_field"] = spent.count() / static_cast<double>(state.iterations()) / k_dFrameSeconds;
}
BENCHMARK(BM_EngineField)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrameCopy(benchmark::State& state)
{
    std::vector<unsigned char> from(static_cast<size_t>(720) * 508 * 4, 90), to(from.size());
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::ClobberMemory();
    }
    std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    if (state.iterations() > 0)
        state.counters["share_of_field"] = spent.count() / static_cast<double>(state.iterations()) / k_dFrameSeconds;
}
BENCHMARK(BM_FrameCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

// Waits until the engine's output tells it is in sync, the engine ends (its
// status in status) or ten minutes pass; whether it is still running.
bool WaitForSync(pid_t pid, const std::string& out, int& status)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (std::chrono::steady_clock::now() < limit) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return false;
        if (imagetest::ReadFile(out).find("In sync:") != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

void BM_PassThroughRun(benchmark::State& state)
{
    const char* seconds = std::getenv("VEK_BENCH_SECONDS");
    const int iSeconds = seconds != nullptr ? std::atoi(seconds) : 60;
    for (auto _ : state) {
        const EngineRoot engineRoot;
        const std::string& root = engineRoot.path();
        std::string out = root + "/engine.out";
        std::vector<std::string> env = {"VEK_ROOT=" + root,   "VEK_VIDEO_IN=pattern",
                                        "VEK_VIDEO_OUT=null", "VEK_AUDIO_IN=tone",
                                        "VEK_AUDIO_OUT=null", "VEK_SERVICES=" + root + "/services"};
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string engine = VEK_VROKETRA;
        std::vector<std::string> args = {engine, "-i", "1", "-n", "PE", "-b", "8"};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
            benchcheck::Fail(state, "VroKetra did not start");
            return;
        }
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        if (WaitForSync(pid, out, status)) {
            if (imagetest::ReadFile(out).find("In sync:") != std::string::npos)
                std::this_thread::sleep_for(std::chrono::seconds(iSeconds));
            kill(pid, SIGINT);
            waitpid(pid, &status, 0);
        }
        const std::string text = imagetest::ReadFile(out);
        size_t sync = text.find("In sync:");
        std::string since = sync == std::string::npos ? std::string() : text.substr(sync);
        state.counters["repeated"] = static_cast<double>(Count(since, "MIN delay="));
        state.counters["dropped"] = static_cast<double>(Count(since, "MAX delay="));
        state.counters["restarts"] = static_cast<double>(Count(text, "DestroyVL() called"));
        state.counters["exit_status"] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (sync == std::string::npos)
            benchcheck::Fail(state, "the engine never came in sync: nothing was measured");
        else if (!WIFEXITED(status) || WEXITSTATUS(status) != SIGINT)  // the engine ends with the signal's number
            benchcheck::Fail(state, "the engine did not end cleanly on SIGINT");
    }
}
BENCHMARK(BM_PassThroughRun)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

VEK_CHECKED_BENCHMARK_MAIN()
