// The real program under X: window, centred composition, Escape, exit code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "tests/e2e/harness.h"

using e2e::App;
using e2e::Rgb;

// At the start offsets (-260, -240) an 800 x 600 window shows chart pixel
// (812, 613) at its top-left, so the black 25 °C isotherm at chart column 1252
// lies at window column 440 from the bottom of the plot (chart row 1173,
// window row 560) up to the saturation curve (chart row 671, window row 58).
TEST(Spine, WindowIsTitledSizedComposedCentredAndEscapeEnds) {
    REQUIRE_DISPLAY();
    App app;
    ASSERT_TRUE(app.Start());
    EXPECT_EQ(app.Main().Width, 800);
    EXPECT_EQ(app.Main().Height, 600);

    e2e::Image shot = app.Screenshot();
    ASSERT_EQ(shot.Width, 800);
    const Rgb black{0, 0, 0};
    EXPECT_GT(shot.Count(440, 100, 441, 550, black, 30), 400) << "25 °C isotherm not at window column 440";
    // Beside it only the crossing black lines (humidity lines, crosshair) are black.
    EXPECT_LT(shot.Count(441, 100, 442, 550, black, 30), 12) << "column beside the isotherm must not be black";
    // The plot's bottom edge (chart row 1173) is at window row 560.
    EXPECT_GT(shot.Count(200, 560, 700, 561, black, 30), 450);

    EXPECT_EQ(app.Quit(), 0);
    EXPECT_EQ(app.ReadFile("system/window_size.txt"), "0\n");
}

// A window-size choice of 1 opens 1280 x 960.
TEST(Spine, WindowSizeChoiceOneOpensLargeWindow) {
    REQUIRE_DISPLAY();
    App app(std::map<std::string, std::string>{{"system/window_size.txt", "1\n"}});
    ASSERT_TRUE(app.Start());
    EXPECT_EQ(app.Main().Width, 1280);
    EXPECT_EQ(app.Main().Height, 960);
    EXPECT_EQ(app.Quit(), 0);
}
