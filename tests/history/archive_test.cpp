// The archive writer on real database files: schema and round trip, names
// byte for byte, broken, foreign and read-only archives set aside, a full
// queue, a write error paused and retried, kill -9 at random moments, retention.
//
// Sections: schema and round trip · broken archives · queue and write errors ·
// killed while writing · retention
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "tests/history/history_fixture.h"

// ---- Schema and round trip -----------------------------------------------------------

TEST_F(HistoryTest, NewArchiveHasTheSchemaAndKeepsEveryReadingAsRead) {
    std::vector<CArchiveSnapshot> snapshots = {MakeSnapshot(0, 3), MakeSnapshot(600, 2), MakeSnapshot(1200, 3)};
    // A reading with its own date and time, one with texts that parse as no
    // time, a NaN and an infinity: each must come back as it went in.
    snapshots[1].Readings[1].Date = "2024-05-01";
    snapshots[1].Readings[1].Time = "00:09";
    snapshots[2].Readings[0].Date = "";
    snapshots[2].Readings[0].Time = "late ";
    snapshots[2].Readings[1].Temp = std::numeric_limits<double>::quiet_NaN();
    snapshots[2].Readings[2].RH = std::numeric_limits<double>::infinity();
    std::vector<std::string> messages;
    const CHistoryStatus status = WriteSnapshots(TestSettings(), snapshots, &messages);
    EXPECT_TRUE(messages.empty()) << messages[0];
    EXPECT_EQ(status.CommittedSnapshots, 3);
    EXPECT_EQ(status.CommittedReadings, 8);

    EXPECT_EQ(QueryNumber(ARCHIVE, "PRAGMA user_version"), 2);
    EXPECT_EQ(QueryNumber(ARCHIVE, "PRAGMA application_id"), 0x4D7A4831);
    EXPECT_EQ(Query(ARCHIVE, "PRAGMA journal_mode")[0][0], "wal");
    EXPECT_EQ(QueryNumber(ARCHIVE, "SELECT count(*) FROM snapshot"), 3);
    // Sortable times: parsed where the texts parse, else the arrival.
    const auto times = Query(ARCHIVE, "SELECT r.sort_time FROM reading r JOIN snapshot s ON s.id = r.snapshot_id"
                                      " ORDER BY s.id, r.seq");
    ASSERT_EQ(times.size(), 8u);
    EXPECT_EQ(std::stoll(times[0][0]), May1());
    EXPECT_EQ(std::stoll(times[4][0]), May1() + 540);          // its own "00:09"
    EXPECT_EQ(std::stoll(times[5][0]), snapshots[2].ArrivalTime);  // "" and "late ": the arrival

    CHistoryReader* reader = nullptr;
    std::string message;
    reader = HistoryOpenReader(ARCHIVE, &message);
    ASSERT_NE(reader, nullptr) << message;
    CHistoryReload reload;
    ASSERT_EQ(HistoryReload(reader, 1000, &reload, nullptr), HISTORY_READ_OK);
    ASSERT_EQ(reload.Snapshots.size(), snapshots.size());
    for (size_t s = 0; s < snapshots.size(); ++s) {
        const CHistoryReloadSnapshot& got = reload.Snapshots[s];
        EXPECT_EQ(got.Date, snapshots[s].Date);
        EXPECT_EQ(got.Time, snapshots[s].Time);
        ASSERT_EQ(got.PointCount, static_cast<int>(snapshots[s].Readings.size()));
        for (int i = 0; i < got.PointCount; ++i) {
            const CHistoryPoint& p = reload.Points[static_cast<size_t>(got.FirstPoint + i)];
            const CArchiveReading& want = snapshots[s].Readings[static_cast<size_t>(i)];
            EXPECT_EQ(reload.SiteNames[static_cast<size_t>(p.Site)], want.Name);
            if (std::isnan(want.Temp)) {
                EXPECT_TRUE(std::isnan(p.Temp));
            } else {
                EXPECT_EQ(p.Temp, want.Temp) << "snapshot " << s << " reading " << i;
            }
            EXPECT_EQ(p.RH, want.RH) << "snapshot " << s << " reading " << i;
        }
    }
    HistoryCloseReader(reader);
    // The reading's own texts are kept beside the snapshot's.
    const auto own = Query(ARCHIVE, "SELECT date, time FROM reading WHERE date IS NOT NULL ORDER BY snapshot_id, seq");
    ASSERT_EQ(own.size(), 2u);
    EXPECT_EQ(own[0], (std::vector<std::string>{"2024-05-01", "00:09"}));
    EXPECT_EQ(own[1], (std::vector<std::string>{"", "late "}));
}

