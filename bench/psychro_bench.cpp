// Calls per second of the saturation-pressure formulas, the dew point per
// formula and the enthalpy search. The chart background needs about 16,000
// pressure evaluations, 40 dew points and 26 enthalpy searches per drawing.
#include <benchmark/benchmark.h>

#include "app/app.h"
#include "psychro/psychro.h"

static CMain BenchMain;

// VaporPressure over the chart's temperature range, formula = range(0).
static void BM_VaporPressure(benchmark::State& state)
{
    pMain = &BenchMain;
    BenchMain.Formula = static_cast<int>(state.range(0));
    double t = -30.0; // °C
    for (auto _ : state) {
        benchmark::DoNotOptimize(VaporPressure(t, 60.0));
        t = t < 50.0 ? t + 0.1 : -30.0;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(BenchMain.Formula == 0   ? "Tetens"
                   : BenchMain.Formula == 1 ? "Wagner"
                   : BenchMain.Formula == 2 ? "Goff-Gratch"
                                            : "Wexler-Hyland");
}
BENCHMARK(BM_VaporPressure)->DenseRange(0, 3);

// DewPoint over humidity ratios of 0.5..30 g/kg, formula = range(0).
static void BM_DewPoint(benchmark::State& state)
{
    pMain = &BenchMain;
    BenchMain.Formula = static_cast<int>(state.range(0));
    double x = 0.0005; // kg/kg(DA)
    for (auto _ : state) {
        benchmark::DoNotOptimize(DewPoint(x));
        x = x < 0.03 ? x + 0.0005 : 0.0005;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DewPoint)->DenseRange(0, 3);

// TemperatureAtEnthalpy at the chart's label positions, formula = range(0).
static void BM_TemperatureAtEnthalpy(benchmark::State& state)
{
    pMain = &BenchMain;
    BenchMain.Formula = static_cast<int>(state.range(0));
    double rh = 95.0; // %
    for (auto _ : state) {
        benchmark::DoNotOptimize(TemperatureAtEnthalpy(87.5, rh));
        rh = rh > 20.0 ? rh - 5.0 : 95.0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TemperatureAtEnthalpy)->DenseRange(0, 3);

BENCHMARK_MAIN();
