// The cursor read-out: the air properties under the mouse, the five-line block
// (with up to three optional lines) at the window's top left, and the scale strips kept at the window edges.
//
// Sections: cursor properties · read-out block · sticky scales
#include <cmath>

#include "state/state.h"
#include "chart/chart.h"
#include "platform/kit.h"
#include "platform/lang.h"
#include "psychro/psychro.h"

// ---- Cursor properties -----------------------------------------------------------

// Tetens' closed-form dew point [°C] at t [°C] and rh [%]. Both steps use 237.5,
// unlike the 237.3 of the saturation formula, as the read-out always has.
static double TetensDewPoint(double t, double rh) {
    const double pw = 6.1078 * std::pow(10.0, 7.5 * t / (t + 237.5)) * rh / 100;  // hPa
    return 237.5 * std::log10(pw / 6.1078) / (7.5 + std::log10(6.1078 / pw));
}

void UpdateCursorProperties() {
    CMain* m = pMain;
    m->CursorTemp = TempFromChartX(m->MouseGraphX);
    if (TruncPixel(m->CursorTemp) <= -30) m->CursorTemp = -30.0;
    if (TruncPixel(m->CursorTemp) >= 50) m->CursorTemp = 50.0;

    double g = (1173 - m->MouseGraphY) / 25.0;  // g/kg
    if (g <= 0) g = 0;
    if (TruncPixel(g) >= 40) g = 40;
    m->CursorHumidity = g / 1000;

    const double pw = VaporPressureFromHumidityRatio(m->CursorHumidity);  // hPa
    m->CursorRH = pw / VaporPressure(m->CursorTemp, 100) * 100;
    if (m->CursorRH >= 100) m->CursorRH = 100;  // above the saturation curve

    m->CursorEnthalpy = Enthalpy(m->CursorTemp, m->CursorHumidity);

    if (m->Formula == 0)
        m->CursorDewPoint = TetensDewPoint(m->CursorTemp, m->CursorRH);
    else
        m->CursorDewPoint = DewPoint(m->CursorHumidity);

    if (m->ReadoutMore) {
        m->CursorWetBulb = WetBulb(m->CursorTemp, m->CursorHumidity);
        m->CursorVolume = SpecificVolume(m->CursorTemp, m->CursorHumidity);
    }
}

// ---- Read-out block -------------------------------------------------------------------

// One line on a white box as wide as its text.
static void DrawReadoutLine(int y, const char* format, double value) {
    CMain* m = pMain;
    const int w = KitGetFormatTextWidth(m->FontHandle, format, value);
    KitDrawBox(10, y, w + 10, y + 15, KitColor(255, 255, 255), 1);
    KitDrawFormatText(10, y, m->TextColor, m->FontHandle, format, value);
}

// The same lines in IP units: °F, lb/lb(DA), Btu/lb(DA), ft3/lb(DA), psia.
static void DrawCursorReadoutIP() {
    CMain* m = pMain;
    DrawReadoutLine(10, Tr("乾球温度=%0.1f[°F]"), FahrenheitFromCelsius(m->CursorTemp));
    DrawReadoutLine(30, Tr("相対湿度=%0.1f[％]"), m->CursorRH);
    if (m->CursorHumidity <= 0) {
        const char* dash = Tr("露点温度= ― [°FDP]");
        const int w = KitGetFormatTextWidth(m->FontHandle, "%s", dash);
        KitDrawBox(10, 50, w + 10, 65, KitColor(255, 255, 255), 1);
        KitDrawFormatText(10, 50, m->TextColor, m->FontHandle, "%s", dash);
    } else {
        DrawReadoutLine(50, Tr("露点温度=%0.1f[°FDP]"), FahrenheitFromCelsius(m->CursorDewPoint));
    }
    DrawReadoutLine(70, Tr("絶対湿度=%0.4f[lb/lb(DA)]"), m->CursorHumidity);
    DrawReadoutLine(90, Tr("比エンタルピー=%0.1f[Btu/lb]"),
                    EnthalpyIP(FahrenheitFromCelsius(m->CursorTemp), m->CursorHumidity));
    int y = 110;  // window pixels
    if (m->ReadoutMore) {
        DrawReadoutLine(y, Tr("湿球温度=%0.1f[°FWB]"), FahrenheitFromCelsius(m->CursorWetBulb));
        DrawReadoutLine(y + 20, Tr("比容積=%0.2f[ft3/lb(DA)]"), CubicFeetPerPound(m->CursorVolume));
        y += 40;
    }
    if (AirPressure != STANDARD_PRESSURE) DrawReadoutLine(y, Tr("大気圧=%0.2f[psia]"), PoundsPerSquareInch(AirPressure));
}

