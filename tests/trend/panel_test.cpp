// The trend panel on real pixels read back from the headless kit: the lines
// at their values' heights, gaps, the region set's bands, the figures, the
// choice of site, a series reaching back into the archive, when the worker
// is asked again, and the T key through the shell.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "history/history.h"
#include "psychro/psychro.h"
#include "tests/support/archive.h"
#include "tests/support/fixtures.h"
#include "trend/trend.h"

namespace {

const std::string A = "room-A";  // the first site met: colour file entry 0
const std::string B = "room-B";  // entry 1
constexpr long long MINUTE = 60, HOUR = 3600;

long long May1() {
    long long t = 0;
    HistoryParseStamp("2024/05/01", "00:00:00", &t);
    return t;
}

// Both window sizes; the state as start-up builds it, with known site colours.
class TrendTest : public DrawTest, public ::testing::WithParamInterface<int> {
  protected:
    TrendTest() {
        Width = GetParam();
        Height = Width == 1280 ? 960 : 600;
    }
    void SetUp() override {
        DrawTest::SetUp();
        pMain->MouseX = 400;
        pMain->MouseY = 100;  // above the panel
    }
    void TearDown() override {
        DeleteTrendPanel(Panel);
        Panel = nullptr;
        DrawTest::TearDown();
    }

    // A snapshot at May 1 + seconds with the readings, made whole and then
    // linked, as the server read does.
    static void AddSnapshot(long long seconds, const std::vector<CTestReading>& readings) {
        const std::string stamp = HistoryFormatTime(May1() + seconds);
        CPlotManage* m = NewPlotManage(stamp.substr(0, 10).c_str(), stamp.substr(11).c_str());
        for (const CTestReading& r : readings)
            AddPlot(r.Name.c_str(), r.Temp, r.RH, HumidityRatio(VaporPressure(r.Temp, r.RH)), m);
        AppendPlotManage(m);
    }
    // Site A every `step` seconds over [from, to), skipping `skip` ones,
    // temperature and humidity from the functions of the time of day.
    template <class T, class H>
    static void AddSeries(long long from, long long to, long long step, T temp, H rh,
                          bool (*skip)(long long) = nullptr) {
        for (long long t = from; t < to; t += step)
            if (skip == nullptr || !skip(t)) AddSnapshot(t, {{A, temp(t), rh(t)}});
    }

    void Show(int hours = 24) {
        CTrendSettings settings;
        settings.Hours = hours;
        Panel = NewTrendPanel(settings);
        ShowTrendPanel(Panel, true);
    }
    // Frames until the panel shows the site's series answering the last
    // request; false after 10 s.
    bool WaitReady(const std::string& site) {
        for (int i = 0; i < 10000; ++i) {
            UpdateTrendPanel(Panel);
            const CTrendPicture& pic = TrendPanelPicture(Panel);
            if (pic.Site == site && !pic.Loading && pic.Series.Serial == TrendPanelRequests(Panel) &&
                TrendPanelRequests(Panel) > 0)
                return true;
            usleep(1000);
        }
        return false;
    }
    // The panel over a white frame, read back (window pixels).
    CPixels Drawn() const {
        KitSetDrawTarget(KIT_BACK_BUFFER);
        KitClearDrawTarget();
        DrawTrendPanel(Panel);
        const CTrendLayout& l = TrendPanelPicture(Panel).Layout;
        return CPixels(KIT_BACK_BUFFER, 0, l.Y, l.W, l.H);
    }
    const CTrendPicture& Picture() const { return TrendPanelPicture(Panel); }
    int X(long long seconds) const {
        const CTrendPicture& p = Picture();
        return TrendXOfTime(p.Layout, p.Series.From, p.Series.To, May1() + seconds);
    }
    // Rows of column x inside the plot drawn in colour c (0xRRGGBB).
    std::vector<int> RowsOf(const CPixels& px, int x, uint32_t c) const {
        const CTrendLayout& l = Picture().Layout;
        std::vector<int> rows;
        for (int y = l.PlotY; y < l.PlotY + l.PlotH; ++y)
            if ((px.At(x, y) & 0xFFFFFF) == c) rows.push_back(y);
        return rows;
    }
    // True when some row of columns x .. x + 9 within `slack` rows of y is colour c
    // (the humidity line is dashed: one dash and one space span 10 columns).
    bool LineNear(const CPixels& px, int x, int y, uint32_t c, int slack = 1, int columns = 1) const {
        for (int cx = x; cx < x + columns; ++cx)
            for (int r : RowsOf(px, cx, c))
                if (std::abs(r - y) <= slack) return true;
        return false;
    }

