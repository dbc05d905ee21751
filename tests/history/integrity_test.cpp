// What the archive keeps true over weeks: every reading reaches its site's
// series however many sites a snapshot brings, a short series mends itself,
// readings whose site row is gone are skipped, one writer at a time, stamps
// in the future, archives on read-only storage and from newer versions.
//
// Sections: site series · readings without a site · one writer
#include <sys/file.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>

#include "tests/history/history_fixture.h"

namespace {

// Snapshots at one-minute steps; every `namesEvery` snapshots the names change
// (a new set of `sites` sites arrives at once).
std::vector<CArchiveSnapshot> ManySites(int snapshots, int sites, int namesEvery) {
    std::vector<CArchiveSnapshot> out;
    for (int i = 0; i < snapshots; ++i) {
        std::vector<std::string> names;
        for (int k = 0; k < sites; ++k) names.push_back("set" + std::to_string(i / namesEvery) + "-site-" + std::to_string(k));
        out.push_back(MakeSnapshot(i * 60LL, sites, &names));
    }
    return out;
}

// Every reading of the archive as the series readers give it, counted.
long long SeriesReadings() {
    std::string message;
    CHistoryReader* reader = HistoryOpenReader(ARCHIVE, &message);
    EXPECT_NE(reader, nullptr) << message;
    if (!reader) return -1;
    std::vector<CHistorySiteSamples> window;
    EXPECT_EQ(HistorySitesWindow(reader, May1() - 86400, May1() + 30 * 86400, &window), HISTORY_READ_OK);
    HistoryCloseReader(reader);
    long long n = 0;
    for (const CHistorySiteSamples& s : window) n += static_cast<long long>(s.Samples.size());
    return n;
}

// The by-site table holds exactly the readings of the snapshots up to upto,
// and upto names a snapshot that exists (or none yet).
void ExpectSeriesWhole() {
    EXPECT_EQ(QueryNumber(ARCHIVE, "SELECT count(*) FROM series"),
              QueryNumber(ARCHIVE, "SELECT count(*) FROM reading WHERE snapshot_id <= (SELECT upto FROM series_state)"));
    EXPECT_LE(QueryNumber(ARCHIVE, "SELECT upto FROM series_state"),
              QueryNumber(ARCHIVE, "SELECT coalesce(max(id), 0) FROM snapshot"));
}

// Polls the writer's messages until one holds `part` (or the time is up).
bool WaitForMessage(CHistory* h, const std::string& part, std::vector<std::string>* messages, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 5) {
        HistoryTakeMessages(h, messages);
        for (const std::string& m : *messages)
            if (m.find(part) != std::string::npos) return true;
        usleep(5000);
    }
    return false;
}

}  // namespace

// ---- Site series ---------------------------------------------------------------------------

// 64 and more new sites in one snapshot add site rows inside the snapshot's
// transaction; the series must still take every reading of every snapshot.
TEST_F(HistoryTest, ManyNewSitesInOneSnapshotKeepEveryReadingInTheSeries) {
    struct CRow {
        int Snapshots, Sites, NamesEvery;
    };
    const CRow rows[] = {
        {100, 100, 1000},  // 100 sites arrive in the first snapshot
        {130, 64, 50},     // 64 new sites arrive three times
        {70, 200, 1000},   // more new sites than snapshots in a batch
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(std::to_string(row.Snapshots) + " snapshots of " + std::to_string(row.Sites) + " sites");
        fs::remove_all("history");
        CHistorySettings settings = TestSettings();
        settings.QueueSnapshots = 1000;
        std::vector<std::string> messages;
        WriteSnapshots(settings, ManySites(row.Snapshots, row.Sites, row.NamesEvery), &messages);
        EXPECT_TRUE(messages.empty()) << messages[0];
        const long long readings = static_cast<long long>(row.Snapshots) * row.Sites;
        ASSERT_EQ(QueryNumber(ARCHIVE, "SELECT count(*) FROM reading"), readings);
        ExpectSeriesWhole();
        EXPECT_GE(QueryNumber(ARCHIVE, "SELECT count(*) FROM series"), readings - 63LL * row.Sites)
            << "all but the last batch's snapshots are moved";
        EXPECT_EQ(SeriesReadings(), readings);
        // One site's whole line, oldest to newest.
        std::string message;
        CHistoryReader* reader = HistoryOpenReader(ARCHIVE, &message);
        ASSERT_NE(reader, nullptr) << message;
        std::vector<CHistorySample> line;
        ASSERT_EQ(HistorySiteSeries(reader, "set0-site-" + std::to_string(row.Sites - 1), May1(), May1() + 86400, &line),
                  HISTORY_READ_OK);
        HistoryCloseReader(reader);
        EXPECT_EQ(line.size(), static_cast<size_t>(std::min(row.Snapshots, row.NamesEvery)));
    }
}

