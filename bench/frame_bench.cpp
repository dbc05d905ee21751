// The whole frame of a long-running chart, headless on the software kit, at
// 1280 x 960: 100 live sites, 10,000 snapshots (1,000,000 points) of history,
// the lock-on marker in effect 5 ("LOCKON" letters) held on a point.
//
// Sections: the state · clocks and counters · the copy floor · frames ·
// chart background and formula change · server data · memory · main
//
// Frame benchmarks report the median and 99th percentile of single frames
// (ms) and their ratio to the copy floor measured in the same run: copying
// four window-sized layers, what composing a frame copies at least.
// Building the history takes a few seconds before the first benchmark.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "app/app.h"
#include "chart/chart.h"
#include "lockon/lockon.h"
#include "platform/kit.h"
#include "plots/plots.h"
#include "psychro/psychro.h"
#include "regions/regions.h"
#include "tests/support/clock.h"
#include "tests/support/files.h"
#include "tests/support/scenes.h"
#include "tests/support/state.h"

namespace {

constexpr int SITES = 100;
constexpr int SNAPSHOTS = 10000;

CScratchDir Scratch;
double ResidentBefore = 0.0;  // bytes, before the history was built
double ResidentIndexed = 0.0; // bytes, after (the lock-on index grown with the history)
double CopyFloorMs = 0.0;     // median of the copy floor, once measured

// ---- The state -----------------------------------------------------------------------

// Resident size of this process [bytes].
double ResidentBytes() {
    long pages = 0, resident = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0.0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// Puts the pointer at window pixel (x, y) through the kit's own event path.
void MoveMouse(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    SDL_PushEvent(&e);
    KitProcessMessages();
}

// Window pixel of a chart pixel in the current view (inverse of UpdateMouseGraph).
void WindowPointOf(int chartX, int chartY, int* x, int* y) {
    *x = chartX - (CHART_WIDTH - WindowWidth) / 2 + static_cast<int>(pMain->ViewOffsetX);
    *y = chartY - (CHART_HEIGHT - WindowHeight) / 2 + static_cast<int>(pMain->ViewOffsetY);
}

// The program's state with the whole history and the marker on the newest
// point of the first site, built once.
void BuildState() {
    if (!Scratch.Enter("mz_frame_bench", {"system", "server_data", "region"})) std::exit(1);
    if (BuildTestState(TEST_PROGRAM, 1280, 960) == nullptr) std::exit(1);
    pMain->Animation = 0;
    pMain->AutoPaint = 1;
    pMain->LockPattern = 5;
    DrawChartBackground();

    ResidentBefore = ResidentBytes();
    // As in the running program, the lock-on search follows the growing
    // history frame by frame (its index grows with it).
    AddWanderingHistory(SITES, SNAPSHOTS, 12345, [] { ChooseLockOnTarget(); });
    ResidentIndexed = ResidentBytes();
    RefreshPlotColors();
    RedrawPlotScreen();

    // The pointer on the first point of the newest snapshot that lies inside the window.
    const CPlot* sentinel = pMain->pPlotManage->pPrev->pPlot;
    const CPlot* target = sentinel->pNext;
    int x = 0, y = 0;
    for (; target != sentinel; target = target->pNext) {
        WindowPointOf(target->X, target->Y, &x, &y);
        if (x >= 50 && x < WindowWidth - 50 && y >= 50 && y < WindowHeight - 50) break;
    }
    // The kit may report the pointer a little off where it was put: correct once.
    MoveMouse(x, y);
    UpdateFrame(pMain);
    MoveMouse(x + target->X - pMain->MouseGraphX, y + target->Y - pMain->MouseGraphY);
    UpdateFrame(pMain);
}

void DestroyState() {
    DestroyTestState();
    Scratch.Leave();
}

// ---- Clocks and counters -----------------------------------------------------------------

double Percentile(std::vector<double> ms, int percent) {
    if (ms.empty()) return 0.0;
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, ms.size() * percent / 100)];
}

// Median and 99th percentile [ms], and the median as a multiple of the copy floor.
void FrameCounters(benchmark::State& state, const std::vector<double>& ms) {
    const double median = Percentile(ms, 50);
    state.counters["median_ms"] = median;
    state.counters["p99_ms"] = Percentile(ms, 99);
    if (CopyFloorMs > 0.0) state.counters["x_floor"] = median / CopyFloorMs;
}

// ---- The copy floor ------------------------------------------------------------------------

