// The almanac arithmetic: Meeus's worked examples for the phases and the
// Julian dates, the Modified Julian Date routines and the parabola of the
// rise and set search; UT fields stay UT in any zone.
#include "foundation/sunmoon/SunMoon.h"

#include "foundation/core/VekLocalTime.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace vek::sunmoon;

struct tm Tm(int iYear, int iMonth, int iDay, int iHour, int iMinute, int iSecond)
{
    struct tm tmDate = {};
    tmDate.tm_year = iYear - 1900;
    tmDate.tm_mon = iMonth - 1;
    tmDate.tm_mday = iDay;
    tmDate.tm_hour = iHour;
    tmDate.tm_min = iMinute;
    tmDate.tm_sec = iSecond;
    return tmDate;
}

TEST(MoonPhase, MeeusWorkedExamples)
{
    // The new moon of February 1977 and the last quarter of January 2044; the
    // examples add intermediate values rounded to 1e-5 days.
    EXPECT_NEAR(CalcMoonPhase(-283, 0), 2443192.65118, 2e-5);
    EXPECT_NEAR(CalcMoonPhase(544.75, 3), 2467636.49186, 2e-5);
    EXPECT_DOUBLE_EQ(MoonPhaseByLunation(544, 3), CalcMoonPhase(544.75, 3));
    // A full moon lies half a lunation after its new moon, near enough.
    EXPECT_NEAR(CalcMoonPhase(0.5, 2) - CalcMoonPhase(0, 0), 29.530588853 / 2, 0.6);
}

TEST(MoonPhase, JulianDatesOfMeeusExamples)
{
    struct Case {
        struct tm date;
        double dJd;
    };
    const Case cases[] = {
        {Tm(1957, 10, 4, 19, 26, 24), 2436116.31}, {Tm(2000, 1, 1, 12, 0, 0), 2451545.0},
        {Tm(1987, 1, 27, 0, 0, 0), 2446822.5},     {Tm(1988, 6, 19, 12, 0, 0), 2447332.0},
        {Tm(1900, 1, 1, 0, 0, 0), 2415020.5},      {Tm(1600, 12, 31, 0, 0, 0), 2305812.5},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(DatetoJD(&c.date), c.dJd, 1e-6) << c.dJd;
        struct tm back;
        JDtoDate(c.dJd + 1e-7, &back);
        EXPECT_EQ(back.tm_year, c.date.tm_year) << c.dJd;
        EXPECT_EQ(back.tm_mon, c.date.tm_mon) << c.dJd;
        EXPECT_EQ(back.tm_mday, c.date.tm_mday) << c.dJd;
        EXPECT_EQ(back.tm_hour, c.date.tm_hour) << c.dJd;
        EXPECT_EQ(back.tm_min, c.date.tm_min) << c.dJd;
    }
}

// 02:30 UT on the day New York springs forward is no New York clock time;
// the fields of a phase are UT and come back as they are.
TEST(MoonPhase, UtFieldsIgnoreTheZone)
{
    vek::ZoneSwitch inNewYork("America/New_York");
    struct tm tmPhase;
    const struct tm tmUt = Tm(2024, 3, 10, 2, 30, 0);
    const long lInstant = JDtoDate(DatetoJD(&tmUt) + 1e-7, &tmPhase);
    EXPECT_EQ(lInstant, 1710037800L);
    EXPECT_EQ(tmPhase.tm_hour, 2);
    EXPECT_EQ(tmPhase.tm_min, 30);
}

