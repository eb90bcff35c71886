// The tabular ingest of a 10,000-record observation file (100 stations, each
// found by its select command) beside the same number of plain record updates
// as the ingest writes, in one run on one record database.
//
//   ingest_bench [benchmark options]
//
// "records/s" of the ingest counts observation records; "writes" is the number
// of record updates one pass makes, which the plain pass repeats. An ingest
// that fails or leaves a station without its temperature fails its benchmark
// and the program.
#include "bench/BenchCheck.h"
#include "foundation/db/DifDatabase.h"
#include "update/ingest/IngestStartup.h"
#include "update/ingest/USIngest.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr int k_iRecords = 10000;
constexpr int k_iStations = 100;

std::string g_dir;
std::unique_ptr<DifTable<DB_CTree>> g_pTable;
std::unique_ptr<USIngest> g_pIngest;
long g_lWritesPerPass = 0;

std::string Pad(const std::string& text, size_t iWidth)
{
    std::string field = text.substr(0, iWidth);
    field.resize(iWidth, ' ');
    return field;
}

std::string Station(int i)
{
    char sz[8];
    std::snprintf(sz, sizeof sz, "K%03d", i);
    return sz;
}

// One framed observation record (length byte, "HO", 69-byte payload).
std::string Observation(const std::string& station, int iTemperature)
{
    char szTemp[8];
    std::snprintf(szTemp, sizeof szTemp, "%03d", iTemperature);
    const std::string raw = Pad(station, 6) + "261455" + szTemp + Pad("OBS1", 6) + Pad("OB2", 4) +
                            std::string(3, '\0') + "010" + std::string(1, '\3') + Pad("", 9) + "056" + "050" +
                            Pad("30.01", 6) + Pad("29.95", 6) + "S" + Pad("10", 4) + Pad("UNL", 5);
    return std::string(1, static_cast<char>(raw.size() + 2)) + "HO" + raw;
}

DIF Record(const char* pszKey, const char* pszValue, int16_t iType = 0)
{
    DIF dif;
    std::memset(&dif, 0, sizeof dif);
    std::snprintf(dif.szProductID, sizeof dif.szProductID, "%s", pszKey);
    std::snprintf(dif.szData, sizeof dif.szData, "%s", pszValue);
    dif.iDataType = iType;
    return dif;
}

std::string LocationKey(int iStation, const char* pszField)
{
    char sz[64];
    std::snprintf(sz, sizeof sz, "loc_%07d_%s", 1000000 + iStation, pszField);
    return sz;
}

void SetUp()
{
    g_dir = benchcheck::MakeTempFolder("vekingest");
    // The driver's application frame writes its files into the working folder.
    if (chdir(g_dir.c_str()) != 0)
        std::exit(1);
    g_pTable = std::make_unique<DifTable<DB_CTree>>((g_dir + "/vek_dif").c_str());
    g_pDifTable = g_pTable.get();
    for (int i = 0; i < k_iStations; ++i) {
        const std::string key = LocationKey(i, "location_id");
        g_pTable->Update(key.c_str(), Record(key.c_str(), Station(i).c_str(), -1));
    }
    std::ofstream tab(g_dir + "/obs.tab", std::ios::binary);
    for (int i = 0; i < k_iRecords; ++i)
        tab << Observation(Station(i % k_iStations), 40 + i % 50);
    Initialize();
    DumpData = 1;
    g_pIngest = std::make_unique<USIngest>();
}

void TearDown()
{
    g_pIngest.reset();
    g_pDifTable = nullptr;
    g_pTable.reset();
    std::filesystem::remove_all(g_dir);
}

void BM_IngestObservationFile(benchmark::State& state)
{
    // The driver names the file from the root folder.
    const std::string name = (g_dir + "/obs.tab").substr(1);
    for (auto _ : state) {
        if (g_pIngest->IngestTabular(nullptr, nullptr, "", name.c_str()) != USIngest::k_iIngestDone) {
            benchcheck::Fail(state, "ingest failed");
            return;
        }
    }
    int iMissed = 0;
    for (int i = 0; i < k_iStations; ++i)
        iMissed += g_pTable->Find(LocationKey(i, "temperature").c_str()) == k_iDbOk ? 0 : 1;
    if (iMissed != 0)
        benchcheck::Fail(state, std::to_string(iMissed) + " of " + std::to_string(k_iStations) +
                                    " stations got no temperature");
    state.counters["records/s"] =
        benchmark::Counter(static_cast<double>(k_iRecords) * state.iterations(), benchmark::Counter::kIsRate);
}

// The items one observation writes, as many times as a pass over the file writes them.
void BM_PlainUpdates(benchmark::State& state)
{
    static const char* const k_aszFields[] = {"temperature",
                                              "wind_speed",
                                              "wind_direction",
                                              "wind_calm_label",
                                              "wind_gusts_speed",
                                              "wind_gusts_label",
                                              "wind_gusts_sensor_label",
                                              "index_temperature",
                                              "index_label",
                                              "index_sensor_label",
                                              "dew_point_temperature",
                                              "humidity",
                                              "altimeter_setting",
                                              "pressure",
                                              "3hr_pressure",
                                              "visibility_distance",
                                              "ceiling_distance"};
    constexpr int k_iFields = sizeof k_aszFields / sizeof *k_aszFields;
    g_lWritesPerPass = static_cast<long>(k_iRecords) * k_iFields;
    for (auto _ : state) {
        for (int i = 0; i < k_iRecords; ++i) {
            for (const char* pszField : k_aszFields) {
                const std::string key = LocationKey(i % k_iStations, pszField);
                g_pTable->Update(key.c_str(), Record(key.c_str(), std::to_string(40 + i % 50).c_str()));
            }
        }
    }
    state.counters["records/s"] =
        benchmark::Counter(static_cast<double>(k_iRecords) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["writes"] = static_cast<double>(g_lWritesPerPass);
}

BENCHMARK(BM_IngestObservationFile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainUpdates)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    SetUp();
    benchcheck::CheckedReporter reporter;
    const int iStatus = benchcheck::RunAll(reporter);
    benchmark::Shutdown();
    TearDown();
    return iStatus;
}
