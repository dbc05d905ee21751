// Psychrometrics of moist air at the total pressure AirPressure [hPa].
//
// Sections: saturation vapour pressure · moist-air properties · dew point ·
// temperature at an enthalpy · pressure, wet bulb and specific volume · IP units
//
// Every expression is evaluated in the order written below; the chart's pixel
// positions depend on the last bits of these results, so do not regroup terms,
// fold the run-time powers of ten into literals or replace running sums.
#include "psychro/psychro.h"

#include <cmath>

#include "state/state.h"

// ---- Saturation vapour pressure --------------------------------------------------

// Vapour pressure [hPa] at t [°C] and rh [%] by the formula CMain selects.
double VaporPressure(double t, double rh)
{
    switch (CurrentFormula()) {
    case 0: return VaporPressureTetens(t, rh);
    case 1: return VaporPressureWagner(t, rh);
    case 2: return VaporPressureGoffGratch(t, rh);
    case 3: return VaporPressureWexlerHyland(t, rh);
    default: return -1.0;
    }
}

// Tetens' formula [hPa]; exactly 6.1078 hPa at 0 °C and 100 %.
double VaporPressureTetens(double t, double rh)
{
    double exponent = 7.5 * t / (t + 237.3);
    double pws = 6.1078 * pow(10.0, exponent); // hPa
    return pws * rh / 100.0;
}

// Wagner's equation with exponents 1, 1.5, 3, 6 and Tc = 647.3 K, pc = 221200 hPa.
double VaporPressureWagner(double t, double rh)
{
    double T = t + 273.15; // K
    double tau = 1.0 - T / 647.3;
    double s = 1.45838 * pow(tau, 1.5) - 7.76451 * tau - 2.7758 * pow(tau, 3.0)
               - 1.23303 * pow(tau, 6.0);
    double pws = 221200.0 * exp(s / (1.0 - tau)); // hPa
    return pws * rh / 100.0;
}

// Goff-Gratch equation over water, steam point Ts = 373.16 K.
double VaporPressureGoffGratch(double t, double rh)
{
    double T = t + 273.15; // K
    double ts = 373.16;    // K
    double a = pow(10.0, 11.344 * (1.0 - T / ts)) - 1.0;
    double b = pow(10.0, -3.49149 * (ts / T - 1.0)) - 1.0;
    double l = 5.02808 * log10(ts / T) - 7.90298 * (ts / T - 1.0)
               - 1.3816 * pow(10.0, -7.0) * a + 8.1328 * pow(10.0, -3.0) * b
               + log10(1013.246);
    double pws = pow(10.0, l); // hPa
    return pws * rh / 100.0;
}

// Hyland-Wexler equation over water; the equation itself yields pascals.
double VaporPressureWexlerHyland(double t, double rh)
{
    double T = t + 273.15; // K
    double lnPa = (-5800.2206 / T + 1.3914993 - 0.048640239 * T
                   + 0.41764768 * pow(10.0, -4.0) * pow(T, 2.0))
                  + (-0.14452093 * pow(10.0, -7.0) * pow(T, 3.0));
    lnPa = lnPa + 6.5459673 * log(T);
    double pws = exp(lnPa) / 100.0; // hPa
    return pws * rh / 100.0;
}

// ---- Moist-air properties ----------------------------------------------------------

// Humidity ratio [kg/kg(DA)] of vapour pressure pw [hPa]. At the default
// pressure AirPressure holds exactly 1013.25, so this is the same expression,
// bit for bit, as with the literal.
double HumidityRatio(double pw)
{
    return 0.62198 * pw / (AirPressure - pw);
}

// Vapour pressure [hPa] of humidity ratio x [kg/kg(DA)].
double VaporPressureFromHumidityRatio(double x)
{
    return AirPressure * x / (x + 0.62198);
}

// Saturation humidity ratio [kg/kg(DA)] at t [°C].
double SaturationHumidityRatio(double t)
{
    return HumidityRatio(VaporPressure(t, 100.0));
}

// Specific enthalpy [kJ/kg(DA)] at t [°C] and x [kg/kg(DA)].
double Enthalpy(double t, double x)
{
    return (t * 1.805 + 2501.0) * x + t * 1.006;
}

// Humidity ratio [kg/kg(DA)] of the constant-enthalpy line h [kJ/kg(DA)] at t [°C].
double HumidityRatioFromEnthalpy(double t, double h)
{
    return (h - 1.006 * t) / (1.805 * t + 2501.0);
}

// ---- Dew point -----------------------------------------------------------------------

