// What the watch draws, read back from the composed frame: the red marks on
// the label lines in both views, the W table at the top right, and not one
// pixel while no set is chosen and W was never pressed.
#include <algorithm>
#include <ctime>

#include "tests/watch/helpers.h"

using namespace watch_test;

namespace {

using WatchDrawTest = DrawTest;

constexpr uint32_t PURE_RED = 0xFF0000;

// The frame as the loop composes it, read back (0xRRGGBB).
std::vector<uint32_t> ComposedFrame() {
    KitSetDrawTarget(KIT_BACK_BUFFER);
    KitClearDrawTarget();
    UpdateFrame(pMain);
    ComposeFrame(pMain);
    std::vector<uint32_t> px = ReadTarget(KIT_BACK_BUFFER, 0, 0, WindowWidth, WindowHeight);
    for (uint32_t& p : px) p &= 0xFFFFFF;
    return px;
}

uint32_t At(const std::vector<uint32_t>& frame, int x, int y) {
    return frame[static_cast<size_t>(y) * WindowWidth + x];
}

// Pixels of the rectangle [x0, x1) x [y0, y1) within tol of colour c in every channel.
int CountNear(const std::vector<uint32_t>& frame, int x0, int y0, int x1, int y1, uint32_t c, int tol = 0) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += Near(At(frame, x, y), c, tol);
    return n;
}

// W pressed and released between two frames, as a user taps it.
void TapW() {
    KitTestKey(WATCH_KEY_W, 1);
    KitTestKey(WATCH_KEY_W, 0);
    KitProcessMessages();
    WatchProcessKey(pWatch);
    KitProcessMessages();
    WatchProcessKey(pWatch);
}

}  // namespace

// Out and silent sites carry a pure red tag on their own label line, hidden
// ones too; sites inside carry none. The same in the all view and the
// one-snapshot view.
TEST_F(WatchDrawTest, OutAndSilentSitesAreMarkedOnTheirLabelLinesInBothViews) {
    LoadStandardSets();
    const int64_t base = time(nullptr) - 3600;
    WatchChooseRegionSet(pWatch, "快適域", base);
    Feed(pWatch, base, {{"A", 23, 50}, {"B", 30, 50}, {"C", 23, 50}, {"D", 31, 50}, {"E", 24, 45}});
    PlotNameColorAt(FindPlotNamePlace("D"))->Shown = 0;
    Feed(pWatch, base + 300, {{"A", 23, 50}, {"B", 30, 50}, {"D", 31, 50}, {"E", 24, 45}});
    WatchTick(pWatch, base + 600);
    ASSERT_EQ(StatusOf(pWatch, "C"), WATCH_NO_DATA);
    const char* names[] = {"A", "B", "C", "D", "E"};
    const bool marked[] = {false, true, true, true, false};

    for (int view : {0, 1}) {
        SCOPED_TRACE(view == 0 ? "all snapshots" : "one snapshot");
        pMain->Animation = view;
        RedrawPlotScreen();
        const std::vector<uint32_t> frame = ComposedFrame();
        for (int i = 0; i < 5; ++i) {
            const CPlotNameColor* e = PlotNameColorAt(FindPlotNamePlace(names[i]));
            ASSERT_NE(e, nullptr);
            const int reds = CountNear(frame, 0, e->LabelY - 1, e->LabelX - 19, e->LabelY + 16, PURE_RED);
            if (marked[i]) {
                EXPECT_GE(reds, 140) << names[i];
                EXPECT_EQ(CountNear(frame, 0, e->LabelY - 3, WindowWidth, e->LabelY - 1, PURE_RED), 0)
                    << "the mark of " << names[i] << " stays on its line";
            } else {
                EXPECT_EQ(reds, 0) << names[i];
            }
        }
        // "!" for a site that is out, a dash for one without data: white on the red.
        const CPlotNameColor* b = PlotNameColorAt(FindPlotNamePlace("B"));
        const CPlotNameColor* c = PlotNameColorAt(FindPlotNamePlace("C"));
        EXPECT_EQ(At(frame, b->LabelX - 25, b->LabelY + 4), 0xFFFFFFu);
        EXPECT_EQ(At(frame, b->LabelX - 25, b->LabelY + 12), 0xFFFFFFu);
        EXPECT_EQ(At(frame, b->LabelX - 25, b->LabelY + 10), PURE_RED);
        EXPECT_EQ(At(frame, c->LabelX - 25, c->LabelY + 7), 0xFFFFFFu);
        EXPECT_EQ(At(frame, c->LabelX - 25, c->LabelY + 3), PURE_RED);
    }

    // Back inside: the mark goes.
    Feed(pWatch, base + 900, {{"B", 23, 50}});
    Feed(pWatch, base + 960, {{"B", 23, 50}});
    const std::vector<uint32_t> frame = ComposedFrame();
    const CPlotNameColor* b = PlotNameColorAt(FindPlotNamePlace("B"));
    EXPECT_EQ(CountNear(frame, 0, b->LabelY - 1, b->LabelX - 19, b->LabelY + 16, PURE_RED), 0);
}

