// Psychrometrics of moist air at 1013.25 hPa: saturation vapour pressure by
// four formulas, humidity ratio, enthalpy, dew point and the inverse solvers.
// Pure functions; those that depend on the formula read pMain->Formula.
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
