// Cost of the archive: the frame thread's share of archiving a 1,000-site
// snapshot (CPU time of the calling thread), the writer's throughput, the
// reload of 1,000,000 points, and one site's 24 hours from an archive of
// 100 sites x 30 days of 10-second readings (about 26 million rows, made
// once in the build folder and kept: making it takes minutes, reported).
//
// Goals: queueing <= 50 us CPU; writer >= 300,000 readings/s; reload read
// well under 0.6 s; one site's 24 h <= 50 ms.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "history/history.h"

namespace fs = std::filesystem;

static const char BENCH_DIR[] = "history_bench_data";  // beside the working directory's other files

// Sortable time of 2024/05/01 00:00:00.
static long long May1() {
    long long t = 0;
    HistoryParseStamp("2024/05/01", "00:00:00", &t);
    return t;
}

// A snapshot `second` after May 1 with `sites` readings named like real sites.
static CArchiveSnapshot MakeSnapshot(long long second, int sites) {
    CArchiveSnapshot s;
    const long long t = May1() + second;
    const std::string stamp = HistoryFormatTime(t);
    s.Date = stamp.substr(0, 10);
    s.Time = stamp.substr(11);
    s.ArrivalTime = t;
    s.Readings.reserve(static_cast<size_t>(sites));
    for (int i = 0; i < sites; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "site-%04d", i);
        s.Readings.push_back({name, s.Date, s.Time, -10.0 + ((second / 10 + i * 7) % 500) * 0.1,
                              20.0 + static_cast<double>((second / 10 + i) % 70)});
    }
    return s;
}

static double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

static double WallSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

static std::string FreshArchive(const char* name) {
    fs::create_directories(BENCH_DIR);
    const std::string path = std::string(BENCH_DIR) + "/" + name;
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix);
    return path;
}

// Writes snapshots through the writer until all are committed (the queue's
// refusals are retried). Wall seconds.
static double WriteAll(const CHistorySettings& settings, long long first, long long count, int sites, long long step) {
    CHistory* h = HistoryStart(settings);
    const double start = WallSeconds();
    for (long long i = 0; i < count; ++i) {
        CArchiveSnapshot s = MakeSnapshot((first + i) * step, sites);
        while (HistoryQueueSnapshot(h, std::move(s)) == HISTORY_QUEUE_FULL) {
            usleep(200);
            s = MakeSnapshot((first + i) * step, sites);
        }
    }
    HistoryWaitIdle(h, 3600 * 1000);
    const double seconds = WallSeconds() - start;
    HistoryStop(h, nullptr);
    return seconds;
}

// ---- The frame thread's share ---------------------------------------------------------------
// What a frame pays: building the record from 1,000 read lines (the shell's
// copy of the texts and numbers) and queueing it. The writer runs meanwhile
// on its own thread; only the calling thread's CPU time is measured.

static void BM_QueueSnapshot1000(benchmark::State& state) {
    const bool build = state.range(0) != 0;
    CHistorySettings settings;
    settings.Path = FreshArchive("queue.db");
    settings.QueueSnapshots = 1 << 20;  // never full here: the cost measured is the queueing itself
    settings.SyncEveryCommit = false;
    CHistory* h = HistoryStart(settings);
    const CArchiveSnapshot model = MakeSnapshot(0, 1000);
    long long n = 0;
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CArchiveSnapshot prepared;
        if (!build) prepared = model;
        state.ResumeTiming();
        const double before = ThreadCpuSeconds();
        CArchiveSnapshot s;
        if (build) {
            s.Date = model.Date;
            s.Time = model.Time;
            s.ArrivalTime = model.ArrivalTime + n;
            s.Readings.reserve(model.Readings.size());
            for (const CArchiveReading& r : model.Readings) s.Readings.push_back(r);
        } else {
            s = std::move(prepared);
        }
        if (HistoryQueueSnapshot(h, std::move(s)) != HISTORY_QUEUED) state.SkipWithError("refused");
        const double used = ThreadCpuSeconds() - before;
        cpu += used;
        state.SetIterationTime(used);
        ++n;
        if (n % 256 == 0) {
            state.PauseTiming();
            HistoryWaitIdle(h, 600000);  // keep the queue short, as in the program
            state.ResumeTiming();
        }
    }
    state.counters["cpu_us/snapshot"] = cpu / static_cast<double>(n) * 1e6;
    HistoryStop(h, nullptr);
}
BENCHMARK(BM_QueueSnapshot1000)->Arg(0)->Arg(1)->ArgNames({"build_record"})->UseManualTime()->Iterations(1000)
    ->Unit(benchmark::kMicrosecond);

// ---- Writer throughput ---------------------------------------------------------------------------

