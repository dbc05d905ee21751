// Time of one chart background drawing per saturation formula, and of the
// per-frame cursor work, on the headless kit.
#include <benchmark/benchmark.h>

#include "app/app.h"
#include "chart/chart.h"
#include "platform/kit.h"
#include "tests/support/state.h"

static CMain* OpenMain() { return SharedChartState(); }

// Arg: Formula 0 Tetens, 1 Wagner, 2 Goff-Gratch, 3 Wexler-Hyland.
static void BM_DrawChartBackground(benchmark::State& state) {
    CMain* m = OpenMain();
    if (!m) {
        state.SkipWithError("kit did not start");
        return;
    }
    m->Formula = static_cast<int>(state.range(0));
    for (auto _ : state) DrawChartBackground();
}
BENCHMARK(BM_DrawChartBackground)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The background with both optional line sets ([chart] wet_bulb_lines=1,
// volume_lines=1), at sea level (arg 1 = 0) and at 835 hPa (arg 1 = 1), in
// SI (arg 2 = 0) or IP (arg 2 = 1); compare with BM_DrawChartBackground of
// the same formula.
static void BM_DrawChartBackgroundWithLines(benchmark::State& state) {
    CMain* m = OpenMain();
    if (!m) {
        state.SkipWithError("kit did not start");
        return;
    }
    m->Formula = static_cast<int>(state.range(0));
    AirPressure = state.range(1) ? 835.0 : STANDARD_PRESSURE;
    m->Units = static_cast<int>(state.range(2));
    m->WetBulbLines = m->VolumeLines = 1;
    for (auto _ : state) DrawChartBackground();
    m->WetBulbLines = m->VolumeLines = m->Units = 0;
    AirPressure = STANDARD_PRESSURE;
}
BENCHMARK(BM_DrawChartBackgroundWithLines)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The geometry alone (all curves and lines, no drawing), to split maths from kit time.
static void BM_BackgroundGeometry(benchmark::State& state) {
    CMain* m = OpenMain();
    if (!m) {
        state.SkipWithError("kit did not start");
        return;
    }
    m->Formula = static_cast<int>(state.range(0));
    static CChartPolyline line;
    for (auto _ : state) {
        for (int h = 0; h <= 130; h++) EnthalpyLinePolyline(h, &line);
        for (int rh = 100; rh >= 5; rh -= 5) RhCurvePolyline(rh, &line);
        benchmark::DoNotOptimize(line.Count);
    }
}
BENCHMARK(BM_BackgroundGeometry)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// One frame's cursor work: properties, read-out block, sticky strips.
static void BM_CursorFrame(benchmark::State& state) {
    CMain* m = OpenMain();
    if (!m) {
        state.SkipWithError("kit did not start");
        return;
    }
    m->Formula = static_cast<int>(state.range(0));
    m->ViewOffsetX = 0;
    m->ViewOffsetY = 0;
    int i = 0;
    for (auto _ : state) {
        m->MouseGraphX = 600 + (i % 800);
        m->MouseGraphY = 400 + (i % 600);
        i++;
        UpdateCursorProperties();
        KitSetDrawTarget(KIT_BACK_BUFFER);
        DrawStickyScales();
        DrawCursorReadout();
    }
}
BENCHMARK(BM_CursorFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
