// The arithmetic of a trend: figures, interval and gaps, the merge of archive
// and memory, axes, the maps between values and pixels, time labels, texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "trend/trend.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Lets a brace list of samples sit inside a table row; each sample reads as {sort time,
// temperature, humidity}, as the expected figures below show.
std::vector<CHistorySample> Samples(std::initializer_list<CHistorySample> s) { return s; }

// ---- Figures -----------------------------------------------------------------------

TEST(TrendStatsTest, MinimumMaximumMeanAndNewest) {
    // One row per input: its label, the samples, then the expected per-field counts, the minimum,
    // maximum and mean of each field, and the sort time of the newest sample.
    struct Case {
        const char* What;
        std::vector<CHistorySample> In;
        int TempCount, RhCount;
        double TempMin, TempMax, TempMean, RhMin, RhMax, RhMean;
        long long NewestTime;
    };
    // In "below zero" the temperature mean is (-5 + -1) / 2 = -3. In the NaN row the temperature
    // uses 20 and 22 (mean 21) and the humidity uses 50 and 70 (mean 60), while the newest time is
    // still 20.
    const Case cases[] = {
        {"one reading", Samples({{100, 21.5, 40.0}}), 1, 1, 21.5, 21.5, 21.5, 40.0, 40.0, 40.0, 100},
        {"three readings", Samples({{0, 20.0, 30.0}, {10, 26.0, 60.0}, {20, 23.0, 45.0}}), 3, 3, 20.0, 26.0,
         23.0, 30.0, 60.0, 45.0, 20},
        {"below zero", Samples({{0, -5.0, 90.0}, {10, -1.0, 80.0}}), 2, 2, -5.0, -1.0, -3.0, 80.0, 90.0, 85.0,
         10},
        {"a missing value is left out of its figures only",
         Samples({{0, 20.0, NaN}, {10, NaN, 50.0}, {20, 22.0, 70.0}}), 2, 2, 20.0, 22.0, 21.0, 50.0, 70.0,
         60.0, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const CTrendStats s = TrendStatsOf(c.In);
        EXPECT_EQ(s.TempCount, c.TempCount);
        EXPECT_EQ(s.RhCount, c.RhCount);
        EXPECT_NEAR(s.TempMin, c.TempMin, 1e-9);
        EXPECT_NEAR(s.TempMax, c.TempMax, 1e-9);
        EXPECT_NEAR(s.TempMean, c.TempMean, 1e-9);
        EXPECT_NEAR(s.RhMin, c.RhMin, 1e-9);
        EXPECT_NEAR(s.RhMax, c.RhMax, 1e-9);
        EXPECT_NEAR(s.RhMean, c.RhMean, 1e-9);
        // The newest sample must exist before its time is read, so a false flag stops this case
        // instead of reading an empty sample.
        ASSERT_TRUE(s.HasNewest);
        EXPECT_EQ(s.Newest.SortTime, c.NewestTime);
    }
    // With no samples only the counts and the flag are checked; the minimum, maximum and mean are
    // not compared.
    const CTrendStats none = TrendStatsOf({});
    EXPECT_EQ(none.TempCount, 0);
    EXPECT_EQ(none.RhCount, 0);
    EXPECT_FALSE(none.HasNewest);
}

TEST(TrendStatsTest, FigureTextsShowOneDecimalOrADash) {
    const CTrendStats s = TrendStatsOf(Samples({{1714521600, 20.04, 30.0}, {1714521610, 26.36, 61.55}}));
    const CTrendFigureTexts f = TrendFigureTexts(s);
    // Slots 0 to 3 are minimum, maximum, mean and newest. The mean is (20.04 + 26.36) / 2 = 23.2,
    // and the humidity mean is (30 + 61.55) / 2 = 45.775, which prints as 45.8.
    const char* temp[4] = {"20.0", "26.4", "23.2", "26.4"};
    const char* rh[4] = {"30.0", "61.5", "45.8", "61.5"};  // 61.55 is stored a little below
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(f.Temp[i], temp[i]) << i;
        EXPECT_EQ(f.Rh[i], rh[i]) << i;
    }
    // 2024/05/01 00:00:10 in sortable seconds.
    long long may1 = 0;
    // The parse must succeed before its seconds feed a sample. The label then shows the month and
    // day without a leading zero and the time with seconds.
    ASSERT_TRUE(HistoryParseStamp("2024/05/01", "00:00:10", &may1));
    const CTrendFigureTexts g = TrendFigureTexts(TrendStatsOf(Samples({{may1, 1, 2}})));
    EXPECT_EQ(g.Newest, "最新 5/1 00:00:10");
    const CTrendFigureTexts empty = TrendFigureTexts(TrendStatsOf({}));
    // Empty stats put the dash in every figure slot and after the newest prefix.
    EXPECT_EQ(empty.Temp[0], "―");
    EXPECT_EQ(empty.Rh[3], "―");
    EXPECT_EQ(empty.Newest, "最新 ―");
}

