// The real program in English ([ui] language=en) and in Japanese at both
// window sizes: the dialog's title, the read-out measured in its own
// language, the W table and the trend panel inside the window, the lock-on
// panel over a point; at 800 x 600 the lock-on panel's and the trend panel's
// texts drawn whole inside their panels. Photographs of every run go to
// <build>/screenshots/ to be looked at.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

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

// The middle of the pixels of colour c (the chart's dot of a site) right of
// the legend; false when there are none.
bool FindDot(const Image& shot, Rgb c, int* x, int* y) {
    long sx = 0, sy = 0, n = 0;
    for (int py = 0; py < shot.Height; ++py)
        for (int px = 120; px < shot.Width; ++px)
            if (shot.Count(px, py, px + 1, py + 1, c, 30) == 1) sx += px, sy += py, ++n;
    if (n == 0) return false;
    *x = static_cast<int>(sx / n);
    *y = static_cast<int>(sy / n);
    return true;
}

// A text's pixel: black or grey letters, darker than any line the panels let through.
bool Dark(Rgb p) { return p.R >= 0 && std::max({p.R, p.G, p.B}) < 140; }

// The runs of columns x0 .. x1 that hold a dark pixel in rows y0 .. y1, split
// where at least `gap` columns hold none: the words and numbers of a line.
std::vector<std::pair<int, int>> Runs(const Image& shot, int x0, int x1, int y0, int y1, int gap) {
    std::vector<std::pair<int, int>> runs;
    int blank = gap;
    for (int x = x0; x < x1; ++x) {
        bool dark = false;
        for (int y = y0; y < y1 && !dark; ++y) dark = Dark(shot.At(x, y));
        if (!dark) {
            ++blank;
            continue;
        }
        if (blank >= gap || runs.empty())
            runs.push_back({x, x});
        else
            runs.back().second = x;
        blank = 0;
    }
    return runs;
}

// The lock-on panel's leader as seen on screen: its horizontal stroke (three
// rows thick, Y its middle) from Left to Right, the panel's width.
struct CSeenLeader {
    int Left = -1, Right = -1, Y = -1;
};