TEST_F(HistoryTest, NamesWithTrailByte5CAreKeptByteForByte) {
    const std::vector<std::string>& names = TrailByteNames();
    std::vector<std::string> messages;
    WriteSnapshots(TestSettings(), {MakeSnapshot(0, static_cast<int>(names.size()), &names)}, &messages);
    const auto stored = Query(ARCHIVE, "SELECT name, typeof(name) FROM site ORDER BY id");
    ASSERT_EQ(stored.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(stored[i][0], names[i]) << "site " << i;
        EXPECT_EQ(stored[i][1], "blob");
    }
    // Found again by their bytes.
    std::string message;
    CHistoryReader* reader = HistoryOpenReader(ARCHIVE, &message);
    ASSERT_NE(reader, nullptr) << message;
    for (const std::string& name : names) {
        std::vector<CHistorySample> series;
        ASSERT_EQ(HistorySiteSeries(reader, name, May1(), May1(), &series), HISTORY_READ_OK);
        EXPECT_EQ(series.size(), 1u) << name;
    }
    std::vector<CHistorySample> none;
    ASSERT_EQ(HistorySiteSeries(reader, "\x95", May1(), May1(), &none), HISTORY_READ_OK);
    EXPECT_TRUE(none.empty()) << "a lead byte alone is no name";
    HistoryCloseReader(reader);
}

TEST_F(HistoryTest, ReopenedArchiveAppendsAndReusesItsSites) {
    std::vector<std::string> messages;
    WriteSnapshots(TestSettings(), {MakeSnapshot(0, 4)}, &messages);
    WriteSnapshots(TestSettings(), {MakeSnapshot(10, 5)}, &messages);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(QueryNumber(ARCHIVE, "SELECT count(*) FROM snapshot"), 2);
    EXPECT_EQ(QueryNumber(ARCHIVE, "SELECT count(*) FROM site"), 5);
    EXPECT_EQ(QueryNumber(ARCHIVE, "SELECT count(*) FROM reading"), 9);
    EXPECT_TRUE(FilesStartingWith("history", "history.db.broken").empty());
}

// ---- Broken archives --------------------------------------------------------------------
// Each is set aside under its own name, with its bytes, with one message; a
// new archive then takes the snapshots.