  public:
    CTrendPanel* Panel = nullptr;
};

INSTANTIATE_TEST_SUITE_P(BothWindows, TrendTest, ::testing::Values(800, 1280),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return i.param == 800 ? "800x600" : "1280x960";
                         });

// ---- Lines ---------------------------------------------------------------------------------

TEST_P(TrendTest, LinesStandAtTheirValuesHeights) {
    // 10-minute readings over a day: 20 °C / 55 % until noon, then 24 °C / 45 %.
    AddSeries(
        0, 24 * HOUR + 1, 10 * MINUTE, [](long long t) { return t < 12 * HOUR ? 20.0 : 24.0; },
        [](long long t) { return t < 12 * HOUR ? 55.0 : 45.0; });
    Show();
    ASSERT_TRUE(WaitReady(A));
    const CTrendPicture& p = Picture();
    EXPECT_EQ(p.Series.Samples.size(), 145u);
    EXPECT_EQ(p.Series.Interval, 10 * MINUTE);
    ASSERT_LE(p.TempAxis.Lo, 20.0);
    ASSERT_GE(p.TempAxis.Hi, 24.0);
    ASSERT_LE(p.RhAxis.Lo, 45.0);
    ASSERT_GE(p.RhAxis.Hi, 55.0);
    const CPixels px = Drawn();
    const uint32_t red = SITE_COLORS[0];
    struct Case {
        long long At;
        double Temp, RH;
    };
    for (const Case& c :
         {Case{3 * HOUR, 20, 55}, Case{9 * HOUR, 20, 55}, Case{15 * HOUR, 24, 45}, Case{21 * HOUR, 24, 45}}) {
        SCOPED_TRACE(testing::Message() << "hour " << c.At / HOUR);
        const int x = X(c.At);
        const int yt = TrendYOfValue(p.Layout, p.TempAxis, c.Temp);
        const int yh = TrendYOfValue(p.Layout, p.RhAxis, c.RH);
        EXPECT_TRUE(LineNear(px, x, yt, red)) << "temperature at row " << yt;
        EXPECT_TRUE(LineNear(px, x, yh, red, 1, 10)) << "humidity at row " << yh;
        // Nothing else of the site's colour in the column (the lines are two pixels wide).
        for (int r : RowsOf(px, x, red))
            EXPECT_TRUE(std::abs(r - yt) <= 2 || std::abs(r - yh) <= 2) << "row " << r;
    }
    // The humidity line is dashed, the temperature line is not.
    int tempColumns = 0, rhColumns = 0;
    const int yt = TrendYOfValue(p.Layout, p.TempAxis, 20), yh = TrendYOfValue(p.Layout, p.RhAxis, 55);
    for (int x = X(2 * HOUR); x < X(10 * HOUR); ++x) {
        tempColumns += LineNear(px, x, yt, red);
        rhColumns += LineNear(px, x, yh, red);
    }
    const int columns = X(10 * HOUR) - X(2 * HOUR);
    EXPECT_EQ(tempColumns, columns);
    EXPECT_GT(rhColumns, columns * 4 / 10);
    EXPECT_LT(rhColumns, columns * 8 / 10);
}

TEST_P(TrendTest, AGapLongerThanThreeIntervalsIsNotBridged) {
    // 10-minute readings; one 30-minute step at 4 h (joined) and none from 8 h to 14 h.
    AddSeries(
        0, 24 * HOUR + 1, 10 * MINUTE, [](long long t) { return 20.0 + t / 7200.0; },
        [](long long) { return 50.0; },
        [](long long t) {
            return (t > 4 * HOUR && t < 4 * HOUR + 30 * MINUTE) || (t > 8 * HOUR && t < 14 * HOUR);
        });
    Show();
    ASSERT_TRUE(WaitReady(A));
    const CTrendPicture& p = Picture();
    EXPECT_EQ(p.Series.Interval, 10 * MINUTE);
    const CPixels px = Drawn();
    const uint32_t red = SITE_COLORS[0];
    // Inside the long gap: no line at all.
    for (int x = X(8 * HOUR) + 3; x <= X(14 * HOUR) - 3; ++x)
        EXPECT_TRUE(RowsOf(px, x, red).empty()) << "column " << x;
    // Either side of it, and across the short step, the temperature line is there.
    for (long long t : {7 * HOUR + 30 * MINUTE, 14 * HOUR + 30 * MINUTE, 4 * HOUR + 15 * MINUTE}) {
        const double temp = 20.0 + t / 7200.0;
        EXPECT_TRUE(LineNear(px, X(t), TrendYOfValue(p.Layout, p.TempAxis, temp), red, 2))
            << "hour " << t / 3600.0;
    }
}

