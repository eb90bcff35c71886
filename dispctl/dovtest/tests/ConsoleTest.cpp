// The test console's parts: the symbol splitter's two modes, the second
// record table through the record kit, and the forecast pager's tables with
// the X server's built-in "fixed" font (6 pixels a character). Run under
// Xvfb.
#include "dispctl/CtlRecords.h"
#include "dispctl/tests/CtlTestSupport.h"
#include "dispctl/dovtest/EuroPaginator.h"
#include "dispctl/dovtest/MDifTable.h"
#include "dispctl/dovtest/SParser.h"
#include "foundation/core/VekPaths.h"
#include "foundation/db/DB_CTree.h"
#include "foundation/db/DifDatabase.h"

#include <gtest/gtest.h>

using ctltest::Get;
using ctltest::PutOrRemove;

TEST(SParser, AllAtOnceAndIncremental)
{
    char szText[] = "a  b c";
    SParser parser;
    EXPECT_EQ(parser.ParserStr(szText), 3);
    EXPECT_STREQ(parser.ParserGetIthSymbol(2), "b");
    EXPECT_EQ(parser.ParserGetIthSymbol(0), nullptr);
    EXPECT_EQ(parser.ParserGetIthSymbol(4), nullptr);
    const char* const apszWalk[] = {"a", "b", "c", nullptr, "a"};
    for (const char* pszWanted : apszWalk) {
        const char* pszGot = parser.ParserGetNextSymbol();
        if (pszWanted == nullptr)
            EXPECT_EQ(pszGot, nullptr);
        else
            EXPECT_STREQ(pszGot, pszWanted);
    }
    EXPECT_EQ(parser.ParserGetSymbolIndex(), 1);
    EXPECT_EQ(parser.ParserStr(nullptr), 0);
    char szEmpty[] = "   ";
    EXPECT_EQ(parser.ParserStr(szEmpty), 0);
    EXPECT_EQ(parser.ParserGetNextSymbol(), nullptr);

    // More symbols than the table holds: the walk stops after the last entry.
    std::string many;
    for (int i = 0; i < SParser::k_iMaxSymbols + 10; ++i)
        many += "x ";
    std::vector<char> manyText(many.begin(), many.end());
    manyText.push_back('\0');
    EXPECT_EQ(parser.ParserStr(manyText.data()), SParser::k_iMaxSymbols);
    int iWalked = 0;
    while (parser.ParserGetNextSymbol() != nullptr)
        ++iWalked;
    EXPECT_EQ(iWalked, SParser::k_iMaxSymbols);

    // Incremental: other delimiters at every call, from a copy of the text.
    char szSource[] = "one,two;three four";
    SParser tokens(szSource, ",", 1);
    EXPECT_EQ(tokens.ParserSymbolCnt(), -1);
    EXPECT_EQ(tokens.ParserGetNextSymbol(), nullptr);
    EXPECT_STREQ(tokens.ParserGetNextSymbol(","), "one");
    EXPECT_STREQ(tokens.ParserGetNextSymbol(";"), "two");
    EXPECT_STREQ(tokens.ParserGetNextSymbol(" "), "three");
    EXPECT_STREQ(tokens.ParserGetNextSymbol(" "), "four");
    EXPECT_EQ(tokens.ParserGetNextSymbol(" "), nullptr);
    EXPECT_STREQ(tokens.ParserGetNextSymbol(","), "one");  // a fresh copy
    EXPECT_STREQ(szSource, "one,two;three four");
}