// Four window-sized layers copied into the frame, each from its own memory.
void BM_CopyFloor(benchmark::State& state) {
    const size_t n = static_cast<size_t>(WindowWidth) * WindowHeight;
    std::vector<std::vector<uint32_t>> layers(4, std::vector<uint32_t>(n, 0x12345678u));
    std::vector<uint32_t> frame(n, 0);
    std::vector<double> ms;
    for (auto _ : state) {
        const double t0 = NowMs();
        for (const auto& layer : layers) std::memcpy(frame.data(), layer.data(), n * 4);
        benchmark::ClobberMemory();
        ms.push_back(NowMs() - t0);
    }
    CopyFloorMs = Percentile(ms, 50);
    state.counters["median_ms"] = CopyFloorMs;
    state.counters["p99_ms"] = Percentile(ms, 99);
}
BENCHMARK(BM_CopyFloor)->Unit(benchmark::kMillisecond)->Iterations(300);

// ---- Frames ----------------------------------------------------------------------------------

// One pass of the frame loop between reading the messages and presenting:
// input, update, composition and the window's overlays.
void RunFrame() {
    KitSetDrawTarget(KIT_BACK_BUFFER);
    KitClearDrawTarget();
    ProcessInput();
    UpdateFrame(pMain);
    ComposeFrame(pMain);
    DrawCursorReadout();
    static CFrameRate rate;
    if (pMain->ShowFps == 1) DrawFpsLine(pMain, &rate);
    if (KitIsActive() == 1) DrawCrosshair(pMain);
}

void TimeFrames(benchmark::State& state, bool withFlip) {
    for (int i = 0; i < 60; i++) RunFrame();  // the marker settles
    std::vector<double> ms;
    for (auto _ : state) {
        const double t0 = NowMs();
        KitProcessMessages();
        RunFrame();
        if (withFlip) KitFlip();
        ms.push_back(NowMs() - t0);
    }
    if (pMain->pLockOn->pLockOnSite == nullptr) {
        state.SkipWithError("the marker is not on a point");
    }
    FrameCounters(state, ms);
}

// The all view: every snapshot on PlotScreen.
void BM_FrameAllView(benchmark::State& state) {
    pMain->Animation = 0;
    RedrawPlotScreen();
    TimeFrames(state, state.range(0) != 0);
}
BENCHMARK(BM_FrameAllView)->Arg(0)->Arg(1)->ArgName("flip")->Unit(benchmark::kMillisecond)->Iterations(600);

// The one-snapshot view of the newest snapshot, PlotScreen redrawn every frame.
void BM_FrameOneSnapshot(benchmark::State& state) {
    pMain->Animation = 1;
    pMain->pCurrentPlotManage = pMain->pPlotManage->pPrev;
    TimeFrames(state, state.range(0) != 0);
    pMain->Animation = 0;
    RedrawPlotScreen();
}
BENCHMARK(BM_FrameOneSnapshot)->Arg(0)->Arg(1)->ArgName("flip")->Unit(benchmark::kMillisecond)->Iterations(600);

// The lock-on search while the pointer sweeps the chart (a new position every
// frame, mostly off any point).
void BM_LockOnSearchMoving(benchmark::State& state) {
    pMain->Animation = 0;
    const int savedX = pMain->MouseGraphX, savedY = pMain->MouseGraphY;
    int i = 0;
    for (auto _ : state) {
        pMain->MouseGraphX = 300 + (i * 37) % 1300;
        pMain->MouseGraphY = 200 + (i * 53) % 900;
        i++;
        benchmark::DoNotOptimize(ChooseLockOnTarget());
    }
    pMain->MouseGraphX = savedX;
    pMain->MouseGraphY = savedY;
    ChooseLockOnTarget();
}
BENCHMARK(BM_LockOnSearchMoving)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// ---- Chart background and formula change ------------------------------------------------------

// DrawChartBackground for each formula.
void BM_DrawChartBackground(benchmark::State& state) {
    const int saved = pMain->Formula;
    pMain->Formula = static_cast<int>(state.range(0));
    for (auto _ : state) DrawChartBackground();
    pMain->Formula = saved;
    DrawChartBackground();
}
BENCHMARK(BM_DrawChartBackground)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(20);