// A reading without values (the fetcher's "no current reading", nan,nan)
// ends the line where it stands: the 30-minute step after it, joined when
// nothing stood in it (above), is not bridged; the figures take no NaN in.
TEST_P(TrendTest, AReadingWithoutValuesEndsTheLine) {
    const double none = std::nan("");
    AddSeries(
        0, 24 * HOUR + 1, 10 * MINUTE, [](long long t) { return 20.0 + t / 7200.0; },
        [](long long) { return 50.0; },
        [](long long t) { return t > 4 * HOUR && t < 4 * HOUR + 30 * MINUTE; });
    AddSnapshot(4 * HOUR + 10 * MINUTE, {{A, none, none}});
    AddSnapshot(24 * HOUR + 10 * MINUTE, {{A, none, none}});  // the newest: no current reading
    Show();
    ASSERT_TRUE(WaitReady(A));
    const CTrendPicture& p = Picture();
    EXPECT_EQ(p.Series.Interval, 10 * MINUTE);
    const CPixels px = Drawn();
    const uint32_t red = SITE_COLORS[0];
    for (int x = X(4 * HOUR + 10 * MINUTE) + 3; x <= X(4 * HOUR + 30 * MINUTE) - 3; ++x)
        EXPECT_TRUE(RowsOf(px, x, red).empty()) << "column " << x;
    for (long long t : {3 * HOUR + 30 * MINUTE, 5 * HOUR}) {
        const double temp = 20.0 + t / 7200.0;
        EXPECT_TRUE(LineNear(px, X(t), TrendYOfValue(p.Layout, p.TempAxis, temp), red, 2))
            << "hour " << t / 3600.0;
    }
    const CTrendStats& stats = p.Series.Stats;
    EXPECT_EQ(static_cast<size_t>(stats.TempCount) + 2, p.Series.Samples.size()) << "both lines without values left out";
    EXPECT_EQ(stats.RhCount, stats.TempCount);
    EXPECT_DOUBLE_EQ(stats.TempMax, 32.0);
    EXPECT_DOUBLE_EQ(stats.RhMean, 50.0);
    EXPECT_TRUE(std::isnan(stats.Newest.Temp)) << "the newest reading is none, shown as such";
}

// ---- Bands -------------------------------------------------------------------------------------

TEST_P(TrendTest, TheChosenRegionSetsBandsAreShadedFaintly) {
    mkdir("region", 0755);
    WriteFile("region/region.txt", "S 21.0,45.0,23.0,50.0,0,0.0,0.0,0,0,255\n");
    LoadRegionFile();
    AddSeries(
        0, 24 * HOUR + 1, 10 * MINUTE, [](long long t) { return t < 12 * HOUR ? 20.0 : 24.0; },
        [](long long t) { return t < 12 * HOUR ? 40.0 : 60.0; });
    struct Case {
        const char* Set;
        bool Bands;
    };
    for (const Case& c : {Case{"S", true}, Case{"", false}, Case{"other", false}}) {
        SCOPED_TRACE(c.Set);
        DrawRegionSet(c.Set);
        DeleteTrendPanel(Panel);
        Show();
        ASSERT_TRUE(WaitReady(A));
        const CTrendPicture& p = Picture();
        ASSERT_EQ(p.Bands.size(), c.Bands ? 1u : 0u);
        const CPixels px = Drawn();
        const int x = X(6 * HOUR) + 3;
        // Inside the temperature band (22 °C) and away from the humidity band.
        const int inTemp = TrendYOfValue(p.Layout, p.TempAxis, 22.0);
        const int inRh = TrendYOfValue(p.Layout, p.RhAxis, 47.5);
        const int outside = TrendYOfValue(p.Layout, p.RhAxis, 57.0);
        ASSERT_GT(TrendValueOfY(p.Layout, p.TempAxis, outside), 23.2);  // above the temperature band too
        // Tinted towards the region's blue, yet faint; white or grid grey elsewhere.
        auto tint = [&](int y) {
            const uint32_t v = px.At(x, y) & 0xFFFFFF;
            const int r = v >> 16, g = (v >> 8) & 255, b = v & 255;
            EXPECT_EQ(r, g) << Hex(v);
            EXPECT_GT(r, 140) << Hex(v) << " faint";
            return b - r;
        };
        for (int y : {inTemp, inRh}) {
            if (c.Bands)
                EXPECT_GT(tint(y), 25) << "row " << y;
            else
                EXPECT_EQ(tint(y), 0) << "row " << y;
        }
        EXPECT_EQ(tint(outside), 0) << "row " << outside;
    }
}

