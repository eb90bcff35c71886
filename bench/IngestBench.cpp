// The tabular ingest, two ways.
//
// Through the real update daemon, registered with the stand-in manager in a
// root of its own, each HO command sent as the feed sends it and timed until
// the daemon's render request for it reaches the manager:
//   BM_DaemonColdFill       an HO of 1,000 stations new to the database
//   BM_DaemonChangedHour    an HO of the same stations with new values
//   BM_DaemonUnchangedHour  an HO of the same values again
// "syncs/command" counts the daemon's disk syncs per command (fsync,
// fdatasync, writes through a descriptor opened with O_DSYNC, sync and
// syncfs; the sync of the file system that ends a command, after its render
// request, is counted but not timed), by a library preloaded into it
// (tests/syncdelay); a daemon that
// did not start, a command not done within a bound, or a station without its
// temperature afterwards fails its benchmark and the program.
//
// In this process, on a record database of its own: the ingest of a
// 10,000-record observation file (100 stations, each found by its select
// command) beside the same number of plain record updates as the ingest
// writes. "records/s" of the ingest counts observation records; "writes" is
// the number of record updates one pass makes, which the plain pass repeats.
//
//   ingest_bench [benchmark options]
#include "bench/BenchCheck.h"
#include "foundation/db/DifDatabase.h"
#include "update/ingest/IngestStartup.h"
#include "update/ingest/USIngest.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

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

std::string Number(const char* pszFormat, int i)
{
    char sz[16];
    std::snprintf(sz, sizeof sz, pszFormat, i);
    return sz;
}

std::string Station(int i) { return Number("K%05d", i); }

// One framed observation record (length byte, "HO", 69-byte payload). An
// hour's variant changes its wind speed, humidity, dew point and altimeter.
std::string Observation(const std::string& station, int iTemperature, int iHour = 0)
{
    const std::string raw = Pad(station, 6) + "261455" + Number("%03d", iTemperature) + Pad("OBS1", 6) +
                            Pad("OB2", 4) + std::string(3, '\0') + Number("%03d", 10 + iHour) +
                            std::string(1, '\3') + Pad("", 9) + Number("%03d", 56 + iHour) +
                            Number("%03d", 30 + iHour) + Pad(Number("30.%02d", 1 + iHour), 6) + Pad("29.95", 6) + "S" +
                            Pad("10", 4) + Pad("UNL", 5);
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

// ---------------------------------------------------------------------------
// Through the update daemon.

constexpr int k_iDaemonStations = 1000;
constexpr int k_iColdFills = 2;
// How long one command may take before the benchmark gives up on it.
constexpr auto k_CommandBound = std::chrono::minutes(30);

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& folder,
            int iStdin, int iStdout)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (iStdin >= 0)
        posix_spawn_file_actions_adddup2(&actions, iStdin, 0);
    if (iStdout >= 0)
        posix_spawn_file_actions_adddup2(&actions, iStdout, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The value of an environment variable of this process, empty when unset.
std::string Setting(const char* pszName)
{
    const char* pszValue = std::getenv(pszName);
    return pszValue != nullptr ? pszValue : "";
}

// A loopback port nobody listens on.
int UnusedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int iPort = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        iPort = ntohs(address.sin_port);
    close(fd);
    return iPort;
}

