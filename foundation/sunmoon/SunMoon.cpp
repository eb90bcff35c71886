/*
 * Finds when the sun or moon crosses a standard altitude within 24 hours of a starting modified
 * Julian date, and converts between that day count and calendar dates. SearchRiseSet wraps
 * FindRiseSet with printed messages. FindRiseSet takes hourly samples from SinAlt, which combines
 * a position from CalcSun or CalcMoon with the sidereal time from Lmst, and passes them in threes
 * to QuadRoot to locate the crossings. Positions take time in Julian centuries from J2000, and
 * longitudes count positive to the west. Nothing is kept between calls; results come back through
 * reference parameters.
 */
#include "foundation/sunmoon/SunMoon.h"

#include <cmath>
#include <cstdio>

namespace vek::sunmoon {

namespace {

// Standard altitudes: the sun's upper limb with refraction, the moon's centre
// with parallax and refraction, and nautical twilight.
constexpr double k_dSunHorizon = -0.8333333134651184;
// Eight arc minutes above the horizon: the moon's parallax outweighs the refraction that puts the
// sun's value below zero.
constexpr double k_dMoonHorizon = 0.13333334028720856;
constexpr double k_dTwilightHorizon = -12.0;

constexpr double k_dArcSecondsPerCircle = 1296000.0;
constexpr double k_dMjdJ2000 = 51544.5;
constexpr double k_dDaysPerCentury = 36525.0;

// Right ascension (hours) and declination (degrees) of the equatorial unit
// vector (x, y, z); P2 is the routine's own 2 pi.
void RaDecOf(double x, double y, double z, double dP2, double& ra, double& dec)
{
    const double rho = std::sqrt(1.0 - z * z);
    dec = (360.0 / dP2) * std::atan(z / rho);
    // The half-angle form covers the whole circle without a quadrant test, giving -12 to 12 hours.
    // For (0, -1, 0) the arctangent is -45 degrees, so ra is -6 and becomes 18.
    ra = (48.0 / dP2) * std::atan(y / (x + rho));
    if (ra < 0.0)
        ra += 24.0;
}

}  // namespace

double Sin(double dDegrees) { return std::sin(dDegrees * k_dRad); }

double Cos(double dDegrees) { return std::cos(dDegrees * k_dRad); }

// Counts the fraction up from the next lower whole number, so -0.25 gives 0.75 and negative angles
// wrap into one turn.
double Frac(double dX)
{
    dX -= std::trunc(dX);
    if (dX < 0.0)
        dX += 1.0;
    return dX;
}

// Low-precision solar position: mean anomaly m, then the equation of centre dl in arc seconds,
// then the ecliptic longitude l. The sun's latitude is taken as zero, so one rotation by the
// obliquity gives the equatorial vector.
void CalcSun(double t, double& ra, double& dec)
{
    constexpr double P2 = 6.2831854820251465;
    constexpr double COSEPS = 0.9174799919128418;
    constexpr double SINEPS = 0.39778000116348267;
    constexpr double L0 = 0.7859452962875366;
    constexpr double S1 = 6191.2001953125;
    const double m = P2 * Frac(0.993133 + 99.997361 * t);
    const double dl = 6893.0 * std::sin(m) + 72.0 * std::sin(2.0 * m);
    const double l = P2 * Frac(L0 + m / P2 + (S1 * t + dl) / k_dArcSecondsPerCircle);
    const double sl = std::sin(l);
    RaDecOf(std::cos(l), COSEPS * sl, SINEPS * sl, P2, ra, dec);
}

void CalcMoon(double t, double& ra, double& dec)
{
    constexpr double P2 = 6.283185307;
    constexpr double ARC = 206264.8062;
    constexpr double COSEPS = 0.91748;
    constexpr double SINEPS = 0.39778;
    // l0 stays in revolutions because dl is added to it as a fraction of a circle below; the four
    // arguments after it are in radians.
    const double l0 = Frac(0.606433 + 1336.855225 * t);
    const double l = P2 * Frac(0.374897 + 1325.55241 * t);
    const double ls = P2 * Frac(0.993133 + 99.997361 * t);
    const double d = P2 * Frac(0.827361 + 1236.853086 * t);
    const double f = P2 * Frac(0.259086 + 1342.227825 * t);
    // Perturbations of the longitude in arc seconds, hence the division by ARC where radians are
    // needed.
    const double dl = 22640 * std::sin(l) - 4586 * std::sin(l - 2 * d) + 2370 * std::sin(2 * d) +
                      769 * std::sin(2 * l) - 668 * std::sin(ls) - 412 * std::sin(2 * f) -
                      212 * std::sin(2 * l - 2 * d) - 206 * std::sin(l + ls - 2 * d) + 192 * std::sin(l + 2 * d) -
                      165 * std::sin(ls - 2 * d) - 125 * std::sin(d) - 110 * std::sin(l + ls) + 148 * std::sin(l - ls) -
                      55 * std::sin(2 * f - 2 * d);
    const double s = f + (dl + 412 * std::sin(2 * f) + 541 * std::sin(ls)) / ARC;
    const double h = f - 2 * d;
    const double n = -526 * std::sin(h) + 44 * std::sin(l + h) - 31 * std::sin(h - l) - 23 * std::sin(ls + h) +
                     11 * std::sin(h - ls) - 25 * std::sin(f - 2 * l) + 21 * std::sin(f - l);
    const double l_moon = P2 * Frac(l0 + dl / k_dArcSecondsPerCircle);
    const double b_moon = (18520.0 * std::sin(s) + n) / ARC;
    const double cb = std::cos(b_moon);
    const double x = cb * std::cos(l_moon);
    const double v = cb * std::sin(l_moon);
    const double w = std::sin(b_moon);
    RaDecOf(x, COSEPS * v - SINEPS * w, SINEPS * v + COSEPS * w, P2, ra, dec);
}

// Local mean sidereal time in hours. Sidereal time at 0h UT is advanced by slightly more than one
// hour per hour of UT, then lambda / 15 is taken off for a western longitude, and Frac wraps the
// result into one day.
double Lmst(double mjd, double lambda)
{
    constexpr double G0 = 6.69737434387207;
    constexpr double G1 = 1.0027378797531128;
    constexpr double G2 = 8640185.0;
    constexpr double G3 = 0.09310399740934372;
    const double mjd0 = std::trunc(mjd);
    const double ut = (mjd - mjd0) * 24.0;
    const double t = (mjd0 - k_dMjdJ2000) / k_dDaysPerCentury;
    const double gmst = G0 + G1 * ut + (G2 + (G3 - 6.2e-6 * t) * t) * t / 3600.0;
    return 24.0 * Frac((gmst - lambda / 15.0) / 24.0);
}

// Fits a parabola through the values at -1, 0 and 1; (xe, ye) is its vertex and nz the number of
// roots within that span. Values -1, 0, 3 give a = 1, b = 2 and roots -2 and 0, so nz = 1.
void QuadRoot(double y_minus, double y_0, double y_plus, double& xe, double& ye, double& zero1, double& zero2, int& nz)
{
    nz = 0;
    zero1 = zero2 = 0.0;
    const double a = 0.5 * (y_minus + y_plus) - y_0;
    const double b = 0.5 * (y_plus - y_minus);
    const double c = y_0;
    xe = -b / (2.0 * a);
    ye = (a * xe + b) * xe + c;
    const double dis = b * b - 4.0 * a * c;
    // Without a real root nz and both zeros stay 0, while the vertex is already set.
    if (dis < 0.0)
        return;
    const double dx = 0.5 * std::sqrt(dis) / std::fabs(a);
    zero1 = xe - dx;
    zero2 = xe + dx;
    if (std::fabs(zero1) <= 1.0)
        ++nz;
    if (std::fabs(zero2) <= 1.0)
        ++nz;
    // With a single root in range the caller reads zero1, so the later root is moved there when
    // the earlier one lies before the span.
    if (zero1 < -1.0)
        zero1 = zero2;
}

// Sine of the altitude, compared directly with HorizonSine's value. Any selector but the moon's
// uses the sun, which is how twilight works. cphi and sphi belong to the latitude and are computed
// once by the caller.
double SinAlt(int iWhich, double mjd0, double hour, double lambda, double cphi, double sphi)
{
    const double mjd = mjd0 + hour / 24.0;
    const double t = (mjd - k_dMjdJ2000) / k_dDaysPerCentury;
    double ra = 0.0;
    double dec = 0.0;
    if (iWhich == k_iMoonEvent)
        CalcMoon(t, ra, dec);
    else
        CalcSun(t, ra, dec);
    const double tau = 15.0 * (Lmst(mjd, lambda) - ra);
    return sphi * Sin(dec) + cphi * Cos(dec) * Cos(tau);
}

// Returns a modified Julian date, not a full one. Noon on 1 January 2000 gives Y = 1999, M = 13
// and b = 484, hence 51544.5.
double CalcJulianDate(int m, int d, int y, int h, int min, int s)
{
    constexpr double K = 30.600099563598633;
    // One negative part makes the whole time negative: 0 hours and -30 minutes is half an hour
    // before midnight.
    const double sign = (h < 0 || min < 0 || s < 0) ? -1.0 : 1.0;
    const int Y = m <= 2 ? y - 1 : y;
    const int M = m <= 2 ? m + 12 : m;
    long b = 0;
    // Up to 4 October 1582 the Julian leap rule holds. For Y = 1582 the branches give 393 and 383,
    // the ten days dropped by the reform.
    if (10000L * y + 100L * m + d <= 15821004L)
        b = (Y + 4716) / 4 - 1181;
    else
        b = Y / 400 - Y / 100 + Y / 4;
    const double dTime = (std::abs(h) + std::abs(min) / 60.0 + std::abs(s) / 3600.0) / 24.0;
    return 365.0 * Y - 679004.0 + static_cast<double>(b) + std::trunc(K * (M + 1)) + d + sign * dTime;
}

// Reverses CalcJulianDate, with the time as decimal hours. For 51544.5, c = 2453082, dd = 6715, e
// = 2452653 and f = 14, which gives day 1, month 1, year 2000 and hour 12.
void CalcDate(double mjd, int& day, int& month, int& year, double& hour)
{
    const long a = static_cast<long>(mjd + 2400000.5 + 0.5);
    long c = 0;
    if (a < 2299161L) {
        c = a + 1524;
    } else {
        const long b = static_cast<long>((a - 1867216.25) / 36524.25);
        c = a + b - b / 4 + 1525;
    }
    const long dd = static_cast<long>((c - 122.1) / 365.25);
    const long e = 365 * dd + dd / 4;
    const long f = static_cast<long>((c - e) / 30.6001);
    day = static_cast<int>(static_cast<long>(c - e + 0.5) - static_cast<long>(30.6001 * f));
    month = static_cast<int>(f - 1 - 12 * (f / 14));
    // The integer quotient is 0 for January and February and 1 from March on, because the counted
    // year starts in March.
    year = static_cast<int>(dd - 4715 - (7 + month) / 10);
    hour = 24.0 * (mjd + 2400000.5 + 0.5 - a);
}

bool HorizonSine(int iWhich, double& dSinH0)
{
    switch (iWhich) {
    case k_iSunEvent: dSinH0 = Sin(k_dSunHorizon); return true;
    case k_iMoonEvent: dSinH0 = Sin(k_dMoonHorizon); return true;
    case k_iTwilightEvent: dSinH0 = Sin(k_dTwilightHorizon); return true;
    default: return false;
    }
}

// dRise and dSet are hours after dStart and count only when bRise or bSet is true. Returns false
// just for an unknown selector, leaving found untouched.
bool FindRiseSet(int iWhich, double dStart, double dLambda, double dPhi, RiseSet& found)
{
    double sinh0 = 0.0;
    if (!HorizonSine(iWhich, sinh0))
        return false;
    found = RiseSet();
    const double sphi = Sin(dPhi);
    const double cphi = Cos(dPhi);
    // Middle of a two-hour window, so QuadRoot's offsets of -1 to 1 are hours.
    double hour = 1.0;
    double y_minus = SinAlt(iWhich, dStart, hour - 1.0, dLambda, cphi, sphi) - sinh0;
    found.bAboveAtStart = y_minus > 0.0;
    do {
        const double y_0 = SinAlt(iWhich, dStart, hour, dLambda, cphi, sphi) - sinh0;
        const double y_plus = SinAlt(iWhich, dStart, hour + 1.0, dLambda, cphi, sphi) - sinh0;
        double xe = 0.0;
        double ye = 0.0;
        double zero1 = 0.0;
        double zero2 = 0.0;
        int nz = 0;
        QuadRoot(y_minus, y_0, y_plus, xe, ye, zero1, zero2, nz);
        if (nz == 1) {
            if (y_minus < 0.0) {
                found.dRise = hour + zero1;
                found.bRise = true;
            } else {
                found.dSet = hour + zero1;
                found.bSet = true;
            }
        } else if (nz == 2) {
            // A vertex below zero means the body sets at the first root and rises again at the
            // second; otherwise it rises first.
            found.dRise = hour + (ye < 0.0 ? zero2 : zero1);
            found.dSet = hour + (ye < 0.0 ? zero1 : zero2);
            found.bRise = found.bSet = true;
        }
        // Neighbouring windows share an end point, which saves one position calculation per pass.
        y_minus = y_plus;
        // The middles run 1, 3, up to 23; reaching 25 ends the search after twelve windows.
        hour += 2.0;
    } while (static_cast<int>(hour) != 25 && !(found.bRise && found.bSet));
    return true;
}

// A body that stays up or down all day still returns true, so callers must check bRise and bSet.
bool SearchRiseSet(int iWhich, double dStart, double dLambda, double dPhi, RiseSet& found)
{
    if (!FindRiseSet(iWhich, dStart, dLambda, dPhi, found)) {
        std::printf("Astro::GetRiseSet(): Bad first parameter, calculation aborted.\n");
        return false;
    }
    const char* pszBody = iWhich == k_iSunEvent ? "Astro: Sun " : "Astro: Moon ";
    if (!found.bRise && !found.bSet) {
        std::printf("%s%s", pszBody, found.bAboveAtStart ? "always shining \n" : "always Invisible \n");
        return true;
    }
    if (!found.bRise)
        std::printf("%srise not calculated.\n", pszBody);
    if (!found.bSet)
        std::printf("%sset not calculated. \n", pszBody);
    return true;
}

}  // namespace vek::sunmoon