// An archive whose series was left short (upto taken from a site row: beyond
// the newest snapshot, or below snapshots already moved) is filled in by the
// next writer while it waits for snapshots, with one message.
TEST_F(HistoryTest, ShortSeriesIsFilledInByTheNextWriter) {
    struct CRow {
        const char* What;
        const char* Damage;  // SQL run on a whole archive of 100 snapshots of 100 sites
    };
    const CRow rows[] = {
        {"upto beyond the newest snapshot", "DELETE FROM series WHERE snapshot_id > 40; UPDATE series_state SET upto = 150"},
        {"upto below moved snapshots", "DELETE FROM series WHERE snapshot_id BETWEEN 10 AND 30; UPDATE series_state SET upto = 64"},
        {"nothing moved", "DELETE FROM series; UPDATE series_state SET upto = 99"},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.What);
        fs::remove_all("history");
        CHistorySettings settings = TestSettings();
        settings.QueueSnapshots = 1000;
        std::vector<std::string> messages;
        WriteSnapshots(settings, ManySites(100, 100, 1000), &messages);
        Query(ARCHIVE, "SELECT 1");
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(ARCHIVE, &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, row.Damage, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
        ASSERT_LT(SeriesReadings(), 10000) << "the damage shows";

        settings.SeriesBatchSnapshots = 8;  // the repair goes in several batches
        CHistory* h = HistoryStart(settings);
        messages.clear();
        EXPECT_TRUE(WaitForMessage(h, "filled in", &messages, 60000));
        // The writer archives on while and after it mends.
        ASSERT_EQ(HistoryQueueSnapshot(h, MakeSnapshot(100 * 60, 100)), HISTORY_QUEUED);
        ASSERT_TRUE(HistoryWaitIdle(h, 30000));
        HistoryStop(h, &messages);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find("site series lacked"), std::string::npos) << messages[0];
        ExpectSeriesWhole();
        EXPECT_EQ(SeriesReadings(), 10100);
        // A whole archive is left as it is.
        messages.clear();
        WriteSnapshots(settings, {}, &messages);
        EXPECT_TRUE(messages.empty()) << messages[0];
    }
}

// ---- Readings without a site ------------------------------------------------------------------
// A site row removed by hand (no foreign key stops it): every reader leaves
// its readings out, and the reload and the export count them.

