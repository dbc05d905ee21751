// The whole frame of a long-running chart, headless on the software kit, at
// both window sizes (800 x 600, then 1280 x 960): 100 live sites, 10,000
// snapshots (1,000,000 points) of history, the lock-on marker in effect 5
// ("LOCKON" letters, turning every frame) held on a point.
//
// Sections: the state · clocks and counters · the copy floor · frames ·
// chart background and formula change · server data · memory · main
//
// Frame benchmarks run the program's own frame (RunFrame: messages, input,
// update, drawing and the present, unpaced) and report the median and 99th
// percentile of single frames [ms], each also as a multiple of the copy
// floor: the two window-sized copies a frame of the kept composite needs
// (the composite's window onto the back buffer, then the back buffer into
// the window), timed in the same process as the best of many runs.
// Building the history takes a few seconds at each window size.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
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
constexpr int MEMORY_MARKS = 4;  // resident size taken after each quarter of the history

CScratchDir Scratch;
CFrameLoop Loop;
int TargetX = 0, TargetY = 0;             // window pixels of the point the marker holds
double CopyFloorMs = 0.0;                 // best run of the copy floor at the current window size
double ResidentBefore = 0.0;              // bytes, before the history (first window size only)
double ResidentMarks[MEMORY_MARKS] = {};  // bytes after each quarter of the history
double ResidentDrawn = 0.0;               // bytes once the history was drawn and frames shown
bool MemoryTaken = false;

// ---- The state -----------------------------------------------------------------------

// Queues the pointer at window pixel (x, y) through the kit's own event path;
// the next frame reads it.
void QueueMouse(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    SDL_PushEvent(&e);
}

// One pass of the program's frame loop.
void OneFrame() { RunFrame(pMain, &Loop); }

// Window pixel of a chart pixel in the current view (inverse of UpdateMouseGraph).
void WindowPointOf(int chartX, int chartY, int* x, int* y) {
    *x = chartX - (CHART_WIDTH - WindowWidth) / 2 + static_cast<int>(pMain->ViewOffsetX);
    *y = chartY - (CHART_HEIGHT - WindowHeight) / 2 + static_cast<int>(pMain->ViewOffsetY);
}

// Resident size at each quarter of the history (called after each snapshot).
void MarkResident() {
    static int snapshots = 0;
    if (MemoryTaken) return;
    ++snapshots;
    if (snapshots % (SNAPSHOTS / MEMORY_MARKS) == 0)
        ResidentMarks[snapshots / (SNAPSHOTS / MEMORY_MARKS) - 1] = ResidentBytes();
}

// The program's state at a window size with the whole history and the marker
// on the newest point of the first site that lies well inside the window.
void BuildState(int width, int height) {
    if (!Scratch.Enter("mz_frame_bench", {"system", "server_data", "region"})) std::exit(1);
    if (BuildTestState(TEST_PROGRAM, width, height) == nullptr) std::exit(1);
    pMain->Animation = 0;
    pMain->AutoPaint = 1;
    pMain->LockPattern = 5;
    DrawChartBackground();
    Loop = CFrameLoop{};
    StartFrameLoop(&Loop);
    for (int i = 0; i < 3; i++) OneFrame();

    if (!MemoryTaken) ResidentBefore = ResidentBytes();
    // As in the running program, the lock-on search follows the growing
    // history frame by frame (its index grows with it).
    AddWanderingHistory(SITES, SNAPSHOTS, 12345, [] {
        ChooseLockOnTarget();
        MarkResident();
    });
    RefreshPlotColors();
    RedrawPlotScreen();

    const CPlot* sentinel = pMain->pPlotManage->pPrev->pPlot;
    const CPlot* target = sentinel->pNext;
    for (; target != sentinel; target = target->pNext) {
        WindowPointOf(target->X, target->Y, &TargetX, &TargetY);
        if (TargetX >= 120 && TargetX < WindowWidth - 120 && TargetY >= 120 && TargetY < WindowHeight - 120)
            break;
    }
    // The kit may report the pointer a little off where it was put: correct once.
    QueueMouse(TargetX, TargetY);
    OneFrame();
    TargetX += target->X - pMain->MouseGraphX;
    TargetY += target->Y - pMain->MouseGraphY;
    QueueMouse(TargetX, TargetY);
    for (int i = 0; i < 60; i++) OneFrame();
    if (!MemoryTaken) {
        ResidentDrawn = ResidentBytes();
        MemoryTaken = true;
    }
}

