// Record access beside the same work done directly on LMDB, in one run:
// find and read, rewrite of an existing key and append of DIF records in a
// 10,000-record file. Both sides write under the same durability: each
// commit wholly on the disk when it returns (LMDB's full sync, its meta page
// too). A find that misses its record, a read of the wrong record or a
// refused write fails its benchmark and the program.
#include "bench/BenchCheck.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/db/DB_CTree.h"
#include "foundation/db/DifTable.h"
#include "foundation/db/WriteGroup.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <lmdb.h>
#include <unistd.h>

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

// The record database as the unit uses it, filled as a command writes (one
// group), as the LMDB file is filled in one transaction: both files lay
// their records out alike.
class UnitStore {
public:
    UnitStore() : m_table((g_dir + "/vek_dif").c_str())
    {
        WriteGroup fill;
        for (long i = 0; i < k_iRecords; ++i)
            m_bFilled = m_table.Update(Key(i).c_str(), MakeDif(Key(i), i)) == k_iDbOk && m_bFilled;
        m_bFilled = fill.Finish() == k_iDbOk && m_bFilled;
    }
    DifTable<DB_CTree> m_table;
    bool m_bFilled = true;
};

// The same records in one plain LMDB environment, key -> record bytes, each
// commit synced as the record kit's are.
class RawStore {
public:
    RawStore()
    {
        const std::string path = g_dir + "/raw.mdb";
        mdb_env_create(&m_env);
        mdb_env_set_mapsize(m_env, size_t{4} << 30);
        MDB_txn* txn = nullptr;
        m_bFilled = mdb_env_open(m_env, path.c_str(), MDB_NOSUBDIR | MDB_NOTLS, 0664) == 0 &&
                    mdb_txn_begin(m_env, nullptr, 0, &txn) == 0 && mdb_dbi_open(txn, nullptr, 0, &m_dbi) == 0;
        if (!m_bFilled)
            return;
        for (long i = 0; i < k_iRecords; ++i) {
            DIF dif = MakeDif(Key(i), i);
            m_bFilled = Put(txn, Key(i), dif) && m_bFilled;
        }
        m_bFilled = mdb_txn_commit(txn) == 0 && m_bFilled;
    }
    ~RawStore() { mdb_env_close(m_env); }

