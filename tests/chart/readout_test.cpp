// The cursor read-out: the five properties from the mouse on the chart, the
// five-line block and the sticky scale strips drawn on the headless back buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "chart/chart.h"
#include "tests/support/fixtures.h"
#include "psychro/psychro.h"

using namespace chart_colours;

namespace {

struct CursorTest : ::testing::Test {
    CMain Main;
    void SetUp() override { pMain = &Main; }
    void TearDown() override { pMain = nullptr; }
    void Point(int gx, int gy, int formula) {
        Main.MouseGraphX = gx;
        Main.MouseGraphY = gy;
        Main.Formula = formula;
        UpdateCursorProperties();
    }
};

TEST_F(CursorTest, TemperatureAndHumidityClampToThePlot) {
    const struct {
        int GX, GY;
        double Temp, Humidity;
    } rows[] = {
        {100, 1200, -30.0, 0.0},                                    // left of and below the plot
        {151, 1173, -30.0, 0.0},                                    // -30.05 truncates to -30
        {153, 1172, -29.95, 0.00004}, {1751, 174, 49.95, 0.03996},  // 39.96 g/kg truncates to 39
        {1752, 173, 50.0, 0.040},     {2000, 100, 50.0, 0.040},     // right of and above the plot
        {1252, 923, 25.0, 0.010},
    };
    for (const auto& r : rows) {
        Point(r.GX, r.GY, 0);
        EXPECT_NEAR(Main.CursorTemp, r.Temp, 1e-12) << "MouseGraphX=" << r.GX;
        EXPECT_NEAR(Main.CursorHumidity, r.Humidity, 1e-15) << "MouseGraphY=" << r.GY;
        EXPECT_NEAR(Main.CursorEnthalpy, Enthalpy(r.Temp, r.Humidity), 1e-9) << r.GX << "," << r.GY;
    }
    // Below the plot: dry air, no humidity, enthalpy of the dry air alone.
    Point(700, 1250, 0);
    EXPECT_EQ(Main.CursorRH, 0.0);
    EXPECT_NEAR(Main.CursorEnthalpy, 1.006 * Main.CursorTemp, 1e-12);
}

TEST_F(CursorTest, PropertiesAtTwentyFiveDegreesTenGrams) {
    // Tetens: RH = pw(0.010) / pws(25) x 100 = 50.6172 %; the read-out's dew
    // point inverts with 237.5, so it lies near, not on, DewPoint(0.010).
    Point(1252, 923, 0);
    EXPECT_NEAR(Main.CursorEnthalpy, (1.805 * 25 + 2501) * 0.010 + 1.006 * 25, 1e-12);
    EXPECT_NEAR(Main.CursorRH, 50.6172, 1e-3);
    EXPECT_NEAR(Main.CursorDewPoint, DewPoint(0.010), 0.05);
    EXPECT_NE(Main.CursorDewPoint, DewPoint(0.010));
    // The search formulas take DewPoint of the humidity ratio itself.
    for (int formula = 1; formula <= 3; formula++) {
        Point(1252, 923, formula);
        EXPECT_EQ(Main.CursorDewPoint, DewPoint(0.010)) << "formula " << formula;
        EXPECT_NEAR(Main.CursorRH, 50.6, 0.3) << "formula " << formula;
        EXPECT_NEAR(Main.CursorDewPoint, 14.0, 0.2) << "formula " << formula;
    }
}

TEST_F(CursorTest, AboveTheSaturationCurve) {
    // 10 °C with 20 g/kg: humidity capped at 100 %; Tetens then gives the
    // dry-bulb temperature back, the searches the true (higher) dew point.
    Point(952, 673, 0);
    EXPECT_EQ(Main.CursorRH, 100.0);
    EXPECT_NEAR(Main.CursorDewPoint, 10.0, 1e-9);
    for (int formula = 1; formula <= 3; formula++) {
        Point(952, 673, formula);
        EXPECT_EQ(Main.CursorRH, 100.0) << "formula " << formula;
        EXPECT_GT(Main.CursorDewPoint, 24.0) << "formula " << formula;
    }
}

// Drawing on the headless back buffer, pre-filled grey to see the white boxes.
struct ReadoutDrawTest : ::testing::Test {
    CMain* Main = nullptr;
    static constexpr uint32_t FILL = 0x406080;
    void SetUp() override {
        Main = SharedChartState();
        ASSERT_NE(Main, nullptr);
        KitSetDrawTarget(KIT_BACK_BUFFER);
        KitDrawBox(0, 0, 800, 600, KitColor(0x40, 0x60, 0x80), 1);
    }
};

TEST_F(ReadoutDrawTest, FiveLinesOnBoxesAsWideAsTheirText) {
    const struct {
        int Gx, Gy;
        const char* Lines[5];
    } cases[] = {
        {1252,
         923,
         {"乾球温度=25.0[℃]", "相対湿度=50.6[％]", "露点温度=14.0[℃DP]", "絶対湿度=0.0100[kg/kg(DA)]",
          "比エンタルピー=50.6[kJ/kg]"}},
        {100,
         1250,
         {"乾球温度=-30.0[℃]", "相対湿度=0.0[％]", "露点温度= ― [℃DP]", "絶対湿度=0.0000[kg/kg(DA)]",
          "比エンタルピー=-30.2[kJ/kg]"}},
    };
    for (const auto& c : cases) {
        Main->Formula = 0;
        Main->MouseGraphX = c.Gx;
        Main->MouseGraphY = c.Gy;
        UpdateCursorProperties();
        KitDrawBox(0, 0, 800, 600, KitColor(0x40, 0x60, 0x80), 1);
        DrawCursorReadout();
        const std::vector<uint32_t> px = ReadTarget(KIT_BACK_BUFFER, 0, 0, 400, 120);
        auto at = [&](int x, int y) { return px[static_cast<size_t>(y) * 400 + x] & 0xFFFFFF; };
        for (int line = 0; line < 5; line++) {
            const char* text = c.Lines[line];
            const int y = 10 + 20 * line;
            const int w = KitGetTextWidth(text, static_cast<int>(std::strlen(text)), Main->FontHandle);
            ASSERT_GT(w, 40) << text;
            int white = 0, ink = 0;
            for (int yy = y; yy < y + 15; yy++) {
                EXPECT_EQ(at(9, yy), FILL) << text << " left of the box, row " << yy;
                EXPECT_EQ(at(10 + w, yy), FILL) << text << " right of the box, row " << yy;
                for (int x = 10; x < 10 + w; x++) {
                    white += at(x, yy) == WHITE;
                    ink += IsInk(at(x, yy));
                }
            }
            EXPECT_GT(white, w * 15 / 2) << text;
            EXPECT_GT(ink, 20) << text;
        }
    }
}

TEST_F(ReadoutDrawTest, StickyScalesOnlyWhenTheScalesAreCutOff) {
    Main->Formula = 0;
    DrawChartBackground();
    const int c = KitGetFormatTextWidth(Main->ScaleFontHandle, "%0.3f", 0.04);
    struct Row {
        double OffX, OffY;
        int Right, Bottom;  // strip expected
    };
    const Row rows[] = {
        {-260, -240, 1, 0},  // the start view: humidity numbers off to the right
        {0, 0, 1, 1},
        {-552, -373, 0, 0},  // panned to the bottom right corner: both in view
    };
    for (const Row& r : rows) {
        Main->ViewOffsetX = r.OffX;
        Main->ViewOffsetY = r.OffY;
        KitSetDrawTarget(KIT_BACK_BUFFER);
        KitDrawBox(0, 0, 800, 600, KitColor(0x40, 0x60, 0x80), 1);
        DrawStickyScales();
        const std::vector<uint32_t> px = ReadTarget(KIT_BACK_BUFFER, 0, 0, 800, 600);
        auto at = [&](int x, int y) { return px[static_cast<size_t>(y) * 800 + x] & 0xFFFFFF; };
        // Right strip: chart columns 1762 .. 1762 + c - 1 at the window's right
        // edge, each chart row R at the window row the chart itself puts it,
        // R - 673 + H/2 + OffY.
        int rightInk = 0, rightWhite = 0;
        for (int n = 0; n <= 40; n += 5) {
            const int y = 1173 - 25 * n - 673 + 300 + TruncPixel(r.OffY);
            if (y < 0 || y >= 600) continue;
            for (int x = 800 - c; x < 800; x++) rightInk += IsInk(at(x, y));
        }
        for (int y = 0; y < 580; y++) rightWhite += at(799, y) == WHITE;
        EXPECT_EQ(rightInk > 0, r.Right == 1) << "offsets " << r.OffX << ", " << r.OffY;
        EXPECT_EQ(rightWhite > 100, r.Right == 1) << "offsets " << r.OffX << ", " << r.OffY;
        EXPECT_EQ(at(800 - c - 1, 300), FILL) << "left of the right strip";
        // Bottom strip: the 15 rows of temperature numbers at the window's bottom.
        int bottomInk = 0;
        for (int y = 585; y < 600; y++)
            for (int x = 0; x < 800 - c; x++) bottomInk += IsInk(at(x, y));
        EXPECT_EQ(bottomInk > 0, r.Bottom == 1) << "offsets " << r.OffX << ", " << r.OffY;
        EXPECT_EQ(at(300, 584), FILL) << "above the bottom strip";
        if (r.Bottom) {
            // "10" sits under its isotherm: chart x 952, window x 400 + OffX.
            const std::vector<uint32_t> strip = ReadTarget(KIT_BACK_BUFFER, 0, 585, 800, 15);
            double sum = 0;
            int n = 0;
            for (int y = 0; y < 15; y++)
                for (int x = 380; x <= 420; x++)
                    if (IsInk(strip[static_cast<size_t>(y) * 800 + x] & 0xFFFFFF)) {
                        sum += x;
                        n++;
                    }
            ASSERT_GT(n, 5);
            EXPECT_NEAR(sum / n, 400 + r.OffX, 4.0) << "number 10 in the bottom strip";
        }
    }
}

}  // namespace