// No set chosen (never, or "無し") and W never pressed: the frame is the one
// the program drew before the watch, pixel for pixel, and no file appears.
// A watched set whose sites are all inside changes nothing drawn either.
TEST_F(WatchDrawTest, NothingIsDrawnWithoutASetOrWithEverySiteInside) {
    LoadStandardSets();
    const int64_t base = time(nullptr);
    Feed(pWatch, base, {{"A", 23, 50}, {"B", 40, 90}, {"C", 5, 20}});
    CWatch* watch = pWatch;
    pWatch = nullptr;
    const std::vector<uint32_t> without = ComposedFrame();
    pWatch = watch;
    EXPECT_EQ(ComposedFrame(), without);
    WatchChooseRegionSet(pWatch, "無し", base);
    Feed(pWatch, base + 60, {{"A", 23, 50}, {"B", 40, 90}, {"C", 5, 20}});
    WatchTick(pWatch, base + 3600);
    EXPECT_EQ(ComposedFrame(), without);
    EXPECT_EQ(pWatch->pWorker, nullptr);
    EXPECT_TRUE(ReadFile("log/excursions.csv").empty());

    ClearPlots();
    WatchChooseRegionSet(pWatch, "快適域", base + 3600);
    Feed(pWatch, base + 3600, {{"A", 23, 50}, {"E", 24, 45}});
    pWatch = nullptr;
    const std::vector<uint32_t> plain = ComposedFrame();
    pWatch = watch;
    EXPECT_EQ(ComposedFrame(), plain);
}

