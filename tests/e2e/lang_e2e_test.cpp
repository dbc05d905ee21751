// The real program in English ([ui] language=en) and in Japanese at both
// window sizes: the dialog's title, the read-out measured in its own
// language, the W table and the trend panel inside the window, the lock-on
// panel over a point. Photographs of every run go to <build>/screenshots/ to
// be looked at.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/e2e/harness.h"

using e2e::App;
using e2e::Image;
using e2e::Rgb;

namespace {

const Rgb kWhite{255, 255, 255};
const Rgb kTableEdge{120, 120, 120};

void Keep(const Image& shot, const std::string& name) {
    const std::string dir = MIZAREL_BINARY_DIR "/screenshots";
    std::filesystem::create_directories(dir);
    const std::string ppm = dir + "/" + name + ".ppm";
    {
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n" << shot.Width << " " << shot.Height << "\n255\n";
        out.write(reinterpret_cast<const char*>(shot.Pixels.data()),
                  static_cast<std::streamsize>(shot.Pixels.size()));
    }
    e2e::Shell("convert '" + ppm + "' '" + dir + "/" + name + ".png' && rm -f '" + ppm + "'");
}

// The right end of the white box a read-out line stands on (window row y), from x = 10.
int BoxRight(const Image& shot, int y) {
    int x = 10;
    while (x + 1 < shot.Width && shot.Count(x + 1, y, x + 2, y + 1, kWhite, 0) == 1) ++x;
    return x;
}

// The leftmost pixel of the W table's top edge (its grey frame on row y), -1 when none.
int TableLeft(const Image& shot, int y) {
    for (int x = 0; x < shot.Width; ++x)
        if (shot.Count(x, y, x + 1, y + 1, kTableEdge, 0) == 1) return x;
    return -1;
}

}  // namespace

TEST(LangE2E, BothLanguagesAtBothWindowSizes) {
    REQUIRE_DISPLAY();
    int readoutRight[2][2] = {};  // [size][ja, en]
    for (int size = 0; size < 2; ++size) {
        for (int en = 0; en < 2; ++en) {
            const std::string lang = en ? "en" : "ja";
            const std::string tag = lang + (size ? "_1280x960" : "_800x600");
            SCOPED_TRACE(tag);
            App app(std::map<std::string, std::string>{
                {"server_data/server_data.txt",
                 "Alpha,2024/05/01 12:00:00,20.0,50.0\nBeta,2024/05/01 12:00:00,31.0,25.0\n"
                 "Gamma,2024/05/01 12:00:00,30.0,70.0\n"},
                {"system/color_set.txt", "220,20,20\n20,20,220\n200,20,200\n"},
                {"system/window_size.txt", size ? "1\n" : "0\n"},
                {"region/region.txt", "comfort 20,40,26,65,0,0,0,0,160,0\n"},
                {"system/config.ini",
                 "[ui]\nlanguage=" + lang + "\n[dialog]\nregion_type=1\nauto_interval=0\n"}});
            ASSERT_TRUE(app.Start());
            const int W = size ? 1280 : 800, H = size ? 960 : 600;
            ASSERT_EQ(app.Main().Width, W);
            ASSERT_EQ(app.Main().Height, H);
            e2e::Window dialog;
            // "設定" in UTF-8 (the test's literals are CP932), or "Settings".
            EXPECT_TRUE(app.FindWindow(en ? "Settings" : "\xe8\xa8\xad\xe5\xae\x9a", &dialog))
                << "dialog title";
            if (dialog.Id != 0) Keep(app.Screenshot(dialog), "e2e_dialog_" + tag);

            // Rest on Beta (window (560, 385) at the start view of 800 x 600) to lock on.
            const int tx = 560 + (W - 800) / 2, ty = 385 + (H - 600) / 2;
            app.Focus();
            bool seen = false;
            app.MouseMove(tx, ty);
            app.WaitForCrosshair(tx, ty, &seen);
            EXPECT_TRUE(seen);
            e2e::Sleep(1200);
            Image lockon = app.Screenshot();
            Keep(lockon, "e2e_lockon_" + tag);
            readoutRight[size][en] = BoxRight(lockon, 12);
            EXPECT_LT(readoutRight[size][en], W - 1) << "the read-out's first line inside the window";

            app.Key("w");
            e2e::Sleep(400);
            Image table = app.Screenshot();
            Keep(table, "e2e_table_" + tag);
            EXPECT_EQ(table.Count(W - 9, 8, W - 8, 60, kTableEdge, 0), 52) << "the table's right edge";
            const int left = TableLeft(table, 8);
            EXPECT_GE(left, 8) << "the table's left edge inside the window";
            app.Key("w");

            app.Key("t");
            e2e::Sleep(1000);
            Keep(app.Screenshot(), "e2e_trend_" + tag);
            app.Key("t");
            EXPECT_EQ(app.Quit(), 0);
        }
        // Each language measures its own words: the read-out's box follows the text.
        EXPECT_NE(readoutRight[size][0], readoutRight[size][1]) << "window size " << size;
    }
}
