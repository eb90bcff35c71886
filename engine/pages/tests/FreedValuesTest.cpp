// What a script run leaves (its result, values under it, values its top
// level or a failing function left, the local variables of what failed) is
// freed within the run's bound. The interpreter here offers destroy methods,
// which the engine's refuses: a struct whose destroy method loops is a
// value whose freeing runs the script's code.
#include "engine/pages/tests/AdapterTestSupport.h"

#include <slang.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using scripttest::Adapter;
using scripttest::Call;
using scripttest::Count;
using scripttest::Replaced;
using scripttest::ThreadTime;
using scripttest::WriteScript;

namespace {

class FreedValuesTest : public scripttest::AdapterTest {};

// Each shape, in the filter's text form and a page hook's integer form: the
// run is stopped at its bound with its line, its answer is the failure's,
// and the next script runs.
TEST_F(FreedValuesTest, AValueWhoseFreeingLoopsIsStoppedWithItsRun)
{
    enum class Form { Text, Integer };
    struct Case {
        const char* pszName;
        Form form;
        const char* pszTopLevel;  // S: the script's struct type, whose destroy method loops
        const char* pszBody;
    };
    const Case cases[] = {
        {"returnedtext", Form::Text, "", "return @S;"},
        {"returnedinteger", Form::Integer, "", "return @S;"},
        {"undertext", Form::Text, "", "@S; return \"ran\";"},
        {"underinteger", Form::Integer, "", "@S; return 1;"},
        {"failingtext", Form::Text, "", "@S; error(\"fails\");"},
        {"failinginteger", Form::Integer, "", "@S; error(\"fails\");"},
        {"topleveltext", Form::Text, "@S;", "return \"ran\";"},
        {"toplevelinteger", Form::Integer, "@S;", "return 1;"},
    };
    WriteScript("still.sl", "define still() { return \"still\"; }\n");
    for (const Case& c : cases) {
        const std::string name = c.pszName;
        const std::string type = "Spin_" + name;
        // A page's hook for the integer form, the filter's function for the text.
        const bool bHook = c.form == Form::Integer;
        const std::string function = bHook ? "aa_" + name + "_getAudioPrimaryAttn" : name;
        const std::string script = bHook ? name + "_audio.sl" : name + ".sl";
        const auto typed = [&](const char* pszText) { return Replaced(pszText, "@S", "@" + type); };
        WriteScript(script, "typedef struct { a } " + type + ";\ndefine spin_" + name + "(o) { forever { } }\n" +
                                "__add_destroy(" + type + ", &spin_" + name + ");\n" + typed(c.pszTopLevel) +
                                "\ndefine " + function + "() { " + typed(c.pszBody) + " }\n");
        const auto start = ThreadTime();
        if (bHook)
            EXPECT_EQ(Adapter()->getAudioPrimaryAttn(nullptr, name.c_str()), 0) << name;
        else
            EXPECT_EQ(Call(name, ""), "") << name;
        // The run's own time and a little for the interpreter's unwinding.
        EXPECT_LT(ThreadTime() - start, SLangAdapter::k_RunTime + std::chrono::milliseconds(500)) << name;
        const std::string where = *c.pszTopLevel != '\0' ? "at its load" : "in " + function + "()";
        EXPECT_EQ(Count(Errors(), "Stopped the S-Lang script '/zdn/product/scripts/" + script + "' " + where +
                                      ": it ran past its 2000 ms\n"),
                  1u)
            << name;
        EXPECT_EQ(SLang_get_error(), 0) << name;
        EXPECT_EQ(Call("still", ""), "still") << name;
    }
}

// Destroy methods that end run where the value is freed, within the run
// that left it, and the run goes on.
TEST_F(FreedValuesTest, AValueWhoseFreeingEndsIsFreedWithItsRun)
{
    WriteScript("counted.sl",
                "typedef struct { a } Counted_Type;\n"
                "variable counted_frees = 0;\n"
                "define count_free(o) { counted_frees++; }\n"
                "__add_destroy(Counted_Type, &count_free);\n"
                "@Counted_Type;\n"
                "define counted(n) {\n"
                "  if (n == \"now\") return string(counted_frees);\n"
                "  @Counted_Type;\n"
                "  return @Counted_Type;\n"
                "}\n");
    EXPECT_EQ(Call("counted", "now"), "1");  // left by the top level
    EXPECT_EQ(Call("counted", "again"), "");  // no text, and one left under it
    EXPECT_EQ(Call("counted", "now"), "3");
    EXPECT_EQ(Count(Errors(), "Stopped the S-Lang script"), 0u);
}

// A value freed once its run was stopped runs no code past the stop: the
// error its destroy method raises is neither reported nor put in place of
// the stop's.
TEST_F(FreedValuesTest, AfterTheStopAFreedValueReportsNothing)
{
    WriteScript("reporting.sl",
                "typedef struct { a } Reporting_Type;\n"
                "define report_free(o) { error(\"reported after the stop\"); }\n"
                "__add_destroy(Reporting_Type, &report_free);\n"
                "define reporting() { @Reporting_Type; forever { } }\n");
    EXPECT_EQ(Call("reporting", ""), "");
    EXPECT_EQ(Count(Errors(), "Stopped the S-Lang script '/zdn/product/scripts/reporting.sl' in reporting(): it ran "
                              "past its 2000 ms\n"),
              1u);
    EXPECT_EQ(Count(Errors(), "reported after the stop"), 0u);
    EXPECT_EQ(SLang_get_error(), 0);
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new scripttest::Environment);
    return RUN_ALL_TESTS();
}