// [chart] units=IP: the temperatures in °F (a NaN still a dash), the humidity unchanged.
TEST(TrendStatsTest, FigureTextsInFahrenheit) {
    const CTrendStats s = TrendStatsOf(Samples({{1714521600, 20.0, 30.0}, {1714521610, 25.0, 61.55}}));
    const CTrendFigureTexts f = TrendFigureTexts(s, true);
    // 20 °C becomes 68, 25 °C becomes 77, and the 22.5 mean becomes 72.5; the humidity row matches
    // the Celsius test.
    const char* temp[4] = {"68.0", "77.0", "72.5", "77.0"};
    const char* rh[4] = {"30.0", "61.5", "45.8", "61.5"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(f.Temp[i], temp[i]) << i;
        EXPECT_EQ(f.Rh[i], rh[i]) << i;
    }
    const CTrendFigureTexts cold = TrendFigureTexts(TrendStatsOf(Samples({{1714521600, -40.0, 50.0}})), true);
    // -40 reads the same in both scales, so this checks that the minus sign and one decimal
    // survive the conversion.
    EXPECT_EQ(cold.Temp[0], "-40.0");
    const CTrendFigureTexts empty = TrendFigureTexts(TrendStatsOf({}), true);
    EXPECT_EQ(empty.Temp[0], "―");
}

// ---- Interval and gaps -----------------------------------------------------------------

TEST(TrendIntervalTest, MedianStepAndGapsBeyondThreeIntervals) {
    struct Case {
        const char* What;
        std::vector<long long> Times;
        long long Interval;
    };
    // The interval is the lower middle of the sorted steps. For {0,10,30,60,100} the steps
    // 10,20,30,40 give 20. The uneven steps 60,60,5,60,60 sort to 5,60,60,60,60 and give 60. Fewer
    // than two distinct times give 0.
    const Case cases[] = {
        {"none", {}, 0},
        {"one", {5}, 0},
        {"same time twice", {5, 5}, 0},
        {"even steps", {0, 10, 20, 30}, 10},
        {"a missing reading does not move it", {0, 10, 20, 60, 70, 80}, 10},
        {"uneven", {0, 60, 120, 125, 185, 245}, 60},
        {"an even number of steps: the lower middle one", {0, 60, 120, 420, 720}, 60},
        {"an even number of steps, all apart", {0, 10, 30, 60, 100}, 20},
    };
    for (const Case& c : cases) {
        std::vector<CHistorySample> s;
        for (long long t : c.Times) s.push_back({t, 20, 50});
        EXPECT_EQ(TrendReadingInterval(s), c.Interval) << c.What;
    }
    struct Gap {
        long long Dt, Interval;
        bool IsGap;
    };
    // A step is a gap only when it is strictly longer than three intervals: 31 > 30 is a gap, 30
    // is not, 1801 > 1800 is a gap. A zero interval never makes one.
    const Gap gaps[] = {{30, 10, false},   {31, 10, true},     {29, 10, false},   {600, 600, false},
                        {1801, 600, true}, {1800, 600, false}, {100000, 0, false}};
    for (const Gap& g : gaps) EXPECT_EQ(TrendIsGap(g.Dt, g.Interval), g.IsGap) << g.Dt << " / " << g.Interval;
    // Readings a minute apart with two five-minute holes: the holes break the
    // line (the upper middle step, 300 s, would join them).
    std::vector<CHistorySample> holes;
    // The steps 60,60,300,300 give an interval of 60, so the gap threshold is 180 and both 300 s
    // steps break the line.
    for (long long t : {0, 60, 120, 420, 720}) holes.push_back({t, 20, 50});
    const long long interval = TrendReadingInterval(holes);
    for (size_t i = 1; i < holes.size(); ++i) {
        const long long dt = holes[i].SortTime - holes[i - 1].SortTime;
        EXPECT_EQ(TrendIsGap(dt, interval), dt == 300) << "step " << dt << " with interval " << interval;
    }
}

// ---- Merge -----------------------------------------------------------------------------------

