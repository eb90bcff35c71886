// Instants of the principal moon phases after Meeus, with the coefficients of
// the first edition of Astronomical Algorithms.
#include "foundation/sunmoon/SunMoon.h"

#include "foundation/core/ProcessEnd.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vek::sunmoon {

namespace {

// A periodic term: coefficient times E to the power e times the sine of the
// sum of the multiples of the sun's mean anomaly M, the moon's M', the
// argument of latitude F and the node's longitude Omega.
struct Term {
    double dCoefficient;
    // 0, 1 or 2 in the tables; the sum squares E for every value other than 0 and 1.
    int iPowerOfE;
    int iM;
    int iMp;
    int iF;
    int iOmega;
};

// New moon; the full moon has the same arguments and its own first seven
// coefficients.
constexpr Term k_NewMoonTerms[] = {
    {-0.4072, 0, 0, 1, 0, 0},  {0.17241, 1, 1, 0, 0, 0},   {0.01608, 0, 0, 2, 0, 0},    {0.01039, 0, 0, 0, 2, 0},
    {0.00739, 1, -1, 1, 0, 0}, {-0.00514, 1, 1, 1, 0, 0},  {0.00208, 2, 2, 0, 0, 0},    {-0.00111, 0, 0, 1, -2, 0},
    {-0.00057, 0, 0, 1, 2, 0}, {0.00056, 1, 1, 2, 0, 0},   {-0.00042, 0, 0, 3, 0, 0},   {0.00042, 1, 1, 0, 2, 0},
    {0.00038, 1, 1, 0, -2, 0}, {-0.00024, 1, -1, 2, 0, 0}, {-0.00017, 0, 0, 0, 0, 1},   {-0.00007, 0, 2, 1, 0, 0},
    {0.00004, 0, 0, 2, -2, 0}, {0.00004, 0, 3, 0, 0, 0},   {0.00003, 0, 1, 1, -2, 0},   {0.00003, 0, 0, 2, 2, 0},
    {-0.00003, 0, 1, 1, 2, 0}, {0.00003, 0, -1, 1, 2, 0},  {-0.00002, 0, -1, 1, -2, 0}, {-0.00002, 0, 1, 3, 0, 0},
    {0.00002, 0, 0, 4, 0, 0},
};
// Replaces rows 0 to 6 of k_NewMoonTerms by index, so those seven rows must keep their order:
// -0.40614 stands in for -0.4072 on the sine of M'. From row 7 on both phases share the
// coefficient.
constexpr double k_FullMoonFirstCoefficients[] = {-0.40614, 0.17302, 0.01614, 0.01043, 0.00734, -0.00515, 0.00209};

// First and last quarter share these terms; CalcMoonPhase tells them apart by the sign of W.
constexpr Term k_QuarterTerms[] = {
    {-0.62801, 0, 0, 1, 0, 0},   {0.17172, 1, 1, 0, 0, 0},  {-0.01183, 1, 1, 1, 0, 0},  {0.00862, 0, 0, 2, 0, 0},
    {0.00804, 0, 0, 0, 2, 0},    {0.00454, 1, -1, 1, 0, 0}, {0.00204, 2, 2, 0, 0, 0},   {-0.0018, 0, 0, 1, -2, 0},
    {-0.0007, 0, 0, 1, 2, 0},    {-0.0004, 0, 0, 3, 0, 0},  {-0.00034, 1, -1, 2, 0, 0}, {0.00032, 1, 1, 0, 2, 0},
    {0.00032, 1, 1, 0, -2, 0},   {-0.00028, 2, 2, 1, 0, 0}, {0.00027, 1, 1, 2, 0, 0},   {-0.00017, 0, 0, 0, 0, 1},
    {-0.00005, 0, -1, 1, -2, 0}, {0.00004, 0, 0, 2, 2, 0},  {-0.00004, 0, 1, 1, 2, 0},  {0.00004, 0, -2, 1, 0, 0},
    {0.00003, 0, 1, 1, -2, 0},   {0.00003, 0, 3, 0, 0, 0},  {0.00002, 0, 0, 2, -2, 0},  {0.00002, 0, -1, 1, 2, 0},
    {-0.00002, 0, 1, 3, 0, 0},
};

// The planetary arguments A1 to A14: constant, rate per lunation and
// coefficient of the correction; A1 also has -0.009173 T^2.
struct Planetary {
    double dBase;
    double dRate;
    double dCoefficient;
};
// A1 must stay in row 0, because the loop applies the T^2 part by index. Base and rate are in
// degrees, the coefficient in days.
constexpr Planetary k_Planetary[] = {
    {299.77, 0.107408, 0.000325},  {251.88, 0.016321, 0.000165}, {251.83, 26.651886, 0.000164},
    {349.42, 36.412478, 0.000126}, {84.66, 18.206239, 0.00011},  {141.74, 53.303771, 0.000062},
    {207.14, 2.453732, 0.00006},   {154.84, 7.30686, 0.000056},  {34.52, 27.261239, 0.000047},
    {207.19, 0.121824, 0.000042},  {291.34, 1.844379, 0.00004},  {161.72, 24.198154, 0.000037},
    {239.56, 25.513099, 0.000035}, {331.55, 3.592518, 0.000023},
};

// The lunations searched: the search counter runs over these values and the
// published lunation number is 953 below it.
constexpr int k_iFirstLunation = 900;
// Inclusive. Counter 1421 is k = 468, a new moon in November 2037; a search that needs phases
// beyond that lunation fails.
constexpr int k_iLastLunation = 1421;
constexpr int k_iLunationOffset = 953;
// The mean new moon of lunation 0 and the mean synodic month.
constexpr double k_dMeanNewMoon0 = 2451550.09765;
constexpr double k_dSynodicMonth = 29.530588853;

}  // namespace

