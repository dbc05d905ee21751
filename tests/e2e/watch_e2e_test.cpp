// The real program under X watching 快適域 with two sites, one of which
// leaves and returns: the red mark on its label line, the W table, the lines
// of log/excursions.csv and the desktop notifications, received by the test
// notification service on a private session bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <map>
#include <string>
#include <tuple>
#include <vector>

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

// ---- Every way into "out", the readings' own times, a stalled service --------------------

namespace {

// "YYYY/MM/DD HH:MM:SS" of a time, local, as the fetcher stamps its lines.
std::string Stamp(time_t t) {
    struct tm local {};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
    return text;
}

// The log's time field of a time: "YYYY-MM-DD HH:MM:SS", local.
std::string LogTime(time_t t) {
    struct tm local {};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

struct CLine {
    const char* Name;  // CP932 (the sources' literals)
    time_t Time;
    double Temp, RH;
};

// Replaces the server file with these lines, as the fetcher does.
void WriteLines(const App& app, const std::vector<CLine>& lines) {
    std::string text;
    char line[256];
    for (const CLine& l : lines) {
        std::snprintf(line, sizeof line, "%s,%s,%.1f,%.1f\n", l.Name, Stamp(l.Time).c_str(), l.Temp, l.RH);
        text += line;
    }
    app.WriteFile("server_data/next.txt", text);
    std::rename((app.Dir() + "/server_data/next.txt").c_str(),
                (app.Dir() + "/server_data/server_data.txt").c_str());
}

// A stamp for the next version of the server file: now, but always a later
// second than the version before. The chart takes a version holding a line
// with its newest snapshot's date and time (the first line's) as read
// already and reads nothing of it; a version stamped in the same second as
// the one before, or a silent site's kept line carrying the stamp of a
// version read, would make every later version count as read.
time_t NextStamp(time_t* last) {
    *last = std::max(time(nullptr), *last + 1);
    return *last;
}

// The log's lines that hold all of the texts.
int CountLog(const App& app, std::initializer_list<std::string> texts) {
    const std::string log = app.ReadFile("log/excursions.csv");
    int n = 0;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        bool all = true;
        for (const std::string& t : texts) all = all && line.find(t) != std::string::npos;
        n += all;
        start = end + 1;
    }
    return n;
}

bool WaitForLines(const App& app, std::initializer_list<std::string> texts, int count = 1, int timeoutMs = 15000) {
    for (long long until = e2e::NowMs() + timeoutMs; e2e::NowMs() < until; e2e::Sleep(100))
        if (CountLog(app, texts) >= count) return true;
    return false;
}

}  // namespace

