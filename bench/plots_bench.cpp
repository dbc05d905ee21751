// Cost of the plot data: a server read of 1,000 sites that makes a new
// snapshot, the same read of an unchanged file (one line scanned), a saved
// data file of 100 sites x 10,000 time steps, and the memory the process
// holds for the points (its resident size). Reads include their PlotScreen
// redraw, drawn by the real kit offscreen (asked for its version, so the
// layer is drawn by then, not only kept as calls).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/app.h"
#include "platform/kit.h"
#include "plots/plots.h"
#include "tests/support/clock.h"
#include "tests/support/files.h"
#include "tests/support/state.h"

static const char SERVER_FILE[] = "server_data/server_data.txt";
static const char SAVED_FILE[] = "saved_100x10000.txt";

// Writes one server file: every site at one date and time.
static void WriteServerFile(int sites, const char* time) {
    std::FILE* f = std::fopen(SERVER_FILE, "w");
    for (int i = 0; i < sites; i++)
        std::fprintf(f, "site-%04d,2024/05/01 %s,%.1f,%.1f\n", i, time, -10.0 + (i % 500) * 0.1,
                     20.0 + (i % 70));
    std::fclose(f);
}

static void WriteSavedFile(const char* path, int sites, int steps) {
    std::FILE* f = std::fopen(path, "w");
    std::fprintf(f, "IEEE1888ServerData saved %d\n", sites);
    for (int s = 0; s < steps; s++)
        for (int i = 0; i < sites; i++)
            std::fprintf(f, "site-%03d,2024/05/%02d %02d:%02d:%02d,%.1f,%.1f\n", i, 1 + s / 86400 % 28,
                         s / 3600 % 24, s / 60 % 60, s % 60, -10.0 + (i * 7 + s) % 500 * 0.1,
                         20.0 + (i + s) % 70);
    std::fclose(f);
}

// Drops the newest snapshot so the next read of the same file is new again.
static void DropNewest() {
    CPlotManage* sentinel = pMain->pPlotManage;
    CPlotManage* newest = sentinel->pPrev;
    if (newest == sentinel) return;
    newest->pPrev->pNext = sentinel;
    sentinel->pPrev = newest->pPrev;
    pMain->pCurrentPlotManage = sentinel;
    DestroyPlotManage(newest);
}