// A unit root with the manager and the update daemon registered with it as
// UPDATE; the location records of the stations are written before the
// daemon starts.
class DaemonUnit {
public:
    DaemonUnit()
    {
        m_root = benchcheck::MakeTempFolder("vekingestd");
        if (m_root.empty())
            return;
        for (const char* pszFolder : {"/zdn/dif", "/zdn/log", "/zdn/bin", "/zdn/data", "/work"})
            std::filesystem::create_directories(m_root + pszFolder);
        {
            DifTable<DB_CTree> table((m_root + "/zdn/dif/vek_dif").c_str());
            for (int i = 0; i < k_iColdFills * k_iDaemonStations; ++i) {
                const std::string key = LocationKey(i, "location_id");
                if (table.Update(key.c_str(), Record(key.c_str(), Station(i).c_str(), -1)) != k_iDbOk)
                    return;
            }
        }
        int aiControl[2] = {-1, -1};
        int aiLines[2] = {-1, -1};
        if (pipe2(aiControl, O_CLOEXEC) != 0 || pipe2(aiLines, O_CLOEXEC) != 0)
            return;
        // The sanitizers' settings go to both programs; a sanitized daemon
        // takes the library preloaded before its runtime.
        const std::string asan = "ASAN_OPTIONS=" + Setting("ASAN_OPTIONS") + ":verify_asan_link_order=0";
        const std::string ubsan = "UBSAN_OPTIONS=" + Setting("UBSAN_OPTIONS");
        const std::vector<std::string> env = {"VEK_ROOT=" + m_root, "PATH=/usr/bin:/bin", asan, ubsan};
        m_manager = Spawn({VEK_COMMGR, "0", m_root + "/zdn/log/commgr.log"}, env, m_root + "/work", aiControl[0],
                          aiLines[1]);
        close(aiControl[0]);
        close(aiLines[1]);
        m_iControl = aiControl[1];
        m_iLines = aiLines[0];
        std::string line;
        int iPort = 0;
        if (m_manager < 0 || !NextLine(line) || std::sscanf(line.c_str(), "LISTEN %d", &iPort) != 1)
            return;
        std::ofstream(m_root + "/services") << "vekc " << UnusedPort() << "/tcp\nvek_client_ymr " << iPort << "/tcp\n";
        m_daemon = Spawn({VEK_UPDATE, "30", "UPDATE"},
                         {"VEK_ROOT=" + m_root, "VEK_SERVICES=" + m_root + "/services", "PWD=" + m_root + "/work",
                          "PATH=/usr/bin:/bin", std::string("LD_PRELOAD=") + VEK_SYNC_LIBRARY,
                          "VEK_SYNC_LOG=" + m_root + "/synclog", asan, ubsan},
                         m_root + "/work", -1, -1);
        m_bReady = m_daemon > 0 && WaitFor("REGISTER UPDATE id=30");
    }
    ~DaemonUnit()
    {
        if (m_daemon > 0) {
            Control("SEND UPDATE QUIT");
            Reap(m_daemon);
        }
        if (m_manager > 0) {
            Control("QUIT");
            Reap(m_manager);
        }
        if (m_iControl >= 0)
            close(m_iControl);
        if (m_iLines >= 0)
            close(m_iLines);
        std::error_code ignored;
        if (!m_root.empty())
            std::filesystem::remove_all(m_root, ignored);
    }
    DaemonUnit(const DaemonUnit&) = delete;
    DaemonUnit& operator=(const DaemonUnit&) = delete;

    bool ready() const { return m_bReady; }
    const std::string& root() const { return m_root; }

    // Writes the file /zdn/data/<name> of one observation of each station.
    void WriteTab(const std::string& name, int iFirst, int iHour) const
    {
        std::ofstream tab(m_root + "/zdn/data/" + name, std::ios::binary);
        for (int i = iFirst; i < iFirst + k_iDaemonStations; ++i)
            tab << Observation(Station(i), 60 + iHour, iHour);
    }

