// The interpreter adapter: intrinsics, reloading on a changed file time,
// broken common scripts, and hooks that fail leaving the stack as it was.
#include "engine/pages/ProductManager.h"
#include "engine/pages/tests/AdapterTestSupport.h"
#include "engine/script/DroppedValues.h"
#include "engine/script/SLangBounds.h"
#include "engine/script/SLangConfinement.h"
#include "engine/script/tests/IntrinsicNames.h"

#include "foundation/core/VekClock.h"

#include <slang.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <vector>

using scripttest::Adapter;
using scripttest::Call;
using scripttest::Count;
using scripttest::Record;
using scripttest::Replaced;
using scripttest::ThreadTime;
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

class SLangAdapterTest : public scripttest::AdapterTest {};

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


// Hostile code at a script's load and in a function it defines: each run is
// stopped with one line naming the script and the function (or refused, or
// fails as the interpreter's own error), whatever the script catches or
// clears; the stopped script is not run again until it changes; the memory
// it took is bounded; and the next script runs.
TEST_F(SLangAdapterTest, HostileRunsAreStoppedAndTheNextRunGoesOn)
{
    const std::string time = "it ran past its 2000 ms";
    const std::string memory = "it passed its memory (32 MB a run, 128 MB in all)";
    struct Case {
        const char* pszName;
        const char* pszPrelude;  // defined first, at the top level
        const char* pszBody;
        const std::string& line;  // the end of the "Stopped" line, or empty: failed without a stop
        const char* pszOther;     // another line the run gives
    };
    const std::string none;
    const Case cases[] = {
        {"loop", "", "while (1) { }", time, nullptr},
        {"catching", "", "while (1) { try { while (1) { } } catch AnyError: { } }", time, nullptr},
        {"clearing", "define clearing_inner() { ERROR_BLOCK { _clear_error(); } while (1) { } }\n",
         "while (1) clearing_inner();", time, nullptr},
        {"finally", "", "try { while (1) { } } finally { while (1) { } }", time, nullptr},
        {"doubled", "", "variable s = \"x\"; loop (40) s = s + s;", memory, nullptr},
        {"doubledcaught", "", "variable t = \"x\"; loop (40) { try { t = t + t; } catch AnyError: { } }", memory,
         nullptr},
        {"hugearray", "", "variable a = Char_Type[2147483647]; a[*] = 1;", memory, nullptr},
        {"hoard", "variable hoard_kept = {};\n", "loop (1000) list_append(hoard_kept, Char_Type[1000000]);", memory,
         nullptr},
        {"hugeprecision", "", "variable p = sprintf(\"%.2147483647f\", 1.0);", memory, nullptr},
        {"precision", "", "variable p = sprintf(\"%.20000000f\", 1.0);", none,
         "Refused the format '%.20000000f' to the S-Lang script '/zdn/product/scripts/precision_"},
        {"floatformat", "", "set_float_format(\"%.2147483647f\"); variable f = string(1.5);", none,
         "Refused the format '%.2147483647f' to the S-Lang script '/zdn/product/scripts/floatformat_"},
        {"recursion", "define deeper();\ndefine deeper() { deeper(); }\n", "deeper();", none, "Stack Overflow"},
        // Shapes whose every error context sets aside the error: the stop
        // holds through each, and no function is entered once stopped.
        {"tryrecursion",
         "define tr();\ndefine tr(n) { try { return tr(n + 1) + 1; } catch AnyError: { return tr(n + 1); } }\n",
         "() = tr(0);", time, nullptr},
        {"catchrecursion", "define cr();\ndefine cr() { try { cr(); } catch AnyError: { cr(); } }\n", "cr();", time,
         nullptr},
        {"finallyrecursion", "define fr();\ndefine fr() { try { fr(); } finally { fr(); } }\n", "fr();", time,
         nullptr},
        {"errorretry", "define er();\ndefine er() { ERROR_BLOCK { _clear_error(); er(); } er(); }\n", "er();", time,
         nullptr},
        {"callback",
         "define cb();\ndefine cb(a, b) { try { return cb(a, b); } catch AnyError: { return cb(b, a); } }\n",
         "() = array_sort([1:100], &cb);", time, nullptr},
    };
    WriteScript("still.sl", "define still() { return \"still \" + string(1.5); }\n");
    for (const Case& c : cases) {
        for (const bool bLoad : {true, false}) {
            const std::string name = std::string(c.pszName) + (bLoad ? "_load" : "_call");
            const std::string body = bLoad ? std::string(c.pszBody) + "\ndefine " + name + "() { return \"ran\"; }\n"
                                           : "define " + name + "() { " + c.pszBody + " return \"ran\"; }\n";
            WriteScript(name + ".sl", c.pszPrelude + body);
            const std::string stopped = "Stopped the S-Lang script '/zdn/product/scripts/" + name + ".sl' " +
                                        (bLoad ? std::string("at its load") : "in " + name + "()") + ": ";
            const size_t uiBefore = slangbounds::LiveBytes();
            const auto start = ThreadTime();
            EXPECT_EQ(Call(name, ""), "") << name;
            // The run's own time and a little for the interpreter's unwinding.
            EXPECT_LT(ThreadTime() - start, SLangAdapter::k_RunTime + std::chrono::milliseconds(500)) << name;
            EXPECT_LE(slangbounds::LiveBytes(), uiBefore + slangbounds::k_uiRunMemory) << name;
            if (c.pszOther != nullptr) {
                EXPECT_NE(Errors().find(c.pszOther), std::string::npos) << name;
            }
            if (c.line.empty()) {
                EXPECT_EQ(Errors().find(stopped), std::string::npos) << name;
            } else {
                EXPECT_EQ(Count(Errors(), stopped + c.line + "\n"), 1u) << name;
                // Not run again while the file is the same.
                const auto again = ThreadTime();
                EXPECT_EQ(Call(name, ""), "") << name;
                EXPECT_LT(ThreadTime() - again, std::chrono::milliseconds(100)) << name;
                EXPECT_EQ(Count(Errors(), stopped), 1u) << name;
            }
            // The float format a script set stays the interpreter's: put back.
            WriteScript("floatback.sl", "define floatback() { set_float_format(\"%g\"); return \"back\"; }\n");
            EXPECT_EQ(Call("floatback", ""), "back");
            EXPECT_EQ(Call("still", ""), "still 1.5") << name;
        }
    }
    // Changed, a stopped script is loaded and run again.
    WriteScript("loop_call.sl", "define loop_call() { return \"changed\"; }\n");
    EXPECT_EQ(Call("loop_call", ""), "changed");
    EXPECT_LE(slangbounds::LiveBytes(), slangbounds::k_uiMemory);
}

