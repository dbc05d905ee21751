// Lock-on tracking: pointer geometry, the target search over the real rings,
// the record's construction and the animation step of every pattern.
#include <cmath>
#include <vector>

#include "tests/support/fixtures.h"

// ---- Pointer geometry ----------------------------------------------------------------------

TEST(LockOnGeometry, QuadrantOfPointer) {
    WindowWidth = 800;
    WindowHeight = 600;
    struct Row {
        int mx, my, quadrant;
    } rows[] = {
        {400, 300, 1}, {399, 300, 2}, {399, 301, 3}, {400, 301, 4}, {799, 0, 1},
        {0, 0, 2},     {0, 599, 3},   {799, 599, 4}, {-40, -40, 2}, {900, 700, 4},
    };
    for (const Row& r : rows)
        EXPECT_EQ(LockOnQuadrant(r.mx, r.my), r.quadrant) << "pointer (" << r.mx << ", " << r.my << ")";
}

TEST(LockOnGeometry, FarthestCornerDistance) {
    WindowWidth = 800;
    WindowHeight = 600;
    struct Row {
        int mx, my;
        double d;  // window pixels
    } rows[] = {
        {0, 0, 1000.0},
        {800, 600, 1000.0},
        {400, 300, 500.0},
        {100, 50, std::sqrt(700.0 * 700 + 550.0 * 550)},
        {-5000, 0, std::sqrt(5800.0 * 5800 + 600.0 * 600)},
        // Squares beyond 32 bits (a pointer reported far off the window) stay exact.
        {100000, 300, std::sqrt(100000.0 * 100000 + 300.0 * 300)},
        {-2000000000, -2000000000, std::hypot(2000000800.0, 2000000600.0)},
        {-2147483647 - 1, -2147483647 - 1, std::hypot(2147484448.0, 2147484248.0)},
    };
    for (const Row& r : rows) {
        const double tol = 1e-9 * r.d;
        EXPECT_NEAR(FarthestCornerDistance(r.mx, r.my), r.d, tol)
            << "pointer (" << r.mx << ", " << r.my << ")";
    }
}

// ---- Target search ---------------------------------------------------------------------------

// The hit reaches exactly PlotSize pixels, measured as a distance, not per axis.
TEST_F(LockOnTest, HitWithinPlotSize) {
    struct Row {
        int plotSize, dx, dy, hit;
    } rows[] = {
        {2, 0, 0, 1},  {2, 2, 0, 1},   {2, 0, -2, 1},  {2, -2, 0, 1}, {2, 1, 1, 1},
        {2, 2, 1, 0},  {2, 3, 0, 0},   {2, 0, 3, 0},   {10, 6, 8, 1}, {10, -6, -8, 1},
        {10, 7, 8, 0}, {10, 10, 0, 1}, {10, 11, 0, 0}, {1, 1, 1, 0},  {1, 0, 1, 1},
    };
    CPlotManage* snapshot = AddSnapshot("2016/08/25", "09:05:03");
    CPlot* plot = AddPoint(snapshot, "A", 500, 500);
    for (const Row& r : rows) {
        pMain->PlotSize = r.plotSize;
        PutMouse(500 - r.dx, 500 - r.dy);
        EXPECT_EQ(ChooseLockOnTarget(), r.hit)
            << "PlotSize " << r.plotSize << ", offset (" << r.dx << ", " << r.dy << ")";
        EXPECT_EQ(Site()->pLockOnSite, r.hit ? plot : nullptr);
    }
    // A point placed far off the surface is simply not hit (no overflow).
    plot->X = 1000000;
    plot->Y = -1000000;
    PutMouse(0, 1345);
    EXPECT_EQ(ChooseLockOnTarget(), 0);
}

