// The chart background on ChartScreen: grid, enthalpy lines and their scale,
// relative-humidity curves, margins and frame, numbers, titles and labels.
//
// Sections: geometry · text images · grid · enthalpy lines · humidity curves ·
// wet-bulb and volume lines · scales and titles · enthalpy scale · humidity
// labels · DrawChartBackground
//
// Temperatures along curves advance by running sums of 0.1 and every pixel is
// truncated toward zero: together these fix the pixel each point lands on.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "state/state.h"
#include "chart/chart.h"
#include "platform/kit.h"
#include "psychro/psychro.h"
#include "platform/lang.h"

// Slope factor of the enthalpy scale line: 21/65 °C per kJ/kg(DA), from
// -9 °C at h = 0 to 33 °C at h = 130.
static constexpr double ENTHALPY_SCALE_SLOPE = 0.3230769230769231;
// Slope angle [rad] of the enthalpy scale line on the chart: 840 px across and
// 25000 times the x0 difference of h = 130 and h = 0 upward.
static const double ENTHALPY_SCALE_ANGLE =
    std::atan(25 * 1000 * (0.03780493758213519 - 9.054 / 2484.755) / 840);
static constexpr int TITLE_FONT_SIZE = 20;  // temporary font of the axis titles
// IP enthalpy lines [Btu/lb(DA)] on the scale line (0 and 130 kJ/kg are 7.7 and 63.6).
static constexpr int ENTHALPY_IP_FIRST = 8, ENTHALPY_IP_LAST = 63;

// ---- Geometry ------------------------------------------------------------------

void EnthalpyStartPoint(double h, double* t0, double* x0) {
    *t0 = h * ENTHALPY_SCALE_SLOPE - 9;
    *x0 = HumidityRatioFromEnthalpy(*t0, h);
}

static void AddPoint(CChartPolyline* out, double t, double x) {
    if (out->Count >= CHART_POLYLINE_MAX) return;
    out->X[out->Count] = TruncPixel(ChartXFromTemp(t));
    out->Y[out->Count] = TruncPixel(ChartYFromHumidity(x));
    out->Count++;
}

void EnthalpyLinePolyline(int h, CChartPolyline* out) {
    out->Count = 0;
    double t0, x0;
    EnthalpyStartPoint(h, &t0, &x0);
    const double n = (50 - t0) * 10;  // segments to about 50 °C
    if (n <= 0) return;
    const int lastTick = 5;  // short ticks: segments 0 .. 5
    AddPoint(out, t0, x0);
    double t = t0;
    for (int k = 0; k < n && (h % 5 == 0 || k <= lastTick); k++) {
        t = t + 0.1;
        AddPoint(out, t, HumidityRatioFromEnthalpy(t, h));
    }
}

void RhCurvePolyline(int rh, CChartPolyline* out) {
    out->Count = 0;
    // The odd curves (95, 85, .. 5 %) are drawn from 10 °C only; the running
    // sum of 400 steps from -30 is 10.000000000000139, so they start at x = 952.
    const bool fromTen = rh % 10 != 0;
    double t = -30;
    double x = HumidityRatio(VaporPressure(t, rh));
    for (int k = 0; k < 800; k++) {
        const double t2 = t + 0.1;
        const double x2 = HumidityRatio(VaporPressure(t2, rh));
        if (!fromTen || t >= 10.0) {
            if (out->Count == 0) AddPoint(out, t, x);
            AddPoint(out, t2, x2);
        }
        t = t2;
        x = x2;
    }
}

void WetBulbLinePolyline(int twb, CChartPolyline* out) { WetBulbLineOf(twb, out); }

void WetBulbLineOf(double twb, CChartPolyline* out) {
    out->Count = 0;
    AddPoint(out, twb, SaturationHumidityRatio(twb));
    double t = twb;  // °C, a running sum
    double xPrev = SaturationHumidityRatio(twb);
    while (t < 50.0) {
        const double t2 = t + 0.5;
        const double x2 = HumidityRatioFromWetBulb(t2, twb);
        if (x2 < 0.0) {
            // Ends on x = 0, where the line leaves the plot at its bottom.
            AddPoint(out, t + 0.5 * xPrev / (xPrev - x2), 0.0);
            return;
        }
        AddPoint(out, t2, x2);
        t = t2;
        xPrev = x2;
    }
}

