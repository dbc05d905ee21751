// Region outlines: the lines DrawRegion hands to the kit, and the pixels they
// leave on a real RegionScreen layer (headless SDL).
#include <algorithm>
#include <cstring>

#include "chart/chart.h"
#include "platform/kit.h"
#include "psychro/psychro.h"
#include "tests/support/fixtures.h"

class RegionDrawTest : public RegionDirTest {
  protected:
    static void SetUpTestSuite() {
        KitSetGraphMode(800, 600);
        ASSERT_EQ(KitInit(), 0);
    }
    static void TearDownTestSuite() { KitEnd(); }

    void SetUp() override {
        RegionDirTest::SetUp();
        pMain->RegionScreen = KitMakeLayer(CHART_WIDTH, CHART_HEIGHT, 1);
        ASSERT_NE(pMain->RegionScreen, -1);
        KitSetDrawTarget(pMain->RegionScreen);
        KitClearDrawTarget();
        KitSetDrawTarget(KIT_BACK_BUFFER);
        pMain->Formula = 0;
        pMain->RegionWidth = 2;
        SetRegionLineLog(&Lines);
    }

    void TearDown() override {
        SetRegionLineLog(nullptr);
        KitDeleteImage(pMain->RegionScreen);
        RegionDirTest::TearDown();
    }

    // One pixel of RegionScreen as 0xAARRGGBB.
    static unsigned int RegionPixel(int x, int y) {
        unsigned int pixel = 0xDEADBEEF;
        KitSetDrawTarget(pMain->RegionScreen);
        KitReadPixels(x, y, 1, 1, &pixel);
        KitSetDrawTarget(KIT_BACK_BUFFER);
        return pixel;
    }

    std::vector<CRegionLine> Lines;
};

static bool SameLine(const CRegionLine& a, const CRegionLine& b) {
    return a.X1 == b.X1 && a.Y1 == b.Y1 && a.X2 == b.X2 && a.Y2 == b.Y2;
}

static std::string Show(const CRegionLine& l) {
    return "(" + std::to_string(l.X1) + "," + std::to_string(l.Y1) + ")-(" + std::to_string(l.X2) + "," +
           std::to_string(l.Y2) + ")";
}

// The example region: 10..30 °C, 40..70 %, dew points 5 and 15 °C, width 2.
// Lines come as 200 lower-edge segments, 200 upper-edge segments, the left
// side, the right side.
TEST_F(RegionDrawTest, ExampleRegionInEachDewPointMode) {
    const CRegionLine none{-1, -1, -1, -1, 0, 0};
    struct {
        int Mode;
        CRegionLine FirstLower;  // none = not checked
        CRegionLine Left;
        CRegionLine Right;
        int HighestUpperY;  // smallest y of the upper edge
    } cases[] = {
        {0, {952, 1097, 954, 1096, 0, 0}, {952, 1097, 952, 1039, 0, 0}, {1352, 908, 1352, 703, 0, 0}, 703},
        {1, {952, 1097, 954, 1096, 0, 0}, {952, 1097, 952, 1039, 0, 0}, {1352, 908, 1352, 906, 0, 0}, 906},
        {2, none, {952, 1037, 952, 1039, 0, 0}, none, 703},
        {3, none, {952, 1037, 952, 1037, 0, 0}, {1352, 908, 1352, 906, 0, 0}, 906},
    };
    const int color = KitColor(255, 0, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.Mode));
        Lines.clear();
        DrawRegion(c.Mode, color, 2, 10.0, 40.0, 30.0, 70.0, 5.0, 15.0);
        ASSERT_EQ(Lines.size(), 402u);
        for (const CRegionLine& l : Lines) {
            EXPECT_EQ(l.Color, color);
            EXPECT_EQ(l.Width, 2);
        }
        // Both edges step by a running sum of 0.1 °C, which fixes each column
        // (10 + 0.1 summed six times gives column 963, 10 + 0.6 gives 964).
        double t = 10.0;
        for (int i = 0; i < 200; ++i) {
            t += 0.1;
            const int x = static_cast<int>(ChartXFromTemp(t));
            EXPECT_EQ(Lines[i].X2, x) << "lower edge, step " << i + 1;
            EXPECT_EQ(Lines[200 + i].X2, x) << "upper edge, step " << i + 1;
            if (i > 0) {
                EXPECT_EQ(Lines[i].X1, Lines[i - 1].X2) << "lower edge joined at " << i;
                EXPECT_EQ(Lines[i].Y1, Lines[i - 1].Y2) << "lower edge joined at " << i;
                EXPECT_EQ(Lines[200 + i].Y1, Lines[200 + i - 1].Y2) << "upper edge joined at " << i;
            }
        }
        if (c.FirstLower.X1 >= 0) {
            EXPECT_TRUE(SameLine(Lines[0], c.FirstLower)) << Show(Lines[0]);
        }
        if (c.Mode == 2) {
            EXPECT_EQ(Lines[0].Y1, 1037) << "the lower edge starts on the dew-point line";
        }
        EXPECT_TRUE(SameLine(Lines[400], c.Left)) << Show(Lines[400]);
        if (c.Right.X1 >= 0) {
            EXPECT_TRUE(SameLine(Lines[401], c.Right)) << Show(Lines[401]);
        }
        int highest = 100000;
        for (int i = 200; i < 400; ++i) highest = std::min({highest, Lines[i].Y1, Lines[i].Y2});
        EXPECT_EQ(highest, c.HighestUpperY);
        EXPECT_EQ(KitGetDrawTarget(), KIT_BACK_BUFFER);
    }
}

