// The chart background drawn on a real headless render of ChartScreen, checked
// on pixels read back: grid, enthalpy lines, humidity curves, margins, frame,
// numbers and titles.
#include <gtest/gtest.h>

#include <cmath>

#include "chart/chart.h"
#include "tests/support/fixtures.h"
#include "psychro/psychro.h"

using namespace chart_colours;

namespace {

struct BackgroundTest : ::testing::Test {
    CMain* Main = nullptr;
    void SetUp() override {
        Main = SharedChartState();
        ASSERT_NE(Main, nullptr);
        Main->Formula = 0;
    }
};

// One probe: a chart pixel and what must (or must not) be there.
struct Probe {
    int X, Y;        // chart pixels
    uint32_t Color;  // 0xRRGGBB
    bool Is;         // true: pixel == Color; false: pixel != Color
    const char* What;
};

// Strictly inside the frame, where nothing masks the curves.
bool InPlot(int x, int y) { return x > 152 && x < 1752 && y > 173 && y < 1173; }

void CheckProbes(const CSurface& s, const Probe* probes, size_t n) {
    for (size_t i = 0; i < n; i++) {
        const Probe& p = probes[i];
        const uint32_t got = s.At(p.X, p.Y);
        if (p.Is)
            EXPECT_EQ(got, p.Color) << p.What << " at (" << p.X << ", " << p.Y << ")" << std::hex << " got 0x"
                                    << got;
        else
            EXPECT_NE(got, p.Color) << p.What << " at (" << p.X << ", " << p.Y << ")" << std::hex << " got 0x"
                                    << got;
    }
}

TEST_F(BackgroundTest, GridFrameAndMargins) {
    DrawChartBackground();
    EXPECT_EQ(KitGetDrawTarget(), KIT_BACK_BUFFER);
    const CSurface s(Main->ChartScreen);
    const Probe probes[] = {
        // 0 °C isotherm: black from the bottom row up to the saturation curve (row 1078).
        {752, 1172, BLACK, true, "0 degC isotherm, bottom"},
        {752, 1120, BLACK, true, "0 degC isotherm"},
        {752, 1080, BLACK, true, "0 degC isotherm, near its top"},
        {752, 1072, BLACK, false, "above the 0 degC isotherm's end"},
        {751, 1160, WHITE, true, "left of the 0 degC isotherm"},
        {753, 1160, WHITE, true, "right of the 0 degC isotherm"},
        // 1 °C isotherm (grey 200) between them.
        {772, 1160, GREY200, true, "1 degC isotherm"},
        // 25 °C isotherm: black up to row 671.
        {1252, 1010, BLACK, true, "25 degC isotherm"},
        {1252, 674, BLACK, true, "25 degC isotherm, near its top"},
        {1252, 665, BLACK, false, "above the 25 degC isotherm's end"},
        {1253, 800, BLACK, false, "right of the 25 degC isotherm"},
        // Humidity lines of the running sum: exact up to x = 0.011, then one row higher.
        {1700, 923, BLACK, true, "x = 0.010 line"},
        {1700, 922, BLACK, false, "above the x = 0.010 line"},
        {1700, 872, GREY200, true, "x = 0.012 line one row up"},
        {1700, 873, WHITE, true, "row of 0.012 by index"},
        {1700, 297, BLACK, true, "x = 0.035 line one row up"},
        {1700, 298, BLACK, false, "row of 0.035 by index"},
        // x = 0.040 lies at row 172, under the top margin.
        {1700, 172, WHITE, true, "x = 0.040 line masked by the margin"},
        // Frame on columns 152 and 1752 and rows 173 and 1173, white margins outside.
        {152, 600, BLACK, true, "frame, left"},
        {1752, 600, BLACK, true, "frame, right"},
        {1000, 173, BLACK, true, "frame, top"},
        {1000, 1173, BLACK, true, "frame, bottom"},
        {151, 600, WHITE, true, "left margin"},
        {1753, 600, WHITE, true, "right margin"},
        {1000, 172, WHITE, true, "top margin"},
        {1000, 1174, WHITE, true, "bottom margin"},
        {20, 20, WHITE, true, "corner"},
        {1890, 1330, WHITE, true, "corner"},
    };
    CheckProbes(s, probes, std::size(probes));
}

TEST_F(BackgroundTest, EnthalpyLinesAndHumidityCurves) {
    DrawChartBackground();
    const CSurface s(Main->ChartScreen);
    // The scale line's ends and the vertices of whole lines and ticks are grey
    // 127. A line covers its start pixel but not its end pixel, so a polyline's
    // last point is not probed.
    const Probe probes[] = {
        {572, 1081, GREY127, true, "h = 0 start"},
        {1412, 227, GREY127, true, "h = 130 start"},
    };
    CheckProbes(s, probes, std::size(probes));
    CChartPolyline line;
    for (int h : {0, 1, 65, 129, 130}) {
        EnthalpyLinePolyline(h, &line);
        for (int i : {0, 2, 5, line.Count - 2}) {
            if (!InPlot(line.X[i], line.Y[i])) continue;
            EXPECT_EQ(s.At(line.X[i], line.Y[i]), GREY127)
                << "h=" << h << " vertex " << i << " at (" << line.X[i] << ", " << line.Y[i] << ")";
        }
    }
    // The 95 % curve is drawn from 10 °C (column 952) on, not left of it.
    for (double t : {0.0, 5.0, 9.0, 9.5}) {
        const int x = TruncPixel(ChartXFromTemp(t));
        const int y = TruncPixel(ChartYFromHumidity(HumidityRatio(VaporPressure(t, 95))));
        EXPECT_NE(s.At(x, y), GREY127) << "95 % curve at " << t << " degC (" << x << ", " << y << ")";
    }
    CChartPolyline curve;
    RhCurvePolyline(95, &curve);
    for (int i : {0, 1, 50, 150, 200}) {
        ASSERT_TRUE(InPlot(curve.X[i], curve.Y[i])) << i;
        EXPECT_EQ(s.At(curve.X[i], curve.Y[i]), GREY127)
            << "95 % curve vertex " << i << " at (" << curve.X[i] << ", " << curve.Y[i] << ")";
    }
    // Saturation and 50 % in black, 90 % in grey 127, all from -30 °C.
    const struct {
        int Rh;
        uint32_t Color;
    } curves[] = {{100, BLACK}, {50, BLACK}, {90, GREY127}};
    for (const auto& c : curves) {
        RhCurvePolyline(c.Rh, &curve);
        for (int i : {10, 200, 400}) {
            EXPECT_EQ(s.At(curve.X[i], curve.Y[i]), c.Color)
                << c.Rh << " % curve vertex " << i << " at (" << curve.X[i] << ", " << curve.Y[i] << ")";
        }
    }
}

TEST_F(BackgroundTest, NumbersAndLabelsSitWhereTheyBelong) {
    DrawChartBackground();
    const CSurface s(Main->ChartScreen);
    // Centred texts: the ink's centroid lies within a few pixels of the centre.
    const struct {
        int X, Y, Rx, Ry;
        const char* What;
    } centred[] = {
        {564, 1074, 9, 9, "enthalpy number 0"},      {1404, 220, 16, 16, "enthalpy number 130"},
        {1316, 593, 10, 10, "humidity label 95"},    {752, 1190, 9, 7, "temperature number 0"},
        {1252, 1190, 9, 7, "temperature number 25"},
    };
    const double tolerance = 4.0;  // chart pixels: glyph ink is not centred in its line
    for (const auto& c : centred) {
        const CInkBlob ink = FindInk(s, c.X, c.Y, c.Rx, c.Ry);
        EXPECT_GT(ink.Count, 8) << c.What;
        EXPECT_NEAR(ink.X, c.X, tolerance) << c.What;
        EXPECT_NEAR(ink.Y, c.Y, tolerance) << c.What;
    }
    // Titles: the ink's extent is centred (their glyphs are not evenly heavy).
    const CInkBlob tempTitle = FindInk(s, 952, 1218, 120, 9);  // below the numbers' row
    ASSERT_GT(tempTitle.Count, 20);
    EXPECT_NEAR((tempTitle.MinX + tempTitle.MaxX) / 2.0, 952, tolerance);
    EXPECT_LT(tempTitle.MaxX - tempTitle.MinX, 140);                       // 14 bytes of a 20 px font
    EXPECT_GT(FindInk(s, 967, 623, 12, 12).Count, 8) << "enthalpy title";  // numbers lie 25 px off
    // Humidity numbers right of the plot, each centred on its line.
    for (int n : {0, 20, 40}) {
        const CInkBlob ink = FindInk(s, 1782, 1173 - 25 * n, 18, 7);
        EXPECT_GT(ink.Count, 8) << "humidity number " << n;
    }
    // The humidity-ratio title reads upward: its ink is tall and narrow
    // (the window starts right of the humidity numbers).
    const int a = KitGetFormatTextWidth(Main->ScaleFontHandle, "%0.3f", 0.04);
    const CInkBlob title = FindInk(s, a + 1782, 673, 9, 150);
    ASSERT_GT(title.Count, 20);
    EXPECT_GT(title.MaxY - title.MinY, 3 * (title.MaxX - title.MinX));
    EXPECT_NEAR((title.MinY + title.MaxY) / 2.0, 673, tolerance);
    // The enthalpy numbers run up to the right: "130" is wider than tall but tilted.
    const CInkBlob e130 = FindInk(s, 1404, 220, 16, 16);
    EXPECT_GT(e130.MaxY - e130.MinY, 10);
}

TEST_F(BackgroundTest, ClearsThePlotRegionAndSaveLayers) {
    for (int layer : {Main->PlotScreen, Main->RegionScreen, Main->SaveScreen}) {
        KitSetDrawTarget(layer);
        KitDrawBox(100, 100, 200, 200, KitColor(255, 0, 0), 1);
    }
    KitSetDrawTarget(KIT_BACK_BUFFER);
    DrawChartBackground();
    const struct {
        int Layer;
        uint32_t Cleared;
        const char* What;
    } rows[] = {
        {Main->PlotScreen, 0x00000000u, "PlotScreen transparent"},
        {Main->RegionScreen, 0x00000000u, "RegionScreen transparent"},
        {Main->SaveScreen, 0xFFFFFFFFu, "SaveScreen white"},
    };
    for (const auto& r : rows) {
        const std::vector<uint32_t> px = ReadTarget(r.Layer, 150, 150, 1, 1);
        EXPECT_EQ(px[0], r.Cleared) << r.What << std::hex << " got 0x" << px[0];
    }
}

}  // namespace
