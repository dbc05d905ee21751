// Many sites: what a second of the running chart costs with 100, 1,000 and
// 10,000 sites, headless on the software kit, at both window sizes (each in a
// process of its own, 1280 x 960 first). The program's own frame (RunFrame,
// unpaced), one region set watched, the frame-rate line shown; one_view 0 is
// the all view, 1 the one-snapshot view (the program's default).
//
// Sections: the state · timing a second · benchmarks · main
//
// One iteration is one second of the program: 60 frames, the server file
// re-read in the frame the loop re-reads it; the server file's reader thread
// runs as in the program, and a new file is scanned by it before the second.
//   BM_SitesIdleSecond/N   nothing new (the file is re-read and the same)
//   BM_SitesIdleSecondTable/N  the same in the all view with the W table shown
//   BM_SitesLiveSecond/N   the file rewritten with a new stamp before the
//                          second, so its first frame takes a new snapshot
// Counters: core_share, the process's CPU time over the second (every thread:
// the archive's writer and the watch's worker too; the bench's own writing of
// the server file is left out) as a share of one core; frame_max_ms and
// frame_median_ms, single frames on the wall clock (60 frames a second need
// every frame under 16.7 ms), frame_max_cpu_ms the longest frame in the frame
// thread's own CPU time (what it is on a machine busy with other work too),
// first_frame_cpu_ms the same for the second's first frame on average (in a
// live second the one that takes the snapshot), frames_over_16ms_cpu how many
// frames of all the seconds took over 16.7 ms of CPU;
// shapings and lookups, texts the kit laid out
// and text widths it was asked for, per frame. BM_SitesIdleSecond reports
// idle_x_100, its CPU against the same window with 100 sites;
// BM_SitesLiveSecond reports snapshot_us and snapshot_us_per_site, the CPU
// the new snapshot added to the second (read, archived, watched, drawn),
// whole and per site.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "app/app.h"
#include "chart/chart.h"
#include "platform/kit.h"
#include "plots/plots.h"
#include "regions/regions.h"
#include "tests/support/clock.h"
#include "tests/support/files.h"
#include "tests/support/state.h"
#include "watch/watch.h"