TEST_F(HistoryTest, ReadingsWithoutASiteRowAreLeftOutByEveryReader) {
    std::vector<std::string> messages;
    std::vector<CArchiveSnapshot> snapshots;
    for (int i = 0; i < 70; ++i) snapshots.push_back(MakeSnapshot(i * 60LL, 5));
    CHistorySettings settings = TestSettings();
    settings.QueueSnapshots = 100;
    WriteSnapshots(settings, snapshots, &messages);
    Query(ARCHIVE, "DELETE FROM site WHERE name = CAST('site-3' AS BLOB)");
    ASSERT_EQ(QueryNumber(ARCHIVE, "SELECT count(*) FROM site"), 4);

    std::string message;
    CHistoryReader* reader = HistoryOpenReader(ARCHIVE, &message);
    ASSERT_NE(reader, nullptr) << message;
    CHistoryReload reload;
    ASSERT_EQ(HistoryReload(reader, 1000, &reload, nullptr), HISTORY_READ_OK);
    EXPECT_EQ(reload.SkippedReadings, 70);
    ASSERT_EQ(reload.Snapshots.size(), 70u);
    for (const CHistoryReloadSnapshot& s : reload.Snapshots) {
        ASSERT_EQ(s.PointCount, 4);
        for (int k = 0; k < s.PointCount; ++k) {
            const CHistoryPoint& p = reload.Points[static_cast<size_t>(s.FirstPoint + k)];
            ASSERT_GE(p.Site, 0);
            ASSERT_LT(static_cast<size_t>(p.Site), reload.SiteNames.size());
            EXPECT_NE(reload.SiteNames[static_cast<size_t>(p.Site)], "site-3");
        }
    }
    std::vector<CHistorySiteSamples> window;
    ASSERT_EQ(HistorySitesWindow(reader, May1(), May1() + 86400, &window), HISTORY_READ_OK);
    EXPECT_EQ(window.size(), 4u);
    HistoryCloseReader(reader);

    for (const char* file : {"out.csv", "out.txt"}) {
        SCOPED_TRACE(file);
        CHistoryCommand command;
        command.Action = HISTORY_ACTION_EXPORT;
        command.File = file;
        command.Format = std::string(file).ends_with(".csv") ? HISTORY_EXPORT_CSV : HISTORY_EXPORT_TXT;
        std::string notes;
        ASSERT_EQ(HistoryExport(ARCHIVE, command, 0, &message, &notes), HISTORY_EXIT_OK) << message;
        EXPECT_NE(notes.find("70 readings left out: their site row is missing"), std::string::npos) << notes;
        EXPECT_EQ(ReadBytes(file).find("site-3"), std::string::npos);
    }
}

// ---- One writer ---------------------------------------------------------------------------------
// Two charts in one folder: the first writer holds history.db.lock; a second
// runs without archiving and says so once; the lock goes with its holder,
// kill -9 included.

TEST_F(HistoryTest, SecondWriterOnOneArchiveRunsWithoutArchiving) {
    CHistory* first = HistoryStart(TestSettings());
    ASSERT_EQ(HistoryQueueSnapshot(first, MakeSnapshot(0, 3)), HISTORY_QUEUED);
    ASSERT_TRUE(HistoryWaitIdle(first, 20000));

    // In this process and in another one (the kernel's lock is per open file).
    CHistory* second = HistoryStart(TestSettings());
    HistoryWaitIdle(second, 20000);
    EXPECT_EQ(HistoryGetStatus(second).State, HISTORY_OFF);
    EXPECT_EQ(HistoryQueueSnapshot(second, MakeSnapshot(0, 3)), HISTORY_NOT_ARCHIVING);
    std::vector<std::string> messages;
    HistoryStop(second, &messages);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("written by another chart (it holds history/history.db.lock)"), std::string::npos)
        << messages[0];
    const CChildReport other = RunChild([](int fd) {
        CHistory* h = HistoryStart(TestSettings());
        HistoryWaitIdle(h, 20000);
        const CHistoryQueueResult queued = HistoryQueueSnapshot(h, MakeSnapshot(10, 3));
        std::vector<std::string> said;
        HistoryStop(h, &said);
        ChildSay(fd, std::to_string(queued) + " " + std::to_string(said.size()));
        return 0;
    });
    ASSERT_EQ(other.Lines.size(), 1u);
    EXPECT_EQ(other.Lines[0], std::to_string(HISTORY_NOT_ARCHIVING) + " 1");

    ASSERT_EQ(HistoryQueueSnapshot(first, MakeSnapshot(20, 3)), HISTORY_QUEUED);
    ASSERT_TRUE(HistoryWaitIdle(first, 20000));
    HistoryStop(first, &messages);
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(QueryNumber(ARCHIVE, "SELECT count(*) FROM snapshot"), 2) << "one writer's snapshots, once each";

    // A writer in a child killed with SIGKILL while it holds the lock.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        CHistory* h = HistoryStart(TestSettings());
        HistoryQueueSnapshot(h, MakeSnapshot(30, 3));
        HistoryWaitIdle(h, 20000);
        ChildSay(fds[1], "holding");
        for (;;) pause();
    }
    close(fds[1]);
    char said[16] = {};
    ASSERT_GT(read(fds[0], said, sizeof said - 1), 0);
    close(fds[0]);
    CHistory* blocked = HistoryStart(TestSettings());
    HistoryWaitIdle(blocked, 20000);
    EXPECT_EQ(HistoryGetStatus(blocked).State, HISTORY_OFF) << "the child holds the lock";
    HistoryStop(blocked, nullptr);
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    messages.clear();
    const CHistoryStatus after = WriteSnapshots(TestSettings(), {MakeSnapshot(40, 3)}, &messages);
    EXPECT_TRUE(messages.empty()) << messages[0];
    EXPECT_EQ(after.CommittedSnapshots, 1) << "the killed writer's lock is gone";
    EXPECT_EQ(QueryNumber(ARCHIVE, "SELECT count(*) FROM snapshot"), 4);
}

