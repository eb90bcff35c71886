// Movie speeds as multiples of real time (a 10-second movie is 300 frames at
// 29.97 a second; "x_realtime" above 1 is faster than air):
//
// BM_RecordProduct records a 10-second product of the record file (boxes over
// a full-frame gradient image) through the recorder: every field drawn, read
// back, JPEG-compressed by the converter and written to the movie file.
// BM_DecodeMovie plays a 10-second ffmpeg test-source movie through the movie
// slots: the decompressor's feed in its own thread, the real-time decoder and
// one delivered frame a field, as the frame loop takes them.
// BM_JpegEncode and BM_JpegDecode are libjpeg-turbo alone (our codec
// wrapper, no queues or files) on the same 720 x 480 frames, for scale.
//
// Everything lives under a temporary VEK_ROOT, removed at the end. A
// recording whose product left an element out or whose movie lacks a frame,
// a playback that missed a frame, and a source movie that could not be made
// or decoded whole fail their benchmark and the program.
#include "bench/BenchCheck.h"
#include "bench/PageCheck.h"
#include "engine/core/EngineAudio.h"
#include "engine/base/EngineGlobals.h"
#include "engine/core/MediaPools.h"
#include "engine/movie/MovieRecord.h"
#include "engine/movie/MovieTable.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekPaths.h"
#include "foundation/difaccess/DIFAccess.h"
#include "platform/imageconv/JpegCodec.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr int W = 720;
constexpr int H = 480;
constexpr int k_iFrames = 300;
constexpr double k_dSeconds = k_iFrames / 29.97;

struct Root {
    std::string path;
    Root()
    {
        path = benchcheck::MakeTempFolder("movie-bench-");
        setenv("VEK_ROOT", path.c_str(), 1);
        std::filesystem::create_directories(path + "/zdn/dif");
        std::filesystem::create_directories(path + "/zdn/product");
    }
    ~Root()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
} g_Root;

bool Run(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    return posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 &&
           waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The 10-second test-source movie's unit path and its file.
constexpr char k_szSourceMovie[] = "/zdn/product/testsrc.mv";

// The source movie's file (made once; empty when ffmpeg failed).
const std::string& SourceMovie()
{
    static std::string movie;
    static bool made = false;
    if (!made) {
        made = true;
        movie = vek::FixedPath(k_szSourceMovie).str();
        if (!Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=720x480:rate=30000/1001:duration=10.01",
                  "-frames:v", std::to_string(k_iFrames), "-c:v", "mjpeg", "-q:v", "3", "-f", "avi", movie}))
            movie.clear();
    }
    return movie;
}

// Frames of the movie file at the unit path name (-1 when it cannot be read).
int MovieFrames(const char* name)
{
    vek::movie::MovieReader reader;
    return reader.Open(OpenNamedMovie(name)) ? reader.Frames() : -1;
}

