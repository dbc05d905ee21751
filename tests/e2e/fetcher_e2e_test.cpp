// The real chart with its real fetcher in MQTT mode, as a site runs them:
// Quorvane.exe beside the chart, started by it, reading a real mosquitto
// started by the test. 64 sites read in the one-snapshot view, then every
// sensor silent, then one back: the points read back from the window, the
// region watch's log beside them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "tests/e2e/harness.h"
#include "tests/fetcher/mqtt_kit.h"

using e2e::App;
using e2e::Image;
using e2e::Rgb;

namespace {

constexpr int SITES = 64;
constexpr Rgb kMagenta{255, 0, 255};  // every site's colour: no line of the chart has it

// Site i's reading: a grid right of window x 530 (clear of the settings
// dialog), inside the set 試験域 (29 .. 40 °C, 15 .. 65 %).
double TempOf(int i) { return 30.5 + (i % 8); }      // °C
double RhOf(int i) { return 20.0 + (i / 8) * 4.0; }  // %
std::string Name(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "Room %02d", i);
    return text;
}

// Window pixel of a reading in the 800 x 600 window at the start view (chart
// pixel (812, 613) at the top-left; Tetens at 1013.25 hPa).
void WindowPoint(double t, double rh, int* x, int* y) {
    const double pw = 6.1078 * std::pow(10.0, 7.5 * t / (t + 237.3)) * rh / 100.0;  // hPa
    const double humidity = 0.62198 * pw / (1013.25 - pw);                          // kg/kg(DA)
    *x = static_cast<int>((t + 30) * 20 + 152) - 812;
    *y = static_cast<int>(1173 - humidity * 25 * 1000) - 613;
}

// Site-coloured pixels where the points lie (labels and legend lie left of it).
int PointPixels(const Image& shot) { return shot.Count(530, 0, 800, 600, kMagenta, 30); }

std::map<std::string, std::string> Files(int port) {
    std::string fetcher = "server=mqtt://127.0.0.1:" + std::to_string(port) + "\nperiod=1\nstale=15\n";
    std::string colours;
    for (int i = 0; i < SITES; i++) {
        fetcher +=
            "site=" + Name(i) + "\tlab/" + std::to_string(i) + "#t\tlab/" + std::to_string(i) + "#rh\n";
        colours += "255,0,255\n";
    }
    return {{"system/fetcher.txt", fetcher},
            {"system/color_set.txt", colours},
            {"system/config.ini",
             "[dialog]\nregion_type=1\nauto_interval=0\nall_paint=0\nauto_paint=1\n"
             "[watch]\nleave_after=1\nreturn_after=1\n"},
            {"region/region.txt", "試験域 29,15,40,65,0,0,0,0,160,0\n"}};
}

// Photographs the chart until cond holds for a photograph; returns the last one.
template <class F>
Image WaitForShot(const App& app, int timeoutMs, F cond, bool* ok) {
    Image shot;
    *ok = false;
    for (long long until = e2e::NowMs() + timeoutMs; e2e::NowMs() < until; e2e::Sleep(150)) {
        shot = app.Screenshot();
        if (shot.Width == 800 && cond(shot)) {
            *ok = true;
            break;
        }
    }
    return shot;
}

TEST(FetcherE2E, AllSensorsSilentLeaveNoCurrentReadingAndOneComesBack) {
    REQUIRE_DISPLAY();
    const std::string brokerDir = kit::MakeScratchDir();
    ASSERT_FALSE(brokerDir.empty());
    kit::Broker broker;
    ASSERT_TRUE(broker.Start(brokerDir)) << broker.Log();
    {
        // Retained copies give the fetcher its first values when it connects.
        kit::Publisher pub;
        ASSERT_TRUE(pub.Connect(broker.Port));
        for (int i = 0; i < SITES; i++) {
            char payload[64];
            std::snprintf(payload, sizeof payload, "{\"t\":%.1f,\"rh\":%.1f}", TempOf(i), RhOf(i));
            ASSERT_TRUE(pub.Publish("lab/" + std::to_string(i), payload, true));
        }
    }
    App app(Files(broker.Port));
    ASSERT_EQ(symlink(MIZAREL_BINARY_DIR "/quorvane", (app.Dir() + "/Quorvane.exe").c_str()), 0);
    ASSERT_TRUE(app.Start());
    e2e::Window dialog;
    ASSERT_TRUE(app.FindDialog(&dialog)) << "the dialog chooses the set";
    app.MouseMove(790, 590);  // pointer, crosshair and lock-on away from the points

    // The 64 readings, each a point in the site colour.
    bool ok = false;
    Image shot = WaitForShot(
        app, 20000, [](const Image& s) { return PointPixels(s) >= SITES * 8; }, &ok);
    ASSERT_TRUE(ok) << PointPixels(shot)
                    << " site pixels; file: " << app.ReadFile("server_data/server_data.txt");
    for (int i = 0; i < SITES; i += 9) {
        int x = 0, y = 0;
        WindowPoint(TempOf(i), RhOf(i), &x, &y);
        EXPECT_GE(shot.Count(x - 4, y - 4, x + 5, y + 5, kMagenta, 30), 9)
            << Name(i) << " at " << x << "," << y;
    }

    // Every sensor silent for `stale`: the fetcher writes the sites without values, and the
    // one-snapshot view, showing that newest snapshot, has no current reading.
    shot = WaitForShot(
        app, 30000, [](const Image& s) { return PointPixels(s) == 0; }, &ok);
    EXPECT_TRUE(ok) << PointPixels(shot)
                    << " site pixels; file: " << app.ReadFile("server_data/server_data.txt");
    const std::string stale = app.ReadFile("server_data/server_data.txt");
    EXPECT_EQ(std::count(stale.begin(), stale.end(), '\n'), SITES) << stale;
    EXPECT_NE(stale.find("Room 00,"), std::string::npos) << stale;
    size_t withoutValues = 0;
    for (size_t at = stale.find(",nan,nan\n"); at != std::string::npos; at = stale.find(",nan,nan\n", at + 1))
        withoutValues++;
    EXPECT_EQ(withoutValues, static_cast<size_t>(SITES)) << stale;
    // Stays so: the file is not written again while nothing comes.
    e2e::Sleep(2500);
    EXPECT_EQ(app.ReadFile("server_data/server_data.txt"), stale);
    EXPECT_EQ(PointPixels(app.Screenshot()), 0);

    // One sensor speaks again: its point alone.
    {
        kit::Publisher pub;
        ASSERT_TRUE(pub.Connect(broker.Port));
        ASSERT_TRUE(pub.Publish("lab/7", "{\"t\":33.0,\"rh\":30.0}"));
    }
    int x = 0, y = 0;
    WindowPoint(33.0, 30.0, &x, &y);
    shot = WaitForShot(
        app, 15000, [&](const Image& s) { return s.Count(x - 4, y - 4, x + 5, y + 5, kMagenta, 30) >= 9; },
        &ok);
    EXPECT_TRUE(ok) << "file: " << app.ReadFile("server_data/server_data.txt");
    EXPECT_LE(PointPixels(shot), 30) << "one point only";
    EXPECT_EQ(app.Quit(), 0);

    // Every reading lay inside the set and a line without values is no reading: the watch
    // logged no excursion (one outside reading would have been "left" at once).
    const std::string log = app.ReadFile("log/excursions.csv");
    EXPECT_EQ(log.find(",left,"), std::string::npos) << log;
    broker.Halt();
    kit::RemoveTree(brokerDir);
}

}  // namespace
