// Lock-on costs per frame: the target search over many loaded snapshots when
// nothing is under the mouse (the whole scan), and the clear-and-draw of
// LockOnScreen in the richest pattern. Runs on the headless kit.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "app/app.h"
#include "lockon/lockon.h"
#include "platform/kit.h"
#include "plots/plots.h"
#include "tests/support/state.h"

// Snapshots of 50 sites each, spread over the chart; the mouse rests on none.
static void LoadSnapshots(int count) {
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

static void BM_ChooseLockOnTargetMiss(benchmark::State& state) {
    ClearPlots();
    LoadSnapshots(static_cast<int>(state.range(0)));
    pMain->Animation = 0;
    for (auto _ : state) benchmark::DoNotOptimize(ChooseLockOnTarget());
    state.SetItemsProcessed(state.iterations() * state.range(0) * 50);
    ClearPlots();
}
BENCHMARK(BM_ChooseLockOnTargetMiss)->Arg(60)->Arg(3600)->Unit(benchmark::kMicrosecond);

// One frame's lock-on work in pattern 0 and in pattern 5 with the letters shown: search,
// step, clear and draw the layer.
static void BM_LockOnFrame(benchmark::State& state) {
    ClearPlots();
    CPlotManage* manage = NewPlotManage("2016/08/25", "09:00:00");
    AddPlot("Room A", 25.0, 50.0, 0.0099, manage);
    AppendPlotManage(manage);
    CPlot* plot = manage->pPlot->pNext;
    pMain->LockPattern = static_cast<int>(state.range(0));
    pMain->MouseGraphX = plot->X;
    pMain->MouseGraphY = plot->Y;
    for (int i = 0; i < 40; i++) {
        ChooseLockOnTarget();
        UpdateLockOnAt(pMain->pLockOn, 100, 100);
    }
    for (auto _ : state) {
        ChooseLockOnTarget();
        UpdateLockOnAt(pMain->pLockOn, 100, 100);
        KitSetDrawTarget(pMain->LockOnScreen);
        KitClearDrawTarget();
        DrawLockOn();
        KitSetDrawTarget(KIT_BACK_BUFFER);
    }
    ClearPlots();
}
BENCHMARK(BM_LockOnFrame)->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (BuildTestState(TEST_CHART | TEST_PLOTS | TEST_LOCKON) == nullptr) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    DestroyTestState();
    return 0;
}