// Temperature [°C] on the volume line v [m3/kg(DA)] at humidity ratio x.
static double VolumeLineTemp(double v, double x) {
    return v * (AirPressure / 10.0) / (0.287042 * (1.0 + 1.607858 * x)) - 273.15;
}

void VolumeLinePolyline(int vMilli, CChartPolyline* out) { VolumeLineOf(vMilli / 1000.0, out); }

void VolumeLineOf(double v, CChartPolyline* out) {
    out->Count = 0;
    const double t0 = VolumeLineTemp(v, 0.0);
    if (t0 < -30.0 || t0 > 50.0) return;
    AddPoint(out, t0, 0.0);
    double x = 0.0;  // kg/kg(DA)
    for (int k = 1; k <= 100; k++) {
        const double x2 = k * 0.0005;
        const double t2 = VolumeLineTemp(v, x2);
        if (x2 >= SaturationHumidityRatio(t2)) {
            // Bisection for where the line meets the saturation curve.
            double lo = x, hi = x2;
            for (int i = 0; i < 40; i++) {
                const double mid = 0.5 * (lo + hi);
                (mid >= SaturationHumidityRatio(VolumeLineTemp(v, mid)) ? hi : lo) = mid;
            }
            AddPoint(out, VolumeLineTemp(v, lo), lo);
            return;
        }
        AddPoint(out, t2, x2);
        x = x2;
    }
}

void VolumeLineRange(int* first, int* last) {
    *first = static_cast<int>(std::ceil(SpecificVolume(-30.0, 0.0) * 100.0));
    *last = static_cast<int>(std::floor(SpecificVolume(50.0, 0.0) * 100.0));
}

void EnthalpyNumberCentre(int h, int* x, int* y) {
    double t0, x0;
    EnthalpyStartPoint(h, &t0, &x0);
    *x = TruncPixel(ChartXFromTemp(t0) - 10 * std::cos(ENTHALPY_SCALE_ANGLE));
    *y = TruncPixel(ChartYFromHumidity(x0) - 10 * std::sin(ENTHALPY_SCALE_ANGLE));
}

// The scale line's parameter [kJ/kg(DA)] of the point whose IP enthalpy is
// hB [Btu/lb(DA)]: the IP enthalpy rises along the line, so bisection.
static double ScaleParameterOfBtu(double hB) {
    double lo = -40, hi = 170;  // kJ/kg(DA)
    for (int i = 0; i < 50; i++) {
        const double mid = 0.5 * (lo + hi);
        double t0, x0;
        EnthalpyStartPoint(mid, &t0, &x0);
        (EnthalpyIP(FahrenheitFromCelsius(t0), x0) > hB ? hi : lo) = mid;
    }
    return 0.5 * (lo + hi);
}

void EnthalpyLineIP(int hB, CChartPolyline* out) {
    out->Count = 0;
    double t0, x0;
    EnthalpyStartPoint(ScaleParameterOfBtu(hB), &t0, &x0);
    const double f0 = FahrenheitFromCelsius(t0);  // °F
    if (f0 >= 122.0) return;
    AddPoint(out, t0, x0);
    // Long lines every 5 Btu/lb to 122 °F, a 1 °F tick otherwise.
    const double end = hB % 5 == 0 ? 122.0 : f0 + 1.0;
    for (double f = std::floor(f0) + 1.0; f <= end; f += 1.0)
        AddPoint(out, CelsiusFromFahrenheit(f), HumidityRatioFromEnthalpyIP(f, hB));
}

void EnthalpyNumberCentreIP(int hB, int* x, int* y) {
    double t0, x0;
    EnthalpyStartPoint(ScaleParameterOfBtu(hB), &t0, &x0);
    *x = TruncPixel(ChartXFromTemp(t0) - 10 * std::cos(ENTHALPY_SCALE_ANGLE));
    *y = TruncPixel(ChartYFromHumidity(x0) - 10 * std::sin(ENTHALPY_SCALE_ANGLE));
}