void DrawCursorReadout() {
    CMain* m = pMain;
    if (m->Units == 1) {
        DrawCursorReadoutIP();
        return;
    }
    DrawReadoutLine(10, Tr("乾球温度=%0.1f[℃]"), m->CursorTemp);
    DrawReadoutLine(30, Tr("相対湿度=%0.1f[％]"), m->CursorRH);
    if (m->CursorHumidity <= 0) {
        // Dry air has no dew point.
        const char* dash = Tr("露点温度= ― [℃DP]");
        const int w = KitGetFormatTextWidth(m->FontHandle, "%s", dash);
        KitDrawBox(10, 50, w + 10, 65, KitColor(255, 255, 255), 1);
        KitDrawFormatText(10, 50, m->TextColor, m->FontHandle, "%s", dash);
    } else {
        DrawReadoutLine(50, Tr("露点温度=%0.1f[℃DP]"), m->CursorDewPoint);
    }
    DrawReadoutLine(70, Tr("絶対湿度=%0.4f[kg/kg(DA)]"), m->CursorHumidity);
    DrawReadoutLine(90, Tr("比エンタルピー=%0.1f[kJ/kg]"), m->CursorEnthalpy);
    // Optional lines below the five, in this order: wet bulb and volume
    // ([chart] readout_more), the pressure when it is not sea level's.
    int y = 110;  // window pixels
    if (m->ReadoutMore) {
        DrawReadoutLine(y, Tr("湿球温度=%0.1f[℃WB]"), m->CursorWetBulb);
        DrawReadoutLine(y + 20, Tr("比容積=%0.3f[m3/kg(DA)]"), m->CursorVolume);
        y += 40;
    }
    if (AirPressure != STANDARD_PRESSURE) DrawReadoutLine(y, Tr("大気圧=%0.1f[hPa]"), AirPressure);
}

// ---- Sticky scales ----------------------------------------------------------------------

void DrawStickyScales() {
    CMain* m = pMain;
    const int W = WindowWidth, H = WindowHeight;  // window pixels
    const int halfW = W / 2, halfH = H / 2;       // integer halves
    const int fs = m->ScaleFontSize;

    // Temperature numbers: chart row 1183 .. 1183 + fs - 1, under the plot.
    if (-510 - fs <= m->ViewOffsetY - halfH) {
        const int a = KitGetFormatTextWidth(m->ScaleFontHandle, "%d", -30) / 2;
        const int b = KitGetFormatTextWidth(m->ScaleFontHandle, "%d", 50) / 2;
        const int left = (W - b - a - 1600) / 2;  // integer division
        const int x = TruncPixel(left + m->ViewOffsetX - 2.0);
        KitDrawRectImage(x, H - fs, 152 - a, 1183, b + a + 1600, fs, m->ChartScreen, 1);
    }

    // Humidity numbers: chart column from x = 1762, right of the plot.
    const int c = KitGetFormatTextWidth(m->ScaleFontHandle, "%0.3f", 0.04);
    const int f = fs / 2;
    if (-810 - c <= m->ViewOffsetX - halfW) {
        const int top = (H - 2 * f - 1000) / 2;  // integer division
        const int y = TruncPixel(top + m->ViewOffsetY);
        KitDrawRectImage(W - c, y, 1762, 173 - f, c, 2 * f + 1000, m->ChartScreen, 1);
    }
}
