// The watch's judgement on the real state: outlines drawn on RegionScreen and
// read back, snapshots built through AddPlot, the excursion log read from disk.
//
// Cases: the outline's edge pixels in each dew-point mode · debounce sequences
// · no data and data again · hidden sites and solo points · set switches · the
// share inside and the worst excursion · the archive seam · the [watch] keys
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>

#include "tests/watch/helpers.h"

using namespace watch_test;

namespace {

using WatchTest = DrawTest;

// A watch of our own, its log in the scratch folder.
CWatch* Watch(int leaveAfter = 2, int returnAfter = 2, int staleMinutes = 10) {
    CWatchSettings s;
    s.LeaveAfter = leaveAfter;
    s.ReturnAfter = returnAfter;
    s.StaleMinutes = staleMinutes;
    s.Notify = 0;
    return NewWatch(s);
}

// ---- Edge pixels ------------------------------------------------------------------------

// One pixel next to a line of the outline as drawn, and whether it lies inside.
struct CEdgeCase {
    int X, Y;
    bool Inside;
    const char* Where;
};

// Pixels of a layer column / row that are drawn on (any alpha).
bool Drawn(const CPixels& p, int x, int y) { return (p.At(x, y) >> 24) != 0; }

// Reads the outline as drawn and returns, for every column between the sides
// where both edges are drawn apart, the pixel above and below each edge's
// line, and for the middle row the pixels beside each side's line.
std::vector<CEdgeCase> EdgeCasesFromPixels(const CWarningRegion& r, int width) {
    KitSetDrawTarget(pMain->RegionScreen);
    KitClearDrawTarget();
    DrawRegion(r.DewPointMode, KitColor(255, 0, 0), width, r.TempMin, r.RhMin, r.TempMax, r.RhMax,
               r.DewPointMin, r.DewPointMax);
    const int left = static_cast<int>(ChartXFromTemp(r.TempMin));
    const int right = static_cast<int>(ChartXFromTemp(r.TempMax));
    const CPixels p(pMain->RegionScreen, 0, 0, CHART_WIDTH, CHART_HEIGHT);
    std::vector<CEdgeCase> cases;
    for (int x = left + 4; x <= right - 6; ++x) {
        int y = 1;
        while (y < CHART_HEIGHT - 1 && !Drawn(p, x, y)) ++y;
        const int upperTop = y;
        while (y < CHART_HEIGHT - 1 && Drawn(p, x, y)) ++y;
        const int upperBottom = y - 1;
        while (y < CHART_HEIGHT - 1 && !Drawn(p, x, y)) ++y;
        if (y >= CHART_HEIGHT - 1) continue;  // the edges' lines touch here
        const int lowerTop = y;
        int bottom = CHART_HEIGHT - 2;
        while (bottom > lowerTop && !Drawn(p, x, bottom)) --bottom;
        cases.push_back({x, upperTop - 1, false, "above the upper edge"});
        cases.push_back({x, upperBottom + 1, true, "below the upper edge"});
        cases.push_back({x, lowerTop - 1, true, "above the lower edge"});
        cases.push_back({x, bottom + 1, false, "below the lower edge"});
    }
    // The sides, halfway between the edges at each side.
    for (int side = 0; side < 2; ++side) {
        const int sx = side == 0 ? left : right;
        const int probe = side == 0 ? left + 8 : right - 8;
        int top = 1;
        while (top < CHART_HEIGHT - 1 && !Drawn(p, probe, top)) ++top;
        int bottom = CHART_HEIGHT - 2;
        while (bottom > top && !Drawn(p, probe, bottom)) --bottom;
        const int y = (top + bottom) / 2;
        int a = sx, b = sx;
        while (a > 0 && Drawn(p, a - 1, y)) --a;
        while (b < CHART_WIDTH - 1 && Drawn(p, b + 1, y)) ++b;
        cases.push_back(
            {a - 1, y, side == 1, side == 0 ? "left of the left side" : "left of the right side"});
        cases.push_back(
            {b + 1, y, side == 0, side == 0 ? "right of the left side" : "right of the right side"});
    }
    KitSetDrawTarget(KIT_BACK_BUFFER);
    return cases;
}

// The region of a one-line region file.
CWarningRegion RegionOf(const char* line) {
    LoadRegions(line);
    return *pMain->pWarningRegion->pNext;
}

// A point placed on chart pixel (x, y), as the server read places readings.
void AddPointAt(CPlotManage* m, const char* name, int x, int y) {
    const double t = TempFromChartX(x + 0.5);
    const double humidity = HumidityFromChartY(y + 0.5);
    const double rh = 100.0 * VaporPressureFromHumidityRatio(humidity) / VaporPressure(t, 100.0);
    AddPlot(name, t, rh, humidity, m);
}

}  // namespace

// For every dew-point mode and line width: one pixel inside and one outside
// each line the outline draws, read back from RegionScreen. The spans the
// watch uses agree on every column; a sample of each kind goes through the
// whole watch as readings of a snapshot.
TEST_F(WatchTest, EdgePixelsOfEachDewPointModeAreJudgedAsTheOutlineIsDrawn) {
    struct {
        const char* Line;
        const char* What;
    } regions[] = {
        {"m0 20,40,26,65,0,0,0,0,160,0", "mode 0: humidity bounds only"},
        {"m1 10,30,30,80,1,5,15,0,0,255", "mode 1: the upper dew point caps the upper edge"},
        {"m2 10,30,30,80,2,5,15,0,0,255", "mode 2: the lower dew point floors the lower edge"},
        {"m3 18,0,27,60,3,-9,15,0,90,220", "mode 3: both dew points (the data-centre set)"},
    };
    for (const auto& region : regions) {
        const CWarningRegion r = RegionOf(region.Line);
        CRegionSpans spans;
        MakeRegionSpans(r, &spans);
        for (int width : {1, 2, 4}) {
            SCOPED_TRACE(std::string(region.What) + ", width " + std::to_string(width));
            const std::vector<CEdgeCase> cases = EdgeCasesFromPixels(r, width);
            ASSERT_GT(cases.size(), 200u);
            int wrong = 0;
            for (const CEdgeCase& c : cases) {
                if (RegionSpansContain(spans, c.X, c.Y) == c.Inside) continue;
                if (++wrong <= 5)
                    ADD_FAILURE() << "(" << c.X << ", " << c.Y << ") " << c.Where << " judged "
                                  << (c.Inside ? "outside" : "inside");
            }
            EXPECT_EQ(wrong, 0);

            // A sample through the watch: the middle column's four, the sides' four.
            CWatch* w = Watch(1, 1);
            WatchChooseRegionSet(w, r.Name, T0);
            CPlotManage* m = NewPlotManage("2027/01/15", "10:00:00");
            std::vector<CEdgeCase> sample(cases.begin() + static_cast<long>(cases.size() / 8 * 4),
                                          cases.begin() + static_cast<long>(cases.size() / 8 * 4) + 4);
            sample.insert(sample.end(), cases.end() - 4, cases.end());
            for (size_t i = 0; i < sample.size(); ++i)
                AddPointAt(m, ("p" + std::to_string(i)).c_str(), sample[i].X, sample[i].Y);
            AppendPlotManage(m);
            WatchTakeSnapshot(w, m, T0);
            for (size_t i = 0; i < sample.size(); ++i) {
                const std::string name = "p" + std::to_string(i);
                const CWatchSite* s = FindWatchSite(w, name.c_str());
                ASSERT_NE(s, nullptr);
                ASSERT_EQ(s->X, sample[i].X);
                ASSERT_EQ(s->Y, sample[i].Y);
                EXPECT_EQ(s->Status, sample[i].Inside ? WATCH_IN : WATCH_OUT)
                    << name << " at (" << s->X << ", " << s->Y << ") " << sample[i].Where;
            }
            DeleteWatch(w);
            ClearPlots();
        }
    }
}

