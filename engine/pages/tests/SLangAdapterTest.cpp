// The interpreter adapter: intrinsics, reloading on a changed file time,
// broken common scripts, and hooks that fail leaving the stack as it was.
#include "engine/pages/ProductPageSLangAdapter.h"
#include "engine/pages/ProductManager.h"
#include "engine/pages/tests/ScriptTestSupport.h"

#include "foundation/core/VekClock.h"

#include <slang.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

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

// Every entry under a folder: its kind, mode and bytes or link target.
std::map<std::string, std::string> Snapshot(const std::string& folder)
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const auto status = entry.symlink_status();
        std::string what = std::to_string(static_cast<int>(status.type())) + " " +
                           std::to_string(static_cast<int>(status.permissions())) + " ";
        if (entry.is_symlink())
            what += std::filesystem::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            what += std::string(std::istreambuf_iterator<char>(std::ifstream(entry.path()).rdbuf()), {});
        entries[entry.path().string()] = what;
    }
    return entries;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t iAt = text.find(from); iAt != std::string::npos; iAt = text.find(from, iAt + to.size()))
        text.replace(iAt, from.size(), to);
    return text;
}

// Scripts aiming at a folder beside the root, with a 0600 file, a folder and
// a script of its own: each function that reaches the system is refused,
// reported with the script, and changes nothing; the script stops there, and
// the engine's own functions go on working.
TEST_F(SLangAdapterTest, ScriptsReachNoFileProcessOrEnvironment)
{
    const dbtest::TempDir outside;
    const std::string out = outside.Path();
    std::filesystem::create_directories(out + "/folder");
    {
        std::ofstream(out + "/secret") << "secret";
        std::ofstream(out + "/evil.sl") << "variable evil_loaded = 1;\n";
    }
    std::filesystem::permissions(out + "/secret", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const auto before = Snapshot(out);
    const std::string cwd = std::filesystem::current_path();
    const std::string root = std::getenv("VEK_ROOT");

    struct Case {
        const char* pszRefused;
        const char* pszStatement;  // OUT: the folder beside the root; PID: this process
    };
    const Case cases[] = {
        {"system", "() = system(\"touch OUT/shell\");"},
        {"system_intr", "() = system_intr(\"touch OUT/shell\");"},
        {"popen", "variable p = popen(\"touch OUT/piped\", \"r\");"},
        {"fopen", "variable f = fopen(\"OUT/secret\", \"w\");"},
        {"fopen", "() = fgets(fopen(\"OUT/secret\", \"r\"));"},
        {"open", "variable fd = open(\"OUT/secret\", 0);"},
        {"mkdir", "() = mkdir(\"OUT/made\", 0777);"},
        {"mkfifo", "() = mkfifo(\"OUT/fifo\", 0666);"},
        {"rmdir", "() = rmdir(\"OUT/folder\");"},
        {"rename", "() = rename(\"OUT/secret\", \"OUT/moved\");"},
        {"remove", "() = remove(\"OUT/secret\");"},
        {"symlink", "() = symlink(\"/etc/passwd\", \"OUT/passwd\");"},
        {"hardlink", "() = hardlink(\"OUT/secret\", \"OUT/linked\");"},
        {"chmod", "() = chmod(\"OUT/secret\", 0777);"},
        {"utime", "() = utime(\"OUT/secret\", 0, 0);"},
        {"listdir", "variable names = listdir(\"/\");"},
        {"stat_file", "variable st = stat_file(\"OUT/secret\");"},
        {"evalfile", "() = evalfile(\"OUT/evil.sl\");"},
        {"autoload", "autoload(\"evil_fn\", \"OUT/evil.sl\");"},
        {"byte_compile_file", "byte_compile_file(\"OUT/evil.sl\", 0);"},
        {"import", "import(\"socket\");"},
        {"chdir", "() = chdir(\"OUT\");"},
        {"kill", "() = kill(PID, 0);"},
        {"getpid", "variable pid = getpid();"},
        {"sleep", "sleep(0);"},
        {"getenv", "return getenv(\"VEK_ROOT\");"},
        {"putenv", "putenv(\"VEK_ROOT=OUT\");"},
        {"get_environ", "return get_environ()[0];"},
        {"printf", "() = printf(\"to the engine's output\");"},
        // The refusal is the same however the function is reached.
        {"system", "() = (@__get_reference(\"system\"))(\"touch OUT/shell\");"},
        {"system", "eval(\"() = system(\\\"touch OUT/shell\\\");\");"},
        {"fopen", "variable g = Global->fopen(\"OUT/secret\", \"w\");"},
    };
    int iCase = 0;
    for (const Case& c : cases) {
        const std::string name = "hostile" + std::to_string(++iCase);
        const std::string statement =
            Replaced(Replaced(c.pszStatement, "OUT", out), "PID", std::to_string(::getpid()));
        WriteScript(name + ".sl", "define " + name + "() { " + statement + " return \"ran\"; }\n");
        EXPECT_EQ(Call(name, ""), "") << statement;
        const std::string refusal = std::string("Refused ") + c.pszRefused + "() to the S-Lang script '" +
                                    SLangAdapter::k_szScriptDir + name + ".sl'";
        EXPECT_NE(Errors().find(refusal), std::string::npos) << statement;
    }

    // At a script's top level the refusal ends its load; a script that
    // catches it goes on, without the effect.
    WriteScript("toplevel.sl", "() = mkdir(\"" + out + "/made\", 0777);\ndefine toplevel() { return \"ran\"; }\n");
    EXPECT_EQ(Call("toplevel", ""), "");
    EXPECT_NE(Errors().find("Refused mkdir() to the S-Lang script '/zdn/product/scripts/toplevel.sl'"),
              std::string::npos);
    EXPECT_NE(Errors().find("Failed loading '/zdn/product/scripts/toplevel.sl' SLang script file"),
              std::string::npos);
    WriteScript("caught.sl", "define caught() { try { () = remove(\"" + out +
                                 "/secret\"); } catch AnyError: { return \"went on\"; } return \"ran\"; }\n");
    EXPECT_EQ(Call("caught", ""), "went on");

    // Neither dollar strings nor the preprocessor see the environment.
    WriteScript("dollars.sl",
                "#if$VEK_ROOT\n"
                "define dollars() { return \"seen\"; }\n"
                "#else\n"
                "define dollars() { return \"[$VEK_ROOT][${HOME}]\"$ + _$(\"[$VEK_ROOT]\"); }\n"
                "#endif\n");
    EXPECT_EQ(Call("dollars", ""), "[][][]");
    EXPECT_NE(Errors().find("Refused the environment variable 'VEK_ROOT' to the S-Lang script "
                            "'/zdn/product/scripts/dollars.sl'"),
              std::string::npos);

    EXPECT_EQ(Snapshot(out), before);
    EXPECT_EQ(std::filesystem::current_path().string(), cwd);
    EXPECT_EQ(std::getenv("VEK_ROOT"), root);
    EXPECT_EQ(SLang_is_defined("evil_loaded"), 0);
    // The engine's own functions still answer.
    WriteScript("still.sl", "define still() { () = putDbEntry(\"still_rec\", \"kept\"); return getDbEntry(\"still_rec\"); }\n");
    EXPECT_EQ(Call("still", ""), "kept");
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new scripttest::Environment);
    return RUN_ALL_TESTS();
}