// ---- CSV export ------------------------------------------------------------------------------
// Site names a spreadsheet would run as formulas are written as text, as the
// excursion log writes them; other names as they are.

TEST_F(HistoryTest, CsvExportWritesFormulaLikeNamesAsText) {
    const struct {
        const char* Name;   // as archived
        const char* Field;  // the CSV field
    } rows[] = {
        {"=HYPERLINK(\"http://x.example/\")", "\"'=HYPERLINK(\"\"http://x.example/\"\")\""},
        {"+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1:A2)", "'@SUM(A1:A2)"},
        {"\tx", "'\tx"},
        {"\rx", "\"'\rx\""},
        {"a=b", "a=b"},
        {"room-1", "room-1"},
        {"a,b", "\"a,b\""},
    };
    std::vector<std::string> names;
    for (const auto& row : rows) names.push_back(row.Name);
    std::vector<std::string> messages;
    WriteSnapshots(TestSettings(), {MakeSnapshot(0, static_cast<int>(names.size()), &names)}, &messages);
    CHistoryCommand command;
    command.Action = HISTORY_ACTION_EXPORT;
    command.File = "out.csv";
    command.Format = HISTORY_EXPORT_CSV;
    std::string message, notes;
    ASSERT_EQ(HistoryExport(ARCHIVE, command, 0, &message, &notes), HISTORY_EXIT_OK) << message;
    const std::string csv = ReadBytes("out.csv");
    size_t at = csv.find("\r\n") + 2;  // past the header
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const std::string expected = std::string(row.Field) + ",2024/05/01,00:00:00,";
        EXPECT_EQ(csv.compare(at, expected.size(), expected), 0) << csv.substr(at, expected.size());
        at = csv.find("\r\n", at + expected.size()) + 2;
    }
}

// ---- Export over an existing file ---------------------------------------------------------------
// The new file takes the old one's permissions; a symbolic link is written
// through to the file it names (replaced beside itself) and stays a link.

