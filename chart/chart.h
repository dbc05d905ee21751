// The psychrometric chart: geometry and panning, the background on
// ChartScreen, the cursor read-out and the sticky scale strips.
//
// Sections: surface maps · view and mouse · background geometry · drawing ·
// cursor read-out
#pragma once

// ---- Surface maps ------------------------------------------------------------
// Plot area x = 152 .. 1752 (-30 .. 50 °C, 20 px/°C), y = 1173 .. 173
// (0 .. 0.040 kg/kg(DA), 25 px per g/kg) on the 1904 x 1346 chart surface.

// Chart-surface maps (double precision; callers truncate toward zero).
double ChartXFromTemp(double t);      // °C -> chart pixels
double ChartYFromHumidity(double x);  // kg/kg(DA) -> chart pixels
double TempFromChartX(double X);      // chart pixels -> °C
double HumidityFromChartY(double Y);  // chart pixels -> kg/kg(DA)
// A chart coordinate as a pixel: truncation toward zero; values beyond the int
// range saturate and NaN gives 0, so a wild value never becomes undefined.
int TruncPixel(double v);

// ---- View and mouse ----------------------------------------------------------

// Reads the mouse and pans the view while the left button is held.
void PanByMouseDrag();
// Pans the view by the arrow keys, then clamps it.
void PanByKeys();
// Computes MouseGraphX / MouseGraphY from the mouse and the view.
void UpdateMouseGraph();

// ---- Background geometry (pure; the drawing uses exactly these) ---------------

constexpr int CHART_POLYLINE_MAX = 801;  // points: 800 segments of 0.1 °C

// Chart-pixel points of one drawn curve; a line joins each two neighbours.
struct CChartPolyline {
    int Count = 0;                   // 0 = nothing drawn
    int X[CHART_POLYLINE_MAX] = {};  // chart pixels
    int Y[CHART_POLYLINE_MAX] = {};  // chart pixels
};

// Start point of the enthalpy line h [kJ/kg(DA)] on the diagonal scale line:
// t0 [°C] and x0 [kg/kg(DA)].
void EnthalpyStartPoint(double h, double* t0, double* x0);
// The constant-enthalpy line h [kJ/kg(DA)] from its start point: to about 50 °C
// for multiples of 5, a 0.6 °C tick otherwise.
void EnthalpyLinePolyline(int h, CChartPolyline* out);
// The drawn part of the relative-humidity curve rh [%] (Formula-dependent).
void RhCurvePolyline(int rh, CChartPolyline* out);
// The constant wet-bulb line twb [°C]: from the saturation curve at twb
// towards higher temperatures in 0.5 °C steps, to 50 °C or down to x = 0.
void WetBulbLinePolyline(int twb, CChartPolyline* out);
void WetBulbLineOf(double twb, CChartPolyline* out);  // any twb [°C] (IP lines)
// The constant-volume line of vMilli thousandths of a m3/kg(DA): from x = 0 up
// in 0.0005 kg/kg(DA) steps to where it meets the saturation curve; nothing
// when it lies wholly left of -30 °C or right of 50 °C.
void VolumeLinePolyline(int vMilli, CChartPolyline* out);
void VolumeLineOf(double v, CChartPolyline* out);  // any v [m3/kg(DA)] (IP lines)
// IP: the constant-enthalpy line hB [Btu/lb(DA)] from the scale line, to
// 122 °F for multiples of 5, a 1 °F tick otherwise; and its number's centre.
void EnthalpyLineIP(int hB, CChartPolyline* out);
void EnthalpyNumberCentreIP(int hB, int* x, int* y);
// Hundredths of a m3/kg(DA) of the first and last volume lines the chart draws
// (those meeting x = 0 between -30 and 50 °C) at AirPressure.
void VolumeLineRange(int* first, int* last);
// Centre [chart pixels] of the number of enthalpy line h, 10 px above-left of the scale line.
void EnthalpyNumberCentre(int h, int* x, int* y);
// Centre [chart pixels] and angle [rad, clockwise] of a relative-humidity label
// where the rh [%] curve meets the enthalpy line h [kJ/kg(DA)].
void RhLabelPlacement(double h, double rh, int* x, int* y, double* angle);

// ---- Drawing -------------------------------------------------------------------

// Draws the whole chart onto ChartScreen (clears plot, region and save layers).
void DrawChartBackground();
// Copies the scale strips to the window edges when they are panned out of view.
void DrawStickyScales();

// ---- Cursor read-out -------------------------------------------------------------

// Computes the five cursor properties from MouseGraphX / MouseGraphY (seven
// with ReadoutMore: wet bulb and specific volume too).
void UpdateCursorProperties();
// Draws the five-line cursor read-out at the window's top left, then wet bulb
// and volume with ReadoutMore and the pressure when it is not 1013.25 hPa.
void DrawCursorReadout();
