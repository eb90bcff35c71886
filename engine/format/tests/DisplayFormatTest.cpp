// Digit patterns, date and time patterns, clock-time styles and the zone lock.
#include "engine/format/DisplayFormat.h"
#include "foundation/core/VekLocalTime.h"

#include "foundation/difaccess/DIFAccess.h"
#include "foundation/difaccess/tests/EngineRecords.h"
#include "foundation/db/tests/DbTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

// One table row, shared by the number table and the date table. The two formatters take their
// arguments in opposite order: number_Convert gets the input first, format_Date_Time the pattern
// first.
struct Case {
    const char* pszInput;
    const char* pszPattern;
    const char* pszExpected;
};

TEST(NumberConvert, PatternTable)
{
    // Digits fill the pattern from the right and surplus leading digits are kept, so "1234567" by
    // "nnn,nnn" gives "1234,567". An n behind the point takes a digit of the whole number ("72" by
    // "n.n" is "7.2"), while a d pads with zeros ("3" by "n.d" is "3.0") and never shortens the
    // decimals given.
    const Case cases[] = {
        {"1234", "nnn,nnn", "1,234"},
        {"1234567", "nnn,nnn", "1234,567"},
        {"3.1", "n.dd", "3.10"},
        {"3", "n.d", "3.0"},
        {"3.14159", "n.dd", "3.14159"},
        {"-5", "nnn.dd", "-5.00"},
        {"72.5", "3n.2d", "72.50"},
        {"72", "n.n", "7.2"},
        {"+7", "nn", "+7"},
        {"12345.67", "nn,nnn.dd", "12,345.67"},
        {"42", "nn rest ignored", "42"},
        {"", "n.dd", ".00"},
        {"12", "nnn,nnn", "12"},
        {"1234", "nn,nnn,nnn", "1,234"},
        {".5", "n.dd", ".50"},
        // A number that fills its places keeps a mark before its first digit;
        // a short one drops a mark at the edge of its padding.
        {"72", "$nn", "$72"},
        {"123", "(nnn)", "(123"},
        {"1234", "$n,nnn", "$1,234"},
        {"123", "nnn,nnn", "123"},
        // The sign stands anywhere before the first separator; leading blanks
        // are not separators.
        {"5-", "nn", "-5"},
        {"+-5", "nn", "-5"},
        {"1.5-", "n.dd", "1.50"},
        {" 72", "nn.dd", "72.00"},
        {" -5", "nn.dd", "-5.00"},
        {"-.5", "n.dd", "-.50"},
    };
    // A failing row doesn't stop the loop, so the message has to name the input and pattern it
    // belongs to.
    for (const Case& c : cases)
        EXPECT_STREQ(engine::number_Convert(c.pszInput, c.pszPattern), c.pszExpected)
            << c.pszInput << " by " << c.pszPattern;
}

TEST(NumberConvert, NullArgumentsAndLimits)
{
    // A null in either place gives a null result, not an empty text.
    EXPECT_EQ(engine::number_Convert(nullptr, "nn"), nullptr);
    EXPECT_EQ(engine::number_Convert("1", nullptr), nullptr);
    // Oversized inputs and patterns stay within the 31-character result.
    const std::string longDigits(200, '9');
    const std::string longPattern(200, ',');
    EXPECT_LE(std::strlen(engine::number_Convert(longDigits.c_str(), longPattern.c_str())), 31u);
    // A count repeats the letter behind it, as "3n.2d" does in the table above, so this short
    // pattern asks for far more places than the result can hold.
    EXPECT_LE(std::strlen(engine::number_Convert("12.5", "99n99d")), 31u);
}

