// Lock-on drawing on pixels of a real headless render of LockOnScreen: the
// rings, the afterimage opacities, the letters' gate and the panel's layout.
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"

namespace {

constexpr unsigned int GREEN = 0xFF00FF00u;  // opaque (0, 255, 0)

// Clears LockOnScreen, draws the marker as the frame does and reads it all back.
std::vector<unsigned int> RenderLockOn() {
    std::vector<unsigned int> pixels(static_cast<size_t>(CHART_WIDTH) * CHART_HEIGHT);
    KitSetDrawTarget(pMain->LockOnScreen);
    KitClearDrawTarget();
    DrawLockOn();
    KitReadPixels(0, 0, CHART_WIDTH, CHART_HEIGHT, pixels.data());
    KitSetDrawTarget(KIT_BACK_BUFFER);
    return pixels;
}

unsigned int At(const std::vector<unsigned int>& pixels, int x, int y) {
    return pixels[static_cast<size_t>(y) * CHART_WIDTH + x];
}
unsigned int Alpha(unsigned int pixel) { return pixel >> 24; }

// Opacity of one column over rows y0..y1 as text: '#' opaque, '.' transparent, '?' other.
std::string ColumnMask(const std::vector<unsigned int>& pixels, int x, int y0, int y1) {
    std::string mask;
    for (int y = y0; y <= y1; y++) {
        const unsigned int a = Alpha(At(pixels, x, y));
        mask += a == 255 ? '#' : a == 0 ? '.' : '?';
    }
    return mask;
}

// The mask of boxes 15 rows tall starting at the given tops, over y0..y1.
std::string BoxMask(const std::vector<int>& tops, int y0, int y1) {
    std::string mask(static_cast<size_t>(y1 - y0 + 1), '.');
    for (int top : tops)
        for (int y = top; y < top + 15; y++)
            if (y >= y0 && y <= y1) mask[static_cast<size_t>(y - y0)] = '#';
    return mask;
}

}  // namespace

// Locks the site on a point of a snapshot at (x, y) through the real search.
static CPlot* LockOnto(CPlotManage* manage, const char* name, int x, int y, int quadrant) {
    AddPlot(name, 25.0, 50.0, 0.0099, manage);
    CPlot* plot = manage->pPlot->pNext;
    plot->X = x;
    plot->Y = y;
    pMain->MouseGraphX = x;
    pMain->MouseGraphY = y;
    EXPECT_EQ(ChooseLockOnTarget(), 1);
    pMain->pLockOn->Quadrant = quadrant;
    return plot;
}

TEST_F(LockOnTest, NothingDrawnWithoutTarget) {
    pMain->LockPattern = 5;
    CLockOnSite* site = Site();
    site->LetterAlpha = 200;
    site->TickRingRadius = 120;
    site->CrossRingRadius = 90;
    ASSERT_EQ(site->pLockOnSite, nullptr);
    const std::vector<unsigned int> pixels = RenderLockOn();
    size_t drawn = 0;
    for (unsigned int p : pixels) drawn += p != 0;
    EXPECT_EQ(drawn, 0u);
}

// Pattern 0: a 4-pixel ring of radius 20 in (0, 255, 0), whatever RingRadius holds.
TEST_F(LockOnTest, PatternZeroRing) {
    pMain->LockPattern = 0;
    LockOnto(AddSnapshot("2016/08/25", "09:00:00"), "A", 600, 500, 2);  // panel below right
    Site()->RingRadius = 35;
    const std::vector<unsigned int> pixels = RenderLockOn();
    // Straight up and straight left from the target: 4 ring pixels, outer edge at 20.
    EXPECT_EQ(ColumnMask(pixels, 600, 500 - 40, 500 - 1),
              std::string(20, '.') + "####" + std::string(16, '.'));
    for (int d = 17; d <= 20; d++) {
        EXPECT_EQ(At(pixels, 600, 500 - d), GREEN) << "up " << d;
        EXPECT_EQ(At(pixels, 600 - d, 500), GREEN) << "left " << d;
    }
}