// Whole turns are removed before scaling, so large arguments stay small. fmod keeps the sign,
// which the sines and cosines here tolerate.
double ToRad(double dDegrees) { return std::fmod(dDegrees, 360.0) * k_dRad; }

// Starts from the mean instant and adds corrections in days: the periodic terms, W for the
// quarters, then the planetary arguments. k must already carry phi / 4 as its fraction, since phi
// only selects the tables and nothing compares the two.
double CalcMoonPhase(double k, int phi)
{
    // The cast turns a negative phi into a huge value, so one comparison rejects both ends of the
    // range.
    if (static_cast<unsigned>(phi) > 3u) {
        std::fprintf(stderr, "The Moon has exploded!\n");
        vek::EndProcess(1);
    }
    // Julian centuries from 2000, at 1236.85 lunations per century.
    const double T = k / 1236.85;
    const double T2 = T * T;
    double JDE = k_dMeanNewMoon0 + k_dSynodicMonth * k + T2 * (0.0001337 + T * (-0.00000015 + 0.00000000073 * T));
    // Scales terms containing M for the slowly shrinking eccentricity of the earth's orbit.
    const double E = 1.0 + T * (-0.002516 - 0.0000074 * T);
    const double M = ToRad(2.5534 + 29.10535669 * k + T2 * (-0.0000218 - 0.00000011 * T));
    const double Mp = ToRad(201.5643 + 385.81693528 * k + T2 * (0.0107438 + T * (0.00001239 - 0.000000058 * T)));
    const double F = ToRad(160.7108 + 390.67050274 * k + T2 * (-0.0016341 + T * (-0.00000227 + 0.000000011 * T)));
    const double Omega = ToRad(124.7746 - 1.5637558 * k + T2 * (0.0020691 + 0.00000215 * T));

    // The first iFirstCount coefficients come from pFirst; with a count of 0 pFirst is not read
    // and may be null.
    auto sumOf = [&](const Term* pTerms, size_t iCount, const double* pFirst, size_t iFirstCount) {
        double dSum = 0.0;
        for (size_t i = 0; i < iCount; ++i) {
            const Term& term = pTerms[i];
            const double dCoefficient = i < iFirstCount ? pFirst[i] : term.dCoefficient;
            const double dE = term.iPowerOfE == 0 ? 1.0 : (term.iPowerOfE == 1 ? E : E * E);
            dSum += dCoefficient * dE * std::sin(term.iM * M + term.iMp * Mp + term.iF * F + term.iOmega * Omega);
        }
        return dSum;
    };
    constexpr size_t iTerms = sizeof k_NewMoonTerms / sizeof k_NewMoonTerms[0];
    constexpr size_t iFirst = sizeof k_FullMoonFirstCoefficients / sizeof k_FullMoonFirstCoefficients[0];
    if (phi == 0) {
        JDE += sumOf(k_NewMoonTerms, iTerms, nullptr, 0);
    } else if (phi == 2) {
        JDE += sumOf(k_NewMoonTerms, iTerms, k_FullMoonFirstCoefficients, iFirst);
    } else {
        JDE += sumOf(k_QuarterTerms, sizeof k_QuarterTerms / sizeof k_QuarterTerms[0], nullptr, 0);
        const double W = 0.00306 - 0.00038 * E * std::cos(M) + 0.00026 * std::cos(Mp) - 0.00002 * std::cos(Mp - M) +
                         0.00002 * std::cos(Mp + M) + 0.00002 * std::cos(2.0 * F);
        // Only phi 1 and 3 get here: W, about 0.003 days or 4.4 minutes, delays the first quarter
        // and advances the last.
        JDE += phi == 1 ? W : -W;
    }
    for (size_t i = 0; i < sizeof k_Planetary / sizeof k_Planetary[0]; ++i) {
        const Planetary& arg = k_Planetary[i];
        const double dDegrees = arg.dBase + arg.dRate * k - (i == 0 ? 0.009173 * T2 : 0.0);
        JDE += arg.dCoefficient * std::sin(ToRad(dDegrees));
    }
    return JDE;
}

