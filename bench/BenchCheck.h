// Benchmarks measure only whole work: a benchmark that finds what it measures
// incomplete (an element of its page not loaded, a frame not decoded, a record
// not found) says so with Fail, and the program then ends with status 1 after
// naming every such benchmark on standard error, so a figure of half a page is
// never taken for the page's.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace benchcheck {

// A new folder of the benchmark's own under TMPDIR (/tmp when it is unset),
// named from pszPrefix; empty when none could be made. Whoever makes it
// removes it.
inline std::string MakeTempFolder(const char* pszPrefix)
{
    const char* pszBase = std::getenv("TMPDIR");
    std::string path =
        std::string(pszBase != nullptr && *pszBase != '\0' ? pszBase : "/tmp") + "/" + pszPrefix + "XXXXXX";
    return mkdtemp(path.data()) != nullptr ? path : std::string();
}

// Marks the benchmark as failed with its reason; false, for early returns.
inline bool Fail(benchmark::State& state, const std::string& why)
{
    state.SkipWithError(why.c_str());
    return false;
}

// The console report, which also keeps the benchmarks that failed.
class CheckedReporter : public benchmark::ConsoleReporter {
public:
    // Columns of counters, without colour codes (the report often goes to a file).
    CheckedReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.error_occurred)
                m_Failed.emplace_back(run.benchmark_name(), run.error_message);
    }
    // Names each failed benchmark on standard error: 1 when there was one, else 0.
    int Status() const
    {
        for (const auto& [name, why] : m_Failed)
            std::fprintf(stderr, "BENCHMARK FAILED: %s: %s\n", name.c_str(), why.c_str());
        if (!m_Failed.empty())
            std::fprintf(stderr, "%zu benchmark(s) did not measure whole work; their figures are void\n",
                         m_Failed.size());
        return m_Failed.empty() ? 0 : 1;
    }

private:
    std::vector<std::pair<std::string, std::string>> m_Failed;
};

// Runs the benchmarks named on the command line with reporter; the status of
// CheckedReporter::Status.
inline int RunAll(CheckedReporter& reporter)
{
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return reporter.Status();
}

}  // namespace benchcheck

// The main of a benchmark program whose failures end it with status 1.
#define VEK_CHECKED_BENCHMARK_MAIN()                         \
    int main(int argc, char** argv)                          \
    {                                                        \
        benchmark::Initialize(&argc, argv);                  \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) \
            return 1;                                        \
        benchcheck::CheckedReporter reporter;                \
        const int status = benchcheck::RunAll(reporter);     \
        benchmark::Shutdown();                               \
        return status;                                       \
    }
