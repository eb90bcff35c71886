// The engine's post-run almanac work for 100 locations: the sun and moon
// almanac (eight days of rise and set times, day flag, next sun) and the
// moon phases, written into a record file; and the arithmetic alone. A pass
// that leaves a location without its almanac or phases fails its benchmark
// and the program.
#include "bench/BenchCheck.h"
#include "engine/derived/Astro.h"
#include "engine/derived/Moon.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/sunmoon/SunMoon.h"
#include "foundation/difaccess/DIFAccess.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

constexpr int k_iLocations = 100;

const char* const k_zones[] = {"America/New_York", "America/Los_Angeles", "Europe/London",   "Australia/Sydney",
                               "Europe/Oslo",      "Asia/Tokyo",          "America/Chicago", "Asia/Kolkata",
                               "Africa/Cairo",     "America/Sao_Paulo"};

// Keeps the writers' console lines out of the benchmark's report.
class SilentStdout {
public:
    SilentStdout() : m_iSaved(::dup(1))
    {
        std::fflush(stdout);
        const int iNull = vek::OpenDevice("/dev/null", O_WRONLY);
        ::dup2(iNull, 1);
        ::close(iNull);
    }
    ~SilentStdout()
    {
        std::fflush(stdout);
        ::dup2(m_iSaved, 1);
        ::close(m_iSaved);
    }

private:
    int m_iSaved;
};

// A record file under a temporary root with 100 almanac locations spread
// over the latitudes from 60 south to 70 north.
class Records {
public:
    Records()
    {
        m_root = benchcheck::MakeTempFolder("vekbench");
        std::filesystem::create_directories(m_root + "/zdn/dif");
        ::setenv("VEK_ROOT", m_root.c_str(), 1);
        _DIFAccess = new DIFAccess("/zdn/dif/vek_dif");
        SilentStdout silent;
        _DIFAccess->InitDif(nullptr);
        _DIFAccess->Update("c_calc_day_flag", "1");
        _DIFAccess->Update("c_alm_interested", std::to_string(k_iLocations).c_str());
        for (int i = 1; i <= k_iLocations; ++i) {
            char szName[64];
            char szCode[16];
            std::snprintf(szCode, sizeof szCode, "B%06d", i);
            std::snprintf(szName, sizeof szName, "s_%03dalm_id", i);
            _DIFAccess->Update(szName, szCode);
            const std::string prefix = std::string("loc_") + szCode;
            _DIFAccess->Update((prefix + "_lat").c_str(), std::to_string(-60.0 + 1.3 * i).c_str());
            _DIFAccess->Update((prefix + "_lon").c_str(), std::to_string(-180.0 + 3.6 * i).c_str());
            _DIFAccess->Update((prefix + "_unix_tz_str").c_str(), k_zones[i % std::size(k_zones)]);
        }
    }
    ~Records()
    {
        delete _DIFAccess;
        _DIFAccess = nullptr;
        delete g_pDifTable;
        g_pDifTable = nullptr;
        std::filesystem::remove_all(m_root);
    }

private:
    std::string m_root;
};

// The locations the last pass left without their day names (almanac) or
// first phase (moon phases); 0 when every one has what the pass writes.
int LocationsMissed(bool bAlmanac, bool bMoon)
{
    int iMissed = 0;
    for (int i = 1; i <= k_iLocations; ++i) {
        char szName[64];
        bool bWhole = true;
        if (bAlmanac) {
            std::snprintf(szName, sizeof szName, "loc_B%06d_day_00_name", i);
            bWhole = _DIFAccess->Find(szName) == DIFAccess::k_iDone;
        }
        if (bMoon) {
            std::snprintf(szName, sizeof szName, "loc_B%06d_moon_phase_1", i);
            bWhole = _DIFAccess->Find(szName) == DIFAccess::k_iDone && bWhole;
        }
        iMissed += bWhole ? 0 : 1;
    }
    return iMissed;
}

bool CheckWhole(benchmark::State& state, bool bAlmanac, bool bMoon)
{
    const int iMissed = LocationsMissed(bAlmanac, bMoon);
    return iMissed == 0 ||
           benchcheck::Fail(state, std::to_string(iMissed) + " of " + std::to_string(k_iLocations) +
                                       " locations got no records");
}

Records& TheRecords()
{
    static Records s_records;
    return s_records;
}

// The first pass over a fresh record file, which adds every derived record.
void BM_FirstPass(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        {
            Records fresh;
            engine::Astro astro;
            std::unique_ptr<engine::Moon> moon;
            {
                SilentStdout silent;
                moon = std::make_unique<engine::Moon>();
            }
            state.ResumeTiming();
            SilentStdout silent;
            astro.UpdateRegionalAlmanac();
            moon->UpdateMoonPhaseRegionalAlmanac();
            state.PauseTiming();
            if (!CheckWhole(state, true, true))
                break;
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * k_iLocations);
}
BENCHMARK(BM_FirstPass)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// Later passes, which replace the records: the almanac, the moon phases or both.
void BM_Pass(benchmark::State& state, bool bAlmanac, bool bMoon)
{
    TheRecords();
    engine::Astro astro;
    std::unique_ptr<engine::Moon> moon;
    {
        SilentStdout silent;
        moon = std::make_unique<engine::Moon>();
    }
    for (auto _ : state) {
        SilentStdout silent;
        if (bAlmanac)
            astro.UpdateRegionalAlmanac();
        if (bMoon)
            moon->UpdateMoonPhaseRegionalAlmanac();
    }
    CheckWhole(state, bAlmanac, bMoon);
    state.SetItemsProcessed(state.iterations() * k_iLocations);
}
BENCHMARK_CAPTURE(BM_Pass, AlmanacAndMoonPhases, true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pass, Almanac, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pass, MoonPhases, false, true)->Unit(benchmark::kMillisecond);

// The arithmetic of one location's run without records or zones: sixteen
// sun and moon searches and the phase search.
void BM_ArithmeticOnly(benchmark::State& state)
{
    const double dToday = 60481.0;
    struct tm tmNow = {};
    tmNow.tm_year = 124;
    tmNow.tm_mon = 5;
    tmNow.tm_mday = 21;
    const double dJd = vek::sunmoon::DatetoJD(&tmNow);
    for (auto _ : state) {
        SilentStdout silent;
        for (int i = 1; i <= k_iLocations; ++i) {
            for (int d = 0; d < 8; ++d)
                for (int iWhich : {0, 1}) {
                    vek::sunmoon::RiseSet found;
                    vek::sunmoon::SearchRiseSet(iWhich, dToday + d, 180.0 - 3.6 * i, -60.0 + 1.3 * i, found);
                    benchmark::DoNotOptimize(found);
                }
            vek::sunmoon::CurrentPhases phases;
            benchmark::DoNotOptimize(vek::sunmoon::CalcPhases(dJd, phases));
        }
    }
    state.SetItemsProcessed(state.iterations() * k_iLocations);
}
BENCHMARK(BM_ArithmeticOnly)->Unit(benchmark::kMillisecond);

}  // namespace

VEK_CHECKED_BENCHMARK_MAIN()
