// The real program under X watching 快適域 with two sites, one of which
// leaves and returns: the red mark on its label line, the W table, the lines
// of log/excursions.csv and the desktop notifications, received by the test
// notification service on a private session bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "tests/e2e/harness.h"
#include "tests/support/notify_bus.h"

using e2e::App;
using e2e::Image;
using e2e::Rgb;

namespace {

const Rgb kPureRed{255, 0, 0};

// Replaces server_data/server_data.txt as the fetcher does: a whole new file
// renamed over the old one.
void WriteSnapshot(const App& app, int second, double storeTemp) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "倉庫,2027/01/15 10:00:%02d,%.1f,50.0\n事務所,2027/01/15 10:00:%02d,23.0,50.0\n", second,
                  storeTemp, second);
    app.WriteFile("server_data/next.txt", text);
    std::rename((app.Dir() + "/server_data/next.txt").c_str(),
                (app.Dir() + "/server_data/server_data.txt").c_str());
}

// Waits until the log holds the text (the program reads the file once a second).
bool WaitForLog(const App& app, const std::string& text, int timeoutMs = 15000) {
    for (long long until = e2e::NowMs() + timeoutMs; e2e::NowMs() < until; e2e::Sleep(100))
        if (app.ReadFile("log/excursions.csv").find(text) != std::string::npos) return true;
    return false;
}

// Pure red pixels on the label line of site list place i (labels at y = 190 + 20 i).
int MarkPixels(const Image& shot, int i) {
    return shot.Count(0, 189 + 20 * i, 11, 206 + 20 * i, kPureRed, 0);
}

std::string U8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

TEST(WatchE2E, ASiteThatLeavesAndReturnsIsMarkedTabledLoggedAndNotified) {
    REQUIRE_DISPLAY();
    CNotificationBus bus;
    ASSERT_TRUE(bus.Start(true))
        << "dbus-run-session with the test service (packages dbus, python3-dbus, python3-gi)";
    bus.Use();  // the program inherits the private bus
    App app(std::map<std::string, std::string>{
        {"region/region.txt", "快適域 20,40,26,65,0,0,0,0,160,0\n"},
        {"system/config.ini",
         "[dialog]\nregion_type=1\nauto_interval=0\n[watch]\nleave_after=2\nreturn_after=2\n"}});
    WriteSnapshot(app, 0, 23.0);
    ASSERT_TRUE(app.Start());
    e2e::Window dialog;
    ASSERT_TRUE(app.FindDialog(&dialog)) << "the dialog chooses the set";
    EXPECT_FALSE(app.Exists("log")) << "nothing to log yet";

    // 倉庫 outside twice: it has left.
    WriteSnapshot(app, 1, 30.0);
    e2e::Sleep(1500);
    WriteSnapshot(app, 2, 30.0);
    ASSERT_TRUE(WaitForLog(app, ",left,")) << app.ReadFile("log/excursions.csv");
    e2e::Sleep(300);
    app.Focus();
    Image shot = app.Screenshot();
    EXPECT_GE(MarkPixels(shot, 0), 140) << "倉庫's label line carries the red mark";
    EXPECT_EQ(MarkPixels(shot, 1), 0) << "事務所 is inside";

    // W shows the table at the top right; W again hides it.
    const int redBefore = shot.Count(300, 8, 792, 120, kPureRed, 0);
    app.Key("w");
    e2e::Sleep(300);
    Image table = app.Screenshot();
    EXPECT_EQ(table.Count(791, 8, 792, 60, Rgb{120, 120, 120}, 0), 52) << "the right edge of the table";
    EXPECT_GT(table.Count(300, 8, 792, 120, kPureRed, 0), redBefore + 20) << "範囲外 in red in the table";
    EXPECT_GT(table.Count(300, 8, 792, 120, Rgb{0, 130, 0}, 0), 20) << "範囲内 in green in the table";
    app.Key("w");
    e2e::Sleep(300);
    EXPECT_EQ(app.Screenshot().Count(791, 8, 792, 60, Rgb{120, 120, 120}, 0), 0) << "W hides the table";

    // Inside twice: it has returned, the mark is gone.
    WriteSnapshot(app, 3, 23.0);
    e2e::Sleep(1500);
    WriteSnapshot(app, 4, 23.0);
    ASSERT_TRUE(WaitForLog(app, ",returned,")) << app.ReadFile("log/excursions.csv");
    e2e::Sleep(300);
    EXPECT_EQ(MarkPixels(app.Screenshot(), 0), 0);
    EXPECT_EQ(app.Quit(), 0);

    const std::string log = app.ReadFile("log/excursions.csv");
    const std::string header =
        "\xEF\xBB\xBFtime,site,event,region_set,temperature_C,rh_percent,dew_point_C,duration_s\n";
    ASSERT_EQ(log.substr(0, header.size()), header);
    const std::string store = U8(u8"倉庫"), set = U8(u8"快適域");
    const size_t left = log.find("," + store + ",left," + set + ",30.00,50.00,");
    const size_t back = log.find("," + store + ",returned," + set + ",23.00,50.00,");
    EXPECT_NE(left, std::string::npos) << log;
    EXPECT_NE(back, std::string::npos) << log;
    EXPECT_LT(left, back);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;

    const std::vector<CReceivedNote> notes = bus.Received(2);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].Summary, store + U8(u8" が ") + set + U8(u8" を外れました"));
    EXPECT_EQ(notes[1].Summary, store + U8(u8" が ") + set + U8(u8" に戻りました"));
}

}  // namespace
