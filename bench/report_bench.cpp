// The report over a big archive: a month (30 days) of 100 sites at one
// reading a minute, 4.32 million readings, judged against the comfort set
// and written as a PDF file. The archive is made once in the build folder
// (by a child process, so that its writing does not count towards this
// process's memory) and kept: making it takes minutes, reported.
//
// Goals: the whole report (reading, judging, the PDF) in <= 10 s wall time
// and a peak resident size <= 300 MB (the "peak_MB" counter: the process's
// high-water mark, which includes the benchmark's own few megabytes).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "regions/regions.h"
#include "report/report.h"
#include "state/state.h"
#include "tests/support/archive.h"
#include "tests/support/clock.h"
#include "tests/support/files.h"
#include "tests/support/state.h"

namespace {

constexpr int SITES = 100;
constexpr long long DAYS = 30;
constexpr long long STEP = 60;  // seconds between readings
const char BENCH_DIR[] = "report_bench_data";

long long June1() {
    long long t = 0;
    HistoryParseStamp("2024/06/01", "00:00:00", &t);
    return t;
}

// The archive in BENCH_DIR, made by a child process when missing; a day
// before the month too: the report reads it to begin with the live status.
bool EnsureArchive() { return KeepWaveArchive(BENCH_DIR, SITES, June1() - 86400, (DAYS + 1) * 86400 / STEP, STEP); }

double PeakMegabytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_ReportMonth(benchmark::State& state) {
    if (!EnsureArchive()) {
        state.SkipWithError("the archive could not be made");
        return;
    }
    BuildTestState(TEST_REGIONS);
    mkdir("region", 0755);
    WriteFile("region/region.txt", "快適域 20,40,26,65,0,0,0,0,160,0\n");
    LoadRegionFile();
    CReportSettings settings;
    settings.ArchivePath = std::string(BENCH_DIR) + "/history/history.db";
    settings.Directory = "bench";
    settings.SetName = "快適域";
    settings.From = June1();
    settings.To = June1() + DAYS * 86400 - 1;
    settings.GeneratedAt = settings.To;
    long long readings = 0, excursions = 0;
    double seconds = 0;
    for (auto _ : state) {
        const double t0 = NowMs();
        CReport report;
        std::string message;
        if (BuildReport(settings, &report, &message) != HISTORY_EXIT_OK ||
            WriteReportPdf(report, std::string(BENCH_DIR) + "/report.pdf", &message) != HISTORY_EXIT_OK) {
            state.SkipWithError(message.c_str());
            break;
        }
        seconds = (NowMs() - t0) / 1000.0;
        readings = excursions = 0;
        for (const CReportSite& s : report.Sites) {
            readings += s.Readings;
            excursions += static_cast<long long>(s.Excursions.size());
        }
    }
    state.counters["readings"] = static_cast<double>(readings);
    state.counters["excursions"] = static_cast<double>(excursions);
    state.counters["wall_s"] = seconds;
    state.counters["peak_MB"] = PeakMegabytes();
    state.counters["pdf_kB"] = static_cast<double>(std::filesystem::file_size(std::string(BENCH_DIR) + "/report.pdf")) / 1024.0;
    DestroyTestState();
}
BENCHMARK(BM_ReportMonth)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