// W shows the table at the top right over the chart (translucent: the chart
// shows faintly through it); out and silent sites first, the longest first,
// then the others in list order, each status in its colour; the rows that do
// not fit at 800 x 600 are counted on the last line. W again hides it.
TEST_F(WatchDrawTest, TheWTableListsTheSitesThatMatterFirstAndFitsTheWindow) {
    LoadStandardSets();
    const int64_t now = time(nullptr);
    const int64_t base = now - 7200;
    WatchChooseRegionSet(pWatch, "快適域", base);
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) names.push_back("S" + std::to_string(100 + i));
    auto feed = [&](int64_t t, bool withSilent) {
        CPlotManage* m = NewPlotManage("2027/01/15", "10:00:00");
        for (int i = 0; i < 40; ++i) {
            if (i == 20 && !withSilent) continue;
            const bool out = i == 5 || (i == 10 && t > base);  // S110 leaves later than S105
            const double temp = out ? 30.0 : 23.0;
            AddPlot(names[static_cast<size_t>(i)].c_str(), temp, 50, HumidityRatio(VaporPressure(temp, 50)),
                    m);
        }
        AppendPlotManage(m);
        WatchTakeSnapshot(pWatch, m, t);
    };
    feed(base, true);
    feed(base + 60, false);
    feed(base + 120, false);
    feed(now - 60, false);
    WatchTick(pWatch, now);
    ASSERT_EQ(StatusOf(pWatch, "S110"), WATCH_OUT);
    ASSERT_EQ(StatusOf(pWatch, "S120"), WATCH_NO_DATA);

    DrawChartBackground();
    const std::vector<uint32_t> plain = ComposedFrame();
    TapW();
    ASSERT_EQ(pWatch->ShowTable, 1);
    const std::vector<uint32_t> table = ComposedFrame();

    // The box: a grey edge from the top right corner, 8 pixels in.
    const uint32_t edge = 0x787878;
    ASSERT_EQ(At(table, WindowWidth - 9, 8), edge);
    int left = WindowWidth - 9, bottom = 8;
    while (left > 0 && At(table, left - 1, 8) == edge) --left;
    while (bottom < WindowHeight - 1 && At(table, WindowWidth - 9, bottom + 1) == edge) ++bottom;
    EXPECT_LT(left, WindowWidth / 2) << "the table is wide enough for its columns";
    EXPECT_LE(bottom, WindowHeight - 8) << "the table ends inside the window";
    EXPECT_GT(bottom, WindowHeight - 60) << "the table uses the window's height";
    // Translucent: where the chart drew a line the table is light but not white.
    int showing = 0, light = 0, inside = 0;
    for (int y = 10; y < bottom; ++y)
        for (int x = left + 2; x < WindowWidth - 10; ++x) {
            const uint32_t p = At(table, x, y), q = At(plain, x, y);
            ++inside;
            light += Near(p, 0xFFFFFF, 30);
            // A darker chart pixel seen through white at 235 / 255.
            const int qr = static_cast<int>(q >> 16) & 255, qg = static_cast<int>(q >> 8) & 255,
                      qb = static_cast<int>(q) & 255;
            if (qr + qg + qb > 3 * 200) continue;
            const uint32_t blend = static_cast<uint32_t>((255 * 235 + qr * 20) / 255) << 16 |
                                   static_cast<uint32_t>((255 * 235 + qg * 20) / 255) << 8 |
                                   static_cast<uint32_t>((255 * 235 + qb * 20) / 255);
            showing += Near(p, blend, 2) && p != 0xFFFFFF;
        }
    EXPECT_GT(showing, 20) << "the chart's lines show faintly through the box";
    EXPECT_GT(light, inside * 7 / 10) << "the box is mostly light";

    // Rows of 20 pixels from y = 60: the status colours in each.
    const uint32_t red = 0xFF0000, orange = 0xC86400, green = 0x008200, grey = 0x5A5A5A;
    std::string order;
    int y = 60;
    for (; y + 20 <= bottom; y += 20) {
        const int r = CountNear(table, left, y, WindowWidth - 9, y + 20, red, 8);
        const int o = CountNear(table, left, y, WindowWidth - 9, y + 20, orange, 8);
        const int g = CountNear(table, left, y, WindowWidth - 9, y + 20, green, 8);
        if (r + o + g < 10) break;
        order += r > o && r > g ? 'R' : o > g ? 'O' : 'G';
    }
    EXPECT_EQ(order.substr(0, 4), "RROG") << order;
    EXPECT_EQ(order.find_first_not_of('G', 3), std::string::npos) << order;
    EXPECT_GE(order.size(), 20u) << "a good share of the sites at 800 x 600";
    EXPECT_LT(order.size(), 40u);
    EXPECT_GT(CountNear(table, left, y, WindowWidth - 9, y + 20, grey, 8), 10)
        << "the line of the rows left out";

    TapW();
    EXPECT_EQ(pWatch->ShowTable, 0);
    EXPECT_EQ(ComposedFrame(), plain);
}

