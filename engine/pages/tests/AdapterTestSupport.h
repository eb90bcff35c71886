// The script adapter's tests: the adapter, a call of a filter script, the
// engine's lines a test wrote, and the processor time of the thread that
// runs the scripts.
#pragma once

#include "engine/pages/ProductPageSLangAdapter.h"
#include "engine/pages/tests/ScriptTestSupport.h"

#include <slang.h>
#include <time.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace scripttest {

inline ProductPageSLangAdapter* Adapter()
{
    ProductPageSLangAdapter* pAdapter = ProductPageSLangAdapter::instance();
    EXPECT_NE(pAdapter, nullptr);
    return pAdapter;
}

// The filter form: the function named as the script, with the argument.
inline std::string Call(const std::string& script, const char* pszArgument)
{
    const std::string path = "/zdn/product/scripts/" + script + ".sl";
    return Adapter()->executeSLangFunction(path.c_str(), script.c_str(), pszArgument);
}

// The text with every "from" in it made "to".
inline std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t iAt = text.find(from); iAt != std::string::npos; iAt = text.find(from, iAt + to.size()))
        text.replace(iAt, from.size(), to);
    return text;
}

inline std::chrono::nanoseconds ThreadTime()
{
    struct timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

inline size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t iAt = text.find(part); iAt != std::string::npos; iAt = text.find(part, iAt + 1))
        ++n;
    return n;
}

// Fresh common scripts for each test; what the engine wrote (shown when the
// test failed); the interpreter's stack as deep after the test as before.
class AdapterTest : public testing::Test {
protected:
    void SetUp() override
    {
        WriteCommonScripts();
        m_iDepth = SLstack_depth();
        testing::internal::CaptureStderr();
    }
    void TearDown() override
    {
        m_errors += testing::internal::GetCapturedStderr();
        EXPECT_EQ(SLstack_depth(), m_iDepth);
        if (HasFailure())
            std::fputs(m_errors.c_str(), stderr);
    }
    const std::string& Errors()
    {
        m_errors += testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        return m_errors;
    }
    int m_iDepth = 0;
    std::string m_errors;
};

}  // namespace scripttest
