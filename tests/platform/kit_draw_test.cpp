// Layers and 2D drawing, checked on pixels read back from the headless render.

#include "tests/support/fixtures.h"

#include "platform/kit_state.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace {
// Pixels read back are packed with alpha in the top byte, then red, green and blue, as the opaque
// check of KitColor(30, 60, 90) against 0xFF1E3C5A shows.
constexpr unsigned int WHITE = 0xFFFFFFFFu;
constexpr unsigned int BLACK = 0xFF000000u;

struct CPixelCase {
    int X, Y;
    bool Drawn;
};

// Checks each (x, y) is black (drawn) or white (untouched) on the back buffer.
void ExpectPixels(const char* what, const std::vector<CPixelCase>& cases) {
    for (const CPixelCase& c : cases) {
        unsigned int p = 0;
        // An ASSERT here returns from this helper only, so the test goes on with its next checks.
        ASSERT_EQ(KitReadPixels(c.X, c.Y, 1, 1, &p), 0);
        EXPECT_EQ(p, c.Drawn ? BLACK : WHITE)
            << what << " at (" << c.X << "," << c.Y << "): expected " << (c.Drawn ? "drawn" : "untouched")
            << ", got " << Hex(p);
    }
}
} // namespace

TEST_F(KitTest, BoxCoversUpToButNotIncludingItsFarEdges) {
    // The corners are half-open: (10, 20) to (15, 24) covers columns 10 to 14 and rows 20 to 23,
    // so (15, 23) and (14, 24) stay white.
    KitDrawBox(10, 20, 15, 24, KitColor(0, 0, 0), 1);
    ExpectPixels("filled box", {{10, 20, true}, {14, 23, true}, {15, 23, false}, {14, 24, false},
                                {9, 20, false}, {10, 19, false}, {12, 22, true}});
    KitDrawBox(100, 100, 110, 105, KitColor(0, 0, 0), 0);
    // An outline traces the same half-open rectangle, so its sides lie on columns 100 and 109 and
    // rows 100 and 104, with the inside left white.
    ExpectPixels("outline box", {{100, 100, true}, {109, 100, true}, {110, 100, false},
                                 {100, 104, true}, {109, 104, true}, {109, 105, false},
                                 {105, 102, false}, {101, 101, false}, {100, 102, true}, {109, 102, true}});
    // Reversed corners cover the same pixels; an empty box covers none.
    KitDrawBox(215, 24, 210, 20, KitColor(0, 0, 0), 1);
    // Equal x corners give a width of zero, so nothing is drawn.
    KitDrawBox(300, 300, 300, 310, KitColor(0, 0, 0), 1);
    ExpectPixels("reversed and empty boxes", {{210, 20, true}, {214, 23, true}, {215, 23, false},
                                              {300, 305, false}});
}

TEST_F(KitTest, LinesStopBeforeTheirEndPointAndKeepTheirThickness) {
    // The end point is left out: the line from (10, 10) to (20, 10) covers columns 10 to 19, and
    // the diagonal from (40, 10) stops at (49, 19).
    KitDrawLine(10, 10, 20, 10, KitColor(0, 0, 0), 1);
    KitDrawLine(30, 10, 30, 20, KitColor(0, 0, 0), 1);
    KitDrawLine(40, 10, 50, 20, KitColor(0, 0, 0), 1);
    KitDrawLine(100, 50, 140, 50, KitColor(0, 0, 0), 4);
    KitDrawLine(200, 50, 200, 80, KitColor(0, 0, 0), 3);
    // Row 599 is the last row of the 600-high back buffer, and with x = 800 left out, column 799
    // is the last one drawn.
    KitDrawLine(0, 599, 800, 599, KitColor(0, 0, 0), 1); // a crosshair row across the window
    ExpectPixels("thin lines", {{10, 10, true}, {19, 10, true}, {20, 10, false}, {15, 9, false}, {15, 11, false},
                                {30, 10, true}, {30, 19, true}, {30, 20, false},
                                {40, 10, true}, {45, 15, true}, {49, 19, true}, {50, 20, false}, {41, 10, false}});
    // Thickness 4 covers rows y-2..y+1, thickness 3 columns x-1..x+1.
    ExpectPixels("thick lines", {{120, 47, false}, {120, 48, true}, {120, 51, true}, {120, 52, false},
                                 {100, 50, true}, {139, 50, true}, {140, 50, false},
                                 {198, 60, false}, {199, 60, true}, {201, 60, true}, {202, 60, false},
                                 {200, 79, true}, {200, 80, false}});
    ExpectPixels("line along the bottom edge", {{0, 599, true}, {799, 599, true}, {400, 598, false}});
    // A diagonal thick line is as wide as asked across its direction.
    KitClearDrawTarget();
    KitDrawLine(300, 300, 400, 400, KitColor(0, 0, 0), 6);
    // The samples run along the anti-diagonal through (350, 350), which crosses the line at right
    // angles. With six pixels of thickness that gives about 4.2 samples, and the check allows 1
    // either way.
    int across = 0;
    for (int d = -10; d <= 10; ++d) across += Pixel(350 + d, 350 - d) == BLACK;
    // Pixel centres along the anti-diagonal lie sqrt(2) apart.
    EXPECT_NEAR(across, 6.0 / std::sqrt(2.0), 1.0) << "pixels across the line";
}

