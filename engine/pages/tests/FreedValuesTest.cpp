// What a script run leaves (its result, values under it, values its top
// level or a failing function left, the local variables of what failed) is
// freed within the run's bound. The interpreter here offers destroy methods,
// which the engine's refuses: a struct whose destroy method loops is a
// value whose freeing runs the script's code.
#include "engine/pages/tests/AdapterTestSupport.h"
#include "engine/script/DroppedValues.h"
#include "engine/script/SLangBounds.h"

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

class FreedValuesTest : public scripttest::AdapterTest {
protected:
    // No run was stopped, nothing is left to free, and no error stands.
    void ExpectAllFreedAndNothingStopped()
    {
        EXPECT_EQ(Count(Errors(), "Stopped the S-Lang script"), 0u);
        EXPECT_EQ(slangdrops::Pending(), 0u);
        EXPECT_EQ(SLang_get_error(), 0);
    }
};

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

// A value whose freeing loops, held in a list a run drops: the run ends
// with its answer, and the value is freed after it within the bound's time
// for freeing, which stops the destroy method without a word and spends
// none of the command's scripts' time: the command's next script runs.
TEST_F(FreedValuesTest, AHeldValueWhoseFreeingLoopsCostsOnlyTheTimeForFreeing)
{
    WriteScript("held.sl", "typedef struct { a } Spin_held;\ndefine spin_held(o) { forever { } }\n"
                           "__add_destroy(Spin_held, &spin_held);\n"
                           "define held() { variable l = {@Spin_held}; return \"ran\"; }\n");
    WriteScript("still.sl", "define still() { return \"still\"; }\n");
    EXPECT_EQ(Call("still", ""), "still");  // loaded
    const auto start = ThreadTime();
    {
        const slangbounds::SharedBound command(SLangAdapter::k_RunTime);
        EXPECT_EQ(Call("held", ""), "ran");
        EXPECT_EQ(Call("still", ""), "still");
    }
    EXPECT_LT(ThreadTime() - start, SLangAdapter::k_RunTime);
    ExpectAllFreedAndNothingStopped();
}

