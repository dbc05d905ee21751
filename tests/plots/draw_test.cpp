// Plot drawing on a real headless PlotScreen: points as filled circles in
// their site colours, the legend, the all view and the one-snapshot view with
// its time labels, hidden sites, the colour refresh and the recomputation.
#include <cmath>

#include "tests/support/fixtures.h"
#include "psychro/psychro.h"

namespace {

// Circle of radius r around (X, Y) in colour c: the axis ends at r are in,
// one further out is clear, and so are the box corners (for r >= 2).
void ExpectCircle(const CPixels& layer, int X, int Y, int r, uint32_t c, const char* what) {
    const uint32_t in = OPAQUE | c;
    const struct {
        int Dx, Dy;
        bool Inside;
    } probes[] = {
        {0, 0, true},      {r, 0, true},       {-r, 0, true},     {0, r, true},       {0, -r, true},
        {r + 1, 0, false}, {-r - 1, 0, false}, {0, r + 1, false}, {0, -r - 1, false},
    };
    for (const auto& p : probes) {
        const uint32_t got = layer.At(X + p.Dx, Y + p.Dy);
        EXPECT_EQ(got, p.Inside ? in : 0u)
            << what << " radius " << r << " at offset (" << p.Dx << "," << p.Dy << ") got " << Hex(got);
    }
    if (r >= 2) {
        EXPECT_EQ(layer.At(X + r, Y + r), 0u)
            << what << " radius " << r << ": the box corner is not a circle";
    }
}

TEST_F(DrawTest, PointsAreFilledCirclesOfPlotSizeInTheirSiteColours) {
    CPlotManage* m = Snapshot();
    CPlot* a = Reading(m, "A", 0.0, 0.010);
    CPlot* b = Reading(m, "B", 20.0, 0.012);
    for (int size : {1, 2, 10}) {
        pMain->PlotSize = size;
        RedrawPlotScreen();
        EXPECT_EQ(KitGetDrawTarget(), KIT_BACK_BUFFER) << "the back buffer must be the target again";
        CPixels layer = PlotLayer();
        ExpectCircle(layer, a->X, a->Y, size, SITE_COLORS[0], "site A");
        ExpectCircle(layer, b->X, b->Y, size, SITE_COLORS[1], "site B");
        // Exactly the disc's pixels, nothing else around it.
        int expected = 0;
        for (int dy = -size; dy <= size; dy++)
            for (int dx = -size; dx <= size; dx++)
                expected += dx * dx + dy * dy < (size + 0.5) * (size + 0.5);
        EXPECT_EQ(layer.Count(a->X - 15, a->Y - 15, a->X + 16, a->Y + 16, OPAQUE | SITE_COLORS[0]), expected)
            << "radius " << size;
        EXPECT_EQ(layer.Count(a->X - 15, a->Y - 15, a->X + 16, a->Y + 16, 0u), 31 * 31 - expected);
    }
}

TEST_F(DrawTest, LegendShowsEveryNamedSiteAtItsLegendLine) {
    CPlotManage* m = Snapshot();
    const char* names[] = {"Alpha", "Beta", "Gamma"};
    for (int i = 0; i < 3; i++) Reading(m, names[i], 10.0 + 5 * i, 0.008);
    RedrawPlotScreen();
    CPixels layer = PlotLayer();
    for (int i = 0; i < 3; i++) {
        CPlotNameColor* e = Entry(i);
        ASSERT_EQ(e->LegendX, 210);
        ASSERT_EQ(e->LegendY, 225 + 20 * i);
        const uint32_t c = OPAQUE | SITE_COLORS[i];
        const int cx = e->LegendX - 12, cy = e->LegendY + 6;
        EXPECT_EQ(layer.At(cx, cy), c) << names[i] << " dot centre";
        EXPECT_EQ(layer.At(cx - 7, cy), c) << names[i] << " dot, radius 7";
        EXPECT_EQ(layer.At(cx - 8, cy), 0u) << names[i] << " dot, radius 8";
        // The name: ink in the site's colour, starting at LegendX.
        const int w = TextWidth(names[i]);
        CInk ink = InkIn(layer, e->LegendX, e->LegendY, e->LegendX + w, e->LegendY + 18, SITE_COLORS[i]);
        EXPECT_GT(ink.Pixels, 30) << names[i];
        EXPECT_EQ(ink.OtherColour, 0) << names[i] << ": ink of another colour";
        EXPECT_EQ(layer.Count(e->LegendX + w + 1, e->LegendY, e->LegendX + w + 40, e->LegendY + 18, 0u),
                  39 * 18)
            << names[i] << " ink beyond the name's width";
    }
    // The fourth colour entry has no name: no legend line.
    CPlotNameColor* free4 = Entry(3);
    ASSERT_EQ(free4->Name[0], 0);
    EXPECT_EQ(
        layer.Count(free4->LegendX - 20, free4->LegendY + 2, free4->LegendX + 80, free4->LegendY + 18, 0u),
        100 * 16);
}

// Three snapshots with a trail of site A; B lies at P over A's older point
// and at the solo point's place Q; C lies under A's legend dot.
TEST_F(DrawTest, AllViewDrawsEverySnapshotNewerOverOlderMainOverSoloLegendOnTop) {
    pMain->CursorTemp = 5.0;
    pMain->CursorRH = 50.0;
    pMain->CursorHumidity = 0.006;
    PlaceSoloPlot();
    CPlot* solo = pMain->pSoloPlotManage->pNext->pPlot->pNext;

    CPlotManage* s1 = Snapshot("2024/05/01", "10:00:00");
    CPlot* p = Reading(s1, "A", 0.0, 0.010);
    CPlotManage* s2 = Snapshot("2024/05/01", "10:01:00");
    CPlot* a2 = Reading(s2, "A", 2.0, 0.010);
    CPlot* bOverA = Reading(s2, "B", 0.0, 0.010);
    CPlot* cOverSolo = Reading(s2, "C", 5.0, 0.006);
    CPlotManage* s3 = Snapshot("2024/05/01", "10:02:00");
    CPlot* a3 = Reading(s3, "A", 4.0, 0.010);
    CPlot* underLegend = ReadingAt(s3, "B", 210 - 12, 225 + 6);
    ASSERT_EQ(bOverA->X, p->X);
    ASSERT_EQ(cOverSolo->X, solo->X);
    ASSERT_EQ(cOverSolo->Y, solo->Y);
    ASSERT_EQ(underLegend->X, 198);
    ASSERT_EQ(underLegend->Y, 231);

    RedrawPlotScreen();
    CPixels layer = PlotLayer();
    const struct {
        const CPlot* Point;
        uint32_t Expected;
        const char* What;
    } rows[] = {
        {a2, SITE_COLORS[0], "A in the second snapshot"},
        {a3, SITE_COLORS[0], "A in the newest snapshot"},
        {p, SITE_COLORS[1], "B of a newer snapshot over A of an older one"},
        {solo, SITE_COLORS[2], "a site point over the solo point"},
        {underLegend, SITE_COLORS[0], "A's legend dot over B's point"},
    };
    for (const auto& r : rows) EXPECT_EQ(layer.At(r.Point->X, r.Point->Y), OPAQUE | r.Expected) << r.What;
    // A's oldest point shows at its left edge, where B's newer one does not reach.
    EXPECT_EQ(layer.At(p->X - 2, p->Y), OPAQUE | SITE_COLORS[1]);
    EXPECT_EQ(layer.At(solo->X + 2, solo->Y), OPAQUE | SITE_COLORS[2]);
    // The solo point alone.
    pMain->PlotSize = 2;
    ClearPlots();
    PlaceSoloPlot();
    CPlot* alone = pMain->pSoloPlotManage->pNext->pPlot->pNext;
    EXPECT_EQ(PixelOf(pMain->PlotScreen, alone->X, alone->Y), OPAQUE | 0x000000u) << "solo points are black";
}

TEST_F(DrawTest, OneSnapshotViewDrawsTheCurrentSnapshotSoloPointsAndTheTimeLabel) {
    pMain->CursorTemp = 30.0;
    pMain->CursorHumidity = 0.015;
    PlaceSoloPlot();
    CPlot* solo = pMain->pSoloPlotManage->pNext->pPlot->pNext;
    struct Row {
        const char* Date;
        const char* Time;
        const char* Label;  // null = no label
    };
    const Row rows[] = {
        {"2024/05/01", "10:00:00", "時間:2024/05/01 10:00:00"},
        {"2024/05/01", "", "時間:2024/05/01"},
        {"", "10:02:00", "時間:10:02:00"},
        {"", "", nullptr},
    };
    std::vector<CPlot*> points;
    std::vector<CPlotManage*> snaps;
    for (int i = 0; i < 4; i++) {
        snaps.push_back(Snapshot(rows[i].Date, rows[i].Time));
        points.push_back(Reading(snaps.back(), "A", -10.0 + 10 * i, 0.004));
    }
    pMain->Animation = 1;
    for (int shown = 0; shown < 4; shown++) {
        const Row& r = rows[shown];
        pMain->pCurrentPlotManage = snaps[shown];
        RedrawPlotScreen();
        CPixels layer = PlotLayer();
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(layer.At(points[i]->X, points[i]->Y), i == shown ? OPAQUE | SITE_COLORS[0] : 0u)
                << "snapshot " << i << " while " << shown << " is shown";
        EXPECT_EQ(layer.At(solo->X, solo->Y), OPAQUE) << "solo points are drawn in both views";
        EXPECT_EQ(layer.At(Entry(0)->LegendX - 12, Entry(0)->LegendY + 6), OPAQUE | SITE_COLORS[0])
            << "legend";

        // The label's white box covers [190, 190 + w) x [205, 220); outside it
        // the layer stays clear.
        const int w = r.Label ? TextWidth(r.Label) : 0;
        int boxPixels = 0, foreign = 0;
        for (int y = 205; y < 220; y++)
            for (int x = 190; x < 190 + w; x++) {
                const uint32_t px = layer.At(x, y);
                boxPixels += px == 0xFFFFFFFFu;
                foreign += (px >> 24) != 255;
            }
        EXPECT_EQ(foreign, 0) << "label box of '" << (r.Label ? r.Label : "") << "' has holes";
        if (r.Label) {
            EXPECT_GT(boxPixels, w * 15 / 2) << r.Label << ": mostly white";
            EXPECT_LT(boxPixels, w * 15) << r.Label << ": some ink";
        }
        EXPECT_EQ(layer.Count(170, 195, 190, 222, 0u), 20 * 27) << "left of the label";
        EXPECT_EQ(layer.Count(190, 195, 190 + w + 30, 205, 0u), (w + 30) * 10) << "above the label";
        EXPECT_EQ(layer.Count(190 + w, 205, 190 + w + 30, 220, 0u), 30 * 15) << "right of the label";
        EXPECT_EQ(layer.Count(190, 220, 190 + w, 223, 0xFFFFFFFFu), 0) << "the white box ends at row 219";
    }
    // No snapshot (after a clear): the solo points are gone too, the legend stays
    // empty, no label.
    ClearPlots();
    EXPECT_EQ(pMain->pCurrentPlotManage, pMain->pPlotManage);
    EXPECT_EQ(PlotLayer().Count(0, 0, CHART_WIDTH, CHART_HEIGHT, 0u), CHART_WIDTH * CHART_HEIGHT);
    PlaceSoloPlot();
    solo = pMain->pSoloPlotManage->pNext->pPlot->pNext;
    CPixels layer = PlotLayer();
    EXPECT_EQ(layer.At(solo->X, solo->Y), OPAQUE) << "a solo point without any snapshot";
    EXPECT_EQ(layer.Count(170, 195, 500, 222, 0u), 330 * 27) << "no time label without a snapshot";
}

// The frame draws the current snapshot's time label in the window at (10, 170):
// the composed frame with a current snapshot differs from the one without it
// only inside the label's box (and under the glyphs reaching below it), and
// the box is white with dark ink.
TEST_F(DrawTest, OneSnapshotViewLabelsTheWindowAtTenOneSeventy) {
    // A chart of one colour that no label pixel has.
    KitSetDrawTarget(pMain->ChartScreen);
    KitDrawBox(0, 0, CHART_WIDTH, CHART_HEIGHT, KitColor(48, 80, 160), 1);
    KitSetDrawTarget(KIT_BACK_BUFFER);
    CPlotManage* m = Snapshot("2024/05/01", "10:00:00");
    Reading(m, "A", 80.0, 0.05);  // off the visible part of the chart
    pMain->Animation = 1;
    const int w = TextWidth("時間:2024/05/01 10:00:00");
    ASSERT_GT(w, 100);

    pMain->pCurrentPlotManage = pMain->pPlotManage;
    ComposeFrame(pMain);
    CPixels without(KIT_BACK_BUFFER, 0, 150, 400, 40);
    pMain->pCurrentPlotManage = m;
    ComposeFrame(pMain);
    CPixels with(KIT_BACK_BUFFER, 0, 150, 400, 40);

    int outside = 0, white = 0, ink = 0, other = 0;
    for (int y = 150; y < 190; y++)
        for (int x = 0; x < 400; x++) {
            const bool inBox = x >= 10 && x < 10 + w && y >= 170 && y < 185;
            const uint32_t px = with.At(x, y) & 0xFFFFFF;
            if (!inBox) {
                // Glyphs may reach below the 15-pixel box, the box itself not.
                const bool belowText = x >= 10 && x < 10 + w && y >= 185;
                if (!belowText)
                    outside += with.At(x, y) != without.At(x, y);
                else
                    outside += with.At(x, y) != without.At(x, y) && (with.At(x, y) & 0xFFFFFF) == 0xFFFFFF;
                continue;
            }
            const int r = (px >> 16) & 255, g = (px >> 8) & 255, b = px & 255;
            if (px == 0xFFFFFF)
                white++;
            else if (r == g && g == b)
                ink++;  // black text anti-aliased on white
            else
                other++;
        }
    EXPECT_EQ(outside, 0) << "the window label reaches beyond its box";
    EXPECT_GT(white, w * 15 / 2);
    EXPECT_GT(ink, 20);
    EXPECT_EQ(other, 0) << "the chart shows through the label's box";
}

TEST_F(DrawTest, HiddenSiteVanishesFromEverySnapshotButKeepsItsLegendLine) {
    std::vector<CPlot*> a, b;
    for (int i = 0; i < 3; i++) {
        CPlotManage* m = Snapshot("2024/05/01", i == 0 ? "10:00:00" : i == 1 ? "10:01:00" : "10:02:00");
        a.push_back(Reading(m, "A", 10.0 * i, 0.010));
        b.push_back(Reading(m, "B", 10.0 * i, 0.014));
    }
    Entry(1)->Shown = 0;
    RedrawPlotScreen();
    CPixels layer = PlotLayer();
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(layer.At(a[i]->X, a[i]->Y), OPAQUE | SITE_COLORS[0]) << "shown site, snapshot " << i;
        EXPECT_EQ(layer.At(b[i]->X, b[i]->Y), 0u) << "hidden site, snapshot " << i;
    }
    CPlotNameColor* hidden = Entry(1);
    EXPECT_EQ(layer.At(hidden->LegendX - 12, hidden->LegendY + 6), OPAQUE | SITE_COLORS[1])
        << "legend dot kept";
    CInk ink = InkIn(layer, hidden->LegendX, hidden->LegendY, hidden->LegendX + TextWidth("B"),
                     hidden->LegendY + 18, SITE_COLORS[1]);
    EXPECT_GT(ink.Pixels, 10) << "legend name kept";
    EXPECT_EQ(ink.OtherColour, 0);

