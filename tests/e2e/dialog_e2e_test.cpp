// The real program under X with its settings dialog: the dialog's controls are
// clicked where the template puts them while the chart runs; a formula change
// redraws the chart, and the choices reach system/config.ini at exit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "tests/e2e/harness.h"

using e2e::App;
using e2e::Rgb;

namespace {

// True when row y (column x when vertical) of the picture is black nearly
// all along: the crosshair.
bool CrosshairLine(const e2e::Image& img, int at, bool vertical) {
    const Rgb black{0, 0, 0};
    return vertical ? img.Count(at, 0, at + 1, img.Height, black, 40) >= img.Height * 95 / 100
                    : img.Count(0, at, img.Width, at + 1, black, 40) >= img.Width * 95 / 100;
}

// Pixels that differ (any channel by more than tol) in the rectangle, leaving
// out the crosshair lines of both pictures: while the pointer is on the
// dialog the program may place the crosshair anywhere on the window's edge.
int Differing(const e2e::Image& a, const e2e::Image& b, int x0, int y0, int x1, int y1, int tol = 30) {
    int n = 0;
    for (int y = y0; y < y1; ++y) {
        if (CrosshairLine(a, y, false) || CrosshairLine(b, y, false)) continue;
        for (int x = x0; x < x1; ++x) {
            if (CrosshairLine(a, x, true) || CrosshairLine(b, x, true)) continue;
            const Rgb p = a.At(x, y), q = b.At(x, y);
            if (std::abs(p.R - q.R) > tol || std::abs(p.G - q.G) > tol || std::abs(p.B - q.B) > tol) ++n;
        }
    }
    return n;
}

// The key=value lines of the section [dialog].
std::map<std::string, std::string> DialogSection(const std::string& ini) {
    std::map<std::string, std::string> keys;
    std::istringstream in(ini);
    std::string line;
    bool inDialog = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') {
            inDialog = line == "[dialog]";
            continue;
        }
        const size_t eq = line.find('=');
        if (inDialog && eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

// Chart pixels between the read-out block and the frame-rate line, left of
// the right scale strip.
constexpr int kX0 = 240, kY0 = 120, kX1 = 740, kY1 = 555;

TEST(DialogE2E, ControlsActWhileTheChartRunsAndChoicesAreSaved) {
    REQUIRE_DISPLAY();
    App app(std::map<std::string, std::string>{
        {"system/config.ini",
         "[dialog]\nformula=0\nplot_size=3\nregion_width=2\nregion_type=0\nfile_type=0\n"
         "auto_interval=0\nlock_pattern=0\nauto_load=1\nall_paint=0\nauto_paint=1\n"}});
    ASSERT_TRUE(app.Start());
    e2e::Window dialog;
    ASSERT_TRUE(app.FindDialog(&dialog)) << "no settings dialog";

    // "全て描画" (check box 1004 at 6, 114).
    app.ClickDialogItem(dialog, 6, 114, 46, 10);

    // The formula list (1002 at 12, 19): Tetens -> Wagner.
    e2e::Sleep(300);
    const e2e::Image tetens = app.Screenshot();
    ASSERT_EQ(tetens.Width, 800);
    ASSERT_EQ(Differing(tetens, app.Screenshot(), kX0, kY0, kX1, kY1), 0) << "the chart changes by itself";
    app.ChooseDialogListItem(dialog, 12, 19, 132, 1);
    int moved = 0;
    for (long long until = e2e::NowMs() + 5000; moved < 300 && e2e::NowMs() < until; e2e::Sleep(150))
        moved = Differing(tetens, app.Screenshot(), kX0, kY0, kX1, kY1);
    EXPECT_GE(moved, 300) << "the curves did not move after choosing Wagner";

    // "PNG" (radio button 1012 at 18, 193), starting from BMP.
    app.ClickDialogItem(dialog, 18, 193, 29, 10);
    e2e::Sleep(200);

    EXPECT_EQ(app.Quit(), 0);
    const std::map<std::string, std::string> keys = DialogSection(app.ReadFile("system/config.ini"));
    const std::map<std::string, std::string> expected = {
        {"formula", "1"},       {"plot_size", "3"},     {"region_width", "2"}, {"region_type", "0"},
        {"file_type", "2"},     {"auto_interval", "0"}, {"lock_pattern", "0"}, {"auto_load", "1"},
        {"all_paint", "1"},     {"auto_paint", "1"},
    };
    EXPECT_EQ(keys, expected) << app.ReadFile("system/config.ini");
}

}  // namespace
