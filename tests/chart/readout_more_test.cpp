// The read-out's optional lines on the headless back buffer: wet bulb and
// specific volume with readout_more, the pressure when it is not 1013.25 hPa,
// nothing more without either.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "chart/chart.h"
#include "psychro/psychro.h"
#include "tests/support/fixtures.h"

using namespace chart_colours;

namespace {

struct ReadoutMoreTest : ::testing::Test {
    CMain* Main = nullptr;
    static constexpr uint32_t FILL = 0x406080;
    void SetUp() override {
        Main = SharedChartState();
        ASSERT_NE(Main, nullptr);
        Main->Formula = 0;
    }
    void TearDown() override {
        Main->ReadoutMore = 0;
        AirPressure = STANDARD_PRESSURE;
    }
};

TEST_F(ReadoutMoreTest, OptionalLinesBelowTheFive) {
    // 25 °C and 10 g/kg (Tetens). Wet bulb by the psychrometric equation and
    // volume by 0.287042 T (1 + 1.607858 x) / p, worked separately:
    // 17.99 °C and 0.8582 m3/kg at sea level, 15.92 °C and 1.0414 at 835 hPa.
    struct Row {
        double Pressure;  // hPa
        int More;
        const char* Lines[3];  // below the five, "" where none
        double WetBulb, Volume;
    };
    const Row rows[] = {
        {1013.25, 0, {"", "", ""}, 0, 0},
        {1013.25, 1, {"湿球温度=18.0[℃WB]", "比容積=0.858[m3/kg(DA)]", ""}, 17.987, 0.85820},
        {835.0, 0, {"大気圧=835.0[hPa]", "", ""}, 0, 0},
        {835.0, 1, {"湿球温度=15.9[℃WB]", "比容積=1.041[m3/kg(DA)]", "大気圧=835.0[hPa]"}, 15.922, 1.04141},
    };
    for (const Row& r : rows) {
        AirPressure = r.Pressure;
        Main->ReadoutMore = r.More;
        Main->MouseGraphX = 1252;
        Main->MouseGraphY = 923;
        UpdateCursorProperties();
        if (r.More) {
            EXPECT_NEAR(Main->CursorWetBulb, r.WetBulb, 0.002) << r.Pressure << " hPa";
            EXPECT_NEAR(Main->CursorVolume, r.Volume, 0.00002) << r.Pressure << " hPa";
        }
        KitSetDrawTarget(KIT_BACK_BUFFER);
        KitDrawBox(0, 0, 800, 600, KitColor(0x40, 0x60, 0x80), 1);
        DrawCursorReadout();
        const std::vector<uint32_t> px = ReadTarget(KIT_BACK_BUFFER, 0, 0, 400, 200);
        auto at = [&](int x, int y) { return px[static_cast<size_t>(y) * 400 + x] & 0xFFFFFF; };
        for (int line = 0; line < 3; line++) {
            const char* text = r.Lines[line];
            const int y = 110 + 20 * line;
            if (text[0] == 0) {
                // Nothing drawn on this line's rows.
                int drawn = 0;
                for (int yy = y; yy < y + 15; yy++)
                    for (int x = 0; x < 400; x++) drawn += at(x, yy) != FILL;
                EXPECT_EQ(drawn, 0) << r.Pressure << " hPa, more " << r.More << ", line " << line;
                continue;
            }
            const int w = KitGetTextWidth(text, static_cast<int>(std::strlen(text)), Main->FontHandle);
            int white = 0, ink = 0;
            for (int yy = y; yy < y + 15; yy++) {
                EXPECT_EQ(at(10 + w, yy), FILL) << text << " right of the box, row " << yy;
                EXPECT_NE(at(10 + w - 1, yy), FILL) << text << " the box's last column, row " << yy;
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

}  // namespace