static void BM_WriterThroughput(benchmark::State& state) {
    const int sites = static_cast<int>(state.range(0));
    const bool sync = state.range(1) != 0;
    const long long snapshots = 300000 / sites;
    double readingsPerSecond = 0;
    for (auto _ : state) {
        CHistorySettings settings;
        settings.Path = FreshArchive("throughput.db");
        settings.SyncEveryCommit = sync;
        settings.QueueSnapshots = 64;
        // One snapshot first, so the archive's creation is not timed.
        WriteAll(settings, 0, 1, sites, 10);
        const double seconds = WriteAll(settings, 1, snapshots, sites, 10);
        state.SetIterationTime(seconds);
        readingsPerSecond = static_cast<double>(snapshots * sites) / seconds;
    }
    state.counters["readings/s"] = readingsPerSecond;
}
BENCHMARK(BM_WriterThroughput)->Args({1000, 1})->Args({1000, 0})->Args({100, 1})->Args({100, 0})
    ->ArgNames({"sites", "sync_every_commit"})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- Reload of 1,000,000 points ---------------------------------------------------------------------

static void BM_Reload1M(benchmark::State& state) {
    const std::string path = FreshArchive("reload.db");
    CHistorySettings settings;
    settings.Path = path;
    settings.SyncEveryCommit = false;
    // 1,000 sites every 10 s for 1,000 snapshots (2.8 hours), after a day of others
    // two days earlier that the 24-hour window leaves out.
    WriteAll(settings, 0, 200, 1000, 430);
    WriteAll(settings, 17280, 1000, 1000, 10);
    std::string message;
    size_t points = 0;
    for (auto _ : state) {
        CHistoryReader* r = HistoryOpenReader(path.c_str(), &message);
        CHistoryReload reload;
        CHistoryProgress progress;
        if (!r || HistoryReload(r, 24, &reload, &progress) != HISTORY_READ_OK) state.SkipWithError("reload failed");
        points = reload.Points.size();
        HistoryCloseReader(r);
    }
    if (points != 1000000) state.SkipWithError("not 1,000,000 points");
    state.counters["points"] = static_cast<double>(points);
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(points));
}
BENCHMARK(BM_Reload1M)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// ---- One site's 24 hours from 100 sites x 30 days ------------------------------------------------------

static const long long BIG_SNAPSHOTS = 30LL * 8640;  // 30 days of 10-second snapshots
static const int BIG_SITES = 100;

// The big archive, made once and kept (a marker file says it is complete).
static std::string BigArchive(benchmark::State& state) {
    fs::create_directories(BENCH_DIR);
    const std::string path = std::string(BENCH_DIR) + "/big_100x30d.db";
    const std::string done = path + ".complete";
    if (fs::exists(done) && fs::exists(path)) return path;
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix);
    CHistorySettings settings;
    settings.Path = path;
    settings.SyncEveryCommit = false;
    const double seconds = WriteAll(settings, 0, BIG_SNAPSHOTS, BIG_SITES, 10);
    std::FILE* f = std::fopen(done.c_str(), "w");
    if (f) {
        std::fprintf(f, "made in %.1f s\n", seconds);
        std::fclose(f);
    }
    state.counters["made_in_s"] = seconds;
    return path;
}

static void BM_SiteSeries24hOf100x30Days(benchmark::State& state) {
    const std::string path = BigArchive(state);
    std::string message;
    CHistoryReader* r = HistoryOpenReader(path.c_str(), &message);
    if (!r) {
        state.SkipWithError(message.c_str());
        return;
    }
    long long newest = 0;
    HistoryNewestTime(r, &newest);
    std::vector<CHistorySample> series;
    int site = 0;
    for (auto _ : state) {
        // Another site each time, in the middle of the archive and at its end.
        char name[32];
        std::snprintf(name, sizeof name, "site-%04d", site);
        const long long to = site % 2 ? newest : newest - 15 * 86400;
        if (HistorySiteSeries(r, name, to - 86400, to, &series) != HISTORY_READ_OK) state.SkipWithError("failed");
        site = (site + 37) % BIG_SITES;
    }
    if (series.size() != 8641) state.SkipWithError("not 24 hours of 10-second readings");
    state.counters["rows"] = static_cast<double>(series.size());
    struct stat st{};
    if (stat(path.c_str(), &st) == 0) state.counters["archive_MB"] = static_cast<double>(st.st_size) / 1e6;
    HistoryCloseReader(r);
}
BENCHMARK(BM_SiteSeries24hOf100x30Days)->Unit(benchmark::kMillisecond);

// Every site's last 24 hours (the watch table's share of time inside), same archive.
static void BM_AllSites24hOf100x30Days(benchmark::State& state) {
    const std::string path = BigArchive(state);
    std::string message;
    CHistoryReader* r = HistoryOpenReader(path.c_str(), &message);
    if (!r) {
        state.SkipWithError(message.c_str());
        return;
    }
    long long newest = 0;
    HistoryNewestTime(r, &newest);
    std::vector<CHistorySiteSamples> sites;
    for (auto _ : state) HistorySitesWindow(r, newest - 86400, newest, &sites);
    size_t rows = 0;
    for (const CHistorySiteSamples& s : sites) rows += s.Samples.size();
    state.counters["rows"] = static_cast<double>(rows);
    HistoryCloseReader(r);
}
BENCHMARK(BM_AllSites24hOf100x30Days)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