void RhLabelPlacement(double h, double rh, int* x, int* y, double* angle) {
    const double t = TemperatureAtEnthalpy(h, rh);
    const double x1 = HumidityRatio(VaporPressure(t, rh));
    const double x2 = HumidityRatio(VaporPressure(t + 0.1, rh));
    *angle = -std::atan((x2 - x1) * 1000 / 0.1);  // slope in g/kg per °C, not in pixels
    *x = TruncPixel(ChartXFromTemp(t));
    *y = TruncPixel(ChartYFromHumidity(x1));
}

// ---- Text images ---------------------------------------------------------------
// Rotated and centred texts go through a small alpha layer holding the text.

// Makes a layer of the text's width and the given height with the text at (0, 0).
static int MakeTextImage(const char* text, int font, int height) {
    const int w = KitGetTextWidth(text, static_cast<int>(std::strlen(text)), font);
    const int layer = KitMakeLayer(w, height, 1);
    KitSetDrawTarget(layer);
    KitClearDrawTarget();
    KitDrawText(0, 0, text, pMain->ChartLineColor, font);
    KitSetDrawTarget(pMain->ChartScreen);
    return layer;
}

static void DrawTextImage(int layer, int cx, int cy, double angle) {
    KitDrawRotaImage(cx, cy, 1.0, angle, layer, 1);
}

// Makes, draws and deletes one text image.
static void DrawTextOnce(const char* text, int font, int height, int cx, int cy, double angle) {
    const int layer = MakeTextImage(text, font, height);
    DrawTextImage(layer, cx, cy, angle);
    KitDeleteImage(layer);
}

static int MakeTitleFont() { return KitCreateFont(nullptr, TITLE_FONT_SIZE, -1, KIT_FONT_ANTIALIAS); }

// ---- Grid ------------------------------------------------------------------------

static void DrawPolyline(const CChartPolyline& p, int color) {
    for (int i = 1; i < p.Count; i++) KitDrawLine(p.X[i - 1], p.Y[i - 1], p.X[i], p.Y[i], color, 1);
}

static void DrawGrid() {
    CMain* m = pMain;
    KitSetDrawTarget(m->ChartScreen);
    KitClearDrawTarget();
    KitDrawBox(0, 0, CHART_WIDTH, CHART_HEIGHT, m->ChartBackColor, 1);
    KitDrawBox(152, 173, 1753, 1174, m->ChartLineColor, 0);

    // IP: isotherms every 1 °F (-21 .. 122 °F), black every 10 °F.
    for (int f = -21; m->Units == 1 && f <= 122; f++) {
        const double tc = CelsiusFromFahrenheit(f);
        const int x = TruncPixel(ChartXFromTemp(tc));
        KitDrawLine(x, 1173, x, TruncPixel(ChartYFromHumidity(SaturationHumidityRatio(tc))),
                    f % 10 == 0 ? m->ChartLineColor : m->TempGridColor, 1);
    }

    // Isotherms every 1 °C from the bottom of the plot up to the saturation curve.
    double t = -30;  // °C
    for (int i = 0; i < 80 && m->Units == 0; i++) {
        t = t + 1;
        const double xs = SaturationHumidityRatio(t);
        const int x = TruncPixel(ChartXFromTemp(t));
        KitDrawLine(x, 1173, x, TruncPixel(ChartYFromHumidity(xs)),
                    i % 5 == 4 ? m->ChartLineColor : m->TempGridColor, 1);
    }

    // Humidity-ratio lines every 1 g/kg from the right edge to the saturation curve.
    double x = 0.001;  // kg/kg(DA), a running sum
    for (int j = 0; j < 40; j++) {
        const double td = DewPoint(x);
        const int y = TruncPixel(ChartYFromHumidity(x));
        KitDrawLine(1751, y, TruncPixel(ChartXFromTemp(td)) - 1, y,
                    j % 5 == 4 ? m->ChartLineColor : m->HumidityGridColor, 1);
        x = x + 0.001;
    }
}

// ---- Enthalpy lines ----------------------------------------------------------------

