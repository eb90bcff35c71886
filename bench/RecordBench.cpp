// Record access beside the same work done directly on LMDB, in one run:
// find and read, rewrite of an existing key and append of DIF records in a
// 10,000-record file.
#include "foundation/db/DB_CTree.h"
#include "foundation/db/DifTable.h"

#include <benchmark/benchmark.h>
#include <lmdb.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr int k_iRecords = 10000;

std::string g_dir;

std::string Key(long i)
{
    char sz[32];
    std::snprintf(sz, sizeof sz, "loc_%07ld_temp", i);
    return sz;
}

DIF MakeDif(const std::string& key, long i)
{
    DIF dif;
    std::memset(&dif, 0, sizeof dif);
    std::strncpy(dif.szProductID, key.c_str(), sizeof dif.szProductID - 1);
    std::snprintf(dif.szData, sizeof dif.szData, "%ld degrees", i);
    return dif;
}

// The record database as the unit uses it.
class UnitStore {
public:
    UnitStore() : m_table((g_dir + "/vek_dif").c_str())
    {
        for (long i = 0; i < k_iRecords; ++i)
            m_table.Update(Key(i).c_str(), MakeDif(Key(i), i));
    }
    DifTable<DB_CTree> m_table;
};

// The same records in one plain LMDB environment, key -> record bytes.
class RawStore {
public:
    RawStore()
    {
        const std::string path = g_dir + "/raw.mdb";
        mdb_env_create(&m_env);
        mdb_env_set_mapsize(m_env, size_t{4} << 30);
        mdb_env_open(m_env, path.c_str(), MDB_NOSUBDIR | MDB_NOSYNC | MDB_NOTLS, 0664);
        MDB_txn* txn = nullptr;
        mdb_txn_begin(m_env, nullptr, 0, &txn);
        mdb_dbi_open(txn, nullptr, 0, &m_dbi);
        for (long i = 0; i < k_iRecords; ++i) {
            DIF dif = MakeDif(Key(i), i);
            Put(txn, Key(i), dif);
        }
        mdb_txn_commit(txn);
    }
    ~RawStore() { mdb_env_close(m_env); }

    void Put(MDB_txn* txn, const std::string& key, const DIF& dif)
    {
        MDB_val k{key.size(), const_cast<char*>(key.data())};
        MDB_val v{sizeof dif, const_cast<DIF*>(&dif)};
        mdb_put(txn, m_dbi, &k, &v, 0);
    }
    void PutOne(const std::string& key, const DIF& dif)
    {
        MDB_txn* txn = nullptr;
        mdb_txn_begin(m_env, nullptr, 0, &txn);
        Put(txn, key, dif);
        mdb_txn_commit(txn);
    }
    bool GetOne(const std::string& key, DIF& dif)
    {
        MDB_txn* txn = nullptr;
        mdb_txn_begin(m_env, nullptr, MDB_RDONLY, &txn);
        MDB_val k{key.size(), const_cast<char*>(key.data())};
        MDB_val v{};
        const bool bFound = mdb_get(txn, m_dbi, &k, &v) == 0;
        if (bFound)
            std::memcpy(&dif, v.mv_data, sizeof dif);
        mdb_txn_abort(txn);
        return bFound;
    }

private:
    MDB_env* m_env = nullptr;
    MDB_dbi m_dbi = 0;
};

UnitStore& Unit()
{
    static UnitStore store;
    return store;
}

RawStore& Raw()
{
    static RawStore store;
    return store;
}

void Unit_FindRead(benchmark::State& state)
{
    DIF dif;
    long i = 0;
    for (auto _ : state) {
        const std::string key = Key(i++ % k_iRecords);
        Unit().m_table.Find(key.c_str());
        Unit().m_table.Read(&dif);
        benchmark::DoNotOptimize(dif.szData[0]);
    }
}

void Raw_FindRead(benchmark::State& state)
{
    DIF dif;
    long i = 0;
    for (auto _ : state) {
        Raw().GetOne(Key(i++ % k_iRecords), dif);
        benchmark::DoNotOptimize(dif.szData[0]);
    }
}

void Unit_Update(benchmark::State& state)
{
    long i = 0;
    for (auto _ : state) {
        const std::string key = Key(i % k_iRecords);
        Unit().m_table.Update(key.c_str(), MakeDif(key, ++i));
    }
}

void Raw_Update(benchmark::State& state)
{
    long i = 0;
    for (auto _ : state) {
        const std::string key = Key(i % k_iRecords);
        Raw().PutOne(key, MakeDif(key, ++i));
    }
}

void Unit_Append(benchmark::State& state)
{
    long i = 1000000;
    for (auto _ : state) {
        const std::string key = Key(i++);
        Unit().m_table.Append(key.c_str(), MakeDif(key, i));
    }
}

void Raw_Append(benchmark::State& state)
{
    long i = 1000000;
    for (auto _ : state) {
        const std::string key = Key(i++);
        Raw().PutOne(key, MakeDif(key, i));
    }
}

BENCHMARK(Unit_FindRead);
BENCHMARK(Raw_FindRead);
BENCHMARK(Unit_Update);
BENCHMARK(Raw_Update);
BENCHMARK(Unit_Append);
BENCHMARK(Raw_Append);

// Keeps each run's time per operation to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            m_nsPerOp[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    void PrintRatios(std::ostream& out) const
    {
        out << "\nrecord layer / raw LMDB (time per operation):\n";
        for (const char* pszWork : {"FindRead", "Update", "Append"}) {
            const auto unit = m_nsPerOp.find(std::string("Unit_") + pszWork);
            const auto raw = m_nsPerOp.find(std::string("Raw_") + pszWork);
            if (unit != m_nsPerOp.end() && raw != m_nsPerOp.end() && raw->second > 0)
                out << "  " << pszWork << ": " << unit->second / raw->second << "x\n";
        }
    }

private:
    std::map<std::string, double> m_nsPerOp;
};

}  // namespace

int main(int argc, char** argv)
{
    char szTemplate[] = "/tmp/vekbenchXXXXXX";
    if (mkdtemp(szTemplate) == nullptr)
        return 1;
    g_dir = szTemplate;
    // The record layer traces appends on standard output; the report goes to
    // standard error.
    std::fflush(stdout);
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        return 1;
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    Unit();
    Raw();
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios(std::cerr);
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(g_dir, ignored);
    return 0;
}
