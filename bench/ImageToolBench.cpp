// The image tools beside ImageMagick doing the same conversion, as whole
// processes on a 720 x 486 picture, in one run:
//   rgbin   SGI image -> the unit's image  vs  convert SGI -> raw RGB
//   rgbout  the unit's image -> SGI image  vs  convert raw RGB -> SGI
//   palin   GIF -> the unit's image        vs  convert GIF -> raw RGB
// The ratios (tool time / convert time) are printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/BenchCheck.h"
#include "platform/sgiimage/SgiImage.h"

// main writes one synthetic SGI picture and derives the other input files from it before the first
// timing, since the benchmarks only read them. Each benchmark iteration starts one whole process
// through Spawn and Run, and a benchmark stops at the first exit status it did not expect.
// RatioReporter collects the times while the runs are reported, and main prints the ratios once
// they have all ended. main has to set g_strDir and g_strConvert before anything calls File or
// runs a conversion.
extern char** environ;

namespace {

constexpr int k_iWidth = 720;
constexpr int k_iHeight = 486;

std::string g_strDir;
std::string g_strConvert;

std::string File(const char* pszName) { return g_strDir + "/" + pszName; }

// Runs a program with its output discarded; its exit status, or -1.
int Run(const std::vector<std::string>& astrArgv)
{
    // The pointers refer to the strings in astrArgv, which must stay unchanged until the spawn has
    // returned.
    std::vector<char*> apszArgv;
    for (const std::string& str : astrArgv)
        apszArgv.push_back(const_cast<char*>(str.c_str()));
    apszArgv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int iErr = posix_spawn(&pid, apszArgv[0], &actions, nullptr, apszArgv.data(), environ);
    // Released ahead of the error check, so that a failed spawn frees the actions too.
    posix_spawn_file_actions_destroy(&actions);
    if (iErr != 0)
        return -1;
    int iStatus = 0;
    // A child ended by a signal has no exit status; -1 keeps it from matching either wanted
    // status, 0 or 1.
    if (waitpid(pid, &iStatus, 0) != pid || !WIFEXITED(iStatus))
        return -1;
    return WEXITSTATUS(iStatus);
}

// The wanted status is a parameter because the unit's tools are expected to end with 1 and convert
// with 0.
void Spawn(benchmark::State& state, const std::vector<std::string>& astrArgv, int iWantStatus)
{
    for (auto _ : state) {
        if (Run(astrArgv) != iWantStatus) {
            benchcheck::Fail(state, ("failed: " + astrArgv[0]).c_str());
            break;
        }
    }
}

// A picture with smooth areas, hard edges and fine detail, as weather maps have.
bool WriteSgi(const std::string& strPath)
{
    IMAGE* pImage = iopen(open(strPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), "w", SgiRle(1), 3,
                          k_iWidth, k_iHeight, 3);
    if (pImage == nullptr)
        return false;
    std::vector<unsigned short> ausRow(k_iWidth);
    bool bOk = true;
    // The fixed seed gives the same picture in every run, so times from different runs stay
    // comparable.
    unsigned uSeed = 12345;
    for (int y = 0; y < k_iHeight; ++y) {
        for (unsigned z = 0; z < 3; ++z) {
            for (int x = 0; x < k_iWidth; ++x) {
                uSeed = uSeed * 1103515245u + 12345u;
                const bool bLand = ((x / 90) + (y / 60)) % 3 == 0;
                // Blocks of 90 x 60 are flat, with 40, 70 and 100 in the three channels; the rest
                // is a wrapping ramp. At x = 100, y = 100, z = 1 the block sum is 1 + 1 = 2, so
                // the value is 350 % 256 = 94.
                int v = bLand ? 40 + 30 * static_cast<int>(z) : (x + 2 * y + 50 * static_cast<int>(z)) % 256;
                // About one sample in eleven becomes noise, its value taken from lower bits than
                // those that chose it.
                if ((uSeed >> 16) % 11 == 0)
                    v = (uSeed >> 8) & 0xFF;
                ausRow[size_t(x)] = static_cast<unsigned short>(v);
            }
            // putrow stands first so that later rows are still written after a failure, while bOk
            // stays false.
            bOk = putrow(pImage, ausRow.data(), unsigned(y), z) == 0 && bOk;
        }
    }
    // iclose comes first so that the image is closed even when a row failed.
    return iclose(pImage) == 0 && bOk;
}

void Tool_rgbin(benchmark::State& state) { Spawn(state, {VEK_RGBIN, File("pic.sgi"), File("out.vek")}, 1); }
void Convert_SgiToRgb(benchmark::State& state)
{
    Spawn(state, {g_strConvert, File("pic.sgi"), "-depth", "8", "rgb:" + File("out.rgb")}, 0);
}
void Tool_rgbout(benchmark::State& state) { Spawn(state, {VEK_RGBOUT, File("pic.vek"), File("out.sgi")}, 1); }
void Convert_RgbToSgi(benchmark::State& state)
{
    // Raw RGB carries no header, so size and depth are given here; 720x486 must match k_iWidth and
    // k_iHeight.
    Spawn(state, {g_strConvert, "-size", "720x486", "-depth", "8", "rgb:" + File("pic.rgb"), "sgi:" + File("out2.sgi")},
          0);
}
void Tool_palin(benchmark::State& state) { Spawn(state, {VEK_PALIN, "-i", File("pic.gif"), "-o", File("out.vek")}, 1); }
void Convert_GifToRgb(benchmark::State& state)
{
    Spawn(state, {g_strConvert, File("pic.gif"), "-depth", "8", "rgb:" + File("out.rgb")}, 0);
}

// Wall-clock time is needed because the work happens in child processes, which this process's own
// CPU time leaves out.
BENCHMARK(Tool_rgbin)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Convert_SgiToRgb)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Tool_rgbout)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Convert_RgbToSgi)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Tool_palin)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Convert_GifToRgb)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each run's time to print the ratios at the end.
class RatioReporter : public benchcheck::CheckedReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        CheckedReporter::ReportRuns(runs);
        // The bare function name, without suffixes such as "/real_time", is what PrintRatios looks
        // up. A name reported again replaces its earlier time.
        for (const Run& run : runs)
            m_dTime[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    void PrintRatios(std::ostream& out) const
    {
        out << "\ntool / ImageMagick convert (whole-process time):\n";
        const char* aapszPairs[][2] = {{"Tool_rgbin", "Convert_SgiToRgb"},
                                       {"Tool_rgbout", "Convert_RgbToSgi"},
                                       {"Tool_palin", "Convert_GifToRgb"}};
        for (const auto& apsz : aapszPairs) {
            const auto tool = m_dTime.find(apsz[0]);
            const auto im = m_dTime.find(apsz[1]);
            // A benchmark filter can leave out half of a pair, which then prints nothing. Adding 5
            // skips "Tool_", so 30 ms against 20 ms for rgbin prints "rgbin: 1.5x".
            if (tool != m_dTime.end() && im != m_dTime.end() && im->second > 0)
                out << "  " << apsz[0] + 5 << ": " << tool->second / im->second << "x\n";
        }
    }

private:
    std::map<std::string, double> m_dTime;
};

}  // namespace