CSeenLeader FindLeader(const Image& shot) {
    const Rgb green{0, 255, 0};
    std::vector<std::pair<int, int>> longest(shot.Height, {0, -1});  // per row
    int best = -1;
    for (int y = 0; y < shot.Height; ++y) {
        int run = 0;
        for (int x = 0; x <= shot.Width; ++x) {
            if (x < shot.Width && shot.Count(x, y, x + 1, y + 1, green, 60) == 1) {
                ++run;
                continue;
            }
            if (run > longest[y].second - longest[y].first + 1) longest[y] = {x - run, x - 1};
            run = 0;
        }
        if (best < 0 || longest[y].second - longest[y].first > longest[best].second - longest[best].first) best = y;
    }
    if (best < 0) return {};
    const int length = longest[best].second - longest[best].first + 1;
    int top = best, bottom = best;
    while (top > 0 && longest[top - 1].second - longest[top - 1].first + 1 >= length - 4) --top;
    while (bottom + 1 < shot.Height && longest[bottom + 1].second - longest[bottom + 1].first + 1 >= length - 4)
        ++bottom;
    return {longest[best].first, longest[best].second, (top + bottom) / 2};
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

            // Rest on Beta's dot to lock on.
            int tx = 0, ty = 0;
            ASSERT_TRUE(FindDot(app.Screenshot(), {20, 20, 220}, &tx, &ty)) << "Beta's dot";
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

// At 800 x 600 in English and Japanese: the lock-on panel (with the extra rows
// of [chart] readout_more) and the trend panel. Every row of the lock-on
// panel is drawn inside the panel's width (its leader) and nothing of it lies
// beyond; the trend panel's words, figures and column heads end in their
// columns, apart from the plot's numbers, and inside the window.
TEST(LangE2E, PanelTextsWholeAt800x600) {
    REQUIRE_DISPLAY();
    constexpr int kRows = 10;           // name, date, time, the five values, wet bulb, volume
    std::vector<int> rowRight[2];       // [ja, en]: the right end of each lock-on row's text
    for (int en = 0; en < 2; ++en) {
        const std::string lang = en ? "en" : "ja";
        SCOPED_TRACE(lang);
        App app(std::map<std::string, std::string>{
            {"server_data/server_data.txt",
             "Alpha,2024/05/01 12:00:00,20.0,50.0\nBeta,2024/05/01 12:00:00,31.0,25.0\n"
             "Gamma,2024/05/01 12:00:00,30.0,70.0\n"},
            {"system/color_set.txt", "220,20,20\n20,20,220\n200,20,200\n"},
            {"system/window_size.txt", "0\n"},
            {"region/region.txt", "comfort 20,40,26,65,0,0,0,0,160,0\n"},
            {"system/config.ini", "[ui]\nlanguage=" + lang +
                                      "\n[chart]\nreadout_more=1\n[dialog]\nregion_type=1\nauto_interval=0\n"}});
        ASSERT_TRUE(app.Start());
        const int W = app.Main().Width, H = app.Main().Height;
        ASSERT_EQ(W, 800);
        ASSERT_EQ(H, 600);
        int dotX = 0, dotY = 0;
        ASSERT_TRUE(FindDot(app.Screenshot(), {20, 20, 220}, &dotX, &dotY)) << "Beta's dot";
        app.Focus();

        // The chart without the panel (the pointer far from every dot), then with it.
        bool seen = false;
        const int awayX = 60, awayY = 530;
        app.MouseMove(awayX, awayY);
        const Image bare = app.WaitForCrosshair(awayX, awayY, &seen);
        ASSERT_TRUE(seen);
        app.MouseMove(dotX, dotY);
        app.WaitForCrosshair(dotX, dotY, &seen);
        ASSERT_TRUE(seen);
        e2e::Sleep(1200);
        const Image shot = app.Screenshot();
        Keep(shot, "e2e_panel_" + lang + "_800x600");

        // ---- the lock-on panel ----
        const CSeenLeader leader = FindLeader(shot);
        ASSERT_GT(leader.Right - leader.Left, 60) << "the leader's horizontal stroke";
        // Rows of 15 pixels every 18, towards the middle: above the stroke when
        // the dot lies below the middle.
        const bool above = dotY > H / 2;
        auto rowTop = [&](int row) { return above ? leader.Y - 18 * (kRows - row) : leader.Y + 3 + 18 * row; };
        ASSERT_GE(rowTop(0), 0);
        ASSERT_LE(rowTop(kRows - 1) + 15, H);
        // What the panel changed: dark pixels that the bare chart does not have
        // there, left out the crosshair's column and the dot's surroundings.
        auto added = [&](int x, int y) {
            if (std::abs(x - dotX) <= 1 || std::abs(x - awayX) <= 1) return false;     // crosshairs
            if (std::abs(x - dotX) <= 30 && std::abs(y - dotY) <= 30) return false;  // the dot's mark
            const Rgb a = shot.At(x, y), b = bare.At(x, y);
            return Dark(a) && (std::abs(a.R - b.R) + std::abs(a.G - b.G) + std::abs(a.B - b.B)) > 60;
        };
        rowRight[en].assign(kRows, -1);
        for (int row = 0; row < kRows; ++row) {
            SCOPED_TRACE("lock-on row " + std::to_string(row));
            const int y0 = rowTop(row), y1 = y0 + 15;
            int inside = 0, beyond = 0, right = -1;
            for (int y = y0; y < y1; ++y) {
                for (int x = std::max(0, leader.Left - 40); x < std::min(W, leader.Right + 40); ++x) {
                    if (!added(x, y)) continue;
                    if (x >= leader.Left && x <= leader.Right + 1)
                        ++inside, right = std::max(right, x);
                    else
                        ++beyond;
                }
            }
            EXPECT_GT(inside, 20) << "the row's text is drawn";
            EXPECT_EQ(beyond, 0) << "text outside the panel's width " << leader.Left << " .. " << leader.Right;
            rowRight[en][row] = right;
        }
        // The widest row (the humidity ratio) sets the panel's width: it reaches the stroke's end.
        EXPECT_GE(rowRight[en][6], leader.Right - 8);
        EXPECT_LE(rowRight[en][6], leader.Right + 1);

        // ---- the trend panel ----
        app.Key("t");
        e2e::Sleep(1000);
        const Image trend = app.Screenshot();
        Keep(trend, "e2e_trend_panel_" + lang + "_800x600");
        const Rgb grey{110, 110, 110};
        // The panel's top edge: a grey line across the window a quarter up.
        int top = -1;
        for (int y = H / 2; y < H && top < 0; ++y)
            if (trend.Count(0, y, W, y + 1, grey, 12) >= W - 2) top = y;
        ASSERT_GT(top, H / 2) << "the trend panel's top edge";
        // The plot's frame: its left side is the first grey column below the top that runs down 40 rows.
        int plotLeft = -1;
        for (int x = 100; x < W && plotLeft < 0; ++x)
            if (trend.Count(x, top + 30, x + 1, top + 70, grey, 12) == 40) plotLeft = x;
        ASSERT_GT(plotLeft, 200) << "the plot's frame";
        const int textLeft = 12, step = 19, lineTop = top + 8;
        // Each line of the figures holds text; none reaches the plot's numbers
        // (right-aligned 6 pixels left of the frame, at most "-10.0" wide).
        for (int line = 0; line < 5; ++line) {
            SCOPED_TRACE("trend line " + std::to_string(line));
            const int y0 = lineTop + step * line;
            const auto runs = Runs(trend, 0, plotLeft - 44, y0, y0 + 15, 1);
            ASSERT_FALSE(runs.empty()) << "the line's text";
            EXPECT_GE(runs.front().first, textLeft - 1);
            // The columns end 44 pixels left of the frame; the blank strip before the numbers.
            const auto strip = Runs(trend, plotLeft - 43, plotLeft - 38, y0, y0 + 15, 1);
            EXPECT_TRUE(strip.empty()) << "text in the strip between the figures and the plot's numbers at "
                                       << strip.front().first;
        }
        // The column heads and both figures' lines end in the same last column,
        // right-aligned where the columns end (44 pixels left of the frame).
        int lastColumn[3] = {-1, -1, -1};  // heads, dry bulb, humidity
        for (int line = 1; line <= 3; ++line) {
            const int y0 = lineTop + step * line;
            const auto runs = Runs(trend, 0, plotLeft - 43, y0, y0 + 15, 1);
            if (!runs.empty()) lastColumn[line - 1] = runs.back().second;
        }
        EXPECT_GE(lastColumn[0], plotLeft - 52) << "the last head ends where the columns end";
        EXPECT_NEAR(lastColumn[1], lastColumn[0], 2) << "the dry bulb's newest value under its head";
        EXPECT_NEAR(lastColumn[2], lastColumn[0], 2) << "the humidity's newest value under its head";
        // Nothing of the panel past the window's right edge: the humidity numbers end inside.
        int rightmost = -1;
        for (int y = top + 2; y < H; ++y)
            for (int x = W - 100; x < W; ++x)
                if (Dark(trend.At(x, y))) rightmost = std::max(rightmost, x);
        EXPECT_GE(rightmost, W - 100) << "the humidity axis numbers";
        EXPECT_LT(rightmost, W - 4) << "the humidity axis numbers inside the window";
        app.Key("t");
        EXPECT_EQ(app.Quit(), 0);
    }
    // The languages differ only where the words do: the lock-on rows are the
    // same numbers and units but the relative humidity's "[%]" (narrower than "[％]").
    for (int row = 0; row < kRows; ++row) {
        SCOPED_TRACE("lock-on row " + std::to_string(row));
        if (row == 4)
            EXPECT_LT(rowRight[1][row], rowRight[0][row]);
        else
            EXPECT_EQ(rowRight[1][row], rowRight[0][row]);
    }
}