// A line without values (nan,nan: no current reading) is placed off the
// surface by the server read's own placement and is never a target, in either
// view, with the plain walk and with the grid index (which clamps far points
// into its corner cells).
TEST_F(LockOnTest, ALineWithoutValuesIsNeverATarget) {
    pMain->PlotSize = 10;
    const double none = std::nan("");
    for (int count : {3, 4200}) {
        SCOPED_TRACE(count);
        ClearPlots();
        CPlotManage* snapshot = AddSnapshot("2026/12/18", "02:00:00");
        for (int i = 0; i < count; ++i) AddPlot("A", none, none, none, snapshot);
        for (int animation : {0, 1}) {
            pMain->Animation = animation;
            pMain->pCurrentPlotManage = snapshot;
            const struct {
                int X, Y;  // chart pixels
            } places[] = {{0, 0}, {0, CHART_HEIGHT - 1}, {CHART_WIDTH - 1, 0}, {952, 673}};
            for (const auto& at : places) {
                PutMouse(at.X, at.Y);
                EXPECT_EQ(ChooseLockOnTarget(), 0) << "view " << animation << " at " << at.X << "," << at.Y;
                EXPECT_EQ(Site()->pLockOnSite, nullptr);
            }
        }
    }
}

// Newest snapshot first, within a snapshot the point added last; not the nearest.
TEST_F(LockOnTest, SearchOrderNewestSnapshotThenLastAdded) {
    pMain->PlotSize = 10;
    CPlotManage* older = AddSnapshot("2016/08/25", "09:00:00");
    CPlotManage* newer = AddSnapshot("2016/08/25", "09:01:00");
    CPlot* olderExact = AddPoint(older, "A", 300, 300);
    CPlot* newerFirst = AddPoint(newer, "A", 306, 300);
    CPlot* newerLast = AddPoint(newer, "B", 300, 308);
    PutMouse(300, 300);
    ASSERT_EQ(ChooseLockOnTarget(), 1);
    EXPECT_EQ(Site()->pLockOnSite, newerLast);
    newerLast->X = 400;  // out of reach: the earlier point of the same snapshot is next
    ASSERT_EQ(ChooseLockOnTarget(), 1);
    EXPECT_EQ(Site()->pLockOnSite, newerFirst);
    newerFirst->X = 400;
    ASSERT_EQ(ChooseLockOnTarget(), 1);
    EXPECT_EQ(Site()->pLockOnSite, olderExact);
    // FindLockOnInPlotManage leaves the target alone on a miss.
    EXPECT_EQ(FindLockOnInPlotManage(newer), 0);
    EXPECT_EQ(Site()->pLockOnSite, olderExact);
}

// The one-snapshot view searches only the shown snapshot, then the solo points.
TEST_F(LockOnTest, OneSnapshotViewSearchesShownAndSolo) {
    pMain->PlotSize = 3;
    CPlotManage* first = AddSnapshot("2016/08/25", "09:00:00");
    CPlotManage* second = AddSnapshot("2016/08/25", "09:01:00");
    CPlot* inFirst = AddPoint(first, "A", 100, 100);
    CPlot* inSecond = AddPoint(second, "A", 200, 200);
    CPlot* solo = AddPoint(AddSnapshot(nullptr, nullptr, true), "", 300, 300);
    struct Row {
        int animation;
        CPlotManage* shown;  // null = the pPlotManage sentinel
        int mx, my;
        CPlot* expected;
    } rows[] = {
        {1, first, 100, 100, inFirst},   {1, first, 200, 200, nullptr},   {1, first, 300, 300, solo},
        {1, second, 100, 100, nullptr},  {1, second, 200, 200, inSecond}, {1, nullptr, 100, 100, nullptr},
        {1, nullptr, 200, 200, nullptr}, {1, nullptr, 300, 300, solo},    {0, first, 200, 200, inSecond},
        {0, second, 100, 100, inFirst},  {0, nullptr, 300, 300, solo},
    };
    for (const Row& r : rows) {
        pMain->Animation = r.animation;
        pMain->pCurrentPlotManage = r.shown ? r.shown : pMain->pPlotManage;
        PutMouse(r.mx, r.my);
        EXPECT_EQ(ChooseLockOnTarget(), r.expected ? 1 : 0)
            << "Animation " << r.animation << " at (" << r.mx << ", " << r.my << ")";
        EXPECT_EQ(Site()->pLockOnSite, r.expected);
    }
}

