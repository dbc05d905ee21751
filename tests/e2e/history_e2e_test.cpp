// The real program keeps its history: it archives the server versions it
// reads, and started again without a server file it shows the same chart.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "tests/e2e/harness.h"

using e2e::App;
using e2e::Image;

namespace {

// Server version v: four sites, moving a little from version to version.
std::string Version(int v) {
    std::string text;
    const char* sites[] = {"North", "South", "East", "West"};
    for (int s = 0; s < 4; ++s) {
        char line[96];
        std::snprintf(line, sizeof line, "%s,2024/05/01 12:00:%02d,%.1f,%.1f\r\n", sites[s], v, 12.0 + 4 * s + v,
                      35.0 + 8 * s + 2 * v);
        text += line;
    }
    return text;
}

// Replaces the server file as the fetcher does: a whole new file renamed over it.
void PublishVersion(const App& app, int v) {
    app.WriteFile("server_data/next.txt", Version(v));
    ASSERT_EQ(std::rename((app.Dir() + "/server_data/next.txt").c_str(),
                          (app.Dir() + "/server_data/server_data.txt").c_str()),
              0);
}

// The chart with the frame-rate line off and the pointer resting on an empty
// spot, once the program has seen it there.
Image Rested(const App& app) {
    app.Key("f");
    bool seen = false;
    app.MouseMove(700, 80);
    Image shot = app.WaitForCrosshair(700, 80, &seen);
    EXPECT_TRUE(seen);
    e2e::Sleep(500);
    return app.WaitForCrosshair(700, 80);
}

TEST(HistoryE2E, RestartWithoutAServerFileShowsTheSameChart) {
    REQUIRE_DISPLAY();
    App app;
    PublishVersion(app, 0);
    ASSERT_TRUE(app.Start());
    for (int v = 1; v <= 3; ++v) {
        e2e::Sleep(1300);  // a re-read a second at the default interval
        PublishVersion(app, v);
    }
    e2e::Sleep(1500);
    const Image before = Rested(app);
    ASSERT_EQ(app.Quit(), 0);
    struct stat st;
    ASSERT_EQ(stat((app.Dir() + "/history/history.db").c_str(), &st), 0) << "no archive written";

    ASSERT_EQ(std::remove((app.Dir() + "/server_data/server_data.txt").c_str()), 0);
    ASSERT_TRUE(app.Start());
    const Image after = Rested(app);
    ASSERT_EQ(app.Quit(), 0);

    ASSERT_EQ(before.Width, after.Width);
    ASSERT_EQ(before.Height, after.Height);
    int differing = 0;
    for (int y = 0; y < before.Height; ++y)
        for (int x = 0; x < before.Width; ++x) {
            const e2e::Rgb a = before.At(x, y), b = after.At(x, y);
            differing += a.R != b.R || a.G != b.G || a.B != b.B;
        }
    EXPECT_EQ(differing, 0) << "pixels that differ after the restart";
    // The four versions drew something: the points are in both pictures.
    EXPECT_GT(before.Count(0, 0, before.Width, before.Height, e2e::Rgb{255, 255, 255}, 0), 0);
}

}  // namespace