TEST_F(HistoryTest, ExportKeepsTheTargetsModeAndWritesThroughALink) {
    std::vector<std::string> messages;
    WriteSnapshots(TestSettings(), {MakeSnapshot(0, 3)}, &messages);
    fs::create_directory("real");
    const struct {
        const char* What;
        const char* Given;     // the path given to --export
        const char* Real;      // the file written
        const char* LinkTo;    // Given is a link to this, or null
        mode_t Mode;           // of the existing Real, 0 = none
        mode_t Expected;
    } rows[] = {
        {"a private file", "a.csv", "a.csv", nullptr, 0600, 0600},
        {"a shared file", "b.csv", "b.csv", nullptr, 0664, 0664},
        {"a new file", "c.csv", "c.csv", nullptr, 0, 0644},
        {"a link to a private file", "d.csv", "real/d.csv", "real/d.csv", 0600, 0600},
        {"a link by a relative name", "real/e.txt", "real/e-data.txt", "e-data.txt", 0640, 0640},
        {"a link to a file not made yet", "f.csv", "real/f.csv", "real/f.csv", 0, 0644},
    };
    const mode_t mask = umask(022);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.What);
        if (row.Mode != 0) {
            WriteBytes(row.Real, "old");
            ASSERT_EQ(chmod(row.Real, row.Mode), 0);
        }
        if (row.LinkTo) fs::create_symlink(row.LinkTo, row.Given);
        CHistoryCommand command;
        command.Action = HISTORY_ACTION_EXPORT;
        command.File = row.Given;
        command.Format = std::string(row.Given).ends_with(".csv") ? HISTORY_EXPORT_CSV : HISTORY_EXPORT_TXT;
        std::string message, notes;
        ASSERT_EQ(HistoryExport(ARCHIVE, command, 0, &message, &notes), HISTORY_EXIT_OK) << message;
        struct stat st;
        ASSERT_EQ(stat(row.Real, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, row.Expected);
        EXPECT_NE(ReadBytes(row.Real).find("site-2"), std::string::npos) << "written";
        EXPECT_EQ(fs::is_symlink(row.Given), row.LinkTo != nullptr);
        EXPECT_TRUE(FilesStartingWith(".", std::string(row.Given) + ".tmp").empty());
        EXPECT_TRUE(FilesStartingWith("real", "d.csv.tmp").empty());
    }
    umask(mask);
}

// ---- Read-only storage ---------------------------------------------------------------------------
// An archive whose folder and file cannot be written (a backup, a share) is
// reloaded and exported all the same, and left as it was. The child drops to
// an unprivileged user when the test runs as root (root writes anywhere).

TEST_F(HistoryTest, ReadOnlyArchiveIsReloadedAndExported) {
    std::vector<CArchiveSnapshot> snapshots;
    for (int i = 0; i < 80; ++i) snapshots.push_back(MakeSnapshot(i * 60LL, 4));
    CHistorySettings settings = TestSettings();
    settings.QueueSnapshots = 100;
    std::vector<std::string> messages;
    WriteSnapshots(settings, snapshots, &messages);
    ASSERT_FALSE(fs::exists(std::string(ARCHIVE) + "-shm")) << "a closed archive leaves no WAL index";
    fs::create_directory("out");
    fs::permissions("out", fs::perms::all);
    const std::string before = ReadBytes(ARCHIVE);
    ASSERT_EQ(chmod(ARCHIVE, 0444), 0);
    ASSERT_EQ(chmod("history", 0555), 0);
    const CChildReport report = RunChild([](int fd) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 90;
        std::string message;
        CHistoryReader* reader = HistoryOpenReader(ARCHIVE, &message);
        if (!reader) {
            ChildSay(fd, "open: " + message);
            return 0;
        }
        CHistoryReload reload;
        const CHistoryReadResult read = HistoryReload(reader, 1000, &reload, nullptr);
        std::vector<CHistorySample> series;
        HistorySiteSeries(reader, "site-1", May1(), May1() + 86400, &series);
        ChildSay(fd, "reload " + std::to_string(read) + " " + std::to_string(reload.Snapshots.size()) + " " +
                         std::to_string(series.size()) + " " + HistoryReaderMessage(reader));
        HistoryCloseReader(reader);
        CHistoryCommand command;
        command.Action = HISTORY_ACTION_EXPORT;
        command.File = "out/all.csv";
        command.Format = HISTORY_EXPORT_CSV;
        std::string notes;
        const int code = HistoryExport(ARCHIVE, command, 0, &message, &notes);
        ChildSay(fd, "export " + std::to_string(code) + " " + message + notes);
        return 0;
    });
    chmod("history", 0777);
    ASSERT_TRUE(WIFEXITED(report.Status) && WEXITSTATUS(report.Status) == 0) << report.Status;
    ASSERT_EQ(report.Lines.size(), 2u) << report.Lines[0];
    EXPECT_EQ(report.Lines[0], "reload 0 80 80 ");
    EXPECT_EQ(report.Lines[1], "export 0 320 readings of 80 snapshots written");
    EXPECT_TRUE(ReadBytes(ARCHIVE) == before);
    EXPECT_FALSE(fs::exists(std::string(ARCHIVE) + "-shm"));
}