// Dew point [°C] of humidity ratio x [kg/kg(DA)]. Tetens has a closed form
// (with 237.5, not the 237.3 of VaporPressureTetens); the other formulas use a
// decimal step search between -30 °C and about 51.1 °C, good to about 0.1 °C.
double DewPoint(double x)
{
    if (CurrentFormula() == 0) {
        double pw = VaporPressureFromHumidityRatio(x); // hPa
        return 237.5 * log10(pw / 6.1078) / (7.5 + log10(6.1078 / pw));
    }
    // An unknown humidity ratio has no dew point; without this the search
    // below would walk to a plausible-looking 49.9 °C.
    if (std::isnan(x))
        return x;

    double b = 50.0; // °C, whole degrees: -31 is never evaluated
    while (SaturationHumidityRatio(b) > x) {
        b = b - 1.0;
        if (static_cast<int>(b) < -30)
            return -30.0;
    }
    for (int i = 0; i <= 6; i++) {
        b = b + pow(10.0, -i);
        double d = pow(10.0, -(i + 1)); // °C
        for (int k = 0; k < 11; k++) {
            double g = b - d;
            if (SaturationHumidityRatio(g) <= x)
                break;
            b = g;
        }
    }
    return b - 0.5 * pow(10.0, -8.0);
}

// ---- Temperature at an enthalpy ---------------------------------------------------

// Longest coarse walk, in whole degrees. Every start value from about -949 °C up
// reaches the 50 °C cap within it; it only bounds absurd enthalpies, whose start
// lies so low (or is so large that c + 1 == c) that the walk would never end.
static const int MAX_COARSE_STEPS = 1000;

// Temperature [°C] where the rh [%] curve meets the enthalpy line h [kJ/kg(DA)],
// searched upward from an estimate and capped at 50 °C.
double TemperatureAtEnthalpy(double h, double rh)
{
    if (std::isnan(h) || std::isnan(rh))
        return h + rh; // NaN: with no curve or line there is no crossing

    double c = h * 0.3230769230769231 - 9.0; // °C, 21/65 of h less 9
    int steps = 0;
    while (HumidityRatioFromEnthalpy(c, h) > HumidityRatio(VaporPressure(c, rh))) {
        c = c + 1.0;
        // trunc rather than a cast to int: c may lie far outside int's range
        if (std::trunc(c) > 50.0 || ++steps >= MAX_COARSE_STEPS)
            return 50.0;
    }
    for (int i = 0; i <= 5; i++) {
        c = c - pow(10.0, -i);
        for (int k = 0; k < 11; k++) {
            if (HumidityRatio(VaporPressure(c, rh)) >= HumidityRatioFromEnthalpy(c, h))
                break;
            c = c + pow(10.0, -(i + 1));
        }
    }
    return c - 0.5 * pow(10.0, -7.0);
}

// ---- Pressure, wet bulb and specific volume ----------------------------------------

// Pressure [hPa] of the standard atmosphere at altitude h [m].
double StandardAtmospherePressure(double h)
{
    return 1013.25 * pow(1.0 - 2.25577e-5 * h, 5.2559);
}

// ASHRAE Handbook Fundamentals (2017) ch. 1, eq. 33 (a wet wick); Ws* is the
// saturation humidity ratio at twb by the chosen formula at AirPressure. The
// chart's saturation is over water at every temperature, so eq. 33 holds below
// 0 °C too (supercooled water): the Handbook's eq. 35 for ice would need the
// pressure over ice and would break the lines at 0 °C.
double HumidityRatioFromWetBulb(double t, double twb)
{
    const double ws = SaturationHumidityRatio(twb); // kg/kg(DA)
    return ((2501.0 - 2.326 * twb) * ws - 1.006 * (t - twb)) / (2501.0 + 1.86 * t - 4.186 * twb);
}

// The humidity ratio of the psychrometric equation rises with twb, so the
// root lies between a far-off lower bound (W < 0 there) and t itself.
double WetBulb(double t, double x)
{
    if (std::isnan(t) || std::isnan(x))
        return t + x;
    if (x >= SaturationHumidityRatio(t))
        return t;
    double lo = t - 100.0; // °C
    double hi = t;         // °C
    for (int i = 0; i < 200 && hi - lo > 1e-9; i++) {
        const double mid = 0.5 * (lo + hi);
        if (HumidityRatioFromWetBulb(t, mid) > x)
            hi = mid;
        else
            lo = mid;
    }
    return 0.5 * (lo + hi);
}

// ASHRAE Handbook Fundamentals (2017) ch. 1, eq. 26, with p in kPa.
double SpecificVolume(double t, double x)
{
    return 0.287042 * (t + 273.15) * (1.0 + 1.607858 * x) / (AirPressure / 10.0);
}

double HumidityRatioFromVolume(double t, double v)
{
    return (v * (AirPressure / 10.0) / (0.287042 * (t + 273.15)) - 1.0) / 1.607858;
}

// ---- IP units --------------------------------------------------------------------------

double FahrenheitFromCelsius(double t)
{
    return t * 1.8 + 32.0;
}

double CelsiusFromFahrenheit(double f)
{
    return (f - 32.0) / 1.8;
}

double EnthalpyIP(double tF, double w)
{
    return 0.240 * tF + w * (1061.0 + 0.444 * tF);
}

double HumidityRatioFromEnthalpyIP(double tF, double hB)
{
    return (hB - 0.240 * tF) / (1061.0 + 0.444 * tF);
}

double CubicFeetPerPound(double v)
{
    return v * 16.018463; // (ft3/lb) per (m3/kg)
}

double PoundsPerSquareInch(double p)
{
    return p / 68.947573; // hPa per psi
}