static void DrawEnthalpyLines() {
    CMain* m = pMain;
    CChartPolyline line;
    int prevX = 0, prevY = 0;  // start point of h - 1 [chart pixels]
    for (int h = 0; h <= 130; h++) {
        double t0, x0;
        EnthalpyStartPoint(h, &t0, &x0);
        const int sx = TruncPixel(ChartXFromTemp(t0));
        const int sy = TruncPixel(ChartYFromHumidity(x0));
        if (h >= 1) KitDrawLine(prevX, prevY, sx, sy, m->EnthalpyLineColor, 1);
        prevX = sx;
        prevY = sy;
        if (m->Units == 1) continue;  // the scale line only
        EnthalpyLinePolyline(h, &line);
        DrawPolyline(line, m->EnthalpyLineColor);
    }
    // IP: every 1 Btu/lb(DA) met by the scale line (8 .. 63).
    for (int hB = ENTHALPY_IP_FIRST; m->Units == 1 && hB <= ENTHALPY_IP_LAST; hB++) {
        EnthalpyLineIP(hB, &line);
        DrawPolyline(line, m->EnthalpyLineColor);
    }
}

// ---- Relative-humidity curves --------------------------------------------------------

static void DrawRhCurves() {
    CMain* m = pMain;
    CChartPolyline curve;
    for (int rh = 100; rh >= 5; rh -= 5) {
        RhCurvePolyline(rh, &curve);
        DrawPolyline(curve, rh == 100 || rh == 50 ? m->ChartLineColor : m->RhCurveColor);
    }
}

// ---- Wet-bulb and volume lines ------------------------------------------------------------
// Drawn over the humidity curves, each with its number in its own colour:
// wet bulb every 5 °C beside its saturation point, volume every 0.01 m3/kg(DA)
// at the foot of its line.

static constexpr int WET_BULB_FIRST = -10, WET_BULB_LAST = 35, WET_BULB_STEP = 5;  // °C

// IP: every 10 °F, 20 .. 90 °F.
static constexpr int WET_BULB_IP_FIRST = 20, WET_BULB_IP_LAST = 90, WET_BULB_IP_STEP = 10;  // °F

static void DrawWetBulbLines() {
    CChartPolyline line;
    if (pMain->Units == 1) {
        for (int f = WET_BULB_IP_FIRST; f <= WET_BULB_IP_LAST; f += WET_BULB_IP_STEP) {
            WetBulbLineOf(CelsiusFromFahrenheit(f), &line);
            DrawPolyline(line, pMain->WetBulbLineColor);
        }
        return;
    }
    for (int twb = WET_BULB_FIRST; twb <= WET_BULB_LAST; twb += WET_BULB_STEP) {
        WetBulbLinePolyline(twb, &line);
        DrawPolyline(line, pMain->WetBulbLineColor);
    }
}

// IP volume lines every 0.5 ft3/lb(DA): halves of a ft3/lb, first and last
// meeting x = 0 between -22 and 122 °F.
static void VolumeRangeIP(int* first, int* last) {
    *first = static_cast<int>(std::ceil(CubicFeetPerPound(SpecificVolume(-30.0, 0.0)) * 2.0));
    *last = static_cast<int>(std::floor(CubicFeetPerPound(SpecificVolume(50.0, 0.0)) * 2.0));
}

static void DrawVolumeLines() {
    CChartPolyline line;
    int first, last;
    if (pMain->Units == 1) {
        VolumeRangeIP(&first, &last);
        for (int half = first; half <= last; half++) {
            VolumeLineOf(half / 2.0 / 16.018463, &line);
            DrawPolyline(line, pMain->VolumeLineColor);
        }
        return;
    }
    VolumeLineRange(&first, &last);
    for (int v = first; v <= last; v++) {
        VolumeLinePolyline(v * 10, &line);
        DrawPolyline(line, pMain->VolumeLineColor);
    }
}

static bool InPlot(int x, int y) { return x >= 152 && x < 1752 && y >= 173 && y < 1174; }

static void DrawWetBulbNumbers() {
    CMain* m = pMain;
    char text[32];
    const bool ip = m->Units == 1;
    const int first = ip ? WET_BULB_IP_FIRST : WET_BULB_FIRST, last = ip ? WET_BULB_IP_LAST : WET_BULB_LAST;
    const int step = ip ? WET_BULB_IP_STEP : WET_BULB_STEP;
    for (int n = first; n <= last; n += step) {
        const double twb = ip ? CelsiusFromFahrenheit(n) : n;  // °C
        const int x = TruncPixel(ChartXFromTemp(twb));
        const int y = TruncPixel(ChartYFromHumidity(SaturationHumidityRatio(twb)));
        if (!InPlot(x, y)) continue;
        std::snprintf(text, sizeof text, ip ? "%d°FWB" : "%d℃WB", n);
        const int w = KitGetTextWidth(text, static_cast<int>(std::strlen(text)), m->ScaleFontHandle);
        const int left = x - w - 4, top = y - m->ScaleFontSize - 2;  // up-left of the saturation point
        if (!InPlot(left, top)) continue;
        KitDrawText(left, top, text, m->WetBulbLineColor, m->ScaleFontHandle);
    }
}