// The three ways a site used to be marked out without a line: already outside
// at start, a new site that appears outside, a site back from no data
// outside. Each now needs leave_after outside readings, and then it is
// marked, logged and notified like any other.
TEST(WatchE2E, EveryWayIntoOutNeedsTheCountsAndIsLoggedAndNotified) {
    REQUIRE_DISPLAY();
    CNotificationBus bus;
    ASSERT_TRUE(bus.Start(true)) << "dbus-run-session with the test service";
    bus.Use();
    App app(std::map<std::string, std::string>{
        {"region/region.txt", "快適域 20,40,26,65,0,0,0,0,160,0\n"},
        {"system/config.ini",
         "[dialog]\nregion_type=1\nauto_interval=0\n"
         "[watch]\nleave_after=2\nreturn_after=2\nstale_minutes=1\n"}});
    const time_t t0 = time(nullptr);
    // 倉庫 is outside before the program starts; 事務所 inside.
    WriteLines(app, {{"倉庫", t0, 30.0, 50.0}, {"事務所", t0, 23.0, 50.0}});
    ASSERT_TRUE(app.Start());
    e2e::Window dialog;
    ASSERT_TRUE(app.FindDialog(&dialog)) << "the dialog chooses the set";
    e2e::Sleep(1500);
    app.Focus();
    EXPECT_EQ(MarkPixels(app.Screenshot(), 0), 0) << "one outside reading is not yet out";
    EXPECT_FALSE(app.Exists("log/excursions.csv"));

    // Second reading: 倉庫 has left (start), and 新館 appears outside.
    WriteLines(app, {{"倉庫", t0 + 5, 30.0, 50.0}, {"事務所", t0 + 5, 23.0, 50.0}, {"新館", t0 + 5, 31.0, 50.0}});
    const std::string store = U8(u8"倉庫"), office = U8(u8"事務所"), annex = U8(u8"新館");
    const std::string set = U8(u8"快適域");
    ASSERT_TRUE(WaitForLines(app, {"," + store + ",left," + set + ",30.00,"})) << app.ReadFile("log/excursions.csv");
    EXPECT_EQ(CountLog(app, {"," + store + ",left,", LogTime(t0)}), 1) << "the run began with the reading at start";
    EXPECT_EQ(CountLog(app, {"," + annex + ",left,"}), 0) << "one reading of a new site is not yet out";
    WriteLines(app, {{"倉庫", t0 + 10, 30.0, 50.0}, {"新館", t0 + 10, 31.0, 50.0}});
    ASSERT_TRUE(WaitForLines(app, {"," + annex + ",left," + set + ",31.00,", LogTime(t0 + 5)}))
        << app.ReadFile("log/excursions.csv");
    e2e::Sleep(300);
    Image shot = app.Screenshot();
    EXPECT_GE(MarkPixels(shot, 0), 140) << "倉庫 marked";
    EXPECT_EQ(MarkPixels(shot, 1), 0) << "事務所 still fresh and inside";
    EXPECT_GE(MarkPixels(shot, 2), 140) << "新館 marked";

    // 事務所 falls silent: its line stays in the file with its old time while
    // the others' lines are new; no data a minute after its last new reading.
    // The versions are stamped after t0 + 10, the last one read: the first of
    // them must not carry t0 + 5, the time of 事務所's kept line (see NextStamp).
    time_t last = t0 + 10;
    bool silent = false;
    for (long long until = e2e::NowMs() + 90000; !silent && e2e::NowMs() < until;) {
        const time_t now = NextStamp(&last);
        WriteLines(app, {{"倉庫", now, 30.0, 50.0}, {"事務所", t0 + 5, 23.0, 50.0}, {"新館", now, 31.0, 50.0}});
        for (int i = 0; i < 20 && !silent; ++i, e2e::Sleep(100)) silent = CountLog(app, {"," + office + ",nodata,"}) > 0;
    }
    ASSERT_TRUE(silent) << app.ReadFile("log/excursions.csv");
    EXPECT_EQ(CountLog(app, {",nodata,"}), 1) << "the others kept reporting";
    EXPECT_EQ(CountLog(app, {"," + office + ",nodata,", LogTime(t0 + 5 + 60)}), 1)
        << "no data from its last reading's time plus stale_minutes";
    // It comes back outside: "data", then after the second reading "left".
    const time_t t1 = NextStamp(&last);
    WriteLines(app, {{"倉庫", t1, 30.0, 50.0}, {"新館", t1, 31.0, 50.0}, {"事務所", t1, 35.0, 50.0}});
    ASSERT_TRUE(WaitForLines(app, {"," + office + ",data," + set + ",35.00,"})) << app.ReadFile("log/excursions.csv");
    e2e::Sleep(1500);
    EXPECT_EQ(CountLog(app, {"," + office + ",left,"}), 0) << "one reading after no data is not yet out";
    WriteLines(app, {{"倉庫", t1 + 5, 30.0, 50.0}, {"新館", t1 + 5, 31.0, 50.0}, {"事務所", t1 + 5, 35.0, 50.0}});
    ASSERT_TRUE(WaitForLines(app, {"," + office + ",left," + set + ",35.00,", LogTime(t1)}))
        << app.ReadFile("log/excursions.csv");
    e2e::Sleep(300);
    EXPECT_GE(MarkPixels(app.Screenshot(), 1), 140) << "事務所 marked";
    EXPECT_EQ(app.Quit(), 0);

    // Notified: every left, the nodata and the data, in one notification per snapshot.
    const std::vector<CReceivedNote> notes = bus.Received(5, 10000);
    std::string all;
    for (const CReceivedNote& n : notes) all += n.Summary + "\n" + n.Body + "\n";
    EXPECT_NE(all.find(store + U8(u8" が ") + set + U8(u8" を外れました")), std::string::npos) << all;
    EXPECT_NE(all.find(annex + U8(u8" が ") + set + U8(u8" を外れました")), std::string::npos) << all;
    EXPECT_NE(all.find(office + U8(u8" のデータが途絶えました")), std::string::npos) << all;
    // 事務所 leads the notification of the sites back, or is counted in it.
    EXPECT_NE(all.find(U8(u8"のデータが戻りました")), std::string::npos) << all;
    EXPECT_NE(all.find(office + U8(u8" が ") + set + U8(u8" を外れました")), std::string::npos) << all;
}