TEST(MoonPhase, SearchKeepsThePhasesNotPast)
{
    // 2024-06-22 02:08 UT, an hour after the full moon of 01:08.
    const struct tm tmNow = Tm(2024, 6, 22, 2, 8, 0);
    CurrentPhases phases;
    ASSERT_EQ(CalcPhases(DatetoJD(&tmNow), phases), 1);
    EXPECT_EQ(phases.m_iPhaseCnt, 4);
    const int expected[] = {3, 0, 1, 2};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(phases.m_iPhases[i], expected[i]);
    EXPECT_EQ(phases.m_stPhaseDates[0].tm_mday, 28);
    EXPECT_EQ(phases.m_iLunationNum - 953, 303);  // the fourth phase, full moon of July 2024
    // A phase at the present instant counts as coming.
    CurrentPhases atPhase;
    EXPECT_EQ(ObtainCurrent4Phases(atPhase, DatetoJD(&tmNow), 2, tmNow), 0);
    EXPECT_EQ(atPhase.m_iPhaseCnt, 1);
}

TEST(MoonPhaseDeathTest, AFifthPhaseEndsTheProcess)
{
    EXPECT_EXIT(CalcMoonPhase(0, 4), testing::ExitedWithCode(1), "The Moon has exploded!");
}

TEST(SunMoon, ModifiedJulianDates)
{
    EXPECT_DOUBLE_EQ(CalcJulianDate(1, 1, 2000, 12, 0, 0), 51544.5);
    EXPECT_DOUBLE_EQ(CalcJulianDate(11, 17, 1858, 0, 0, 0), 0.0);
    EXPECT_DOUBLE_EQ(CalcJulianDate(3, 1, 2024, 0, 0, 0) - CalcJulianDate(2, 28, 2024, 0, 0, 0), 2.0);
    // The Julian calendar ends on 4 October 1582; the next day is the 15th.
    EXPECT_DOUBLE_EQ(CalcJulianDate(10, 15, 1582, 0, 0, 0) - CalcJulianDate(10, 4, 1582, 0, 0, 0), 1.0);
    EXPECT_NEAR(CalcJulianDate(1, 1, 2000, -6, 0, 0), 51544.0 - 0.25, 1e-12);
    int iDay = 0;
    int iMonth = 0;
    int iYear = 0;
    double dHour = 0;
    CalcDate(60481.75, iDay, iMonth, iYear, dHour);
    EXPECT_EQ(iDay, 20);
    EXPECT_EQ(iMonth, 6);
    EXPECT_EQ(iYear, 2024);
    EXPECT_NEAR(dHour, 18.0, 1e-6);
    CalcDate(CalcJulianDate(10, 4, 1582, 0, 0, 0), iDay, iMonth, iYear, dHour);
    EXPECT_EQ(iDay, 4);
    EXPECT_EQ(iMonth, 10);
    EXPECT_EQ(iYear, 1582);
}

TEST(SunMoon, ParabolaAndSiderealTime)
{
    double xe = 0, ye = 0, zero1 = 0, zero2 = 0;
    int nz = -1;
    QuadRoot(0.75, -0.25, 0.75, xe, ye, zero1, zero2, nz);  // x^2 - 1/4
    EXPECT_EQ(nz, 2);
    EXPECT_DOUBLE_EQ(zero1, -0.5);
    EXPECT_DOUBLE_EQ(zero2, 0.5);
    EXPECT_DOUBLE_EQ(ye, -0.25);
    QuadRoot(1.5, -1.0, -1.5, xe, ye, zero1, zero2, nz);  // (x + 1/2)(x - 2)
    EXPECT_EQ(nz, 1);
    EXPECT_DOUBLE_EQ(zero1, -0.5);
    QuadRoot(2.0, 1.0, 2.0, xe, ye, zero1, zero2, nz);  // x^2 + 1
    EXPECT_EQ(nz, 0);
    // Greenwich mean sidereal time at J2000.0 is 18.697374558 h; 15 degrees
    // west take an hour off.
    EXPECT_NEAR(Lmst(51544.5, 0.0), 18.697374558, 1e-5);
    EXPECT_NEAR(Lmst(51544.5, 15.0), 17.697374558, 1e-5);
    EXPECT_DOUBLE_EQ(Frac(-0.25), 0.75);
    double dSinH0 = 0;
    EXPECT_FALSE(HorizonSine(3, dSinH0));
}

}  // namespace