static void DrawVolumeNumbers() {
    CMain* m = pMain;
    char text[32];
    int first, last;
    const bool ip = m->Units == 1;
    if (ip)
        VolumeRangeIP(&first, &last);
    else
        VolumeLineRange(&first, &last);
    for (int n = first; n <= last; n++) {
        const double v = ip ? n / 2.0 / 16.018463 : n / 100.0;  // m3/kg(DA)
        const int x = TruncPixel(ChartXFromTemp(VolumeLineTemp(v, 0.0)));
        if (ip)
            std::snprintf(text, sizeof text, "%0.1f", n / 2.0);
        else
            std::snprintf(text, sizeof text, "%0.2f", v);
        const int w = KitGetTextWidth(text, static_cast<int>(std::strlen(text)), m->ScaleFontHandle);
        const int left = x - w - 3, top = 1173 - m->ScaleFontSize - 3;  // left of the line's foot
        if (!InPlot(left, top)) continue;
        KitDrawText(left, top, text, m->VolumeLineColor, m->ScaleFontHandle);
    }
}

// ---- Scales and titles ------------------------------------------------------------------

static void DrawAxisScalesIP() {
    CMain* m = pMain;
    char text[32];
    for (int f = -20; f <= 120; f += 10) {
        std::snprintf(text, sizeof text, "%d", f);
        const int w = KitGetTextWidth(text, static_cast<int>(std::strlen(text)), m->FontHandle);
        KitDrawText(TruncPixel(ChartXFromTemp(CelsiusFromFahrenheit(f))) - w / 2, 1183, text, m->ChartLineColor,
                    m->ScaleFontHandle);
    }
    for (int n = 0; n <= 40; n += 5) {
        KitDrawFormatText(1762, 1173 - 25 * n - m->ScaleFontSize / 2, m->ChartLineColor, m->ScaleFontHandle,
                          "%0.3f", n / 1000.0);
    }
    const int a = KitGetFormatTextWidth(m->ScaleFontHandle, "%0.3f", 0.04);
    const int font = MakeTitleFont();
    DrawTextOnce(Tr("乾球温度θ[°F]"), font, TITLE_FONT_SIZE, 952, m->ScaleFontSize + 1203, 0.0);
    DrawTextOnce(Tr("絶対湿度W[lb/lb(DA)]"), font, TITLE_FONT_SIZE, a + 1782, 673, -1.570796326795);
    KitDeleteFont(font);
}

static void DrawAxisScales() {
    CMain* m = pMain;
    if (m->Units == 1) {
        DrawAxisScalesIP();
        return;
    }
    char text[32];
    for (int v = -30; v <= 50; v += 5) {
        std::snprintf(text, sizeof text, "%d", v);
        const int w = KitGetTextWidth(text, static_cast<int>(std::strlen(text)), m->FontHandle);
        KitDrawText(20 * (v + 30) - w / 2 + 152, 1183, text, m->ChartLineColor, m->ScaleFontHandle);
    }
    for (int n = 0; n <= 40; n += 5) {
        KitDrawFormatText(1762, 1173 - 25 * n - m->ScaleFontSize / 2, m->ChartLineColor, m->ScaleFontHandle,
                          "%0.3f", n / 1000.0);
    }

    const int a = KitGetFormatTextWidth(m->ScaleFontHandle, "%0.3f", 0.04);
    const int font = MakeTitleFont();
    const int tempTitle = MakeTextImage(Tr("乾球温度θ[℃]"), font, TITLE_FONT_SIZE);
    const int humidityTitle = MakeTextImage(Tr("絶対湿度x[kg/kg(DA)]"), font, TITLE_FONT_SIZE);
    DrawTextImage(tempTitle, 952, m->ScaleFontSize + 1203, 0.0);
    DrawTextImage(humidityTitle, a + 1782, 673, -1.570796326795);  // reads upward
    KitDeleteImage(tempTitle);
    KitDeleteImage(humidityTitle);
    KitDeleteFont(font);
}