// ---- Debounce --------------------------------------------------------------------------------

// Readings one minute apart, I inside 快適域 and O outside; the status after
// each ('?' while the first readings are not yet enough to decide) and the
// lines logged (the reading each line names, its duration). A site's first
// readings go through the same counts as any later ones.
TEST_F(WatchTest, DebounceSequences) {
    UseUtc();
    LoadStandardSets();
    struct CLine {
        const char* Event;
        int Step;      // the reading the new state began with
        int Duration;  // s
    };
    struct {
        int Leave, Return;
        const char* Readings;
        const char* Statuses;
        std::vector<CLine> Lines;
    } cases[] = {
        {2, 2, "IOIOOIOII", "????OOOOI", {{"left", 3, 180}, {"returned", 7, 240}}},
        {1, 1, "IOIO", "IOIO", {{"left", 1, 60}, {"returned", 2, 60}, {"left", 3, 60}}},
        {3, 1, "IOOIOOOI", "IIIIIIOI", {{"left", 4, 240}, {"returned", 7, 180}}},
        {2, 3, "OOIIOII", "?OOOOOO", {{"left", 0, 0}}},
        {2, 2, "OIIOOI", "??IIOO", {{"left", 3, 120}}},
        {1, 2, "OIIO", "OOIO", {{"left", 0, 0}, {"returned", 1, 60}, {"left", 3, 120}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("leave ") + std::to_string(c.Leave) + ", return " +
                     std::to_string(c.Return) + ", readings " + c.Readings);
        std::filesystem::remove_all("log");
        CWatch* w = Watch(c.Leave, c.Return);
        WatchChooseRegionSet(w, "快適域", T0);
        std::string statuses;
        for (int k = 0; c.Readings[k] != 0; ++k) {
            const bool in = c.Readings[k] == 'I';
            Feed(w, T0 + 60 * k, {{"A", in ? 23.0 : 30.0, 50.0}});
            statuses += StatusOf(w, "A") == WATCH_IN ? 'I' : StatusOf(w, "A") == WATCH_OUT ? 'O' : '?';
        }
        EXPECT_EQ(statuses, c.Statuses);
        ASSERT_TRUE(WatchFlush(w, 5000));
        DeleteWatch(w);
        const std::vector<std::string> lines = LogLines();
        ASSERT_EQ(lines.size(), c.Lines.empty() ? 0u : c.Lines.size() + 1);
        for (size_t i = 0; i < c.Lines.size(); ++i) {
            const CLine& l = c.Lines[i];
            char time[32];
            std::snprintf(time, sizeof time, "2027-01-15 08:%02d:00", l.Step);
            const bool in = c.Readings[l.Step] == 'I';
            const std::string expected = std::string(time) + ",A," + l.Event + "," + U8(u8"快適域") + "," +
                                         (in ? "23.00" : "30.00") + ",50.00,";
            EXPECT_EQ(lines[i + 1].substr(0, expected.size()), expected);
            EXPECT_EQ(lines[i + 1].substr(lines[i + 1].rfind(',') + 1), std::to_string(l.Duration));
        }
        ClearPlots();
    }
}

// ---- No data -----------------------------------------------------------------------------------

// A site that stops reporting has no data StaleMinutes after its last
// reading, whether other sites keep reporting or no snapshot comes at all,
// judged or not; its next reading logs "data" and starts a new run that the
// same counts decide.
TEST_F(WatchTest, SitesWithoutReadingsHaveNoDataUntilTheyReportAgain) {
    UseUtc();
    LoadStandardSets();
    CWatch* w = Watch(2, 2, 10);
    WatchChooseRegionSet(w, "快適域", T0);
    Feed(w, T0, {{"A", 23, 50}, {"B", 23, 50}});
    Feed(w, T0 + 300, {{"A", 23, 50}});
    WatchTick(w, T0 + 599);
    EXPECT_EQ(StatusOf(w, "B"), WATCH_UNJUDGED) << "one reading is not yet a judgement";
    EXPECT_EQ(w->Marked, 0);
    WatchTick(w, T0 + 600);
    EXPECT_EQ(StatusOf(w, "B"), WATCH_NO_DATA);
    EXPECT_EQ(StatusOf(w, "A"), WATCH_IN);
    EXPECT_EQ(FindWatchSite(w, "B")->Since, T0 + 600);
    EXPECT_EQ(w->Marked, 1);
    WatchTick(w, T0 + 899);
    EXPECT_EQ(StatusOf(w, "A"), WATCH_IN);
    WatchTick(w, T0 + 900);  // no snapshot at all since T0 + 300
    EXPECT_EQ(StatusOf(w, "A"), WATCH_NO_DATA);
    EXPECT_EQ(w->Marked, 2);

    // B is back, outside: one reading is not yet out (no mark, no "left").
    Feed(w, T0 + 1000, {{"B", 30, 50}});
    EXPECT_EQ(StatusOf(w, "B"), WATCH_UNJUDGED);
    EXPECT_EQ(FindWatchSite(w, "B")->Since, T0 + 1000);
    EXPECT_EQ(w->Marked, 1);
    WatchTick(w, T0 + 1000);
    EXPECT_EQ(StatusOf(w, "A"), WATCH_NO_DATA);

    ASSERT_TRUE(WatchFlush(w, 5000));
    DeleteWatch(w);
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 4u);
    const std::string set = U8(u8"快適域");
    const std::string expected[] = {"2027-01-15 08:10:00,B,nodata," + set + ",23.00,50.00,",
                                    "2027-01-15 08:15:00,A,nodata," + set + ",23.00,50.00,",
                                    "2027-01-15 08:16:40,B,data," + set + ",30.00,50.00,"};
    const char* durations[] = {",600", ",900", ",400"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i + 1].substr(0, expected[i].size()), expected[i]);
        EXPECT_EQ(lines[i + 1].substr(lines[i + 1].rfind(',')), durations[i]);
    }
}