TEST(MDifTable, AliasesExpiryAndRefusals)
{
    const std::string path = vek::FixedPath("/zdn/dif/mdif_test");
    MDifTable<DB_CTree> table(path.c_str());
    ASSERT_EQ(table.Error(), k_iDbOk);
    auto put = [&](const std::string& key, const char* pszValue, uint32_t ulExpiration) {
        MDIF record{};
        std::snprintf(record.szProductID, sizeof record.szProductID, "%s", key.c_str());
        std::snprintf(record.szData, sizeof record.szData, "%s", pszValue);
        record.ulExpirationDate = ulExpiration;
        return table.Append(key.c_str(), record);
    };
    const std::string longKey(100, 'k');  // longer than a DIF key
    ASSERT_EQ(put(longKey, "far value", 0), k_iDbOk);
    ASSERT_EQ(put("alias1", ("#" + longKey).c_str(), 0), k_iDbOk);
    ASSERT_EQ(put("alias2", "#alias1", 0), k_iDbOk);
    ASSERT_EQ(put("loopA", "#loopB", 0), k_iDbOk);
    ASSERT_EQ(put("loopB", "#loopA", 0), k_iDbOk);
    ASSERT_EQ(put("old", "stale", 1000), k_iDbOk);
    ASSERT_EQ(put("never", "kept", 0), k_iDbOk);

    MDIF record{};
    ASSERT_EQ(table.Find("alias2"), k_iDbOk);
    ASSERT_EQ(table.Read(&record), k_iDbOk);
    EXPECT_STREQ(record.szData, "far value");
    EXPECT_STREQ(record.szProductID, longKey.c_str());
    EXPECT_EQ(table.Find("loopA"), k_iDbNotFound);  // a cycle reads as not found

    table.SetCurrentTime();
    ASSERT_EQ(table.Find("old"), k_iDbOk);
    ASSERT_EQ(table.Read(&record), k_iDbOk);
    EXPECT_STREQ(record.szData, "");
    EXPECT_EQ(record.ulExpirationDate, 1000u);
    ASSERT_EQ(table.Find("never"), k_iDbOk);
    ASSERT_EQ(table.Read(&record), k_iDbOk);
    EXPECT_STREQ(record.szData, "kept");

    EXPECT_EQ(table.Write(record), k_iDbRefused);
    EXPECT_EQ(table.Delete(), k_iDbRefused);
    ASSERT_EQ(table.Find("never"), k_iDbOk);
    ASSERT_EQ(table.Read(&record), k_iDbOk);
    EXPECT_STREQ(record.szData, "kept");
    // Updates go through the generic table.
    std::snprintf(record.szData, sizeof record.szData, "new");
    EXPECT_EQ(table.Update("never", record), k_iDbOk);
    ASSERT_EQ(table.Find("never"), k_iDbOk);
    ASSERT_EQ(table.Read(&record), k_iDbOk);
    EXPECT_STREQ(record.szData, "new");
}

TEST(EuroPaginator, PagesTable)
{
    struct Case {
        const char* pszForecast;  // null: no record
        const char* pszLeft;
        const char* pszRight;
        const char* pszLinesPerPage;
        std::vector<std::string> pages;
        const char* pszLabel;
    };
    const Case cases[] = {
        {".TONIGHT... CLEAR. LOW 12 C.", "500", "100", nullptr, {"<<01TONIGHT>>\n CLEAR. LOW 12 C. "}, ""},
        // 12 and its keyword C go to the next line together (10 characters a line).
        {"AAAA BBB 12 C", "0", "60", nullptr, {"\n\n\nAAAA BBB\n\n12 C\n"}, ""},
        // Each interval starts a page; the first is filled with empty lines.
        {".MON... A B. .TUE... C D.", "0", "18", "7", {"<<01MON>>\n A B.     ", "<<01TUE>>\n C D. "}, ""},
        {".MONDAY NIGHT... RAIN.", nullptr, nullptr, nullptr, {"<<01MONDAY NIGHT>>\n RAIN. "}, ""},
        // The empty word placed after a two-word name starts the next line
        // with a blank's width: AAAA and BBBB no longer fit one line.
        {".MONDAY NIGHT... AAAA BBBB .TUE... X",
         "0",
         "60",
         "7",
         {"<<01MONDAY NIGHT>>\n AAAA BBBB     ", "<<01TUE>>\n X "},
         ""},
        {"", nullptr, nullptr, nullptr, {"\n\n"}, ""},
        {nullptr, nullptr, nullptr, nullptr, {"", "", ""}, "No data available"},
    };
    controller::EuroPaginator pager;
    PutOrRemove("loc_00000_font_name", "fixed");
    for (const Case& c : cases) {
        PutOrRemove("loc_00000_36f_forecast", c.pszForecast);
        PutOrRemove("loc_00000_left_margin", c.pszLeft);
        PutOrRemove("loc_00000_right_margin", c.pszRight);
        PutOrRemove("loc_00000_lines_per_page", c.pszLinesPerPage);
        pager.Paginate();
        const std::string where = c.pszForecast != nullptr ? c.pszForecast : "(none)";
        EXPECT_EQ(Get("loc_00000_36f_num_pages"), std::to_string(c.pages.size())) << where;
        for (size_t i = 0; i < c.pages.size(); ++i) {
            const std::string key = controller::Format("loc_00000_36f_text_page_%02zu", i + 1);
            EXPECT_EQ(Get(key), c.pages[i]) << where << " page " << i + 1;
        }
        EXPECT_EQ(Get("loc_00000_36f_not_available_label"), c.pszLabel) << where;
    }
}

