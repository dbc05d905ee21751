// The trend panel's cost, headless on the software kit at 1280 x 960.
//
// Sections: the frame with and without the panel · the frame thread's other
// shares (first showing over a long history, another site) · preparing one
// site's 24 hours from the archive · main
//
// Goals: a frame with the panel shown and nothing new costs <= 0.3 ms CPU more
// than the same frame without it; preparing a site's 24 hours from an archive
// of 100 sites x 30 days of 10-second readings (about 26 million rows) takes
// <= 50 ms on the worker.
//
// The big archive is made once, in trend_bench_data/ under the working
// directory, and kept (a marker file says it is complete and how long making
// it took, reported as made_in_s); making it takes minutes. Benchmarks are
// not part of the test suite.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "chart/chart.h"
#include "lockon/lockon.h"
#include "platform/kit.h"
#include "plots/plots.h"
#include "tests/support/archive.h"
#include "tests/support/clock.h"
#include "tests/support/files.h"
#include "tests/support/scenes.h"
#include "tests/support/state.h"
#include "trend/trend.h"

namespace fs = std::filesystem;

namespace {

constexpr int SITES = 100;
constexpr int SNAPSHOTS = 10000;

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) * 1e-6;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// ---- The frame with and without the panel -----------------------------------------------

CScratchDir Scratch;
CTrendPanel* Panel = nullptr;

// The program's state at 1280 x 960 with 100 sites x 10,000 snapshots, the
// pointer resting on the chart (no lock-on target), built once.
void BuildFrameState() {
    if (!Scratch.Enter("mz_trend_bench", {"system", "server_data", "region"})) std::exit(1);
    if (BuildTestState(TEST_PROGRAM, 1280, 960) == nullptr) std::exit(1);
    pMain->Animation = 0;
    pMain->AutoPaint = 1;
    DrawChartBackground();
    AddWanderingHistory(SITES, SNAPSHOTS, 12345);
    RefreshPlotColors();
    RedrawPlotScreen();
}

// The frame loop's pass between reading the messages and presenting.
void RunFrame(bool panel) {
    KitSetDrawTarget(KIT_BACK_BUFFER);
    KitClearDrawTarget();
    ProcessInput();
    UpdateFrame(pMain);
    ComposeFrame(pMain);
    if (panel) {
        UpdateTrendPanel(Panel);
        KitSetDrawTarget(KIT_BACK_BUFFER);
        DrawTrendPanel(Panel);
    }
    DrawCursorReadout();
    static CFrameRate rate;
    if (pMain->ShowFps == 1) DrawFpsLine(pMain, &rate);
}

// Frames without and with the panel, alternating, each timed in CPU time of
// the frame thread; the panel's series is ready and nothing new arrives.
void BM_FrameWithAndWithoutPanel(benchmark::State& state) {
    CTrendSettings settings;
    Panel = NewTrendPanel(settings);
    ShowTrendPanel(Panel, true);
    // Until the worker's series is drawn.
    for (int i = 0; i < 20000; ++i) {
        RunFrame(true);
        const CTrendPicture& p = TrendPanelPicture(Panel);
        if (!p.Loading && !p.Site.empty() && p.Series.Serial == TrendPanelRequests(Panel)) break;
        usleep(500);
    }
    if (TrendPanelPicture(Panel).Loading) state.SkipWithError("the series never came");
    for (int i = 0; i < 30; ++i) RunFrame(i % 2 == 0);
    std::vector<double> without, with;
    for (auto _ : state) {
        KitProcessMessages();
        double t0 = ThreadCpuMs();
        RunFrame(false);
        without.push_back(ThreadCpuMs() - t0);
        t0 = ThreadCpuMs();
        RunFrame(true);
        with.push_back(ThreadCpuMs() - t0);
    }
    state.counters["without_ms"] = Median(without);
    state.counters["with_ms"] = Median(with);
    state.counters["extra_ms"] = Median(with) - Median(without);
    state.counters["points_in_span"] = static_cast<double>(TrendPanelPicture(Panel).Series.Samples.size());
    DeleteTrendPanel(Panel);
    Panel = nullptr;
}
BENCHMARK(BM_FrameWithAndWithoutPanel)->Unit(benchmark::kMillisecond)->Iterations(600);

// ---- The frame thread's other shares ------------------------------------------------------------

// T pressed over 1,000,000 points: the readings in memory are taken over a few
// frames. Reported: the longest UpdateTrendPanel and the frames it took until
// the series was drawn.
void BM_FirstShownOverLongHistory(benchmark::State& state) {
    double longest = 0;
    int frames = 0;
    for (auto _ : state) {
        CTrendSettings settings;
        CTrendPanel* panel = NewTrendPanel(settings);
        ShowTrendPanel(panel, true);
        frames = 0;
        for (int i = 0; i < 20000; ++i) {
            const double t0 = ThreadCpuMs();
            UpdateTrendPanel(panel);
            longest = std::max(longest, ThreadCpuMs() - t0);
            ++frames;
            const CTrendPicture& p = TrendPanelPicture(panel);
            if (!p.Loading && !p.Site.empty() && p.Series.Serial == TrendPanelRequests(panel)) break;
            usleep(200);
        }
        DeleteTrendPanel(panel);
    }
    state.counters["longest_update_ms"] = longest;
    state.counters["frames_until_drawn"] = frames;
}
BENCHMARK(BM_FirstShownOverLongHistory)->Unit(benchmark::kMillisecond)->Iterations(3);