// A line without values ("nan,nan": the fetcher's word that a site has no
// current reading) is no reading, live or archived: it neither freshens the
// site, nor is judged outside (with leave_after=1 one outside reading would
// be "left" at once), nor brings a site back from no data; the log holds the
// site's "nodata" counted from its last real reading and nothing else.
TEST_F(WatchTest, ALineWithoutValuesIsNoReading) {
    UseUtc();
    LoadStandardSets();
    const double none = std::nan("");
    CWatch* w = Watch(1, 1, 10);
    WatchChooseRegionSet(w, "快適域", T0);
    Feed(w, T0, {{"A", 23, 50}, {"B", 23, 50}});
    ASSERT_EQ(StatusOf(w, "A"), WATCH_IN);
    Feed(w, T0 + 300, {{"A", none, none}, {"B", 23, 50}, {"C", none, none}});
    EXPECT_EQ(StatusOf(w, "A"), WATCH_IN);
    EXPECT_EQ(FindWatchSite(w, "A")->LastSeen, T0) << "the reading kept is the last real one";
    EXPECT_EQ(FindWatchSite(w, "A")->FreshAt, T0) << "its freshness runs on from it";
    EXPECT_NE(StatusOf(w, "C"), WATCH_OUT);
    WatchTick(w, T0 + 599);
    EXPECT_EQ(StatusOf(w, "A"), WATCH_IN);
    WatchTick(w, T0 + 600);
    EXPECT_EQ(StatusOf(w, "A"), WATCH_NO_DATA) << "silent since T0, whatever the line at T0 + 300 said";
    EXPECT_EQ(StatusOf(w, "B"), WATCH_IN);
    Feed(w, T0 + 700, {{"A", none, none}, {"B", 23, 50}});
    EXPECT_EQ(StatusOf(w, "A"), WATCH_NO_DATA) << "no data stays no data";
    // A real reading, one of the same name besides a line without values, brings it back.
    Feed(w, T0 + 800, {{"A", 24, 50}, {"A", none, none}});
    EXPECT_EQ(StatusOf(w, "A"), WATCH_IN);
    EXPECT_EQ(FindWatchSite(w, "A")->LastSeen, T0 + 800);

    // The rule alone: such a reading changes nothing.
    CWatchJudgement j;
    CWatchTransition t[2];
    CWatchSettings settings;
    settings.LeaveAfter = settings.ReturnAfter = 1;
    EXPECT_EQ(WatchJudgeReading(&j, settings, {T0, 23.0f, static_cast<float>(none), 0.01f, 0}, t), -1);
    EXPECT_EQ(WatchJudgeReading(&j, settings, {T0, static_cast<float>(none), 50.0f, 0.01f, 0}, t), -1);
    EXPECT_EQ(j.LastSeen, 0);
    EXPECT_EQ(j.Status, WATCH_UNJUDGED);

    // Archived: a stored line without values after an inside reading seeds nothing.
    const CWatchReading archive[] = {{T0 + 400, 23.0, 50.0}, {T0 + 500, none, none}};
    WatchSeedSite(w, "D", archive, 2, T0 + 800);
    const CWatchSite* d = FindWatchSite(w, "D");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Status, WATCH_IN);
    EXPECT_EQ(d->LastSeen, T0 + 400);
    WatchTick(w, T0 + 999);
    EXPECT_EQ(d->Status, WATCH_IN);
    WatchTick(w, T0 + 1000);
    EXPECT_EQ(d->Status, WATCH_NO_DATA) << "silent since its last real reading";

    // With the file's lines: a reading keeps its own line's time, not that of a later line
    // of its name without values.
    std::vector<CRecordFields> records(2);
    for (CRecordFields& f : records) {
        std::strcpy(f.Name, "E");
        std::strcpy(f.Date, "2027/01/15");
    }
    std::strcpy(records[0].Time, "08:18:20");
    records[0].Temp = 23;
    records[0].RH = 50;
    std::strcpy(records[1].Time, "08:18:30");
    records[1].Temp = records[1].RH = none;
    WatchTakeSnapshot(w, MakeSnapshot({{"E", 23, 50}, {"E", none, none}}), T0 + 1200, &records);
    ASSERT_NE(FindWatchSite(w, "E"), nullptr);
    EXPECT_EQ(FindWatchSite(w, "E")->LastSeen, T0 + 1100);

    ASSERT_TRUE(WatchFlush(w, 5000));
    DeleteWatch(w);
    const std::vector<std::string> lines = LogLines();
    const std::string set = U8(u8"快適域");
    const std::vector<std::string> expected = {
        LOG_HEADER,
        "2027-01-15 08:10:00,A,nodata," + set + ",23.00,50.00,",
        "2027-01-15 08:13:20,A,data," + set + ",24.00,50.00,",
        "2027-01-15 08:16:40,D,nodata," + set + ",23.00,50.00,",
    };
    ASSERT_EQ(lines.size(), expected.size()) << ::ReadFile("log/excursions.csv");
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].substr(0, expected[i].size()), expected[i]);
}

// ---- Hidden sites and solo points ---------------------------------------------------------------