TEST(FormatDateTime, PatternTable)
{
    // The input is hour:minute or day/month. Hours wrap at 24, so "25:10" becomes "01:10". A
    // trailing m selects the twelve-hour clock, with a blank before am or pm after H and none
    // after HH. A leading year, as in "2024.15/06", doesn't reach the output.
    const Case cases[] = {
        {"25:10", "HH:MM", "01:10"},    {"6:5", "HHMM", "0605"},          {"14:30", "HH.MM", "14.30"},
        {"14:30", "H.MMm", "2:30 pm"},  {"06:45", "HH:MMm", "06:45am"},   {"00:10", "HH:MMm", "12:10am"},
        {"12:30", "HH:MMm", "12:30pm"}, {"23:59", "HH:MMm", "11:59pm"},   {"6:45", "H:MMm", "6:45 am"},
        {"0:10", "H:MMm", "12:10 am"},  {"17:05", "H:MMm", "5:05 pm"},    {"12:05", "H:MMm", "12:05 pm"},
        {"6:5", "MMHH", "0506"},        {"15/06", "MM/DD", "06/15"},      {"15/06", "DD/MM", "15/06"},
        {"15/06", "3_DD", "Jun 15"},    {"15/06", "X_DD", "June 15"},     {"05/06", "M/D", "6/5"},
        {"15/02", "DD3", "15 Feb"},     {"2024.15/06", "DD/MM", "15/06"},
    };
    for (const Case& c : cases) {
        char szOut[64] = "";
        EXPECT_STREQ(engine::format_Date_Time(c.pszPattern, c.pszInput, szOut, sizeof szOut), c.pszExpected)
            << c.pszInput << " by " << c.pszPattern;
    }
}

TEST(FormatDateTime, NullsAndShortBuffer)
{
    // The three letters and their terminator fill the buffer, so the check below shows that a
    // refused call wrote nothing over them.
    char szOut[4] = "xyz";
    EXPECT_EQ(engine::format_Date_Time(nullptr, "1:2", szOut, sizeof szOut), nullptr);
    EXPECT_EQ(engine::format_Date_Time("HH", nullptr, szOut, sizeof szOut), nullptr);
    EXPECT_STREQ(szOut, "xyz");
    char szSmall[6];
    std::memset(szSmall, 'z', sizeof szSmall);
    // The size passed is one less than the real buffer. "14:30" needs all five characters, and the
    // sixth byte shows whether anything was written past the limit.
    engine::format_Date_Time("HH:MM", "14:30", szSmall, 5);
    // The string is built with an explicit length because five characters in five bytes leave no
    // room for a terminator.
    EXPECT_EQ(std::string(szSmall, 5), "14:30");
    EXPECT_EQ(szSmall[5], 'z');
}

// Gives each test its own temporary root, an open record store and the UTC zone, so that the
// seconds passed in read directly as a time of day.
class TimeFormatTest : public testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("VEK_ROOT", m_dir.Path().c_str(), 1);
        // The root variable and this directory are in place before the records are opened.
        std::filesystem::create_directories(m_dir.File("zdn/dif"));
        // What opening the records prints is captured and dropped, which keeps it out of the test
        // output.
        testing::internal::CaptureStdout();
        enginetest::OpenEngineRecords();
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        // The records are closed while their directory still exists, since m_dir is destroyed only
        // after TearDown.
        enginetest::CloseEngineRecords();
        ::unsetenv("VEK_ROOT");
    }
    dbtest::TempDir m_dir;
    // In force from the construction of the fixture, so before SetUp, until its destruction.
    vek::ZoneSwitch m_utc{"UTC"};
};

