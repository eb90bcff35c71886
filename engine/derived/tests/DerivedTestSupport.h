// Shared by the derived-record tests: one record database for the program
// (under a temporary VEK_ROOT), the engine's "now" pinned, the engine's own
// zone set, and the output of the writers kept aside.
#pragma once

#include "engine/pages/tests/ScriptTestSupport.h"
#include "foundation/core/VekClock.h"
#include "foundation/core/VekLocalTime.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace derivedtest {

inline time_t& PinnedTime()
{
    static time_t s_tNow = 0;
    return s_tNow;
}

inline time_t PinnedNow() { return PinnedTime(); }

// The clock pinned at an instant and the engine's own zone set while it lives.
class EngineTime {
public:
    EngineTime(time_t tNow, const char* pszZone) : m_zone(pszZone)
    {
        PinnedTime() = tNow;
        vek::SetClockHook(PinnedNow);
    }
    ~EngineTime() { vek::SetClockHook(nullptr); }
    EngineTime(const EngineTime&) = delete;
    EngineTime& operator=(const EngineTime&) = delete;
    void Set(time_t tNow) { PinnedTime() = tNow; }

private:
    vek::ZoneSwitch m_zone;
};

// A test whose output is kept aside and shown only when the test failed;
// Quiet also hands over what one run printed.
class DerivedTest : public testing::Test {
protected:
    void SetUp() override { testing::internal::CaptureStdout(); }
    void TearDown() override
    {
        m_output += testing::internal::GetCapturedStdout();
        if (HasFailure())
            std::fputs(m_output.c_str(), stderr);
    }
    template <typename F>
    std::string Quiet(F&& run)
    {
        m_output += testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        run();
        const std::string out = testing::internal::GetCapturedStdout();
        m_output += out;
        testing::internal::CaptureStdout();
        return out;
    }
    static void Put(const std::string& name, const std::string& value)
    {
        ASSERT_EQ(_DIFAccess->Update(name.c_str(), value.c_str()), 1) << name;
    }
    static std::string Get(const std::string& name) { return scripttest::Record(name.c_str()); }

    std::string m_output;
};

// The whitespace-separated words of each line of a text.
inline std::vector<std::vector<std::string>> WordsOfLines(const std::string& text)
{
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        std::string word;
        while (words >> word)
            fields.push_back(word);
        if (!fields.empty())
            lines.push_back(fields);
    }
    return lines;
}

}  // namespace derivedtest
