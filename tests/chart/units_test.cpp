// The chart in IP units ([chart] units=IP) on pixels read back: the same
// plot area as in SI (-22 .. 122 °F is -30 .. 50 °C, 0 .. 0.040 lb/lb is
// 0 .. 0.040 kg/kg), isotherms every 1 °F, numbers every 10 °F, enthalpy lines
// in Btu/lb where the IP equation puts them, and the read-out in IP.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "chart/chart.h"
#include "psychro/psychro.h"
#include "tests/support/fixtures.h"

using namespace chart_colours;

namespace {

struct UnitsTest : ::testing::Test {
    CMain* Main = nullptr;
    void SetUp() override {
        Main = SharedChartState();
        ASSERT_NE(Main, nullptr);
        Main->Formula = 0;
    }
    void TearDown() override {
        Main->Units = 0;
        AirPressure = STANDARD_PRESSURE;
    }
    CSurface Draw(int units) {
        Main->Units = units;
        DrawChartBackground();
        return CSurface(Main->ChartScreen);
    }
};

int InkIn(const CSurface& s, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) n += IsInk(s.At(x, y));
    return n;
}

TEST_F(UnitsTest, SeventySevenFahrenheitFiftyPercentLiesWhereTwentyFiveCelsiusDoes) {
    const CSurface si = Draw(0);
    const CSurface ip = Draw(1);
    // The 77 °F isotherm of the IP chart is the 25 °C isotherm's column.
    const int x = TruncPixel(ChartXFromTemp(CelsiusFromFahrenheit(77.0)));
    EXPECT_EQ(x, TruncPixel(ChartXFromTemp(25.0)));
    EXPECT_EQ(ip.At(x, 1100), GREY200) << "77 degF isotherm (grey: not a multiple of 10)";
    EXPECT_EQ(si.At(x, 1100), BLACK) << "25 degC isotherm";
    // 50 % at 77 °F: the black 50 % curve passes the same pixel in both charts.
    const int y = TruncPixel(ChartYFromHumidity(HumidityRatio(VaporPressure(25.0, 50.0))));
    bool siCurve = false, ipCurve = false;
    for (int dy = -1; dy <= 1; dy++) {
        siCurve = siCurve || si.At(x, y + dy) == BLACK;
        ipCurve = ipCurve || ip.At(x, y + dy) == BLACK;
    }
    EXPECT_TRUE(siCurve);
    EXPECT_TRUE(ipCurve);
    // Isotherms every 1 °F, black every 10: 80 °F black, 81 °F grey, and no SI one there.
    const int x80 = TruncPixel(ChartXFromTemp(CelsiusFromFahrenheit(80.0)));
    const int x81 = TruncPixel(ChartXFromTemp(CelsiusFromFahrenheit(81.0)));
    EXPECT_EQ(ip.At(x80, 1100), BLACK);
    EXPECT_EQ(ip.At(x81, 1100), GREY200);
    EXPECT_EQ(si.At(x80, 1100), WHITE);
}

TEST_F(UnitsTest, TemperatureNumbersEveryTenFahrenheit) {
    const CSurface si = Draw(0);
    const CSurface ip = Draw(1);
    const int top = 1183, bottom = 1183 + Main->ScaleFontSize;
    for (int f = -20; f <= 120; f += 10) {
        const int x = TruncPixel(ChartXFromTemp(CelsiusFromFahrenheit(f)));
        EXPECT_GT(InkIn(ip, x - 3, top, x + 3, bottom), 3) << f << " degF number";
    }
    // Between two SI numbers (25 and 30 °C) lies 80 °F's: ink only in IP.
    const int x80 = TruncPixel(ChartXFromTemp(CelsiusFromFahrenheit(80.0)));
    EXPECT_EQ(InkIn(si, x80 - 3, top, x80 + 3, bottom), 0);
    EXPECT_GT(InkIn(ip, x80 - 3, top, x80 + 3, bottom), 3);
}

TEST_F(UnitsTest, EnthalpyLinesWhereTheIpEquationPutsThem) {
    for (double pressure : {1013.25, 835.0}) {
        AirPressure = pressure;
        const CSurface ip = Draw(1);
        // Points of the 30 and 40 Btu/lb lines, W = (h - 0.240 t) / (1061 + 0.444 t),
        // below the saturation curve.
        int checked = 0;
        for (int h : {30, 40}) {
            for (double f = 60; f <= 110; f += 10) {
                const double w = (h - 0.240 * f) / (1061 + 0.444 * f);
                const double t = (f - 32) / 1.8;
                if (w <= 0.001 || w >= SaturationHumidityRatio(t)) continue;
                const int x = TruncPixel(ChartXFromTemp(t)) + 1;  // beside the isotherm
                const int y = TruncPixel(ChartYFromHumidity(w));
                bool line = false;
                for (int dy = -1; dy <= 1; dy++) line = line || ip.At(x, y + dy) == GREY127;
                EXPECT_TRUE(line) << h << " Btu/lb at " << f << " degF, " << pressure << " hPa";
                checked++;
            }
        }
        EXPECT_GE(checked, 6);
    }
}

TEST_F(UnitsTest, ReadoutInIp) {
    // 25 °C, 10 g/kg: 77.0 °F; enthalpy 0.240 * 77 + 0.010 (1061 + 0.444 * 77) = 29.4 Btu/lb.
    Main->Units = 1;
    Main->MouseGraphX = 1252;
    Main->MouseGraphY = 923;
    UpdateCursorProperties();
    KitSetDrawTarget(KIT_BACK_BUFFER);
    KitDrawBox(0, 0, 800, 600, KitColor(0x40, 0x60, 0x80), 1);
    DrawCursorReadout();
    const std::vector<uint32_t> px = ReadTarget(KIT_BACK_BUFFER, 0, 0, 400, 120);
    auto at = [&](int x, int y) { return px[static_cast<size_t>(y) * 400 + x] & 0xFFFFFF; };
    const char* lines[] = {"乾球温度=77.0[°F]", nullptr, nullptr, "絶対湿度=0.0100[lb/lb(DA)]",
                           "比エンタルピー=29.4[Btu/lb]"};
    for (int line = 0; line < 5; line++) {
        if (lines[line] == nullptr) continue;
        const int w = KitGetTextWidth(lines[line], static_cast<int>(std::strlen(lines[line])), Main->FontHandle);
        const int y = 10 + 20 * line + 7;
        EXPECT_EQ(at(10 + w, y), 0x406080u) << lines[line] << ": the box ends with the text";
        EXPECT_NE(at(10 + w - 1, y), 0x406080u) << lines[line];
    }
    EXPECT_NEAR(EnthalpyIP(77.0, 0.010), 29.4, 0.05);
}

}  // namespace
