// Cost of the plot data: a server read of 1,000 sites that makes a new
// snapshot, the same read of an unchanged file (one line scanned), a saved
// data file of 100 sites x 10,000 time steps, and the memory of a point.
// Reads include their PlotScreen redraw, drawn by the real kit offscreen.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/app.h"
#include "platform/kit.h"
#include "plots/plots.h"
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

static void WriteSavedFile(int sites, int steps) {
    std::FILE* f = std::fopen(SAVED_FILE, "w");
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
    for (auto _ : state) RedrawPlotScreen();
}
BENCHMARK(BM_RedrawAfterRead)->Arg(1000)->Unit(benchmark::kMillisecond);

// A saved data file of 100 sites x 10,000 time steps (1,000,000 record lines),
// and the heap taken per point once loaded.
static void BM_LoadDataFile(benchmark::State& state) {
    const int sites = 100, steps = 10000;
    if (!std::filesystem::exists(SAVED_FILE)) WriteSavedFile(sites, steps);
    double heapPerPoint = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        ClearPlots();
        size_t before = mallinfo2().uordblks;
        state.ResumeTiming();
        if (LoadDataFile(SAVED_FILE) != 0) state.SkipWithError("load failed");
        state.PauseTiming();
        size_t after = mallinfo2().uordblks;
        heapPerPoint = static_cast<double>(after - before) / (sites * steps);
        state.ResumeTiming();
    }
    if (ManageNum != 2 + steps || PlotNum != 2 + steps + sites * steps)
        state.SkipWithError("wrong snapshot count");
    state.SetItemsProcessed(state.iterations() * sites * steps);
    state.counters["heap_bytes/point"] = heapPerPoint;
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