// Lunation 0 with phi 2 gives k = 0.5, the full moon half a month after the new moon of January
// 2000.
double MoonPhaseByLunation(int lun, int phi) { return CalcMoonPhase(lun + phi / 4.0, phi); }

// Reads the fields as a Gregorian UT date. For noon on 1 January 2000, Y = 1999, M = 13, A = 19
// and B = -13, so 2452653 + 428 + 1.5 - 13 - 1524.5 = 2451545.0.
double DatetoJD(const struct tm* event_date)
{
    int Y = event_date->tm_year + 1900;
    int M = event_date->tm_mon + 1;
    const double D =
        event_date->tm_mday + event_date->tm_hour / 24.0 + event_date->tm_min / 1440.0 + event_date->tm_sec / 86400.0;
    // January and February count as months 13 and 14 of the year before, which puts the leap day
    // at the end of the counted year.
    if (M <= 2) {
        Y -= 1;
        M += 12;
    }
    const int A = Y / 100;
    const int B = 2 - A + A / 4;
    return std::trunc(365.25 * (Y + 4716)) + std::trunc(30.6001 * (M + 1)) + D + B - 1524.5;
}

// Fills event_date in UT and returns the same instant as seconds since 1970. For 2451545.0, alpha
// = 15, B = 2453082, C = 6715, E = 14 and dDay = 1.5: noon on 1 January 2000.
long JDtoDate(double jd, struct tm* event_date)
{
    // Julian days begin at noon; the added half day makes Z change at midnight and F the fraction
    // of the civil day.
    const long Z = static_cast<long>(jd + 0.5);
    const double F = jd + 0.5 - Z;
    long A = Z;
    // Later day numbers are Gregorian, from 15 October 1582; earlier ones skip the century
    // correction and come out in the Julian calendar.
    if (Z > 2299160L) {
        const long alpha = static_cast<long>((Z - 1867216.25) / 36524.25);
        A = Z + 1 + alpha - alpha / 4;
    }
    const long B = A + 1524;
    const long C = static_cast<long>((B - 122.1) / 365.25);
    const long D = static_cast<long>(365.25 * C);
    const long E = static_cast<long>((B - D) / 30.6001);
    const double dDay = B - D - static_cast<long>(30.6001 * E) + F;
    std::memset(event_date, 0, sizeof *event_date);
    // E runs from 4 for March to 15 for February, mapped here to the zero-based tm_mon.
    event_date->tm_mon = static_cast<int>(E > 13 ? E - 14 : E - 2);
    event_date->tm_year = static_cast<int>(event_date->tm_mon <= 1 ? C - 6615 : C - 6616);
    event_date->tm_mday = static_cast<int>(dDay);
    const double dHours = 24.0 * (dDay - std::trunc(dDay));
    event_date->tm_hour = static_cast<int>(dHours);
    const double dMinutes = 60.0 * (dHours - std::trunc(dHours));
    event_date->tm_min = static_cast<int>(dMinutes);
    // Fractions of a second are cut off, so the result can lie up to a second before jd.
    event_date->tm_sec = static_cast<int>(60.0 * (dMinutes - std::trunc(dMinutes)));
    // The fields are UT: normalised as UT, whatever the process's zone.
    return static_cast<long>(::timegm(event_date));
}

