// The real program under X with a region file of two sets: choosing a set in
// the settings dialog's region list outlines it on the chart in its colour,
// choosing another replaces it, and "無し" clears the outlines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "tests/e2e/harness.h"

using e2e::App;
using e2e::Image;
using e2e::Rgb;

namespace {

const Rgb kRed{255, 0, 0};
const Rgb kBlue{0, 0, 255};

// Window rectangles (800 x 600 at the start view, window pixel = chart pixel
// - (812, 613)) that hold each region's outline with a few pixels to spare:
// "alpha" 15..25 °C, 30..60 %; "beta" 28..36 °C, 20..40 %.
struct CBox {
    int X0, Y0, X1, Y1;
};
const CBox kAlpha{232, 255, 448, 490};
const CBox kBeta{492, 170, 668, 450};

int In(const Image& shot, const CBox& b, Rgb c) { return shot.Count(b.X0, b.Y0, b.X1, b.Y1, c, 40); }

// Photographs the chart window until the outline counts settle on what is
// expected (each count either at least `many` or exactly 0), or the time is up.
Image WaitForOutlines(const App& app, bool alpha, bool beta) {
    const int many = 400;  // a region's two-pixel outline has well over 1000 pixels
    Image shot;
    for (long long until = e2e::NowMs() + 5000;; e2e::Sleep(150)) {
        shot = app.Screenshot();
        const int a = shot.Count(0, 0, shot.Width, shot.Height, kRed, 40);
        const int b = shot.Count(0, 0, shot.Width, shot.Height, kBlue, 40);
        if (((alpha && a >= many) || (!alpha && a == 0)) && ((beta && b >= many) || (!beta && b == 0))) break;
        if (e2e::NowMs() > until) break;
    }
    return shot;
}

TEST(RegionsE2E, ChoosingASetOutlinesItInItsColourAndNoneClears) {
    REQUIRE_DISPLAY();
    // region_type 0: the dialog starts on "無し", so nothing is drawn at start.
    App app(std::map<std::string, std::string>{
        {"region/region.txt", "beta 28,20,36,40,0,0,0,0,0,255\nalpha 15,30,25,60,0,0,0,255,0,0\n"},
        {"system/config.ini", "[dialog]\nregion_type=0\n"}});
    ASSERT_TRUE(app.Start());
    ASSERT_EQ(app.Main().Width, 800);
    e2e::Window dialog;
    ASSERT_TRUE(app.FindDialog(&dialog));

    Image shot = app.Screenshot();
    EXPECT_EQ(shot.Count(0, 0, 800, 600, kRed, 40) + shot.Count(0, 0, 800, 600, kBlue, 40), 0)
        << "an outline before any set was chosen";

    // The list (1003 at 78, 54) holds "無し", then the set names in the
    // region ring's order, which runs descending by name: "beta", "alpha".
    app.ChooseDialogListItem(dialog, 78, 54, 66, 1);
    shot = WaitForOutlines(app, false, true);
    EXPECT_GE(In(shot, kBeta, kBlue), 400) << "beta not outlined in blue where it lies";
    EXPECT_EQ(shot.Count(0, 0, 800, 600, kBlue, 40), In(shot, kBeta, kBlue)) << "blue outside beta's place";
    EXPECT_EQ(shot.Count(0, 0, 800, 600, kRed, 40), 0) << "alpha drawn while beta is chosen";

    app.ChooseDialogListItem(dialog, 78, 54, 66, 1);
    shot = WaitForOutlines(app, true, false);
    EXPECT_GE(In(shot, kAlpha, kRed), 400) << "alpha not outlined in red where it lies";
    EXPECT_EQ(shot.Count(0, 0, 800, 600, kRed, 40), In(shot, kAlpha, kRed)) << "red outside alpha's place";
    EXPECT_EQ(shot.Count(0, 0, 800, 600, kBlue, 40), 0) << "beta still drawn after choosing alpha";

    app.ChooseDialogListItem(dialog, 78, 54, 66, -2);
    shot = WaitForOutlines(app, false, false);
    EXPECT_EQ(shot.Count(0, 0, 800, 600, kRed, 40) + shot.Count(0, 0, 800, 600, kBlue, 40), 0)
        << "outlines left after choosing 無し";

    EXPECT_EQ(app.Quit(), 0);
    // The choice is kept as the list index.
    EXPECT_NE(app.ReadFile("system/config.ini").find("region_type=0"), std::string::npos);
}

}  // namespace
