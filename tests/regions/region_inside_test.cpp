// Which readings lie inside a region: the pixels the outline encloses (the
// same outline DrawRegion draws), readings placed as plotted points are.
#include <cmath>
#include <limits>

#include "chart/chart.h"
#include "tests/support/fixtures.h"

namespace {

using RegionInsideTest = RegionDirTest;

// Loads one line as the whole region file and returns the first record after the sentinel by
// value, so callers see the clamped and ordered fields. The previous call's ring is freed first,
// and TearDown frees the last ring.
CWarningRegion LoadOne(const char* line) {
    RegionDirTest::WriteFile(line);
    FreeRegionList();
    LoadRegionFile();
    return *pMain->pWarningRegion->pNext;
}

}  // namespace

// Readings well inside and outside each kind of bound, in every dew-point mode.
TEST_F(RegionInsideTest, ReadingsInsideAndOutsideTheBoundsOfEachMode) {
    // NaN and infinite readings are expected to fall outside even where finite values would be
    // inside.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Region lines use the file's field order: temperature min, RH min, temperature max, RH max,
    // mode, then dew point min and max. Mode 0 ignores the dew point, 1 caps it, 2 sets a floor
    // and 3 does both. In the u rows, 25 °C at 75% RH is within the temperature and RH bounds, but
    // its 20 °C dew point is over the 15 °C cap.
    struct {
        const char* Region;
        double Temp, RH;  // °C, %
        bool Inside;
        const char* Why;
    } cases[] = {
        {"c 20,40,26,65,0,0,0,0,0,0", 23, 50, true, "mode 0: in the middle"},
        {"c 20,40,26,65,0,0,0,0,0,0", 19.8, 50, false, "mode 0: too cold"},
        {"c 20,40,26,65,0,0,0,0,0,0", 26.2, 50, false, "mode 0: too warm"},
        {"c 20,40,26,65,0,0,0,0,0,0", 23, 38, false, "mode 0: too dry"},
        {"c 20,40,26,65,0,0,0,0,0,0", 23, 67, false, "mode 0: too humid"},
        {"c 20,40,26,65,0,0,0,0,0,0", 23, 95, false, "mode 0: the dew point does not count"},
        {"u 10,30,30,80,1,5,15,0,0,0", 25, 40, true, "mode 1: dew point 10.5 °C under the cap"},
        {"u 10,30,30,80,1,5,15,0,0,0", 25, 75, false, "mode 1: dew point 20 °C over the cap, RH inside"},
        {"u 10,30,30,80,1,5,15,0,0,0", 12, 35, true, "mode 1: no floor"},
        {"l 10,30,30,80,2,5,15,0,0,0", 25, 40, true, "mode 2: dew point 10.5 °C over the floor"},
        {"l 10,30,30,80,2,5,15,0,0,0", 12, 35, false, "mode 2: dew point -3 °C under the floor, RH inside"},
        {"l 10,30,30,80,2,5,15,0,0,0", 25, 75, true, "mode 2: no cap"},
        {"d 18,0,27,60,3,-9,15,0,0,0", 22, 55, true, "mode 3: dew point 12.5 °C"},
        {"d 18,0,27,60,3,-9,15,0,0,0", 26, 58, false, "mode 3: dew point 17 °C over the cap, RH inside"},
        {"d 18,0,27,60,3,-9,15,0,0,0", 19, 10, false, "mode 3: dew point -12 °C under the floor"},
        {"d 18,0,27,60,3,-9,15,0,0,0", 19, 20, true, "mode 3: dew point -4 °C"},
        {"d 18,0,27,60,3,-9,15,0,0,0", 28, 30, false, "mode 3: too warm"},
        {"c 20,40,26,65,0,0,0,0,0,0", nan, 50, false, "no temperature"},
        {"c 20,40,26,65,0,0,0,0,0,0", 23, nan, false, "no humidity"},
        {"c 20,40,26,65,0,0,0,0,0,0", inf, 50, false, "an infinite temperature"},
    };
    for (const auto& c : cases) {
        const CWarningRegion r = LoadOne(c.Region);
        EXPECT_EQ(RegionContainsReading(r, c.Temp, c.RH), c.Inside) << c.Why;
    }
}

// The outline's own points count as inside; the column beside each side and
// the row beyond each edge's end do not.
TEST_F(RegionInsideTest, TheOutlineItselfIsInsideAndTheRowsAndColumnsBeyondItAreNot) {
    // Row n spans only 0.05 °C of temperature, so its outline is checked with very few columns
    // between its left and right edges.
    const char* lines[] = {"c 20,40,26,65,0,0,0,0,0,0", "u 10,30,30,80,1,5,15,0,0,0",
                           "l 10,30,30,80,2,5,15,0,0,0", "d 18,0,27,60,3,-9,15,0,0,0",
                           "n 20,40,20.05,65,0,0,0,0,0,0"};
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        const CWarningRegion r = LoadOne(line);
        static CRegionOutline o;
        // The outline gives a lower and an upper point for each column i, plus a right edge at
        // RightX from RightLowerY to RightUpperY. MakeRegionSpans turns it into the spans that
        // RegionSpansContain tests.
        MakeRegionOutline(r.DewPointMode, r.TempMin, r.RhMin, r.TempMax, r.RhMax, r.DewPointMin,
                          r.DewPointMax, &o);
        CRegionSpans spans;
        MakeRegionSpans(o, &spans);
        ASSERT_GE(o.Count, 1);
        for (int i = 0; i < o.Count; ++i) {
            EXPECT_TRUE(RegionSpansContain(spans, o.LowerX[i], o.LowerY[i])) << "lower point " << i;
            EXPECT_TRUE(RegionSpansContain(spans, o.UpperX[i], o.UpperY[i])) << "upper point " << i;
        }
        // RegionContainsPixel, given the region itself, must count both ends of the right edge as
        // inside.
        EXPECT_TRUE(RegionContainsPixel(r, o.RightX, o.RightLowerY));
        EXPECT_TRUE(RegionContainsPixel(r, o.RightX, o.RightUpperY));
        // The four checks step one pixel past the outline: left of the first column, right of the
        // right edge, and beyond the larger and the smaller y of the first column.
        const int mid = (o.LowerY[0] + o.UpperY[0]) / 2;
        EXPECT_FALSE(RegionContainsPixel(r, o.LowerX[0] - 1, mid));
        EXPECT_FALSE(RegionContainsPixel(r, o.RightX + 1, (o.RightLowerY + o.RightUpperY) / 2));
        EXPECT_FALSE(RegionContainsPixel(r, o.LowerX[0], std::max(o.LowerY[0], o.UpperY[0]) + 1));
        EXPECT_FALSE(RegionContainsPixel(r, o.LowerX[0], std::min(o.LowerY[0], o.UpperY[0]) - 1));
    }
}