// The pointer on another site's label each time: the frame thread's share is
// the copy of that site's readings and the request (CPU of this thread).
void BM_AnotherSite(benchmark::State& state) {
    CTrendSettings settings;
    CTrendPanel* panel = NewTrendPanel(settings);
    ShowTrendPanel(panel, true);
    for (int i = 0; i < 20000 && TrendPanelRequests(panel) == 0; ++i) UpdateTrendPanel(panel);
    std::vector<double> ms;
    int place = 0;
    for (auto _ : state) {
        place = (place + 37) % SITES;
        pMain->pPlotNameLockOn->pLockOnName = PlotNameColorAt(place);
        const double t0 = ThreadCpuMs();
        UpdateTrendPanel(panel);
        ms.push_back(ThreadCpuMs() - t0);
    }
    pMain->pPlotNameLockOn->pLockOnName = nullptr;
    state.counters["median_ms"] = Median(ms);
    DeleteTrendPanel(panel);
}
BENCHMARK(BM_AnotherSite)->Unit(benchmark::kMillisecond)->Iterations(200);

// ---- Preparing one site's 24 hours from the archive -----------------------------------------------

constexpr int BIG_SITES = 100;
constexpr long long BIG_SNAPSHOTS = 30LL * 8640;  // 30 days of 10-second snapshots

long long May1() {
    long long t = 0;
    HistoryParseStamp("2024/05/01", "00:00:00", &t);
    return t;
}

// The big archive (absolute path), made once and kept.
std::string BigArchive(benchmark::State& state) {
    const fs::path dir =
        fs::absolute(Scratch.Saved.empty() ? fs::current_path() : Scratch.Saved) / "trend_bench_data";
    fs::create_directories(dir);
    const std::string path = (dir / "big_100x30d.db").string();
    const std::string done = path + ".complete";
    if (!fs::exists(done) || !fs::exists(path)) {
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix);
        const double seconds = WriteWaveArchive(path, BIG_SITES, May1(), BIG_SNAPSHOTS, 10);
        WriteFile(done, std::to_string(seconds) + "\n");
    }
    state.counters["made_in_s"] = std::atof(ReadFile(done).c_str());
    return path;
}

// The worker's preparation as the panel sees it: from the frame that asks
// for another site (the archive alone holds readings) to the one that takes
// the series; a different site each time, so nothing is reused.
void BM_PrepareSite24hOf100x30Days(benchmark::State& state) {
    const std::string path = BigArchive(state);
    // The colour list names the archive's sites; no snapshot is in memory.
    ClearPlots();
    for (int i = 0; i < BIG_SITES; ++i) RegisterPointName(WaveReading(i, 0).Name.c_str());
    CTrendSettings settings;
    settings.ArchivePath = path;
    CTrendPanel* panel = NewTrendPanel(settings);
    ShowTrendPanel(panel, true);
    std::vector<double> ms;
    size_t rows = 0;
    int place = 0;
    for (auto _ : state) {
        place = (place + 37) % BIG_SITES;
        pMain->pPlotNameLockOn->pLockOnName = PlotNameColorAt(place);
        const double t0 = NowMs();
        for (;;) {
            UpdateTrendPanel(panel);
            const CTrendPicture& p = TrendPanelPicture(panel);
            if (!p.Loading && p.Site == PlotNameColorAt(place)->Name &&
                p.Series.Serial == TrendPanelRequests(panel))
                break;
            if (NowMs() - t0 > 10000) {
                state.SkipWithError("no series in 10 s");
                break;
            }
        }
        ms.push_back(NowMs() - t0);
        rows = TrendPanelPicture(panel).Series.Samples.size();
        state.SetIterationTime(ms.back() / 1e3);
    }
    if (rows != 8641) state.SkipWithError("not 24 hours of 10-second readings");
    state.counters["median_ms"] = Median(ms);
    state.counters["rows"] = static_cast<double>(rows);
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) state.counters["archive_MB"] = static_cast<double>(st.st_size) / 1e6;
    pMain->pPlotNameLockOn->pLockOnName = nullptr;
    DeleteTrendPanel(panel);
}
BENCHMARK(BM_PrepareSite24hOf100x30Days)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

// ---- Main --------------------------------------------------------------------------------------------

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    BuildFrameState();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    DestroyTestState();
    Scratch.Leave();
    return 0;
}
