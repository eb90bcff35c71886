// The 36-hour forecast pager with a fixed-width measurer (10 pixels a
// character: a line holds at most 56 characters): intervals from periods,
// advisories and the table, placement over the three pages, the cut at the
// page limit, spacing, the written products and line records, and the
// bounds on lines and intervals.
#include "engine/derived/tests/DerivedTestSupport.h"
#include "engine/manual/Paginate36.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using derivedtest::DerivedTest;
using derivedtest::EngineTime;
using older::VEK36HrFcst;

class FixedWidth : public older::TextMeasurer {
public:
    void SelectFont(const char* pszFontFile, float fSizeX, float fSizeY) override
    {
        m_font = pszFontFile;
        m_fX = fSizeX;
        m_fY = fSizeY;
    }
    float Width(const char* pszText) override { return 10.0f * static_cast<float>(std::strlen(pszText)); }
    std::string m_font;
    float m_fX = 0, m_fY = 0;
};

// A paragraph of n lines of five nine-character words (the tag and the
// index); the last word ends with a period, and with bSentences the second
// word of every line too.
std::string Para(int iLines, char cTag = 'w', bool bSentences = false)
{
    std::string text;
    for (int i = 0; i < iLines * 5; ++i) {
        char szWord[16];
        const bool bPeriod = i + 1 == iLines * 5 || (bSentences && i % 5 == 1);
        std::snprintf(szWord, sizeof szWord, "%c%07d%c", cTag, i, bPeriod ? '.' : 'x');
        text += (text.empty() ? "" : " ") + std::string(szWord);
    }
    return text;
}

std::string Period(const char* pszName, const std::string& paragraph)
{
    return std::string(".") + pszName + "..." + paragraph + "\r";
}

class PagerTest : public DerivedTest {
protected:
    void SetUp() override
    {
        DerivedTest::SetUp();
        _DIFAccess->Delete("loc_0000000_36f_forecast_text");
    }
    void Forecast(const std::string& text) { Put("loc_0000000_36f_forecast_text", text); }
    void Run() { Quiet([&] { m_pager.Paginate(); }); }
    // "I:t" title of interval I, "I:c" continued title, "I" text line, "-" free.
    std::string PageShape(int iPage) const
    {
        std::string shape;
        for (int j = 0; j < VEK36HrFcst::k_iLinesPerPage; ++j) {
            const VEK36HrFcst::LayoutStruct& slot = m_pager.Slot(iPage, j);
            if (!shape.empty())
                shape += ' ';
            if (slot.ptrLineStruct == nullptr)
                shape += '-';
            else
                shape += std::to_string(slot.IntervalNumber) +
                         (slot.type == VEK36HrFcst::k_iTitle            ? ":t"
                          : slot.type == VEK36HrFcst::k_iContinuedTitle ? ":c"
                                                                        : "");
        }
        return shape;
    }
    // The records of one product page in order.
    std::vector<std::string> Product(char cLetter)
    {
        std::vector<std::string> records;
        for (int i = 1;; ++i) {
            char szKey[32];
            std::snprintf(szKey, sizeof szKey, "t_36001%c_%04d", cLetter, i);
            const std::string value = Get(szKey);
            if (value == "<missing>")
                return records;
            records.push_back(value);
        }
    }

    EngineTime m_time{1719835200, "UTC"};
    FixedWidth m_measurer;
    VEK36HrFcst m_pager{&m_measurer};
};

TEST_F(PagerTest, FirstRunWritesEmptyPagesAndTheSameTextWritesNothing)
{
    Put("t_36001a_0009", "stale");
    Put("t_36001a_0010", "stale");
    Put("t_36001a_0012", "after a gap");
    Run();
    EXPECT_EQ(m_measurer.m_font, "/zdn/fonts/HelveticaNeue-MediumCond.mf");
    EXPECT_EQ(m_measurer.m_fX, 36);
    EXPECT_EQ(m_measurer.m_fY, 33);
    for (char c : {'a', 'b', 'c'}) {
        const std::vector<std::string> records = Product(c);
        ASSERT_EQ(records.size(), 8u) << c;
        EXPECT_EQ(records[0], std::string("PRODBEGIN,PRD=36 Hour Page ") + char(c - 'a' + '1'));
        EXPECT_EQ(records[2], "IMAGE,FL=/zdn/elements/x36h.0030.sgi,ANCX=0,ANCY=0,ZX=1.0,ZY=1.0,ALP=0.20,IMGT=1");
        EXPECT_EQ(records[3],
                  "TEXT,DAT=[s_00136f_not_available_label@NullIfAnyValid(loc_0000000_36f_forecast_text)],XC=90,"
                  "YC=105,FID=Akzidenz_Bold_White_26_Block,BWID=520,BHGT=30,BRD=0.5,ALGN=3");
        EXPECT_EQ(records[7], "PRODEND");
    }
    EXPECT_EQ(Get("t_36001a_0012"), "after a gap");
    EXPECT_EQ(Get("loc_0000000_last_36F_stamp"), "1719835200");

    // The same (missing) text again: nothing is written, not even the stamp.
    m_time.Set(1719835260);
    Put("t_36001b_0001", "changed");
    Run();
    EXPECT_EQ(Get("t_36001b_0001"), "changed");
    EXPECT_EQ(Get("loc_0000000_last_36F_stamp"), "1719835200");

    // A new text is laid out.
    Forecast(Period("TONIGHT", "Rain."));
    Run();
    EXPECT_EQ(Get("t_36001b_0001"), "PRODBEGIN,PRD=36 Hour Page 2");
    EXPECT_EQ(Get("loc_0000000_last_36F_stamp"), "1719835260");
    EXPECT_EQ(Get("loc_0000000_36f_text_line_00"), "TONIGHT");
    EXPECT_EQ(Get("loc_0000000_36f_text_line_01"), "Rain.");
}