// A temperature band's edge up to 10 °C beyond the readings widens the °C
// axis, so that its line shows how close the readings run to the limit; an
// edge farther off leaves the axis to the readings.
TEST_P(TrendTest, BandEdgesNearTheReadingsArePulledIntoTheTemperatureAxis) {
    mkdir("region", 0755);
    // Readings 20 °C until noon, then 24 °C; 40 % to 60 %.
    AddSeries(
        0, 24 * HOUR + 1, 10 * MINUTE, [](long long t) { return t < 12 * HOUR ? 20.0 : 24.0; },
        [](long long t) { return t < 12 * HOUR ? 40.0 : 60.0; });
    struct Case {
        double TempMin, TempMax;  // °C: the band's edges
        bool LowShown, HighShown;
    };
    const Case cases[] = {
        {10.5, 33.5, true, true},    // 9.5 °C below and above the readings
        {10.0, 34.0, true, true},    // 10 °C: still pulled in
        {15.0, 34.5, true, false},   // 10.5 °C above: left out
        {9.5, 30.0, false, true},    // 10.5 °C below: left out
        {21.0, 23.0, true, true},    // within the readings
    };
    // One set a case: S0, S1, ...
    std::string file;
    for (size_t i = 0; i < std::size(cases); ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "S%zu %.1f,45.0,%.1f,50.0,0,0.0,0.0,0,0,255\n", i, cases[i].TempMin,
                      cases[i].TempMax);
        file += line;
    }
    WriteFile("region/region.txt", file);
    LoadRegionFile();
    const uint32_t blue = 0x0000FF;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::Message() << "band " << c.TempMin << " .. " << c.TempMax << " °C");
        DrawRegionSet(("S" + std::to_string(i)).c_str());
        DeleteTrendPanel(Panel);
        Show();
        ASSERT_TRUE(WaitReady(A));
        const CTrendPicture& p = Picture();
        ASSERT_EQ(p.Bands.size(), 1u);
        const CPixels px = Drawn();
        const CTrendLayout& l = p.Layout;
        for (const auto& [edge, shown] : {std::pair{c.TempMin, c.LowShown}, std::pair{c.TempMax, c.HighShown}}) {
            if (!shown) {
                EXPECT_TRUE(edge < p.TempAxis.Lo || edge > p.TempAxis.Hi)
                    << edge << " °C on the axis " << p.TempAxis.Lo << " .. " << p.TempAxis.Hi;
                continue;
            }
            // The edge's solid line across the plot, in the band's colour
            // (the site's lines, drawn over it, may cross it: the dashed
            // humidity line can run along it).
            const int y = TrendYOfValue(l, p.TempAxis, edge);
            ASSERT_GE(y, l.PlotY) << edge << " °C above the plot (axis up to " << p.TempAxis.Hi << ")";
            ASSERT_LT(y, l.PlotY + l.PlotH) << edge << " °C below the plot (axis from " << p.TempAxis.Lo << ")";
            int edgeColumns = 0, columns = 0;
            for (int x = l.PlotX + 2; x < l.PlotX + l.PlotW - 2; x += 7, ++columns)
                edgeColumns += (px.At(x, y) & 0xFFFFFF) == blue;
            EXPECT_GE(edgeColumns, columns / 2) << edge << " °C at row " << y;
        }
    }
}

// ---- Figures -------------------------------------------------------------------------------------

