/*
 * Writes time-stamped error text to a settable stream, and ends the process when a set-up call
 * fails.
 */
#include "engine/render/RenderLog.h"

#include "engine/base/EngineTrace.h"
#include "foundation/core/ProcessEnd.h"
#include "foundation/core/VekLocalTime.h"

#include "foundation/core/VekClock.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>

namespace vek::render {
namespace {

// Held for a whole write, so a stamp and its text stay together when several threads log.
std::mutex g_LogMutex;
std::ostream* g_pErrorLog = nullptr;

}  // namespace

// The stream is not owned and must outlive its use here; null brings back standard error.
void SetErrorLog(std::ostream* log)
{
    std::lock_guard<std::mutex> lock(g_LogMutex);
    g_pErrorLog = log;
}

void WriteErrorLog(const char* text)
{
    std::lock_guard<std::mutex> lock(g_LogMutex);
    std::ostream& out = g_pErrorLog != nullptr ? *g_pErrorLog : std::cerr;
    char stamp[64];
    vek::FormatLocalTime(stamp, sizeof stamp, "%a %b %d %H:%M:%S %Y", vek::Now());
    out << stamp << "\n" << text;
    out.flush();
}

void SetupFailed(const char* call, const char* file, int line)
{
    engine::TraceError("%s failed in file %s, line %d\n", call, file, line);
    fflush(stdout);
    vek::EndProcess(1);
}

}  // namespace vek::render
