// The sun and moon arithmetic of the unit's almanacs, shared by the engine's
// almanac and moon-phase writers and the display-engine controller's:
// - the low-precision method of Montenbruck and Pfleger: solar and lunar
//   positions, local mean sidereal time, Modified Julian Dates and the rise
//   and set search by quadratic interpolation over steps of two hours;
// - the instants of the principal moon phases after Meeus (Astronomical
//   Algorithms, first edition): mean phases with their periodic and
//   planetary corrections, and the search for the next four phases.
// Several constants are the published values rounded to single precision;
// the almanac texts the unit shows were made with exactly these values.
// Nothing here reads records or depends on the process's time zone.
#pragma once

#include <ctime>

namespace vek::sunmoon {

// Bodies and altitudes of the rise and set search.
enum Event { k_iSunEvent = 0, k_iMoonEvent = 1, k_iTwilightEvent = 2 };

// Degrees to radians as single precision holds pi/180.
inline constexpr double k_dRad = 0.01745329238474369;

double Sin(double dDegrees);
double Cos(double dDegrees);
// Fractional part in [0, 1).
double Frac(double dX);

// Right ascension (hours) and declination (degrees) at t Julian centuries
// since J2000.
void CalcSun(double t, double& ra, double& dec);
void CalcMoon(double t, double& ra, double& dec);

// Local mean sidereal time in hours; lambda in degrees, west positive.
double Lmst(double mjd, double lambda);

// Extremum (xe, ye) and the roots within [-1, 1] (nz of them) of the parabola
// through (-1, y_minus), (0, y_0) and (1, y_plus).
void QuadRoot(double y_minus, double y_0, double y_plus, double& xe, double& ye, double& zero1, double& zero2, int& nz);

// Sine of the altitude of the sun (iWhich 0 or 2) or moon (1) at mjd0 + hour/24.
double SinAlt(int iWhich, double mjd0, double hour, double lambda, double cphi, double sphi);

// Modified Julian Date of a calendar date and time (Julian calendar up to
// 4 October 1582), and its inverse.
double CalcJulianDate(int m, int d, int y, int h, int min, int s);
void CalcDate(double mjd, int& day, int& month, int& year, double& hour);

// What the rise and set search found in the 24 hours from its start.
struct RiseSet {
    bool bRise = false;
    bool bSet = false;
    double dRise = 0;  // hours after the start of the search
    double dSet = 0;
    bool bAboveAtStart = false;
};

// Searches the 24 hours from the MJD dStart for the rise and set of the body
// of iWhich: 0 the sun at -50 arc minutes, 1 the moon at +8 arc minutes, 2 the
// sun at -12 degrees; lambda is the longitude, west positive, phi the
// latitude, in degrees. Prints which events were not found ("Astro: Sun
// always shining", "... rise not calculated." and the like). An unknown body
// prints "Astro::GetRiseSet(): Bad first parameter, calculation aborted."
// and returns false.
bool SearchRiseSet(int iWhich, double dStart, double dLambda, double dPhi, RiseSet& found);
// The same search without a word on the console: false for an unknown body.
bool FindRiseSet(int iWhich, double dStart, double dLambda, double dPhi, RiseSet& found);

// The sine of the standard altitude of the body of iWhich; false when unknown.
bool HorizonSine(int iWhich, double& dSinH0);

// The angle reduced modulo 360 degrees, in radians.
double ToRad(double dDegrees);

// Julian ephemeris date of the phase phi (0 new, 1 first quarter, 2 full,
// 3 last quarter) of lunation k (0 = the new moon of 6 January 2000, plus
// 0.25 per quarter). A phase above 3 is a programming error: it prints "The
// Moon has exploded!" on standard error and ends the process with status 1.
double CalcMoonPhase(double k, int phi);
// CalcMoonPhase(lun + phi/4, phi).
double MoonPhaseByLunation(int lun, int phi);

// Julian date of the broken-down time's fields, read as UT.
double DatetoJD(const struct tm* event_date);
// Fills event_date with the UT calendar date and clock time of a Julian date
// (the seconds cut, not rounded), normalised as UT; returns its instant.
long JDtoDate(double jd, struct tm* event_date);

// The next four principal phases, in time order.
struct CurrentPhases {
    int m_iPhaseCnt = 0;
    int m_iLunationNum = 0;  // search counter, 953 above the published lunation
    int m_iPhases[4] = {0, 0, 0, 0};
    struct tm m_stPhaseDates[4] = {};  // UT
};

// Keeps a phase whose Julian date is not before dTodaysJulianDate; 1 when
// that made the fourth.
int ObtainCurrent4Phases(CurrentPhases& phases, double dTodaysJulianDate, int phase, const struct tm& PhaseTime);

// Finds the four phases that follow the Julian date dTodaysJulianDate (a
// UT instant) among the lunations from late September 1995 to late November
// 2037: 1 when all four were found, else 0 after a warning on standard output.
int CalcPhases(double dTodaysJulianDate, CurrentPhases& phases);

}  // namespace vek::sunmoon