// In mode 3 both edges stay inside the band between the dew-point lines, also
// where the RhMin curve rises above the upper one (dew points 5 and 10 °C).
TEST_F(RegionDrawTest, BothDewPointsKeepBothEdgesInsideTheirBand) {
    DrawRegion(3, KitColor(255, 0, 0), 2, 10.0, 40.0, 30.0, 70.0, 5.0, 10.0);
    ASSERT_EQ(Lines.size(), 402u);
    const int top = static_cast<int>(ChartYFromHumidity(SaturationHumidityRatio(10.0)));
    const int bottom = static_cast<int>(ChartYFromHumidity(SaturationHumidityRatio(5.0)));
    for (int i = 0; i < 400; ++i) {
        EXPECT_GE(std::min(Lines[i].Y1, Lines[i].Y2), top)
            << (i < 200 ? "lower " : "upper ") << Show(Lines[i]);
        EXPECT_LE(std::max(Lines[i].Y1, Lines[i].Y2), bottom)
            << (i < 200 ? "lower " : "upper ") << Show(Lines[i]);
    }
    EXPECT_EQ(Lines[199].Y2, top) << "the lower edge is capped at the upper dew point";
    EXPECT_EQ(Lines[0].Y1, bottom);
}

// Half a step wider: still 200 segments per edge, the right side at TempMax.
TEST_F(RegionDrawTest, RightSideStandsAtTempMaxOfAHalfStepWiderRegion) {
    DrawRegion(0, KitColor(0, 0, 255), 2, 10.0, 40.0, 30.05, 70.0, 5.0, 15.0);
    ASSERT_EQ(Lines.size(), 402u);
    EXPECT_EQ(Lines[401].X1, 1353);
    EXPECT_EQ(Lines[401].X2, 1353);
    EXPECT_LT(Lines[199].X2, 1353) << "the edges end short of TempMax";
}

