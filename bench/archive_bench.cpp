// The chart's side of the archive: what archiving a 1,000-site snapshot costs
// the frame thread, how long the start-up reload of 1,000,000 archived points
// takes until the last point is made, and the resident memory once
// memory_points is reached.
//
// Runs headless (SDL_VIDEODRIVER=offscreen unless set otherwise). Making the
// 1,000,000-point archive takes a few seconds before the reload benchmark.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "history/history.h"
#include "platform/kit.h"
#include "plots/plots.h"
#include "tests/support/clock.h"
#include "tests/support/files.h"
#include "tests/support/state.h"

namespace {

// One server read's records: `sites` sites at second n after 2024/05/01 00:00:00.
std::vector<CRecordFields> Records(int sites, long n) {
    std::vector<CRecordFields> records(static_cast<size_t>(sites));
    char date[16], time[16];
    std::snprintf(date, sizeof date, "2024/05/%02ld", 1 + n / 86400 % 28);
    std::snprintf(time, sizeof time, "%02ld:%02ld:%02ld", n / 3600 % 24, n / 60 % 60, n % 60);
    for (int i = 0; i < sites; i++) {
        CRecordFields& r = records[static_cast<size_t>(i)];
        std::snprintf(r.Name, sizeof r.Name, "site%04d", i);
        std::strcpy(r.Date, date);
        std::strcpy(r.Time, time);
        r.Temp = 5.0 + (i * 7 + n) % 300 * 0.1;
        r.RH = 20.0 + (i + n) % 60;
    }
    return records;
}

// CPU time of the frame thread for one accepted 1,000-site snapshot: the
// records turned into the writer's record and queued. The writer is given
// time to empty its queue between batches, out of the timing.
void BM_ArchiveSnapshot1000(benchmark::State& state) {
    CScratchDir scratch;
    if (!scratch.Enter("mz_archive_bench", {"system", "server_data"})) return state.SkipWithError("no scratch dir");
    std::vector<std::vector<CRecordFields>> reads;
    for (long n = 0; n < 48; n++) reads.push_back(Records(1000, n));
    long n = 0;
    for (auto _ : state) {
        ArchiveSnapshot(reads[static_cast<size_t>(n++ % 48)]);
        if (n % 48 == 0) {
            state.PauseTiming();
            StopHistory();  // writes what is queued; the next snapshot starts the writer again
            state.ResumeTiming();
        }
    }
    StopHistory();
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ArchiveSnapshot1000)->Unit(benchmark::kMicrosecond)->Iterations(480);

// Start-up with an archive of 10,000 snapshots x 100 sites (1,000,000
// points) within reload_hours: wall time from StartHistory until the last
// point is made, one UpdateHistory a frame paced at 60 frames per second as
// the loop runs (the rest of each frame is left to drawing).
void BM_Reload1M(benchmark::State& state) {
    CScratchDir scratch;
    if (!scratch.Enter("mz_reload_bench", {"system", "server_data", "region"})) return state.SkipWithError("no dir");
    {
        CHistory* writer = HistoryStart(CHistorySettings{});
        for (long n = 0; n < 10000; n++) {
            std::vector<CRecordFields> r = Records(100, n);
            CArchiveSnapshot s;
            s.Date = r[0].Date;
            s.Time = r[0].Time;
            s.ArrivalTime = n;
            for (const CRecordFields& f : r) s.Readings.push_back({f.Name, f.Date, f.Time, f.Temp, f.RH});
            while (HistoryQueueSnapshot(writer, std::move(s)) == HISTORY_QUEUE_FULL) usleep(1000);
        }
        HistoryWaitIdle(writer, 600000);
        HistoryStop(writer, nullptr);
    }
    double frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (BuildTestState(TEST_PROGRAM, 1280, 960) == nullptr) return state.SkipWithError("kit did not start");
        state.ResumeTiming();
        const double start = NowMs();
        StartHistory();
        int f = 0;
        double readMs = 0;
        while (UpdateHistory(pMain) == 1) {
            f++;
            if (f % 16 == 0 && NowMs() - start > 60000) break;
            if (HistoryReloadReady() && readMs == 0) readMs = NowMs() - start;
            const double next = start + f * (1000.0 / 60.0);
            const double now = NowMs();
            if (next > now) usleep(static_cast<useconds_t>((next - now) * 1000.0));
        }
        state.counters["read_ms"] = readMs;
        state.SetIterationTime((NowMs() - start) / 1000.0);
        frames = f;
        state.PauseTiming();
        state.counters["points"] = static_cast<double>(PlotPointCount());
        StopHistory();
        DestroyTestState();
        state.ResumeTiming();
    }
    state.counters["frames"] = frames;
}
BENCHMARK(BM_Reload1M)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// Resident memory while 1,000-site snapshots keep coming with
// memory_points = 200,000: sampled after 0.3, 0.6 and 1.2 million points fed.
void BM_ResidentWithCap(benchmark::State& state) {
    CScratchDir scratch;
    if (!scratch.Enter("mz_cap_bench", {"system", "server_data"})) return state.SkipWithError("no scratch dir");
    for (auto _ : state) {
        if (BuildTestState(TEST_PROGRAM, 1280, 960) == nullptr) return state.SkipWithError("kit did not start");
        const double before = ResidentBytes();
        double at[3] = {};
        for (long n = 0; n < 1200; n++) {
            std::vector<CRecordFields> r = Records(1000, n);
            AppendRecordSnapshot(r.data(), r.size());
            FreeOldestSnapshots(200000);
            if (n == 299) at[0] = ResidentBytes();
            if (n == 599) at[1] = ResidentBytes();
            if (n == 1199) at[2] = ResidentBytes();
        }
        state.counters["points_held"] = static_cast<double>(PlotPointCount());
        state.counters["rss_MB_300k"] = (at[0] - before) / 1e6;
        state.counters["rss_MB_600k"] = (at[1] - before) / 1e6;
        state.counters["rss_MB_1200k"] = (at[2] - before) / 1e6;
        DestroyTestState();
    }
}
BENCHMARK(BM_ResidentWithCap)->Unit(benchmark::kMillisecond)->Iterations(1);