// Keeps the first four phases not earlier than the given date, so callers must offer them in time
// order. Returns 1 once four are held; further calls then store nothing.
int ObtainCurrent4Phases(CurrentPhases& phases, double dTodaysJulianDate, int phase, const struct tm& PhaseTime)
{
    if (phases.m_iPhaseCnt >= 4)
        return 1;
    if (DatetoJD(&PhaseTime) - dTodaysJulianDate >= 0.0) {
        phases.m_stPhaseDates[phases.m_iPhaseCnt] = PhaseTime;
        phases.m_iPhases[phases.m_iPhaseCnt] = phase;
        ++phases.m_iPhaseCnt;
    }
    return phases.m_iPhaseCnt == 4 ? 1 : 0;
}

int CalcPhases(double dTodaysJulianDate, CurrentPhases& phases)
{
    phases = CurrentPhases();
    // Lunations before the one preceding the present are wholly past (a true
    // phase lies within a day of its mean phase): the search starts there.
    const double dStart = std::floor((dTodaysJulianDate - k_dMeanNewMoon0) / k_dSynodicMonth) - 1.0 + k_iLunationOffset;
    // Clamped as a double, so a remote date cannot overflow the int. For 2451545.0 the start is
    // 951; a date past the table gives 1422 and the loop does not run.
    const int iFirst = static_cast<int>(
        std::clamp(dStart, static_cast<double>(k_iFirstLunation), static_cast<double>(k_iLastLunation + 1)));
    for (int lun = iFirst; lun <= k_iLastLunation; ++lun) {
        for (int phi = 0; phi <= 3; ++phi) {
            struct tm event_date;
            JDtoDate(MoonPhaseByLunation(lun - k_iLunationOffset, phi), &event_date);
            if (ObtainCurrent4Phases(phases, dTodaysJulianDate, phi, event_date) == 1) {
                // The lunation of the fourth phase, not the first: when the list starts with the
                // full moon of 960, its fourth entry is the first quarter of 961, and 961 is
                // stored.
                phases.m_iLunationNum = lun;
                return 1;
            }
        }
    }
    std::printf(
        "----------------------------------------------------------\n"
        "Moon::CalcPhases(): WARNING: Not all/No phases calculated.\n"
        "----------------------------------------------------------\n");
    // phases may still hold up to three entries here; m_iPhaseCnt tells how many.
    return 0;
}

}  // namespace vek::sunmoon