// What the settings dialog does on a new formula, with the whole history.
void BM_FormulaChange(benchmark::State& state) {
    pMain->Animation = 0;
    const int saved = pMain->Formula;
    int f = saved;
    for (auto _ : state) {
        f = (f + 1) % 4;
        pMain->Formula = f;
        DrawChartBackground();
        RecomputePlots();
        RefreshPlotColors();
        RedrawPlotScreen();
        char name[sizeof pMain->RegionName];
        std::memcpy(name, pMain->RegionName, sizeof name);
        DrawRegionSet(name);
        ChooseLockOnTarget();  // the next frame's search sees the moved points
    }
    pMain->Formula = saved;
    DrawChartBackground();
    RecomputePlots();
    RedrawPlotScreen();
}
BENCHMARK(BM_FormulaChange)->Unit(benchmark::kMillisecond)->Iterations(4);

// ---- Server data ---------------------------------------------------------------------------------

// Writes the server data file of the history's 100 sites with a stamp of its own.
void WriteSiteFile(int stamp) {
    std::FILE* f = std::fopen("server_data/server_data.txt", "w");
    for (int s = 0; s < SITES; s++)
        std::fprintf(f, "site%03d,2024/07/01 %02d:%02d:%02d,%.1f,%.1f\n", s, stamp / 3600 % 24, stamp / 60 % 60,
                     stamp % 60, 10.0 + (s % 25) + (stamp % 10) * 0.1, 30.0 + (s % 40));
    std::fclose(f);
}

// The frame in which a new snapshot of the 100 sites arrives, all view, with
// the whole history: reading it, redrawing PlotScreen, composing, presenting.
void BM_FrameWithNewSnapshot(benchmark::State& state) {
    pMain->Animation = 0;
    RedrawPlotScreen();
    for (int i = 0; i < 60; i++) RunFrame();
    std::vector<double> ms;
    int stamp = 1;
    for (auto _ : state) {
        state.PauseTiming();
        WriteSiteFile(stamp++);
        state.ResumeTiming();
        const double t0 = NowMs();
        KitProcessMessages();
        ReadServerData();
        RunFrame();
        KitFlip();
        ms.push_back(NowMs() - t0);
    }
    FrameCounters(state, ms);
}
BENCHMARK(BM_FrameWithNewSnapshot)->Unit(benchmark::kMillisecond)->Iterations(100);

// Writes a server data file of `sites` new sites with a stamp of its own.
void WriteServerFile(int sites, int stamp) {
    std::FILE* f = std::fopen("server_data/server_data.txt", "w");
    for (int s = 0; s < sites; s++)
        std::fprintf(f, "new%04d,2024/06/01 %02d:%02d:%02d,%.1f,%.1f\n", s, stamp / 3600 % 24, stamp / 60 % 60,
                     stamp % 60, 5.0 + (s % 300) * 0.1, 20.0 + (s % 60));
    std::fclose(f);
}

// Reading a file already read: abandoned at its first line. Arg: 1 = one-snapshot view.
void BM_ServerReadUnchanged(benchmark::State& state) {
    pMain->Animation = static_cast<int>(state.range(0));
    WriteServerFile(1000, 1);
    ReadServerData();
    for (auto _ : state) ReadServerData();
    ClearPlots();
}

// Reading a new file of 1,000 sites into an empty chart (the colour list
// already holds the sites of the history, blanked).
void BM_ServerReadNew(benchmark::State& state) {
    pMain->Animation = static_cast<int>(state.range(0));
    static int stamp = 100;  // every file is newer than the last, its time label new too
    for (auto _ : state) {
        state.PauseTiming();
        ClearPlots();
        WriteServerFile(1000, stamp++);
        state.ResumeTiming();
        ReadServerData();
    }
    ClearPlots();
}

// ---- Memory -----------------------------------------------------------------------------------------

// Resident bytes the history added, per stored point: records, snapshots and
// the lock-on search's index of them.
void BM_ResidentPerPoint(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(ResidentIndexed);
    const double points = static_cast<double>(SITES) * SNAPSHOTS;
    state.counters["bytes_per_point"] = (ResidentIndexed - ResidentBefore) / points;
}
BENCHMARK(BM_ResidentPerPoint)->Iterations(1);

}  // namespace

// The server-data cases clear the history: they run last.
BENCHMARK(BM_ServerReadUnchanged)->Arg(0)->Arg(1)->ArgName("one_view")->Unit(benchmark::kMicrosecond)->Iterations(50);
BENCHMARK(BM_ServerReadNew)->Arg(0)->Arg(1)->ArgName("one_view")->Unit(benchmark::kMicrosecond)->Iterations(20);

int main(int argc, char** argv) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);  // the software renderer, also under X
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    BuildState();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    DestroyState();
    return 0;
}