TEST_F(WatchTest, HiddenSitesAreWatchedAndSoloPointsAreNoSites) {
    LoadStandardSets();
    CWatch* w = Watch(1, 1);
    WatchChooseRegionSet(w, "快適域", T0);
    Feed(w, T0, {{"A", 23, 50}, {"H", 23, 50}});
    CPlotNameColor* hidden = PlotNameColorAt(FindPlotNamePlace("H"));
    ASSERT_NE(hidden, nullptr);
    hidden->Shown = 0;
    CPlotManage* m = MakeSnapshot({{"A", 23, 50}, {"H", 31, 50}});
    AddPlot("", 30, 50, HumidityRatio(VaporPressure(30, 50)), m);  // a point without a site
    WatchTakeSnapshot(w, m, T0 + 60);
    PlaceSoloPlot();
    EXPECT_EQ(StatusOf(w, "H"), WATCH_OUT);
    EXPECT_EQ(StatusOf(w, "A"), WATCH_IN);
    EXPECT_EQ(FindWatchSite(w, ""), nullptr);
    EXPECT_EQ(w->Sites.size(), 2u);
    DeleteWatch(w);
}

// ---- Set switches -------------------------------------------------------------------------------

// The first choice logs nothing and the same set again nothing; another set
// is one "watch" line, after which every site starts unjudged with its
// newest reading as the first of its run, so the same counts decide it and
// log its "left" line; "無し" stops the judging.
TEST_F(WatchTest, ASetSwitchJudgesEverySiteAfreshWithOneWatchLine) {
    UseUtc();
    LoadStandardSets();
    CWatch* w = Watch(2, 2);
    WatchChooseRegionSet(w, "快適域", T0);
    Feed(w, T0, {{"A", 24, 50}, {"B", 20, 50}, {"C", 30, 50}});
    Feed(w, T0 + 60, {{"A", 24, 50}, {"B", 20, 50}, {"C", 30, 50}});
    EXPECT_EQ(StatusOf(w, "A"), WATCH_IN);
    EXPECT_EQ(StatusOf(w, "C"), WATCH_OUT);
    WatchChooseRegionSet(w, "快適域", T0 + 90);
    EXPECT_EQ(StatusOf(w, "A"), WATCH_IN);
    EXPECT_EQ(StatusOf(w, "C"), WATCH_OUT);

    WatchChooseRegionSet(w, "収蔵庫", T0 + 120);  // A 24 °C is outside 18..22 °C, B stays inside
    EXPECT_EQ(StatusOf(w, "A"), WATCH_UNJUDGED);
    EXPECT_EQ(StatusOf(w, "B"), WATCH_UNJUDGED);
    EXPECT_EQ(StatusOf(w, "C"), WATCH_UNJUDGED);
    EXPECT_EQ(FindWatchSite(w, "A")->Since, T0 + 60) << "the run began with the newest reading";
    EXPECT_EQ(w->Marked, 0);
    Feed(w, T0 + 180, {{"A", 24, 50}, {"B", 20, 50}, {"C", 30, 50}});
    EXPECT_EQ(StatusOf(w, "A"), WATCH_OUT);
    EXPECT_EQ(StatusOf(w, "B"), WATCH_IN);
    EXPECT_EQ(StatusOf(w, "C"), WATCH_OUT);
    EXPECT_EQ(FindWatchSite(w, "A")->Since, T0 + 60);
    EXPECT_EQ(w->Marked, 2);
    // Debounce goes on from there.
    Feed(w, T0 + 240, {{"A", 21, 50}, {"B", 20, 50}, {"C", 30, 50}});
    EXPECT_EQ(StatusOf(w, "A"), WATCH_OUT);
    Feed(w, T0 + 300, {{"A", 21, 50}, {"B", 20, 50}, {"C", 30, 50}});
    EXPECT_EQ(StatusOf(w, "A"), WATCH_IN);

    WatchChooseRegionSet(w, "無し", T0 + 360);
    EXPECT_EQ(w->Active, 0);
    EXPECT_EQ(StatusOf(w, "A"), WATCH_UNJUDGED);
    EXPECT_EQ(w->Marked, 0);
    Feed(w, T0 + 420, {{"A", 40, 90}});
    Feed(w, T0 + 480, {{"A", 40, 90}});
    EXPECT_EQ(StatusOf(w, "A"), WATCH_UNJUDGED);

    ASSERT_TRUE(WatchFlush(w, 5000));
    DeleteWatch(w);
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], LOG_HEADER);
    const std::string comfort = U8(u8"快適域"), store = U8(u8"収蔵庫");
    const std::string leftC = "2027-01-15 08:00:00,C,left," + comfort + ",30.00,50.00,";
    EXPECT_EQ(lines[1].substr(0, leftC.size()), leftC);
    EXPECT_EQ(lines[2], "2027-01-15 08:02:00,,watch," + store + ",,,,120");
    // One snapshot's lines run from its last line back: C, then A.
    const std::string leftC2 = "2027-01-15 08:01:00,C,left," + store + ",30.00,50.00,";
    const std::string leftA = "2027-01-15 08:01:00,A,left," + store + ",24.00,50.00,";
    EXPECT_EQ(lines[3].substr(0, leftC2.size()), leftC2);
    EXPECT_EQ(lines[4].substr(0, leftA.size()), leftA);
    for (int i : {1, 3, 4}) EXPECT_EQ(lines[i].substr(lines[i].rfind(',')), ",0") << lines[i];
    const std::string returned = "2027-01-15 08:04:00,A,returned," + store + ",21.00,50.00,";
    EXPECT_EQ(lines[5].substr(0, returned.size()), returned);
    EXPECT_EQ(lines[5].substr(lines[5].rfind(',') + 1), "180");
    EXPECT_EQ(lines[6], "2027-01-15 08:06:00,,watch," + U8(u8"無し") + ",,,,240");
}

// ---- Share inside and worst excursion --------------------------------------------------------------

