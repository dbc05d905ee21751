// The psychrometric chart: geometry and panning, the background on
// ChartScreen, the cursor read-out and the sticky scale strips.
#pragma once

// Chart-surface maps (double precision; callers truncate toward zero).
double ChartXFromTemp(double t);      // °C -> chart pixels
double ChartYFromHumidity(double x);  // kg/kg(DA) -> chart pixels
double TempFromChartX(double X);      // chart pixels -> °C
double HumidityFromChartY(double Y);  // chart pixels -> kg/kg(DA)

// Reads the mouse and pans the view while the left button is held.
void PanByMouseDrag();
// Pans the view by the arrow keys, then clamps it.
void PanByKeys();
// Computes MouseGraphX / MouseGraphY from the mouse and the view.
void UpdateMouseGraph();
// Computes the five cursor properties from MouseGraphX / MouseGraphY.
void UpdateCursorProperties();
// Draws the whole chart onto ChartScreen (clears plot, region and save layers).
void DrawChartBackground();
// Draws the five-line cursor read-out at the window's top left.
void DrawCursorReadout();
// Copies the scale strips to the window edges when they are panned out of view.
void DrawStickyScales();