TEST_F(KitTest, CirclesReachTheirRadiusFilledAndOutlined) {
    KitDrawCircle(100, 100, 10, KitColor(0, 0, 0), 1, 1);
    // A pixel counts when its centre lies within r + 1/2: (107, 107) is 9.9 from the centre and is
    // drawn, while (108, 108) is 11.3 away and is not.
    ExpectPixels("filled r=10", {{110, 100, true}, {111, 100, false}, {90, 100, true}, {89, 100, false},
                                 {100, 90, true}, {100, 89, false}, {100, 110, true}, {100, 111, false},
                                 {100, 100, true}, {107, 107, true}, {108, 108, false}});
    KitDrawCircle(300, 100, 20, KitColor(0, 0, 0), 0, 4);
    // Thickness 4 on radius 20 keeps distances from 16.5 to 20.5: (317, 100) at distance 17 is
    // drawn, and (316, 100) at distance 16 is not.
    ExpectPixels("outline r=20 thickness 4", {{320, 100, true}, {317, 100, true}, {316, 100, false},
                                              {321, 100, false}, {300, 100, false}, {300, 80, true},
                                              {300, 83, true}, {300, 84, false}, {280, 100, true}});
    // Radius 0 still draws the centre pixel.
    KitDrawCircle(500, 100, 0, KitColor(0, 0, 0), 1, 1);
    ExpectPixels("radius 0", {{500, 100, true}, {501, 100, false}});
    // An outline ring is closed: every row between top and bottom has pixels on both sides.
    for (int y = 81; y < 120; ++y) {
        int left = 0, right = 0;
        for (int x = 270; x < 300; ++x) left += Pixel(x, y) == BLACK;
        for (int x = 301; x < 330; ++x) right += Pixel(x, y) == BLACK;
        EXPECT_GT(left, 0) << "row " << y;
        EXPECT_GT(right, 0) << "row " << y;
    }
}

// Every circle covers exactly the pixels whose centres lie within r + 1/2 of
// its centre (an outline: and not within r - thickness + 1/2), drawn
// translucent so that each pixel must be covered once: small and large radii,
// every thickness up to solid, centres inside, on and beyond the edges.
// Large circles are drawn on the widest vectors the processor has: each
// width it has draws them, to the same pixels and the same shade.
TEST_F(KitTest, CirclesCoverExactlyThePixelsOfTheirDistanceRule) {
    struct Case {
        int x, y, r, filled, thickness;
        // The case with `shows` false is centred at (400, 300) with radius 1000. Every window
        // pixel lies within 500 of that centre, which is inside the hole that starts at 996.5, so
        // no pixel is covered.
        bool shows;  // false: the ring passes wholly outside the window
    };
    const Case cases[] = {{400, 300, 0, 1, 1, true},      {400, 300, 1, 0, 1, true},     {400, 300, 2, 1, 1, true},
                          {400, 300, 7, 0, 2, true},      {400, 300, 20, 0, 4, true},    {400, 300, 20, 0, 21, true},
                          {400, 300, 20, 0, 30, true},    {400, 300, 33, 1, 3, true},    {400, 300, 120, 0, 4, true},
                          {400, 300, 280, 0, 4, true},    {10, 590, 90, 0, 4, true},     {-50, 300, 200, 0, 5, true},
                          {400, -900, 1000, 0, 4, true},  {1500, 800, 1100, 0, 4, true}, {400, 300, 1000, 0, 4, false},
                          // wider than the window: the middle rows' gap spans every column
                          {400, 700, 500, 0, 4, true},    {-100, 750, 1000, 0, 4, true}, {850, 300, 900, 0, 4, true}};
    std::vector<unsigned int> all(800 * 600);
    // Asking for level 2 returns the level that was set, and the test takes it as the widest. Each
    // level from there down to 0 must then be accepted as asked.
    const int widest = KitUseVectors(2);
    // This value is carried across every case and every level, so all the translucent circles must
    // blend to one shade.
    unsigned int firstShade = 0;  // the shade of the first circle drawn
    for (int level = widest; level >= 0; --level) {
        ASSERT_EQ(KitUseVectors(level), level);
        for (const Case& c : cases) {
            KitClearDrawTarget();
            // At opacity 100 over white, a pixel drawn twice would come out darker than one drawn
            // once, so a single shade across all covered pixels shows that each was drawn once.
            KitSetBlendMode(KIT_BLEND_ALPHA, 100);
            KitDrawCircle(c.x, c.y, c.r, KitColor(0, 0, 0), c.filled, c.thickness);
            KitSetBlendMode(KIT_BLEND_NONE, 0);
            ASSERT_EQ(KitReadPixels(0, 0, 800, 600, all.data()), 0);
            // The thickness is clamped to 1 .. r + 1. For r 20 with thickness 21 or 30, t is 21,
            // innerRoot is -1, and the ring is drawn solid.
            const int t = std::min(std::max(c.thickness, 1), c.r + 1);
            // The rule is scaled by 2 and squared to stay in integers: distance < r + 1/2 becomes
            // 4(dx² + dy²) < (2r + 1)².
            const int64_t outer = (2 * int64_t{c.r} + 1) * (2 * int64_t{c.r} + 1);
            // The hole is 2(r - t) + 1, as a diameter. For r 7 and t 2 it is 11, or 121 squared: a
            // pixel at distance 5 gives 100 and falls in the hole, while one at distance 6 gives
            // 144 and is drawn.
            const int64_t innerRoot = 2 * (int64_t{c.r} - t) + 1;
            const bool hollow = !c.filled && innerRoot > 0;
            int wrong = 0, covered = 0;
            unsigned int shade = 0;
            for (int y = 0; y < 600; ++y) {
                for (int x = 0; x < 800; ++x) {
                    const int64_t dx = x - c.x, dy = y - c.y, d4 = 4 * (dx * dx + dy * dy);
                    const bool inside = d4 < outer && !(hollow && d4 < innerRoot * innerRoot);
                    const unsigned int p = all[static_cast<size_t>(y) * 800 + x];
                    if (!inside) {
                        wrong += p != WHITE;
                        continue;
                    }
                    covered++;
                    if (shade == 0) shade = p;
                    // The first covered pixel sets the shade. Any covered pixel that differs from
                    // it, or that stayed white, is counted as wrong.
                    wrong += p != shade || p == WHITE;  // covered once, not twice
                }
            }
            EXPECT_EQ(wrong, 0) << "circle at (" << c.x << ", " << c.y << ") r " << c.r << " thickness "
                                << c.thickness << " vector level " << level;
            EXPECT_EQ(covered > 0, c.shows) << "circle at (" << c.x << ", " << c.y << ") r " << c.r;
            if (firstShade == 0) firstShade = shade;
            if (shade != 0) {
                // Only cases that covered a pixel are compared, because a circle off the window
                // leaves shade at 0.
                EXPECT_EQ(shade, firstShade) << "circle r " << c.r << " vector level " << level;
            }
            // Opaque, the same pixels take the colour itself.
            KitClearDrawTarget();
            // The blend mode was set back to none above, so these pixels must take the colour
            // exactly and all others must stay white.
            KitDrawCircle(c.x, c.y, c.r, KitColor(30, 60, 90), c.filled, c.thickness);
            ASSERT_EQ(KitReadPixels(0, 0, 800, 600, all.data()), 0);
            int opaqueWrong = 0;
            for (int y = 0; y < 600; ++y) {
                for (int x = 0; x < 800; ++x) {
                    const int64_t dx = x - c.x, dy = y - c.y, d4 = 4 * (dx * dx + dy * dy);
                    const bool inside = d4 < outer && !(hollow && d4 < innerRoot * innerRoot);
                    opaqueWrong += all[static_cast<size_t>(y) * 800 + x] != (inside ? 0xFF1E3C5Au : WHITE);
                }
            }
            EXPECT_EQ(opaqueWrong, 0) << "opaque circle at (" << c.x << ", " << c.y << ") r " << c.r
                                      << " thickness " << c.thickness << " vector level " << level;
        }
    }
    // The loop leaves the kit at level 0, so this puts back the widest level it set at the start.
    KitUseVectors(widest);
}