// Pattern 4: ring i is drawn at opacity 17 x (14 - i); the oldest not at all.
TEST_F(LockOnTest, AfterimageOpacities) {
    pMain->LockPattern = 4;
    LockOnto(AddSnapshot("2016/08/25", "09:00:00"), "A", 900, 700, 1);  // panel below left
    for (int i = 0; i < LOCKON_AFTERIMAGES; i++) Site()->AfterimageRadius[i] = 30 + 10 * i;
    const std::vector<unsigned int> pixels = RenderLockOn();
    for (int i = 0; i < LOCKON_AFTERIMAGES; i++) {
        const unsigned int p = At(pixels, 900, 700 - (30 + 10 * i) + 1);
        const int alpha = static_cast<int>(Alpha(p));
        const int green = static_cast<int>((p >> 8) & 255);
        EXPECT_NEAR(alpha, 17 * (14 - i), 1) << "ring " << i;
        EXPECT_NEAR(green, 17 * (14 - i), 1) << "ring " << i << " (premultiplied green)";
        EXPECT_EQ(p & 0x00FF00FFu, 0u) << "ring " << i << " has no red or blue";
    }
}

// Pattern 5: the letters and arrowheads stay away while LetterAlpha is 0.
TEST_F(LockOnTest, ScopeLettersOnlyWithOpacity) {
    pMain->LockPattern = 5;
    LockOnto(AddSnapshot("2016/08/25", "09:00:00"), "A", 900, 700, 1);
    CLockOnSite* site = Site();
    site->TickRingRadius = 120;
    site->CrossRingRadius = 90;
    site->RotationAngle = -30;
    for (double& r : site->AfterimageRadius) r = 400;
    // The first letter "L" stands centred at P(105, -30).
    const int lx = 900 + static_cast<int>(105 * std::sin(-30 * 3.14159265359 / 180));
    const int ly = 700 - static_cast<int>(105 * std::cos(-30 * 3.14159265359 / 180));
    auto countAroundLetter = [&](const std::vector<unsigned int>& pixels) {
        int n = 0;
        for (int y = ly - 6; y <= ly + 6; y++)
            for (int x = lx - 6; x <= lx + 6; x++) n += Alpha(At(pixels, x, y)) != 0;
        return n;
    };
    auto countAroundArrowhead = [&](const std::vector<unsigned int>& pixels) {
        // The outer vertex V1 of the head whose tip is at P(90, RotationAngle + 126).
        const double theta0 = -30 + 126;
        auto rad = [](double deg) { return deg * 3.14159265359 / 180; };
        const int bx = 900 + static_cast<int>(90 * std::sin(rad(theta0)));
        const int by = 700 - static_cast<int>(90 * std::cos(rad(theta0)));
        const int vx = bx + static_cast<int>(20 * std::sin(rad(theta0 + 30)));
        const int vy = by - static_cast<int>(20 * std::cos(rad(theta0 + 30)));
        int n = 0;
        for (int y = vy - 2; y <= vy + 2; y++)
            for (int x = vx - 2; x <= vx + 2; x++) n += Alpha(At(pixels, x, y)) != 0;
        return n;
    };
    site->LetterAlpha = 0;
    const std::vector<unsigned int> hidden = RenderLockOn();
    EXPECT_EQ(countAroundLetter(hidden), 0);
    EXPECT_EQ(countAroundArrowhead(hidden), 0);
    EXPECT_EQ(At(hidden, 900, 700 - 120), GREEN) << "tick ring";
    EXPECT_EQ(At(hidden, 900, 700 - 90), GREEN) << "cross ring";
    EXPECT_EQ(At(hidden, 900, 700 - 145), GREEN) << "major tick straight up";
    site->LetterAlpha = 200;
    const std::vector<unsigned int> shown = RenderLockOn();
    EXPECT_GT(countAroundLetter(shown), 10);
    EXPECT_GT(countAroundArrowhead(shown), 5);
}