// The frame in which memory_points is passed: 100-site snapshots in the all
// view at 1280 x 960 with memory_points = 200,000, the pointer resting on the
// chart. Timed: the oldest snapshots freed, then the frame's update and
// composition with the back buffer settled (the frames between, in which
// snapshots arrive, are not timed). Counters [ms]: the median frame and its
// parts, the worst frame.
void BM_CapFrame(benchmark::State& state) {
    CScratchDir scratch;
    if (!scratch.Enter("mz_capframe_bench", {"system", "server_data"})) return state.SkipWithError("no scratch dir");
    if (BuildTestState(TEST_PROGRAM, 1280, 960) == nullptr) return state.SkipWithError("kit did not start");
    constexpr long CAP = 200000;
    pMain->Animation = 0;
    pMain->MouseGraphX = CHART_WIDTH / 2;
    pMain->MouseGraphY = CHART_HEIGHT / 2;
    long n = 0;
    auto frame = [] {
        UpdateFrame(pMain);
        ComposeFrame(pMain);
        benchmark::DoNotOptimize(KitImageVersion(KIT_BACK_BUFFER));
    };
    std::vector<double> freeMs, updateMs, composeMs, allMs;
    for (auto _ : state) {
        state.PauseTiming();
        while (PlotPointCount() <= CAP) {
            std::vector<CRecordFields> r = Records(100, n++);
            AppendRecordSnapshot(r.data(), r.size());
            RedrawPlotScreen();
            frame();
        }
        state.ResumeTiming();
        const double t0 = NowMs();
        FreeOldestSnapshots(CAP);
        const double t1 = NowMs();
        UpdateFrame(pMain);
        const double t2 = NowMs();
        ComposeFrame(pMain);
        benchmark::DoNotOptimize(KitImageVersion(KIT_BACK_BUFFER));
        const double t3 = NowMs();
        freeMs.push_back(t1 - t0);
        updateMs.push_back(t2 - t1);
        composeMs.push_back(t3 - t2);
        allMs.push_back(t3 - t0);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["frame_ms"] = median(allMs);
    state.counters["worst_ms"] = allMs.empty() ? 0.0 : *std::max_element(allMs.begin(), allMs.end());
    state.counters["free_ms"] = median(freeMs);
    state.counters["update_ms"] = median(updateMs);
    state.counters["compose_ms"] = median(composeMs);
    state.counters["points_held"] = static_cast<double>(PlotPointCount());
    DestroyTestState();
}
BENCHMARK(BM_CapFrame)->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
