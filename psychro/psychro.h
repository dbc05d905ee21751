// Psychrometrics of moist air at the total pressure AirPressure (1013.25 hPa
// unless [chart] says otherwise): saturation vapour pressure by four formulas,
// humidity ratio, enthalpy, dew point, wet bulb, specific volume and the
// inverse solvers. Pure functions; those that depend on the formula read
// the formula in force on the calling thread (CurrentFormula: pMain->Formula
// unless a worker set its own), those that depend on the pressure read AirPressure.
#pragma once

// Vapour pressure [hPa] at t [°C] and rh [%] by the formula CMain selects;
// -1.0 when Formula is not 0..3.
double VaporPressure(double t, double rh);
// Tetens' formula [hPa].
double VaporPressureTetens(double t, double rh);
// Wagner's equation [hPa].
double VaporPressureWagner(double t, double rh);
// Goff-Gratch equation over water [hPa].
double VaporPressureGoffGratch(double t, double rh);
// Hyland-Wexler equation over water [hPa].
double VaporPressureWexlerHyland(double t, double rh);

// Humidity ratio [kg/kg(DA)] of vapour pressure pw [hPa].
double HumidityRatio(double pw);
// Vapour pressure [hPa] of humidity ratio x [kg/kg(DA)].
double VaporPressureFromHumidityRatio(double x);
// Saturation humidity ratio [kg/kg(DA)] at t [°C].
double SaturationHumidityRatio(double t);
// Specific enthalpy [kJ/kg(DA)] at t [°C] and x [kg/kg(DA)].
double Enthalpy(double t, double x);
// Humidity ratio [kg/kg(DA)] of the constant-enthalpy line h [kJ/kg(DA)] at t [°C].
double HumidityRatioFromEnthalpy(double t, double h);
// Dew point [°C] of humidity ratio x [kg/kg(DA)].
double DewPoint(double x);
// Temperature [°C] where the rh [%] curve meets the enthalpy line h [kJ/kg(DA)].
double TemperatureAtEnthalpy(double h, double rh);

// ---- Pressure, wet bulb and specific volume ----------------------------------------

// Pressure [hPa] of the standard atmosphere at altitude h [m]:
// 1013.25 (1 - 2.25577e-5 h)^5.2559.
double StandardAtmospherePressure(double h);
// Humidity ratio [kg/kg(DA)] of air at t [°C] whose thermodynamic wet bulb is
// twb [°C] (the psychrometric equation, ASHRAE Handbook Fundamentals ch. 1).
double HumidityRatioFromWetBulb(double t, double twb);
// Thermodynamic wet bulb [°C] of air at t [°C] and x [kg/kg(DA)], the
// psychrometric equation solved by bisection to 1e-9 °C; t itself at or above
// saturation, NaN for NaN input.
double WetBulb(double t, double x);
// Specific volume [m3/kg(DA)] of air at t [°C] and x [kg/kg(DA)].
double SpecificVolume(double t, double x);
// Humidity ratio [kg/kg(DA)] at t [°C] on the constant-volume line v [m3/kg(DA)].
double HumidityRatioFromVolume(double t, double v);

// ---- IP units --------------------------------------------------------------------------
// The chart keeps its values in SI; these give the IP figures it shows.

// °F of t [°C], and back.
double FahrenheitFromCelsius(double t);
double CelsiusFromFahrenheit(double f);
// Specific enthalpy [Btu/lb(DA)] at tF [°F] and W [lb/lb(DA)] (Handbook IP eq. 32;
// zero for dry air at 0 °F).
double EnthalpyIP(double tF, double w);
// Humidity ratio [lb/lb(DA)] of the constant-enthalpy line hB [Btu/lb(DA)] at tF [°F].
double HumidityRatioFromEnthalpyIP(double tF, double hB);
// ft3/lb of m3/kg.
double CubicFeetPerPound(double v);
// psia of p [hPa].
double PoundsPerSquareInch(double p);