TEST_F(KitTest, FarOffAndHugeShapesDrawOnlyWhatFallsOnTheTarget) {
    // lo and hi are constant expressions, so the lambdas read them without capturing anything and
    // still convert to the plain function pointer Draw.
    const int lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
    struct CCase {
        const char* What;
        void (*Draw)();
        bool CornerDrawn; // pixel (0, 0)
        bool MiddleDrawn; // pixel (400, 300)
    };
    const CCase cases[] = {
        {"box over everything", [] { KitDrawBox(lo, lo, hi, hi, 0, 1); }, true, true},
        {"box outline beyond the target", [] { KitDrawBox(lo, lo, hi, hi, 0, 0); }, false, false},
        {"thin line across", [] { KitDrawLine(lo, 300, hi, 300, 0, 1); }, false, true},
        {"thin steep line", [] { KitDrawLine(400, lo, 400, hi, 0, 1); }, false, true},
        {"thin diagonal far away", [] { KitDrawLine(lo, lo, hi - 5, hi, 0, 1); }, false, false},
        {"thick line across", [] { KitDrawLine(lo, 300, hi, 300, 0, 5); }, false, true},
        {"huge circle", [] { KitDrawCircle(400, 300, hi, 0, 1, 1); }, true, true},
        {"huge ring", [] { KitDrawCircle(400, 300, hi, 0, 0, 4); }, false, false},
        {"far circle", [] { KitDrawCircle(lo, hi, 50, 0, 1, 1); }, false, false},
        {"far text", [] { KitDrawText(lo, hi, "abc", 0, -1); }, false, false},
    };
    for (const CCase& c : cases) {
        KitClearDrawTarget();
        c.Draw();
        EXPECT_EQ(Pixel(0, 0) == BLACK, c.CornerDrawn) << c.What;
        EXPECT_EQ(Pixel(400, 300) == BLACK, c.MiddleDrawn) << c.What;
    }
    // None of these calls has an expected result. Scales of 1e300 and 1e-300 and corners at the
    // int limits must simply return.
    int layer = KitMakeLayer(50, 50, 1);
    KitDrawImage(lo, lo, layer, 1);
    KitDrawRectImage(hi, hi, lo, lo, hi, hi, layer, 1);
    KitDrawRotaImage(lo, hi, 1.0, 0.0, layer, 1);
    KitDrawRotaImage(400, 300, 1e300, 1e300, layer, 1);
    KitDrawRotaImage(400, 300, 1e-300, 0.5, layer, 1);
    // A layer whose size is out of reach fails with -1 instead of being made.
    EXPECT_EQ(KitMakeLayer(hi, hi, 1), -1);
    EXPECT_EQ(KitMakeLayer(16384, 16384, 1), -1) << "beyond the kit's pixel budget";
}

