/*
 * Replays tables of calls against the tokenizer: a case holds a text, a starting delimiter set and
 * a list of steps, and one test body runs the steps in order on a fresh parser, comparing each
 * symbol with the expected one. The order of the steps matters, because the parser keeps its scan
 * position and its delimiter set from call to call and rewinds after null. Two separate tests
 * cover a parser without text and a parser given a second text.
 */
#include "foundation/parse/Parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One call of ParserGetNextSymbol: the delimiters set first (none: keep the
// set in force) and the symbol expected (null: none).
struct Step {
    const char* pszDelim;
    const char* pszExpected;
    // Tells two kinds of null apart: when true, a null pszDelim is passed on and empties the set;
    // when false, the overload without an argument runs and the set stays.
    bool bSetDelim = true;
};

struct Case {
    const char* pszName;
    const char* pszText;
    const char* pszInitialDelim;
    std::vector<Step> steps;
};

Step Keep(const char* pszExpected) { return Step{nullptr, pszExpected, false}; }

// GoogleTest finds this function through the argument's namespace and shows the case name in its
// reports instead of the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.pszName; }

class ParserCases : public testing::TestWithParam<Case> {};

TEST_P(ParserCases, GivesTheSymbolsInOrder)
{
    const Case& c = GetParam();
    // The parser takes char*, so the literals are copied into writable strings; declared before
    // the parser, they also outlive it.
    std::string text = c.pszText;
    std::string initial = c.pszInitialDelim;
    Parser parser(text.data(), initial.data());
    std::vector<std::string> delims;  // kept alive: the parser does not copy them
    // Without the reserve, growth could move the strings, and a short string keeps its characters
    // inside the object, so the pointer held by the parser would dangle.
    delims.reserve(c.steps.size());
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        char* pszSymbol;
        if (step.bSetDelim) {
            delims.emplace_back(step.pszDelim != nullptr ? step.pszDelim : "");
            pszSymbol = parser.ParserGetNextSymbol(step.pszDelim != nullptr ? delims.back().data() : nullptr);
        } else {
            pszSymbol = parser.ParserGetNextSymbol();
        }
        if (step.pszExpected == nullptr)
            EXPECT_EQ(pszSymbol, nullptr) << "step " << i << " gave \"" << (pszSymbol ? pszSymbol : "") << "\"";
        else
            EXPECT_STREQ(pszSymbol, step.pszExpected) << "step " << i;
    }
    EXPECT_EQ(text, c.pszText) << "the text is read in place, never changed";
}

// In CommandWordThenArguments the second step widens the set to blank and comma, and that set
// stays for the third, so FCST,local comes apart. In EmptyQuotesEndAndRewind the empty quoted
// symbol comes back as null, just like the end of the text, so the next call gives a again and b
// is never reached.
INSTANTIATE_TEST_SUITE_P(
    Table, ParserCases,
    testing::Values(
        Case{"CommandWordThenArguments",
             "LOAD FCST,local",
             " ",
             {Keep("LOAD"), Step{" ,", "FCST"}, Keep("local"), Keep(nullptr)}},
        Case{"BlankOnlyKeepsTheComma", "LOAD FCST,local", " ", {Keep("LOAD"), Keep("FCST,local"), Keep(nullptr)}},
        Case{"LeadingAndRepeatedDelimiters", ",,a,,b", ",", {Keep("a"), Keep("b"), Keep(nullptr)}},
        Case{"QuotedKeepsDelimiters", "\"a,b c\",d", ",", {Keep("a,b c"), Keep("d"), Keep(nullptr)}},
        Case{"BackslashTakesNextLiterally",
             "\"say \\\"hi\\\" \\\\ ok\",x",
             ",",
             {Keep("say \"hi\" \\ ok"), Keep("x"), Keep(nullptr)}},
        Case{"TextAfterClosingQuoteDropped", "\"ab\"cd,e", ",", {Keep("ab"), Keep("e"), Keep(nullptr)}},
        Case{"EmptyQuotesEndAndRewind", "a,\"\",b", ",", {Keep("a"), Keep(nullptr), Keep("a")}},
        Case{"UnclosedQuoteRunsToTheEnd", "x,\"open, still", ",", {Keep("x"), Keep("open, still"), Keep(nullptr)}},
        Case{"BackslashAtTheEndStopsCopying", "\"ab\\", ",", {Keep("ab"), Keep(nullptr)}},
        Case{"EmptyDelimiterSetGivesTheRest", "  one two,three ", "", {Keep("one two,three "), Keep(nullptr)}},
        Case{"NullDelimiterSetIsEmpty", " all of it", "", {Step{nullptr, "all of it"}, Keep(nullptr)}},
        Case{"WhiteSpaceSkippedBeforeASymbol", "\t\r\n a, \"b c\"", ",", {Keep("a"), Keep("b c"), Keep(nullptr)}},
        Case{"BlanksInsidePlainSymbolKept", "a b ,c", ",", {Keep("a b "), Keep("c"), Keep(nullptr)}},
        Case{"RewindsAfterTheLastSymbol", "p q", " ", {Keep("p"), Keep("q"), Keep(nullptr), Keep("p"), Keep("q")}},
        Case{"OnlyDelimitersGiveNothing", ",,,", ",", {Keep(nullptr), Keep(nullptr)}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.pszName); });

// An empty text counts as no text: IsInited stays 0 after ParserStr.
TEST(Parser, WithoutTextGivesNothing)
{
    Parser parser;
    EXPECT_EQ(parser.IsInited(), 0);
    EXPECT_EQ(parser.ParserGetNextSymbol(), nullptr);
    char szEmpty[] = "";
    parser.ParserStr(szEmpty);
    EXPECT_EQ(parser.IsInited(), 0);
    EXPECT_EQ(parser.ParserGetNextSymbol(), nullptr);
}

// The first text is left with b unread; the new text must drop that position, and no tail of the
// long symbol may show behind x.
TEST(Parser, ANewTextStartsOverWithTheSameDelimiters)
{
    char szDelim[] = ",";
    char szFirst[] = "a long first symbol,b";
    char szSecond[] = "x,y";
    Parser parser(szFirst, szDelim);
    EXPECT_STREQ(parser.ParserGetNextSymbol(), "a long first symbol");
    parser.ParserStr(szSecond);
    EXPECT_STREQ(parser.ParserGetNextSymbol(), "x");
    EXPECT_STREQ(parser.ParserGetNextSymbol(), "y");
    EXPECT_EQ(parser.ParserGetNextSymbol(), nullptr);
}

}  // namespace
