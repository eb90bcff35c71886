// The sequence rule compiler and its expression evaluator, by tables.
#include "dispctl/EEE.h"
#include "dispctl/SSRuleCompiler.h"
#include "dispctl/tests/CtlTestSupport.h"

#include "foundation/core/VekPaths.h"

#include <fstream>
#include <unistd.h>

using ctltest::Get;
using ctltest::Put;

namespace {

// Pushes a condition written as words: comparisons of one or three words
// joined by AND/OR.
int Evaluate(controller::EEE& eval, const std::vector<std::vector<std::string>>& terms)
{
    for (const auto& term : terms) {
        if (term.size() == 1 && (term[0] == "AND" || term[0] == "OR" || term[0] == "and" || term[0] == "or"))
            eval.PushOperator(term[0].c_str());
        else if (term.size() == 1)
            eval.PushExpression(term[0].c_str());
        else
            eval.PushExpression(term[0].c_str(), term[1].c_str(), term[2].c_str());
    }
    return eval.Execute();
}

}  // namespace

TEST(RuleExpression, ConditionTable)
{
    Put("r_temp", "30");
    Put("r_word", "RAIN");
    Put("r_one", "1");
    Put("r_zero", "0");
    Put("r_empty", "");
    Put("r_old", "1", 1);  // expired: reads empty
    Put("r_text", "warm");
    Put("r_huge", "1e308");
    Put("r_nan", "nan");
    struct Case {
        std::vector<std::vector<std::string>> terms;
        int iWanted;
    };
    const Case cases[] = {
        {{{"r_temp", "GT", "25"}}, 1},
        {{{"r_temp", "LTEQ", "25"}}, 0},
        {{{"r_text", "GT", "25"}}, 0},  // no number: reads as 0
        // Numbers past float's range are held to its ends; NaN reads as 0.
        {{{"r_huge", "GT", "300000000000000000000000000000000000000"}}, 1},
        {{{"r_temp", "LT", std::string(50, '9')}}, 1},
        {{{"r_nan", "EQ", "0"}}, 1},
        {{{"r_word", "EQ", "RAIN"}}, 1},
        {{{"r_word", "eq", "SNOW"}}, 0},
        {{{"r_word", "NEQ", "SNOW"}}, 1},
        {{{"r_word", "GT", "RAIN"}}, -3},
        {{{"RAIN", "EQ", "r_word"}}, 1},  // only the right side names a record
        {{{"RAIN", "LT", "r_word"}}, -3},
        {{{"r_one"}}, 1},
        {{{"r_zero"}}, 0},
        {{{"r_missing"}}, 0},
        {{{"r_empty"}}, 1},
        {{{"r_old"}}, 1},
        {{{"a", "EQ", "a"}}, 0},  // neither side names a record
        {{{"r_one"}, {"OR"}, {"r_zero"}, {"AND"}, {"r_missing"}}, 1},
        {{{"r_zero"}, {"OR"}, {"r_one"}, {"and"}, {"r_temp", "GT", "25"}}, 1},
        {{{"r_zero"}, {"OR"}, {"r_one"}, {"AND"}, {"r_missing"}}, 0},
        {{{"r_one"}, {"r_one"}}, -1},                       // out of balance
        {{{"r_one"}, {"AND"}, {"-r_one", "EQ", "1"}}, -1},  // counts as an operator
        {{{"r_one"}, {"r_one"}, {"AND"}}, -1},              // an AND without a right side
        {{}, -5},
    };
    controller::EEE eval;
    for (const Case& c : cases) {
        EXPECT_EQ(Evaluate(eval, c.terms), c.iWanted) << (c.terms.empty() ? "(empty)" : c.terms[0][0]);
    }
}

// The list printed forwards and backwards, with every node's result; an
// evaluated condition has emptied it.
TEST(RuleExpression, PrintWalksTheListBothWays)
{
    controller::EEE eval;
    eval.PushExpression("r_temp", "GT", "25");
    eval.PushOperator("and");
    eval.PushExpression("r_one");
    const auto node = [](const char* pszLHS, const char* pszOpr, const char* pszRHS) {
        return std::string("szLHS: ") + pszLHS + "\nszOpr: " + pszOpr + "\nszRHS: " + pszRHS + "\nRes  : -1\n\n";
    };
    const std::string first = node("r_temp", "GT", "25");
    const std::string second = node("---", "and", "---");
    const std::string third = node("r_one", "---", "---");
    testing::internal::CaptureStdout();
    eval.print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Printing: Forward.\n" + first + second + third + "Printing: Reverse.\n" + third + second + first);
    eval.Execute();
    testing::internal::CaptureStdout();
    eval.print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Printing: Forward.\nPrinting: Reverse.\n");
}

