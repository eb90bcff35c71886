// Shared by the controller's unit tests: one record database under a
// temporary VEK_ROOT for the test program, the clock pinned, and record
// helpers.
#pragma once

#include "dispctl/CtlRecords.h"
#include "foundation/core/VekClock.h"
#include "foundation/db/DifDatabase.h"

#include <gtest/gtest.h>

#include <string>

namespace ctltest {

// The temporary unit root of the test program.
const std::string& Root();

inline void Put(const std::string& key, const std::string& value, uint32_t ulExpiration = 0)
{
    ASSERT_EQ(controller::WriteRecord(key, value.c_str(), ulExpiration), 0) << key;
}

// Deletes the record when it exists.
inline void Remove(const std::string& key)
{
    if (g_pDifTable != nullptr && g_pDifTable->Find(key.c_str()) == 0)
        g_pDifTable->Delete(key.c_str());
}

// Writes the record, or deletes it for a null value.
inline void PutOrRemove(const std::string& key, const char* pszValue)
{
    if (pszValue == nullptr)
        Remove(key);
    else
        Put(key, pszValue);
}

// The record's value, or "<missing>".
inline std::string Get(const std::string& key)
{
    DIF rec{};
    return controller::ReadRecord(key, rec) == 0 ? std::string(rec.szData) : std::string("<missing>");
}

inline time_t& PinnedTime()
{
    static time_t s_tNow = 0;
    return s_tNow;
}

// The clock pinned at an instant while it lives.
class PinnedClock {
public:
    explicit PinnedClock(time_t tNow)
    {
        PinnedTime() = tNow;
        vek::SetClockHook([] { return PinnedTime(); });
    }
    ~PinnedClock() { vek::SetClockHook(nullptr); }
    PinnedClock(const PinnedClock&) = delete;
    PinnedClock& operator=(const PinnedClock&) = delete;
};

// Writes a file under the unit root (the folders made as needed).
void WriteFile(const std::string& fixedPath, const std::string& text);

}  // namespace ctltest