// The panel: side by quadrant, leader line and rule, rows and their left-out
// rules, closed up below the elbow and in fixed slots above it.
TEST_F(LockOnTest, PanelLayout) {
    struct Row {
        const char* what;
        int quadrant;
        const char* name;       // null = a solo point (no name, no date, no time)
        std::vector<int> tops;  // row tops relative to the elbow's y
    } rows[] = {
        {"q1 all rows", 1, "Room A", {3, 21, 39, 57, 75, 93, 111, 129}},
        {"q2 all rows", 2, "Room A", {3, 21, 39, 57, 75, 93, 111, 129}},
        {"q3 all rows", 3, "Room A", {-144, -126, -108, -90, -72, -54, -36, -18}},
        {"q4 all rows", 4, "Room A", {-144, -126, -108, -90, -72, -54, -36, -18}},
        {"q1 no name", 1, "", {3, 21, 39, 57, 75, 93, 111}},
        {"q3 no name", 3, "", {-126, -108, -90, -72, -54, -36, -18}},
        {"q1 solo", 1, nullptr, {3, 21, 39, 57, 75}},
        {"q3 solo", 3, nullptr, {-90, -72, -54, -36, -18}},
    };
    constexpr int TX = 900, TY = 700;  // chart pixels of the target
    for (const Row& r : rows) {
        ClearPlots();
        pMain->LockPattern = 0;
        CPlotManage* manage =
            r.name ? AddSnapshot("2016/08/25", "09:05:03") : AddSnapshot(nullptr, nullptr, true);
        const CPlot* plot = LockOnto(manage, r.name ? r.name : "", TX, TY, r.quadrant);
        Site()->LeaderDX = 30;
        Site()->LeaderDY = 30;
        const std::vector<unsigned int> pixels = RenderLockOn();

        const int sx = r.quadrant == 2 || r.quadrant == 3 ? 1 : -1;
        const int sy = r.quadrant == 3 || r.quadrant == 4 ? -1 : 1;
        const int ex = TX + sx * 30, ey = TY + sy * 30;
        const int w = KitGetFormatTextWidth(pMain->PanelFontHandle, "%0.4f[kg/kg(DA)]",
                                            static_cast<double>(plot->Humidity));
        ASSERT_GT(w, 40) << r.what;
        const int x0 = sx == -1 ? ex - w : ex;
        std::vector<int> tops;
        for (int t : r.tops) tops.push_back(ey + t);
        const int y0 = sy == 1 ? ey + 2 : ey - 150;
        const int y1 = sy == 1 ? ey + 150 : ey - 2;
        EXPECT_EQ(ColumnMask(pixels, x0, y0, y1), BoxMask(tops, y0, y1)) << r.what << ": rows at column x0";
        EXPECT_EQ(ColumnMask(pixels, x0 - 1, y0, y1), std::string(static_cast<size_t>(y1 - y0 + 1), '.'))
            << r.what << ": nothing left of x0";
        EXPECT_EQ(At(pixels, (TX + ex) / 2, (TY + ey) / 2), GREEN) << r.what << ": leader line";
        EXPECT_EQ(At(pixels, ex + sx * (w / 2), ey), GREEN) << r.what << ": rule";
        EXPECT_EQ(At(pixels, ex + sx * (w + 3), ey), 0u) << r.what << ": rule ends at W";
        EXPECT_EQ(At(pixels, x0, tops.back()), 0xFFFFFFFFu) << r.what << ": white box";
    }
}

// Pattern 5 sets the elbow 100 pixels away on each axis.
TEST_F(LockOnTest, PanelFollowsLeaderRuns) {
    pMain->LockPattern = 4;
    LockOnto(AddSnapshot("2016/08/25", "09:00:00"), "A", 900, 700, 2);
    Site()->LeaderDX = 100;
    Site()->LeaderDY = 100;
    for (double& r : Site()->AfterimageRadius) r = 20;
    const std::vector<unsigned int> pixels = RenderLockOn();
    EXPECT_EQ(At(pixels, 950, 750), GREEN) << "leader line midway";
    EXPECT_EQ(Alpha(At(pixels, 1000, 803)), 255u) << "first row at the elbow";
    EXPECT_EQ(Alpha(At(pixels, 935, 740)), 0u) << "no row at the 30-pixel elbow";
}