    // Sends "HO /zdn/data/<name>" and waits for its render request: the
    // seconds it took, or a negative number when it was not done.
    double Ingest(const std::string& name)
    {
        const auto start = std::chrono::steady_clock::now();
        if (!Control("SEND UPDATE HO /zdn/data/" + name) || !WaitFor("ROUTE UPDATE -> REND [RENDER GROUP HO]"))
            return -1.0;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    // The syncs the daemon made so far, and of them the syncs of the file
    // system: one ends each command, after its render request.
    void Syncs(long& lSyncs, long& lFileSystem) const
    {
        std::ifstream log(m_root + "/synclog");
        lSyncs = lFileSystem = 0;
        std::string pid, call;
        while (log >> pid >> call) {
            ++lSyncs;
            lFileSystem += call == "sync" || call == "syncfs" ? 1 : 0;
        }
    }

    // Waits until the daemon ended its last command: the syncs it made
    // then, or -1 when it did not end within the bound.
    long SyncsOnceEnded(long lFileSystemBefore) const
    {
        const auto giveUp = std::chrono::steady_clock::now() + k_CommandBound;
        long lSyncs = 0, lFileSystem = 0;
        for (Syncs(lSyncs, lFileSystem); lFileSystem <= lFileSystemBefore; Syncs(lSyncs, lFileSystem)) {
            if (std::chrono::steady_clock::now() > giveUp)
                return -1;
            usleep(1000);
        }
        return lSyncs;
    }

    // The stations of [iFirst, iFirst + count) without the temperature.
    int Missing(int iFirst, const char* pszTemperature) const
    {
        DifTable<DB_CTree> table((m_root + "/zdn/dif/vek_dif").c_str());
        int iMissing = 0;
        DIF dif;
        for (int i = iFirst; i < iFirst + k_iDaemonStations; ++i) {
            const std::string key = LocationKey(i, "temperature");
            const bool bHas = table.Find(key.c_str()) == k_iDbOk && table.Read(&dif) == k_iDbOk &&
                              std::strcmp(dif.szData, pszTemperature) == 0;
            iMissing += bHas ? 0 : 1;
        }
        return iMissing;
    }

private:
    bool Control(const std::string& line) const
    {
        const std::string text = line + "\n";
        return m_iControl >= 0 && write(m_iControl, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    // The manager's next line; false at its end or past the bound.
    bool NextLine(std::string& line)
    {
        const auto giveUp = std::chrono::steady_clock::now() + k_CommandBound;
        for (;;) {
            const size_t end = m_buffer.find('\n');
            if (end != std::string::npos) {
                line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return true;
            }
            pollfd fd{m_iLines, POLLIN, 0};
            if (std::chrono::steady_clock::now() > giveUp || poll(&fd, 1, 1000) < 0)
                return false;
            if (fd.revents == 0)
                continue;
            char acBytes[4096];
            const ssize_t n = read(m_iLines, acBytes, sizeof acBytes);
            if (n <= 0)
                return false;
            m_buffer.append(acBytes, static_cast<size_t>(n));
        }
    }

    bool WaitFor(const std::string& wanted)
    {
        for (std::string line; NextLine(line);)
            if (line == wanted)
                return true;
        return false;
    }

    static void Reap(pid_t pid)
    {
        for (int i = 0; i < 500; ++i) {
            if (waitpid(pid, nullptr, WNOHANG) == pid)
                return;
            usleep(10000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

    std::string m_root;
    pid_t m_manager = -1;
    pid_t m_daemon = -1;
    int m_iControl = -1;
    int m_iLines = -1;
    std::string m_buffer;
    bool m_bReady = false;
};

std::unique_ptr<DaemonUnit> g_pUnit;
int g_iColdFilled = 0;
// The hour whose values the first cold fill's stations hold now.
int g_iHour = 0;

DaemonUnit* Unit(benchmark::State& state)
{
    if (!g_pUnit)
        g_pUnit = std::make_unique<DaemonUnit>();
    if (!g_pUnit->ready()) {
        benchcheck::Fail(state, "the manager and the update daemon did not start");
        return nullptr;
    }
    return g_pUnit.get();
}

// Runs the command on the file, timed; false (the benchmark failed) when it
// was not done.
bool TimedIngest(benchmark::State& state, DaemonUnit& unit, const std::string& name, long& lSyncs)
{
    long lBefore = 0, lFileSystem = 0;
    unit.Syncs(lBefore, lFileSystem);
    const double dSeconds = unit.Ingest(name);
    const long lAfter = dSeconds < 0 ? -1 : unit.SyncsOnceEnded(lFileSystem);
    if (lAfter < 0)
        return benchcheck::Fail(state, "HO " + name + " was not done");
    state.SetIterationTime(dSeconds);
    lSyncs += lAfter - lBefore;
    return true;
}

// The first cold fill's stations are in the database (filled untimed when
// the cold fill has not run).
bool FirstStationsFilled(benchmark::State& state, DaemonUnit& unit)
{
    if (g_iColdFilled > 0)
        return true;
    unit.WriteTab("cold0.tab", 0, g_iHour);
    if (unit.Ingest("cold0.tab") < 0)
        return benchcheck::Fail(state, "the first stations' cold fill was not done");
    g_iColdFilled = 1;
    return true;
}

void Counters(benchmark::State& state, long lSyncs)
{
    const double dCommands = static_cast<double>(state.iterations());
    state.counters["stations"] = k_iDaemonStations;
    state.counters["syncs/command"] = dCommands > 0 ? static_cast<double>(lSyncs) / dCommands : 0.0;
}

void BM_DaemonColdFill(benchmark::State& state)
{
    DaemonUnit* pUnit = Unit(state);
    if (pUnit == nullptr)
        return;
    long lSyncs = 0;
    for (auto _ : state) {
        if (g_iColdFilled >= k_iColdFills) {
            benchcheck::Fail(state, "no new stations left for another cold fill");
            return;
        }
        const int iFirst = g_iColdFilled * k_iDaemonStations;
        const std::string name = "cold" + std::to_string(g_iColdFilled) + ".tab";
        pUnit->WriteTab(name, iFirst, 0);
        if (!TimedIngest(state, *pUnit, name, lSyncs))
            return;
        const int iMissing = pUnit->Missing(iFirst, "60");
        if (iMissing != 0) {
            benchcheck::Fail(state, std::to_string(iMissing) + " new stations got no temperature");
            return;
        }
        ++g_iColdFilled;
    }
    Counters(state, lSyncs);
}

void BM_DaemonChangedHour(benchmark::State& state)
{
    DaemonUnit* pUnit = Unit(state);
    if (pUnit == nullptr || !FirstStationsFilled(state, *pUnit))
        return;
    long lSyncs = 0;
    for (auto _ : state) {
        g_iHour = g_iHour == 1 ? 2 : 1;
        pUnit->WriteTab("hour.tab", 0, g_iHour);
        if (!TimedIngest(state, *pUnit, "hour.tab", lSyncs))
            return;
        const int iMissing = pUnit->Missing(0, std::to_string(60 + g_iHour).c_str());
        if (iMissing != 0) {
            benchcheck::Fail(state, std::to_string(iMissing) + " stations kept their last temperature");
            return;
        }
    }
    Counters(state, lSyncs);
}

void BM_DaemonUnchangedHour(benchmark::State& state)
{
    DaemonUnit* pUnit = Unit(state);
    if (pUnit == nullptr || !FirstStationsFilled(state, *pUnit))
        return;
    pUnit->WriteTab("hour.tab", 0, g_iHour);
    long lSyncs = 0;
    for (auto _ : state)
        if (!TimedIngest(state, *pUnit, "hour.tab", lSyncs))
            return;
    Counters(state, lSyncs);
}

BENCHMARK(BM_DaemonColdFill)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(k_iColdFills);
BENCHMARK(BM_DaemonChangedHour)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_DaemonUnchangedHour)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// ---------------------------------------------------------------------------
// In this process.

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
    g_pUnit.reset();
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
    // The ingest and the record layer trace every record on standard output;
    // the report goes to standard error.
    std::fflush(stdout);
    const int iNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (iNull < 0 || dup2(iNull, STDOUT_FILENO) < 0)
        return 1;
    close(iNull);
    benchmark::Initialize(&argc, argv);
    SetUp();
    benchcheck::CheckedReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    const int iStatus = benchcheck::RunAll(reporter);
    benchmark::Shutdown();
    TearDown();
    return iStatus;
}