// Each reading stands for the time up to the next (at most StaleMinutes);
// the share covers the last 24 hours, or the time since judging began.
TEST_F(WatchTest, ShareInsideAndWorstExcursionCoverTheLastDay) {
    LoadStandardSets();
    CWatch* w = Watch(2, 2, 10);
    WatchChooseRegionSet(w, "快適域", T0);
    for (int k = 0; k <= 5; ++k) Feed(w, T0 + 300 * k, {{"A", 23, 50}});  // inside 0 .. 1800 s
    Feed(w, T0 + 1800, {{"A", 30, 50}});                                  // 4 °C too warm
    Feed(w, T0 + 2100, {{"A", 31, 70}});                                  // 5 °C, 5 %RH
    Feed(w, T0 + 2400, {{"A", 27, 35}});                                  // 1 °C, 5 %RH
    const CWatchSite* a = FindWatchSite(w, "A");
    EXPECT_NEAR(WatchShareInside(w, *a, T0 + 3000), 1800.0 / 3000.0, 1e-9);
    float c = 0, rh = 0;
    WatchWorstExcursion(w, *a, T0 + 3000, &c, &rh);
    EXPECT_NEAR(c, 5.0, 1e-4);
    EXPECT_NEAR(rh, 5.0, 1e-4);
    // A gap longer than StaleMinutes counts only StaleMinutes for the reading before it.
    Feed(w, T0 + 2700, {{"B", 23, 50}});
    Feed(w, T0 + 4500, {{"B", 23, 50}});
    EXPECT_NEAR(WatchShareInside(w, *FindWatchSite(w, "B"), T0 + 4500), 600.0 / 1800.0, 1e-9);

    // Six hours outside, then a day inside: the excursion ages out of the window.
    CWatch* day = Watch(1, 1, 10);
    WatchChooseRegionSet(day, "快適域", T0);
    auto feedHours = [day](int fromK, int toK) {
        for (int k = fromK; k <= toK; ++k) Feed(day, T0 + 600 * k, {{"D", k < 36 ? 35.0 : 23.0, 50.0}});
    };
    feedHours(0, 72);  // 12 hours: 6 outside (9 °C too warm), 6 inside
    const CWatchSite* d = FindWatchSite(day, "D");
    EXPECT_NEAR(WatchShareInside(day, *d, T0 + 12 * 3600), 0.5, 1e-9);
    WatchWorstExcursion(day, *d, T0 + 12 * 3600, &c, &rh);
    EXPECT_NEAR(c, 9.0, 1e-4);
    feedHours(73, 180);  // up to 30 hours
    const int64_t end = T0 + 30 * 3600;
    EXPECT_NEAR(WatchShareInside(day, *d, end), 1.0, 1e-9);
    WatchWorstExcursion(day, *d, end, &c, &rh);
    EXPECT_EQ(c, 0.0f);
    EXPECT_EQ(rh, 0.0f);
    DeleteWatch(w);
    DeleteWatch(day);
}

// ---- The archive seam ------------------------------------------------------------------------------

// Archived readings before live judging began count like live ones; a site
// seen only in the archive takes its newest archived reading.
TEST_F(WatchTest, ArchivedReadingsSeedTheShareAndTheWorstExcursion) {
    LoadStandardSets();
    CWatch* w = Watch(2, 2, 10);
    std::vector<CWatchReading> archive;
    for (int t = 0; t < 3600; t += 100)
        archive.push_back({T0 + t, t < 1800 ? 23.0 : 31.0, t < 1800 ? 50.0 : 70.0});
    WatchSeedSite(w, "A", archive.data(), static_cast<int>(archive.size()), T0 + 3600);
    EXPECT_EQ(FindWatchSite(w, "A"), nullptr) << "nothing is judged before a set is chosen";

    WatchChooseRegionSet(w, "快適域", T0 + 3600);
    Feed(w, T0 + 3600, {{"A", 23, 50}});
    WatchSeedSite(w, "A", archive.data(), static_cast<int>(archive.size()), T0 + 3600);
    WatchSeedSite(w, "B", archive.data(), static_cast<int>(archive.size()) - 1, T0 + 3600);
    const CWatchSite* a = FindWatchSite(w, "A");
    // The archive's last half hour was outside: the one live reading inside
    // is the first of a return, not yet a return.
    EXPECT_EQ(a->Status, WATCH_OUT);
    EXPECT_EQ(a->Start, T0);
    EXPECT_NEAR(WatchShareInside(w, *a, T0 + 3600), 0.5, 1e-9);
    float c = 0, rh = 0;
    WatchWorstExcursion(w, *a, T0 + 3600, &c, &rh);
    EXPECT_NEAR(c, 5.0, 1e-4);
    EXPECT_NEAR(rh, 5.0, 1e-4);

    const CWatchSite* b = FindWatchSite(w, "B");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Status, WATCH_OUT);
    EXPECT_EQ(b->Since, T0 + 1800);
    EXPECT_EQ(b->LastSeen, T0 + 3400);
    WatchTick(w, T0 + 4000);
    EXPECT_EQ(b->Status, WATCH_NO_DATA);
    DeleteWatch(w);
}