void DestroyState() {
    StopHistory();  // the snapshots read went to the archive's writer
    DestroyTestState();
    Scratch.Leave();
}

// ---- Clocks and counters -----------------------------------------------------------------

double Percentile(std::vector<double> ms, int percent) {
    if (ms.empty()) return 0.0;
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, ms.size() * percent / 100)];
}

// Median and 99th percentile [ms], each also as a multiple of the copy floor,
// and the share of frames that were presented.
void FrameCounters(benchmark::State& state, const std::vector<double>& ms, unsigned long long presents) {
    const double median = Percentile(ms, 50), p99 = Percentile(ms, 99);
    state.counters["median_ms"] = median;
    state.counters["p99_ms"] = p99;
    if (CopyFloorMs > 0.0) {
        state.counters["median_x_floor"] = median / CopyFloorMs;
        state.counters["p99_x_floor"] = p99 / CopyFloorMs;
    }
    if (!ms.empty())
        state.counters["presented"] = static_cast<double>(presents) / static_cast<double>(ms.size());
}

// ---- The copy floor ------------------------------------------------------------------------

// The copies a frame of the kept composite needs: the window's rectangle of
// the chart-sized composite onto the back buffer, then the back buffer into
// the window's pixels. The floor is the best of the runs; the median is
// reported beside it.
void BM_CopyFloor(benchmark::State& state) {
    const size_t w = static_cast<size_t>(WindowWidth), h = static_cast<size_t>(WindowHeight);
    std::vector<uint32_t> composite(static_cast<size_t>(CHART_WIDTH) * CHART_HEIGHT, 0x12345678u);
    std::vector<uint32_t> back(w * h, 0), window(w * h, 0);
    const size_t left = (CHART_WIDTH - w) / 2, top = (CHART_HEIGHT - h) / 2;
    std::vector<double> ms;
    for (auto _ : state) {
        const double t0 = NowMs();
        for (size_t y = 0; y < h; y++)
            std::memcpy(back.data() + y * w, composite.data() + (top + y) * CHART_WIDTH + left, w * 4);
        benchmark::ClobberMemory();
        std::memcpy(window.data(), back.data(), w * h * 4);
        benchmark::ClobberMemory();
        ms.push_back(NowMs() - t0);
    }
    CopyFloorMs = *std::min_element(ms.begin(), ms.end());
    state.counters["floor_ms"] = CopyFloorMs;
    state.counters["median_ms"] = Percentile(ms, 50);
}

// ---- Frames ----------------------------------------------------------------------------------

// Times `frames` frames; before each, move(i) may queue input.
template <class F>
void TimeFrames(benchmark::State& state, F move) {
    std::vector<double> ms;
    const unsigned long long presents = KitPresentCount();
    int i = 0;
    for (auto _ : state) {
        move(i++);
        const double t0 = NowMs();
        OneFrame();
        ms.push_back(NowMs() - t0);
    }
    FrameCounters(state, ms, KitPresentCount() - presents);
}

// Puts the pointer back on the target and lets the marker settle.
void RestOnTarget(int pattern) {
    pMain->LockPattern = pattern;
    QueueMouse(TargetX, TargetY);
    for (int i = 0; i < 60; i++) OneFrame();
}

// The all view with the marker on a point in effect 5: the letters turn and
// pulse, so every frame changes.
void BM_FrameAllViewResting(benchmark::State& state) {
    pMain->Animation = 0;
    RedrawPlotScreen();
    RestOnTarget(5);
    TimeFrames(state, [](int) {});
    if (pMain->pLockOn->pLockOnSite == nullptr) state.SkipWithError("the marker is not on a point");
}