TEST(TrendMergeTest, ArchiveBeforeMemoryWithinTheSpan) {
    const std::vector<CHistorySample> archive = Samples({{0, 1, 1}, {10, 2, 2}, {20, 3, 3}, {30, 4, 4}});
    const std::vector<CHistorySample> memory = Samples({{30, 40, 40}, {40, 50, 50}, {50, 60, 60}});
    struct Case {
        long long MemoryFrom, From, To;
        std::vector<double> Temps;  // in order
    };
    // Archive readings count only before memoryFrom, memory readings always count, and both span
    // ends are inclusive. In the first row the archive's reading at 30 is dropped because memory
    // has one at 30.
    const Case cases[] = {
        {30, 0, 50, {1, 2, 3, 40, 50, 60}},       // the archive's copy of a memory reading is left out
        {30, 10, 40, {2, 3, 40, 50}},             // both ends of the span
        {0, 0, 50, {40, 50, 60}},                 // memory reaches back over the span
        {1000, 0, 50, {1, 2, 3, 4, 40, 50, 60}},  // memory's readings count even before memoryFrom's claim
    };
    for (const Case& c : cases) {
        const std::vector<CHistorySample> out = TrendMergeSeries(archive, memory, c.MemoryFrom, c.From, c.To);
        std::vector<double> temps;
        for (const CHistorySample& s : out) temps.push_back(s.Temp);
        EXPECT_EQ(temps, c.Temps) << c.MemoryFrom << " " << c.From << " " << c.To;
        // Each merged result must come out in non-decreasing time, whatever order the inputs had.
        for (size_t i = 1; i < out.size(); ++i) EXPECT_LE(out[i - 1].SortTime, out[i].SortTime);
    }
    // A server clock set back: the whole comes out in time order.
    const std::vector<CHistorySample> back =
        TrendMergeSeries({}, Samples({{100, 1, 1}, {50, 2, 2}, {150, 3, 3}}), 0, 0, 200);
    // Memory given as 100, 50, 150 comes out as 50, 100, 150.
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0].SortTime, 50);
    EXPECT_EQ(back[2].SortTime, 150);
}

// ---- Geometry and axes -------------------------------------------------------------------------

TEST(TrendLayoutTest, AQuarterOfTheWindowAtTheBottomAtBothSizes) {
    const int sizes[][2] = {{800, 600}, {1280, 960}};
    for (const auto& size : sizes) {
        // The panel height is a quarter of the window, so 600 gives 150 and 960 gives 240, and the
        // panel ends on the window's bottom edge.
        const CTrendLayout l = TrendLayoutOf(size[0], size[1]);
        SCOPED_TRACE(size[0]);
        EXPECT_EQ(l.W, size[0]);
        EXPECT_EQ(l.H, size[1] / 4);
        EXPECT_EQ(l.Y + l.H, size[1]);
        // The plot lies inside the panel, right of the text, with room for labels.
        EXPECT_GT(l.PlotX, l.TextX + 200);
        EXPECT_GE(l.PlotY, l.Y + 16);
        EXPECT_LE(l.PlotX + l.PlotW + 40, l.X + l.W);
        EXPECT_LE(l.PlotY + l.PlotH + 20, l.Y + l.H);
        EXPECT_GE(l.PlotH, 90);
        EXPECT_GE(l.PlotW, 400);
        // Title, two figure rows under a heading, and the newest line fit above the bottom.
        EXPECT_LE(l.TextY + 4 * l.LineStep + 16, l.Y + l.H);
    }
}

TEST(TrendAxisTest, RoundedAxesHoldTheirValues) {
    struct Case {
        double Lo, Hi, MinSpan;
        int MaxTicks;
        double Floor, Ceiling;
        double WantLo, WantHi, WantStep;
    };
    // With 20.3..25.8 a limit of 4 needs step 2 (20..26), while 6 allows step 1. The flat 22 is
    // widened to its 2-unit least span, giving 21..23. Humidity is kept within the 0..100 floor
    // and ceiling.
    const Case cases[] = {
        {20.3, 25.8, 2, 4, -100, 150, 20, 26, 2},   {20.3, 25.8, 2, 6, -100, 150, 20, 26, 1},
        {22.0, 22.0, 2, 4, -100, 150, 21, 23, 0.5},  // a flat line gets the least span
        {-3.2, 4.1, 2, 4, -100, 150, -5, 5, 5},     {35, 62, 10, 4, 0, 100, 30, 70, 10},
        {85, 99, 10, 4, 0, 100, 85, 100, 5},  // no humidity above 100 %
        {0.5, 8, 10, 4, 0, 100, 0, 10, 5},    // nor below 0 %
        {1, -1, 10, 4, 0, 100, 45, 55, 5},    // nothing to show: the middle of the range
    };
    for (const Case& c : cases) {
        const CTrendAxis a = TrendNiceAxis(c.Lo, c.Hi, c.MinSpan, c.MaxTicks, c.Floor, c.Ceiling);
        SCOPED_TRACE(testing::Message() << c.Lo << ".." << c.Hi << " ticks " << c.MaxTicks);
        EXPECT_NEAR(a.Lo, c.WantLo, 1e-9);
        EXPECT_NEAR(a.Hi, c.WantHi, 1e-9);
        EXPECT_NEAR(a.Step, c.WantStep, 1e-9);
        // Containment is checked only for rows with real data; the reversed row is centred on the
        // range instead.
        if (c.Lo <= c.Hi) {
            EXPECT_LE(a.Lo, c.Lo);
            EXPECT_GE(a.Hi, c.Hi);
        }
    }
}

