// Frame cost of a long-running chart: 100 sites x 10,000 snapshots
// (1,000,000 points) in the all view, 1280 x 960 window, software renderer.
//
//  - AllViewFrame: UpdateFrame + ComposeFrame, with the median and the 99th
//    percentile of the single frames as counters (ms);
//  - the parts of that frame that walk plots: the colour refresh when nothing
//    changed, the same right after a colour change, and the lock-on search;
//  - a straightforward refresh (every point looked up by name every frame) as
//    the baseline the refresh avoids;
//  - one RedrawPlotScreen of the whole history;
//  - OneSnapshotFrame: the same frame in the one-snapshot view.
//
// Runs headless (SDL_VIDEODRIVER=offscreen unless set otherwise).
// Building the history takes a few seconds before the first benchmark.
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
#include "tests/support/clock.h"
#include "tests/support/files.h"
#include "tests/support/scenes.h"
#include "tests/support/state.h"

namespace {

constexpr int SITES = 100;
constexpr int SNAPSHOTS = 10000;

CScratchDir Scratch;

// The program's state with the whole history, built once.
void BuildState() {
    if (!Scratch.Enter("mz_plot_bench", {"system", "server_data"})) std::exit(1);
    if (BuildTestState(TEST_PROGRAM, 1280, 960) == nullptr) std::exit(1);
    pMain->Animation = 0;
    pMain->AutoPaint = 1;
    DrawChartBackground();
    // Each site wanders over the middle of the chart, one reading a snapshot.
    AddWanderingHistory(SITES, SNAPSHOTS, 12345);
    RefreshPlotColors();
    RedrawPlotScreen();
}

void DestroyState() {
    DestroyTestState();
    Scratch.Leave();
}

// Median and 99th percentile of the frame times, as counters.
void FrameCounters(benchmark::State& state, std::vector<double>& ms) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

// One frame of the all view, as the loop runs it between input and export.
void BM_AllViewFrame(benchmark::State& state) {
    pMain->Animation = 0;
    RedrawPlotScreen();
    std::vector<double> ms;
    for (auto _ : state) {
        const double t0 = NowMs();
        UpdateFrame(pMain);
        ComposeFrame(pMain);
        ms.push_back(NowMs() - t0);
    }
    FrameCounters(state, ms);
}
BENCHMARK(BM_AllViewFrame)->Unit(benchmark::kMillisecond)->Iterations(300);

// The per-frame colour refresh when no colour changed: one walk of the colour list.
void BM_RefreshUnchanged(benchmark::State& state) {
    pMain->Animation = 0;
    RefreshPlotColors();
    for (auto _ : state) RefreshPlotColors();
}
BENCHMARK(BM_RefreshUnchanged)->Unit(benchmark::kMicrosecond);

// The refresh in the frame after a colour change: every point once.
void BM_RefreshAfterColourChange(benchmark::State& state) {
    pMain->Animation = 0;
    CPlotNameColor* first = pMain->pPlotNameColor->pNext;
    const int saved = first->Color;
    int flip = 0;
    for (auto _ : state) {
        first->Color = (flip ^= 1) ? KitColor(1, 2, 3) : saved;
        RefreshPlotColors();
    }
    first->Color = saved;
    RefreshPlotColors();
}
BENCHMARK(BM_RefreshAfterColourChange)->Unit(benchmark::kMillisecond)->Iterations(10);

// What refreshing every point by name in every frame would cost.
void BM_NameLookupRefreshBaseline(benchmark::State& state) {
    CPlotManage* ring = pMain->pPlotManage;
    for (auto _ : state) {
        for (CPlotManage* m = ring->pNext; m != ring; m = m->pNext)
            for (CPlot* p = m->pPlot->pNext; p != m->pPlot; p = p->pNext) {
                const int c = GetPlotNameColor(p->Name);
                benchmark::DoNotOptimize(c);
            }
    }
}
BENCHMARK(BM_NameLookupRefreshBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);

// The lock-on search of UpdateFrame (not this module's), which walks every
// shown point each frame.
void BM_LockOnSearch(benchmark::State& state) {
    pMain->Animation = 0;
    for (auto _ : state) benchmark::DoNotOptimize(ChooseLockOnTarget());
}
BENCHMARK(BM_LockOnSearch)->Unit(benchmark::kMillisecond)->Iterations(20);

// One redraw of the whole history onto PlotScreen (after every server read in
// the all view).
void BM_RedrawPlotScreenAllView(benchmark::State& state) {
    pMain->Animation = 0;
    for (auto _ : state) RedrawPlotScreen();
}
BENCHMARK(BM_RedrawPlotScreenAllView)->Unit(benchmark::kMillisecond)->Iterations(5);

// One frame of the one-snapshot view, which redraws PlotScreen every frame.
void BM_OneSnapshotFrame(benchmark::State& state) {
    pMain->Animation = 1;
    pMain->pCurrentPlotManage = pMain->pPlotManage->pPrev;
    std::vector<double> ms;
    for (auto _ : state) {
        const double t0 = NowMs();
        UpdateFrame(pMain);
        ComposeFrame(pMain);
        ms.push_back(NowMs() - t0);
    }
    FrameCounters(state, ms);
    pMain->Animation = 0;
    RedrawPlotScreen();
}
BENCHMARK(BM_OneSnapshotFrame)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace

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
