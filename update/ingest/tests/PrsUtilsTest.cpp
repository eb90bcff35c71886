// Parsing utilities: stamp conversions across month and year ends under a
// pinned clock, icon names, range checks and the string helpers.
#include "update/ingest/PrsUtils.h"

#include "foundation/core/VekClock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The clock hook takes no arguments, so the wanted time reaches it through this variable; tests
// set it before each conversion.
time_t g_now = 0;
time_t PinnedNow() { return g_now; }

// timegm reads the fields as UTC whatever TZ says, so expected values stay right in tests that
// switch to another zone. Years count from 1900 and months from 0 in struct tm.
time_t Utc(int iYear, int iMonth, int iDay, int iHour, int iMinute)
{
    struct tm t {};
    t.tm_year = iYear - 1900;
    t.tm_mon = iMonth - 1;
    t.tm_mday = iDay;
    t.tm_hour = iHour;
    t.tm_min = iMinute;
    return timegm(&t);
}

// Pins the clock and the local time zone for one test.
class PrsUtilsTest : public testing::Test {
protected:
    void SetUp() override
    {
        const char* pszTz = std::getenv("TZ");
        // Remembers whether TZ was set at all, since an unset variable and an empty one are
        // different states to restore.
        m_bHadTz = pszTz != nullptr;
        if (m_bHadTz)
            m_oldTz = pszTz;
        SetTz("UTC0");
        vek::SetClockHook(PinnedNow);
    }
    void TearDown() override
    {
        vek::SetClockHook(nullptr);
        if (m_bHadTz)
            ::setenv("TZ", m_oldTz.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    // The C library caches the zone, so changing the variable takes reliable effect only after
    // tzset.
    static void SetTz(const char* pszTz)
    {
        ::setenv("TZ", pszTz, 1);
        ::tzset();
    }

    PrsUtils m_utils;
    bool m_bHadTz = false;
    std::string m_oldTz;
};

// The stamp is first placed in the current month. If it lies later than now plus the tolerance, it
// belongs to the month before; a stamp exactly on the limit stays. A tolerance of 90 counts as 60,
// so at 23:50 the limit is 00:50: 00:10 stays in March, and 01:00 falls back to February.
TEST_F(PrsUtilsTest, PastStampsFallInThisOrThePreviousMonth)
{
    struct Case {
        time_t now;
        const char* pszStamp;
        int iTolerance;
        time_t expected;
    } cases[] = {
        {Utc(2027, 3, 15, 23, 50), "152345", 30, Utc(2027, 3, 15, 23, 45)},
        {Utc(2027, 3, 15, 23, 50), "160010", 30, Utc(2027, 3, 16, 0, 10)},  // within the limit 00:20
        {Utc(2027, 3, 15, 23, 50), "160030", 30, Utc(2027, 2, 16, 0, 30)},  // past it: February
        {Utc(2027, 3, 15, 23, 50), "160010", 90, Utc(2027, 3, 16, 0, 10)},  // tolerance clamped to 60
        {Utc(2027, 3, 15, 23, 50), "160100", 90, Utc(2027, 2, 16, 1, 0)},
        {Utc(2027, 1, 1, 0, 5), "312350", 0, Utc(2026, 12, 31, 23, 50)},  // across the year end
        {Utc(2027, 1, 1, 0, 5), "010005", 0, Utc(2027, 1, 1, 0, 5)},
        {Utc(2028, 3, 1, 0, 10), "292300", 0, Utc(2028, 2, 29, 23, 0)},  // leap February
        {Utc(2027, 3, 1, 0, 10), "282300", 0, Utc(2027, 2, 28, 23, 0)},
        {Utc(2027, 3, 1, 0, 10), "010011", -5, Utc(2027, 2, 1, 0, 11)},  // negative tolerance is 0
    };
    for (const Case& c : cases) {
        g_now = c.now;
        // The clock is part of the message because the same stamp appears under different clocks
        // and tolerances.
        EXPECT_EQ(m_utils.ZDhmLCtoUTC(c.pszStamp, c.iTolerance), c.expected) << c.pszStamp << " at " << c.now;
    }
}

// The mirror image: a stamp earlier than now minus the tolerance moves to the next month. At 12:00
// with 10 minutes the limit is 11:50, so 11:55 stays in March and 11:40 becomes 20 April.
TEST_F(PrsUtilsTest, FutureStampsFallInThisOrTheNextMonth)
{
    struct Case {
        time_t now;
        const char* pszStamp;
        int iTolerance;
        time_t expected;
    } cases[] = {
        {Utc(2027, 3, 20, 12, 0), "201155", 10, Utc(2027, 3, 20, 11, 55)},  // 5 minutes ago, within tolerance
        {Utc(2027, 3, 20, 12, 0), "201140", 10, Utc(2027, 4, 20, 11, 40)},
        {Utc(2027, 3, 20, 12, 0), "251800", 0, Utc(2027, 3, 25, 18, 0)},
        {Utc(2027, 12, 31, 23, 0), "010100", 0, Utc(2028, 1, 1, 1, 0)},  // across the year end
        {Utc(2028, 2, 29, 22, 0), "010000", 0, Utc(2028, 3, 1, 0, 0)},   // leap February
        {Utc(2027, 3, 1, 0, 5), "282350", 10, Utc(2027, 3, 28, 23, 50)},
        {Utc(2027, 3, 1, 0, 5), "010000", 10, Utc(2027, 3, 1, 0, 0)},  // borrow across midnight
    };
    for (const Case& c : cases) {
        g_now = c.now;
        EXPECT_EQ(m_utils.ZDhmGCtoUTC(c.pszStamp, c.iTolerance), c.expected) << c.pszStamp << " at " << c.now;
    }
}

TEST_F(PrsUtilsTest, BadStampsGiveMinusOne)
{
    g_now = Utc(2027, 3, 15, 12, 0);
    // In order: day 32, day 0, hour 24, minute 60, a letter among the digits, one digit too few,
    // and no text.
    for (const char* pszStamp : {"320000", "002300", "012400", "010060", "M10000", "01000", ""}) {
        EXPECT_EQ(m_utils.ZDhmLCtoUTC(pszStamp, 0), -1) << pszStamp;
        EXPECT_EQ(m_utils.ZDhmGCtoUTC(pszStamp, 0), -1) << pszStamp;
    }
    EXPECT_EQ(m_utils.ZDhmLCtoUTC(nullptr, 0), -1);
    EXPECT_EQ(m_utils.ZDhmGCtoUTC(nullptr, 0), -1);
    // One digit short is refused here too, unlike in convDHM, which fills in a missing minute.
    EXPECT_EQ(m_utils.DhmLtoUTC("15120"), -1);
    EXPECT_EQ(m_utils.DhmLtoUTC(nullptr), -1);
    EXPECT_EQ(m_utils.MDYtoWeekDay("01019"), -1);
    EXPECT_EQ(m_utils.convDHM(nullptr, 0, 0), -1);
}

TEST_F(PrsUtilsTest, LocalStampsAndWeekdays)
{
    SetTz("EST5");
    g_now = Utc(2027, 3, 15, 10, 0);  // 05:00 on the 15th in EST
    // 15:30 in a zone five hours behind UTC is 20:30 UTC.
    EXPECT_EQ(m_utils.DhmLtoUTC("201530"), Utc(2027, 3, 20, 20, 30));
    // Weekdays count from Sunday as 0, as in tm_wday.
    EXPECT_EQ(m_utils.MDYtoWeekDay("010199"), 5);  // 1 January 1999, a Friday
    // The year 26 is read as 1926, when 25 December was a Saturday; in 2026 it is a Friday, which
    // would give 5.
    EXPECT_EQ(m_utils.MDYtoWeekDay("122526"), 6);  // two-digit years count from 1900
}

// The flag chooses the direction in which a month may be added or taken away. On 30 January, day
// 02 lies four weeks back: with 1 it becomes 2 February, with 0 it stays 2 January. Day 28 is just
// two days back and stays even with 1.
TEST_F(PrsUtilsTest, ConvDhmMovesTheStampToWithinAWeek)
{
    struct Case {
        time_t now;
        const char* pszStamp;
        int iForward;
        time_t expected;
    } cases[] = {
        {Utc(2027, 1, 30, 12, 0), "020000", 1, Utc(2027, 2, 2, 0, 0)},
        {Utc(2027, 1, 30, 12, 0), "020000", 0, Utc(2027, 1, 2, 0, 0)},
        {Utc(2027, 1, 30, 12, 0), "281200", 1, Utc(2027, 1, 28, 12, 0)},
        {Utc(2027, 1, 2, 12, 0), "300000", 0, Utc(2026, 12, 30, 0, 0)},
        {Utc(2027, 12, 30, 12, 0), "0203", 1, Utc(2028, 1, 2, 3, 0)},  // short text: missing minute is 0
    };
    for (const Case& c : cases) {
        g_now = c.now;
        EXPECT_EQ(m_utils.convDHM(c.pszStamp, c.iForward, 0), c.expected) << c.pszStamp;
    }
    // The last argument decides how the digits are read: 12:00 as UTC stays 12:00, and as local
    // time in EST it is 17:00 UTC.
    SetTz("EST5");
    g_now = Utc(2027, 1, 15, 12, 0);
    EXPECT_EQ(m_utils.convDHM("151200", 0, 1), Utc(2027, 1, 15, 12, 0)) << "read as UTC";
    EXPECT_EQ(m_utils.convDHM("151200", 0, 0), Utc(2027, 1, 15, 17, 0)) << "read as local time";
}

TEST_F(PrsUtilsTest, CalendarHelpers)
{
    // A century year is a leap year only when 400 divides it, which separates 2000 from 1900 and
    // 2100.
    EXPECT_EQ(m_utils.isLeap(2000), 1);
    EXPECT_EQ(m_utils.isLeap(1900), 0);
    EXPECT_EQ(m_utils.isLeap(1996), 1);
    EXPECT_EQ(m_utils.isLeap(2027), 0);
    EXPECT_EQ(m_utils.MaxDaysInMonth(2028, 2), 29);
    EXPECT_EQ(m_utils.MaxDaysInMonth(2100, 2), 28);
    EXPECT_EQ(m_utils.MaxDaysInMonth(2027, 12), 31);
    // Months count from 1; a number outside 1 to 12 gives 0 days.
    EXPECT_EQ(m_utils.MaxDaysInMonth(2027, 13), 0);
    EXPECT_EQ(m_utils.MaxDaysInMonth(2027, 0), 0);
}

TEST_F(PrsUtilsTest, IconNamesFitTwentyCharacters)
{
    // A null prefix stands for none.
    const char* pszIcon = m_utils.MakeWXIcon(12, 0, 3, nullptr);
    ASSERT_NE(pszIcon, nullptr);
    EXPECT_STREQ(pszIcon, "12_0_3");
    EXPECT_STREQ(m_utils.MakeWXIcon(255, 255, 255, nullptr), "255_255_255");
    EXPECT_STREQ(m_utils.MakeWXIcon(1, 2, 3, "wx_"), "wx_1_2_3");
    // 14 characters of prefix and 5 of numbers make 19, which leaves room for the terminator
    // within twenty.
    EXPECT_STREQ(m_utils.MakeWXIcon(1, 2, 3, "12345678901234"),
                 "12345678901234"
                 "1_2_3");  // 19 characters
    // 12 and 11 characters make 23. A name that does not fit is refused with null, not cut.
    EXPECT_EQ(m_utils.MakeWXIcon(255, 255, 255, "twelve_chars"), nullptr);
    EXPECT_EQ(m_utils.MakeWXIcon(1, 2, 3, std::string(500, 'p').c_str()), nullptr);
}

// The result is 1 inside the range, 0 outside and -1 when the text holds no number. Both bounds
// belong to the range, leading blanks are skipped, and characters after the number are ignored, so
// "30.5X" counts as 30.5.
TEST_F(PrsUtilsTest, RangeChecks)
{
    struct Case {
        const char* pszText;
        float fLow, fHigh;
        int iExpected;
    } cases[] = {
        {"M", -99, 150, -1},  {"", -99, 150, -1},   {nullptr, -99, 150, -1}, {"072", -99, 150, 1},
        {"151", -99, 150, 0}, {"30.5X", 26, 33, 1}, {"  -99", -99, 150, 1},  {"150", -99, 150, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m_utils.RangeCheck(c.pszText, c.fLow, c.fHigh), c.iExpected) << (c.pszText ? c.pszText : "null");
    EXPECT_EQ(m_utils.RangeCheck(5.0f, 5.0f, 5.0f), 1);
    // 5.5 and 5.25 are exact in binary, so rounding plays no part in the result.
    EXPECT_EQ(m_utils.RangeCheck(5.5f, 5.0f, 5.25f), 0);
}

TEST_F(PrsUtilsTest, SaveStringReusesTheBufferWhileTheTextFits)
{
    // Must start as null: the function looks at the pointer to decide whether there is a buffer to
    // reuse.
    char* pszSaved = nullptr;
    std::ostringstream first;
    first << "SELECT ALL WHERE loc_???????_location_id = KATL;";
    EXPECT_EQ(m_utils.SaveString(pszSaved, first), 48);
    EXPECT_STREQ(pszSaved, first.str().c_str());
    // Kept to show below that the shorter text goes into the same buffer. A longer text may move
    // pszSaved, so copies of the pointer should not outlive the next call.
    const char* pszBuffer = pszSaved;

    std::ostringstream shorter;
    shorter << "short";
    EXPECT_EQ(m_utils.SaveString(pszSaved, shorter), 5);
    EXPECT_EQ(pszSaved, pszBuffer);
    EXPECT_STREQ(pszSaved, "short");

    std::ostringstream longer;
    longer << std::string(300, 'L');
    EXPECT_EQ(m_utils.SaveString(pszSaved, longer), 300);
    EXPECT_EQ(std::string(pszSaved), std::string(300, 'L'));
    // The buffer belongs to the caller and comes from new[].
    delete[] pszSaved;
}

TEST_F(PrsUtilsTest, StringTests)
{
    const char* const list[] = {"ABC", "AB", "XY", "", "AB"};
    // With n at 0 the comparison runs over the text's own length, so "AB" already matches "ABC" at
    // index 0 and the exact entry at 1 is not reached.
    EXPECT_EQ(m_utils.StringSearch("AB", list, 0), 0);
    // Two characters are compared, so the D does not count.
    EXPECT_EQ(m_utils.StringSearch("ABD", list, 2), 0);
    EXPECT_EQ(m_utils.StringSearch("ABD", list, 0), -1);
    EXPECT_EQ(m_utils.StringSearch("XYZ", list, 5), -1) << "n past the text's length compares it whole";
    EXPECT_EQ(m_utils.StringSearch("XY", list, 0), 2);
    EXPECT_EQ(m_utils.StringSearch("", list, 0), -1);
    EXPECT_EQ(m_utils.StringSearch(nullptr, list, 0), -1);

    EXPECT_EQ(m_utils.StringHead("HOURLY", "HOUR"), 1);
    EXPECT_EQ(m_utils.StringHead("HO", "HOUR"), 0);
    // An empty head does not count as a match, although every text begins with it.
    EXPECT_EQ(m_utils.StringHead("HOURLY", ""), 0);
    EXPECT_EQ(m_utils.StringHead(nullptr, "H"), 0);

    // The result is a position counted from 1, so that 0 can mean none. Blanks, tabs and bytes
    // above 0x7f do not count, which leaves the x in fifth place.
    EXPECT_EQ(m_utils.hasPrintable("  \t\x80x"), 5);
    EXPECT_EQ(m_utils.hasPrintable(" \r\n"), 0);
    EXPECT_EQ(m_utils.hasPrintable(nullptr), 0);
    char szSkip[] = " \t!rest";
    EXPECT_STREQ(m_utils.skipUnPrint(szSkip), "!rest");
    EXPECT_EQ(m_utils.skipUnPrint(nullptr), nullptr);

    // Characters are removed at the two ends only, so the blank between x and y stays. The last
    // input is written as two literals because the letter a is a hex digit and would otherwise be
    // read as part of the escape.
    struct Strip {
        const char* pszIn;
        const char* pszOut;
    } strips[] = {{"  x y\t", "x y"},
                  {" \t\r\n", ""},
                  {"", ""},
                  {"abc", "abc"},
                  {"\x7f"
                   "a\x01",
                   "a"}};
    for (const Strip& s : strips) {
        // A writable copy, since the text is changed in place. The std::string keeps its old size
        // afterwards, so the result is compared as a C string.
        std::string text = s.pszIn;
        m_utils.stripNoprintBothEnd(text.data());
        EXPECT_STREQ(text.c_str(), s.pszOut);
    }
}

}  // namespace
