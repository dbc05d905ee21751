// The real program under X with a server data file of three sites: resting
// the pointer on a plotted point locks on to it (green ring and information
// panel), moving it off removes both, and the "LOCKON" effect turns its
// letters around the point once the lock has lasted a dozen frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

#include "tests/e2e/harness.h"

using e2e::App;
using e2e::Image;
using e2e::Rgb;

namespace {

const Rgb kGreen{0, 255, 0};

// Site colours are kept clear of green. "Beta" (31 °C, 25 %) is the target:
// at the start view (window pixel = chart pixel - (812, 613)) it lies at
// chart (1372, 998), window (560, 385), in the window's lower right quarter,
// so the panel stands above the point and to its left.
const std::map<std::string, std::string> kFiles = {
    {"server_data/server_data.txt",
     "Alpha,2024/05/01 12:00:00,20.0,50.0\nBeta,2024/05/01 12:00:00,31.0,25.0\n"
     "Gamma,2024/05/01 12:00:00,30.0,70.0\n"},
    {"system/color_set.txt", "220,20,20\n20,20,220\n200,20,200\n"},
};
constexpr int kTx = 560, kTy = 385;
// A spot on the chart far from every point.
constexpr int kOffX = 150, kOffY = 450;

// Green pixels (within tol of pure green) between radii r0 and r1 of the
// target, leaving out the four diagonals (where the LOCKON effect's strokes
// and the leader line run) when skipDiagonals is set.
int GreenAround(const Image& shot, double r0, double r1, bool skipDiagonals, int tol) {
    int n = 0;
    const int r = static_cast<int>(r1) + 1;
    for (int y = kTy - r; y <= kTy + r; ++y)
        for (int x = kTx - r; x <= kTx + r; ++x) {
            const double d = std::hypot(x - kTx, y - kTy);
            if (d < r0 || d > r1) continue;
            if (skipDiagonals) {
                // Angle from the nearest diagonal, in degrees.
                const double a = std::fmod(std::atan2(y - kTy, x - kTx) * 180 / M_PI + 360 + 45, 90.0);
                if (std::fabs(a - 45) > 33) continue;
            }
            const Rgb p = shot.At(x, y);
            // Letters are drawn translucently: count pixels where green dominates.
            if (p.G >= 255 - tol && p.G - p.R >= 100 && p.G - p.B >= 100 && p.R <= tol * 3 && p.B <= tol * 3) ++n;
        }
    return n;
}

// Pixels that differ in the rectangle.
int Differing(const Image& a, const Image& b, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const Rgb p = a.At(x, y), q = b.At(x, y);
            if (std::abs(p.R - q.R) > 30 || std::abs(p.G - q.G) > 30 || std::abs(p.B - q.B) > 30) ++n;
        }
    return n;
}

// Moves the pointer to window (x, y) and returns the first photograph in
// which the program has seen it there.
Image PointAt(const App& app, int x, int y) {
    app.MouseMove(x, y);
    bool seen = false;
    Image shot = app.WaitForCrosshair(x, y, &seen);
    EXPECT_TRUE(seen) << "the program did not follow the pointer to " << x << "," << y;
    return shot;
}

TEST(LockOnE2E, RingAndPanelWhileOnAPointGoneWhenOff) {
    REQUIRE_DISPLAY();
    App app(kFiles);
    ASSERT_TRUE(app.Start());
    ASSERT_EQ(app.Main().Width, 800);

    const Image off = PointAt(app, kOffX, kOffY);
    ASSERT_EQ(off.Count(0, 0, 800, 600, kGreen, 40), 0) << "green on the chart before any lock";

    const Image on = PointAt(app, kTx, kTy);
    // The ring: radius 20, 4 pixels thick, around the point.
    EXPECT_GE(GreenAround(on, 17, 23, false, 40), 300) << "no ring around the point";
    EXPECT_EQ(GreenAround(on, 6, 14, true, 40), 0) << "green inside the ring, off the leader line";
    // The panel's rule runs left from the elbow (target - (30, 30)) at window
    // row 355, 3 pixels thick; the rows stand above it, left-aligned to the
    // rule's far end, on white boxes.
    EXPECT_GE(on.Count(420, 353, 528, 358, kGreen, 40), 250) << "no rule under the panel";
    EXPECT_GE(Differing(off, on, 400, 212, 528, 352), 800) << "no panel above the rule";

    const Image offAgain = PointAt(app, kOffX, kOffY);
    EXPECT_EQ(offAgain.Count(0, 0, 800, 600, kGreen, 40), 0) << "ring or rule left after moving off";
    // Everything but the frame-rate line is as before the lock.
    EXPECT_EQ(Differing(off, offAgain, 0, 0, 800, 558) + Differing(off, offAgain, 130, 558, 800, 600), 0)
        << "the panel or the marker left traces";

    EXPECT_EQ(app.Quit(), 0);
}

TEST(LockOnE2E, LockOnEffectShowsItsLettersAfterADozenFrames) {
    REQUIRE_DISPLAY();
    std::map<std::string, std::string> files = kFiles;
    files["system/config.ini"] = "[dialog]\nlock_pattern=5\n";
    App app(files);
    ASSERT_TRUE(app.Start());
    ASSERT_EQ(app.Main().Width, 800);

    PointAt(app, kOffX, kOffY);
    const Image locked = PointAt(app, kTx, kTy);
    ASSERT_GE(GreenAround(locked, 0, 200, false, 40), 300) << "no marker";
    // The letters turn on a circle of radius 105 between the scope's rings
    // (radii 90 and 120, reached in the tenth frame); they fade in from the
    // twelfth frame of the lock. The main ring shrinks to radius 20 within 20
    // frames and its afterimages follow within 35; until then they cross the
    // letters' circle too. So wait until the ring is at 20 and nothing green
    // is left between radii 30 and 80 but the diagonal strokes.
    Image shot = locked;
    int ring = 0, rings = -1, letters = 0;
    for (long long until = e2e::NowMs() + 8000;
         (ring < 300 || rings != 0 || letters < 150) && e2e::NowMs() < until; e2e::Sleep(100)) {
        shot = app.Screenshot();
        ring = GreenAround(shot, 17, 23, false, 40);
        rings = GreenAround(shot, 30, 80, true, 60);
        letters = GreenAround(shot, 96, 114, true, 60);
    }
    EXPECT_GE(ring, 300) << "the ring did not shrink to radius 20";
    EXPECT_EQ(rings, 0) << "the afterimage rings did not settle";
    EXPECT_GE(letters, 150) << "no LOCKON letters around the point";
    // The elbow is 100 pixels away on each axis: the rule runs left from
    // window (460, 285).
    EXPECT_GE(shot.Count(360, 283, 458, 288, kGreen, 40), 250) << "no rule at the longer leader";

    EXPECT_EQ(app.Quit(), 0);
}

}  // namespace