// Readings stamped an hour ago are logged with their own times and the time
// between them, and are not "no data" for being old: staleness runs on the
// chart's clock from the newest new reading.
TEST(WatchE2E, AReadingAnHourOldIsLoggedWithItsOwnTime) {
    REQUIRE_DISPLAY();
    App app(std::map<std::string, std::string>{
        {"region/region.txt", "快適域 20,40,26,65,0,0,0,0,160,0\n"},
        {"system/config.ini",
         "[dialog]\nregion_type=1\nauto_interval=0\n[watch]\nleave_after=2\nreturn_after=2\nnotify=0\n"}});
    const time_t a = time(nullptr) - 3720;
    WriteLines(app, {{"倉庫", a, 23.0, 50.0}});
    ASSERT_TRUE(app.Start());
    e2e::Window dialog;
    ASSERT_TRUE(app.FindDialog(&dialog));
    const std::string store = U8(u8"倉庫");
    const double temps[] = {30.0, 30.0, 23.0, 23.0};
    for (int k = 1; k <= 4; ++k) {
        e2e::Sleep(1500);
        WriteLines(app, {{"倉庫", a + 60 * k, temps[k - 1], 50.0}});
    }
    ASSERT_TRUE(WaitForLines(app, {"," + store + ",returned,"})) << app.ReadFile("log/excursions.csv");
    const std::string log = app.ReadFile("log/excursions.csv");
    const size_t left = log.find(LogTime(a + 60) + "," + store + ",left,");
    const size_t back = log.find(LogTime(a + 180) + "," + store + ",returned,");
    ASSERT_NE(left, std::string::npos) << log;
    ASSERT_NE(back, std::string::npos) << log;
    EXPECT_EQ(log.substr(log.find('\n', left) - 3, 3), ",60") << "a minute between the readings";
    EXPECT_EQ(log.substr(log.find('\n', back) - 4, 4), ",120");
    EXPECT_EQ(log.find(",nodata,"), std::string::npos) << "old readings are not silence";
    EXPECT_EQ(app.Quit(), 0);
}

// A notification service that never answers (a hung desktop daemon) costs
// the notifications, never the record: each change's line is on disk within
// a second of the read that found it (the file is read once a second), and
// Escape ends the program within a second.
TEST(WatchE2E, AStalledNotificationServiceNeitherDelaysTheLogNorTheQuit) {
    REQUIRE_DISPLAY();
    CNotificationBus bus;
    ASSERT_TRUE(bus.Start(true, 15000, true)) << "dbus-run-session with the stalled test service";
    bus.Use();
    App app(std::map<std::string, std::string>{
        {"region/region.txt", "快適域 20,40,26,65,0,0,0,0,160,0\n"},
        {"system/config.ini", "[dialog]\nregion_type=1\nauto_interval=0\n[watch]\nleave_after=1\nreturn_after=1\n"}});
    const time_t t0 = time(nullptr);
    WriteLines(app, {{"倉庫", t0, 23.0, 50.0}});
    ASSERT_TRUE(app.Start());
    e2e::Window dialog;
    ASSERT_TRUE(app.FindDialog(&dialog));
    e2e::Sleep(1500);
    const std::string store = U8(u8"倉庫");
    for (int k = 1; k <= 4; ++k) {
        const bool out = k % 2 == 1;
        WriteLines(app, {{"倉庫", t0 + k, out ? 30.0 : 23.0, 50.0}});
        const long long written = e2e::NowMs();
        ASSERT_TRUE(WaitForLines(app, {"," + store + (out ? ",left," : ",returned,")}, (k + 1) / 2, 10000))
            << "change " << k << "\n" << app.ReadFile("log/excursions.csv");
        EXPECT_LE(e2e::NowMs() - written, 2000) << "change " << k << ": at most the re-read second and one more";
    }
    EXPECT_GE(bus.Received(1, 5000).size(), 1u) << "the service was asked (and never answered)";
    app.Focus();
    const long long pressed = e2e::NowMs();
    app.KeyDown("Escape");
    const int status = app.WaitExit(10000);
    const long long took = e2e::NowMs() - pressed;
    app.KeyUp("Escape");
    EXPECT_EQ(status, 0);
    EXPECT_LE(took, 1000) << "Escape waited for the bus";
}