// A site hidden from the plot is still a target.
TEST_F(LockOnTest, HiddenSiteIsStillTarget) {
    CPlot* plot = AddPoint(AddSnapshot("2016/08/25", "09:00:00"), "Hidden", 400, 400);
    CPlotNameColor* entry = pMain->pPlotNameColor->pNext;
    ASSERT_NE(entry, pMain->pPlotNameColor);
    entry->Shown = 0;
    ASSERT_EQ(GetPlotNameShown("Hidden"), 0);
    PutMouse(401, 401);
    EXPECT_EQ(ChooseLockOnTarget(), 1);
    EXPECT_EQ(Site()->pLockOnSite, plot);
}

// No pointer to a destroyed point survives: clearing drops the target at
// once, and the next search finds nothing in the emptied rings.
TEST_F(LockOnTest, DestroyedTargetIsNeverKept) {
    CPlotManage* snapshot = AddSnapshot("2016/08/25", "09:00:00");
    CPlot* plot = AddPoint(snapshot, "A", 600, 600);
    CPlot* other = AddPoint(snapshot, "B", 700, 700);
    PutMouse(600, 600);
    ASSERT_EQ(ChooseLockOnTarget(), 1);
    ForgetLockOnPoint(other);
    EXPECT_EQ(Site()->pLockOnSite, plot) << "another point's destruction keeps the target";
    ForgetLockOnPoint(plot);
    EXPECT_EQ(Site()->pLockOnSite, nullptr);

    ASSERT_EQ(ChooseLockOnTarget(), 1);
    AddPoint(AddSnapshot(nullptr, nullptr, true), "", 600, 600);
    ClearPlots();
    EXPECT_EQ(Site()->pLockOnSite, nullptr) << "ClearPlots must drop the target it destroys";
    EXPECT_EQ(ChooseLockOnTarget(), 0);
    EXPECT_EQ(Site()->pLockOnSite, nullptr);
    UpdateLockOnAt(Site(), 0, 0);
    KitSetDrawTarget(pMain->LockOnScreen);
    DrawLockOn();
    KitSetDrawTarget(KIT_BACK_BUFFER);
}

// ---- Construction ------------------------------------------------------------------------------

// Built from the kit's pointer; the byte total follows construction and destruction.
TEST_F(LockOnTest, ConstructionValues) {
    int mx = 0, my = 0;
    KitGetMousePoint(&mx, &my);
    const double d = FarthestCornerDistance(mx, my);
    const int sumBefore = CLockOnSiteSum;
    CLockOnSite* site = NewLockOnSite();
    EXPECT_EQ(CLockOnSiteSum - sumBefore, static_cast<int>(sizeof(CLockOnSite)));
    EXPECT_EQ(site->Quadrant, LockOnQuadrant(mx, my));
    EXPECT_DOUBLE_EQ(site->RingRadius, d);
    for (double r : site->AfterimageRadius) EXPECT_DOUBLE_EQ(r, d);
    EXPECT_EQ(site->LetterAlpha, 0);
    EXPECT_EQ(site->PulseAngle, 0.0);
    EXPECT_EQ(site->ShrinkStep, 0.0);
    EXPECT_EQ(site->TickRingRadius, 0.0);
    EXPECT_EQ(site->CrossRingRadius, 0.0);
    EXPECT_EQ(site->RotationAngle, 0.0);
    EXPECT_EQ(site->FadeTime, 0.0);
    EXPECT_EQ(site->LeaderDX, 30);
    EXPECT_EQ(site->LeaderDY, 30);
    EXPECT_EQ(site->pLockOnSite, nullptr);
    DeleteLockOnSite(site);
    EXPECT_EQ(CLockOnSiteSum, sumBefore);
}

// A point under the pointer on the very first frame animates from the
// construction values: nothing was re-armed before it.
TEST_F(LockOnTest, FirstFrameLockUsesConstructionValues) {
    AddPoint(AddSnapshot("2016/08/25", "09:00:00"), "A", 800, 800);
    PutMouse(800, 800);
    struct Row {
        int pattern;
        double radiusAfter2Frames;  // negative: D minus this
        int leader;
    } rows[] = {{1, 20.0, 30}, {2, -4.0, 30}, {3, 0.0, 30}, {4, 0.0, 30}, {5, 0.0, 30}};
    for (const Row& r : rows) {
        DeleteLockOnSite(pMain->pLockOn);
        pMain->pLockOn = NewLockOnSite();
        const double d = pMain->pLockOn->RingRadius;
        ASSERT_GT(d, 22.0);
        pMain->LockPattern = r.pattern;
        for (int frame = 0; frame < 2; frame++) {
            ASSERT_EQ(ChooseLockOnTarget(), 1);
            UpdateLockOnAt(Site(), 0, 0);
        }
        const double expected = r.radiusAfter2Frames > 0 ? r.radiusAfter2Frames : d + r.radiusAfter2Frames;
        EXPECT_NEAR(Site()->RingRadius, expected, 1e-9) << "pattern " << r.pattern;
        EXPECT_EQ(Site()->LeaderDX, r.leader) << "pattern " << r.pattern;
        EXPECT_EQ(Site()->LeaderDY, r.leader) << "pattern " << r.pattern;
    }
}