// The worst excursion is a temperature difference: 4.0 °C outside reads
// "4.0℃" in SI and "7.2°F" (×1.8, no offset) with [chart] units=IP. The last
// column's ink of the first row is compared with the kit's drawing of the
// text alone on white.
TEST_F(WatchDrawTest, TheWorstExcursionIsShownInTheChartsUnits) {
    LoadStandardSets();
    const int64_t now = time(nullptr);
    const int64_t base = now - 7200;
    WatchChooseRegionSet(pWatch, "快適域", base);
    for (int64_t t : {base, base + 60, base + 120, now - 60}) {
        CPlotManage* m = NewPlotManage("2027/01/15", "10:00:00");
        AddPlot("hot", 30.0, 50, HumidityRatio(VaporPressure(30.0, 50)), m);  // 4 °C above 26 °C
        AddPlot("fine", 23.0, 50, HumidityRatio(VaporPressure(23.0, 50)), m);
        AppendPlotManage(m);
        WatchTakeSnapshot(pWatch, m, t);
    }
    WatchTick(pWatch, now);
    ASSERT_EQ(StatusOf(pWatch, "hot"), WATCH_OUT);
    float worstC = 0, worstRh = 0;
    WatchWorstExcursion(pWatch, *FindWatchSite(pWatch, "hot"), now, &worstC, &worstRh);
    ASSERT_FLOAT_EQ(worstC, 4.0f);
    ASSERT_FLOAT_EQ(worstRh, 0.0f);
    DrawChartBackground();
    TapW();
    ASSERT_EQ(pWatch->ShowTable, 1);

    // Ink of [x0, x0 + w) x [y0, y0 + h), darker than mid grey.
    auto ink = [](const std::vector<uint32_t>& px, int stride, int x0, int y0, int w, int h) {
        std::vector<bool> mask;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) {
                const uint32_t v = px[static_cast<size_t>(y) * stride + x];
                mask.push_back(((v >> 16) & 255) + ((v >> 8) & 255) + (v & 255) < 3 * 128);
            }
        return mask;
    };
    // The text alone, black on white, as the kit draws it at (10, 10).
    auto alone = [&](const char* text) {
        KitSetDrawTarget(KIT_BACK_BUFFER);
        KitClearDrawTarget();
        KitDrawBox(0, 0, 200, 40, KitColor(255, 255, 255), 1);
        KitDrawFormatText(10, 10, KitColor(0, 0, 0), pMain->FontHandle, "%s", text);
        std::vector<uint32_t> px = ReadTarget(KIT_BACK_BUFFER, 0, 0, 200, 40);
        for (uint32_t& p : px) p &= 0xFFFFFF;
        return px;
    };
    const int rowY = 61, rowH = 16;  // the first row's text
    const char* texts[2] = {"4.0℃ 0%", "7.2°F 0%"};
    for (int units : {0, 1}) {
        SCOPED_TRACE(units);
        pMain->Units = units;
        const std::vector<uint32_t> frame = ComposedFrame();
        // Each text against the first row's right half, at the place it fits
        // best: the unit's own text is there ink for ink, the other is not.
        for (int t = 0; t < 2; ++t) {
            const int w = KitGetFormatTextWidth(pMain->FontHandle, "%s", texts[t]);
            const std::vector<bool> expected = ink(alone(texts[t]), 200, 10, 10, w, rowH);
            const int count = static_cast<int>(std::count(expected.begin(), expected.end(), true));
            ASSERT_GT(count, 20);
            int best = count;
            for (int x = WindowWidth / 2; x + w <= WindowWidth - 16; ++x) {
                const std::vector<bool> drawn = ink(frame, WindowWidth, x, rowY, w, rowH);
                int differ = 0;
                for (size_t i = 0; i < expected.size(); ++i) differ += expected[i] != drawn[i];
                best = std::min(best, differ);
            }
            // (the faint red band of an out row moves a few edge pixels across the threshold)
            if (t == units)
                EXPECT_LE(best, count / 10) << texts[t] << ": of " << count << " ink pixels";
            else
                EXPECT_GT(best, count / 4) << texts[t] << " must not be drawn";
        }
    }
}

// With no set the table says so instead of listing statuses.
TEST_F(WatchDrawTest, TheWTableWithoutASetSaysThatNothingIsWatched) {
    const std::vector<uint32_t> plain = ComposedFrame();
    TapW();
    const std::vector<uint32_t> table = ComposedFrame();
    const int changed = [&] {
        int n = 0;
        for (size_t i = 0; i < table.size(); ++i) n += table[i] != plain[i];
        return n;
    }();
    EXPECT_GT(changed, 1000);
    EXPECT_EQ(At(table, WindowWidth - 9, 8), 0x787878u);
    EXPECT_EQ(CountNear(table, 0, 0, WindowWidth, WindowHeight, 0xFF0000),
              CountNear(plain, 0, 0, WindowWidth, WindowHeight, 0xFF0000));
}