TEST_F(PagerTest, WrapsBelowTheWidthAndKeepsThreePeriods)
{
    Forecast(Period("TONIGHT", Para(2)) + Period("FRIDAY", "Sunny.") + Period("FRIDAY NIGHT the end of it", "Clear.") +
             Period("SATURDAY", "Dropped."));
    Run();
    ASSERT_EQ(m_pager.TotalIntervals(), 3);
    const auto& tonight = m_pager.IntervalAt(0);
    ASSERT_EQ(tonight.num_page_lines, 2);
    EXPECT_EQ(std::string(tonight.page_lines[0].line_text), "w0000000x w0000001x w0000002x w0000003x w0000004x");
    EXPECT_EQ(tonight.page_lines[0].last_period, 0);
    EXPECT_EQ(tonight.page_lines[1].last_period, 48);
    EXPECT_STREQ(tonight.page_lines[1].font_id, "Helvetica-Neue_Medium_White_33+108x_Block");
    EXPECT_STREQ(tonight.title_lines[0].font_id, "Helvetica-Neue_Medium_Gold_33+108x_Block");
    // Words after a blank are capitalised unless they begin "the", "of" or "and".
    EXPECT_STREQ(m_pager.IntervalAt(2).title_lines[0].line_text, "FRIDAY NIGHT the End of It");
    for (int n = 0; n < 12; ++n) {
        char szKey[48];
        std::snprintf(szKey, sizeof szKey, "loc_0000000_36f_text_line_%02d", n);
        EXPECT_EQ(Get(szKey).find("Dropped"), std::string::npos);
    }
}

TEST_F(PagerTest, AShortPeriodThatDoesNotFitStartsOnTheNextPageExceptOnTheLast)
{
    // Four lines and a title, then a title and three lines: page 1.
    Forecast(Period("TONIGHT", Para(4)) + Period("FRIDAY", Para(3)));
    Run();
    EXPECT_EQ(PageShape(0), "0:t 0 0 0 0 - -");
    EXPECT_EQ(PageShape(1), "1:t 1 1 1 - - -");

    // On the last page it is split, and the page ends at the last period of
    // what is shown: the advisory fills page 0, a period page 1, a period
    // starts page 2, the last one gets two of its lines there.
    Forecast("..." + Para(7, 'a') + "...\r" + Period("TONIGHT", Para(6, 'b')) +
             Period("FRIDAY", Para(3, 'c')) +
             Period("FRIDAY NIGHT", "c0000000x c0000001x c0000002x c0000003x c0000004x d0000000x d0000001x "
                                    "Cloudy. Breezy late w0000003x w0000004x e0000000x e0000001x e0000002x"));
    Run();
    EXPECT_EQ(PageShape(0), "0 0 0 0 0 0 0");
    EXPECT_EQ(PageShape(1), "1:t 1 1 1 1 1 1");
    EXPECT_EQ(PageShape(2), "2:t 2 2 2 3:t 3 3");
    EXPECT_EQ(Get("loc_0000000_36f_text_line_20"), "d0000000x d0000001x Cloudy");
    // The advisory's closing "..." is gone.
    EXPECT_EQ(std::string(m_pager.IntervalAt(0).page_lines[6].line_text).find("..."), std::string::npos);
}