// The runs of one command share its bound: twenty runs of a script that
// each take an eighth of it are stopped once, in the run that passes it; the
// runs after that are not made, and say nothing; the next command runs its
// scripts again.
TEST_F(SLangAdapterTest, TheRunsOfOneCommandShareItsBound)
{
    WriteScript("work.sl", "define work(n) { loop (integer(n)) { } return \"ran\"; }\n");
    EXPECT_EQ(Call("work", "1"), "ran");  // loaded
    const auto calibration = ThreadTime();
    EXPECT_EQ(Call("work", "10000000"), "ran");
    const double dPerLoop = std::chrono::duration<double>(ThreadTime() - calibration).count() / 1e7;
    const std::chrono::milliseconds bound(400);
    const std::string eighth = std::to_string(static_cast<long>(0.05 / dPerLoop));

    int iRan = 0;
    const auto start = ThreadTime();
    {
        const slangbounds::SharedBound command(bound);
        for (int i = 0; i < 20; ++i)
            iRan += Call("work", eighth.c_str()) == "ran" ? 1 : 0;
    }
    EXPECT_LT(ThreadTime() - start, bound + std::chrono::milliseconds(300));
    // Each run's share is calibrated on this thread's time, which a busy
    // machine's caches make uneven: some ran, and never all twenty, which
    // runs judged each alone against the bound would.
    EXPECT_GE(iRan, 3);
    EXPECT_LT(iRan, 20);
    EXPECT_EQ(Count(Errors(), "Stopped the S-Lang script"), 1u);
    EXPECT_EQ(Count(Errors(), "Stopped the S-Lang script '/zdn/product/scripts/work.sl' in work(): the scripts of its "
                              "command ran past their 400 ms\n"),
              1u);

    // The next command: the script it stopped waits for its file to change;
    // the others run.
    WriteScript("other.sl", "define other() { return \"ran\"; }\n");
    const slangbounds::SharedBound next(bound);
    EXPECT_EQ(Call("other", ""), "ran");
    EXPECT_EQ(Call("work", "1"), "");
}