TEST_F(KitTest, TranslucentDrawingOnAnAlphaLayerComposesAsIfDrawnDirectly) {
    // Expected: the colour at the opacity straight over white.
    struct CCase {
        int R, G, B, Opacity;
        unsigned int OverWhite;
    };
    const CCase cases[] = {
        {0, 255, 0, 128, 0xFF7FFF7Fu}, {0, 0, 0, 128, 0xFF7F7F7Fu}, {255, 0, 0, 17, 0xFFFFEEEEu},
        {0, 0, 255, 238, 0xFF1111FFu}, {10, 20, 30, 255, 0xFF0A141Eu}, {0, 0, 0, 0, 0xFFFFFFFFu},
    };
    int layer = KitMakeLayer(64, 64, 1);
    ASSERT_GE(layer, 0);
    for (const CCase& c : cases) {
        KitSetDrawTarget(layer);
        KitClearDrawTarget();
        KitSetBlendMode(KIT_BLEND_ALPHA, c.Opacity);
        KitDrawBox(0, 0, 8, 8, KitColor(c.R, c.G, c.B), 1);
        KitDrawCircle(30, 30, 5, KitColor(c.R, c.G, c.B), 1, 1);
        KitSetBlendMode(KIT_BLEND_NONE, 0);
        // Stored premultiplied: colour times opacity, alpha = opacity.
        unsigned int stored = Pixel(2, 2);
        // Because colours are stored premultiplied, alpha equals the opacity, and a channel scaled
        // by it can never go above it.
        EXPECT_EQ(Alpha(stored), c.Opacity);
        EXPECT_LE(Green(stored), c.Opacity);
        KitSetDrawTarget(KIT_BACK_BUFFER);
        KitClearDrawTarget();
        KitDrawImage(100, 100, layer, 1);
        EXPECT_EQ(Pixel(102, 102), c.OverWhite) << "rgb " << c.R << "," << c.G << "," << c.B << " at " << c.Opacity;
        EXPECT_EQ(Pixel(130, 130), c.OverWhite) << "circle";
        // (150, 150) lies on the layer placed at (100, 100) but outside both shapes, so the
        // transparent parts of the layer leave the back buffer white.
        EXPECT_EQ(Pixel(150, 150), WHITE) << "untouched part of the layer";
        // Drawn straight onto the back buffer gives the same pixel.
        KitSetBlendMode(KIT_BLEND_ALPHA, c.Opacity);
        KitDrawBox(300, 300, 310, 310, KitColor(c.R, c.G, c.B), 1);
        KitSetBlendMode(KIT_BLEND_NONE, 0);
        EXPECT_EQ(Pixel(305, 305), c.OverWhite) << "direct";
    }
    // Two overlapping translucent draws: composed within 1 of drawing directly.
    KitSetDrawTarget(layer);
    KitClearDrawTarget();
    KitSetBlendMode(KIT_BLEND_ALPHA, 100);
    KitDrawBox(0, 0, 10, 10, KitColor(200, 40, 0), 1);
    KitSetBlendMode(KIT_BLEND_ALPHA, 150);
    KitDrawBox(0, 0, 10, 10, KitColor(0, 90, 250), 1);
    KitSetBlendMode(KIT_BLEND_NONE, 0);
    KitSetDrawTarget(KIT_BACK_BUFFER);
    KitDrawBox(0, 0, 800, 600, KitColor(30, 160, 90), 1);
    KitDrawImage(0, 0, layer, 1);
    KitSetBlendMode(KIT_BLEND_ALPHA, 100);
    KitDrawBox(400, 0, 410, 10, KitColor(200, 40, 0), 1);
    KitSetBlendMode(KIT_BLEND_ALPHA, 150);
    KitDrawBox(400, 0, 410, 10, KitColor(0, 90, 250), 1);
    KitSetBlendMode(KIT_BLEND_NONE, 0);
    unsigned int composed = Pixel(5, 5), direct = Pixel(405, 5);
    EXPECT_NEAR(Red(composed), Red(direct), 1) << Hex(composed) << " vs " << Hex(direct);
    EXPECT_NEAR(Green(composed), Green(direct), 1) << Hex(composed) << " vs " << Hex(direct);
    EXPECT_NEAR(Blue(composed), Blue(direct), 1) << Hex(composed) << " vs " << Hex(direct);
}