namespace {

// The run's steps up to the pages, from the records just written: no line is
// longer than the longest the pages take.
void MakePages(controller::EuroPaginator& pager)
{
    pager.InitVariables();
    ASSERT_TRUE(pager.ReadDif());
    pager.InitLists();
    pager.MakeList();
    for (const std::string& line : pager.Lines())
        EXPECT_LE(line.size(), controller::EuroPaginator::k_iMaxLine);
    pager.ProcessList();
}

}  // namespace

TEST(EuroPaginator, LinesAndPagesAreBounded)
{
    controller::EuroPaginator pager;
    PutOrRemove("loc_00000_font_name", "fixed");
    PutOrRemove("loc_00000_left_margin", "0");
    PutOrRemove("loc_00000_right_margin", "10000");
    PutOrRemove("loc_00000_lines_per_page", "100");
    std::string text = ".LONG... ";
    for (int i = 0; i < 300; ++i)
        text += "word ";
    PutOrRemove("loc_00000_36f_forecast", text.c_str());
    ASSERT_NO_FATAL_FAILURE(MakePages(pager));
    ASSERT_EQ(pager.Pages().size(), 1u);
    EXPECT_EQ(pager.Pages()[0].size(), controller::EuroPaginator::k_iMaxPage);
    pager.BreakLists();
}

// Margins at the ends of int are held to the page's pixels: their distance
// is no longer an int overflow; lines per page below one are held to one.
TEST(EuroPaginator, MarginsAndLinesAtTheEndsOfIntAreHeld)
{
    controller::EuroPaginator pager;
    PutOrRemove("loc_00000_font_name", "fixed");
    PutOrRemove("loc_00000_left_margin", "-2147483648");
    PutOrRemove("loc_00000_right_margin", "2147483647");
    PutOrRemove("loc_00000_lines_per_page", "-2147483648");
    PutOrRemove("loc_00000_36f_forecast", ".MON... A B. .TUE... C D.");
    ASSERT_NO_FATAL_FAILURE(MakePages(pager));
    EXPECT_FALSE(pager.Pages().empty());
    pager.BreakLists();
}

