// The lock-on panel with [chart] readout_more: two more rows (wet bulb and
// specific volume) after the enthalpy, the panel growing away from the elbow
// on both sides, each row's box as wide as its value's text.
#include <cstring>
#include <string>
#include <vector>

#include "psychro/psychro.h"
#include "tests/support/fixtures.h"

namespace {

std::vector<unsigned int> RenderPanel() {
    std::vector<unsigned int> pixels(static_cast<size_t>(CHART_WIDTH) * CHART_HEIGHT);
    KitSetDrawTarget(pMain->LockOnScreen);
    KitClearDrawTarget();
    DrawLockOn();
    KitReadPixels(0, 0, CHART_WIDTH, CHART_HEIGHT, pixels.data());
    KitSetDrawTarget(KIT_BACK_BUFFER);
    return pixels;
}

// Pixels are stored row by row, CHART_WIDTH per row, and the alpha is the top byte, so 0xFF000000
// gives 255.
unsigned int AlphaAt(const std::vector<unsigned int>& pixels, int x, int y) {
    return pixels[static_cast<size_t>(y) * CHART_WIDTH + x] >> 24;
}

class PanelMoreTest : public LockOnTest {
  protected:
    // AirPressure is shared state and one row sets it to 835 hPa, so it is put back to standard
    // before the fixture's own teardown.
    void TearDown() override {
        AirPressure = STANDARD_PRESSURE;
        LockOnTest::TearDown();
    }
};

TEST_F(PanelMoreTest, WetBulbAndVolumeRowsAfterTheEnthalpy) {
    struct Row {
        int Quadrant;
        int More;
        double Pressure;     // hPa
        std::vector<int> Tops;  // row tops relative to the elbow's y
    };
    // Row tops are 18 pixels apart and each box is 15 tall (see the loop below). More adds two
    // rows, giving ten tops instead of eight. Quadrants 3 and 4 stack upward, so their tops are
    // negative.
    const Row rows[] = {
        {1, 0, 1013.25, {3, 21, 39, 57, 75, 93, 111, 129}},
        {1, 1, 1013.25, {3, 21, 39, 57, 75, 93, 111, 129, 147, 165}},
        {3, 1, 1013.25, {-180, -162, -144, -126, -108, -90, -72, -54, -36, -18}},
        {4, 1, 835.0, {-180, -162, -144, -126, -108, -90, -72, -54, -36, -18}},
    };
    constexpr int TX = 900, TY = 700;  // chart pixels of the target
    for (const Row& r : rows) {
        ClearPlots();
        AirPressure = r.Pressure;
        pMain->ReadoutMore = r.More;
        pMain->LockPattern = 0;
        CPlotManage* manage = AddSnapshot("2016/08/25", "09:05:03");
        AddPlot("Room A", 25.0, 50.0, HumidityRatio(VaporPressure(25.0, 50.0)), manage);
        CPlot* plot = manage->pPlot->pNext;
        plot->X = TX;
        plot->Y = TY;
        pMain->MouseGraphX = TX;
        pMain->MouseGraphY = TY;
        // The quadrant and leader are set after the search, so the elbow is always 30 pixels from
        // the target in each direction.
        ASSERT_EQ(ChooseLockOnTarget(), 1);
        Site()->Quadrant = r.Quadrant;
        Site()->LeaderDX = 30;
        Site()->LeaderDY = 30;
        const std::vector<unsigned int> pixels = RenderPanel();

        // In quadrant 1, sx is -1 and sy is 1, so the elbow is at (870, 730) and x0 is 870 - w.
        const int sx = r.Quadrant == 2 || r.Quadrant == 3 ? 1 : -1;
        const int sy = r.Quadrant == 3 || r.Quadrant == 4 ? -1 : 1;
        const int ex = TX + sx * 30, ey = TY + sy * 30;
        const int w = KitGetFormatTextWidth(pMain->PanelFontHandle, "%0.4f[kg/kg(DA)]",
                                            static_cast<double>(plot->Humidity));
        // x0 is the box's start: w pixels left of the elbow when the panel grows left, and the
        // elbow column when it grows right.
        const int x0 = sx == -1 ? ex - w : ex;
        // Column x0: opaque exactly on the rows' boxes.
        const int y0 = sy == 1 ? ey + 2 : ey - 190, y1 = sy == 1 ? ey + 190 : ey - 2;
        std::string got, want(static_cast<size_t>(y1 - y0 + 1), '.');
        for (int y = y0; y <= y1; y++) got += AlphaAt(pixels, x0, y) == 255 ? '#' : '.';
        for (int t : r.Tops)
            for (int y = ey + t; y < ey + t + 15; y++) want[static_cast<size_t>(y - y0)] = '#';
        EXPECT_EQ(got, want) << "quadrant " << r.Quadrant << ", more " << r.More;
        if (!r.More) continue;
        // The last two rows' boxes end where the wet bulb's and the volume's texts end.
        const double temp = plot->Temp, humidity = plot->Humidity;
        const int wWet = KitGetFormatTextWidth(pMain->PanelFontHandle, "%0.1f[℃WB]", WetBulb(temp, humidity));
        const int wVol =
            KitGetFormatTextWidth(pMain->PanelFontHandle, "%0.3f[m3/kg(DA)]", SpecificVolume(temp, humidity));
        // The offset +7 lands mid-box. In quadrant 3, ey is 670, so wetTop is 670 - 36 + 7 = 641.
        const int wetTop = ey + r.Tops[8] + 7, volTop = ey + r.Tops[9] + 7;
        // The last opaque pixel at x0+wWet-1 and the transparent one after it show the box spans
        // exactly the text's width.
        EXPECT_EQ(AlphaAt(pixels, x0 + wWet - 1, wetTop), 255u) << "wet bulb box, quadrant " << r.Quadrant;
        EXPECT_EQ(AlphaAt(pixels, x0 + wWet, wetTop), 0u) << "wet bulb box end, quadrant " << r.Quadrant;
        EXPECT_EQ(AlphaAt(pixels, x0 + wVol - 1, volTop), 255u) << "volume box, quadrant " << r.Quadrant;
        EXPECT_EQ(AlphaAt(pixels, x0 + wVol, volTop), 0u) << "volume box end, quadrant " << r.Quadrant;
    }
}

}  // namespace
