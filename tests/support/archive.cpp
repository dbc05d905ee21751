// Archives for the tests and benchmarks.
#include "tests/support/archive.h"

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

// The formatted stamp is split at fixed offsets: for "2024/05/01 10:00:00" Date is the first ten
// characters and Time starts past the space, and every reading gets both.
CArchiveSnapshot ArchiveSnapshotAt(long long t, const std::vector<CTestReading>& readings) {
    CArchiveSnapshot s;
    const std::string stamp = HistoryFormatTime(t);  // "YYYY/MM/DD HH:MM:SS"
    s.Date = stamp.substr(0, 10);
    s.Time = stamp.substr(11);
    s.ArrivalTime = t;
    for (const CTestReading& r : readings) s.Readings.push_back({r.Name, s.Date, s.Time, r.Temp, r.RH});
    return s;
}

static bool QueueAll(CHistory* h, const std::vector<CArchiveSnapshot>& snapshots) {
    for (const CArchiveSnapshot& s : snapshots) {
        // The queue call takes the snapshot by move, so each attempt gets its own copy and the
        // caller's vector stays intact.
        CArchiveSnapshot copy = s;
        CHistoryQueueResult result;
        // A full queue is waited out here (a test, not the frame thread).
        while ((result = HistoryQueueSnapshot(h, std::move(copy))) == HISTORY_QUEUE_FULL) {
            usleep(1000);
            // The refused attempt consumed the copy, so it is made again from s before retrying;
            // retries have no limit.
            copy = s;
        }
        if (result != HISTORY_QUEUED) return false;
    }
    return true;
}

bool WriteArchive(const std::string& path, const std::vector<CArchiveSnapshot>& snapshots,
                  std::vector<std::string>* messages) {
    CHistorySettings settings;
    settings.Path = path;
    settings.SyncEveryCommit = false;
    settings.QueueSnapshots = static_cast<int>(snapshots.size()) + 1;  // room for all: none refused
    CHistory* h = HistoryStart(settings);
    const bool queued = QueueAll(h, snapshots);
    const bool idle = HistoryWaitIdle(h, 60000);
    const CHistoryStatus status = HistoryGetStatus(h);
    HistoryStop(h, messages);
    // Success needs all four: everything queued, idle in time, nothing refused and exactly as many
    // commits as snapshots given.
    return queued && idle && status.RefusedSnapshots == 0 &&
           status.CommittedSnapshots == static_cast<long long>(snapshots.size());
}

CTestReading WaveReading(int site, long long t) {
    char name[32];
    std::snprintf(name, sizeof name, "site-%04d", site);
    // For t = 43200 day is 0.5, so site 0 has phase pi, giving 22.0 °C and 50 - 15 = 35 %.
    const double day = static_cast<double>(t % 86400) / 86400.0;  // 0..1 over a day
    // Each site is shifted by 0.37 rad so the sites do not peak together.
    const double phase = 6.283185307179586 * day + site * 0.37;
    return {name, 22.0 + 4.0 * std::sin(phase) + (site % 7) * 0.5,
            50.0 + 15.0 * std::cos(phase) - (site % 5)};
}

double WriteWaveArchive(const std::string& path, int sites, long long first, long long count,
                        long long step) {
    timespec t0{}, t1{};
    clock_gettime(CLOCK_MONOTONIC, &t0);
    CHistorySettings settings;
    settings.Path = path;
    settings.SyncEveryCommit = false;
    CHistory* h = HistoryStart(settings);
    std::vector<CArchiveSnapshot> batch;
    for (long long i = 0; i < count; ++i) {
        const long long t = first + i * step;
        std::vector<CTestReading> readings;
        readings.reserve(static_cast<size_t>(sites));
        for (int s = 0; s < sites; ++s) readings.push_back(WaveReading(s, t));
        batch.push_back(ArchiveSnapshotAt(t, readings));
        // Snapshots go out 64 at a time and at the last index, so count 130 queues 64, 64 and 2;
        // QueueSnapshots keeps its default and QueueAll waits while the queue is full.
        if (batch.size() == 64 || i + 1 == count) {
            QueueAll(h, batch);
            batch.clear();
        }
    }
    HistoryWaitIdle(h, 3600 * 1000);
    HistoryStop(h, nullptr);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    // A negative nanosecond difference is balanced by the seconds: 1.9 s to 3.1 s gives 2 - 0.8 =
    // 1.2.
    return static_cast<double>(t1.tv_sec - t0.tv_sec) + static_cast<double>(t1.tv_nsec - t0.tv_nsec) * 1e-9;
}

bool KeepWaveArchive(const std::string& dir, int sites, long long first, long long count, long long step) {
    const std::string done = dir + "/complete";
    // Only the marker is checked, so an archive made earlier with other arguments is kept as it
    // is.
    if (std::filesystem::exists(done)) return true;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/history");
    std::fprintf(stderr, "making %s: %d sites, %lld snapshots every %lld s ...\n", dir.c_str(), sites, count, step);
    const pid_t child = fork();
    if (child == 0) {
        const double s = WriteWaveArchive(dir + "/history/history.db", sites, first, count, step);
        std::fprintf(stderr, "made in %.0f s\n", s);
        // _exit ends the child without running exit handlers or destructors of the state copied
        // from the parent.
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    // The marker is made only after the child exited with 0, so an interrupted run leaves none and
    // is redone next time.
    std::FILE* f = std::fopen(done.c_str(), "w");
    if (f == nullptr) return false;
    std::fclose(f);
    return true;
}