TEST_F(TimeFormatTest, ClockStyles)
{
    const long lEvening = 18 * 3600 + 5 * 60;  // 18:05 UTC on the first day
    const long lHalfPast = 30 * 60;            // 00:30
    char szOut[32];
    EXPECT_STREQ(engine::getTimeFormat(1, lEvening, szOut, 0), "18:05");
    // Style 3 is the twelve-hour clock without a suffix; styles 2 and 7 add am or pm. Half past
    // midnight shows as 12:30, not 0:30.
    EXPECT_STREQ(engine::getTimeFormat(3, lEvening, szOut, 0), "6:05");
    EXPECT_STREQ(engine::getTimeFormat(2, lEvening, szOut, 0), "6:05 pm");
    EXPECT_STREQ(engine::getTimeFormat(1, lHalfPast, szOut, 0), "00:30");
    EXPECT_STREQ(engine::getTimeFormat(3, lHalfPast, szOut, 0), "12:30");
    EXPECT_STREQ(engine::getTimeFormat(7, lHalfPast, szOut, 0), "12:30 am");
}

TEST_F(TimeFormatTest, EventTimeFollowsTheStyleRecord)
{
    const long lEvening = 18 * 3600 + 5 * 60;
    char szOut[32] = "untouched";
    // Time 0 counts as no time, and the buffer stays as it was.
    engine::formatEventTime(0, szOut, sizeof szOut);
    EXPECT_STREQ(szOut, "untouched");

    std::memset(szOut, 0, sizeof szOut);
    engine::formatEventTime(lEvening, szOut, sizeof szOut);  // no record: style 1
    EXPECT_STREQ(szOut, "18:05");

    // An assertion, because the checks below mean nothing unless the style record was stored.
    ASSERT_EQ(_DIFAccess->Update("c_alm_time_type", "2"), DIFAccess::k_iDone);
    std::memset(szOut, 0, sizeof szOut);
    engine::formatEventTime(lEvening, szOut, sizeof szOut);
    EXPECT_STREQ(szOut, "6:05 pm");

    // Style 2 is still in force here. "6:05 pm" is cut to three characters and a terminator.
    char szTiny[4];
    std::memset(szTiny, 0, sizeof szTiny);
    engine::formatEventTime(lEvening, szTiny, sizeof szTiny);
    EXPECT_STREQ(szTiny, "6:0");
}

TEST(LocalZone, SwitchRestoresAnUnsetZone)
{
    const char* pszOld = std::getenv("TZ");
    // The text is copied because changing the environment can invalidate the pointer from getenv.
    // After this, pszOld only tells whether the variable was set.
    const std::string old = pszOld != nullptr ? pszOld : "";
    ::unsetenv("TZ");
    {
        vek::ZoneSwitch zone("Asia/Tokyo");
        // Tokyo is nine hours ahead of UTC, so second 0 falls in hour 9. New York, five hours
        // behind, gives hour 19 of the day before.
        EXPECT_EQ(vek::LocalTime(0).tm_hour, 9);
    }
    // The variable must be absent again, not left behind with an empty value.
    EXPECT_EQ(std::getenv("TZ"), nullptr);
    ::setenv("TZ", "UTC", 1);
    {
        vek::ZoneSwitch zone("America/New_York");
        EXPECT_EQ(vek::LocalTime(0).tm_hour, 19);
    }
    EXPECT_STREQ(std::getenv("TZ"), "UTC");
    if (pszOld != nullptr)
        ::setenv("TZ", old.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// Conversions in the process zone never see another thread's switched zone.
TEST(LocalZone, ConversionsAreSerializedWithSwitches)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    std::thread switcher([] {
        for (int i = 0; i < 2000; ++i) {
            // Both zones differ from UTC at second 0, giving hours 09 and 19, so a leaked switch
            // can't pass for the expected 00.
            vek::ZoneSwitch zone(i % 2 == 0 ? "Asia/Tokyo" : "America/New_York");
            vek::LocalTime(0);
        }
    });
    int iWrong = 0;
    for (int i = 0; i < 2000; ++i) {
        char sz[16];
        vek::FormatLocalTime(sz, sizeof sz, "%H", 0);
        if (std::string(sz) != "00")
            ++iWrong;
    }
    // The join comes before the zone variable is changed again, so no switch is still running
    // then.
    switcher.join();
    EXPECT_EQ(iWrong, 0);
    ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