// [chart] units=IP: the temperature axis carries round °F numbers, a reading
// stands where its °F value lies on that axis (the row the °C value has over
// the same axis in °C), a band's edges are converted with it; humidity stays %.
TEST_P(TrendTest, InIpUnitsTheTemperatureAxisIsInFahrenheit) {
    mkdir("region", 0755);
    WriteFile("region/region.txt", "S 21.0,45.0,23.0,50.0,0,0.0,0.0,0,0,255\n");
    LoadRegionFile();
    DrawRegionSet("S");
    AddSeries(
        0, 24 * HOUR + 1, 10 * MINUTE, [](long long t) { return t < 12 * HOUR ? 20.0 : 24.0; },
        [](long long t) { return t < 12 * HOUR ? 55.0 : 45.0; });
    Show();
    ASSERT_TRUE(WaitReady(A));
    const CTrendPicture si = Picture();
    DeleteTrendPanel(Panel);
    pMain->Units = 1;
    Show();
    ASSERT_TRUE(WaitReady(A));
    const CTrendPicture& p = Picture();
    const CTrendLayout& l = p.Layout;
    EXPECT_FALSE(si.Fahrenheit);
    ASSERT_TRUE(p.Fahrenheit);
    // The same temperatures on round °F ticks.
    ASSERT_LE(p.TempAxis.Lo, 68.0);
    ASSERT_GE(p.TempAxis.Hi, 75.2);
    EXPECT_NEAR(std::remainder(p.TempAxis.Lo, p.TempAxis.Step), 0.0, 1e-9);
    EXPECT_NEAR(std::remainder(p.TempAxis.Hi, p.TempAxis.Step), 0.0, 1e-9);
    EXPECT_EQ(p.RhAxis.Lo, si.RhAxis.Lo);
    EXPECT_EQ(p.RhAxis.Hi, si.RhAxis.Hi);
    // The IP axis in °C: a reading's row over it is the row drawn in IP.
    const CTrendAxis inCelsius{CelsiusFromFahrenheit(p.TempAxis.Lo), CelsiusFromFahrenheit(p.TempAxis.Hi),
                               p.TempAxis.Step / 1.8};
    const CPixels px = Drawn();
    const uint32_t red = SITE_COLORS[0];
    for (const auto& [at, temp] : {std::pair{3 * HOUR, 20.0}, std::pair{21 * HOUR, 24.0}}) {
        SCOPED_TRACE(testing::Message() << temp << " °C");
        const int y = TrendYOfValue(l, p.TempAxis, FahrenheitFromCelsius(temp));
        EXPECT_EQ(y, TrendYOfValue(l, inCelsius, temp));
        EXPECT_TRUE(LineNear(px, X(at), y, red)) << "row " << y;
        EXPECT_EQ(TrendYOfValue(l, p.RhAxis, temp == 20.0 ? 55 : 45),
                  TrendYOfValue(si.Layout, si.RhAxis, temp == 20.0 ? 55 : 45));
    }
    // The band's 21 .. 23 °C edges at 69.8 and 73.4 °F: solid rows in its blue.
    for (double edge : {21.0, 23.0}) {
        const int y = TrendYOfValue(l, p.TempAxis, FahrenheitFromCelsius(edge));
        int blue = 0;
        for (int x = l.PlotX + 2; x < l.PlotX + l.PlotW - 2; x += 7) blue += (px.At(x, y) & 0xFFFFFF) == 0x0000FF;
        EXPECT_GT(blue, (l.PlotW - 4) / 7 / 2) << edge << " °C at row " << y;
    }
    // Each tick's °F number, right-aligned 6 pixels left of the plot, and the
    // unit over them, ink for ink as the kit draws the text alone on white
    // (14 rows: the plot's frame runs under the unit at 800 x 600).
    auto inkOf = [&](const CPixels& pix, int x0, int y0, int w, int h) {
        std::vector<bool> mask;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) {
                const uint32_t v = pix.At(x, y) & 0xFFFFFF;
                mask.push_back(((v >> 16) & 255) + ((v >> 8) & 255) + (v & 255) < 3 * 128);
            }
        return mask;
    };
    struct Label {
        std::string Text;
        int X, Y;  // top-left
        int Color;
    };
    std::vector<Label> labels;
    for (double v = p.TempAxis.Lo; v <= p.TempAxis.Hi + 1e-6; v += p.TempAxis.Step) {
        char n[32];
        std::snprintf(n, sizeof n, p.TempAxis.Step < 1 ? "%.1f" : "%.0f", v);
        const int w = KitGetTextWidth(n, static_cast<int>(std::strlen(n)), pMain->FontHandle);
        labels.push_back({n, l.PlotX - 6 - w, TrendYOfValue(l, p.TempAxis, v) - 15 / 2, pMain->TextColor});
    }
    labels.push_back({"°F", l.PlotX - 36, l.Y + 4, KitColor(110, 110, 110)});  // the unit, in the grey of headings
    for (const Label& label : labels) {
        const std::string& text = label.Text;
        SCOPED_TRACE(text);
        const int w = KitGetTextWidth(text.c_str(), static_cast<int>(text.size()), pMain->FontHandle);
        const std::vector<bool> drawn = inkOf(px, label.X, label.Y, w, 14);
        KitSetDrawTarget(KIT_BACK_BUFFER);
        KitClearDrawTarget();
        KitDrawBox(0, 0, 100, 40, KitColor(255, 255, 255), 1);
        KitDrawText(10, 10, text.c_str(), label.Color, pMain->FontHandle);
        const std::vector<bool> alone = inkOf(CPixels(KIT_BACK_BUFFER, 0, 0, 100, 40), 10, 10, w, 14);
        int ink = 0, differ = 0;
        for (size_t i = 0; i < alone.size(); ++i) {
            ink += alone[i];
            differ += alone[i] != drawn[i];
        }
        EXPECT_GT(ink, 8);
        EXPECT_LE(differ, 2) << "of " << ink << " ink pixels";
    }
}