namespace {

using Rules = controller::SSRuleCompiler;

// Compiles the flavour's section of the rule text under the prefix; the
// rule file is named by its system's path, which the unit's root moves.
int Compile(const std::string& text, const char* pszFlavor, const char* pszPrefix)
{
    ctltest::WriteFile("/rules/test.rules", text);
    controller::SSRuleCompiler compiler;
    return compiler.LoadAndCompile("/rules/test.rules", pszFlavor, pszPrefix);
}

// "name:seconds name:seconds ..." of the list written under the prefix.
std::string List(const std::string& prefix)
{
    const std::string count = Get(prefix + "_num");
    if (count == "<missing>")
        return "-";
    std::string out;
    for (int i = 0; i < std::atoi(count.c_str()); ++i) {
        char sz[16];
        std::snprintf(sz, sizeof sz, "_%02d", i);
        out += (out.empty() ? "" : " ") + Get(prefix + sz) + ":" + Get(prefix + "_duration" + sz);
    }
    return out;
}

}  // namespace

TEST(RuleCompiler, SectionsTable)
{
    Put("w_temp", "30");
    Put("w_sky", "RAIN");
    const std::string tail = "DURATION 30\nDEFAULT BEGIN\n  seqC 10\nEND\nFLAVOR next\n";
    struct Case {
        std::string text;
        const char* pszFlavor;
        int iWanted;
        const char* pszList;
    };
    const Case cases[] = {
        {"FLAVOR f\nIF w_temp GT 25 AND w_sky EQ RAIN BEGIN\n seqA 12\n seqB 20\nEND\n" + tail, "f", Rules::k_iFired,
         "seqA.ausq:12 seqB.ausq:20"},
        {"FLAVOR f\nIF w_temp GT 35 BEGIN seqA 12 END\n" + tail, "f", Rules::k_iNoRule, "seqC.ausq:10"},
        // Two rules hold: the first one's list.
        {"FLAVOR f\nIF w_temp GT 25 BEGIN seqA 1 END\nIF w_sky EQ RAIN BEGIN seqB 2 END\n" + tail, "f", Rules::k_iFired,
         "seqA.ausq:1"},
        // A rule that fires without entries lets the next one fire.
        {"FLAVOR f\nIF w_temp GT 25 BEGIN END\nIF w_sky EQ RAIN BEGIN seqB 2 END\n" + tail, "f", Rules::k_iFired,
         "seqB.ausq:2"},
        // No rule fires and no default: nothing is written.
        {"FLAVOR f\nIF w_temp GT 35 BEGIN seqA 1 END\nDURATION 5\nFLAVOR g\n", "f", Rules::k_iNoRule, "-"},
        // Keywords in any case inside the section; comments skipped.
        {"# rules\nFLAVOR f\nif w_temp gt 25 begin #note\n seqA 7x\nend\n" + tail, "f", Rules::k_iFired, "seqA.ausq:7"},
        // The section runs to the end of the file.
        {"FLAVOR f\nIF w_temp GT 35 BEGIN seqA 1 END\nDURATION 5\n", "f", Rules::k_iIncomplete, "-"},
        // A list right after FLAVOR, without IF, writes nothing.
        {"FLAVOR f\nseqZ 3 END\nDURATION 5\nFLAVOR g\n", "f", Rules::k_iNoRule, "-"},
        {"flavor f\nFLAVOR g\n", "f", Rules::k_iNoFlavor, "-"},
        {"FLAVOR f\nIF w_temp GT 25 BEGIN seqA", "f", Rules::k_iSyntaxError, "-"},
        {"FLAVOR f\nDEFAULT seqA 1 END\n", "f", Rules::k_iBeginError, "-"},
        {"FLAVOR f\nIF w_temp GT 25 BEGIN seqA 1 END\nDEFAULT BEGIN seqB 2 END\n", "f", Rules::k_iFired, "seqA.ausq:1"},
        {"FLAVOR f\nIF w_temp GT 35 BEGIN seqA 1 END\nIF IF\n", "f", Rules::k_iIfError, "-"},
        {"FLAVOR f\nIF w_temp BOGUS BEGIN seqA 1 END\nDURATION 1 FLAVOR g\n", "f", Rules::k_iExpressionError, "-"},
        {"FLAVOR f\nFLAVOR g\n", "f", Rules::k_iFlavorError, "-"},
        {"FLAVOR f\nDURATION 1\nDEFAULT BEGIN seqC 10 END\nDEFAULT\n", "f", Rules::k_iDefaultError, "seqC.ausq:10"},
    };
    int i = 0;
    for (const Case& c : cases) {
        const std::string prefix = "c_rules" + std::to_string(i++) + "_product";
        EXPECT_EQ(Compile(c.text, c.pszFlavor, prefix.c_str()), c.iWanted) << c.text;
        EXPECT_EQ(List(prefix), c.pszList) << c.text;
    }
}

