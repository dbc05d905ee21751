// The frame loop while the R key's report is written: the frame thread's
// time per frame (CPU and wall) with no report and while the worker writes
// the report of the last 30 days of 100 sites at one reading every five
// minutes (864,000 readings), headless on the software kit at 800 x 600.
//
// Goal: the report costs the frame thread nothing it waits for: its own
// share is a flag looked at and one line of text, so the frame's CPU time
// stays that of a frame without it; the wall time may grow only by what the
// second core's sharing costs.
//
// The archive is made once in report_key_bench_data/ under the working
// directory (a child process writes it) and kept. Benchmarks are not part of
// the test suite.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "chart/chart.h"
#include "platform/kit.h"
#include "plots/plots.h"
#include "regions/regions.h"
#include "tests/support/archive.h"
#include "tests/support/clock.h"
#include "tests/support/files.h"
#include "tests/support/scenes.h"
#include "tests/support/state.h"
#include "watch/watch.h"

namespace {

constexpr int SITES = 100;
constexpr long long DAYS = 30;
constexpr long long STEP = 300;  // seconds between readings
const char BENCH_DIR[] = "report_key_bench_data";

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) * 1e-6;
}

double Quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

// The archive: the last 30 days up to now (and a day before), made by a
// child process when missing.
bool EnsureArchive() {
    return KeepWaveArchive(BENCH_DIR, SITES, HistoryLocalNow() - (DAYS + 1) * 86400, (DAYS + 1) * 86400 / STEP, STEP);
}

// The frame loop's pass between reading the messages and presenting, with
// the report's share.
void RunFrame() {
    KitProcessMessages();
    KitSetDrawTarget(KIT_BACK_BUFFER);
    KitClearDrawTarget();
    ProcessInput();
    UpdateReportRun();
    UpdateFrame(pMain);
    ComposeFrame(pMain);
    DrawCursorReadout();
    DrawReportNote();
    KitFlip();
}

void BM_FrameWhileReportRuns(benchmark::State& state) {
    if (!EnsureArchive()) {
        state.SkipWithError("the archive could not be made");
        return;
    }
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(BENCH_DIR);
    for (const char* d : {"system", "region", "server_data"}) mkdir(d, 0755);
    WriteFile("region/region.txt", "快適域 20,40,26,65,0,0,0,0,160,0\n");
    std::filesystem::remove_all("report");
    if (BuildTestState(TEST_PROGRAM, 800, 600) == nullptr) {
        state.SkipWithError("no kit");
        std::filesystem::current_path(saved);
        return;
    }
    LoadRegionFile();
    WatchChooseRegionSet(pWatch, "快適域", time(nullptr));
    pMain->Animation = 0;
    DrawChartBackground();
    AddWanderingHistory(SITES, 1000, 12345);
    RefreshPlotColors();
    RedrawPlotScreen();
    for (int i = 0; i < 30; ++i) RunFrame();

    std::vector<double> idleCpu, idleWall, busyCpu, busyWall;
    double reportS = 0;
    int busyFrames = 0;
    for (auto _ : state) {
        for (int i = 0; i < 300; ++i) {
            const double c0 = ThreadCpuMs(), w0 = NowMs();
            RunFrame();
            idleCpu.push_back(ThreadCpuMs() - c0);
            idleWall.push_back(NowMs() - w0);
        }
        const double started = NowMs();
        const double c0 = ThreadCpuMs();
        RequestReport();  // the press's own share: the copies taken and the worker started
        busyCpu.push_back(ThreadCpuMs() - c0);
        busyWall.push_back(NowMs() - started);
        while (ReportRunning()) {
            const double c1 = ThreadCpuMs(), w1 = NowMs();
            RunFrame();
            busyCpu.push_back(ThreadCpuMs() - c1);
            busyWall.push_back(NowMs() - w1);
            ++busyFrames;
            if (NowMs() - started > 600000) break;
        }
        reportS = (NowMs() - started) / 1000.0;
    }
    if (!std::filesystem::exists("report")) state.SkipWithError("no report was written");
    state.counters["report_s"] = reportS;
    state.counters["frames_during"] = busyFrames;
    state.counters["idle_cpu_med_ms"] = Quantile(idleCpu, 0.5);
    state.counters["busy_cpu_med_ms"] = Quantile(busyCpu, 0.5);
    state.counters["idle_cpu_p99_ms"] = Quantile(idleCpu, 0.99);
    state.counters["busy_cpu_p99_ms"] = Quantile(busyCpu, 0.99);
    state.counters["idle_wall_med_ms"] = Quantile(idleWall, 0.5);
    state.counters["busy_wall_med_ms"] = Quantile(busyWall, 0.5);
    state.counters["idle_wall_max_ms"] = Quantile(idleWall, 1.0);
    state.counters["busy_wall_max_ms"] = Quantile(busyWall, 1.0);
    StopReportRun();
    DestroyTestState();
    std::filesystem::current_path(saved);
}
BENCHMARK(BM_FrameWhileReportRuns)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
