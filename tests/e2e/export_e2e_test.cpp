// The real program under X: the settings dialog's "スクリーンショット" and
// "全体画像保存" buttons each write one picture in the chosen format; F5 shows
// the debug overlay at the bottom of the window; the crosshair follows the
// pointer.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

using e2e::App;
using e2e::Image;
using e2e::Rgb;

namespace {

const Rgb kBlack{0, 0, 0};

// True for a name of fourteen digits (year to second) and the extension.
bool IsTimeStampName(const std::string& name, const std::string& extension) {
    if (name.size() != 14 + extension.size() || name.compare(14, extension.size(), extension) != 0) return false;
    for (int i = 0; i < 14; ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

// "FORMAT WIDTH HEIGHT" of the only picture in the folder, as ImageMagick
// reads it; waits (up to the time-out) for the file to appear complete.
std::string OnlyPicture(const App& app, const std::string& folder, std::string* name) {
    std::string described;
    for (long long until = e2e::NowMs() + 10000; e2e::NowMs() < until; e2e::Sleep(200)) {
        const std::vector<std::string> names = app.List(folder);
        if (names.size() != 1) continue;
        *name = names[0];
        described = e2e::Shell("identify -format '%m %w %h' '" + app.Dir() + "/" + folder + "/" + names[0] +
                               "' 2>/dev/null");
        if (!described.empty()) break;
    }
    return described;
}

TEST(ExportE2E, DialogButtonsWriteOnePictureEachInTheChosenFormat) {
    REQUIRE_DISPLAY();
    App app;
    ASSERT_TRUE(app.Start());
    e2e::Window dialog;
    ASSERT_TRUE(app.FindDialog(&dialog));
    ASSERT_TRUE(app.List("scr_image").empty() && app.List("image").empty());

    app.ClickDialogItem(dialog, 18, 180, 28, 10);  // "JPG" (1011)
    app.ClickDialogItem(dialog, 84, 204, 66, 18);  // "スクリーンショット" (1015)
    app.ClickDialogItem(dialog, 84, 186, 66, 18);  // "全体画像保存" (1014)

    std::string window, whole;
    EXPECT_EQ(OnlyPicture(app, "scr_image", &window), "JPEG 800 600") << "window picture";
    EXPECT_TRUE(IsTimeStampName(window, ".jpg")) << window;
    EXPECT_EQ(OnlyPicture(app, "image", &whole), "JPEG 1904 1346") << "whole-chart picture";
    EXPECT_TRUE(IsTimeStampName(whole, ".jpg")) << whole;
    // One click, one picture: nothing more arrives in later frames.
    e2e::Sleep(500);
    EXPECT_EQ(app.List("scr_image").size(), 1u);
    EXPECT_EQ(app.List("image").size(), 1u);

    EXPECT_EQ(app.Quit(), 0);
}

// With the view held at the clamp (552, -373) by Left and Down, window x is
// chart x and window y is chart y - 746: the plot's bottom row 1173 is at
// window row 427, and below it the chart's bottom margin is empty apart from
// the temperature numbers (window rows 437..451).
bool ViewAtLowerLeftClamp(const Image& shot) {
    return shot.Count(200, 427, 740, 428, kBlack, 40) >= 530 && shot.Count(200, 428, 740, 429, kBlack, 40) <= 10 &&
           shot.Count(152, 100, 153, 420, kBlack, 40) >= 310;
}

TEST(ExportE2E, CrosshairFollowsThePointerAndF5ShowsTheDebugOverlay) {
    REQUIRE_DISPLAY();
    App app;
    ASSERT_TRUE(app.Start());
    ASSERT_EQ(app.Main().Width, 800);

    app.MouseMove(600, 200);
    app.KeyDown("Left");
    app.KeyDown("Down");
    bool atClamp = false;
    for (long long until = e2e::NowMs() + 6000; !atClamp && e2e::NowMs() < until; e2e::Sleep(100))
        atClamp = ViewAtLowerLeftClamp(app.Screenshot());
    app.KeyUp("Down");
    app.KeyUp("Left");
    ASSERT_TRUE(atClamp) << "the view did not reach the lower left clamp";

    // The crosshair: one-pixel black lines through the pointer, over the empty margin.
    bool seen = false;
    app.MouseMove(600, 500);
    Image shot = app.WaitForCrosshair(600, 500, &seen);
    EXPECT_TRUE(seen) << "no crosshair through (600, 500)";
    // Beside each line (away from where the two cross) the margin stays white.
    EXPECT_EQ(shot.Count(150, 499, 590, 502, kBlack, 60) - shot.Count(150, 500, 590, 501, kBlack, 60), 0)
        << "the horizontal line is more than one pixel thick";
    EXPECT_EQ(shot.Count(599, 510, 602, 600, kBlack, 60) - shot.Count(600, 510, 601, 600, kBlack, 60), 0)
        << "the vertical line is more than one pixel thick";
    app.MouseMove(450, 480);
    shot = app.WaitForCrosshair(450, 480, &seen);
    EXPECT_TRUE(seen) << "the crosshair did not follow the pointer to (450, 480)";
    EXPECT_LE(shot.Count(150, 500, 740, 501, kBlack, 60), 1) << "the old horizontal line stayed";
    EXPECT_LE(shot.Count(600, 460, 601, 600, kBlack, 60), 1) << "the old vertical line stayed";

    // The debug overlay's two columns (x 10 and x 250, rows H - 210 .. H - 15)
    // appear over the empty bottom margin. Rows 460..557 hold seven of its lines.
    app.MouseMove(700, 200);
    shot = app.WaitForCrosshair(700, 200, &seen);
    ASSERT_EQ(shot.Count(10, 460, 140, 558, kBlack, 60), 0) << "left column's place not empty before F5";
    ASSERT_EQ(shot.Count(250, 460, 500, 558, kBlack, 60), 0) << "right column's place not empty before F5";
    app.Focus();
    app.Key("F5");
    int left = 0, right = 0;
    for (long long until = e2e::NowMs() + 4000; (left < 300 || right < 300) && e2e::NowMs() < until;
         e2e::Sleep(100)) {
        shot = app.Screenshot();
        left = shot.Count(10, 460, 140, 558, kBlack, 60);
        right = shot.Count(250, 460, 500, 558, kBlack, 60);
    }
    EXPECT_GE(left, 300) << "no debug text in the left column";
    EXPECT_GE(right, 300) << "no debug text in the right column";

    EXPECT_EQ(app.Quit(), 0);
}

}  // namespace