// Narrower than one 0.1 °C step: no edge segments; each side runs between the
// two edges at its own temperature.
TEST_F(RegionDrawTest, NarrowRegionDrawsBothSidesAtTheirOwnTemperature) {
    struct {
        double TempMin, TempMax;  // °C
    } cases[] = {{45.0, 45.09}, {20.0, 20.0}, {-30.0, -29.95}};
    for (const auto& c : cases) {
        SCOPED_TRACE("region " + std::to_string(c.TempMin) + " .. " + std::to_string(c.TempMax));
        Lines.clear();
        DrawRegion(0, KitColor(0, 0, 0), 1, c.TempMin, 20.0, c.TempMax, 100.0, 0.0, 0.0);
        ASSERT_EQ(Lines.size(), 2u);
        auto side = [](double t) {
            int x = static_cast<int>(ChartXFromTemp(t));
            return CRegionLine{
                x, static_cast<int>(ChartYFromHumidity(HumidityRatio(VaporPressure(t, 20.0)))),
                x, static_cast<int>(ChartYFromHumidity(HumidityRatio(VaporPressure(t, 100.0)))),
                0, 0};
        };
        EXPECT_TRUE(SameLine(Lines[0], side(c.TempMin))) << Show(Lines[0]) << " vs " << Show(side(c.TempMin));
        EXPECT_TRUE(SameLine(Lines[1], side(c.TempMax))) << Show(Lines[1]) << " vs " << Show(side(c.TempMax));
    }
    // The widest case really differs between the two temperatures.
    Lines.clear();
    DrawRegion(0, KitColor(0, 0, 0), 1, 45.0, 20.0, 45.09, 100.0, 0.0, 0.0);
    EXPECT_NE(Lines[0].Y2, Lines[1].Y2);
}

TEST_F(RegionDrawTest, DrawRegionSetOutlinesOnlyTheNamedSetOnTheLayer) {
    WriteFile(
        "office 10,40,30,70,0,5,15,255,0,0\n"
        "home 0,20,5,30,0,0,0,0,0,255\n"
        "office 20,40,25,50,0,0,0,0,255,0\n");
    LoadRegionFile();
    DrawRegionSet("office");
    EXPECT_STREQ(pMain->RegionName, "office");
    EXPECT_EQ(KitGetDrawTarget(), KIT_BACK_BUFFER);
    // Ring order: the later office line (green, 20..25 °C: 102 lines) first,
    // then the earlier one (red: 402 lines), which thus ends on top.
    ASSERT_EQ(Lines.size(), 102u + 402u);
    EXPECT_EQ(Lines.front().Color, KitColor(0, 255, 0));
    EXPECT_EQ(Lines.back().Color, KitColor(255, 0, 0));
    EXPECT_EQ(Lines[102 + 400].X1, 952);

    const unsigned int red = 0xFFFF0000u, green = 0xFF00FF00u, clear = 0u;
    struct {
        const char* Where;
        int X, Y;
        unsigned int Expected;
    } pixels[] = {
        {"red left side, 10 °C", 952, 1070, red},
        {"red right side, 30 °C", 1352, 800, red},
        {"green left side, 20 °C", 1152, (Lines[100].Y1 + Lines[100].Y2) / 2, green},
        {"inside the red region", 1100, 1000, clear},
        // Home's left side runs between its RH 20 and RH 30 curves at 0 °C.
        {"home's left side, 0 °C, not in the set", 752,
         static_cast<int>(ChartYFromHumidity(HumidityRatio(VaporPressure(0.0, 25.0)))), clear},
    };
    for (const auto& p : pixels)
        EXPECT_EQ(RegionPixel(p.X, p.Y), p.Expected) << p.Where << " at (" << p.X << "," << p.Y << ")";

    // Where the two share the RH 40 edge, the red (earlier) line lies on top.
    const CRegionLine& shared = Lines[102 + 120];  // red lower edge near 22 °C
    EXPECT_EQ(RegionPixel(shared.X1, shared.Y1), red) << Show(shared);

    // A name of no region only clears the layer and stores the name.
    Lines.clear();
    const char* none = "\x96\xb3\x82\xb5";
    DrawRegionSet(none);
    EXPECT_TRUE(Lines.empty());
    EXPECT_STREQ(pMain->RegionName, none);
    EXPECT_EQ(RegionPixel(952, 1070), clear);
    EXPECT_EQ(KitGetDrawTarget(), KIT_BACK_BUFFER);

    // Redrawing the stored name from RegionName itself works.
    DrawRegionSet("office");
    Lines.clear();
    DrawRegionSet(pMain->RegionName);
    EXPECT_EQ(Lines.size(), 504u);
    EXPECT_STREQ(pMain->RegionName, "office");
}
