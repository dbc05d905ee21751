// The fast paths of long histories give exactly what the plain walks give:
// the lock-on target (through the grid index of many points) against a
// reference walk in the search order, the window's pixels against frames
// drawn while the plain walk chooses the target, the window's pixels against
// frames composed layer by layer (no kept composite, no deferred clear), and
// the site colour list
// (through its name index) against a reference model of the list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "chart/chart.h"
#include "lockon/lockon.h"
#include "platform/kit.h"
#include "plots/plots.h"
#include "psychro/psychro.h"
#include "regions/regions.h"
#include "tests/perf/golden_scene.h"
#include "tests/support/files.h"
#include "tests/support/state.h"

namespace {

class PerfEquivalence : public ::testing::Test {
  protected:
    CScratchDir Scratch;

    void SetUp() override {
        ASSERT_TRUE(Scratch.Enter("mz_perf_test", {"system"}));
        ASSERT_NE(BuildTestState(TEST_PROGRAM, 1280, 960), nullptr);
        pMain->Animation = 0;
        pMain->AutoPaint = 1;
        DrawChartBackground();
        std::srand(777);
    }

    void TearDown() override {
        DestroyTestState();
        Scratch.Leave();
    }

    // Snapshots of `sites` sites around a few spots, so that points of many
    // snapshots lie on and next to each other.
    static void AddHistory(int snapshots, int sites, int firstStamp = 0) {
        for (int n = 0; n < snapshots; n++) {
            char time[16];
            std::snprintf(time, sizeof time, "%02d:%02d:%02d", (firstStamp + n) / 3600 % 24,
                          (firstStamp + n) / 60 % 60, (firstStamp + n) % 60);
            CPlotManage* m = NewPlotManage("2024/05/01", time);
            for (int s = 0; s < sites; s++) {
                char name[16];
                std::snprintf(name, sizeof name, "s%d", s);
                const double temp = 10.0 + (s % 7) * 3.0 + (std::rand() % 40) * 0.05;  // °C
                const double rh = 30.0 + (s % 5) * 10.0 + (std::rand() % 40) * 0.1;   // %
                AddPlot(name, temp, rh, HumidityRatio(VaporPressure(temp, rh)), m);
            }
            AppendPlotManage(m);
        }
    }

    // The search as plainly stated: the shown snapshots newest first, each
    // from the point added last, then the solo points; the first point no
    // farther than PlotSize from the mouse.
    static const CPlot* ReferenceTarget() {
        const CMain* m = pMain;
        auto hit = [m](const CPlot* p) {
            const double dx = static_cast<double>(p->X) - m->MouseGraphX;
            const double dy = static_cast<double>(p->Y) - m->MouseGraphY;
            return std::sqrt(dx * dx + dy * dy) <= m->PlotSize;
        };
        auto inSnapshot = [&](const CPlotManage* s) -> const CPlot* {
            for (const CPlot* p = s->pPlot->pNext; p != s->pPlot; p = p->pNext)
                if (hit(p)) return p;
            return nullptr;
        };
        auto inRing = [&](const CPlotManage* r) -> const CPlot* {
            for (const CPlotManage* s = r->pPrev; s != r; s = s->pPrev)
                if (const CPlot* p = inSnapshot(s)) return p;
            return nullptr;
        };
        const CPlot* found = nullptr;
        if (m->Animation == 1) {
            if (m->pCurrentPlotManage != m->pPlotManage) found = inSnapshot(m->pCurrentPlotManage);
        } else {
            found = inRing(m->pPlotManage);
        }
        return found != nullptr ? found : inRing(m->pSoloPlotManage);
    }

