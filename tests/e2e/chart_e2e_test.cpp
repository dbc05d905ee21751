// The real program under X: the chart at the start offsets with the humidity
// scale kept at the right edge, a left-button drag that moves the chart with
// the pointer, and arrow keys and drags that stop at the view clamp.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/e2e/harness.h"

using e2e::App;
using e2e::Image;
using e2e::Rgb;

namespace {

const Rgb kBlack{0, 0, 0};
const Rgb kWhite{255, 255, 255};

// Drags with the left button from window pixel (x0, y0) to (x1, y1) in small
// steps, each seen by at least one frame.
void Drag(const App& app, int x0, int y0, int x1, int y1) {
    app.MouseMove(x0, y0);
    e2e::Sleep(150);
    app.MouseDown(1);
    e2e::Sleep(150);
    const int steps = 8;
    for (int i = 1; i <= steps; ++i) app.MouseMove(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
    e2e::Sleep(150);
    app.MouseUp(1);
}

// With the view at the clamp (552, 373) the window shows the chart surface
// from its top-left corner, so the plot's frame has its left column at window
// x 152 (white margin left of it) and its top row at window y 173.
bool FrameCornerAtClampPosition(const Image& shot) {
    return shot.Count(152, 200, 153, 540, kBlack, 40) >= 330 && shot.Count(151, 200, 152, 540, kBlack, 40) <= 10 &&
           shot.Count(200, 173, 740, 174, kBlack, 40) >= 530 && shot.Count(200, 172, 740, 173, kBlack, 40) <= 10;
}

TEST(ChartE2E, StartViewScalesDragPanAndClamp) {
    REQUIRE_DISPLAY();
    App app;
    ASSERT_TRUE(app.Start());
    ASSERT_EQ(app.Main().Width, 800);
    bool seen = false;
    app.MouseMove(200, 470);
    const Image start = app.WaitForCrosshair(200, 470, &seen);
    ASSERT_TRUE(seen) << "the program did not follow the pointer";

    // Start offsets (-260, -240): window pixel = chart pixel - (812, 613). The
    // black 25 °C isotherm (chart column 1252) stands at window column 440.
    EXPECT_GE(start.Count(440, 100, 441, 550, kBlack, 30), 400);
    // The temperature numbers are at their own place (window rows 570..584),
    // so the bottom strip is not drawn: the rows under them stay empty.
    EXPECT_GE(start.Count(300, 570, 760, 585, kBlack, 60), 50) << "temperature numbers";
    EXPECT_EQ(start.Count(300, 586, 740, 600, kBlack, 60), 0) << "bottom scale strip drawn";
    // The humidity numbers would lie at window x 950: the right strip brings
    // them to the window's right edge, "0.020" at window rows 53..67, with the
    // chart's white margin between the numbers.
    EXPECT_GE(start.Count(760, 53, 800, 68, kBlack, 60), 20) << "0.020 at the right edge";
    EXPECT_EQ(start.Count(785, 75, 800, 120, kWhite, 10), 15 * 45) << "margin between the numbers";

    // A drag by (-120, -80) moves the chart with the pointer: the new picture
    // is the old one shifted by the same amount.
    Drag(app, 200, 470, 80, 390);
    const Image dragged = app.WaitForCrosshair(80, 390, &seen);
    ASSERT_TRUE(seen);
    int shifted = 0, unshifted = 0, total = 0;
    for (int y = 130; y < 470; ++y)
        for (int x = 240; x < 620; ++x) {
            const Rgb p = dragged.At(x, y), q = start.At(x + 120, y + 80), r = start.At(x, y);
            ++total;
            if (std::abs(p.R - q.R) > 30 || std::abs(p.G - q.G) > 30 || std::abs(p.B - q.B) > 30) ++shifted;
            if (std::abs(p.R - r.R) > 30 || std::abs(p.G - r.G) > 30 || std::abs(p.B - r.B) > 30) ++unshifted;
        }
    EXPECT_LE(shifted, total / 200) << "pixels that do not match the start view shifted by (120, 80)";
    EXPECT_GE(unshifted, total / 20) << "the picture did not change";

    // Holding Left and Up moves the chart right and down, 20 pixels a frame,
    // until the clamp holds it with the surface's corner at the window's.
    app.KeyDown("Left");
    app.KeyDown("Up");
    bool atClamp = false;
    for (long long until = e2e::NowMs() + 6000; !atClamp && e2e::NowMs() < until; e2e::Sleep(100))
        atClamp = FrameCornerAtClampPosition(app.Screenshot());
    e2e::Sleep(300);
    const bool stillAtClamp = FrameCornerAtClampPosition(app.Screenshot());
    app.KeyUp("Up");
    app.KeyUp("Left");
    EXPECT_TRUE(atClamp) << "the frame's corner never reached window (152, 173)";
    EXPECT_TRUE(stillAtClamp) << "the chart moved past the clamp";

    // A drag towards the lower right from there is held by the clamp too.
    Drag(app, 300, 300, 450, 400);
    const Image held = app.WaitForCrosshair(450, 400, &seen);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(FrameCornerAtClampPosition(held)) << "a drag moved the chart past the clamp";

    EXPECT_EQ(app.Quit(), 0);
}

}  // namespace