// ---- Animation ---------------------------------------------------------------------------------------

// One frame of the real sequence: the search, then the step with the pointer
// at window (0, 0) of the 800 x 600 window, where D = 1000.
static void Frame(CLockOnSite* site) {
    ChooseLockOnTarget();
    UpdateLockOnAt(site, 0, 0);
}

TEST_F(LockOnTest, RingRadiusSequences) {
    AddPoint(AddSnapshot("2016/08/25", "09:00:00"), "A", 500, 400);
    std::vector<double> shrink2;
    for (double r = 950; r >= 50; r -= 50) shrink2.push_back(r);
    shrink2.push_back(20);
    shrink2.push_back(20);
    struct Row {
        int pattern;
        std::vector<double> radii;  // after locked frames 1, 2, ...
    } rows[] = {
        {1, {2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 20}},
        {2, {38, 36, 34, 32, 30, 28, 26, 24, 22, 20, 20, 20}},
        {3, shrink2},
        {4, shrink2},
        {5, shrink2},
    };
    for (const Row& r : rows) {
        pMain->LockPattern = r.pattern;
        PutMouse(0, 0);  // armed: no point under the mouse
        Frame(Site());
        ASSERT_EQ(Site()->pLockOnSite, nullptr);
        PutMouse(500, 400);
        for (size_t n = 0; n < r.radii.size(); n++) {
            Frame(Site());
            ASSERT_NE(Site()->pLockOnSite, nullptr);
            EXPECT_NEAR(Site()->RingRadius, r.radii[n], 1e-9)
                << "pattern " << r.pattern << ", locked frame " << n + 1;
        }
    }
}

// Pattern 4: after k frames of lock the first k afterimages are the last k radii, newest first.
TEST_F(LockOnTest, AfterimagesHoldTheLastRadii) {
    AddPoint(AddSnapshot("2016/08/25", "09:00:00"), "A", 500, 400);
    pMain->LockPattern = 4;
    Frame(Site());
    for (double r : Site()->AfterimageRadius) EXPECT_DOUBLE_EQ(r, 1000.0);
    PutMouse(500, 400);
    for (int k = 1; k <= 16; k++) {
        Frame(Site());
        for (int i = 0; i < LOCKON_AFTERIMAGES; i++) {
            const double expected = i < k ? std::max(20.0, 1000.0 - 50.0 * (k - i)) : 1000.0;
            EXPECT_NEAR(Site()->AfterimageRadius[i], expected, 1e-9) << "k " << k << ", index " << i;
        }
    }
}

