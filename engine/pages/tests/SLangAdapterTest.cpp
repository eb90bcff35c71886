// The interpreter adapter: intrinsics, reloading on a changed file time,
// broken common scripts, and hooks that fail leaving the stack as it was.
#include "engine/pages/ProductPageSLangAdapter.h"
#include "engine/pages/ProductManager.h"
#include "engine/pages/tests/ScriptTestSupport.h"

#include "foundation/core/VekClock.h"

#include <slang.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>

using scripttest::Record;
using scripttest::WriteCommonScripts;
using scripttest::WriteScript;

namespace {

// The scripts' font width: every known font 10 units a character wide.
int TenUnitsACharacter(const char* pszFontId, const unsigned char* pucText)
{
    if (pszFontId == nullptr || pucText == nullptr || std::strcmp(pszFontId, "unknown") == 0)
        return 0;
    return static_cast<int>(std::strlen(reinterpret_cast<const char*>(pucText))) * 10000;
}

// Given before the interpreter starts, as the engine's program gives its own.
[[maybe_unused]] const bool s_bMeasured = (SLangAdapter::SetFontWidthMeasure(TenUnitsACharacter), true);

ProductPageSLangAdapter* Adapter()
{
    ProductPageSLangAdapter* pAdapter = ProductPageSLangAdapter::instance();
    EXPECT_NE(pAdapter, nullptr);
    return pAdapter;
}

std::string Call(const std::string& script, const char* pszArgument)
{
    const std::string path = "/zdn/product/scripts/" + script + ".sl";
    return Adapter()->executeSLangFunction(path.c_str(), script.c_str(), pszArgument);
}

class SLangAdapterTest : public testing::Test {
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

TEST_F(SLangAdapterTest, RecordIntrinsics)
{
    WriteScript("dbprobe.sl",
                "define dbprobe(name) {\n"
                "  () = putDbEntry(name, \"plain\");\n"
                "  () = putDbEntryExp(name + \"_exp\", \"timed\", 2000000000);\n"
                "  return getDbEntry(name) + \"|\" + getDbEntry(name + \"_exp\") + \"|\" +\n"
                "         string(getDbExp(name + \"_exp\")) + \"|\" + string(getDbExp(name)) + \"|\" +\n"
                "         getDbEntry(\"no_such_record\") + \"|\" + string(getDbExp(\"no_such_record\"));\n"
                "}\n");
    EXPECT_EQ(Call("dbprobe", "x_rec"), "plain|timed|2000000000|0||0");
    EXPECT_NE(Errors().find("SLangAdapter::getDbExp| unable to get no_such_record"), std::string::npos);

    // putDbEntry clears an expiration the record had.
    WriteScript(
        "clearexp.sl",
        "define clearexp(n) { () = putDbEntry(n + \"_exp\", \"again\"); return string(getDbExp(n + \"_exp\")); }\n");
    EXPECT_EQ(Call("clearexp", "x_rec"), "0");
}

TEST_F(SLangAdapterTest, TimeAndFontIntrinsics)
{
    const char* pszOldTz = std::getenv("TZ");
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    WriteScript("timeprobe.sl",
                "define timeprobe() {\n"
                "  return string(convertStringToUTC(\"200001020304\", 0)) + \"|\" +\n"
                "         string(convertStringToUTC(\"20000102030405\", 0)) + \"|\" +\n"
                "         string(convertStringToUTC(\"2000010203045\", 0)) + \"|\" +\n"
                "         string(convertStringToUTC(\"20000102030\", 0)) + \"|\" +\n"
                "         string(findOffsetUST(946684800 + 3600*13, 10630)) + \"|\" +\n"
                "         string(findOffsetUST(978220800, 10000)) + \"|\" +\n"
                "         StrfTime(\"%Y-%m-%d %H:%M\", 946684800) + \"|\" +\n"
                "         string(strlen(StrfTime(\"%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y\", 0))) + \"|\" +\n"
                "         string(getFontStringWidth(\"f1\", \"abc\"));\n"
                "}\n");
    // 2000-01-02 03:04 UTC = 946782240; the 13-character text ignores its last digit.
    // 2000-01-01 13:00 + one day at 06:30 = 2000-01-02 06:30; 2000-12-31 + 1 day = 2001-01-01 00:00.
    EXPECT_EQ(Call("timeprobe", ""), "946782240|946782245|946782240|0|946794600|978307200|2000-01-01 00:00|63|30000");
    // Base 0 is now: offset 0 gives midnight at the start of the local day.
    vek::SetClockHook([]() -> time_t { return 946684800 + 3600 * 13 + 17; });
    WriteScript("midnight.sl", "define midnight() { return string(findOffsetUST(0, 0)); }\n");
    EXPECT_EQ(Call("midnight", ""), "946684800");
    vek::SetClockHook(nullptr);
    if (pszOldTz != nullptr)
        ::setenv("TZ", pszOldTz, 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST_F(SLangAdapterTest, ReloadsOnlyWhenTheFileTimeChanges)
{
    WriteScript("version.sl", "define version() { return \"one\"; }\n", 2000000000);
    EXPECT_EQ(Call("version", ""), "one");
    const std::string path = "/zdn/product/scripts/version.sl";

    // Same time, new text: the file counts as current.
    WriteScript("version.sl", "define version() { return \"two\"; }\n", 2000000000);
    EXPECT_EQ(Call("version", ""), "one");

    // A later and then an earlier time both load it again.
    WriteScript("version.sl", "define version() { return \"three\"; }\n", 2000000100);
    EXPECT_EQ(Call("version", ""), "three");
    WriteScript("version.sl", "define version() { return \"four\"; }\n", 1900000000);
    EXPECT_EQ(Call("version", ""), "four");
    EXPECT_NE(Errors().find("Loaded '/zdn/product/scripts/version.sl' SLang script file"), std::string::npos);
}

TEST_F(SLangAdapterTest, AReloadWithinTheSameSecondChangesTheLoadTime)
{
    vek::SetClockHook([] { return static_cast<time_t>(2100000000); });
    WriteScript("sametime_audio.sl", "define aa_sametime_getAudioSupported() { return 1; }\n");
    EXPECT_EQ(Adapter()->getAudioSupported(nullptr, "sametime"), 1);
    const time_t tFirst = Adapter()->getScriptLoadTime("sametime");
    EXPECT_NE(tFirst, 0);
    WriteScript("sametime_audio.sl", "define aa_sametime_getAudioSupported() { return 2; }\n");
    EXPECT_EQ(Adapter()->getAudioSupported(nullptr, "sametime"), 0);
    EXPECT_GT(Adapter()->getScriptLoadTime("sametime"), tFirst) << "the edited script was loaded again";
    vek::SetClockHook(nullptr);
}

TEST_F(SLangAdapterTest, BrokenCommonScriptFailsEveryRequestUntilFixed)
{
    WriteScript("echo.sl", "define echo(x) { return \"echo:\" + x; }\n");
    EXPECT_EQ(Call("echo", "a"), "echo:a");

    WriteScript("common_user.sl", "define common_user_twice(x) { return x + ; }\n");
    EXPECT_EQ(Call("echo", "b"), "");
    EXPECT_NE(Errors().find("Failed loading '/zdn/product/scripts/common_user.sl' SLang script file"),
              std::string::npos);

    WriteCommonScripts();
    EXPECT_EQ(Call("echo", "c"), "echo:c");

    std::filesystem::remove(scripttest::FileOf("/zdn/product/scripts/echo.sl"));
    EXPECT_EQ(Call("echo", "d"), "");
    EXPECT_NE(Errors().find("Failed stat() for '/zdn/product/scripts/echo.sl' SLang script file"), std::string::npos);

    // A FIFO at a script's name is no script, and never waited on.
    std::filesystem::remove(scripttest::FileOf("/zdn/product/scripts/pipe.sl"));
    ASSERT_EQ(0, mkfifo(scripttest::FileOf("/zdn/product/scripts/pipe.sl").c_str(), 0600));
    EXPECT_EQ(Call("pipe", "e"), "");
    EXPECT_NE(Errors().find("Failed stat() for '/zdn/product/scripts/pipe.sl' SLang script file"), std::string::npos);
}

TEST_F(SLangAdapterTest, FilterFormFailuresLeaveTheStackAsItWas)
{
    WriteScript("shapes.sl",
                "define shapes(x) { return 5; }\n"
                "define noarg() { return string(_NARGS); }\n"
                "define extra(x) { return (\"left\", \"behind\"); }\n"
                "define raise(x) { throw RunTimeError, \"boom\"; }\n");
    const std::string path = "/zdn/product/scripts/shapes.sl";
    EXPECT_EQ(Adapter()->executeSLangFunction(path.c_str(), "shapes", "x"), "");  // an integer, not a text
    EXPECT_EQ(Adapter()->executeSLangFunction(path.c_str(), "noarg", ""), "0");   // nothing pushed
    EXPECT_EQ(Adapter()->executeSLangFunction(path.c_str(), "extra", "x"), "behind");
    EXPECT_EQ(Adapter()->executeSLangFunction(path.c_str(), "raise", "x"), "");
    EXPECT_EQ(Adapter()->executeSLangFunction(path.c_str(), "undefined_fn", "x"), "");
    EXPECT_NE(Errors().find("Failed executing undefined_fn() S-Lang result = '0'"), std::string::npos);
    EXPECT_NE(Errors().find("Failed popping result from S-Lang stack"), std::string::npos);
    EXPECT_EQ(SLang_get_error(), 0);
}

TEST_F(SLangAdapterTest, PageHooksAnswersAndFailures)
{
    WriteScript("hookpage_audio.sl",
                "define aa_hookpage_getAudioSupported() { return 2; }\n"
                "define aa_hookpage_getAudioPrerender() { return 1; }\n"
                "define aa_hookpage_getAudioPrimaryAttn() { return -3; }\n"
                "define aa_hookpage_getAudioDefaultAttn() { return \"loud\"; }\n"
                "define aa_hookpage_getAudioErrorAttn() { }\n"
                "define aa_hookpage_getAudioStartOffset() { error(\"bad\"); }\n"
                "define rr_hookpage_runRenderRules() { return appendAudio(\"/nowhere.wav\") + 1; }\n");
    ProductPage* pPage = ProductManager::instance()->getPage("hookpage");
    ProductPageSLangAdapter* pAdapter = Adapter();
    EXPECT_EQ(pAdapter->getAudioSupported(pPage, "hookpage"), 0);  // 2 is not yes
    EXPECT_EQ(pAdapter->getAudioPrerender(pPage, "hookpage"), 1);
    EXPECT_EQ(pAdapter->getAudioPrimaryAttn(pPage, "hookpage"), -3);
    EXPECT_EQ(pAdapter->getAudioDefaultAttn(pPage, "hookpage"), 0);  // wrong type
    EXPECT_EQ(pAdapter->getAudioErrorAttn(pPage, "hookpage"), 0);    // no value
    EXPECT_EQ(pAdapter->getAudioStartOffset(pPage, "hookpage"), 0);  // error
    EXPECT_EQ(pAdapter->getAudioEndOffset(pPage, "hookpage"), 0);    // not defined
    EXPECT_NE(Errors().find("Failed executing aa_hookpage_getAudioEndOffset() S-Lang result = '0'"), std::string::npos);
    // No current page in the render rules: the page intrinsic answers 0.
    EXPECT_EQ(pAdapter->runRenderRules(pPage, "hookpage"), 1);
    EXPECT_EQ(SLang_get_error(), 0);
    EXPECT_GT(pAdapter->getScriptLoadTime("hookpage"), 0);
}

TEST_F(SLangAdapterTest, NamesThatReachPathsAreChecked)
{
    WriteScript("../escape_audio.sl", "define aa_.._escape_getAudioSupported() { return 1; }\n");
    ProductPage* pPage = ProductManager::instance()->getPage("../escape");
    EXPECT_EQ(Adapter()->getAudioSupported(pPage, "../escape"), 0);
    EXPECT_EQ(Adapter()->getAudioSupported(pPage, "a/b"), 0);
    EXPECT_EQ(Adapter()->getScriptLoadTime("../escape"), 0);
    EXPECT_FALSE(SLangAdapter::IsSafeFileName(".."));
    EXPECT_FALSE(SLangAdapter::IsSafeFileName(""));
    EXPECT_TRUE(SLangAdapter::IsSafeFileName("cc001a"));
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new scripttest::Environment);
    return RUN_ALL_TESTS();
}