namespace {

struct CBrokenCase {
    const char* What;
    const char* MessagePart;
    void (*Make)();  // writes history/history.db
};

void MakeGarbage() {
    std::string bytes;
    for (int i = 0; i < 5000; ++i) bytes += static_cast<char>((i * 37 + 11) % 256);
    WriteBytes(ARCHIVE, bytes);
}

void MakeTruncatedHeader() { WriteBytes(ARCHIVE, std::string("SQLite format 3\0", 16) + "\x10\x00\x01"); }

// A database made by plain SQL, then `sql` run on it.
void MakeDatabase(const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(ARCHIVE, &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

void MakeForeign() { MakeDatabase("CREATE TABLE invoices(id INTEGER PRIMARY KEY, total REAL); INSERT INTO invoices VALUES(1, 2.5)"); }
void MakeOtherVersion() {
    MakeDatabase("CREATE TABLE snapshot(x); PRAGMA application_id=1299859505; PRAGMA user_version=7");
}
void MakeFirstVersion() {
    MakeDatabase("CREATE TABLE reading(x); CREATE INDEX reading_by_site ON reading(x);"
                 " PRAGMA application_id=1299859505; PRAGMA user_version=1");
}
void MakeOursWithoutTables() {
    MakeDatabase("CREATE TABLE other(x); PRAGMA application_id=1299859505; PRAGMA user_version=2");
}

}  // namespace

TEST_F(HistoryTest, BrokenOrForeignArchiveIsSetAsideAndANewOneStarted) {
    const CBrokenCase cases[] = {
        {"not a database", "is not an SQLite database", MakeGarbage},
        {"cut-off header", "is not an SQLite database", MakeTruncatedHeader},
        {"another program's database", "another program's database", MakeForeign},
        {"the first schema version (an index by site)", "schema version 1", MakeFirstVersion},
        {"our version with other tables", "damaged schema", MakeOursWithoutTables},
    };
    for (const CBrokenCase& c : cases) {
        SCOPED_TRACE(c.What);
        fs::remove_all("history");
        fs::create_directory("history");
        c.Make();
        const std::string before = ReadBytes(ARCHIVE);
        std::vector<std::string> messages;
        const CHistoryStatus status = WriteSnapshots(TestSettings(), {MakeSnapshot(0, 2)}, &messages);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find(c.MessagePart), std::string::npos) << messages[0];
        EXPECT_NE(messages[0].find("set aside as history/history.db.broken-"), std::string::npos) << messages[0];
        const auto aside = FilesStartingWith("history", "history.db.broken-");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_TRUE(ReadBytes(aside[0]) == before) << "the broken file is not kept as it was";
        // history.db.broken-YYYYMMDD-HHMMSS
        EXPECT_EQ(fs::path(aside[0]).filename().string().size(), std::string("history.db.broken-20240501-120000").size());
        EXPECT_EQ(status.CommittedSnapshots, 1);
        EXPECT_EQ(QueryNumber(ARCHIVE, "SELECT count(*) FROM reading"), 2);
    }
}

// An archive of a newer version (its user_version above this one's) is
// whole, only not ours to read: it is left as it is, this run archives
// nothing, and the message names the version found. Readers say the same.
TEST_F(HistoryTest, NewerArchiveIsLeftAloneAndArchivingIsOff) {
    fs::create_directory("history");
    MakeOtherVersion();
    const std::string before = ReadBytes(ARCHIVE);
    std::vector<std::string> messages;
    CHistory* h = HistoryStart(TestSettings());
    HistoryWaitIdle(h, 20000);
    EXPECT_EQ(HistoryGetStatus(h).State, HISTORY_OFF);
    EXPECT_EQ(HistoryQueueSnapshot(h, MakeSnapshot(0, 2)), HISTORY_NOT_ARCHIVING);
    HistoryStop(h, &messages);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("schema version 7, newer than this version knows (2); it is left as it is; archiving is off"),
              std::string::npos)
        << messages[0];
    EXPECT_TRUE(ReadBytes(ARCHIVE) == before) << "the newer archive changed";
    EXPECT_TRUE(FilesStartingWith("history", "history.db.broken").empty());
    std::string message;
    EXPECT_EQ(HistoryOpenReader(ARCHIVE, &message), nullptr);
    EXPECT_NE(message.find("schema version 7, newer"), std::string::npos) << message;
}

TEST_F(HistoryTest, TwoBreaksInOneSecondKeepBothFiles) {
    fs::create_directory("history");
    for (int round = 0; round < 2; ++round) {
        MakeGarbage();
        std::vector<std::string> messages;
        WriteSnapshots(TestSettings(), {}, &messages);
        ASSERT_EQ(messages.size(), 1u);
    }
    // Within one second the second name takes a "-2"; otherwise two stamps.
    EXPECT_EQ(FilesStartingWith("history", "history.db.broken-").size(), 2u);
}

// A child that cannot write where the archive lies (an unprivileged user when
// the test runs as root) starts a writer and reports its messages and what
// queueing did.
static CChildReport WriterWithoutWriteAccess() {
    return RunChild([](int fd) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 90;
        CHistory* h = HistoryStart(TestSettings());
        HistoryWaitIdle(h, 10000);
        const CHistoryQueueResult queued = HistoryQueueSnapshot(h, MakeSnapshot(0, 2));
        HistoryWaitIdle(h, 10000);
        const CHistoryStatus status = HistoryGetStatus(h);
        std::vector<std::string> messages;
        HistoryStop(h, &messages);
        ChildSay(fd, "queued " + std::to_string(queued) + " committed " + std::to_string(status.CommittedSnapshots));
        for (const std::string& m : messages) ChildSay(fd, m);
        return 0;
    });
}