// The all view with the pointer sweeping the window (a new position every
// frame, now and then over a point, where the marker of effect range(0)
// locks on: 0 the plain ring, 5 the turning letters).
void BM_FrameAllViewMoving(benchmark::State& state) {
    pMain->Animation = 0;
    RestOnTarget(static_cast<int>(state.range(0)));
    TimeFrames(state, [](int i) {
        QueueMouse(40 + (i * 7) % (WindowWidth - 80), 40 + (i * 5 + (i / 97) * 31) % (WindowHeight - 80));
    });
    RestOnTarget(5);
}

// The one-snapshot view of the newest snapshot, marker resting.
void BM_FrameOneSnapshotResting(benchmark::State& state) {
    pMain->Animation = 1;
    pMain->pCurrentPlotManage = pMain->pPlotManage->pPrev;
    RestOnTarget(5);
    TimeFrames(state, [](int) {});
    pMain->Animation = 0;
    RedrawPlotScreen();
}

// Nothing moves: effect 1 settled on the point, the pointer at rest, the
// frame-rate line shown (its value is refreshed every tenth frame).
void BM_FrameIdle(benchmark::State& state) {
    pMain->Animation = 0;
    RestOnTarget(1);
    TimeFrames(state, [](int) {});
    RestOnTarget(5);
}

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

// ---- Chart background and formula change ------------------------------------------------------

// DrawChartBackground for each formula.
void BM_DrawChartBackground(benchmark::State& state) {
    const int saved = pMain->Formula;
    pMain->Formula = static_cast<int>(state.range(0));
    for (auto _ : state) {
        DrawChartBackground();
        benchmark::DoNotOptimize(KitImageVersion(pMain->ChartScreen));  // drawn by now
    }
    pMain->Formula = saved;
    DrawChartBackground();
}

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
        OneFrame();
    }
    pMain->Formula = saved;
    DrawChartBackground();
    RecomputePlots();
    RedrawPlotScreen();
}

// ---- Server data ---------------------------------------------------------------------------------

// Writes the server data file of the history's 100 sites with a stamp of its own.
void WriteSiteFile(int stamp) {
    std::FILE* f = std::fopen("server_data/server_data.txt", "w");
    for (int s = 0; s < SITES; s++)
        std::fprintf(f, "site%03d,2024/07/01 %02d:%02d:%02d,%.1f,%.1f\n", s, stamp / 3600 % 24,
                     stamp / 60 % 60, stamp % 60, 10.0 + (s % 25) + (stamp % 10) * 0.1, 30.0 + (s % 40));
    std::fclose(f);
}

// The frame in which a new snapshot of the 100 sites arrives, all view, with
// the whole history: reading it, redrawing PlotScreen, composing, presenting.
void BM_FrameWithNewSnapshot(benchmark::State& state) {
    pMain->Animation = 0;
    RestOnTarget(5);
    std::vector<double> ms;
    const unsigned long long presents = KitPresentCount();
    static int stamp = 1;
    for (auto _ : state) {
        state.PauseTiming();
        WriteSiteFile(stamp++);
        Loop.RereadCounter = pMain->ServerGetInterval;  // this frame reads the file
        state.ResumeTiming();
        const double t0 = NowMs();
        OneFrame();
        ms.push_back(NowMs() - t0);
    }
    FrameCounters(state, ms, KitPresentCount() - presents);
}

// Writes a server data file of `sites` new sites with a stamp of its own.
void WriteServerFile(int sites, int stamp) {
    std::FILE* f = std::fopen("server_data/server_data.txt", "w");
    for (int s = 0; s < sites; s++)
        std::fprintf(f, "new%04d,2024/06/01 %02d:%02d:%02d,%.1f,%.1f\n", s, stamp / 3600 % 24,
                     stamp / 60 % 60, stamp % 60, 5.0 + (s % 300) * 0.1, 20.0 + (s % 60));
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
        benchmark::DoNotOptimize(KitImageVersion(pMain->PlotScreen));  // drawn, not only kept
    }
    ClearPlots();
}

// ---- Memory -----------------------------------------------------------------------------------------