void BM_RecordProduct(benchmark::State& state)
{
    const std::string gradient = g_Root.path + "/zdn/product/gradient.sgi";
    if (!Run({"convert", "-size", "720x480", "gradient:navy-orange", "-depth", "8", gradient})) {
        benchcheck::Fail(state, "ImageMagick could not make the product's image");
        return;
    }
    MVRecordMovieInit();
    const std::vector<std::string> markers = {
        "PRODBEGIN, PRD=Bench",
        "LAYERBEGIN, STRT=0, END=299, RD=0, GR=0, BL=0, ALP=1, DALP=-1, LNO=0, LDX=0, LDY=0, WID=720, HGT=480",
        "IMAGE, FL=/zdn/product/gradient.sgi, IMGT=1, ZX=1, ZY=1, ALP=-1",
        "LAYEREND",
        "DRAWNOW, LNO=0",
        "LAYERADD",
        "LAYERBEGIN, STRT=30, END=299, RD=1, GR=0.3, BL=0, ALP=1, DALP=-1, LNO=1, LDX=100, LDY=100, WID=300, "
        "HGT=200",
        "LAYEREND",
        "DRAWNOW, LNO=1",
        "LAYERADD",
        "PRODENDALL"};
    for (size_t i = 0; i < markers.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "t_bench_%04zu", i + 1);
        _DIFAccess->Update(name, markers[i].c_str());
    }
    for (auto _ : state) {
        if (!MVRecordMovie("/zdn/product/bench.mv", 0, 0.0f, "t_bench")) {
            benchcheck::Fail(state, "the recording failed");
            return;
        }
    }
    if (const std::string missing = benchcheck::MissingElements(*_MainEventList); !missing.empty()) {
        benchcheck::Fail(state, missing);
        return;
    }
    if (const int frames = MovieFrames("/zdn/product/bench.mv"); frames != k_iFrames) {
        benchcheck::Fail(state, "the movie has " + std::to_string(frames) + " frames, not " + std::to_string(k_iFrames));
        return;
    }
    state.counters["x_realtime"] =
        benchmark::Counter(k_dSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DecodeMovie(benchmark::State& state)
{
    const std::string& movie = SourceMovie();
    if (movie.empty()) {
        benchcheck::Fail(state, "ffmpeg could not make the source movie");
        return;
    }
    _TimeOut = {2, 0};
    InitCompression(DM_IC_CODE_DIRECTION_DECODE, &_vice, &_viceFD);
    InitDecompressorOutDMBuffers(3, _vice, &_outpool, &_outpoolfd, DM_IMAGE_PACKING_CbYCrY, DM_IMAGE_TOP_TO_BOTTOM);
    InitDecompressorInDMBuffers(3, _vice, &_inpool, &_inpoolfd);
    long delivered = 0;
    for (auto _ : state) {
        const int slot = MVLoadMovieStruct(k_szSourceMovie, 0, k_iFrames - 1, 0, k_iFrames - 1);
        std::thread feeder([] { MVFeedRun(); });
        MVSetUpMovie(slot);
        for (int i = 0; i < k_iFrames; ++i) {
            if (MVGetNextFrame(slot) != nullptr)
                ++delivered;
            MVFreeFrame(slot);
        }
        feeder.join();
        MVCloseMovieStruct(slot);
        for (tagMovieStruct& m : _MovieStruct)
            m.CurrentInCount = 0;
    }
    state.counters["x_realtime"] =
        benchmark::Counter(k_dSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
    if (delivered != k_iFrames * long(state.iterations()))
        benchcheck::Fail(state, std::to_string(delivered) + " of " + std::to_string(k_iFrames * state.iterations()) +
                                    " frames were decoded and delivered");
    CloseCompression();
    CloseDecompressorOutDMBuffers(&_outpool);
    CloseDecompressorInDMBuffers(&_inpool);
}

// The source movie's frames, compressed and decoded once; none unless every
// frame was read and decoded.
struct Frames {
    std::vector<std::vector<unsigned char>> jpeg;
    std::vector<std::vector<unsigned char>> rgba;
    Frames()
    {
        vek::movie::MovieReader reader;
        if (SourceMovie().empty() || !reader.Open(vek::OpenPlainFile(vek::FixedPath(k_szSourceMovie), O_RDONLY)))
            return;
        std::vector<unsigned char> buffer(1 << 21);
        for (int k = 0; k < reader.Frames(); ++k) {
            size_t size = 0;
            std::string error;
            rgba.emplace_back(size_t(W) * H * 4);
            if (!reader.ReadFrame(k, buffer.data(), buffer.size(), size) ||
                !vek::imageconv::DecodeJpeg(buffer.data(), size, {W, H}, rgba.back().data(), error)) {
                jpeg.clear();
                rgba.clear();
                return;
            }
            jpeg.emplace_back(buffer.begin(), buffer.begin() + long(size));
        }
    }
};

const Frames& TheFrames()
{
    static Frames frames;
    return frames;
}

// The frames, or a failed benchmark when the movie was not read whole.
const Frames* WholeFrames(benchmark::State& state)
{
    if (TheFrames().jpeg.size() == size_t(k_iFrames))
        return &TheFrames();
    benchcheck::Fail(state, "the source movie was not read and decoded whole");
    return nullptr;
}

void BM_JpegEncode(benchmark::State& state)
{
    const Frames* frames = WholeFrames(state);
    if (frames == nullptr)
        return;
    std::vector<unsigned char> out;
    std::string error;
    int encoded = 0;
    for (auto _ : state)
        for (const auto& frame : frames->rgba)
            encoded += vek::imageconv::EncodeJpeg(frame.data(), {W, H}, 75, out, error) ? 1 : 0;
    if (encoded != k_iFrames * state.iterations())
        benchcheck::Fail(state, "a frame could not be encoded: " + error);
    state.counters["x_realtime"] =
        benchmark::Counter(k_dSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_JpegDecode(benchmark::State& state)
{
    const Frames* frames = WholeFrames(state);
    if (frames == nullptr)
        return;
    std::vector<unsigned char> out(size_t(W) * H * 2);
    std::string error;
    int decoded = 0;
    for (auto _ : state)
        for (const auto& jpeg : frames->jpeg)
            decoded += vek::imageconv::DecodeJpeg(jpeg.data(), jpeg.size(), {W, H, true, true}, out.data(), error) ? 1 : 0;
    if (decoded != k_iFrames * state.iterations())
        benchcheck::Fail(state, "a frame could not be decoded: " + error);
    state.counters["x_realtime"] =
        benchmark::Counter(k_dSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_RecordProduct)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DecodeMovie)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_JpegEncode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_JpegDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

VEK_CHECKED_BENCHMARK_MAIN()