TEST_F(HistoryTest, ReadOnlyArchiveIsSetAside) {
    std::vector<std::string> messages;
    WriteSnapshots(TestSettings(), {MakeSnapshot(0, 2)}, &messages);
    const std::string before = ReadBytes(ARCHIVE);
    ASSERT_EQ(chmod(ARCHIVE, 0444), 0);
    fs::permissions("history", fs::perms::all);
    const CChildReport report = WriterWithoutWriteAccess();
    ASSERT_TRUE(WIFEXITED(report.Status) && WEXITSTATUS(report.Status) == 0) << report.Status;
    ASSERT_EQ(report.Lines.size(), 2u);
    EXPECT_EQ(report.Lines[0], "queued " + std::to_string(HISTORY_QUEUED) + " committed 1");
    EXPECT_NE(report.Lines[1].find("cannot be opened for writing; set aside as"), std::string::npos) << report.Lines[1];
    const auto aside = FilesStartingWith("history", "history.db.broken-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(ReadBytes(aside[0]) == before) << "the read-only file is not kept as it was";
    EXPECT_EQ(QueryNumber(ARCHIVE, "SELECT count(*) FROM snapshot"), 1) << "the new archive holds the new snapshot";
}

TEST_F(HistoryTest, ArchiveThatCannotBeSetAsideStaysAndArchivingIsOff) {
    std::vector<std::string> messages;
    WriteSnapshots(TestSettings(), {MakeSnapshot(0, 2)}, &messages);
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(std::string(ARCHIVE) + suffix);
    const std::string before = ReadBytes(ARCHIVE);
    ASSERT_EQ(chmod(ARCHIVE, 0444), 0);
    ASSERT_EQ(chmod("history", 0555), 0);
    const CChildReport report = WriterWithoutWriteAccess();
    chmod("history", 0777);
    ASSERT_TRUE(WIFEXITED(report.Status) && WEXITSTATUS(report.Status) == 0) << report.Status;
    ASSERT_EQ(report.Lines.size(), 2u);
    EXPECT_EQ(report.Lines[0], "queued " + std::to_string(HISTORY_NOT_ARCHIVING) + " committed 0");
    EXPECT_NE(report.Lines[1].find("archiving is off for this run"), std::string::npos) << report.Lines[1];
    EXPECT_TRUE(ReadBytes(ARCHIVE) == before) << "the archive changed";
    EXPECT_TRUE(FilesStartingWith("history", "history.db.broken-").empty());
}

TEST_F(HistoryTest, FolderThatCannotBeMadeTurnsArchivingOff) {
    WriteBytes("history", "a file where the folder should be");
    std::vector<std::string> messages;
    CHistory* h = HistoryStart(TestSettings());
    HistoryWaitIdle(h, 10000);
    EXPECT_EQ(HistoryQueueSnapshot(h, MakeSnapshot(0, 1)), HISTORY_NOT_ARCHIVING);
    EXPECT_EQ(HistoryGetStatus(h).State, HISTORY_OFF);
    HistoryStop(h, &messages);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("archiving is off"), std::string::npos) << messages[0];
    EXPECT_EQ(ReadBytes("history"), "a file where the folder should be");
}

// ---- Queue and write errors --------------------------------------------------------------