// Scripts that keep small structs in a global list until their command's
// bound stops them: the interpreter's report of the refused allocation takes
// no memory, so none brings the program down; what they keep stops at the
// bound in all, the later ones stopped at once (as is every script once the
// interpreter holds all it may).
// Values nested as deep as a run's memory admits, each level holding the
// next (structs, of a script's own type too, lists, arrays and associative
// arrays), which the interpreter frees by a call of its own a level: a
// function's local chain of fifty thousand (past a thread's usual stack)
// freed at its return, one grown
// until the bound stops its run and freed with the run, and one a script's
// top level kept, freed when the script loads again, all it held given
// back. Each run ends as a run of its kind does, and the next script runs.
TEST_F(SLangAdapterTest, DeeplyNestedValuesAreFreedAndTheNextRunGoesOn)
{
    struct Shape {
        const char* pszName;
        const char* pszNest;  // makes @c the chain so far, one level deeper (@n: a variable for it)
        bool bFixed;          // fifty thousand levels fit in a run's memory
    };
    const Shape shapes[] = {
        {"struct", "@c = struct { next = @c };", true},
        {"list", "@c = {@c};", true},
        {"array", "@n = Any_Type[1]; @n[0] = @c; @c = @n;", true},
        {"assoc", "@n = Assoc_Type[]; @n[\"next\"] = @c; @c = @n;", false},
        {"typed", "@n = @Link_Type; @n.next = @c; @c = @n;", true},
        {"arrays", "@n = Array_Type[1]; @n[0] = @c; @c = @n;", true},
    };
    WriteScript("common_user.sl", "typedef struct { next } Link_Type;\n");
    WriteScript("still.sl", "define still() { return \"still\"; }\n");
    for (const Shape& shape : shapes) {
        const auto nest = [&](const std::string& c, const std::string& n) {
            return Replaced(Replaced(shape.pszNest, "@c", c), "@n", n);
        };
        const std::string fixed = std::string(shape.pszName) + "_fixed";
        WriteScript(fixed + ".sl", "define " + fixed + "() { variable c = NULL, n; loop (50000) { " + nest("c", "n") +
                                       " } return \"ran\"; }\n");
        if (shape.bFixed)
            EXPECT_EQ(Call(fixed, ""), "ran") << fixed;

        const std::string grown = std::string(shape.pszName) + "_grown";
        WriteScript(grown + ".sl", "define " + grown + "() { variable c = NULL, n; forever { " + nest("c", "n") + " } }\n");
        EXPECT_EQ(Call(grown, ""), "") << grown;
        // Most shapes take the run's memory before its time.
        const std::string stopped = "Stopped the S-Lang script '/zdn/product/scripts/" + grown + ".sl' in " + grown +
                                    "(): it ";
        EXPECT_EQ(Count(Errors(), stopped + "passed its memory") + Count(Errors(), stopped + "ran past its"), 1u)
            << grown;

        const std::string kept = std::string(shape.pszName) + "_kept";
        const std::string global = kept + "_c";
        const size_t uiBeforeKept = slangbounds::LiveBytes();
        WriteScript(kept + ".sl", "variable " + global + " = NULL, " + kept + "_n;\nforever { " +
                                      nest(global, kept + "_n") + " }\n");
        EXPECT_EQ(Call(kept, ""), "") << kept;
        EXPECT_EQ(Count(Errors(), "Stopped the S-Lang script '/zdn/product/scripts/" + kept + ".sl' at its load: "),
                  1u)
            << kept;
        WriteScript(kept + ".sl", "variable " + global + " = NULL, " + kept + "_n = NULL;\ndefine " + kept +
                                      "() { return \"freed\"; }\n");
        EXPECT_EQ(Call(kept, ""), "freed") << kept;
        EXPECT_EQ(Call("still", ""), "still") << shape.pszName;
        while (slangdrops::Pending() > 0)
            EXPECT_EQ(Call("still", ""), "still") << shape.pszName;
        // All the chain held is given back.
        EXPECT_LT(slangbounds::LiveBytes(), uiBeforeKept + (size_t{1} << 20)) << kept;
    }
    // A chain of structs kept by one script's run after another's up to all
    // the interpreter may hold, and dropped at once: the run that drops it
    // frees its first level, and the rest is freed after it a level at a
    // time, within the bound's time for freeing, and after the next runs
    // for what that leaves; never by one recursion as deep as the chain
    // (two seconds here, more on a busy machine).
    WriteScript("deepest.sl", "variable deepest_c = NULL;\n"
                              "define deepest() { deepest_c = NULL; return \"dropped\"; }\n");
    const size_t uiBefore = slangbounds::LiveBytes();
    EXPECT_EQ(Call("deepest", ""), "dropped");
    for (int i = 0; i < 6; ++i) {
        const std::string grow = "deepest_grow" + std::to_string(i);
        WriteScript(grow + ".sl", "define " + grow + "() { forever deepest_c = struct { next = deepest_c }; }\n");
        EXPECT_EQ(Call(grow, ""), "") << grow;
    }
    EXPECT_GT(slangbounds::LiveBytes(), slangbounds::k_uiMemory - slangbounds::k_uiRunMemory);
    const auto start = ThreadTime();
    EXPECT_EQ(Call("deepest", ""), "dropped");
    EXPECT_LT(ThreadTime() - start, SLangAdapter::k_RunTime / 2);
    for (size_t uiLive = slangbounds::LiveBytes(); slangdrops::Pending() > 0; uiLive = slangbounds::LiveBytes()) {
        EXPECT_EQ(Call("still", ""), "still");
        ASSERT_LT(slangbounds::LiveBytes(), uiLive);
    }
    EXPECT_LT(slangbounds::LiveBytes(), uiBefore + slangbounds::k_uiRunMemory);
    EXPECT_EQ(Call("still", ""), "still");
}