// The memory benchmark runs first: it needs a process that never held a point.
// Resident bytes a load of a saved file of 100 sites x `steps` adds to a
// process that never held a point: measured in a child forked before
// anything was loaded (point records are kept for reuse once made, so only a
// fresh process shows what a load costs). -1 when the child fails.
static double ResidentGrowthOfLoad(int steps) {
    char path[64];
    std::snprintf(path, sizeof path, "saved_100x%d.txt", steps);
    if (!std::filesystem::exists(path)) WriteSavedFile(path, 100, steps);
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1.0;
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        const double before = ResidentBytes();
        double growth = -1.0;
        // Loaded and its layer drawn, as the next frame would show it.
        if (LoadDataFile(path) == 0 && KitImageVersion(pMain->PlotScreen) != 0) growth = ResidentBytes() - before;
        if (write(pipeFds[1], &growth, sizeof growth) != sizeof growth) _exit(1);
        _exit(0);
    }
    close(pipeFds[1]);
    double growth = -1.0;
    if (child < 0 || read(pipeFds[0], &growth, sizeof growth) != sizeof growth) growth = -1.0;
    close(pipeFds[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    return growth;
}

// What the process really holds for loaded points (from its resident size,
// loads of 250,000, 500,000 and 1,000,000 points into fresh processes, each
// with PlotScreen drawn): per point the growth between the smallest and the
// largest load, the fixed cost left over (intercept), and the whole growth
// of a load divided by its points (all in: records, snapshots, site names,
// the drawn layers, the allocator).
static void BM_ResidentPerPoint(benchmark::State& state) {
    const int steps[] = {2500, 5000, 10000};
    double growth[3] = {};
    for (auto _ : state)
        for (int i = 0; i < 3; i++) growth[i] = ResidentGrowthOfLoad(steps[i]);
    for (double g : growth)
        if (g < 0) state.SkipWithError("a load failed");
    const double points[3] = {100.0 * steps[0], 100.0 * steps[1], 100.0 * steps[2]};
    const double perPoint = (growth[2] - growth[0]) / (points[2] - points[0]);
    state.counters["bytes_per_point"] = perPoint;
    state.counters["fixed_MB"] = (growth[2] - perPoint * points[2]) / (1 << 20);
    state.counters["all_in_bytes_per_point_1M"] = growth[2] / points[2];
    state.counters["all_in_bytes_per_point_250k"] = growth[0] / points[0];
}
BENCHMARK(BM_ResidentPerPoint)->Iterations(1)->Unit(benchmark::kMillisecond);

// A server file of range(0) sites read into a new snapshot; the sites are
// already in the colour list, as in every read after the first.
static void BM_ServerReadNewSnapshot(benchmark::State& state) {
    const int sites = static_cast<int>(state.range(0));
    ClearPlots();
    WriteServerFile(sites, "12:00:00");
    ReadServerData();
    WriteServerFile(sites, "12:00:01");
    for (auto _ : state) {
        ReadServerData();
        benchmark::DoNotOptimize(KitImageVersion(pMain->PlotScreen));
        state.PauseTiming();
        DropNewest();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * sites);
    state.counters["points/read"] = sites;
}
BENCHMARK(BM_ServerReadNewSnapshot)->Arg(1000)->Unit(benchmark::kMillisecond);

// The same file again: the first line shows it was read, nothing else happens.
static void BM_ServerReadUnchanged(benchmark::State& state) {
    const int sites = static_cast<int>(state.range(0));
    ClearPlots();
    WriteServerFile(sites, "12:00:00");
    ReadServerData();
    for (auto _ : state) ReadServerData();
    if (ManageNum != 3) state.SkipWithError("an unchanged file made a snapshot");
}
BENCHMARK(BM_ServerReadUnchanged)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The PlotScreen redraw alone with one snapshot of range(0) sites, for the
// share of the drawing in a read.
static void BM_RedrawAfterRead(benchmark::State& state) {
    const int sites = static_cast<int>(state.range(0));
    ClearPlots();
    WriteServerFile(sites, "12:00:00");
    ReadServerData();
    for (auto _ : state) {
        RedrawPlotScreen();
        benchmark::DoNotOptimize(KitImageVersion(pMain->PlotScreen));
    }
}
BENCHMARK(BM_RedrawAfterRead)->Arg(1000)->Unit(benchmark::kMillisecond);

// A saved data file of 100 sites x 10,000 time steps (1,000,000 record lines).
static void BM_LoadDataFile(benchmark::State& state) {
    const int sites = 100, steps = 10000;
    if (!std::filesystem::exists(SAVED_FILE)) WriteSavedFile(SAVED_FILE, sites, steps);
    for (auto _ : state) {
        state.PauseTiming();
        ClearPlots();
        state.ResumeTiming();
        if (LoadDataFile(SAVED_FILE) != 0) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(KitImageVersion(pMain->PlotScreen));
    }
    if (ManageNum != 2 + steps || PlotNum != 2 + steps + sites * steps)
        state.SkipWithError("wrong snapshot count");
    state.SetItemsProcessed(state.iterations() * sites * steps);
    state.counters["sizeof(CPlot)"] = sizeof(CPlot);
    state.counters["sizeof(CPlotManage)"] = sizeof(CPlotManage);
    ClearPlots();
}
BENCHMARK(BM_LoadDataFile)->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    CScratchDir scratch;
    if (!scratch.Enter("mz_plots_bench", {"system", "server_data"})) return 1;
    if (BuildTestState(TEST_KIT | TEST_LAYERS | TEST_FONTS | TEST_PLOTS) == nullptr) return 1;
    pMain->Animation = 0;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    SaveColorSet();
    DestroyTestState();
    return 0;
}