TEST_F(KitTest, ClearingFillsOpaqueTargetsWithTheBackgroundAndEmptiesAlphaLayers) {
    // The size is that of the chart surface. One layer has no alpha and one has alpha, so the two
    // kinds of clear can be compared.
    int opaque = KitMakeLayer(1904, 1346, 0);
    int alpha = KitMakeLayer(1904, 1346, 1);
    ASSERT_GE(opaque, 0);
    ASSERT_GE(alpha, 0);
    for (int handle : {opaque, alpha}) {
        KitSetDrawTarget(handle);
        KitDrawBox(0, 0, 1904, 1346, KitColor(1, 2, 3), 1);
    }
    KitSetBackgroundColor(10, 20, 30);
    KitSetDrawTarget(opaque);
    KitClearDrawTarget();
    // An opaque target clears to the colour set just before, 10, 20, 30, giving 0xFF0A141E.
    EXPECT_EQ(Pixel(0, 0), 0xFF0A141Eu);
    EXPECT_EQ(Pixel(1903, 1345), 0xFF0A141Eu);
    KitSetDrawTarget(alpha);
    KitClearDrawTarget();
    // The buffer starts at 1 instead of 0, so a read that left any entry unwritten cannot pass as
    // transparent.
    std::vector<unsigned int> all(1904 * 1346, 1u);
    ASSERT_EQ(KitReadPixels(0, 0, 1904, 1346, all.data()), 0);
    EXPECT_EQ(std::count(all.begin(), all.end(), 0u), 1904 * 1346) << "every pixel transparent";
    // Cleared again after sparse drawing, nothing of it is left.
    KitDrawCircle(700, 700, 30, KitColor(9, 9, 9), 0, 2);
    KitDrawText(1800, 1330, "abc", KitColor(9, 9, 9), KitCreateFont(nullptr, 15, -1, KIT_FONT_ANTIALIAS));
    KitClearDrawTarget();
    ASSERT_EQ(KitReadPixels(0, 0, 1904, 1346, all.data()), 0);
    EXPECT_EQ(std::count(all.begin(), all.end(), 0u), 1904 * 1346) << "every pixel transparent";
    KitSetDrawTarget(KIT_BACK_BUFFER);
    KitClearDrawTarget();
    // The back buffer also clears to the background colour, not to transparency.
    EXPECT_EQ(Pixel(799, 599), 0xFF0A141Eu);
    int w = 0, h = 0;
    KitGetImageSize(alpha, &w, &h);
    EXPECT_EQ(w, 1904);
    EXPECT_EQ(h, 1346);
    KitGetImageSize(KIT_BACK_BUFFER, &w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    // Failure and deletion.
    EXPECT_EQ(KitMakeLayer(0, 10, 1), -1);
    EXPECT_EQ(KitMakeLayer(10, -1, 0), -1);
    KitSetDrawTarget(alpha);
    KitDeleteImage(alpha);
    EXPECT_EQ(KitGetDrawTarget(), KIT_BACK_BUFFER) << "deleting the target falls back to the back buffer";
    // A deleted handle reports a size of 0 × 0.
    KitGetImageSize(alpha, &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

TEST_F(KitTest, LayersAreComposedCentredAndClippedToTheWindow) {
    // A layer like the chart surface: each pixel encodes its position.
    int chart = KitMakeLayer(1904, 1346, 0);
    int plots = KitMakeLayer(1904, 1346, 1);
    KitSetDrawTarget(chart);
    KitDrawBox(812, 613, 813, 614, KitColor(255, 0, 0), 1);
    KitDrawBox(952, 673, 953, 674, KitColor(0, 0, 255), 1);
    KitSetDrawTarget(plots);
    KitDrawBox(813, 613, 814, 614, KitColor(0, 128, 0), 1);
    KitSetDrawTarget(KIT_BACK_BUFFER);
    // The chart centre at window (140, 60): its top-left chart pixel (812, 613) lands at (0, 0).
    KitDrawRotaImage(140, 60, 1.0, 0.0, chart, 1);
    KitDrawRotaImage(140, 60, 1.0, 0.0, plots, 1);
    EXPECT_EQ(Pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(Pixel(140, 60), 0xFF0000FFu);
    // The green plots pixel at chart (813, 613) lands one column to the right, at (1, 0), drawn
    // over the chart.
    EXPECT_EQ(Pixel(1, 0), 0xFF008000u);
    EXPECT_EQ(Pixel(2, 0), WHITE);
    // Part of an image: source (812, 613) size 2 x 1 to (500, 500).
    KitDrawRectImage(500, 500, 812, 613, 2, 1, chart, 1);
    EXPECT_EQ(Pixel(500, 500), 0xFFFF0000u);
    EXPECT_EQ(Pixel(501, 500), WHITE);
    EXPECT_EQ(Pixel(502, 500), WHITE) << "width 2 only";
    // A layer far outside the window draws nothing and does not fault.
    KitClearDrawTarget();
    KitDrawRotaImage(-5000, 90000, 1.0, 0.0, chart, 1);
    // Placed at the bottom-right pixel, only that one pixel can fall in the window, so (798, 598)
    // stays white.
    KitDrawImage(799, 599, chart, 0);
    EXPECT_EQ(Pixel(798, 598), WHITE);
}

// A stack of layers gives what drawing them one by one gives: after any of
// them changed (drawn on, cleared, deleted and made again under the same
// handle), faded, with a smaller layer in it, placed off-centre so that part
// of a cleared window stays uncovered.
TEST_F(KitTest, LayerStacksMatchDrawingTheLayersOneByOne) {
    int chart = KitMakeLayer(300, 200, 0);
    int region = KitMakeLayer(300, 200, 1);
    int plots = KitMakeLayer(300, 200, 1);
    KitSetDrawTarget(chart);
    KitClearDrawTarget();
    KitDrawLine(0, 0, 300, 200, KitColor(0, 0, 200), 3);
    KitSetDrawTarget(region);
    KitSetBlendMode(KIT_BLEND_ALPHA, 100);
    KitDrawBox(20, 20, 200, 120, KitColor(200, 0, 0), 1);
    KitSetBlendMode(KIT_BLEND_NONE, 0);
    KitSetDrawTarget(plots);
    KitDrawCircle(150, 100, 30, KitColor(0, 160, 0), 1, 1);
    const int stack[] = {chart, region, plots};

    std::vector<unsigned int> viaStack(800 * 600), oneByOne(800 * 600);
    // Both ways of drawing start from a filled and then cleared frame, and their whole frames must
    // be equal. At (400, 300) the 300 × 200 layers span columns 250 to 549 and rows 200 to 399, so
    // corner (0, 0) stays uncovered.
    auto expectSame = [&](const char* stage, int x, int y, int count, int fade) {
        KitSetDrawTarget(KIT_BACK_BUFFER);
        KitDrawBox(0, 0, 800, 600, KitColor(9, 9, 9), 1);  // must not show through the clear
        KitClearDrawTarget();
        KitSetBlendMode(fade < 255 ? KIT_BLEND_ALPHA : KIT_BLEND_NONE, fade);
        KitDrawLayerStack(x, y, stack, count);
        KitSetBlendMode(KIT_BLEND_NONE, 0);
        ASSERT_EQ(KitReadPixels(0, 0, 800, 600, viaStack.data()), 0);
        KitClearDrawTarget();
        KitSetBlendMode(fade < 255 ? KIT_BLEND_ALPHA : KIT_BLEND_NONE, fade);
        for (int i = 0; i < count; ++i) KitDrawRotaImage(x, y, 1.0, 0.0, stack[i], 1);
        KitSetBlendMode(KIT_BLEND_NONE, 0);
        ASSERT_EQ(KitReadPixels(0, 0, 800, 600, oneByOne.data()), 0);
        EXPECT_TRUE(viaStack == oneByOne) << stage;
        EXPECT_EQ(viaStack[0], WHITE) << stage << ": the uncovered corner keeps the background";
    };
    expectSame("first", 400, 300, 3, 255);
    // At (130, 580) the layers span columns -20 to 279 and rows 480 to 679, so most of the stack
    // is cut off at the bottom and left edges.
    expectSame("moved", 130, 580, 3, 255);
    KitSetDrawTarget(plots);
    KitDrawCircle(60, 60, 10, KitColor(255, 0, 255), 1, 1);
    expectSame("plots drawn on", 400, 300, 3, 255);
    KitSetDrawTarget(chart);
    KitClearDrawTarget();
    expectSame("chart cleared", 400, 300, 3, 255);
    // With count 2, only the chart and region layers are drawn.
    expectSame("two layers", 400, 300, 2, 255);
    expectSame("faded", 400, 300, 3, 128);
    KitDeleteImage(region);
    // A handle freed by KitDeleteImage is the next one KitMakeLayer returns, so the stack array
    // keeps naming the layer made again.
    ASSERT_EQ(KitMakeLayer(300, 200, 1), region) << "the handle is handed out again";
    KitSetDrawTarget(region);
    KitDrawBox(0, 0, 300, 10, KitColor(0, 0, 0), 1);
    expectSame("region made again", 400, 300, 3, 255);
    KitDeleteImage(region);
    // The same handle now holds a 100 × 100 layer. The stack places it centred like the others,
    // though its size differs.
    ASSERT_EQ(KitMakeLayer(100, 100, 1), region);
    KitSetDrawTarget(region);
    KitDrawBox(0, 0, 100, 100, KitColor(0, 0, 0), 1);
    expectSame("a smaller layer", 400, 300, 3, 255);
}

TEST_F(KitTest, SparseDrawingOnWideAlphaLayersComposesAndClearsAtEveryColumn) {
    // Dots at the edges of the kit's 32-pixel runs and 2048-pixel mask words.
    const int xs[] = {0, 31, 32, 63, 64, 95, 2047, 2048, 2049, 2999};
    int dots = KitMakeLayer(3000, 4, 1), copy = KitMakeLayer(3000, 4, 1);
    KitSetDrawTarget(dots);
    for (int x : xs) KitDrawBox(x, 1, x + 1, 2, KitColor(0, 0, 255), 1);
    // A shift of 1 pushes the dot at 2999 off the layer, and a shift of -1 does the same to the
    // dot at 0. That leaves 9 dots, against 10 with no shift.
    for (int shift : {0, 1, -1}) {
        KitSetDrawTarget(copy);
        KitClearDrawTarget();
        KitDrawImage(shift, 0, dots, 1);
        std::vector<unsigned int> row(3000);
        ASSERT_EQ(KitReadPixels(0, 1, 3000, 1, row.data()), 0);
        int expected = 0;
        for (int x : xs) {
            if (x + shift < 0 || x + shift >= 3000) continue;
            ++expected;
            EXPECT_EQ(row[x + shift], 0xFF0000FFu) << "dot " << x << " shifted by " << shift;
        }
        // Counting every non-transparent pixel shows that nothing was drawn between the dots.
        EXPECT_EQ(3000 - std::count(row.begin(), row.end(), 0u), expected) << "shift " << shift;
    }
    KitSetDrawTarget(KIT_BACK_BUFFER);
    // Source columns 2040 to 2055 go to columns 0 to 15, so the dots at 2047, 2048 and 2049 land
    // at 7, 8 and 9.
    KitDrawRectImage(0, 0, 2040, 1, 16, 1, dots, 1);
    EXPECT_EQ(Pixel(7, 0), 0xFF0000FFu);
    EXPECT_EQ(Pixel(8, 0), 0xFF0000FFu);
    EXPECT_EQ(Pixel(9, 0), 0xFF0000FFu);
    EXPECT_EQ(Pixel(10, 0), WHITE);
    EXPECT_EQ(Pixel(6, 0), WHITE);
}

TEST_F(KitTest, RotatedImagesTurnClockwiseScaleAndMirror) {
    // 40 x 10: left half red, right half blue.
    int img = KitMakeLayer(40, 10, 1);
    KitSetDrawTarget(img);
    KitDrawBox(0, 0, 20, 10, KitColor(255, 0, 0), 1);
    KitDrawBox(20, 0, 40, 10, KitColor(0, 0, 255), 1);
    KitSetDrawTarget(KIT_BACK_BUFFER);
    const double halfPi = 1.570796326795;
    struct CCase {
        double Scale, Angle;
        int FlipX, FlipY;
        int RedX, RedY, BlueX, BlueY; // offsets from the centre expected red / blue
        int EmptyX, EmptyY;           // an offset expected untouched
    };
    const CCase cases[] = {
        {1.0, 0.0, 0, 0, -15, 0, 15, 0, 0, 10},
        {1.0, halfPi, 0, 0, 0, -15, 0, 15, 10, 0},   // clockwise: the left end goes up
        {1.0, -halfPi, 0, 0, 0, 15, 0, -15, 10, 0},  // anticlockwise: the left end goes down
        {1.0, 3.14159265359, 0, 0, 15, 0, -15, 0, 0, 10},
        {1.0, 0.0, 1, 0, 15, 0, -15, 0, 0, 10},      // mirrored left-right
        {2.0, 0.0, 0, 0, -35, 0, 35, 0, 0, 12},      // twice as long
        {0.5, 0.0, 0, 0, -8, 0, 8, 0, 12, 0},
    };
    for (const CCase& c : cases) {
        KitClearDrawTarget();
        KitDrawRotaImage(400, 300, c.Scale, c.Angle, img, 1, c.FlipX, c.FlipY);
        unsigned int red = Pixel(400 + c.RedX, 300 + c.RedY), blue = Pixel(400 + c.BlueX, 300 + c.BlueY);
        std::string label = "scale " + std::to_string(c.Scale) + " angle " + std::to_string(c.Angle) +
                            " flip " + std::to_string(c.FlipX);
        EXPECT_GT(Red(red), 200) << label << " red side " << Hex(red);
        EXPECT_LT(Blue(red), 60) << label << " red side " << Hex(red);
        EXPECT_GT(Blue(blue), 200) << label << " blue side " << Hex(blue);
        EXPECT_LT(Red(blue), 60) << label << " blue side " << Hex(blue);
        EXPECT_EQ(Pixel(400 + c.EmptyX, 300 + c.EmptyY), WHITE) << label;
    }
    // Painted anew, the image turns with its new pixels at the same place and angle.
    KitClearDrawTarget();
    KitDrawRotaImage(400, 300, 1.0, halfPi, img, 1);
    EXPECT_GT(Red(Pixel(400, 285)), 200) << Hex(Pixel(400, 285));
    // The colours are painted the other way round. The same turned draw must then show blue where
    // red was, so a turned copy of the old pixels cannot be reused.
    KitSetDrawTarget(img);
    KitDrawBox(0, 0, 20, 10, KitColor(0, 0, 255), 1);
    KitDrawBox(20, 0, 40, 10, KitColor(255, 0, 0), 1);
    KitSetDrawTarget(KIT_BACK_BUFFER);
    KitClearDrawTarget();
    KitDrawRotaImage(400, 300, 1.0, halfPi, img, 1);
    EXPECT_GT(Blue(Pixel(400, 285)), 200) << Hex(Pixel(400, 285));
    EXPECT_GT(Red(Pixel(400, 315)), 200) << Hex(Pixel(400, 315));
    // At an opacity the turned image is mixed with what lies beneath.
    KitClearDrawTarget();
    // After the repaint the left half is blue. At (390, 297), which is still in the left half
    // after turning by 0.3, blue at 128 over white gives 127, 127, 255.
    KitSetBlendMode(KIT_BLEND_ALPHA, 128);
    KitDrawRotaImage(400, 300, 1.0, 0.3, img, 1);
    KitSetBlendMode(KIT_BLEND_NONE, 0);
    EXPECT_EQ(Pixel(390, 297), 0xFF7F7FFFu);
}

// A translucent layer composed as it is and turned at an opacity (its
// turned samples kept) gives the same pixels on every vector width the
// processor has, over a background of many colours.
TEST_F(KitTest, LayersComposeAndTurnTheSameOnEveryVectorWidth) {
    int layer = KitMakeLayer(90, 40, 1);
    KitSetDrawTarget(layer);
    KitClearDrawTarget();
    for (int i = 0; i < 6; ++i) {
        // Six boxes at rising opacities overlap one another, so the layer holds many partly
        // transparent premultiplied pixels.
        KitSetBlendMode(KIT_BLEND_ALPHA, 40 + 40 * i);
        KitDrawBox(5 + 13 * i, 3 + 5 * i, 30 + 13 * i, 25 + 2 * i, KitColor(250 - 40 * i, 30 * i, 90 + 25 * i), 1);
    }
    KitDrawCircle(45, 20, 17, KitColor(20, 200, 120), 0, 3);
    KitSetBlendMode(KIT_BLEND_NONE, 0);
    KitDrawBox(0, 0, 3, 40, KitColor(10, 10, 10), 1);
    KitSetDrawTarget(KIT_BACK_BUFFER);
    auto draw = [&](std::vector<unsigned int>* out) {
        // Something else first: the same calls again would keep the pixels drawn before.
        KitClearDrawTarget();
        KitDrawBox(0, 0, 800, 600, KitColor(1, 2, 3), 1);
        unsigned int settled = 0;
        ASSERT_EQ(KitReadPixels(0, 0, 1, 1, &settled), 0);
        KitClearDrawTarget();
        // Stripes 50 columns wide, each a different colour, make every composed or turned pixel
        // blend over a varied background.
        for (int x = 0; x < 800; x += 50)
            KitDrawBox(x, 0, x + 50, 600, KitColor(x % 256, 255 - x % 256, (3 * x) % 256), 1);
        for (int k = 0; k < 8; ++k) {
            KitSetBlendMode(KIT_BLEND_ALPHA, 30 * k + 20);
            // Each of the eight copies is turned by a different angle at a different opacity. A
            // second, unturned and opaque copy of each is drawn lower down.
            KitDrawRotaImage(100 + 80 * k, 150, 1.0, 0.37 * k + 0.1, layer, 1);
            KitSetBlendMode(KIT_BLEND_NONE, 0);
            KitDrawRotaImage(100 + 80 * k, 400 + 3 * k, 1.0, 0.0, layer, 1);
        }
        out->assign(800 * 600, 0);
        ASSERT_EQ(KitReadPixels(0, 0, 800, 600, out->data()), 0);
    };
    const int widest = KitUseVectors(2);
    std::vector<unsigned int> plain, wide;
    ASSERT_EQ(KitUseVectors(0), 0);
    draw(&plain);
    // Two pixels of the level-0 frame must differ, so frames that came out all one colour cannot
    // pass the comparisons below.
    EXPECT_NE(plain[static_cast<size_t>(150) * 800 + 100], plain[static_cast<size_t>(150) * 800 + 60]);
    for (int level = 1; level <= widest; ++level) {
        ASSERT_EQ(KitUseVectors(level), level);
        draw(&wide);
        size_t differ = 0;
        for (size_t i = 0; i < plain.size(); ++i) differ += plain[i] != wide[i];
        EXPECT_EQ(differ, 0u) << "vector level " << level;
    }
    // The loop leaves the widest level in place already. This call sets it once more, at the value
    // found at the start.
    KitUseVectors(widest);
}

TEST_F(KitTest, DrawingCallsLeaveTargetAndBlendModeAsTheyWere) {
    int layer = KitMakeLayer(100, 100, 1);
    int font = KitCreateFont(nullptr, 15, -1, KIT_FONT_ANTIALIAS);
    KitSetDrawTarget(layer);
    KitSetBlendMode(KIT_BLEND_ALPHA, 128);
    KitDrawText(0, 0, "abc", KitColor(0, 0, 0), font);
    KitDrawFormatText(0, 20, KitColor(0, 0, 0), -1, "%d", 42);
    KitDrawRotaImage(50, 50, 1.5, 1.0, layer, 1);
    (void)KitSaveBmp(0, 0, 10, 10, MIZAREL_BINARY_DIR "/no_such_folder/x.bmp");
    EXPECT_EQ(KitGetDrawTarget(), layer);
    // Blending still at 128: a black box over the transparent corner stores alpha 128.
    KitDrawBox(90, 90, 91, 91, KitColor(0, 0, 0), 1);
    // Black at opacity 128 is stored premultiplied as alpha 0x80 with colour 0.
    EXPECT_EQ(Pixel(90, 90), 0x80000000u);
    KitSetBlendMode(KIT_BLEND_NONE, 0);
}

TEST(KitInitTest, InitFailsWhenNoVideoDriverCanStart) {
    const char* old = std::getenv("SDL_VIDEODRIVER");
    std::string saved = old ? old : "";
    // The driver name is read from this variable, so an unknown name makes KitInit fail. The
    // earlier value is saved so it can be put back afterwards.
    setenv("SDL_VIDEODRIVER", "no_such_driver", 1);
    EXPECT_EQ(KitInit(), -1);
    KitEnd();
    if (old) setenv("SDL_VIDEODRIVER", saved.c_str(), 1);
    else unsetenv("SDL_VIDEODRIVER");
    ASSERT_EQ(KitInit(), 0) << "the kit starts again once a driver is available";
    // The offscreen and dummy drivers are the only ones checked for the software renderer.
    if (saved == "offscreen" || saved == "dummy") {
        EXPECT_STREQ(KitRendererName(), "software");
    }
    KitEnd();
}
