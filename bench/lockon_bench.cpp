// Lock-on costs per frame: the target search over many loaded snapshots when
// nothing is under the mouse (the whole scan), and the marker of every effect
// (0..5) with its panel at 1280 x 960 on the headless kit.
//
// A marker frame is what the frame loop does for it: the search and the
// animation step, LockOnScreen cleared and the marker drawn (the layer's
// version is asked for, which settles the drawing the kit keeps to compare:
// a layer that is only composed then owes its drawing, and draws it while it
// is composed), then the layer composed onto the back buffer. Phases per
// effect: "approach", the first 20 frames after the pointer lands on a
// point (rings shrinking from the farthest window corner, afterimages),
// "settled", the frames after (effect 5 keeps turning and pulsing), and
// "afresh", the settled marker wiped and drawn whole every frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/app.h"
#include "lockon/lockon.h"
#include "platform/kit.h"
#include "plots/plots.h"
#include "tests/support/clock.h"
#include "tests/support/state.h"

namespace {

constexpr int APPROACH_FRAMES = 20;

// Snapshots of 50 sites each, spread over the chart; the mouse rests on none.
void LoadSnapshots(int count) {
    static const char* const names[] = {"Room A", "Room B", "Room C", "Room D", "Room E"};
    for (int s = 0; s < count; s++) {
        CPlotManage* manage = NewPlotManage("2016/08/25", "09:00:00");
        for (int i = 0; i < 50; i++)
            AddPlot(names[i % 5], 5.0 + 0.5 * i, 30.0 + s % 40, 0.004 + 0.0003 * i, manage);
        AppendPlotManage(manage);
    }
    pMain->MouseGraphX = 5;
    pMain->MouseGraphY = 5;
}

void BM_ChooseLockOnTargetMiss(benchmark::State& state) {
    ClearPlots();
    LoadSnapshots(static_cast<int>(state.range(0)));
    pMain->Animation = 0;
    for (auto _ : state) benchmark::DoNotOptimize(ChooseLockOnTarget());
    state.SetItemsProcessed(state.iterations() * state.range(0) * 50);
    ClearPlots();
}
BENCHMARK(BM_ChooseLockOnTargetMiss)->Arg(60)->Arg(3600)->Unit(benchmark::kMicrosecond);

// The window pixel the chart pixel (x, y) shows at in the default view.
int WindowX(int chartX) {
    return chartX - (CHART_WIDTH - WindowWidth) / 2 + static_cast<int>(pMain->ViewOffsetX);
}
int WindowY(int chartY) {
    return chartY - (CHART_HEIGHT - WindowHeight) / 2 + static_cast<int>(pMain->ViewOffsetY);
}

// One frame of the marker: search, step, clear, draw, compose. With `onPoint`
// the pointer rests on the point, otherwise beside the chart (re-arming).
// drawMs: until the layer's version is settled; allMs: until it is composed too.
// With `inFrame`, the marker goes onto the back buffer as the program's
// frame puts it there: the back buffer cleared, the chart's layer stack
// (placed one pixel to the side every other frame, so that every frame
// redraws the whole window), the marker layer, and the version asked for,
// which redraws what changed.
int StackShift = 0;

void MarkerFrame(const CPlot* plot, bool onPoint, double* drawMs, double* allMs, bool inFrame = false) {
    const double t0 = NowMs();
    pMain->MouseGraphX = onPoint ? plot->X : -100;
    pMain->MouseGraphY = onPoint ? plot->Y : -100;
    ChooseLockOnTarget();
    UpdateLockOnAt(pMain->pLockOn, WindowX(plot->X), WindowY(plot->Y));
    KitSetDrawTarget(pMain->LockOnScreen);
    KitClearDrawTarget();
    DrawLockOn();
    benchmark::DoNotOptimize(KitImageVersion(pMain->LockOnScreen));
    const double t1 = NowMs();
    KitSetDrawTarget(KIT_BACK_BUFFER);
    const int cx = static_cast<int>(WindowWidth / 2 + pMain->ViewOffsetX);
    const int cy = static_cast<int>(WindowHeight / 2 + pMain->ViewOffsetY);
    if (inFrame) {
        KitClearDrawTarget();
        const int stack[] = {pMain->ChartScreen, pMain->RegionScreen, pMain->PlotScreen};
        StackShift ^= 1;
        KitDrawLayerStack(cx + StackShift, cy, stack, 3);
    }
    KitDrawRotaImage(cx, cy, 1.0, 0.0, pMain->LockOnScreen, 1);
    benchmark::DoNotOptimize(KitImageVersion(KIT_BACK_BUFFER));
    *drawMs = t1 - t0;
    *allMs = NowMs() - t0;
}

// The only point: one in the middle of the default 1280 x 960 view; the
// marker's effect set.
const CPlot* PointInTheMiddle(int effect) {
    ClearPlots();
    CPlotManage* manage = NewPlotManage("2016/08/25", "09:00:00");
    AddPlot("Room A", 24.0, 50.0, 0.0093, manage);
    AppendPlotManage(manage);
    pMain->LockPattern = effect;
    return manage->pPlot->pNext;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Effect range(0): each iteration locks on afresh (a frame off the point,
// then 20 approach frames), then times 20 settled frames, then 20 frames in
// which the settled marker is wiped and drawn from nothing (the work every
// frame did before a frame whose drawing is unchanged cost nothing). Counters
// [ms]: the median approach frame and its worst, the median settled frame,
// the median marker drawn afresh, and the part before the compose (the
// search, the step, the calls and the version) of the approach and settled
// frames. approach_peak_ms: the costliest approach frame, by its median over
// the iterations (MZ_MARKER_FRAMES=1 prints each frame's median).
void BM_MarkerFrame(benchmark::State& state) {
    const CPlot* plot = PointInTheMiddle(static_cast<int>(state.range(0)));
    std::vector<double> approachDraw, approachAll, settledDraw, settledAll, afresh;
    std::vector<std::vector<double>> byFrame(APPROACH_FRAMES);  // approach frame f of every iteration
    for (auto _ : state) {
        double draw = 0.0, all = 0.0;
        MarkerFrame(plot, false, &draw, &all);
        for (int f = 0; f < APPROACH_FRAMES + 40; f++) {
            MarkerFrame(plot, true, &draw, &all);
            if (f < APPROACH_FRAMES) {
                approachDraw.push_back(draw);
                approachAll.push_back(all);
                byFrame[static_cast<size_t>(f)].push_back(all);
            } else if (f >= 40) {
                settledDraw.push_back(draw);
                settledAll.push_back(all);
            }
        }
        for (int f = 0; f < 20; f++) {
            const double t0 = NowMs();
            KitSetDrawTarget(pMain->LockOnScreen);
            KitClearDrawTarget();
            benchmark::DoNotOptimize(KitImageVersion(pMain->LockOnScreen));  // settled wiped
            KitClearDrawTarget();
            DrawLockOn();
            benchmark::DoNotOptimize(KitImageVersion(pMain->LockOnScreen));  // settled whole
            KitSetDrawTarget(KIT_BACK_BUFFER);
            KitDrawRotaImage(static_cast<int>(WindowWidth / 2 + pMain->ViewOffsetX),
                             static_cast<int>(WindowHeight / 2 + pMain->ViewOffsetY), 1.0, 0.0,
                             pMain->LockOnScreen, 1);
            benchmark::DoNotOptimize(KitImageVersion(KIT_BACK_BUFFER));
            afresh.push_back(NowMs() - t0);
        }
        if (pMain->pLockOn->pLockOnSite != plot) state.SkipWithError("the marker is not on the point");
    }
    double peak = 0.0;
    for (const std::vector<double>& frame : byFrame) peak = std::max(peak, Median(frame));
    if (std::getenv("MZ_MARKER_FRAMES") != nullptr) {
        std::fprintf(stderr, "effect %d, approach frames 0..%d, median ms:", static_cast<int>(state.range(0)),
                     APPROACH_FRAMES - 1);
        for (const std::vector<double>& frame : byFrame) std::fprintf(stderr, " %.3f", Median(frame));
        std::fprintf(stderr, "\n");
    }
    state.counters["approach_ms"] = Median(approachAll);
    state.counters["approach_peak_ms"] = peak;
    state.counters["approach_worst_ms"] =
        approachAll.empty() ? 0.0 : *std::max_element(approachAll.begin(), approachAll.end());
    state.counters["approach_draw_ms"] = Median(approachDraw);
    state.counters["settled_ms"] = Median(settledAll);
    state.counters["settled_draw_ms"] = Median(settledDraw);
    state.counters["afresh_ms"] = Median(afresh);
    ClearPlots();
}
BENCHMARK(BM_MarkerFrame)->DenseRange(0, 5)->ArgName("effect")->Iterations(30)->Unit(benchmark::kMillisecond);

// The approach of effect range(0) inside the frame (MarkerFrame with
// inFrame): each iteration locks on afresh and times the 20 approach frames,
// then 20 frames with the pointer off the point (no marker: the copy of the
// chart and what goes with it). Counters [ms]: the median frame of each
// kind, the costliest approach frame (by its median over the iterations),
// and what the marker adds: the approach frames less the frame without it.
void BM_MarkerInFrame(benchmark::State& state) {
    const CPlot* plot = PointInTheMiddle(static_cast<int>(state.range(0)));
    std::vector<double> approach, without;
    std::vector<std::vector<double>> byFrame(APPROACH_FRAMES);
    for (auto _ : state) {
        double draw = 0.0, all = 0.0;
        MarkerFrame(plot, false, &draw, &all, true);
        for (int f = 0; f < APPROACH_FRAMES; f++) {
            MarkerFrame(plot, true, &draw, &all, true);
            approach.push_back(all);
            byFrame[static_cast<size_t>(f)].push_back(all);
        }
        for (int f = 0; f < APPROACH_FRAMES; f++) {
            MarkerFrame(plot, false, &draw, &all, true);
            without.push_back(all);
        }
    }
    double peak = 0.0;
    for (const std::vector<double>& frame : byFrame) peak = std::max(peak, Median(frame));
    if (std::getenv("MZ_MARKER_FRAMES") != nullptr) {
        std::fprintf(stderr, "effect %d in the frame, approach frames 0..%d, median ms:",
                     static_cast<int>(state.range(0)), APPROACH_FRAMES - 1);
        for (const std::vector<double>& frame : byFrame) std::fprintf(stderr, " %.3f", Median(frame));
        std::fprintf(stderr, "; without the marker %.3f\n", Median(without));
    }
    state.counters["approach_ms"] = Median(approach);
    state.counters["approach_peak_ms"] = peak;
    state.counters["without_ms"] = Median(without);
    state.counters["marker_ms"] = Median(approach) - Median(without);
    state.counters["marker_peak_ms"] = peak - Median(without);
    ClearPlots();
}
BENCHMARK(BM_MarkerInFrame)->DenseRange(0, 5)->ArgName("effect")->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (BuildTestState(TEST_CHART | TEST_PLOTS | TEST_LOCKON, 1280, 960) == nullptr) return 1;
    KitSetDrawTarget(KIT_BACK_BUFFER);
    KitClearDrawTarget();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    DestroyTestState();
    return 0;
}
