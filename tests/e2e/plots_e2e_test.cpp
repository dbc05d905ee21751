// The real program under X with a server data file of three named sites: the
// points appear in their colours, Z places a black point at the cursor, a
// right click on a site's label hides its points, C clears them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/e2e/harness.h"

using e2e::App;
using e2e::Rgb;

namespace {

struct CSite {
    const char* Name;
    double Temp;  // °C
    double RH;    // %
    Rgb Color;    // from the colour file, in the order the sites are met
};

// All to the right of x 530, clear of the settings dialog, which opens in the
// middle of the screen over the chart window.
const CSite SITES[] = {
    {"Alpha", 35.0, 30.0, {220, 20, 20}},
    {"Beta", 38.0, 20.0, {20, 160, 20}},
    {"Gamma", 32.0, 60.0, {20, 20, 220}},
};

// Window pixel of a reading in the 800 x 600 window at the start view, where
// chart pixel (812, 613) lies at the window's top-left. Tetens' formula at
// 1013.25 hPa, the program's default.
void WindowPoint(const CSite& s, int* x, int* y) {
    const double pw = 6.1078 * std::pow(10.0, 7.5 * s.Temp / (s.Temp + 237.3)) * s.RH / 100.0;  // hPa
    const double humidity = 0.62198 * pw / (1013.25 - pw);                                      // kg/kg(DA)
    *x = static_cast<int>((s.Temp + 30) * 20 + 152) - 812;
    *y = static_cast<int>(1173 - humidity * 25 * 1000) - 613;
}

// Pixels of colour c (within tol) in the 9 x 9 square around (x, y).
int Around(const e2e::Image& shot, int x, int y, Rgb c, int tol = 30) {
    return shot.Count(x - 4, y - 4, x + 5, y + 5, c, tol);
}

// Photographs the chart window as 8-bit RGB. ImageMagick's import writes a
// 16-bit PPM unless told the depth, so the photograph is taken here with
// -depth 8.
e2e::Image Photograph(const App& app) {
    const e2e::Window& w = app.Main();
    const std::string path = app.Dir() + "/.plots_shot.ppm";
    e2e::Shell("import -window root -crop " + std::to_string(w.Width) + "x" + std::to_string(w.Height) + "+" +
               std::to_string(w.X) + "+" + std::to_string(w.Y) + " +repage -depth 8 ppm:'" + path +
               "' 2>/dev/null");
    e2e::Image img;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return img;
    int width = 0, height = 0, maxval = 0;
    if (std::fscanf(f, "P6 %d %d %d", &width, &height, &maxval) == 3 && maxval == 255 && width > 0 &&
        height > 0 && std::fgetc(f) != EOF) {
        img.Pixels.resize(static_cast<size_t>(width) * height * 3);
        if (std::fread(img.Pixels.data(), 1, img.Pixels.size(), f) == img.Pixels.size()) {
            img.Width = width;
            img.Height = height;
        }
    }
    std::fclose(f);
    std::remove(path.c_str());
    return img;
}

std::string ServerFile() {
    std::string text;
    for (const CSite& s : SITES)
        text += std::string(s.Name) + ",2024/05/01 12:00:00," + std::to_string(s.Temp) + "," +
                std::to_string(s.RH) + "\n";
    return text;
}

std::string ColourFile() {
    std::string text;
    for (const CSite& s : SITES)
        text += std::to_string(s.Color.R) + "," + std::to_string(s.Color.G) + "," +
                std::to_string(s.Color.B) + "\n";
    return text;
}

TEST(PlotsE2E, PointsInSiteColoursSoloPointHiddenSiteAndClear) {
    REQUIRE_DISPLAY();
    App app({{"server_data/server_data.txt", ServerFile()}, {"system/color_set.txt", ColourFile()}});
    ASSERT_TRUE(app.Start());
    ASSERT_EQ(app.Main().Width, 800);
    const Rgb black{0, 0, 0};
    // Keep the pointer (and so the crosshair and the lock-on) away from the points.
    app.MouseMove(700, 560);
    // Wait for the first frames (fonts and the chart take a moment).
    e2e::Image shot;
    for (int i = 0; i < 50; i++) {
        e2e::Sleep(200);
        shot = Photograph(app);
        if (shot.Width == 800 && shot.Count(0, 0, 800, 600, Rgb{255, 255, 255}, 10) > 100000) break;
    }

    // A radius-2 point covers 13 pixels.
    for (const CSite& s : SITES) {
        int x, y;
        WindowPoint(s, &x, &y);
        EXPECT_GE(Around(shot, x, y, s.Color), 11) << s.Name << " at window " << x << "," << y;
    }
    // Their labels at the left edge: the dot of label i at (18, 196 + 20 i).
    for (int i = 0; i < 3; i++)
        EXPECT_GE(shot.Count(16, 194 + 20 * i, 21, 199 + 20 * i, SITES[i].Color, 30), 20)
            << SITES[i].Name << " label";

    // Z: a black point where the cursor was.
    const int zx = 650, zy = 480;
    ASSERT_LE(Around(shot, zx, zy, black, 40), 2) << "pick a spot without black chart lines";
    app.MouseMove(zx, zy);
    e2e::Sleep(200);
    app.Key("z");
    app.MouseMove(700, 560);
    e2e::Sleep(300);
    shot = Photograph(app);
    EXPECT_GE(Around(shot, zx, zy, black, 40), 11) << "solo point at the cursor";

    // Right click on Beta's label: its point goes, the others stay, the label greys.
    app.MouseMove(40, 217);
    e2e::Sleep(200);
    app.Click(3);
    app.MouseMove(700, 560);
    e2e::Sleep(300);
    shot = Photograph(app);
    for (const CSite& s : SITES) {
        int x, y;
        WindowPoint(s, &x, &y);
        const bool hidden = &s == &SITES[1];
        if (hidden) {
            EXPECT_EQ(Around(shot, x, y, s.Color), 0) << s.Name << " hidden";
        } else {
            EXPECT_GE(Around(shot, x, y, s.Color), 11) << s.Name << " still shown";
        }
    }
    const Rgb greyedBeta{10, 80, 10};  // the dot's colour under black at half opacity
    EXPECT_GE(shot.Count(16, 214, 21, 219, greyedBeta, 12), 20) << "Beta's label greyed";

    // C: everything plotted goes; without a server file nothing comes back.
    std::remove((app.Dir() + "/server_data/server_data.txt").c_str());
    app.Key("c");
    e2e::Sleep(1500);  // past the next re-read of the server file
    shot = Photograph(app);
    for (const CSite& s : SITES) {
        int x, y;
        WindowPoint(s, &x, &y);
        EXPECT_EQ(Around(shot, x, y, s.Color), 0) << s.Name << " after clearing";
    }
    EXPECT_LE(Around(shot, zx, zy, black, 40), 2) << "solo point after clearing";
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(shot.Count(16, 194 + 20 * i, 21, 199 + 20 * i, SITES[i].Color, 30), 0)
            << "label " << i << " after clearing";

    EXPECT_EQ(app.Quit(), 0);
}

}  // namespace
