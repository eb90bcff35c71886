// The date and time formatter and the forecast paginator, by tables.
#include "dispctl/FormatDateTime.h"
#include "dispctl/Paginator.h"
#include "dispctl/tests/CtlTestSupport.h"

#include <ctime>

using controller::format_Date_Time;
using ctltest::Get;
using ctltest::Put;

// Each row pairs a pattern and an input with the exact text wanted. The inputs carry the day or
// the hour first, whatever order the pattern prints them in.
TEST(FormatDateTime, PatternsTable)
{
    struct Case {
        const char* pszPattern;
        const char* pszInput;
        const char* pszWanted;
    };
    // With a trailing m the hour is taken modulo 12 and not turned into 12: 18.05 gives 18 - 12 =
    // 6, so "06:05pm", while 12.00 gives "00:00pm" and 24.00 wraps to "00:00am".
    const Case cases[] = {
        // Dates (day first).
        {"MM/DD", "25/12", "12/25"},
        {"DD.MM", "25/12", "25.12"},
        {"D_M", "25/12", "25 12"},
        {"3_DD", "25/12", "Dec 25"},
        {"X_DD", "25/12", "December 25"},
        {"DD.3", "25/12", "25. Dec"},
        {"DD/MM", "5/3", "05/03"},
        {"D/M", "5/3", "5/3"},
        {"5_DD", "05/05", "May 05"},
        {"9_DD", "5/2", "Febraury 05"},
        {"--/--", "25/12", "--/--"},
        // Times.
        {"HH:MM", "6.30", "06:30"},
        {"HH:MMm", "6.30", "06:30am"},
        {"HHMM", "6.30", "0630"},
        {"MMHH", "6.30", "3006"},
        {"HHMM:", "6.30", ":"},
        {"HH:MMm", "18.05", "06:05pm"},
        {"HH:MMm", "0.30", "00:30am"},
        {"HH:MMm", "12.00", "00:00pm"},
        {"HH:MMm", "23.59", "11:59pm"},
        {"HH:MMm", "24.00", "00:00am"},
        {"HH:MM", "24.00", "00:00"},
        {"HH:MM", "1230", "00:12"},
        {"HH:MMm ET", "6.30", "06:30am"},
        {"HH h MM", "18:05", "18  05"},
        // Long inputs and patterns stay within the result's 19 characters.
        {"HH:MM HH:MM HH:MM HH:MM", "123456.7890", "12:78 12:78 12:78 1"},
    };
    for (const Case& c : cases) {
        const char* pszOut = format_Date_Time(c.pszPattern, c.pszInput);
        // A null result ends the whole test here, so the rows after it do not run.
        ASSERT_NE(pszOut, nullptr) << c.pszPattern;
        EXPECT_STREQ(pszOut, c.pszWanted) << c.pszPattern << " with " << c.pszInput;
        // The same call gives the same result again.
        EXPECT_STREQ(format_Date_Time(c.pszPattern, c.pszInput), c.pszWanted);
    }
    // A null pattern or input gives a null pointer, not an empty string, hence the pointer
    // comparison.
    EXPECT_EQ(format_Date_Time(nullptr, "6.30"), nullptr);
    EXPECT_EQ(format_Date_Time("HH:MM", nullptr), nullptr);
}

// Input and output both pass through the record database, so a row also sees what the row before
// it left. Rows wanting empty pages after filled ones show that Paginate clears old texts.
TEST(Paginator, ForecastTable)
{
    struct Case {
        const char* pszForecast;  // null: no record
        const char* pszNoData;    // null: no record
        const char* apszPages[3];
        const char* pszCount;
        const char* pszLabel;
    };
    // A name ends at "..." and its text runs to the last full stop before the next name. In the
    // first row "CLOUDY. LOW 50" loses its closing stop to that split, while the last period keeps
    // its own. Only three pages exist, so the fourth period, D, stays inside page 3. Without any
    // "..." the count is 0 and the text goes to the label.
    const Case cases[] = {
        {"TONIGHT...CLOUDY. LOW 50. TUESDAY...SUNNY. HIGH 70.",
         nullptr,
         {"<<01TONIGHT>>\nCLOUDY. LOW 50", "<<01TUESDAY>>\nSUNNY. HIGH 70.", "<<01>>\n"},
         "2",
         ""},
        {"A...ONE. B...TWO. C...THREE. D...FOUR.",
         nullptr,
         {"<<01A>>\nONE", "<<01B>>\nTWO", "<<01C>>\nTHREE. D...FOUR."},
         "3",
         ""},
        {"NO PERIODS HERE.", nullptr, {"", "", ""}, "0", "NO PERIODS HERE."},
        {"", "NO DATA TODAY", {"", "", ""}, "0", "NO DATA TODAY"},
        {nullptr, nullptr, {"", "", ""}, "0", "Data Temporarily Unavailable"},
        // A period text without a full stop takes the next name; the next page's name is empty.
        {"TODAY...SUNNY TONIGHT...CLEAR.",
         nullptr,
         {"<<01TODAY>>\nSUNNY TONIGHT", "<<01>>\nCLEAR.", "<<01>>\n"},
         "2",
         ""},
        // Line feeds: blanks in page texts, gone from names.
        {"\nTO\nNIGHT...RAIN\nAND WIND. FRI...DRY.",
         nullptr,
         {"<<01TONIGHT>>\nRAIN AND WIND", "<<01FRI>>\nDRY.", "<<01>>\n"},
         "2",
         ""},
    };
    for (const Case& c : cases) {
        // A null forecast is stored as empty text, which also overwrites the forecast of the row
        // before.
        Put("loc_00000_36f_forecast", c.pszForecast != nullptr ? c.pszForecast : "");
        // An expired no-data text reads empty, like a missing one.
        Put("loc_00000_no_data_text", c.pszNoData != nullptr ? c.pszNoData : "old", c.pszNoData != nullptr ? 0 : 1);
        controller::Paginator paginator;
        paginator.Paginate();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(Get("loc_00000_36f_text_page_0" + std::to_string(i + 1)), c.apszPages[i])
                << (c.pszForecast ? c.pszForecast : "(none)") << " page " << i + 1;
        EXPECT_EQ(Get("loc_00000_36f_num_pages"), c.pszCount);
        // The label must be empty again once pages exist, even right after a row that filled it.
        EXPECT_EQ(Get("loc_00000_36f_not_available_label"), c.pszLabel);
    }
}

TEST(Paginator, PagesKeepTheForecastsExpiration)
{
    // The expiration has to lie ahead of the real clock, as an expired record reads empty and
    // would give no pages.
    const uint32_t ulLater = static_cast<uint32_t>(std::time(nullptr)) + 3600;
    Put("loc_00000_36f_forecast", "MON...FAIR.", ulLater);
    controller::Paginator paginator;
    paginator.Paginate();
    DIF rec{};
    ASSERT_EQ(controller::ReadRecord("loc_00000_36f_text_page_01", rec), 0);
    EXPECT_EQ(rec.ulExpirationDate, ulLater);
    // The same rec is reused, so the read must succeed before its expiration is compared;
    // otherwise the page's value could still be in it. The count is written with 0, no expiration,
    // unlike the pages.
    ASSERT_EQ(controller::ReadRecord("loc_00000_36f_num_pages", rec), 0);
    EXPECT_EQ(rec.ulExpirationDate, 0u);
}