TEST_P(TrendTest, FiguresOfTheSpanAndTheNewestReadingAreShown) {
    // Readings over 30 hours; only the last 24 count.
    auto temp = [](long long t) { return 18.0 + 0.5 * ((t / (10 * MINUTE)) % 13); };
    auto rh = [](long long t) { return 35.0 + ((t / (10 * MINUTE)) % 9); };
    AddSeries(0, 30 * HOUR + 1, 10 * MINUTE, temp, rh);
    Show();
    ASSERT_TRUE(WaitReady(A));
    const CTrendPicture& p = Picture();
    double lo = 1e9, hi = -1e9, sum = 0, rlo = 1e9, rhi = -1e9, rsum = 0;
    int n = 0;
    for (long long t = 6 * HOUR; t <= 30 * HOUR; t += 10 * MINUTE, ++n) {
        lo = std::min(lo, temp(t));
        hi = std::max(hi, temp(t));
        sum += temp(t);
        rlo = std::min(rlo, rh(t));
        rhi = std::max(rhi, rh(t));
        rsum += rh(t);
    }
    const CTrendStats& s = p.Series.Stats;
    EXPECT_EQ(s.TempCount, n);
    EXPECT_DOUBLE_EQ(s.TempMin, lo);
    EXPECT_DOUBLE_EQ(s.TempMax, hi);
    EXPECT_NEAR(s.TempMean, sum / n, 1e-9);
    EXPECT_DOUBLE_EQ(s.RhMin, rlo);
    EXPECT_DOUBLE_EQ(s.RhMax, rhi);
    EXPECT_NEAR(s.RhMean, rsum / n, 1e-9);
    EXPECT_EQ(s.Newest.SortTime, May1() + 30 * HOUR);
    EXPECT_DOUBLE_EQ(s.Newest.Temp, temp(30 * HOUR));
    // The title, the two rows of figures and the newest line are drawn: ink in each text line.
    const CPixels px = Drawn();
    const CTrendLayout& l = p.Layout;
    for (int line = 0; line < 5; ++line) {
        int ink = 0;
        const int y0 = l.TextY + line * l.LineStep;
        for (int y = y0; y < y0 + 15; ++y)
            for (int x = l.TextX + 20; x < l.PlotX - 44; ++x) {
                const uint32_t v = px.At(x, y) & 0xFFFFFF;
                ink += ((v >> 16) & 255) < 200 || (v & 255) < 200;
            }
        EXPECT_GT(ink, 30) << "text line " << line;
    }
    // The same figures drawn by the kit: the newest line's text is what TrendFigureTexts gives.
    EXPECT_EQ(TrendFigureTexts(s).Temp[3], TrendFigure(true, temp(30 * HOUR)));
}

TEST_P(TrendTest, LoadingIsSaidUntilTheSeriesIsReady) {
    const CTrendLayout l = TrendLayoutOf(WindowWidth, WindowHeight);
    AddSnapshot(0, {{A, 20, 50}});
    const CTrendPicture loading = TrendPictureOf(l, A, SITE_COLORS[0], true, CTrendSeries{});
    KitSetDrawTarget(KIT_BACK_BUFFER);
    KitClearDrawTarget();
    DrawTrendPicture(loading, l.X, l.Y);
    const CPixels px(KIT_BACK_BUFFER, 0, l.Y, l.W, l.H);
    int ink = 0, line = 0;
    for (int y = l.PlotY; y < l.PlotY + l.PlotH; ++y)
        for (int x = l.PlotX; x < l.PlotX + l.PlotW; ++x) {
            const uint32_t v = px.At(x, y) & 0xFFFFFF;
            ink += Near(v, 0x6E6E6E, 60) && std::abs(y - (l.PlotY + l.PlotH / 2)) < 10;
            line += v == SITE_COLORS[0];
        }
    EXPECT_GT(ink, 40) << "読み込み中 in the middle of the plot";
    EXPECT_EQ(line, 0);
}

// ---- Choice of site --------------------------------------------------------------------------------