TEST(RuleCompiler, BadInput)
{
    controller::SSRuleCompiler compiler;
    EXPECT_EQ(compiler.LoadAndCompile(nullptr, "f", "p"), Rules::k_iBadInput);
    EXPECT_EQ(compiler.LoadAndCompile("x", nullptr, "p"), Rules::k_iBadInput);
    EXPECT_EQ(compiler.LoadAndCompile("x", "f", nullptr), Rules::k_iBadInput);
    EXPECT_EQ(compiler.LoadAndCompile("/nonexistent/rules", "f", "p"), Rules::k_iNoFile);
    EXPECT_EQ(compiler.PrintError(), Rules::k_iNoFile);
}

// The rule file is read only as a plain file at its name: a link planted
// there is not followed.
TEST(RuleCompiler, ALinkAtTheRuleFilesNameIsNotFollowed)
{
    ctltest::WriteFile("/rules/linked.rules", "FLAVOR f\nDURATION 5\nDEFAULT BEGIN seqC 10 END\nFLAVOR g\n");
    const std::string target = vek::FixedPath("/rules/linked.rules");
    ASSERT_EQ(symlink(target.c_str(), std::string(vek::FixedPath("/rules/link.rules")).c_str()), 0);
    controller::SSRuleCompiler compiler;
    EXPECT_EQ(compiler.LoadAndCompile("/rules/linked.rules", "f", "c_linked_product"), Rules::k_iNoRule);
    EXPECT_EQ(List("c_linked_product"), "seqC.ausq:10");
    EXPECT_EQ(compiler.LoadAndCompile("/rules/link.rules", "f", "c_link_product"), Rules::k_iNoFile);
    EXPECT_EQ(List("c_link_product"), "-");
}

namespace {

TEST(AsciiIn, GetSubStrTable)
{
    struct Case {
        const char* pszSource;
        int iFrom;
        int iTo;
        const char* pszTarget;
        bool bTooShort;
    } aCases[] = {
        {"FLAVOR Germany", 0, 5, "FLAVOR", false},
        {"FLAVOR Germany", 7, 13, "Germany", false},
        {"abc", 1, 1, "b", false},
        // The end of the source is the last place that may be named.
        {"abc", 1, 3, "bc", false},
        {"abc", 1, 4, "untouched", true},
    };
    for (const Case& c : aCases) {
        char szTarget[32] = "untouched";
        testing::internal::CaptureStdout();
        controller::AsciiIn::GetSubStr(szTarget, c.pszSource, c.iFrom, c.iTo);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_STREQ(szTarget, c.pszTarget) << c.pszSource << " " << c.iFrom << " " << c.iTo;
        EXPECT_EQ(printed, c.bTooShort ? "Source Stirng is not of enough length\n" : "") << c.pszSource;
    }
}

TEST(AsciiIn, LinesWithAndWithoutABuffer)
{
    std::ofstream(ctltest::Root() + "/ascii_lines.txt") << "first\nsecond\nthird\n";
    // Named by its system's path, which the unit's root moves.
    controller::AsciiIn reader("/ascii_lines.txt");
    ASSERT_EQ(reader.DoesFileExist(), 1);
    char szLine[controller::AsciiIn::k_iLineSize];
    EXPECT_EQ(reader.GetNextLine(), 1);
    EXPECT_EQ(reader.GetNextLine(szLine), 1);
    EXPECT_STREQ(szLine, "second");
    EXPECT_EQ(reader.GetNextLine(), 1);
    EXPECT_EQ(reader.GetNextLine(), 0);
    EXPECT_EQ(reader.GetNextLine(szLine), 0);
    EXPECT_STREQ(szLine, "");
}

}  // namespace