// After a restart the archive's readings seed the share inside: a silent gap
// after an inside reading counts as inside for StaleMinutes at the most, as
// it does live, whether the site is met live first or only in the archive.
TEST_F(WatchTest, ASilentGapInTheArchiveCountsInsideOnlyUpToTheStaleLimit) {
    LoadStandardSets();
    // Inside readings (10-minute stale limit) at 0 and 100 s, then silent
    // until 2000 s, then 2100 s: inside 100 + 600 + 100 s, and after the
    // last one up to 600 s more.
    const std::vector<CWatchReading> archive = {
        {T0, 23, 50}, {T0 + 100, 23, 50}, {T0 + 2000, 23, 50}, {T0 + 2100, 23, 50}};
    struct Case {
        const char* What;
        bool Live;       // a live reading at Now came before the seeding
        int64_t Now;     // s after T0
        double Share;    // inside at Now
    };
    const Case cases[] = {
        // 800 s, 600 s after the last archived reading, then the live one at 3600 s.
        {"met live first", true, 3600, 1400.0 / 3600.0},
        // 800 s, and the 300 s since the last archived reading (not stale yet).
        {"seen only in the archive", false, 2400, 1100.0 / 2400.0},
        // 800 s and the full 600 s after the last reading: no data since.
        {"seen only in the archive, stale since", false, 3600, 1400.0 / 3600.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        CWatch* w = Watch(2, 2, 10);
        WatchChooseRegionSet(w, "快適域", T0);
        if (c.Live) Feed(w, T0 + c.Now, {{"A", 23, 50}});
        WatchSeedSite(w, "A", archive.data(), static_cast<int>(archive.size()), T0 + c.Now);
        WatchTick(w, T0 + c.Now);
        const CWatchSite* a = FindWatchSite(w, "A");
        ASSERT_NE(a, nullptr);
        EXPECT_NEAR(WatchShareInside(w, *a, T0 + c.Now), c.Share, 1e-9);
        DeleteWatch(w);
    }
}

// One replay of archived readings, as the W table's seeding and the report
// add it up: the readings it passes over, the stretches inside (cut by the
// end it is given), the silences it decides and the status after each step.
TEST_F(WatchTest, AReplayJudgesEachReadingOnceAndSaysItsStretchesAndSilences) {
    LoadStandardSets();
    CWatch* w = Watch(2, 2, 10);
    WatchChooseRegionSet(w, "快適域", T0);
    const double nan = std::nan("");
    // 0 and 60 s inside; two readings at 120 s (the last, outside, counts);
    // an older one; one without values; 180 s outside (out since 120 s);
    // silent until 1500 s (no data at 780 s); 1500 and 1560 s inside.
    const std::vector<CWatchReading> readings = {
        {T0, 23, 50},       {T0 + 60, 23, 50},  {T0 + 120, 23, 50}, {T0 + 120, 30, 50}, {T0 + 90, 23, 50},
        {T0 + 150, nan, 50}, {T0 + 180, 23, 70}, {T0 + 1500, 23, 50}, {T0 + 1560, 23, 50},
    };
    struct CStep {
        int64_t Time;  // s after T0
        int Reading, Inside;
        float C, Rh;  // excess
        int Count, Status;
        int64_t Since;  // s after T0
    };
    const CStep steps[] = {
        {0, 1, 1, 0, 0, 0, WATCH_UNJUDGED, 0},
        {60, 1, 1, 0, 0, 0, WATCH_IN, 0},
        {120, 1, 0, 4, 0, 0, WATCH_IN, 0},
        {180, 1, 0, 0, 5, 1, WATCH_OUT, 120},
        {780, 0, 0, 0, 0, 1, WATCH_NO_DATA, 780},  // a silence: LastSeen + 10 minutes
        {1500, 1, 1, 0, 0, 1, WATCH_UNJUDGED, 1500},
        {1560, 1, 1, 0, 0, 1, WATCH_IN, 1500},  // back in: "returned" (out when last judged)
    };
    struct CCase {
        const char* What;
        int64_t End, SilentBy;  // s after T0
        int64_t LastTo;         // the last stretch's end, s after T0
        int LastCut;
        int Silences;  // a silence after the readings
    };
    const CCase cases[] = {
        {"ended a second after the last reading", 1561, 1561, 1561, 1, 0},
        {"ended as the last stretch does", 2160, 2159, 2160, 0, 0},
        {"ended past it, silent by then", 3000, 2160, 2160, 0, 1},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.What);
        CWatchJudgement j;
        CWatchReplay replay;
        WatchReplay(w, &j, readings.data(), static_cast<int>(readings.size()), T0 + c.End, T0 + c.SilentBy,
                    &replay);
        const size_t count = std::size(steps) + static_cast<size_t>(c.Silences);
        ASSERT_EQ(replay.Steps.size(), count);
        for (size_t i = 0; i < std::size(steps); ++i) {
            SCOPED_TRACE(i);
            const CStep& e = steps[i];
            const CWatchReplayStep& a = replay.Steps[i];
            EXPECT_EQ(a.Time, T0 + e.Time);
            EXPECT_EQ(a.Reading, e.Reading);
            EXPECT_EQ(a.Inside, e.Inside);
            EXPECT_NEAR(a.ExcessC, e.C, 1e-4);
            EXPECT_NEAR(a.ExcessRh, e.Rh, 1e-4);
            EXPECT_EQ(a.Count, e.Count);
            EXPECT_EQ(a.Status, e.Status);
            EXPECT_EQ(a.Since, T0 + e.Since);
        }
        EXPECT_EQ(replay.Steps[3].Changes[0].Kind, WATCH_EVENT_LEFT);
        EXPECT_EQ(replay.Steps[6].Changes[0].Kind, WATCH_EVENT_RETURNED);
        if (c.Silences == 1) {
            EXPECT_EQ(replay.Steps.back().Reading, 0);
            EXPECT_EQ(replay.Steps.back().Time, T0 + 2160);
            EXPECT_EQ(j.Status, WATCH_NO_DATA);
        } else {
            EXPECT_EQ(j.Status, WATCH_IN);
        }
        // Inside: 0..60, 60..120 (the next reading counted is at 120), 1500..1560, and the last.
        const std::vector<CWatchStretch> inside = {{T0, T0 + 60, 0},
                                                   {T0 + 60, T0 + 120, 0},
                                                   {T0 + 1500, T0 + 1560, 0},
                                                   {T0 + 1560, T0 + c.LastTo, c.LastCut}};
        ASSERT_EQ(replay.Inside.size(), inside.size());
        for (size_t i = 0; i < inside.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(replay.Inside[i].From, inside[i].From);
            EXPECT_EQ(replay.Inside[i].To, inside[i].To);
            EXPECT_EQ(replay.Inside[i].Cut, inside[i].Cut);
        }
    }
    DeleteWatch(w);
}

// ---- The [watch] keys ----------------------------------------------------------------------------

TEST(WatchSettings, KeysOfSectionWatchAreReadThroughTheProfileAndClamped) {
    struct {
        const char* Ini;  // null: no file
        int Stale, Leave, Return, Notify;
    } cases[] = {
        {nullptr, 10, 2, 2, 1},
        {"[dialog]\nformula=1\n", 10, 2, 2, 1},
        {"[watch]\nstale_minutes=5\nleave_after=3\nreturn_after=4\nnotify=0\n", 5, 3, 4, 0},
        {"[WATCH]\r\n Stale_Minutes = 0\r\nleave_after=-3\r\nreturn_after=1000\r\nnotify=7\r\n", 1, 1, 100,
         1},
        {"[watch]\nstale_minutes=abc\nleave_after=\n", 1, 2, 2, 1},
        {"[dialog]\nstale_minutes=3\n[watch]\nreturn_after=9\n[other]\nleave_after=8\n", 10, 2, 9, 1},
        {"[watch]\nstale_minutes=99999999999\n", 1440, 2, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Ini != nullptr ? c.Ini : "(no file)");
        CScratchDir dir;
        ASSERT_TRUE(dir.Enter("mz_watch_ini", {"system"}));
        if (c.Ini != nullptr) WriteFile("system/config.ini", c.Ini);
        CWatchSettings s;
        LoadWatchSettings(&s);
        EXPECT_EQ(s.StaleMinutes, c.Stale);
        EXPECT_EQ(s.LeaveAfter, c.Leave);
        EXPECT_EQ(s.ReturnAfter, c.Return);
        EXPECT_EQ(s.Notify, c.Notify);
    }
}