namespace {

constexpr int FRAMES_A_SECOND = 60;

CScratchDir Scratch;
CFrameLoop Loop;
int Sites = 0;   // sites of the state built, 0 = none
int Stamp = 0;   // seconds of the last server file written
std::map<int, double> IdleCpuMs;  // CPU [ms] of an idle second, by sites * 2 + view (this window size)

// ---- The state ---------------------------------------------------------------------------

double CpuMs(clockid_t clock) {
    timespec ts;
    clock_gettime(clock, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec * 1e-6;
}

// The server file with every site at a new stamp; a third of the sites lie
// outside the watched set, every site moves a little from stamp to stamp.
void WriteServerFile() {
    ++Stamp;
    std::FILE* f = std::fopen("server_data/server_data.txt.tmp", "w");
    if (f == nullptr) std::exit(1);
    for (int s = 0; s < Sites; s++)
        std::fprintf(f, "site%05d,2024/05/01 %02d:%02d:%02d,%.1f,%.1f\n", s, Stamp / 3600 % 24, Stamp / 60 % 60,
                     Stamp % 60, 18.0 + s % 12 + 0.1 * (Stamp % 3), 35.0 + s * 7 % 30);
    std::fclose(f);
    std::rename("server_data/server_data.txt.tmp", "server_data/server_data.txt");
}

void DestroyState() {
    if (Sites == 0) return;
    StopServerFileReader();
    StopHistory();  // the snapshots read went to the archive's writer
    DestroyTestState();
    Scratch.Leave();
    Sites = 0;
}

// The program with `sites` sites read and shown, watching 快適域, the pointer
// resting above the chart's curve (off points and labels).
void BuildState(int sites) {
    if (Sites == sites) return;
    const int width = WindowWidth, height = WindowHeight;
    DestroyState();
    if (!Scratch.Enter("mz_sites_bench", {"system", "server_data", "region"})) std::exit(1);
    WriteFile("region/region.txt", "快適域 20,40,26,65,0,0,0,0,160,0\n");
    if (BuildTestState(TEST_PROGRAM, width, height) == nullptr) std::exit(1);
    Sites = sites;
    LoadRegionFile();
    pMain->Animation = 0;
    pMain->AutoPaint = 1;
    DrawChartBackground();
    WatchChooseRegionSet(pWatch, "快適域", time(nullptr));
    Loop = CFrameLoop{};
    StartFrameLoop(&Loop);
    StartServerFileReader();  // as the program runs it
    WriteServerFile();
    KitTestMouseMove(width / 2, 60);
    for (int i = 0; i < 3 * FRAMES_A_SECOND; i++) RunFrame(pMain, &Loop);
}

// ---- Timing a second ---------------------------------------------------------------------

struct CSecond {
    double CpuMs = 0;           // the process's CPU over the second [ms]
    std::vector<double> Frames; // wall time of each frame [ms]
    std::vector<double> FrameCpu;  // the frame thread's CPU time of each frame [ms]
    unsigned long long Lookups = 0, Shapings = 0;
};

// One second of the program; with `fresh` the server file is rewritten first
// (its writing's own CPU left out) and the loop re-reads it in the first frame.
CSecond RunSecond(bool fresh) {
    CSecond s;
    double writeMs = 0;
    const double process0 = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
    if (fresh) {
        const double t0 = CpuMs(CLOCK_THREAD_CPUTIME_ID);
        WriteServerFile();
        writeMs = CpuMs(CLOCK_THREAD_CPUTIME_ID) - t0;
        // The file was written a while before the re-read, as the fetcher's
        // is: the reader thread has scanned it (its CPU counts in the second).
        const double until = NowMs() + 5000;
        while (!ServerFileScanned() && NowMs() < until) usleep(500);
        Loop.RereadCounter = pMain->ServerGetInterval;
    }
    const unsigned long long lookups = KitTextWidthLookups(), shapings = KitTextShapings();
    const double cpu0 = process0 + writeMs;
    for (int i = 0; i < FRAMES_A_SECOND; i++) {
        const double t0 = NowMs(), c0 = CpuMs(CLOCK_THREAD_CPUTIME_ID);
        RunFrame(pMain, &Loop);
        s.Frames.push_back(NowMs() - t0);
        s.FrameCpu.push_back(CpuMs(CLOCK_THREAD_CPUTIME_ID) - c0);
    }
    s.CpuMs = CpuMs(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    s.Lookups = KitTextWidthLookups() - lookups;
    s.Shapings = KitTextShapings() - shapings;
    return s;
}

void Report(benchmark::State& state, const std::vector<CSecond>& seconds, double* cpuMs) {
    std::vector<double> frames, frameCpu;
    double cpu = 0, lookups = 0, shapings = 0;
    for (const CSecond& s : seconds) {
        frames.insert(frames.end(), s.Frames.begin(), s.Frames.end());
        frameCpu.insert(frameCpu.end(), s.FrameCpu.begin(), s.FrameCpu.end());
        cpu += s.CpuMs;
        lookups += static_cast<double>(s.Lookups);
        shapings += static_cast<double>(s.Shapings);
    }
    const double n = static_cast<double>(seconds.size());
    std::sort(frames.begin(), frames.end());
    *cpuMs = cpu / n;
    state.counters["core_share"] = cpu / n / 1000.0;
    state.counters["frame_median_ms"] = frames[frames.size() / 2];
    state.counters["frame_max_ms"] = frames.back();
    state.counters["frame_max_cpu_ms"] = *std::max_element(frameCpu.begin(), frameCpu.end());
    double first = 0;  // the second's first frame: the one that reads a new snapshot
    for (const CSecond& s : seconds) first += s.FrameCpu.front();
    state.counters["first_frame_cpu_ms"] = first / n;
    state.counters["frames_over_16ms_cpu"] =
        static_cast<double>(std::count_if(frameCpu.begin(), frameCpu.end(), [](double ms) { return ms > 16.7; }));
    state.counters["lookups"] = lookups / static_cast<double>(frames.size());
    state.counters["shapings"] = shapings / static_cast<double>(frames.size());
}

// ---- Benchmarks -------------------------------------------------------------------------------

void BM_SitesIdleSecond(benchmark::State& state) {
    const int sites = static_cast<int>(state.range(0)), view = static_cast<int>(state.range(1));
    BuildState(sites);
    pMain->Animation = view;
    RunSecond(false);  // settled: every label and line met before
    std::vector<CSecond> seconds;
    for (auto _ : state) seconds.push_back(RunSecond(false));
    double cpuMs = 0;
    Report(state, seconds, &cpuMs);
    IdleCpuMs[sites * 2 + view] = cpuMs;
    const int hundred = 100 * 2 + view;
    if (IdleCpuMs.count(hundred) != 0 && IdleCpuMs[hundred] > 0)
        state.counters["idle_x_100"] = cpuMs / IdleCpuMs[hundred];
}

// The idle second with the W table shown (its rows fill the window).
void BM_SitesIdleSecondTable(benchmark::State& state) {
    const int sites = static_cast<int>(state.range(0));
    BuildState(sites);
    pMain->Animation = 0;
    pWatch->ShowTable = 1;
    RunSecond(false);
    std::vector<CSecond> seconds;
    for (auto _ : state) seconds.push_back(RunSecond(false));
    pWatch->ShowTable = 0;
    double cpuMs = 0;
    Report(state, seconds, &cpuMs);
}

void BM_SitesLiveSecond(benchmark::State& state) {
    const int sites = static_cast<int>(state.range(0)), view = static_cast<int>(state.range(1));
    BuildState(sites);
    pMain->Animation = view;
    if (IdleCpuMs.count(sites * 2 + view) == 0) {  // run alone: its own idle seconds
        double sum = 0;
        for (int i = 0; i < 5; i++) sum += RunSecond(false).CpuMs;
        IdleCpuMs[sites * 2 + view] = sum / 5;
    }
    RunSecond(true);  // the first new snapshot after the idle ones
    std::vector<CSecond> seconds;
    for (auto _ : state) seconds.push_back(RunSecond(true));
    double cpuMs = 0;
    Report(state, seconds, &cpuMs);
    const double snapshotMs = cpuMs - IdleCpuMs[sites * 2 + view];
    state.counters["snapshot_us"] = snapshotMs * 1000.0;
    state.counters["snapshot_us_per_site"] = snapshotMs * 1000.0 / sites;
}

void RunAtSize(int width, int height) {
    WindowWidth = width;
    WindowHeight = height;
    const std::string size = "/" + std::to_string(width) + "x" + std::to_string(height);
    benchmark::RegisterBenchmark(("BM_SitesIdleSecond" + size).c_str(), BM_SitesIdleSecond)
        ->ArgsProduct({{100, 1000, 10000}, {0, 1}})
        ->ArgNames({"sites", "one_view"})
        ->Iterations(10)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_SitesIdleSecondTable" + size).c_str(), BM_SitesIdleSecondTable)
        ->Arg(100)
        ->Arg(10000)
        ->ArgName("sites")
        ->Iterations(10)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_SitesLiveSecond" + size).c_str(), BM_SitesLiveSecond)
        ->ArgsProduct({{100, 1000, 10000}, {0, 1}})
        ->ArgNames({"sites", "one_view"})
        ->Iterations(10)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    DestroyState();
}

}  // namespace

// ---- Main ---------------------------------------------------------------------------------------

// Each window size in a process of its own, the larger first.
int main(int argc, char** argv) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);  // the software renderer, also under X
    KeepFreedMemory();                          // as the program does
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    int status = 0;
    for (const bool large : {true, false}) {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            RunAtSize(large ? 1280 : 800, large ? 960 : 600);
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
