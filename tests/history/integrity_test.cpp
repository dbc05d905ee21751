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