TEST(TrendMapTest, TimesAndValuesToPixelsAndBack) {
    const CTrendLayout l = TrendLayoutOf(1280, 960);
    const long long from = 1000000, to = from + 86400;
    // The first and last times land on the plot's first and last pixel columns, and sampling every
    // 37 px checks that pixel to time and back returns the same column.
    EXPECT_EQ(TrendXOfTime(l, from, to, from), l.PlotX);
    EXPECT_EQ(TrendXOfTime(l, from, to, to), l.PlotX + l.PlotW - 1);
    for (int x = l.PlotX; x < l.PlotX + l.PlotW; x += 37)
        EXPECT_EQ(TrendXOfTime(l, from, to, TrendTimeOfX(l, from, to, x)), x) << x;
    const CTrendAxis axis{10, 30, 5};
    // y grows downward, so the axis low sits on the plot's bottom row and its high on the top row;
    // sampling every 13 px checks the round trip.
    EXPECT_EQ(TrendYOfValue(l, axis, 10), l.PlotY + l.PlotH - 1);
    EXPECT_EQ(TrendYOfValue(l, axis, 30), l.PlotY);
    for (int y = l.PlotY; y < l.PlotY + l.PlotH; y += 13)
        EXPECT_EQ(TrendYOfValue(l, axis, TrendValueOfY(l, axis, y)), y) << y;
    // Far-off values stay near the plot instead of overflowing.
    EXPECT_GT(TrendYOfValue(l, axis, -1e300), l.PlotY);
    EXPECT_LT(TrendYOfValue(l, axis, 1e300), l.PlotY);
}

// ---- Hours ------------------------------------------------------------------------------------------

TEST(TrendHoursTest, LabelStepTicksAndTexts) {
    struct Step {
        long long Hours;
        int PlotWidth, LabelWidth, Want;
    };
    // A 24-hour span needs step 3 on 436 px but allows 2 on 896 px and 1 on 2000 px; longer spans
    // such as 744 hours need far wider steps.
    const Step steps[] = {{24, 896, 46, 2}, {24, 436, 46, 3},   {24, 2000, 46, 1},
                          {6, 436, 46, 1},  {168, 896, 46, 12}, {744, 436, 46, 96}};
    for (const Step& s : steps)
        EXPECT_EQ(TrendHourStep(0, s.Hours * 3600, s.PlotWidth, s.LabelWidth), s.Want)
            << s.Hours << "h " << s.PlotWidth << "px";
    long long may1 = 0;
    ASSERT_TRUE(HistoryParseStamp("2024/05/01", "00:00:00", &may1));
    // 5/1 10:20 .. 5/2 10:20, every 6 hours: 12, 18, 0 (5/2), 6.
    const std::vector<long long> ticks = TrendHourTicks(may1 + 37200, may1 + 37200 + 86400, 6);
    ASSERT_EQ(ticks.size(), 4u);
    EXPECT_EQ(ticks[0], may1 + 12 * 3600);
    EXPECT_EQ(ticks[3], may1 + 30 * 3600);
    // The tick at midnight shows the month and day instead of an hour.
    const char* labels[] = {"12時", "18時", "5/2", "6時"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(TrendHourLabel(ticks[i]), labels[i]);
    // Both ends count when they fall on whole hours, so midnight and 1 o'clock both appear; a span
    // strictly inside one hour holds no tick.
    EXPECT_EQ(TrendHourTicks(may1, may1 + 3600, 1).size(), 2u);  // both ends on whole hours
    EXPECT_TRUE(TrendHourTicks(may1 + 1, may1 + 3599, 1).empty());
}

}  // namespace