// At 800 x 600 with the trend panel shown, the W table of 40 sites ends above
// the panel with its last line counting what did not fit; with the pointer
// over the panel or the table there is no crosshair (nor read-out) for the
// chart hidden beneath.
TEST(WatchE2E, TheWTableStopsAboveTheTrendPanelAndNeitherReportsTheChartBeneath) {
    REQUIRE_DISPLAY();
    App app(std::map<std::string, std::string>{
        {"region/region.txt", "快適域 20,40,26,65,0,0,0,0,160,0\n"},
        {"system/config.ini", "[dialog]\nregion_type=1\nauto_interval=0\n[watch]\nnotify=0\n"}});
    const time_t t0 = time(nullptr);
    auto write = [&](time_t t) {
        std::vector<CLine> lines;
        static std::vector<std::string> names;
        names.clear();
        for (int i = 0; i < 40; ++i) names.push_back("S" + std::to_string(100 + i));
        for (int i = 0; i < 40; ++i) lines.push_back({names[static_cast<size_t>(i)].c_str(), t, 21.0 + 0.1 * i, 50.0});
        WriteLines(app, lines);
    };
    write(t0);
    ASSERT_TRUE(app.Start());
    e2e::Window dialog;
    ASSERT_TRUE(app.FindDialog(&dialog));
    e2e::Sleep(1500);
    write(t0 + 5);
    e2e::Sleep(1500);
    app.Focus();
    app.MouseMove(300, 300);
    bool ok = false;
    app.WaitForCrosshair(300, 300, &ok);
    ASSERT_TRUE(ok) << "the crosshair over the chart";
    app.Key("w");
    app.Key("t");
    e2e::Sleep(800);
    const Image shot = app.Screenshot();
    ASSERT_EQ(shot.Height, 600);
    const int panelTop = 600 - 600 / 4;
    const Rgb edge{120, 120, 120};
    int bottom = -1;
    for (int y = 8; y < shot.Height; ++y)
        if (shot.Count(791, y, 792, y + 1, edge, 0) == 1) bottom = y;
    EXPECT_GT(bottom, panelTop - 60) << "the table uses the room above the panel";
    EXPECT_LT(bottom, panelTop) << "the table ends above the trend panel";
    // The last line, grey "ほか N 地点", just above the table's bottom edge.
    EXPECT_GT(shot.Count(400, bottom - 21, 790, bottom - 1, Rgb{90, 90, 90}, 8), 10) << "the rows left out are counted";

    for (auto [x, y, what] : {std::tuple{300, panelTop + 60, "the trend panel"}, std::tuple{700, 100, "the W table"}}) {
        app.MouseMove(x, y);
        e2e::Sleep(400);
        app.WaitForCrosshair(x, y, &ok, 1500);
        EXPECT_FALSE(ok) << "a crosshair over " << what;
    }
    app.MouseMove(300, 300);
    app.WaitForCrosshair(300, 300, &ok);
    EXPECT_TRUE(ok) << "the crosshair again over the chart";
    EXPECT_EQ(app.Quit(), 0);
}