int main(int argc, char** argv)
{
    g_strDir = benchcheck::MakeTempFolder("vekimgbench");
    if (g_strDir.empty())
        return 1;
    // ImageMagick keeps its scratch files in the benchmark's folder.
    setenv("MAGICK_TEMPORARY_PATH", g_strDir.c_str(), 1);
    // ImageMagick's own program, ahead of anything earlier on PATH.
    g_strConvert = access("/usr/bin/convert", X_OK) == 0 ? "/usr/bin/convert" : "convert";
    benchmark::Initialize(&argc, argv);
    int iResult = 0;
    // The order matters: pic.sgi is the source of the other three files, and the first failure
    // skips the rest.
    if (!WriteSgi(File("pic.sgi")) || Run({VEK_RGBIN, File("pic.sgi"), File("pic.vek")}) != 1 ||
        Run({g_strConvert, File("pic.sgi"), "-depth", "8", "rgb:" + File("pic.rgb")}) != 0 ||
        Run({g_strConvert, File("pic.sgi"), "-colors", "200", File("pic.gif")}) != 0) {
        std::cerr << "image_tool_bench: could not make the pictures in " << g_strDir << "\n";
        iResult = 1;
    } else {
        RatioReporter reporter;
        iResult = benchcheck::RunAll(reporter);
        reporter.PrintRatios(std::cout);
    }
    benchmark::Shutdown();
    std::error_code ignored;
    // The error_code overload does not throw, so a failed removal leaves the result as it is.
    std::filesystem::remove_all(g_strDir, ignored);
    return iResult;
}