// ---- Enthalpy scale ------------------------------------------------------------------------

static void DrawEnthalpyScale() {
    CMain* m = pMain;
    const double theta = ENTHALPY_SCALE_ANGLE;
    char text[32];
    const bool ip = m->Units == 1;
    const int first = ip ? 10 : 0, last = ip ? 60 : 130;  // Btu/lb(DA) or kJ/kg(DA)
    for (int h = first; h <= last; h += 5) {
        int cx, cy;
        if (ip)
            EnthalpyNumberCentreIP(h, &cx, &cy);
        else
            EnthalpyNumberCentre(h, &cx, &cy);
        std::snprintf(text, sizeof text, "%d", h);
        DrawTextOnce(text, m->ScaleFontHandle, m->ScaleFontSize, cx, cy, -theta);
    }
    // The title sits beside the start point of h = 65, (992, 648.47...).
    const double off = m->ScaleFontSize + 20;  // chart pixels from the scale line
    const int font = MakeTitleFont();
    DrawTextOnce(ip ? Tr("比エンタルピーh[Btu/lb(DA)]") : Tr("比エンタルピーh[kJ/kg(DA)]"), font, TITLE_FONT_SIZE, TruncPixel(992 - off * std::cos(theta)),
                 TruncPixel(648.4743009363133 - off * std::sin(theta)), -theta);
    KitDeleteFont(font);
}

// ---- Relative-humidity labels -----------------------------------------------------------------

static void DrawRhLabel(double h, double rh) {
    CMain* m = pMain;
    int cx, cy;
    double angle;
    RhLabelPlacement(h, rh, &cx, &cy, &angle);
    char text[32];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(rh));
    DrawTextOnce(text, m->ScaleFontHandle, m->ScaleFontSize, cx, cy, angle);
}

static void DrawRhLabels() {
    for (double rh = 95; rh >= 20; rh -= 5) DrawRhLabel(87.5, rh);
    for (double rh = 90; rh >= 10; rh -= 10) DrawRhLabel(22.5, rh);

    int cx, cy;
    double angle;
    RhLabelPlacement(95, 27, &cx, &cy, &angle);
    const int font = MakeTitleFont();
    // Turned 6.5° further counter-clockwise than the curve.
    DrawTextOnce(Tr("相対湿度Φ[％]"), font, TITLE_FONT_SIZE, cx, cy, angle - 0.11344640137963889);
    KitDeleteFont(font);
}

// ---- DrawChartBackground ----------------------------------------------------------------------

static void ClearLayer(int layer) {
    KitSetDrawTarget(layer);
    KitClearDrawTarget();
    KitSetDrawTarget(KIT_BACK_BUFFER);
}

void DrawChartBackground() {
    CMain* m = pMain;
    ClearLayer(m->PlotScreen);
    ClearLayer(m->RegionScreen);
    ClearLayer(m->SaveScreen);
    KitSetDrawTarget(m->ChartScreen);
    KitClearDrawTarget();

    DrawGrid();
    DrawEnthalpyLines();
    DrawRhCurves();
    if (m->VolumeLines) DrawVolumeLines();
    if (m->WetBulbLines) DrawWetBulbLines();

    // The margins mask every line and curve that ran outside the plot area;
    // the frame then goes over the right margin's first column.
    KitSetDrawTarget(m->ChartScreen);
    KitDrawBox(0, 0, CHART_WIDTH, 173, m->ChartBackColor, 1);
    KitDrawBox(0, 1174, CHART_WIDTH, CHART_HEIGHT, m->ChartBackColor, 1);
    KitDrawBox(0, 0, 152, CHART_HEIGHT, m->ChartBackColor, 1);
    KitDrawBox(1752, 0, CHART_WIDTH, CHART_HEIGHT, m->ChartBackColor, 1);
    KitDrawBox(152, 173, 1753, 1174, m->ChartLineColor, 0);

    DrawAxisScales();
    DrawEnthalpyScale();
    DrawRhLabels();
    if (m->VolumeLines) DrawVolumeNumbers();
    if (m->WetBulbLines) DrawWetBulbNumbers();
    KitSetDrawTarget(KIT_BACK_BUFFER);
}