// The settings written at exit leave the [watch] section as the user wrote it.
TEST_F(WatchTest, SavingTheDialogSettingsKeepsTheWatchSection) {
    const std::string section = "[watch]\r\nstale_minutes=7 ; short\r\nnotify=0\r\n";
    WriteFile("system/config.ini", "[dialog]\nformula=0\n" + section);
    SaveSettings(pMain);
    EXPECT_NE(ReadFile("system/config.ini").find(section), std::string::npos)
        << ReadFile("system/config.ini");
}

// ---- The rule alone ---------------------------------------------------------------------------------

// The per-site rule driven by plain readings (time, values, inside or not)
// and silences, without the chart or the frame loop, as a report over
// archived readings drives it. Readings 60 s apart: I inside, O outside,
// '-' a silence (no data), '=' the previous reading again (same time).
TEST_F(WatchTest, TheRuleAloneTakesEveryWayIntoAStatusThroughTheCounts) {
    struct {
        int Leave, Return;
        const char* Steps;
        const char* Statuses;  // after each step: ? unjudged, I, O, - no data
        const char* Events;    // the transitions in order: L left, R returned, N nodata, D data
    } cases[] = {
        {2, 2, "OO", "?O", "L"},               // already outside at start
        {2, 2, "OIO", "???", ""},              // never two in a row
        {2, 2, "II", "?I", ""},                // in, silently: never out
        {2, 2, "IIOO-OO", "?IIO-?O", "LNDL"},  // back from no data outside: data, then left after two
        {2, 2, "OO-II", "?O-?I", "LNDR"},      // out when it fell silent, back inside: returned
        {2, 2, "II-II", "?I-?I", "ND"},        // in when it fell silent, back inside: silent
        {1, 1, "I-O", "I-O", "NDL"},           // LeaveAfter 1: data and left from one reading
        {2, 2, "OO=", "?OO", "L"},             // the same reading again counts nothing
    };
    // Inside or not as the watch judges live readings.
    LoadStandardSets();
    CWatch* w = Watch();
    EXPECT_FALSE(WatchReadingInside(w, 23, 50)) << "no set watched yet";
    WatchChooseRegionSet(w, "快適域", T0);
    EXPECT_TRUE(WatchReadingInside(w, 23, 50));
    EXPECT_FALSE(WatchReadingInside(w, 30, 50));
    EXPECT_FALSE(WatchReadingInside(w, 23, 70));
    DeleteWatch(w);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Steps) + " leave " + std::to_string(c.Leave));
        CWatchSettings settings;
        settings.LeaveAfter = c.Leave;
        settings.ReturnAfter = c.Return;
        CWatchJudgement j;
        std::string statuses, events;
        int64_t t = 1800000000;
        for (const char* p = c.Steps; *p != 0; ++p) {
            CWatchTransition out[2];
            int n = 0;
            if (*p == '-') {
                n = WatchJudgeSilence(&j, settings, out);
            } else {
                if (*p != '=') t += 60;
                const bool in = *p == 'I' || (*p == '=' && p[-1] == 'I');
                n = WatchJudgeReading(&j, settings, {t, in ? 23.0f : 30.0f, 50.0f, 0.0f, in ? 1 : 0}, out);
                if (*p == '=') {
                    EXPECT_EQ(n, -1) << "not a new reading";
                }
            }
            for (int i = 0; i < n; ++i) events += "LRND"[out[i].Kind];
            statuses += "?IO-"[j.Status];
        }
        EXPECT_EQ(statuses, c.Statuses);
        EXPECT_EQ(events, c.Events);
    }
}

// ---- Live and restarted ------------------------------------------------------------------

namespace {

// One site's readings a minute apart: 'i' inside 快適域, 'o' outside, '-' none.
struct CLiveCase {
    const char* Name;
    const char* Readings;
};

// "YYYY/MM/DD" and "HH:MM:SS" of a time (UTC, as these tests run).
void StampOf(int64_t t, char (&date)[PLOT_DATE_SIZE], char (&clock)[PLOT_TIME_SIZE]) {
    const time_t tt = static_cast<time_t>(t);
    struct tm u {};
    gmtime_r(&tt, &u);
    std::strftime(date, sizeof date, "%Y/%m/%d", &u);
    std::strftime(clock, sizeof clock, "%H:%M:%S", &u);
}

}  // namespace