    // Probes around every point of the newest, the oldest and a middle
    // snapshot, at the extra spots given, and over a lattice of the chart
    // (and off it), for several reaches; every probe must choose the
    // reference's point.
    static void ExpectSameChoices(const char* stage, std::vector<std::pair<int, int>> probes = {}) {
        const CPlotManage* ring = pMain->pPlotManage;
        const CPlotManage* picks[3] = {ring->pPrev, ring->pNext, ring->pNext};
        int count = 0;
        for (const CPlotManage* s = ring->pNext; s != ring; s = s->pNext)
            if (++count == 20) picks[2] = s;
        for (const CPlotManage* s : picks)
            if (s != ring)
                for (const CPlot* p = s->pPlot->pNext; p != s->pPlot; p = p->pNext)
                    for (int d : {0, 1, 3, -2})
                        probes.push_back({static_cast<int>(std::clamp<long>(p->X, -2000000L, 2000000L)) + d,
                                          static_cast<int>(std::clamp<long>(p->Y, -2000000L, 2000000L)) - d});
        for (int y = -40; y < CHART_HEIGHT + 40; y += 23)
            for (int x = -40; x < CHART_WIDTH + 40; x += 29) probes.push_back({x, y});
        int hits = 0, checked = 0;
        for (int size : {1, 2, 5, 10}) {
            pMain->PlotSize = size;
            for (auto [x, y] : probes) {
                pMain->MouseGraphX = x;
                pMain->MouseGraphY = y;
                const CPlot* expected = ReferenceTarget();
                const int found = ChooseLockOnTarget();
                const CPlot* actual = pMain->pLockOn->pLockOnSite;
                checked++;
                hits += expected != nullptr;
                if (actual != expected || found != (expected != nullptr)) {
                    ADD_FAILURE() << stage << ": mouse (" << x << ", " << y << ") PlotSize " << size
                                  << " expected " << expected << " got " << actual;
                    return;
                }
            }
        }
        EXPECT_GT(hits, checked / 100) << stage << ": too few probes hit a point to prove anything";
        pMain->PlotSize = 2;
    }
};

// The indexed search against the reference through the ways the rings change:
// growth at the newest end, solo points, off-chart points, a formula change,
// the one-snapshot view, clearing, the oldest freed by the memory cap, and a
// history too small to index.
TEST_F(PerfEquivalence, LockOnTargetMatchesThePlainSearch) {
    AddHistory(80, 60);  // 4,800 points: indexed
    ExpectSameChoices("history");

    AddHistory(3, 60, 500);  // new snapshots after the index was built
    CPlotManage* far = NewPlotManage("2024/05/02", "00:00:00");
    AddPlot("s1", 1e9, 50.0, 0.01, far);    // held far right of the chart
    AddPlot("s2", -1e9, 50.0, -1e9, far);   // far left and below
    AddPlot("s3", 20.0, 50.0, 0.0074, far);
    AppendPlotManage(far);
    ExpectSameChoices("grown");

    // Snapshots one by one, searched after each as the frames do, until the
    // newest ones have been folded into the bulk of the index and a few more
    // have arrived since.
    for (int n = 0; n < 14; n++) {
        AddHistory(1, 60, 700 + n);
        ChooseLockOnTarget();
    }
    ExpectSameChoices("grown frame by frame");

    pMain->CursorTemp = 20.0;
    pMain->CursorRH = 50.0;
    pMain->CursorHumidity = 0.0074;
    PlaceSoloPlot();
    pMain->CursorTemp = 31.0;
    PlaceSoloPlot();
    ExpectSameChoices("solo points");

    pMain->Formula = 2;
    RecomputePlots();
    ExpectSameChoices("formula changed");

    pMain->Animation = 1;
    pMain->pCurrentPlotManage = pMain->pPlotManage->pNext->pNext;
    ExpectSameChoices("one-snapshot view");
    pMain->Animation = 0;

    ClearPlots();
    // The oldest snapshot holds the only point far up the chart.
    CPlotManage* lone = NewPlotManage("2024/05/01", "00:00:00");
    AddPlot("s0", 45.0, 90.0, HumidityRatio(VaporPressure(45.0, 90.0)), lone);
    AppendPlotManage(lone);
    const std::pair<int, int> loneSpot{lone->pPlot->pNext->X, lone->pPlot->pNext->Y};
    AddHistory(150, 50, 1000);
    ExpectSameChoices("cleared and refilled", {loneSpot});

    // The memory cap frees the oldest snapshots and, before the next search,
    // a new snapshot takes freed records; then the cap again with the
    // one-snapshot view showing an old snapshot, which stays.
    FreeOldestSnapshots(PlotPointCount() - 500);
    AddHistory(1, 50, 1200);
    ExpectSameChoices("oldest freed by the memory cap", {loneSpot});
    pMain->Animation = 1;
    pMain->pCurrentPlotManage = pMain->pPlotManage->pNext->pNext;
    FreeOldestSnapshots(PlotPointCount() - 500);
    ExpectSameChoices("freed again, one-snapshot view");
    pMain->Animation = 0;
    ExpectSameChoices("freed again, all view");

    ClearPlots();
    AddHistory(20, 30, 2000);  // 600 points: walked
    ExpectSameChoices("small history");
}

// Window frames with the marker in effect 5: composed while the index
// chooses the target, and again while the plain walk does (the live-record
// count read as small), pixel for pixel; the marker must show in them.
TEST_F(PerfEquivalence, WindowFramesMatchThePlainSearch) {
    AddHistory(120, 60);
    pMain->LockPattern = 5;
    const CPlotManage* ring = pMain->pPlotManage;
    const CPlot* targets[2] = {ring->pPrev->pPlot->pNext, ring->pNext->pNext->pPlot->pPrev};

    auto render = [&](int chartX, int chartY, bool plainWalk) {
        DeleteLockOnSite(pMain->pLockOn);
        pMain->pLockOn = NewLockOnSite();
        const int savedCount = PlotNum;
        std::vector<unsigned> pixels(static_cast<size_t>(WindowWidth) * WindowHeight);
        for (int frame = 0; frame < 40; frame++) {
            pMain->MouseX = chartX - (CHART_WIDTH - WindowWidth) / 2 + static_cast<int>(pMain->ViewOffsetX);
            pMain->MouseY = chartY - (CHART_HEIGHT - WindowHeight) / 2 + static_cast<int>(pMain->ViewOffsetY);
            KitSetDrawTarget(KIT_BACK_BUFFER);
            KitClearDrawTarget();
            if (plainWalk) PlotNum = 0;
            UpdateMouseGraph();
            UpdateCursorProperties();
            RefreshPlotColors();
            UpdateNameLockOn();
            ChooseLockOnTarget();
            PlotNum = savedCount;
            UpdateLockOnAt(pMain->pLockOn, pMain->MouseX, pMain->MouseY);
            ComposeFrame(pMain);
        }
        KitSetDrawTarget(KIT_BACK_BUFFER);
        EXPECT_EQ(KitReadPixels(0, 0, WindowWidth, WindowHeight, pixels.data()), 0);
        return pixels;
    };
    for (const CPlot* target : targets) {
        const auto indexed = render(target->X, target->Y, false);
        EXPECT_EQ(pMain->pLockOn->pLockOnSite, ReferenceTarget());
        const auto plain = render(target->X, target->Y, true);
        const auto empty = render(-500, -500, false);
        size_t differing = 0;
        for (size_t i = 0; i < indexed.size(); i++) differing += indexed[i] != plain[i];
        EXPECT_EQ(differing, 0u) << "pixels differing from the plain search's frame";
        size_t marker = 0;
        for (size_t i = 0; i < indexed.size(); i++) marker += indexed[i] != empty[i];
        EXPECT_GT(marker, 500u) << "the marker should change the frame";
    }
}

// Window frames composed through the kept layer composite against the same
// frames composed layer by layer on a freshly filled back buffer, through
// what changes the layers between frames: panning, a region set, new
// snapshots, a formula change, the one-snapshot view stepping through
// snapshots, a view that leaves part of the window uncovered, and the
// marker's animation.
TEST_F(PerfEquivalence, WindowFramesMatchLayerByLayerComposition) {
    {
        std::filesystem::create_directory("region");
        std::FILE* f = std::fopen("region/region.txt", "w");
        ASSERT_NE(f, nullptr);
        std::fputs("office 20.0,40.0,26.0,65.0,0,0.0,0.0,0,160,0\n", f);
        std::fputs("store 5.0,30.0,15.0,80.0,2,2.0,12.0,200,0,0\n", f);
        std::fclose(f);
    }
    LoadRegionFile();
    AddHistory(60, 40);
    pMain->LockPattern = 5;
    const size_t n = static_cast<size_t>(WindowWidth) * WindowHeight;
    std::vector<unsigned> composed(n), reference(n);
    int frames = 0;

    // One frame as the loop makes it, then the same layers one by one.
    auto frame = [&](const char* stage) {
        KitSetDrawTarget(KIT_BACK_BUFFER);
        KitDrawBox(0, 0, WindowWidth, WindowHeight, KitColor(0, 0, 0), 1);  // must not show through
        KitClearDrawTarget();
        golden::UpdateAndCompose(pMain->pPlotManage->pPrev->pPlot->pNext);
        KitSetDrawTarget(KIT_BACK_BUFFER);
        ASSERT_EQ(KitReadPixels(0, 0, WindowWidth, WindowHeight, composed.data()), 0);

        KitClearDrawTarget();
        KitDrawBox(0, 0, WindowWidth, WindowHeight, KitColor(255, 255, 255), 1);
        const int cx = static_cast<int>(WindowWidth / 2 + pMain->ViewOffsetX);
        const int cy = static_cast<int>(WindowHeight / 2 + pMain->ViewOffsetY);
        for (int layer : {pMain->ChartScreen, pMain->RegionScreen, pMain->PlotScreen, pMain->LockOnScreen})
            KitDrawRotaImage(cx, cy, 1.0, 0.0, layer, 1);
        DrawStickyScales();
        if (pMain->Animation == 1 && pMain->pCurrentPlotManage != pMain->pPlotManage)
            DrawTimeLabel(10, 170, pMain->pCurrentPlotManage);
        for (CPlotNameColor* e = pMain->pPlotNameColor->pNext; e != pMain->pPlotNameColor; e = e->pNext)
            DrawNameLabel(e);
        if (pMain->pPlotNameLockOn != nullptr) DrawNameLockOn();
        ASSERT_EQ(KitReadPixels(0, 0, WindowWidth, WindowHeight, reference.data()), 0);
        size_t differing = 0;
        for (size_t i = 0; i < n; i++) differing += composed[i] != reference[i];
        EXPECT_EQ(differing, 0u) << stage << ", frame " << frames;
        frames++;
    };

    for (int i = 0; i < 3; i++) frame("start");
    for (int i = 0; i < 4; i++) {
        pMain->ViewOffsetX -= 37;
        pMain->ViewOffsetY += 23;
        frame("panned");
    }
    DrawRegionSet("office");
    frame("region set");
    frame("region set");
    AddHistory(2, 40, 900);
    RedrawPlotScreen();
    frame("new snapshots");
    pMain->Formula = 1;
    DrawChartBackground();
    RecomputePlots();
    RedrawPlotScreen();
    DrawRegionSet("store");
    frame("formula changed");
    frame("formula changed");
    pMain->Animation = 1;
    for (CPlotManage* s = pMain->pPlotManage->pNext; s != pMain->pPlotManage && frames < 40; s = s->pNext) {
        pMain->pCurrentPlotManage = s;
        frame("one-snapshot view");
    }
    pMain->Animation = 0;
    RedrawPlotScreen();
    frame("all view again");
    pMain->ViewOffsetX = 500;  // the chart's left edge inside the window
    pMain->ViewOffsetY = 300;
    frame("window partly uncovered");
    frame("window partly uncovered");
    pMain->ViewOffsetX = 0;
    pMain->ViewOffsetY = 0;
    frame("centred");
}

// PlotScreen in the all view, redrawn after each change the program makes
// (snapshots appended, new and unnamed sites, a hidden site, a colour change,
// a formula change, a point size change, a solo point, the one-snapshot view
// and back, clearing), against the same points and legend drawn afresh onto
// an empty layer.
TEST_F(PerfEquivalence, PlotScreenMatchesAFreshDrawingAfterEveryChange) {
    const size_t n = static_cast<size_t>(CHART_WIDTH) * CHART_HEIGHT;
    std::vector<unsigned> kept(n), fresh(n);
    auto expectSame = [&](const char* stage) {
        RefreshPlotColors();
        RedrawPlotScreen();
        KitSetDrawTarget(pMain->PlotScreen);
        ASSERT_EQ(KitReadPixels(0, 0, CHART_WIDTH, CHART_HEIGHT, kept.data()), 0);
        const int scratch = KitMakeLayer(CHART_WIDTH, CHART_HEIGHT, 1);
        ASSERT_GE(scratch, 0);
        KitSetDrawTarget(scratch);
        for (CPlotManage* m = pMain->pSoloPlotManage->pNext; m != pMain->pSoloPlotManage; m = m->pNext)
            DrawPlotManage(m);
        for (CPlotManage* m = pMain->pPlotManage->pNext; m != pMain->pPlotManage; m = m->pNext) DrawPlotManage(m);
        DrawNameLegend();
        ASSERT_EQ(KitReadPixels(0, 0, CHART_WIDTH, CHART_HEIGHT, fresh.data()), 0);
        KitDeleteImage(scratch);
        KitSetDrawTarget(KIT_BACK_BUFFER);
        size_t differing = 0, drawn = 0;
        for (size_t i = 0; i < n; i++) {
            differing += kept[i] != fresh[i];
            drawn += fresh[i] != 0;
        }
        EXPECT_EQ(differing, 0u) << stage;
        EXPECT_GT(drawn, 0u) << stage;
    };
    // A snapshot carrying an unnamed point as well as its sites.
    auto addWithUnnamed = [](int sites, int stamp) {
        CPlotManage* m = NewPlotManage("2024/05/03", "12:00:00");
        for (int s = 0; s < sites; s++) {
            char name[16];
            std::snprintf(name, sizeof name, "s%d", s);
            const double temp = 12.0 + s + stamp % 7;  // °C
            AddPlot(name, temp, 45.0, HumidityRatio(VaporPressure(temp, 45.0)), m);
        }
        const double temp = 15.0 + stamp % 5;  // °C
        AddPlot("", temp, 40.0, HumidityRatio(VaporPressure(temp, 40.0)), m);
        AppendPlotManage(m);
    };
    AddHistory(30, 20);
    expectSame("history");
    AddHistory(2, 20, 100);
    expectSame("two snapshots appended");
    AddHistory(1, 24, 200);  // four new sites: the colour list grows
    expectSame("new sites");
    AddHistory(3, 24, 300);
    expectSame("appended again");
    CPlotNameColor* third = pMain->pPlotNameColor->pNext->pNext->pNext;
    third->Shown = 0;
    AddHistory(1, 24, 400);
    expectSame("a site hidden, a snapshot appended");
    third->Shown = 1;
    third->Color = KitColor(250, 0, 250);
    expectSame("a site recoloured");
    AddHistory(2, 24, 500);
    expectSame("appended after the recolouring");
    pMain->Formula = 3;
    RecomputePlots();
    expectSame("formula changed");
    pMain->PlotSize = 5;
    expectSame("point size changed");
    pMain->CursorTemp = 25.0;
    pMain->CursorRH = 50.0;
    pMain->CursorHumidity = 0.0099;
    PlaceSoloPlot();
    expectSame("a solo point placed");
    pMain->Animation = 1;
    pMain->pCurrentPlotManage = pMain->pPlotManage->pNext;
    RedrawPlotScreen();
    AddHistory(1, 24, 600);
    pMain->Animation = 0;
    expectSame("back from the one-snapshot view with a new snapshot");
    ClearPlots();
    AddHistory(5, 10, 700);
    expectSame("cleared and refilled");
    for (int i = 0; i < 3; i++) {
        addWithUnnamed(10 + i, 800 + i);  // the first free entry moves: unnamed points follow it
        expectSame("appended with an unnamed point");
    }
    CPlotNameColor* firstFree = pMain->pPlotNameColor->pNext;
    while (firstFree != pMain->pPlotNameColor && firstFree->Name[0] != 0) firstFree = firstFree->pNext;
    ASSERT_NE(firstFree, pMain->pPlotNameColor) << "the cleared sites left free entries";
    firstFree->Shown = 0;  // unnamed points follow the first free entry: all hidden now
    addWithUnnamed(12, 900);
    expectSame("unnamed points hidden");
    // A new site takes that entry: unnamed points follow the next free one and show again.
    ASSERT_NE(firstFree->pNext, pMain->pPlotNameColor);
    ASSERT_EQ(firstFree->pNext->Name[0], 0);
    ASSERT_EQ(firstFree->pNext->Shown, 1);
    addWithUnnamed(13, 901);  // site s12 takes the first free entry
    expectSame("a new site moved the entry unnamed points follow");
}

// The colour list through its index against a model of the list: sites in
// order of arrival, names cut to the field, unnamed points, blanked names
// after clearing, free entries from the colour file before random ones.
TEST_F(PerfEquivalence, SiteColoursMatchAReferenceList) {
    // Reference: the entries' names in list order; the colours are the list's own.
    auto expectList = [](const std::vector<std::string>& names, const char* stage) {
        std::vector<CPlotNameColor*> entries;
        for (CPlotNameColor* e = pMain->pPlotNameColor->pNext; e != pMain->pPlotNameColor; e = e->pNext)
            entries.push_back(e);
        ASSERT_EQ(entries.size(), names.size()) << stage;
        for (size_t i = 0; i < names.size(); i++) EXPECT_EQ(std::string(entries[i]->Name), names[i]) << stage << " entry " << i;
        // Every lookup as the plain walk answers it.
        for (size_t i = 0; i < names.size(); i++) {
            const CPlotNameColor* first = nullptr;
            for (CPlotNameColor* e : entries)
                if (std::strcmp(e->Name, names[i].c_str()) == 0) {
                    first = e;
                    break;
                }
            EXPECT_EQ(GetPlotNameColor(names[i].c_str()), first->Color) << stage << " " << names[i];
            EXPECT_EQ(GetPlotNameShown(names[i].c_str()), first->Shown) << stage << " " << names[i];
        }
        EXPECT_EQ(GetPlotNameColor("no such site"), PLOT_COLOR_NOT_FOUND) << stage;
        EXPECT_EQ(GetPlotNameShown("no such site"), 1) << stage;
    };
    // Every point carries the colour of its site's first entry (black unnamed).
    auto expectPointColours = [](const char* stage) {
        for (CPlotManage* s = pMain->pPlotManage->pNext; s != pMain->pPlotManage; s = s->pNext)
            for (CPlot* p = s->pPlot->pNext; p != s->pPlot; p = p->pNext) {
                const int expected = p->Name[0] == 0 ? KitColor(0, 0, 0) : GetPlotNameColor(p->Name);
                ASSERT_EQ(p->Color, expected) << stage << " point " << p->Name;
            }
    };

    // Three free entries from the colour file come before any random one.
    ClearPlots();
    for (CPlotNameColor* s = pMain->pPlotNameColor; s->pNext != s;) DeletePlotNameColor(s->pNext);
    {
        std::FILE* f = std::fopen("system/color_set.txt", "w");
        std::fputs("10,20,30\n40,50,60\n70,80,90\n", f);
        std::fclose(f);
    }
    LoadColorSet();
    const std::string longName(140, 'n');
    CPlotManage* a = NewPlotManage("2024/05/01", "00:00:01");
    for (const char* name : {"b", "a", "b", "", "c", "a", "d", "e"}) AddPlot(name, 20.0, 50.0, 0.0074, a);
    AddPlot(longName.c_str(), 20.0, 50.0, 0.0074, a);
    AddPlot(longName.substr(0, 101).c_str(), 21.0, 50.0, 0.0074, a);  // the same site once cut
    AppendPlotManage(a);
    const std::string cut = longName.substr(0, 101);
    expectList({"b", "a", "c", "d", "e", cut}, "first read");
    EXPECT_EQ(GetPlotNameColor("b"), KitColor(10, 20, 30));
    EXPECT_EQ(GetPlotNameColor("c"), KitColor(70, 80, 90));
    expectPointColours("first read");

    // Cleared: names blanked, colours kept; new sites take entries in order.
    ClearPlots();
    expectList({"", "", "", "", "", ""}, "cleared");
    CPlotManage* b = NewPlotManage("2024/05/01", "00:00:02");
    for (const char* name : {"x", "y", "x", "z"}) AddPlot(name, 20.0, 50.0, 0.0074, b);
    AppendPlotManage(b);
    expectList({"x", "y", "z", "", "", ""}, "after clearing");
    EXPECT_EQ(GetPlotNameColor("x"), KitColor(10, 20, 30));
    EXPECT_EQ(GetPlotNameShown(""), 1);
    expectPointColours("after clearing");

    // Many sites: the list grows past the free entries in arrival order.
    CPlotManage* c = NewPlotManage("2024/05/01", "00:00:03");
    std::vector<std::string> expected = {"x", "y", "z"};
    for (int i = 0; i < 1000; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "site%d", (i * 7919) % 1000);
        AddPlot(name, 20.0, 50.0, 0.0074, c);
        expected.push_back(name);
    }
    AddPlot("site3", 20.0, 50.0, 0.0074, c);
    AddPlot("y", 20.0, 50.0, 0.0074, c);
    AppendPlotManage(c);
    expectList(expected, "1000 sites");
    expectPointColours("1000 sites");
    EXPECT_EQ(CountPlotNameColor(), 1003);
}

}  // namespace
