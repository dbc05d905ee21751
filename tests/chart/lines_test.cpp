// The optional wet-bulb and specific-volume lines and the chart at another
// pressure, on pixels read back from a headless render of ChartScreen: the
// lines meet the saturation curve where dry bulb equals wet bulb and where
// the saturated air's volume is the line's, every pixel of a line lies on
// its value, and the saturation curve itself moves with the pressure.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "chart/chart.h"
#include "psychro/psychro.h"
#include "tests/support/fixtures.h"

namespace {

struct LinesTest : ::testing::Test {
    CMain* Main = nullptr;
    void SetUp() override {
        Main = SharedChartState();
        ASSERT_NE(Main, nullptr);
        Main->Formula = 0;
    }
    void TearDown() override {
        Main->WetBulbLines = Main->VolumeLines = 0;
        AirPressure = STANDARD_PRESSURE;
    }
    // The background with or without both line sets.
    CSurface Draw(int lines) {
        Main->WetBulbLines = Main->VolumeLines = lines;
        DrawChartBackground();
        return CSurface(Main->ChartScreen);
    }
    uint32_t Rgb(int colour) const { return static_cast<uint32_t>(colour) & 0xFFFFFF; }
};

bool Inside(int x, int y) { return x > 152 && x < 1752 && y > 173 && y < 1173; }

// Whether the colour lies within r pixels of (x, y).
bool Near(const CSurface& s, int x, int y, int r, uint32_t colour) {
    for (int dy = -r; dy <= r; dy++)
        for (int dx = -r; dx <= r; dx++)
            if (Inside(x + dx, y + dy) && s.At(x + dx, y + dy) == colour) return true;
    return false;
}

// Temperature [°C] where saturated air takes v [m3/kg(DA)], by bisection.
double SaturatedAtVolume(double v) {
    double lo = -60, hi = 60;
    for (int i = 0; i < 100; i++) {
        const double mid = 0.5 * (lo + hi);
        (SpecificVolume(mid, SaturationHumidityRatio(mid)) > v ? hi : lo) = mid;
    }
    return lo;
}

TEST_F(LinesTest, LinesMeetTheSaturationCurveWhereTheyShould) {
    for (double pressure : {1013.25, 835.0}) {
        AirPressure = pressure;
        const CSurface without = Draw(0);
        const CSurface with = Draw(1);
        const uint32_t wb = Rgb(Main->WetBulbLineColor), vol = Rgb(Main->VolumeLineColor);
        int crossings = 0;
        // Saturated air's wet bulb is its dry bulb: line twb meets the curve at twb.
        for (int twb = -10; twb <= 35; twb += 5) {
            const int x = TruncPixel(ChartXFromTemp(twb));
            const int y = TruncPixel(ChartYFromHumidity(SaturationHumidityRatio(twb)));
            if (!Inside(x, y) || y < 180) continue;
            EXPECT_TRUE(Near(with, x, y, 2, wb)) << pressure << " hPa, " << twb << " degC WB at (" << x << ", " << y << ")";
            EXPECT_FALSE(Near(without, x, y, 2, wb)) << pressure << " hPa";
            crossings++;
        }
        // Volume line v meets the curve where saturated air takes v.
        int first, last;
        VolumeLineRange(&first, &last);
        ASSERT_LT(first, last);
        for (int v = first; v <= last; v++) {
            const double t = SaturatedAtVolume(v / 100.0);
            const int x = TruncPixel(ChartXFromTemp(t));
            const int y = TruncPixel(ChartYFromHumidity(SaturationHumidityRatio(t)));
            if (!Inside(x, y) || y < 180) continue;
            EXPECT_TRUE(Near(with, x, y, 2, vol)) << pressure << " hPa, v = 0." << v << " at (" << x << ", " << y << ")";
            crossings++;
        }
        EXPECT_GE(crossings, 15) << pressure << " hPa";
    }
}

TEST_F(LinesTest, EveryLinePixelLiesOnItsValue) {
    for (double pressure : {1013.25, 835.0}) {
        AirPressure = pressure;
        const CSurface s = Draw(1);
        const uint32_t wb = Rgb(Main->WetBulbLineColor), vol = Rgb(Main->VolumeLineColor);
        // Wet-bulb pixels below the saturation curve in a few columns: the
        // solved wet bulb there is a multiple of 5 °C.
        int found = 0;
        for (double t : {7.5, 22.5, 31.0, 44.0}) {
            const int x = TruncPixel(ChartXFromTemp(t));
            const int top = TruncPixel(ChartYFromHumidity(SaturationHumidityRatio(t))) + 2;
            for (int y = std::max(top, 175); y < 1172; y++) {
                if (s.At(x, y) != wb) continue;
                const double twb = WetBulb(t, HumidityFromChartY(y + 0.5));
                EXPECT_NEAR(twb, 5 * std::round(twb / 5), 0.2) << pressure << " hPa at (" << x << ", " << y << ")";
                found++;
            }
        }
        EXPECT_GE(found, 12) << pressure << " hPa";
        // Volume pixels along the row of 5 g/kg: the volume there is a
        // multiple of 0.01 (the lines left of about 4 °C end below this row).
        found = 0;
        const int y = TruncPixel(ChartYFromHumidity(0.005));
        for (int x = 153; x < 1752; x++) {
            if (s.At(x, y) != vol) continue;
            const double v = SpecificVolume(TempFromChartX(x + 0.5), 0.005);
            EXPECT_NEAR(v, 0.01 * std::round(v * 100), 0.0003) << pressure << " hPa at (" << x << ", " << y << ")";
            found++;
        }
        EXPECT_GE(found, 10) << pressure << " hPa";
    }
}

TEST_F(LinesTest, SaturationCurveMovesWithThePressure) {
    // The 100 % curve (black) at 20 °C: on the row of the saturation humidity
    // ratio at the pressure, 0.014758 at sea level and 0.017958 at 835 hPa
    // (Tetens, 23.3775 hPa).
    const int x = TruncPixel(ChartXFromTemp(20.3));
    for (double pressure : {1013.25, 835.0}) {
        AirPressure = pressure;
        const CSurface s = Draw(0);
        const double pws = 6.1078 * std::pow(10.0, 7.5 * 20.3 / (20.3 + 237.3));
        const int y = static_cast<int>(1173 - 0.62198 * pws / (pressure - pws) * 25000);
        bool black = false;
        for (int dy = -1; dy <= 1; dy++) black = black || s.At(x, y + dy) == chart_colours::BLACK;
        EXPECT_TRUE(black) << pressure << " hPa, row " << y;
    }
}

TEST_F(LinesTest, WithoutTheKeysTheBackgroundIsUnchanged) {
    // The switches off draw exactly what a background without them draws,
    // also after a background with them.
    const CSurface before = Draw(0);
    Draw(1);
    const CSurface after = Draw(0);
    EXPECT_TRUE(before.Px == after.Px);
}

}  // namespace