TEST_P(TrendTest, SiteFollowsLockOnThenLabelThenTheLastOne) {
    AddSeries(
        0, 2 * HOUR, 10 * MINUTE, [](long long) { return 20.0; }, [](long long) { return 50.0; });
    AddSnapshot(2 * HOUR, {{A, 21, 50}, {B, 26, 40}});
    Show();
    // Nothing chosen yet: the first site of the colour list.
    UpdateTrendPanel(Panel);
    EXPECT_EQ(TrendPanelSite(Panel), A);
    EXPECT_EQ(TrendPanelSource(Panel), TREND_SITE_FIRST);

    CPlot* pointOfB = nullptr;
    for (CPlot* q = pMain->pPlotManage->pPrev->pPlot->pNext; q != pMain->pPlotManage->pPrev->pPlot;
         q = q->pNext)
        if (B == q->Name) pointOfB = q;
    ASSERT_NE(pointOfB, nullptr);
    const CTrendLayout l = TrendLayoutOf(WindowWidth, WindowHeight);
    struct Case {
        const char* What;
        bool Target;  // the lock-on holds B's point
        int Label;    // hovered label entry, -1 none
        int MouseY;
        const std::string& Site;
        CTrendSiteSource Source;
    };
    const Case cases[] = {
        {"lock-on", true, 0, 100, B, TREND_SITE_LOCKON},
        {"label when no target", false, 0, 100, A, TREND_SITE_LABEL},
        {"label of B", false, 1, 100, B, TREND_SITE_LABEL},
        {"neither: the last", false, -1, 100, B, TREND_SITE_LAST},
        {"still the last", false, -1, 100, B, TREND_SITE_LAST},
        {"lock-on again", true, -1, 100, B, TREND_SITE_LOCKON},
        {"label A while B is locked on", true, 0, 100, B, TREND_SITE_LOCKON},
        {"label A", false, 0, 100, A, TREND_SITE_LABEL},
        {"the pointer on the panel hides what is beneath", true, -1, l.Y + 5, A, TREND_SITE_LAST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        pMain->pLockOn->pLockOnSite = c.Target ? pointOfB : nullptr;
        pMain->pPlotNameLockOn->pLockOnName = c.Label >= 0 ? Entry(c.Label) : nullptr;
        pMain->MouseY = c.MouseY;
        ASSERT_TRUE(WaitReady(c.Site));
        EXPECT_EQ(TrendPanelSite(Panel), c.Site);
        EXPECT_EQ(TrendPanelSource(Panel), c.Source);
        // The lines drawn are the site's own, in its colour.
        const CTrendPicture& p = Picture();
        const uint32_t colour = SITE_COLORS[c.Site == A ? 0 : 1], other = SITE_COLORS[c.Site == A ? 1 : 0];
        const CPixels px = Drawn();
        const int x = p.Layout.PlotX + p.Layout.PlotW - 1;  // the newest reading
        EXPECT_TRUE(LineNear(px, x, TrendYOfValue(p.Layout, p.TempAxis, c.Site == A ? 21 : 26), colour, 2));
        EXPECT_TRUE(RowsOf(px, x, other).empty());
    }
    pMain->pLockOn->pLockOnSite = nullptr;
    pMain->pPlotNameLockOn->pLockOnName = nullptr;
}

// ---- The archive --------------------------------------------------------------------------------------

TEST_P(TrendTest, ASeriesReachesBackIntoTheArchive) {
    // The archive: 30 °C from 0 h to 24 h, every 10 minutes; memory holds the
    // last four hours at 20 °C. The archive's copies of those are left out.
    std::vector<CArchiveSnapshot> archived;
    for (long long t = 0; t <= 24 * HOUR; t += 10 * MINUTE)
        archived.push_back(ArchiveSnapshotAt(May1() + t, {{A, t < 20 * HOUR ? 30.0 : 99.0, 40.0}}));
    std::vector<std::string> messages;
    ASSERT_TRUE(WriteArchive(HISTORY_DEFAULT_PATH, archived, &messages))
        << (messages.empty() ? "" : messages[0]);
    EXPECT_TRUE(messages.empty());
    AddSeries(
        20 * HOUR, 24 * HOUR + 1, 10 * MINUTE, [](long long) { return 20.0; },
        [](long long) { return 60.0; });
    Show();
    ASSERT_TRUE(WaitReady(A));
    const CTrendPicture& p = Picture();
    EXPECT_EQ(p.Series.From, May1());
    EXPECT_EQ(p.Series.To, May1() + 24 * HOUR);
    EXPECT_EQ(p.Series.ArchiveReadings, 120);
    EXPECT_EQ(p.Series.Samples.size(), 145u);
    EXPECT_DOUBLE_EQ(p.Series.Stats.TempMax, 30.0);
    EXPECT_DOUBLE_EQ(p.Series.Stats.TempMin, 20.0);
    EXPECT_TRUE(TrendPanelMessage(Panel).empty());
    const CPixels px = Drawn();
    const uint32_t red = SITE_COLORS[0];
    EXPECT_TRUE(LineNear(px, X(10 * HOUR), TrendYOfValue(p.Layout, p.TempAxis, 30.0), red));
    EXPECT_TRUE(LineNear(px, X(22 * HOUR), TrendYOfValue(p.Layout, p.TempAxis, 20.0), red));
    EXPECT_TRUE(LineNear(px, X(10 * HOUR), TrendYOfValue(p.Layout, p.RhAxis, 40.0), red, 1, 10));
}

// ---- Asking again -----------------------------------------------------------------------------------------

TEST_P(TrendTest, TheSeriesIsPreparedAgainOnlyWhenSomethingChanged) {
    AddSeries(
        0, 6 * HOUR, 10 * MINUTE, [](long long) { return 20.0; }, [](long long) { return 50.0; });
    AddSnapshot(6 * HOUR, {{A, 20, 50}, {B, 22, 45}});
    Show();
    ASSERT_TRUE(WaitReady(A));
    struct Case {
        const char* What;
        void (*Change)(TrendTest*);
        int Asked;  // new requests
    };
    const Case cases[] = {
        {"nothing new", [](TrendTest*) {}, 0},
        {"a new snapshot",
         [](TrendTest*) {
             AddSnapshot(6 * HOUR + 10 * MINUTE, {{A, 21, 50}, {B, 22, 45}});
         },
         1},
        {"the same snapshot file read again (no new snapshot)", [](TrendTest*) {}, 0},
        {"another site", [](TrendTest*) { pMain->pPlotNameLockOn->pLockOnName = Entry(1); }, 1},
        {"the pointer leaves the label: the same site stays",
         [](TrendTest*) { pMain->pPlotNameLockOn->pLockOnName = nullptr; }, 0},
        {"another span", [](TrendTest* t) { SetTrendHours(t->Panel, 12); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const unsigned long long before = TrendPanelRequests(Panel);
        c.Change(this);
        ASSERT_TRUE(WaitReady(TrendPanelSite(Panel)));
        for (int i = 0; i < 5; ++i) EXPECT_FALSE(UpdateTrendPanel(Panel)) << "an idle frame changes nothing";
        EXPECT_EQ(TrendPanelRequests(Panel) - before, static_cast<unsigned long long>(c.Asked));
    }
    EXPECT_EQ(Picture().Series.Hours, 12);
    EXPECT_EQ(Picture().Site, B);
}

// ---- The T key through the shell ------------------------------------------------------------------------

TEST_P(TrendTest, TheTKeyShowsAndHidesThePanelInTheFrame) {
    AddSeries(
        0, 2 * HOUR, 10 * MINUTE, [](long long) { return 20.0; }, [](long long) { return 50.0; });
    const CTrendLayout l = TrendLayoutOf(WindowWidth, WindowHeight);
    int toggles = 0;
    auto frame = [&] {
        KitProcessMessages();
        KitSetDrawTarget(KIT_BACK_BUFFER);
        KitClearDrawTarget();
        toggles += ProcessTrendKey(pMain);
        return ComposeTrendView(pMain);
    };
    auto panelInk = [&] {
        const CPixels px(KIT_BACK_BUFFER, 0, l.Y, l.W, l.H);
        return px.Count(0, l.Y, l.W, l.Y + l.H, 0xFFFFFFFFu) < l.W * l.H;
    };
    // A tap: pressed and released between two frames, held in the next one
    // and seen released in the one after.
    auto tap = [&] {
        KitTestKey(20, 1);
        KitTestKey(20, 0);
        const bool changed = frame();
        const bool ink = panelInk();
        frame();
        return std::make_pair(changed, ink);
    };
    EXPECT_FALSE(frame());
    EXPECT_FALSE(panelInk()) << "nothing drawn before T";
    EXPECT_EQ(tap(), std::make_pair(true, true)) << "the panel's first picture";
    EXPECT_FALSE(frame()) << "then nothing new";
    EXPECT_TRUE(panelInk()) << "yet the panel is drawn every frame";
    EXPECT_EQ(tap(), std::make_pair(false, false)) << "hidden by the second T";
    EXPECT_EQ(tap(), std::make_pair(true, true)) << "shown again";
    EXPECT_EQ(toggles, 3) << "each T tells the frame loop";
    DestroyTrendView();
}

}  // namespace
