// The region watch's cost on the frame thread, headless on the software kit:
// judging a new snapshot of 1,000 sites against the data-centre set (both
// dew-point bounds; about a tenth of the sites outside, some crossing each
// time), a frame without a new snapshot (the W key, the time check, the
// marks) with the table hidden and shown, a set switch, and seeding one
// site's archived day through the archive seam.
//
// Goals: a new 1,000-site snapshot costs at most 0.2 ms of the frame
// thread's CPU (the "CPU" column; the worker's writing is on its own thread);
// a frame without one costs nothing measurable next to a frame's
// milliseconds.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "app/app.h"
#include "platform/kit.h"
#include "plots/plots.h"
#include "psychro/psychro.h"
#include "regions/regions.h"
#include "tests/support/files.h"
#include "tests/support/state.h"
#include "watch/watch.h"

namespace {

constexpr int SITES = 1000;
constexpr int SNAPSHOTS = 32;  // made once, handed to the watch in turn

std::vector<CPlotManage*> Snapshots;
CWatch* Watch = nullptr;
int64_t Now = 0;  // seconds: ten of them per snapshot

// Sites spread over 18..27 °C and 20..60 %; every tenth lies on a path that
// leaves and re-enters the set as the snapshots go round.
void MakeSnapshots() {
    std::srand(7);
    std::vector<double> temps(SITES), rhs(SITES);
    for (int s = 0; s < SITES; ++s) {
        temps[static_cast<size_t>(s)] = 19.0 + (std::rand() % 700) / 100.0;
        rhs[static_cast<size_t>(s)] = 25.0 + (std::rand() % 300) / 10.0;
    }
    for (int n = 0; n < SNAPSHOTS; ++n) {
        char time[16];
        std::snprintf(time, sizeof time, "12:%02d:%02d", n / 60, n % 60);
        CPlotManage* m = NewPlotManage("2024/05/01", time);
        for (int s = 0; s < SITES; ++s) {
            char name[16];
            std::snprintf(name, sizeof name, "site%04d", s);
            double t = temps[static_cast<size_t>(s)];
            if (s % 10 == 0) t += (n % 8 < 4 ? 0.0 : 9.0);  // out for four snapshots in eight
            const double rh = rhs[static_cast<size_t>(s)] + 0.1 * (n % 3);
            AddPlot(name, t, rh, HumidityRatio(VaporPressure(t, rh)), m);
        }
        AppendPlotManage(m);
        Snapshots.push_back(m);
    }
}

void BM_WatchNewSnapshot1000Sites(benchmark::State& state) {
    size_t i = 0;
    for (auto _ : state) {
        WatchTakeSnapshot(Watch, Snapshots[i++ % Snapshots.size()], Now);
        Now += 10;
    }
    state.SetItemsProcessed(state.iterations() * SITES);
    state.counters["out"] = Watch->Marked;
    state.counters["lines_logged"] = static_cast<double>(WatchCounters(Watch).LinesWritten);
}
BENCHMARK(BM_WatchNewSnapshot1000Sites)->Unit(benchmark::kMicrosecond);

// A frame without a new snapshot: what the loop and the composition add.
void BM_WatchFrameWithoutSnapshot(benchmark::State& state) {
    Watch->ShowTable = static_cast<int>(state.range(0));
    KitSetDrawTarget(KIT_BACK_BUFFER);
    for (auto _ : state) {
        WatchProcessKey(Watch);
        WatchTick(Watch, Now);
        DrawWatchMarks(Watch);
        DrawWatchTable(Watch, Now);
    }
    Watch->ShowTable = 0;
    state.counters["marked"] = Watch->Marked;
}
BENCHMARK(BM_WatchFrameWithoutSnapshot)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Choosing another set: 1,000 sites judged afresh (once per choice).
void BM_WatchSetSwitch1000Sites(benchmark::State& state) {
    const char* sets[] = {"快適域", "データセンター"};
    int k = 0;
    for (auto _ : state) WatchChooseRegionSet(Watch, sets[k++ % 2], Now);
    WatchChooseRegionSet(Watch, "データセンター", Now);
}
BENCHMARK(BM_WatchSetSwitch1000Sites)->Unit(benchmark::kMicrosecond);

// The archive seam: one site's last day at one reading every 10 s (8,640
// readings) counted into its share and worst excursion.
void BM_WatchSeedOneSiteDay(benchmark::State& state) {
    std::vector<CWatchReading> day;
    for (int k = 0; k < 8640; ++k) day.push_back({Now - 86400 + 10 * k, k % 100 < 90 ? 22.0 : 29.0, 45.0});
    for (auto _ : state) {
        // Seeding counts only what lies before live judging began: begin it afresh.
        state.PauseTiming();
        WatchChooseRegionSet(Watch, "快適域", Now);
        WatchChooseRegionSet(Watch, "データセンター", Now);
        state.ResumeTiming();
        WatchSeedSite(Watch, "site0001", day.data(), static_cast<int>(day.size()), Now);
    }
    if (FindWatchSite(Watch, "site0001")->Start != Now - 86400) state.SkipWithError("the day was not seeded");
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(day.size()));
}
BENCHMARK(BM_WatchSeedOneSiteDay)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    CScratchDir scratch;
    if (!scratch.Enter("mz_watch_bench", {"system", "server_data", "region"})) return 1;
    WriteFile("region/region.txt",
              "データセンター 18,0,27,60,3,-9,15,0,90,220\n快適域 20,40,26,65,0,0,0,0,160,0\n");
    if (BuildTestState(TEST_PROGRAM) == nullptr) return 1;
    LoadRegionFile();
    MakeSnapshots();
    CWatchSettings settings;
    settings.Notify = 0;
    Watch = NewWatch(settings);
    Now = time(nullptr);
    WatchChooseRegionSet(Watch, "データセンター", Now);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    DeleteWatch(Watch);
    DestroyTestState();
    return 0;
}