// The stored pages printed at start: as many as the count record says, a
// count beyond the two-digit page records held to them with its note.
TEST(EuroPaginator, StoredPageCountIsBounded)
{
    PutOrRemove("loc_00000_font_name", "fixed");
    PutOrRemove("loc_00000_36f_text_page_01", "first page");
    PutOrRemove("loc_00000_36f_text_page_02", "second page");
    const struct {
        const char* pszCount;
        int iPrinted;
        const char* pszNote;  // "" for none
    } aCases[] = {{"2", 2, ""},
                  {"1", 1, ""},
                  {"99", 99, ""},
                  {"2147483647", 99, "loc_00000_36f_num_pages [2147483647] is no number from 0 to 99: 99 taken"},
                  {"-1", 0, "loc_00000_36f_num_pages [-1] is no number from 0 to 99: 0 taken"},
                  {"many", 0, ""}};
    for (const auto& c : aCases) {
        PutOrRemove("loc_00000_36f_num_pages", c.pszCount);
        controller::EuroPaginator pager;
        pager.InitVariables();
        testing::internal::CaptureStdout();
        ASSERT_TRUE(pager.ReadDif());
        const std::string printed = testing::internal::GetCapturedStdout();
        int iPrinted = 0;
        for (size_t at = printed.find("szProdId: "); at != std::string::npos; at = printed.find("szProdId: ", at + 1))
            ++iPrinted;
        EXPECT_EQ(iPrinted, c.iPrinted) << c.pszCount;
        if (*c.pszNote != '\0')
            EXPECT_NE(printed.find(std::string("EuroPaginator::ReadDif: ") + c.pszNote), std::string::npos) << printed;
        else
            EXPECT_EQ(printed.find("is no number"), std::string::npos) << printed;
    }
    PutOrRemove("loc_00000_36f_num_pages", nullptr);
}

// The run's steps on their own: the lists with their head items, character
// widths, and the font path prepared for the typefaces folder.
TEST(EuroPaginator, ListsWidthsAndFontPath)
{
    controller::EuroPaginator pager;
    ASSERT_FALSE(pager.FontPath().empty());
    EXPECT_EQ(pager.FontPath()[0], controller::EuroPaginator::k_szTypefaces);

    pager.InitVariables();
    EXPECT_EQ(pager.GetCharWidth('W'), 0) << "no font yet";
    PutOrRemove("loc_00000_font_name", "fixed");
    PutOrRemove("loc_00000_36f_forecast", "x");
    ASSERT_TRUE(pager.ReadDif());
    EXPECT_EQ(pager.GetCharWidth('W'), 6);
    EXPECT_EQ(pager.GetCharWidth(' '), 6);

    pager.InitLists();
    EXPECT_TRUE(pager.Lines().empty());
    EXPECT_TRUE(pager.Pages().empty());
    pager.InsertLine("first");
    pager.InsertLine(std::string(200, 'L'));
    pager.InsertPage("");
    pager.InsertPage("page one");
    pager.InsertPage(std::string(1000, 'P'));
    EXPECT_EQ(pager.Lines(), (std::vector<std::string>{"first", std::string(127, 'L')}));
    EXPECT_EQ(pager.Pages(), (std::vector<std::string>{"page one", std::string(895, 'P')}));
    pager.PrintList();
    // A new run starts from empty lists.
    pager.InitLists();
    EXPECT_TRUE(pager.Lines().empty());
    EXPECT_TRUE(pager.Pages().empty());
    pager.BreakLists();
}

TEST(EuroPaginator, PaginatorDemoRuns)
{
    PutOrRemove("loc_00000_font_name", "fixed");
    PutOrRemove("loc_00000_36f_forecast", ".TONIGHT... CLEAR.");
    PutOrRemove("loc_00000_left_margin", nullptr);
    PutOrRemove("loc_00000_right_margin", nullptr);
    PutOrRemove("loc_00000_lines_per_page", nullptr);
    PutOrRemove("loc_00000_36f_num_pages", nullptr);
    testing::internal::CaptureStdout();
    controller::PaginatorDemo1(1);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Iteration: 1\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Iteration: 2"), std::string::npos) << printed;
    EXPECT_EQ(Get("loc_00000_36f_num_pages"), "1");
    EXPECT_EQ(Get("loc_00000_36f_text_page_01"), "<<01TONIGHT>>\n CLEAR. ");
}