// Pattern 5: scope rings, rotation and the letters' opacity frame by frame.
TEST_F(LockOnTest, ScopeSequence) {
    AddPoint(AddSnapshot("2016/08/25", "09:00:00"), "A", 500, 400);
    pMain->LockPattern = 5;
    Frame(Site());
    EXPECT_EQ(Site()->LeaderDX, 100);
    EXPECT_EQ(Site()->LeaderDY, 100);
    EXPECT_DOUBLE_EQ(Site()->ShrinkStep, 50.0);
    PutMouse(500, 400);
    struct Row {
        int n;
        double tick, cross, rotation;
        int alpha;
    } rows[] = {
        {1, 12, 9, -2.5, 0},     {2, 24, 18, -5, 0},       {10, 120, 90, -25, 0},
        {11, 120, 90, -27.5, 0}, {12, 120, 90, -30, 44},   {13, 120, 90, -32.5, 80},
        {14, 120, 90, -35, 111}, {144, 120, 90, -360, -1}, {145, 120, 90, -2.5, -1},
    };
    int n = 0;
    for (const Row& r : rows) {
        while (n < r.n) {
            Frame(Site());
            n++;
            ASSERT_GE(Site()->LetterAlpha, 0);
            ASSERT_LE(Site()->LetterAlpha, 255);
        }
        EXPECT_DOUBLE_EQ(Site()->TickRingRadius, r.tick) << "frame " << n;
        EXPECT_DOUBLE_EQ(Site()->CrossRingRadius, r.cross) << "frame " << n;
        EXPECT_DOUBLE_EQ(Site()->RotationAngle, r.rotation) << "frame " << n;
        if (r.alpha >= 0) {
            EXPECT_EQ(Site()->LetterAlpha, r.alpha) << "frame " << n;
        }
    }
    // Long after locking, a step taken at PulseAngle 90 computes 260 and holds 255.
    int clamped = 0;
    for (int more = 0; more < 600; more++) {
        const bool crest = Site()->PulseAngle == 90.0 && Site()->FadeTime > 10;
        Frame(Site());
        if (crest) {
            EXPECT_EQ(Site()->LetterAlpha, 255);
            clamped++;
        }
    }
    EXPECT_GT(clamped, 0);
}

// Without a target the record re-arms every frame, following the pointer;
// with one it is never re-armed, even when the pattern changes.
TEST_F(LockOnTest, RearmFollowsPointerAndLockKeepsState) {
    CPlot* plot = AddPoint(AddSnapshot("2016/08/25", "09:00:00"), "A", 500, 400);
    pMain->LockPattern = 5;
    PutMouse(0, 0);
    ChooseLockOnTarget();
    UpdateLockOnAt(Site(), 400, 300);
    EXPECT_DOUBLE_EQ(Site()->RingRadius, 500.0);
    EXPECT_DOUBLE_EQ(Site()->ShrinkStep, 25.0);
    EXPECT_EQ(Site()->Quadrant, 1);
    UpdateLockOnAt(Site(), 0, 599);
    EXPECT_DOUBLE_EQ(Site()->RingRadius, std::sqrt(800.0 * 800 + 599.0 * 599));
    for (double r : Site()->AfterimageRadius) EXPECT_DOUBLE_EQ(r, Site()->RingRadius);
    EXPECT_EQ(Site()->Quadrant, 3);

    pMain->LockPattern = 0;
    UpdateLockOnAt(Site(), 0, 0);
    EXPECT_EQ(Site()->LeaderDX, 30);

    // Locked under pattern 2, then switched to 3: ShrinkStep stays at its last
    // value and the ring keeps shrinking from where pattern 2 left it.
    pMain->LockPattern = 2;
    UpdateLockOnAt(Site(), 0, 0);
    PutMouse(plot->X, plot->Y);
    ChooseLockOnTarget();
    UpdateLockOnAt(Site(), 0, 0);
    EXPECT_DOUBLE_EQ(Site()->RingRadius, 38.0);
    const double step = Site()->ShrinkStep;
    pMain->LockPattern = 3;
    UpdateLockOnAt(Site(), 799, 599);
    EXPECT_DOUBLE_EQ(Site()->RingRadius, std::max(20.0, 38.0 - step));
    EXPECT_EQ(Site()->Quadrant, 4) << "Quadrant follows the pointer while locked";

    // A pattern outside 0..5 only refreshes Quadrant.
    pMain->LockPattern = 9;
    Site()->pLockOnSite = nullptr;
    const double radius = Site()->RingRadius;
    UpdateLockOnAt(Site(), 0, 0);
    EXPECT_EQ(Site()->Quadrant, 2);
    EXPECT_DOUBLE_EQ(Site()->RingRadius, radius);
}

TEST_F(LockOnTest, PushAfterimageShiftsOnePlace) {
    for (int i = 0; i < LOCKON_AFTERIMAGES; i++) Site()->AfterimageRadius[i] = 100 + i;
    PushAfterimage(Site(), 7.5);
    EXPECT_EQ(Site()->AfterimageRadius[0], 7.5);
    for (int i = 1; i < LOCKON_AFTERIMAGES; i++)
        EXPECT_EQ(Site()->AfterimageRadius[i], 100 + i - 1) << "index " << i;
}