// The same readings give the same status since the same time whether the
// watch met them live (snapshots read a few seconds after the readings were
// taken, each line with its own time, not the snapshot's, the clock ticking between them) or a
// restarted program seeds the sites from the archive: the table and the
// marks do not change with a restart.
TEST_F(WatchTest, ALiveWatchAndARestartSeededFromTheArchiveAgreeOnEverySite) {
    UseUtc();
    LoadStandardSets();
    const CLiveCase cases[] = {
        {"out", "ioooooooooooooooooooooooooooooo"},
        {"back", "oooiiiiiiiiiiiiiiiiiiiiiiiiiiii"},
        {"in", "iiiiiiiiiiiiiiiiiiiiiiiiiiiiiii"},
        {"silent", "oo-----------------------------"},
        {"silent then back", "oo---------------iiiiiiiiiiiiii"},
        {"silent then out", "ii---------------oooooooooooooo"},
        {"flapping", "iiiioioioioioioioioioioioioioio"},
        {"new", "----------ooooooooooooooooooooo"},
        {"pending", "iiiiiiiiiiiiiiiiiiiiiiiiiiiiiio"},
        {"one reading", "------------------------------o"},
    };
    constexpr int kReadings = 31;
    constexpr int64_t kLag = 7;  // s between a reading's own time and the chart's read of it
    for (const CLiveCase& c : cases) ASSERT_EQ(std::strlen(c.Readings), size_t{kReadings}) << c.Name;
    CWatch* live = Watch(2, 2, 10);
    WatchChooseRegionSet(live, "快適域", T0);
    std::vector<std::vector<CWatchReading>> archive(std::size(cases));
    int64_t now = T0;
    for (int k = 0; k < kReadings; ++k) {
        const int64_t taken = T0 + 60 * k;
        char date[PLOT_DATE_SIZE], clock[PLOT_TIME_SIZE];
        StampOf(taken, date, clock);
        for (; now < taken + kLag; now += 20) WatchTick(live, now);  // the frames between reads
        now = taken + kLag;
        std::vector<CRecordFields> records;
        CPlotManage* m = NewPlotManage(date, clock);
        for (size_t c = 0; c < std::size(cases); ++c) {
            const char r = cases[c].Readings[k];
            if (r == '-') continue;
            const double t = r == 'i' ? 23.0 : 30.0, rh = 50.0;
            const int64_t own = taken - 3 * static_cast<int64_t>(c);  // each line its own time
            CRecordFields f = {};
            std::snprintf(f.Name, sizeof f.Name, "%s", cases[c].Name);
            StampOf(own, f.Date, f.Time);
            f.Temp = t;
            f.RH = rh;
            records.push_back(f);
            AddPlot(f.Name, t, rh, HumidityRatio(VaporPressure(t, rh)), m);
            archive[c].push_back({own, t, rh});
        }
        AppendPlotManage(m);
        WatchTakeSnapshot(live, m, now, &records);
        WatchTick(live, now);
    }

    // The restart: a new watch, the set chosen, every site seeded from the archive.
    CWatch* restarted = Watch(2, 2, 10);
    WatchChooseRegionSet(restarted, "快適域", now);
    for (size_t c = 0; c < std::size(cases); ++c)
        WatchSeedSite(restarted, cases[c].Name, archive[c].data(), static_cast<int>(archive[c].size()), now);
    WatchTick(restarted, now);

    const int64_t expectedStatus[] = {WATCH_OUT, WATCH_IN,  WATCH_IN, WATCH_NO_DATA, WATCH_IN,
                                      WATCH_OUT, WATCH_IN,  WATCH_OUT, WATCH_IN,     WATCH_UNJUDGED};
    for (size_t c = 0; c < std::size(cases); ++c) {
        const CWatchSite* a = FindWatchSite(live, cases[c].Name);
        const CWatchSite* b = FindWatchSite(restarted, cases[c].Name);
        ASSERT_NE(a, nullptr) << cases[c].Name;
        ASSERT_NE(b, nullptr) << cases[c].Name;
        EXPECT_EQ(a->Status, expectedStatus[c]) << cases[c].Name << " live";
        EXPECT_EQ(b->Status, a->Status) << cases[c].Name << ": restarted and live";
        EXPECT_EQ(b->Since, a->Since) << cases[c].Name << ": since, restarted and live";
        EXPECT_EQ(b->LastSeen, a->LastSeen) << cases[c].Name;
        EXPECT_EQ(b->WasOut, a->WasOut) << cases[c].Name;
    }
    // The times the table shows are the readings' own.
    EXPECT_EQ(FindWatchSite(live, "out")->Since, T0 + 60);
    EXPECT_EQ(FindWatchSite(live, "back")->Since, T0 + 180 - 3);
    EXPECT_EQ(FindWatchSite(live, "silent")->Since, T0 + 60 - 9 + 600);
    EXPECT_EQ(FindWatchSite(live, "new")->Since, T0 + 600 - 21);
    DeleteWatch(restarted);
    DeleteWatch(live);
}

// ---- Line times of a snapshot ------------------------------------------------------------

// Each site's reading takes its own line's time; a site without a line, or
// with a line whose time does not read, takes the chart's. Whether every line
// shares one time (the usual server file, converted once) or not, and whether
// the lines are exactly the snapshot's points or not, 64 sites each.
TEST_F(WatchTest, EverySiteTakesItsOwnLinesTimeOrTheChartsWithoutOne) {
    UseUtc();
    LoadStandardSets();
    constexpr int kSites = 64;
    constexpr int64_t kNow = T0 + 3600;  // the chart's clock at the read
    struct CCase {
        const char* Why;
        int Lines;          // lines for the first this many sites (the points are all kSites)
        int Renamed;        // this line names a site without a point (-1: none)
        bool OwnTimes;      // each line its own time (else all share T0)
        bool BadTime;       // the lines' time does not read
    };
    const CCase cases[] = {
        {"the server read: a line a point, one time", kSites, -1, false, false},
        {"a line a point, each its own time", kSites, -1, true, false},
        {"the last site without a line", kSites - 1, -1, false, false},
        {"as many lines, one naming a site without a point", kSites, 5, false, false},
        {"one time that does not read", kSites, -1, false, true},
        {"no lines", 0, -1, false, false},
    };
    for (const CCase& c : cases) {
        CWatch* w = Watch();
        WatchChooseRegionSet(w, "快適域", T0 - 60);
        CPlotManage* m = NewPlotManage("2027/01/15", "08:00:00");
        std::vector<CRecordFields> records;
        std::vector<int64_t> expected(kSites, kNow);
        for (int s = 0; s < kSites; ++s) {
            CRecordFields f = {};
            std::snprintf(f.Name, sizeof f.Name, "site%02d", s);
            AddPlot(f.Name, 23.0, 50.0, HumidityRatio(VaporPressure(23.0, 50.0)), m);
            if (s >= c.Lines) continue;
            const int64_t own = c.OwnTimes ? T0 - 7 * s : T0;
            StampOf(own, f.Date, f.Time);
            if (c.BadTime) std::snprintf(f.Time, sizeof f.Time, "late");
            if (s == c.Renamed) {
                std::snprintf(f.Name, sizeof f.Name, "gone%02d", s);
            } else if (!c.BadTime) {
                expected[static_cast<size_t>(s)] = own;
            }
            records.push_back(f);
        }
        AppendPlotManage(m);
        WatchTakeSnapshot(w, m, kNow, &records);
        for (int s = 0; s < kSites; ++s) {
            char name[16];
            std::snprintf(name, sizeof name, "site%02d", s);
            const CWatchSite* site = FindWatchSite(w, name);
            ASSERT_NE(site, nullptr) << c.Why << ": " << name;
            EXPECT_EQ(site->LastSeen, expected[static_cast<size_t>(s)]) << c.Why << ": " << name;
        }
        DeleteWatch(w);
    }
}