    bool Put(MDB_txn* txn, const std::string& key, const DIF& dif)
    {
        MDB_val k{key.size(), const_cast<char*>(key.data())};
        MDB_val v{sizeof dif, const_cast<DIF*>(&dif)};
        return mdb_put(txn, m_dbi, &k, &v, 0) == 0;
    }
    bool PutOne(const std::string& key, const DIF& dif)
    {
        MDB_txn* txn = nullptr;
        if (mdb_txn_begin(m_env, nullptr, 0, &txn) != 0)
            return false;
        const bool bPut = Put(txn, key, dif);
        return mdb_txn_commit(txn) == 0 && bPut;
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

    bool m_bFilled = false;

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

// The record read for key i carries its key; its value is i's or a later one.
bool ReadBack(const DIF& dif, long i)
{
    return Key(i) == dif.szProductID && std::strstr(dif.szData, " degrees") != nullptr;
}

void Unit_FindRead(benchmark::State& state)
{
    if (!Unit().m_bFilled) {
        benchcheck::Fail(state, "the record file was not filled");
        return;
    }
    DIF dif;
    long i = 0;
    long lMissed = 0;
    for (auto _ : state) {
        const long n = i++ % k_iRecords;
        const std::string key = Key(n);
        if (Unit().m_table.Find(key.c_str()) != k_iDbOk || Unit().m_table.Read(&dif) != k_iDbOk || !ReadBack(dif, n))
            ++lMissed;
        benchmark::DoNotOptimize(dif.szData[0]);
    }
    if (lMissed != 0)
        benchcheck::Fail(state, std::to_string(lMissed) + " finds missed their record");
}

void Raw_FindRead(benchmark::State& state)
{
    if (!Raw().m_bFilled) {
        benchcheck::Fail(state, "the LMDB file was not filled");
        return;
    }
    DIF dif;
    long i = 0;
    long lMissed = 0;
    for (auto _ : state) {
        const long n = i++ % k_iRecords;
        if (!Raw().GetOne(Key(n), dif) || !ReadBack(dif, n))
            ++lMissed;
        benchmark::DoNotOptimize(dif.szData[0]);
    }
    if (lMissed != 0)
        benchcheck::Fail(state, std::to_string(lMissed) + " gets missed their record");
}

void Unit_Update(benchmark::State& state)
{
    // Values new in every run of the benchmark: a record written again
    // unchanged would commit nothing.
    static long i = 0;
    long lRefused = 0;
    for (auto _ : state) {
        const std::string key = Key(i % k_iRecords);
        lRefused += Unit().m_table.Update(key.c_str(), MakeDif(key, ++i)) != k_iDbOk ? 1 : 0;
    }
    if (lRefused != 0)
        benchcheck::Fail(state, std::to_string(lRefused) + " updates were refused");
}

void Raw_Update(benchmark::State& state)
{
    // Values new in every run of the benchmark: a record written again
    // unchanged would commit nothing.
    static long i = 0;
    long lRefused = 0;
    for (auto _ : state) {
        const std::string key = Key(i % k_iRecords);
        lRefused += Raw().PutOne(key, MakeDif(key, ++i)) ? 0 : 1;
    }
    if (lRefused != 0)
        benchcheck::Fail(state, std::to_string(lRefused) + " puts were refused");
}

void Unit_Append(benchmark::State& state)
{
    // Keys new in every run of the benchmark.
    static long i = 1000000;
    long lRefused = 0;
    for (auto _ : state) {
        const std::string key = Key(i++);
        lRefused += Unit().m_table.Append(key.c_str(), MakeDif(key, i)) != k_iDbOk ? 1 : 0;
    }
    if (lRefused != 0)
        benchcheck::Fail(state, std::to_string(lRefused) + " appends were refused");
}

void Raw_Append(benchmark::State& state)
{
    // Keys new in every run of the benchmark.
    static long i = 1000000;
    long lRefused = 0;
    for (auto _ : state) {
        const std::string key = Key(i++);
        lRefused += Raw().PutOne(key, MakeDif(key, i)) ? 0 : 1;
    }
    if (lRefused != 0)
        benchcheck::Fail(state, std::to_string(lRefused) + " puts were refused");
}

BENCHMARK(Unit_FindRead);
BENCHMARK(Raw_FindRead);
BENCHMARK(Unit_Update);
BENCHMARK(Raw_Update);
BENCHMARK(Unit_Append);
BENCHMARK(Raw_Append);

// Keeps each run's time per operation to print the ratios at the end: with
// repetitions (run interleaved, --benchmark_enable_random_interleaving, so
// that a busy disk weighs on both sides alike) their medians.
class RatioReporter : public benchcheck::CheckedReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        CheckedReporter::ReportRuns(runs);
        for (const Run& run : runs)
            m_nsPerOp[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    void PrintRatios(std::ostream& out) const
    {
        out << "\nrecord layer / raw LMDB (time per operation):\n";
        for (const char* pszWork : {"FindRead", "Update", "Append"}) {
            const auto Time = [this](const std::string& name) {
                const auto median = m_nsPerOp.find(name + "_median");
                return median != m_nsPerOp.end() ? median : m_nsPerOp.find(name);
            };
            const auto unit = Time(std::string("Unit_") + pszWork);
            const auto raw = Time(std::string("Raw_") + pszWork);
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
    g_dir = benchcheck::MakeTempFolder("vekbench");
    if (g_dir.empty())
        return 1;
    // The record layer traces appends on standard output; the report goes to
    // standard error.
    std::fflush(stdout);
    const vek::UniqueFd null(vek::OpenDevice("/dev/null", O_WRONLY));
    if (!null.valid() || dup2(null.get(), STDOUT_FILENO) < 0)
        return 1;
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    Unit();
    Raw();
    const int iStatus = benchcheck::RunAll(reporter);
    reporter.PrintRatios(std::cerr);
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(g_dir, ignored);
    return iStatus;
}