    // A hidden first free entry hides the unnamed (solo) points with it.
    ClearPlots();
    Entry(0)->Shown = 0;
    pMain->CursorTemp = 0.0;
    pMain->CursorHumidity = 0.010;
    PlaceSoloPlot();
    CPlot* solo = pMain->pSoloPlotManage->pNext->pPlot->pNext;
    EXPECT_EQ(PixelOf(pMain->PlotScreen, solo->X, solo->Y), 0u) << "solo point of a hidden free entry";
    Entry(0)->Shown = 1;
    RedrawPlotScreen();
    EXPECT_EQ(PixelOf(pMain->PlotScreen, solo->X, solo->Y), OPAQUE);
}

// Each frame the shown named points take their site's colour: every snapshot
// in the all view, only the current one in the one-snapshot view (the others
// catch up when they are shown); unnamed points keep theirs.
TEST_F(DrawTest, RefreshGivesTheShownPointsTheirSiteColour) {
    std::vector<CPlot*> a;
    for (int i = 0; i < 3; i++) {
        CPlotManage* m = Snapshot("2024/05/01", i == 0 ? "10:00:00" : i == 1 ? "10:01:00" : "10:02:00");
        a.push_back(Reading(m, "A", 10.0 * i, 0.010));
    }
    pMain->CursorHumidity = 0.01;
    PlaceSoloPlot();
    CPlot* solo = pMain->pSoloPlotManage->pNext->pPlot->pNext;
    CPlotManage* s2 = a[1]->pOwner;
    const int red = KitColor(255, 0, 0), green = KitColor(0, 255, 0), blue = KitColor(0, 0, 255);

    struct Step {
        int Animation;
        CPlotManage* Current;  // null = leave
        int NewColor;          // -1 = leave
        int Expected[3];       // colour of A's point in each snapshot after the refresh
    };
    const int c0 = static_cast<int>(SITE_COLORS[0]);
    const Step steps[] = {
        {0, nullptr, -1, {c0, c0, c0}},
        {0, nullptr, red, {red, red, red}},
        {0, nullptr, -1, {red, red, red}},
        {1, s2, green, {red, green, red}},  // only the shown snapshot follows
        {1, nullptr, -1, {red, green, red}},
        {1, s2->pNext, -1, {red, green, green}},  // stepping brings the next one up to date
        {0, nullptr, -1, {green, green, green}},  // the all view brings all of them
        {0, nullptr, blue, {blue, blue, blue}},
        {0, nullptr, c0, {c0, c0, c0}},  // and back again
    };
    int i = 0;
    for (const Step& s : steps) {
        pMain->Animation = s.Animation;
        if (s.Current) pMain->pCurrentPlotManage = s.Current;
        if (s.NewColor >= 0) Entry(0)->Color = s.NewColor;
        RefreshPlotColors();
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(a[k]->Color, s.Expected[k])
                << "step " << i << ", snapshot " << k << " got " << Hex(a[k]->Color);
        EXPECT_EQ(solo->Color, 0) << "step " << i << ": the solo point stays black";
        i++;
    }
    // A point made after a change carries the new colour at once, and the
    // layer shows the colour at the next redraw.
    Entry(0)->Color = red;
    RefreshPlotColors();
    CPlot* late = Reading(Snapshot("2024/05/01", "10:03:00"), "A", 35.0, 0.010);
    EXPECT_EQ(late->Color, red);
    pMain->Animation = 0;
    RedrawPlotScreen();
    EXPECT_EQ(PixelOf(pMain->PlotScreen, a[0]->X, a[0]->Y), OPAQUE | 0xFF0000u);
}