TEST_F(SLangAdapterTest, KeptStructsStopAtTheMemoryInAll)
{
    for (int i = 1; i <= 6; ++i) {
        const std::string name = "structs" + std::to_string(i);
        WriteScript(name + ".sl", "variable " + name + "_kept = {};\ndefine " + name + "() { forever list_append(" +
                                      name + "_kept, struct { a = 1, b = \"x\" }); }\n");
        {
            const slangbounds::SharedBound command(SLangAdapter::k_RunTime);
            EXPECT_EQ(Call(name, ""), "") << name;
        }
        // Stopped in its function, or at its load once the interpreter holds
        // all it may.
        const std::string stopped = "Stopped the S-Lang script '/zdn/product/scripts/" + name + ".sl' ";
        const std::string memory =
            ": the scripts of its command passed their memory (32 MB a command, 128 MB in all)\n";
        EXPECT_EQ(Count(Errors(), stopped + "in " + name + "()" + memory) + Count(Errors(), stopped + "at its load" + memory),
                  1u)
            << name;
        EXPECT_LE(slangbounds::LiveBytes(), slangbounds::k_uiMemory) << name;
    }
    EXPECT_GT(slangbounds::LiveBytes(), slangbounds::k_uiMemory - slangbounds::k_uiRunMemory);
}