// ---- Stamps in the future --------------------------------------------------------------------------
// One snapshot from a wrong clock (2030) must not move the reload window away
// from what was archived: the window ends at the newest stamp not later than
// now plus the tolerance, and the later ones are counted.

TEST_F(HistoryTest, ReloadWindowEndsAtTheNewestStampNotInTheFuture) {
    std::vector<CArchiveSnapshot> snapshots;
    for (int hour = 0; hour <= 48; ++hour) snapshots.push_back(MakeSnapshot(hour * 3600LL, 2));
    CArchiveSnapshot future = MakeSnapshot(0, 2);
    future.Date = "2030/01/01";
    future.Time = "00:00:00";
    for (CArchiveReading& r : future.Readings) r.Date = r.Time = "";
    snapshots.push_back(future);
    CHistorySettings settings = TestSettings();
    settings.QueueSnapshots = 100;
    std::vector<std::string> messages;
    WriteSnapshots(settings, snapshots, &messages);
    long long y2030 = 0;
    ASSERT_TRUE(HistoryParseStamp("2030/01/01", "00:00:00", &y2030));
    const long long tolerance = HISTORY_FUTURE_TOLERANCE_SECONDS;
    const struct {
        const char* What;
        long long Now;        // seconds after May 1
        double Hours;
        int Count;            // snapshots brought back
        long long Newest;     // the last one's time, seconds after May 1
        long long Future;     // snapshots left out as future
    } rows[] = {
        {"now after every real stamp", 50 * 3600, 4, 5, 48 * 3600, 1},
        {"now inside the archive", 30 * 3600, 4, 5, 30 * 3600, 19},
        {"a stamp within the tolerance counts as now", 30 * 3600 - tolerance, 4, 5, 30 * 3600, 19},
        {"just past the tolerance", 30 * 3600 - tolerance - 1, 4, 5, 29 * 3600, 20},
        {"now before every stamp", -3600, 4, 0, 0, 50},
        {"now after the future one", y2030 - May1() + 1, 4, 1, y2030 - May1(), 0},
    };
    std::string message;
    CHistoryReader* reader = HistoryOpenReader(ARCHIVE, &message);
    ASSERT_NE(reader, nullptr) << message;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.What);
        CHistoryReload reload;
        ASSERT_EQ(HistoryReloadAt(reader, row.Hours, May1() + row.Now, &reload, nullptr), HISTORY_READ_OK);
        ASSERT_EQ(static_cast<int>(reload.Snapshots.size()), row.Count);
        EXPECT_EQ(reload.FutureSnapshots, row.Future);
        if (row.Future > 0) {
            EXPECT_EQ(reload.NewestFuture, y2030);
        }
        if (row.Count > 0) {
            EXPECT_EQ(reload.Snapshots.back().SortTime - May1(), row.Newest);
        }
    }
    HistoryCloseReader(reader);
}