// A chain its command's scripts dropped and left for later, once the
// bound's time for freeing was spent (on a value whose freeing loops), is
// freed in the next command: what that gives back is no room for the next
// command's scripts, which add their own share and no more.
TEST_F(FreedValuesTest, WhatFreeingGivesBackIsNoRoomForTheCommandsScripts)
{
    WriteScript("left.sl", "typedef struct { a } Spin_left;\ndefine spin_left(o) { forever { } }\n"
                           "__add_destroy(Spin_left, &spin_left);\nvariable left_c = NULL;\n"
                           "define left() { variable l = {@Spin_left}; loop (400000) left_c = struct { next = left_c };"
                           " left_c = NULL; return \"ran\"; }\n");
    WriteScript("still.sl", "define still() { return \"still\"; }\n");
    WriteScript("grow.sl", "variable grow_c = NULL;\ndefine grow() { forever grow_c = struct { next = grow_c }; }\n");
    EXPECT_EQ(Call("still", ""), "still");  // loaded
    {
        const slangbounds::SharedBound command(SLangAdapter::k_RunTime);
        EXPECT_EQ(Call("left", ""), "ran");
    }
    ASSERT_GT(slangdrops::Pending(), 0u);
    const slangbounds::SharedBound command(SLangAdapter::k_RunTime);
    EXPECT_EQ(Call("still", ""), "still");
    const size_t uiBefore = slangbounds::LiveBytes();
    EXPECT_EQ(Call("grow", ""), "");
    EXPECT_EQ(Count(Errors(), "Stopped the S-Lang script '/zdn/product/scripts/grow.sl' in grow(): the scripts of its "
                              "command passed their memory"),
              1u);
    EXPECT_LE(slangbounds::LiveBytes(), uiBefore + slangbounds::k_uiRunMemory);
    EXPECT_EQ(Count(Errors(), "Stopped the S-Lang script"), 1u);
    EXPECT_EQ(SLang_get_error(), 0);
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

// Values a run leaves that hold one another, in every shape the walk looks
// into, each with 24 MB of doubles: no variable reaches them once the run
// ends, and they are freed after it, with a line naming the script. A run
// that left one while the last one's memory was still held would have been
// stopped (each holds most of a run's memory). What a global holds stays,
// rings and all; a value a ring held whose freeing runs the script's code
// runs it once, as it would held by any value.
TEST_F(FreedValuesTest, ValuesThatOnlyHoldOneAnotherAreFreedAfterTheirRun)
{
    struct Case {
        const char* pszName;
        const char* pszBody;  // d: 24 MB of doubles
    };
    const Case cases[] = {
        {"selflist", "variable l = {}; list_append(l, l); list_append(l, d);"},
        {"structring",
         "variable a = struct { next, data }, b = struct { next, data }; a.next = b; b.next = a; b.data = d;"},
        {"arrayoflists", "variable a = List_Type[2]; a[0] = {a, d};"},
        {"arrayofarrays", "variable a = Array_Type[2]; a[0] = a; a[1] = d;"},
        {"anyarray", "variable a = Any_Type[2]; a[0] = {a}; a[1] = d;"},
        {"structarray", "variable s = struct { all, data }; s.all = Struct_Type[1]; s.all[0] = s; s.data = d;"},
    };
    for (const Case& c : cases) {
        const std::string name = c.pszName;
        WriteScript(name + ".sl", "define " + name + "() { variable d = Double_Type[3145728]; " + c.pszBody +
                                      " return \"ran\"; }\n");
        const std::size_t uiBefore = slangbounds::LiveBytes();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(Call(name, ""), "ran") << name;
        EXPECT_LT(slangbounds::LiveBytes(), uiBefore + (std::size_t{1} << 20)) << name;
        EXPECT_EQ(Count(Errors(), "S-Lang values left by '/zdn/product/scripts/" + name +
                                      ".sl' that held one another and no variable reached\n"),
                  3u)
            << name;
    }
    WriteScript("kept.sl", "variable kept_rings = {};\n"
                           "define kept(n) {\n"
                           "  if (n == \"keep\") { variable l = {Double_Type[3145728]}; list_append(l, l); "
                           "list_append(kept_rings, l); return \"kept\"; }\n"
                           "  return string(length(kept_rings[0][1][1]));\n"
                           "}\n");
    EXPECT_EQ(Call("kept", "keep"), "kept");
    const std::size_t uiKept = slangbounds::LiveBytes();
    EXPECT_EQ(Call("kept", "count"), "2");
    EXPECT_EQ(Call("kept", "count"), "2");
    EXPECT_GE(slangbounds::LiveBytes(), uiKept);
    WriteScript("destroyed.sl", "typedef struct { a } Destroyed_Type;\n"
                                "variable destroys = 0;\n"
                                "define count_destroyed(o) { destroys++; }\n"
                                "__add_destroy(Destroyed_Type, &count_destroyed);\n"
                                "define destroyed(n) {\n"
                                "  if (n == \"count\") return string(destroys);\n"
                                "  variable s = struct { ring, method }; s.ring = s; s.method = @Destroyed_Type;\n"
                                "  return \"left\";\n"
                                "}\n");
    EXPECT_EQ(Call("destroyed", "leave"), "left");
    EXPECT_EQ(Call("destroyed", "count"), "1");
    ExpectAllFreedAndNothingStopped();
}

// A struct counted down by a free (a candidate) and then freed by the
// library past its type's destroy function (an intrinsic that pops a
// struct frees it itself) is a candidate no more: the walk after the run
// never reads the freed block.
TEST_F(FreedValuesTest, ACandidateTheLibraryFreesItselfIsForgotten)
{
    WriteScript("forgotten.sl", "define forgotten() {\n"
                                "  variable s = struct { a, b }, t = s; t = 0;\n"
                                "  _pop_n(_push_struct_field_values(__tmp(s)));\n"
                                "  return \"ran\";\n"
                                "}\n");
    EXPECT_EQ(Call("forgotten", ""), "ran");
    EXPECT_EQ(Call("forgotten", ""), "ran");
    EXPECT_EQ(Count(Errors(), "Stopped the S-Lang script"), 0u);
    EXPECT_EQ(SLang_get_error(), 0);
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new scripttest::Environment);
    return RUN_ALL_TESTS();
}