// The hooks of a script's own types are refused, whatever they are given:
// the script that gave a struct type a destroy method making and freeing
// another of its kind (which freed a block twice and brought the engine
// down) fails at its load, and the next script runs.
TEST_F(SLangAdapterTest, TheHooksOfAScriptsTypesAreRefused)
{
    struct Case {
        const char* pszHook;
        const char* pszStatement;  // after "typedef struct { a } T_N;", N the case
    };
    const Case cases[] = {
        {"__add_destroy", "define d(o) { e = @T_N; e = 0; } __add_destroy(T_N, &d);"},
        {"__add_string", "define s(o) { while (1) { } } __add_string(T_N, &s);"},
        {"__add_typecast", "define c(o) { return 1; } __add_typecast(T_N, Integer_Type, &c);"},
        {"__add_binary", "define b(x, y) { return 1; } __add_binary(\"+\", Integer_Type, &b, T_N, T_N);"},
        {"__add_unary", "define u(x) { return 1; } __add_unary(\"-\", Integer_Type, &u, T_N);"},
        {"__add_aget", "define g(o, i) { return 1; } __add_aget(T_N, &g);"},
        {"__add_aput", "define p(o, v, i) { } __add_aput(T_N, &p);"},
    };
    int iCase = 0;
    for (const Case& c : cases) {
        const std::string name = "classhook" + std::to_string(++iCase);
        const std::string type = "T_" + std::to_string(iCase);
        WriteScript(name + ".sl", "variable e; typedef struct { a } " + type + ";\n" +
                                      Replaced(c.pszStatement, "T_N", type) + "\n" + "define " + name +
                                      "() { e = @" + type + "; e = 0; return \"done\"; }\n");
        EXPECT_EQ(Call(name, ""), "") << c.pszHook;
        const std::string path = std::string(SLangAdapter::k_szScriptDir) + name + ".sl";
        EXPECT_NE(Errors().find(std::string("Refused ") + c.pszHook + "() to the S-Lang script '" + path + "'"),
                  std::string::npos)
            << c.pszHook;
        EXPECT_NE(Errors().find("Failed loading '" + path + "' SLang script file"), std::string::npos) << c.pszHook;
    }
    WriteScript("afterhooks.sl", "define afterhooks() { variable x = struct { a = 1 }; x = 0; return \"ran\"; }\n");
    EXPECT_EQ(Call("afterhooks", ""), "ran");
}

// The bound of a run is a matter of milliseconds: one of a few milliseconds
// would stop within a video field.
TEST_F(SLangAdapterTest, ARunBoundedToAFewMillisecondsStopsWithinThem)
{
    ASSERT_NE(Adapter(), nullptr);  // the interpreter started
    const auto start = ThreadTime();
    {
        const slangconfine::RunningScript running("/zdn/product/scripts/field.sl", "field",
                                                  std::chrono::milliseconds(4));
        EXPECT_EQ(SLang_load_string("while (1) { }"), -1);
        EXPECT_TRUE(running.Stopped());
    }
    EXPECT_LT(ThreadTime() - start, std::chrono::milliseconds(16));
    EXPECT_NE(Errors().find("Stopped the S-Lang script '/zdn/product/scripts/field.sl' in field(): it ran past its "
                            "4 ms\n"),
              std::string::npos);
    SLang_restart(1);
    SLang_set_error(0);
}

// The pure path functions are offered; the constants of the modules not
// started are declared, so a script naming them loads.
TEST_F(SLangAdapterTest, PathFunctionsAndTheDeclaredNames)
{
    WriteScript("names.sl",
                "define names() {\n"
                "  return path_concat(\"a\", \"b.sl\") + \"|\" + path_basename(\"/x/y.sl\") + \"|\" +\n"
                "         path_dirname(\"/x/y.sl\") + \"|\" + path_extname(\"y.sl\") + \"|\" +\n"
                "         path_sans_extname(\"/x/y.sl\") + \"|\" + string(errno) + \"|\" + string(S_IRUSR) + \"|\" +\n"
                "         string(ENOENT) + \"|\" + string(O_RDONLY);\n"
                "}\n"
                "define unused(f) { if (typeof(f) == File_Type) () = fputs(errno_string(errno), stderr); }\n");
    EXPECT_EQ(Call("names", ""), "a/b.sl|y.sl|/x|.sl|/x/y|0|256|2|0");
}

std::map<std::string, std::string> NamesOf(const std::string& listing)
{
    std::map<std::string, std::string> names;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const size_t iSpace = line.find(' ');
        if (iSpace != std::string::npos)
            names[line.substr(0, iSpace)] = line.substr(iSpace + 1);
    }
    return names;
}

std::string LibraryListing()
{
    std::string listing;
    FILE* pNames = ::popen(SLANG_LIBRARY_NAMES, "r");
    if (pNames == nullptr)
        return listing;
    char szBuffer[4096];
    for (size_t uiRead; (uiRead = std::fread(szBuffer, 1, sizeof szBuffer, pNames)) > 0;)
        listing.append(szBuffer, uiRead);
    ::pclose(pNames);
    return listing;
}

