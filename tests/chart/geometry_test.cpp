// Chart-surface maps and the geometry the background draws: curve end points,
// segment counts, number and label placement. Pure functions, no display.
#include <gtest/gtest.h>

#include <cmath>

#include "app/app.h"
#include "chart/chart.h"

namespace {

// A CMain without kit objects: enough for the formula-dependent maths.
struct GeometryTest : ::testing::Test {
    CMain Main;
    void SetUp() override { pMain = &Main; }
    void TearDown() override { pMain = nullptr; }
};

TEST(ChartMaps, ForwardInverseAndPixels) {
    struct Row {
        double Temp;      // °C
        int X;            // trunc ChartXFromTemp
        double Humidity;  // kg/kg(DA)
        int Y;            // trunc ChartYFromHumidity
    };
    const Row rows[] = {
        {-30, 152, 0.0, 1173},  {10, 952, 0.020, 673},       {50, 1752, 0.040, 173},
        {23, 1212, 0.010, 923}, {-0.05, 751, 0.00004, 1172}, {-29.99, 152, 0.039999, 173},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(TruncPixel(ChartXFromTemp(r.Temp)), r.X) << "t=" << r.Temp;
        EXPECT_EQ(TruncPixel(ChartYFromHumidity(r.Humidity)), r.Y) << "x=" << r.Humidity;
        // Inverse maps within 1e-9 of the value mapped.
        EXPECT_NEAR(TempFromChartX(ChartXFromTemp(r.Temp)), r.Temp, 1e-9) << "t=" << r.Temp;
        EXPECT_NEAR(HumidityFromChartY(ChartYFromHumidity(r.Humidity)), r.Humidity, 1e-12)
            << "x=" << r.Humidity;
    }
}

TEST(ChartMaps, TruncPixelTruncatesTowardZeroAndSaturates) {
    const struct {
        double In;
        int Out;
    } rows[] = {
        {1.999, 1}, {-1.999, -1},           {-0.5, 0}, {1e300, 2147483647}, {-1e300, -2147483647 - 1},
        {NAN, 0},   {INFINITY, 2147483647},
    };
    for (const auto& r : rows) EXPECT_EQ(TruncPixel(r.In), r.Out) << "in=" << r.In;
}

TEST_F(GeometryTest, EnthalpyLinesEndsAndSegmentCounts) {
    struct Row {
        int H;               // kJ/kg(DA)
        int Points;          // segments + 1
        int FirstX, FirstY;  // chart pixels
        int LastX;           // chart pixels
    };
    const Row rows[] = {
        {0, 591, 572, 1081, 1752},  // the long line, to 50 °C
        {130, 171, 1412, 227, 1752}, {65, 381, 992, 648, 1752},
        {1, 7, 578, -1, 590},  // a 0.6 °C tick: 6 segments
        {129, 7, -1, -1, -1},
    };
    CChartPolyline line;
    for (const Row& r : rows) {
        EnthalpyLinePolyline(r.H, &line);
        EXPECT_EQ(line.Count, r.Points) << "h=" << r.H;
        if (r.FirstX >= 0) {
            EXPECT_EQ(line.X[0], r.FirstX) << "h=" << r.H;
        }
        if (r.FirstY >= 0) {
            EXPECT_EQ(line.Y[0], r.FirstY) << "h=" << r.H;
        }
        if (r.LastX >= 0) {
            EXPECT_EQ(line.X[line.Count - 1], r.LastX) << "h=" << r.H;
        }
    }
}

TEST_F(GeometryTest, OddHumidityCurvesStartAtTenDegrees) {
    for (int formula = 0; formula < 4; formula++) {
        Main.Formula = formula;
        CChartPolyline curve;
        const struct {
            int Rh;
            int Points;
            int FirstX;
        } rows[] = {
            {100, 801, 152}, {50, 801, 152}, {10, 801, 152}, {95, 401, 952}, {5, 401, 952},
        };
        for (const auto& r : rows) {
            RhCurvePolyline(r.Rh, &curve);
            EXPECT_EQ(curve.Count, r.Points) << "rh=" << r.Rh << " formula=" << formula;
            EXPECT_EQ(curve.X[0], r.FirstX) << "rh=" << r.Rh << " formula=" << formula;
            EXPECT_EQ(curve.X[curve.Count - 1], 1752) << "rh=" << r.Rh << " formula=" << formula;
        }
    }
    // Saturation with Tetens at 0 °C: x = 3.772 g/kg -> row 1078.
    Main.Formula = 0;
    CChartPolyline sat;
    RhCurvePolyline(100, &sat);
    EXPECT_EQ(sat.X[300], 752);
    EXPECT_EQ(sat.Y[300], 1078);
}

TEST_F(GeometryTest, EnthalpyNumbersSitBesideTheScaleLine) {
    const struct { int H, X, Y; } rows[] = {{0, 564, 1074}, {130, 1404, 220}, {65, 984, 641}};
    for (const auto& r : rows) {
        int x, y;
        EnthalpyNumberCentre(r.H, &x, &y);
        EXPECT_EQ(x, r.X) << "h=" << r.H;
        EXPECT_EQ(y, r.Y) << "h=" << r.H;
    }
}

TEST_F(GeometryTest, HumidityLabelPlacementWithTetens) {
    int x, y;
    double angle;
    RhLabelPlacement(87.5, 95, &x, &y, &angle);
    EXPECT_EQ(x, 1316);
    EXPECT_EQ(y, 593);
    EXPECT_LT(angle, 0.0);  // the text turns counter-clockwise, up along the curve
    RhLabelPlacement(95, 27, &x, &y, &angle);
    EXPECT_EQ(x, 1697);
    EXPECT_EQ(y, 714);
    // The title is turned 0.113 rad further than the curve's -0.77 rad.
    EXPECT_NEAR(angle - 0.11344640137963889, -0.88, 0.01) << "angle=" << angle;
}

}  // namespace