TEST_F(PagerTest, TheTableEndsTheTextAndMovesToTheNextPageWhole)
{
    Forecast(Period("TONIGHT", Para(4)) + ".<CITY/TEMP/PRECIP\r\ratlanta/50/20\rMacon/55/30\rATHENS/48/10\r" +
             ".FRIDAY...Not read.");
    const std::string out = Quiet([&] { m_pager.Paginate(); });
    ASSERT_EQ(m_pager.TotalIntervals(), 2);
    EXPECT_EQ(PageShape(0), "0:t 0 0 0 0 - -");
    EXPECT_EQ(PageShape(1), "1 1 1 1 - - -");
    const auto& table = m_pager.IntervalAt(1);
    EXPECT_EQ(table.canNotSplit, 1);
    EXPECT_STREQ(table.page_lines[0].line_text, "LOCATION                     TEMP                 PRECIP");
    EXPECT_STREQ(table.page_lines[0].font_id, "AkzidenzTabularBE-Cn_Yellow_32");
    EXPECT_STREQ(table.page_lines[1].line_text, "ATLANTA 50 20");
    EXPECT_EQ(table.page_lines[1].last_period, 0);
    EXPECT_STREQ(table.page_lines[2].line_text, "Macon 55 30");
    EXPECT_EQ(table.page_lines[2].last_period, 11);
    EXPECT_STREQ(table.page_lines[3].font_id, "AkzidenzTabularBE-Cn_White_32");
    EXPECT_NE(out.find("Interval[currentInterval].page_lines[m_IntervalLineNum].line_text=ATHENS 48 10"),
              std::string::npos);
    EXPECT_EQ(Get("t_36001b_0004"),
              "TEXT,DAT=[loc_0000000_36f_text_line_05@NullIfAnyExpired(loc_0000000_36f_forecast_text)],XC=75,"
              "YC=330,FID=AkzidenzTabularBE-Cn_Yellow_32,BWID=570,BHGT=120,ALGN=1,VMR=2");
}

TEST_F(PagerTest, ALongPeriodContinuesWithItsTitleMarked)
{
    Forecast(Period("TONIGHT", Para(10)) + Period("FRIDAY", Para(4)) + Period("SATURDAY", Para(5)));
    Run();
    // Six lines on page 0, four on page 1 (two are always kept back).
    EXPECT_EQ(PageShape(0), "0:t 0 0 0 0 0 0");
    EXPECT_EQ(PageShape(1), "0:c 0 0 0 0 - -");
    EXPECT_EQ(PageShape(2), "1:t 1 1 1 1 - -");
    EXPECT_EQ(Get("loc_0000000_36f_text_line_07"), "TONIGHT (continued)");
    EXPECT_EQ(Get("t_36001b_0004"),
              "TEXT,DAT=[loc_0000000_36f_text_line_07@NullIfAnyExpired(loc_0000000_36f_forecast_text)],XC=75,"
              "YC=330,FID=Helvetica-Neue_Medium_Gold_33+108x_Block,BWID=570,BHGT=120,ALGN=1,VMR=2");
}

TEST_F(PagerTest, EmptyPagesTakeTheLastIntervalsAndIntervalsOnAPageAreSpaced)
{
    // Three small periods: one to a page.
    Forecast(Period("TONIGHT", Para(1)) + Period("FRIDAY", Para(1)) + Period("SATURDAY", Para(1)));
    Run();
    EXPECT_EQ(PageShape(0), "0:t 0 - - - - -");
    EXPECT_EQ(PageShape(1), "1:t 1 - - - - -");
    EXPECT_EQ(PageShape(2), "2:t 2 - - - - -");

    // An advisory and a period on page 0, one free line between them.
    Forecast("..." + Para(2, 'a') + "\r" + Period("TONIGHT", Para(2)) + Period("FRIDAY", Para(5)) +
             Period("SATURDAY", Para(5)));
    Run();
    EXPECT_EQ(PageShape(0), "0 0 - 1:t 1 1 -");
    EXPECT_EQ(PageShape(1), "2:t 2 2 2 2 2 -");
    EXPECT_EQ(PageShape(2), "3:t 3 3 3 3 3 -");
    EXPECT_EQ(Get("t_36001a_0006"),
              "TEXT,DAT=[loc_0000000_36f_text_line_02@NullIfAnyExpired(loc_0000000_36f_forecast_text)],XC=75,"
              "YC=225,FID=Helvetica-Neue_Medium_Gold_33+108x_Block,BWID=570,BHGT=120,ALGN=1,VMR=2");
}

TEST_F(PagerTest, LinesAndIntervalsAreBounded)
{
    // A paragraph of 30 lines keeps 20; a word wider than a line stands
    // alone, cut to the line's 255 characters; a name without "..." ends
    // the text.
    const std::string word(300, 'x');
    Forecast(Period("TONIGHT", Para(30, 'w', true)) + Period("FRIDAY", "Short " + word + " tail.") + ".SATURDAY no end");
    const std::string out = Quiet([&] { m_pager.Paginate(); });
    ASSERT_EQ(m_pager.TotalIntervals(), 2);
    EXPECT_EQ(m_pager.IntervalAt(0).num_page_lines, VEK36HrFcst::k_iMaxIntervalLines);
    const auto& friday = m_pager.IntervalAt(1);
    ASSERT_EQ(friday.num_page_lines, 3);
    EXPECT_STREQ(friday.page_lines[0].line_text, "Short");
    EXPECT_EQ(std::strlen(friday.page_lines[1].line_text), 255u);
    EXPECT_NE(out.find("ERROR no terminating ... for interval name"), std::string::npos);
    // All three pages are full and the last one is cut at a period.
    EXPECT_EQ(PageShape(2), "0:c 0 0 0 0 0 0");
    EXPECT_EQ(Get("loc_0000000_36f_text_line_20"), "w0000085x w0000086");
    EXPECT_EQ(Get("t_36001c_0012"), "LAYEREND");
}

}  // namespace