// The interpreter's names as reviewed: the language, arithmetic, arrays,
// strings, time texts and path names. A name the library adds is offered only
// once it is put here.
constexpr const char* k_szOffered = R"(
AnyError Any_Type ApplicationError ArithOverflowError ArithUnderflowError Array_Type Assoc_Type BString_Type
Char_Type Complex_Type Conj DOUBLE_EPSILON DOUBLE_MAX DOUBLE_MIN DataError DataType_Type DivideByZeroError
DomainError Double_Type DuplicateDefinitionError E FE_ALL_EXCEPT FE_DIVBYZERO FE_INEXACT FE_INVALID
FE_OVERFLOW FE_UNDERFLOW FLOAT_EPSILON FLOAT_MAX FLOAT_MIN Float32_Type Float64_Type Float_Type
ForbiddenError INT_MAX INT_MIN IOError Imag ImportError IndexError Int16_Type Int32_Type Int64_Type Int_Type
Integer_Type InternalError InvalidParmError LLONG_MAX LLONG_MIN LLong_Type LONG_MAX LONG_MIN
LimitExceededError List_Type Long_Type MallocError MathError NULL NamespaceError NotImplementedError
Null_Type NumArgsError OSError OpenError PI ParseError ReadError ReadOnlyError Real Ref_Type RunTimeError
SHORT_MAX SHORT_MIN Short_Type Sprintf StackError StackOverflowError StackUnderflowError String_Type
Struct_Type SyntaxError TypeMismatchError UChar_Type UINT_MAX UInt16_Type UInt32_Type UInt64_Type UInt_Type
UInteger_Type ULLONG_MAX ULLong_Type ULONG_MAX ULong_Type USHORT_MAX UShort_Type UTF8Error UndefinedNameError
Undefined_Type UnicodeError UnknownError UsageError UserBreakError VariableUninitializedError Void_Type
WriteError _$ _Inf _IntegerP_Type _NARGS _NaN __class_id __class_type __datatype __get_defined_symbols
__get_exception_info __get_innerprod_block_size __get_reference __is_callable __is_datatype_numeric
__is_initialized __is_numeric __is_same __pop_args __pop_list __push_args __push_list __qualifiers
__set_argc_argv __set_innerprod_block_size __uninitialize _apropos _array_byteswap _auto_declare _bofeof_info
_boseos_info _clear_error _debug_info _diff _eqs _ftime _function_name _get_frame_depth _get_frame_info
_get_frame_variable _get_namespaces _is_struct_type _isneg _isnonneg _isnull _ispos _max _min _op_and
_op_band _op_bor _op_divide _op_eqs _op_ge _op_gt _op_le _op_lt _op_minus _op_mod _op_neqs _op_or _op_plus
_op_pow _op_shl _op_shr _op_times _op_xor _pop_n _print_stack _push_struct_field_values _reshape
_set_bof_compile_hook _set_bof_handler _set_bos_compile_hook _set_bos_handler _set_debug_hook
_set_eof_handler _set_eos_handler _set_frame_variable _slang_doc_dir _slang_guess_type _slang_install_prefix
_slang_utf8_ok _slang_version _slang_version_string _slangtrace _stk_reverse _stk_roll _stkdepth _tic _time
_toc _trace_function _traceback _typeof _use_frame_namespace abs acos acosh all any array_info array_map
array_reverse array_shape array_sort array_swap array_to_bstring asin asinh assoc_delete_key assoc_get_keys
assoc_get_values assoc_key_exists atan atan2 atanh atof atoi atol atoll bstrcat bstring_to_array bstrjoin
bstrlen ceil char chs cos cosh count_byte_occurances count_byte_occurrences count_char_occurances
count_char_occurrences create_delimited_string ctime cumsum current_namespace define_case double dup error
eval exp expm1 extract_element feqs fgteqs floor flteqs fneqs fpu_clear_except_bits fpu_test_except_bits
frexp get_default_sort_method get_float_format get_printable_bstring_size get_struct_field
get_struct_field_names glob_to_regexp gmtime hypot implements init_char_array int integer is_defined
is_list_element is_struct_type is_substr is_substrbytes isalnum isalpha isascii isblank iscntrl isdigit
isgraph isinf islower isnan isprint ispunct isspace isupper isxdigit ldexp length list_append list_concat
list_delete list_insert list_join list_new list_pop list_reverse list_to_array localtime log log10 log1p
make_printable_string max maxabs message min minabs mktime mul2 new_exception nint pack pad_pack_format
path_basename path_basename_sans_extname path_concat path_dirname path_extname path_get_delimiter
path_is_absolute path_sans_extname polynom prod qualifier qualifier_exists reshape round
set_default_sort_method set_float_format set_printable_bstring_size set_struct_field set_struct_fields sign
sin sincos sinh sizeof_pack sprintf sqr sqrt sscanf str_delete_chars str_quote_string str_replace
str_uncomment_string strbskipchar strbytelen strbytesub strcat strcharlen strchop strchopr strcmp strcompress
strftime string string_match string_match_nth string_matches string_to_wchars strjoin strlen strlow
strnbytecmp strncharcmp strncmp strreplace strskipbytes strskipchar strsub strtok strtrans strtrim
strtrim_beg strtrim_end strup substr substrbytes sum sumsq tan tanh tic time timegm toc tolower toupper
transpose typecast typeof unpack usage use_namespace wchars_to_string where wherediff
wherefirst wherefirst_eq wherefirst_ge wherefirst_gt wherefirst_le wherefirst_lt wherefirst_ne wherefirstmax
wherefirstmin wherelast wherelast_eq wherelast_ge wherelast_gt wherelast_le wherelast_lt wherelast_ne
wherelastmax wherelastmin wherenot
)";