// What the process holds for the history, from its resident size: per point
// the growth from the first quarter of the history to the whole (records,
// snapshots and the lock-on index, all in), the fixed cost that is left
// (intercept), and the whole difference once the history was drawn and
// frames shown, divided by the points.
void BM_ResidentMemory(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(ResidentDrawn);
    const double quarter = static_cast<double>(SITES) * SNAPSHOTS / MEMORY_MARKS;  // points
    const double perPoint =
        (ResidentMarks[MEMORY_MARKS - 1] - ResidentMarks[0]) / (quarter * (MEMORY_MARKS - 1));
    const double points = static_cast<double>(SITES) * SNAPSHOTS;
    state.counters["bytes_per_point"] = perPoint;
    state.counters["fixed_MB"] = (ResidentDrawn - ResidentBefore - perPoint * points) / (1 << 20);
    state.counters["all_in_bytes_per_point"] = (ResidentDrawn - ResidentBefore) / points;
    state.counters["history_only_bytes_per_point"] =
        (ResidentMarks[MEMORY_MARKS - 1] - ResidentBefore) / points;
}

// Runs every benchmark at one window size; the server-data cases clear the
// history and run last.
void RunAtSize(int width, int height, bool first) {
    BuildState(width, height);
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    auto name = [&](const char* n) { return std::string(n) + "/" + size; };
    benchmark::RegisterBenchmark(name("BM_CopyFloor").c_str(), BM_CopyFloor)
        ->Iterations(2000)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(name("BM_FrameAllViewResting").c_str(), BM_FrameAllViewResting)
        ->Iterations(600)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(name("BM_FrameAllViewMoving").c_str(), BM_FrameAllViewMoving)
        ->Arg(0)
        ->Arg(5)
        ->ArgName("effect")
        ->Iterations(600)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(name("BM_FrameOneSnapshotResting").c_str(), BM_FrameOneSnapshotResting)
        ->Iterations(600)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(name("BM_FrameIdle").c_str(), BM_FrameIdle)
        ->Iterations(600)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(name("BM_FrameWithNewSnapshot").c_str(), BM_FrameWithNewSnapshot)
        ->Iterations(100)
        ->Unit(benchmark::kMillisecond);
    if (first) {
        benchmark::RegisterBenchmark(name("BM_LockOnSearchMoving").c_str(), BM_LockOnSearchMoving)
            ->Iterations(2000)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(name("BM_DrawChartBackground").c_str(), BM_DrawChartBackground)
            ->DenseRange(0, 3)
            ->Iterations(20)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("BM_FormulaChange").c_str(), BM_FormulaChange)
            ->Iterations(4)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("BM_ResidentMemory").c_str(), BM_ResidentMemory)->Iterations(1);
        benchmark::RegisterBenchmark(name("BM_ServerReadUnchanged").c_str(), BM_ServerReadUnchanged)
            ->Arg(0)
            ->Arg(1)
            ->ArgName("one_view")
            ->Unit(benchmark::kMicrosecond)
            ->Iterations(50);
        benchmark::RegisterBenchmark(name("BM_ServerReadNew").c_str(), BM_ServerReadNew)
            ->Arg(0)
            ->Arg(1)
            ->ArgName("one_view")
            ->Unit(benchmark::kMicrosecond)
            ->Iterations(20);
    }
    benchmark::RunSpecifiedBenchmarks();
    DestroyState();
}

}  // namespace

// Each window size in a process of its own (the benchmark library runs one
// set of benchmarks a process); the larger window first, whose run also
// measures the memory of the history in a process that never held a point.
int main(int argc, char** argv) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);  // the software renderer, also under X
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    int status = 0;
    for (const bool large : {true, false}) {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            RunAtSize(large ? 1280 : 800, large ? 960 : 600, large);
            benchmark::Shutdown();
            std::fflush(stdout);
            _exit(0);
        }
        int childStatus = 1;
        if (child < 0 || waitpid(child, &childStatus, 0) != child || childStatus != 0) status = 1;
    }
    benchmark::Shutdown();
    return status;
}