TEST_F(HistoryTest, FullQueueRefusesWithOneMessageAndLosesNothingQueued) {
    std::vector<std::string> messages;
    WriteSnapshots(TestSettings(), {MakeSnapshot(0, 1)}, &messages);
    // Another connection holds the write lock: the writer waits on it.
    sqlite3* blocker = nullptr;
    ASSERT_EQ(sqlite3_open(ARCHIVE, &blocker), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(blocker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    CHistorySettings settings = TestSettings();
    settings.QueueSnapshots = 4;
    CHistory* h = HistoryStart(settings);
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(HistoryQueueSnapshot(h, MakeSnapshot(i * 10, 3)), HISTORY_QUEUED) << i;
    EXPECT_EQ(HistoryQueueSnapshot(h, MakeSnapshot(50, 3)), HISTORY_QUEUE_FULL);
    EXPECT_EQ(HistoryQueueSnapshot(h, MakeSnapshot(60, 3)), HISTORY_QUEUE_FULL);
    HistoryTakeMessages(h, &messages);
    ASSERT_EQ(messages.size(), 1u) << "one message for a run of refusals";
    EXPECT_NE(messages[0].find("queue is full"), std::string::npos);
    ASSERT_EQ(sqlite3_exec(blocker, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(blocker);
    EXPECT_TRUE(HistoryWaitIdle(h, 20000));
    const CHistoryStatus status = HistoryGetStatus(h);
    EXPECT_EQ(status.CommittedSnapshots, 4);
    EXPECT_EQ(status.RefusedSnapshots, 2);
    EXPECT_EQ(HistoryQueueSnapshot(h, MakeSnapshot(70, 3)), HISTORY_QUEUED) << "room again once drained";
    HistoryStop(h, nullptr);
    EXPECT_EQ(QueryNumber(ARCHIVE, "SELECT count(*) FROM snapshot"), 6);
}

// A child writes while the file size limit (RLIMIT_FSIZE) stops the archive
// from growing: the writes fail as on a full disk. Once the limit is lifted
// the retry a moment later writes everything that waited.
TEST_F(HistoryTest, WriteErrorPausesWithOneMessageAndRetriesLater) {
    const CChildReport report = RunChild([](int fd) {
        signal(SIGXFSZ, SIG_IGN);
        CHistorySettings settings = TestSettings();
        settings.RetryDelayMs = 300;
        CHistory* h = HistoryStart(settings);
        HistoryQueueSnapshot(h, MakeSnapshot(0, 50));
        if (!HistoryWaitIdle(h, 10000)) return 10;
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        const rlimit saved = limit;
        const auto size = [](const char* p) { struct stat st{}; return stat(p, &st) == 0 ? st.st_size : 0; };
        limit.rlim_cur = static_cast<rlim_t>(std::max(size(ARCHIVE), size("history/history.db-wal")) + 4096);
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 11;
        for (int i = 1; i <= 10; ++i)
            if (HistoryQueueSnapshot(h, MakeSnapshot(i * 10, 500)) != HISTORY_QUEUED) return 12;
        std::vector<std::string> messages;
        for (int wait = 0; wait < 1000 && (messages.empty() || HistoryGetStatus(h).State != HISTORY_PAUSED); ++wait) {
            usleep(10000);
            HistoryTakeMessages(h, &messages);
        }
        if (HistoryGetStatus(h).State != HISTORY_PAUSED) {
            for (const std::string& m : messages) ChildSay(fd, m);
            return 13;
        }
        usleep(700000);  // two retry times with the limit still there: no new message
        HistoryTakeMessages(h, &messages);
        if (setrlimit(RLIMIT_FSIZE, &saved) != 0) return 14;
        if (!HistoryWaitIdle(h, 20000)) return 15;
        const CHistoryStatus status = HistoryGetStatus(h);
        HistoryStop(h, &messages);
        ChildSay(fd, "committed " + std::to_string(status.CommittedSnapshots));
        for (const std::string& m : messages) ChildSay(fd, m);
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(report.Status) && WEXITSTATUS(report.Status) == 0)
        << "child status " << report.Status << (report.Lines.empty() ? "" : ": " + report.Lines[0]);
    ASSERT_EQ(report.Lines.size(), 3u);
    EXPECT_EQ(report.Lines[0], "committed 11");
    EXPECT_NE(report.Lines[1].find("archiving paused, retried in"), std::string::npos) << report.Lines[1];
    EXPECT_NE(report.Lines[2].find("archiving resumed"), std::string::npos) << report.Lines[2];
    EXPECT_EQ(QueryNumber(ARCHIVE, "SELECT count(*) FROM snapshot"), 11);
    EXPECT_EQ(QueryNumber(ARCHIVE, "SELECT count(*) FROM reading"), 50 + 10 * 500);
    EXPECT_TRUE(FilesStartingWith("history", "history.db.broken").empty()) << "a full disk is no broken archive";
}

// ---- Killed while writing ------------------------------------------------------------------
// A child writes snapshots as fast as the writer takes them and reports, after
// each commit it sees, how many the archive holds; it is killed at a random
// moment. Every reported snapshot must be there, whole, and the archive must
// open without being set aside. The next child goes on from there.

TEST_F(HistoryTest, KilledAtRandomMomentsKeepsEveryCommittedSnapshot) {
    constexpr int ROUNDS = 40;
    constexpr int SITES = 30;
    std::mt19937 random(2024);
    // Each child lives a random 0 .. longest µs. On a loaded machine a child
    // may not get as far as its first commit in that time: after a round that
    // added nothing the longest life doubles, after one that added some it is
    // back to its start, so kills stay random and the archive still grows.
    constexpr int SHORTEST_LONGEST_US = 40000;
    int longestUs = SHORTEST_LONGEST_US;
    long long held = 0;  // snapshots in the archive after the last round
    for (int round = 0; round < ROUNDS; ++round) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            CHistorySettings settings = TestSettings();
            settings.SyncEveryCommit = round % 2 == 0;  // both journal settings
            CHistory* h = HistoryStart(settings);
            long long reported = 0;
            for (long long i = held;; ++i) {
                while (HistoryQueueSnapshot(h, MakeSnapshot(i * 10, SITES)) == HISTORY_QUEUE_FULL) usleep(200);
                const long long committed = HistoryGetStatus(h).CommittedSnapshots;
                if (committed > reported) {
                    reported = committed;
                    const long long total = held + committed;
                    if (write(fds[1], &total, sizeof total) != sizeof total) _exit(98);
                }
            }
        }
        close(fds[1]);
        const long long lifeUs = std::uniform_int_distribution<int>(0, longestUs)(random);
        timespec pause = {static_cast<time_t>(lifeUs / 1000000), static_cast<long>(lifeUs % 1000000) * 1000L};
        nanosleep(&pause, nullptr);
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        long long reported = held, value = 0;
        while (read(fds[0], &value, sizeof value) == sizeof value) reported = value;
        close(fds[0]);

        if (QueryNumber(ARCHIVE, "SELECT count(*) FROM sqlite_master WHERE name = 'snapshot'") != 1) {
            // Killed before the first schema was committed: nothing may have been reported.
            ASSERT_EQ(reported, 0) << "round " << round;
            longestUs = std::min(longestUs * 2, 50 * SHORTEST_LONGEST_US);
            continue;
        }
        {
            // A reader first, as the reload at start would be: it must recover the WAL itself.
            std::string message;
            CHistoryReader* reader = HistoryOpenReader(ARCHIVE, &message);
            ASSERT_NE(reader, nullptr) << "round " << round << ": " << message;
            long long newest = 0;
            if (reported > 0) {
                EXPECT_TRUE(HistoryNewestTime(reader, &newest)) << "round " << round;
            }
            HistoryCloseReader(reader);
        }
        ASSERT_EQ(Query(ARCHIVE, "PRAGMA quick_check")[0][0], "ok") << "round " << round;
        const auto snapshots = Query(ARCHIVE, "SELECT time, date, readings FROM snapshot ORDER BY id");
        ASSERT_GE(static_cast<long long>(snapshots.size()), reported) << "round " << round << ": committed snapshots lost";
        for (size_t i = 0; i < snapshots.size(); ++i) {
            std::string date, time;
            StampOf(static_cast<long long>(i) * 10, &date, &time);
            ASSERT_EQ(snapshots[i][0], time) << "round " << round << ": snapshot " << i << " missing or out of place";
        }
        EXPECT_EQ(QueryNumber(ARCHIVE, "SELECT count(*) FROM reading"),
                  static_cast<long long>(snapshots.size()) * SITES)
            << "round " << round << ": a snapshot is there in part";
        EXPECT_EQ(QueryNumber(ARCHIVE, "SELECT count(*) FROM series"),
                  QueryNumber(ARCHIVE, "SELECT count(*) FROM reading WHERE snapshot_id <= (SELECT upto FROM series_state)"))
            << "round " << round << ": the by-site table and its mark disagree";
        longestUs = static_cast<long long>(snapshots.size()) > held ? SHORTEST_LONGEST_US
                                                                     : std::min(longestUs * 2, 50 * SHORTEST_LONGEST_US);
        held = static_cast<long long>(snapshots.size());
    }
    EXPECT_GT(held, ROUNDS) << "the children wrote almost nothing: the test proves little";
    EXPECT_TRUE(FilesStartingWith("history", "history.db.broken").empty());
    // The last state reads back through the reader too.
    std::string message;
    CHistoryReader* reader = HistoryOpenReader(ARCHIVE, &message);
    ASSERT_NE(reader, nullptr) << message;
    CHistoryReload reload;
    ASSERT_EQ(HistoryReload(reader, 1e6, &reload, nullptr), HISTORY_READ_OK);
    EXPECT_EQ(static_cast<long long>(reload.Snapshots.size()), held);
    EXPECT_EQ(static_cast<long long>(reload.Points.size()), held * SITES);
    HistoryCloseReader(reader);
}

// ---- Retention --------------------------------------------------------------------------------
// keep_days = 1 on snapshots an hour apart over three days: a run deletes
// what is older than a day before the arrival that started it, and a run
// starts at most once an interval of arrival time.

TEST_F(HistoryTest, RetentionDeletesOldSnapshotsInBatchesAtMostOnceAnInterval) {
    std::vector<CArchiveSnapshot> old;
    for (long long hour = 0; hour < 72; ++hour) old.push_back(MakeSnapshot(hour * 3600, 10));
    std::vector<std::string> messages;
    CHistorySettings fill = TestSettings();  // kept for ever
    fill.QueueSnapshots = 100;
    WriteSnapshots(fill, old, &messages);
    ASSERT_EQ(QueryNumber(ARCHIVE, "SELECT count(*) FROM snapshot"), 72);

    CHistorySettings settings = TestSettings();
    settings.KeepDays = 1;
    settings.RetentionBatchReadings = 25;  // two or three snapshots a batch
    struct CRow {
        long long ArrivalSeconds;  // after May 1, 00:00
        long long OldestLeft;      // sort time of the oldest snapshot left, after May 1
        long long Deleted;         // snapshots deleted so far by this writer
    };
    const CRow rows[] = {
        {72 * 3600, 48 * 3600, 48},                   // a run: everything before 48:00 goes
        {72 * 3600 + 3599, 48 * 3600, 48},            // 59:59 later: no run, though 48:00 is now too old
        {72 * 3600 + 3600, 49 * 3600, 49},            // an interval later: a run
        {72 * 3600 + 3600 + 1800, 49 * 3600, 49},     // half an interval: no run
        {80 * 3600, 56 * 3600, 56},                   // a run; the snapshots written here are all newer
    };
    CHistory* h = HistoryStart(settings);
    for (const CRow& row : rows) {
        CArchiveSnapshot s = MakeSnapshot(row.ArrivalSeconds, 10);
        s.Date = "not a date";  // so its sortable time is its arrival, not a text
        ASSERT_EQ(HistoryQueueSnapshot(h, std::move(s)), HISTORY_QUEUED);
        ASSERT_TRUE(HistoryWaitIdle(h, 20000));
        // Retention runs on after the snapshot; wait until its count settles.
        long long deleted = -1;
        for (int wait = 0; wait < 2000 && deleted != row.Deleted; ++wait) {
            deleted = HistoryGetStatus(h).DeletedSnapshots;
            if (deleted != row.Deleted) usleep(1000);
        }
        EXPECT_EQ(deleted, row.Deleted) << "arrival " << row.ArrivalSeconds;
        usleep(20000);  // nothing more is deleted afterwards
        EXPECT_EQ(HistoryGetStatus(h).DeletedSnapshots, row.Deleted) << "arrival " << row.ArrivalSeconds;
        EXPECT_EQ(QueryNumber(ARCHIVE, "SELECT min(sort_time) FROM snapshot") - May1(), row.OldestLeft)
            << "arrival " << row.ArrivalSeconds;
    }
    HistoryStop(h, &messages);
    EXPECT_TRUE(messages.empty()) << messages[0];
    // Readings went with their snapshots, and nothing else.
    EXPECT_EQ(QueryNumber(ARCHIVE, "SELECT count(*) FROM reading WHERE snapshot_id NOT IN (SELECT id FROM snapshot)"), 0);
    EXPECT_EQ(QueryNumber(ARCHIVE, "SELECT count(*) FROM reading"),
              QueryNumber(ARCHIVE, "SELECT count(*) FROM snapshot") * 10);
    EXPECT_GT(QueryNumber(ARCHIVE, "SELECT upto FROM series_state"), 0) << "the by-site table was filled";
    EXPECT_EQ(QueryNumber(ARCHIVE, "SELECT count(*) FROM series"),
              QueryNumber(ARCHIVE, "SELECT count(*) FROM reading WHERE snapshot_id <= (SELECT upto FROM series_state)"))
        << "retention left by-site rows of deleted snapshots";
}