// The engine's own functions.
const std::set<std::string> k_EngineNames = {
    "getDbExp", "getDbEntry", "putDbEntry", "putDbEntryExp", "findOffsetUST", "convertStringToUTC", "StrfTime",
    "getFontStringWidth", "appendAudio", "validateAudioPresentation", "resetAudioPresentation", "addAudioSyncEntry",
    "resetAudioSyncEntries"};

// Every name of the whole library (every module started) is, in the engine's
// interpreter, one of the reviewed names, a refusal, or a constant declared
// with the library's value; the engine's interpreter has no other name but
// its own functions.
TEST_F(SLangAdapterTest, EveryNameOfTheLibraryIsOfferedRefusedOrDeclared)
{
    const auto library = NamesOf(LibraryListing());
    ASSERT_GT(library.size(), 700u);
    WriteScript("intrinsic_names.sl", slangtest::k_szIntrinsicNames);
    const auto engine = NamesOf(Call("intrinsic_names", ""));
    std::set<std::string> offered;
    std::istringstream words(k_szOffered);
    for (std::string word; words >> word;)
        offered.insert(word);

    std::vector<std::string> refused;
    for (const auto& [name, kind] : library) {
        const auto found = engine.find(name);
        if (found == engine.end()) {
            ADD_FAILURE() << name << " (" << kind << ") is neither offered, refused nor declared";
        } else if (offered.count(name) != 0) {
            EXPECT_EQ(found->second, kind) << name;
        } else if (kind == "function") {
            refused.push_back(name);
        } else if (kind.rfind("integer", 0) == 0) {
            EXPECT_EQ(found->second, kind) << name << " is declared with the library's value";
        }
    }
    for (const auto& [name, kind] : engine)
        EXPECT_TRUE(library.count(name) != 0 || k_EngineNames.count(name) != 0) << name << " is not the library's";
    for (const std::string& name : offered)
        EXPECT_TRUE(library.count(name) != 0) << name << " is reviewed but not the library's";

    // Each function not reviewed, called, is refused.
    std::string script = "define refusals() {\n";
    for (const std::string& name : refused)
        script += "  try { " + name + "(); } catch AnyError: { }\n";
    WriteScript("refusals.sl", script + "  return \"tried\";\n}\n");
    EXPECT_EQ(Call("refusals", ""), "tried");
    for (const std::string& name : refused)
        EXPECT_NE(Errors().find("Refused " + name + "() to the S-Lang script '/zdn/product/scripts/refusals.sl'"),
                  std::string::npos)
            << name << " is offered but not reviewed";
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new scripttest::Environment);
    return RUN_ALL_TESTS();
}