// A formula change moves points vertically only, solo points included, with
// the humidity ratio of the point's own temperature and relative humidity.
TEST_F(DrawTest, RecomputeMovesPointsVerticallyByTheFormula) {
    CPlotManage* m = Snapshot();
    AddPlot("A", 25.0, 50.0, 0.0, m);
    AddPlot("B", -20.0, 90.0, 0.0, m);
    AddPlot("C", 45.0, 100.0, 0.0, m);
    pMain->CursorTemp = 30.0;
    pMain->CursorRH = 40.0;
    pMain->CursorHumidity = 0.0;
    PlaceSoloPlot();
    std::vector<CPlot*> points;
    for (CPlot* p = m->pPlot->pNext; p != m->pPlot; p = p->pNext) points.push_back(p);
    points.push_back(pMain->pSoloPlotManage->pNext->pPlot->pNext);

    for (int formula = 0; formula < 4; formula++) {
        pMain->Formula = formula;
        std::vector<int> xs;
        for (CPlot* p : points) xs.push_back(p->X);
        RecomputePlots();
        for (size_t k = 0; k < points.size(); k++) {
            CPlot* p = points[k];
            const float h = static_cast<float>(HumidityRatio(VaporPressure(p->Temp, p->RH)));
            EXPECT_EQ(p->Humidity, h) << "formula " << formula << " point " << k;
            EXPECT_GT(p->Humidity, 0.0005f) << "formula " << formula << " point " << k;
            EXPECT_EQ(p->X, xs[k]) << "formula " << formula << ": never moved sideways";
            EXPECT_EQ(p->Y, static_cast<int>(1173 - static_cast<double>(p->Humidity) * 25 * 1000))
                << "formula " << formula << " point " << k;
        }
    }
}

}  // namespace
