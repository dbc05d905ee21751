// The chart's side of the archive on a real database file: what reaches the
// archive from accepted reads, what comes back at start, and the memory cap.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "app/app.h"
#include "history/history.h"
#include "plots/plots.h"
#include "tests/support/archive.h"
#include "tests/support/files.h"
#include "tests/support/rings.h"
#include "tests/support/state.h"
#include "regions/regions.h"
#include "watch/watch.h"

#include <ctime>
#include <string>

namespace {

// One read's records: three sites at 2024/05/01 12:MM:00.
std::vector<CRecordFields> Read(int minute) {
    std::vector<CRecordFields> records(3);
    for (int i = 0; i < 3; ++i) {
        CRecordFields& r = records[static_cast<size_t>(i)];
        std::snprintf(r.Name, sizeof r.Name, "site%d", i);
        std::strcpy(r.Date, "2024/05/01");
        std::snprintf(r.Time, sizeof r.Time, "12:%02d:00", minute);
        r.Temp = 20.0 + i + minute * 0.125;
        r.RH = 40.0 + 5 * i;
    }
    return records;
}

class ArchiveLinkTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(Scratch.Enter("mz_archive_link", {"system", "server_data", "region"})); }
    void TearDown() override {
        StopHistory();
        DestroyTestState();
        Scratch.Leave();
    }
    // The archive's snapshots, as the reload reads them.
    static CHistoryReload Archived() {
        CHistoryReload out;
        std::string message;
        CHistoryReader* reader = HistoryOpenReader(HISTORY_DEFAULT_PATH, &message);
        EXPECT_NE(reader, nullptr) << message;
        if (reader != nullptr) {
            EXPECT_EQ(HistoryReload(reader, 1000.0, &out, nullptr), HISTORY_READ_OK);
            HistoryCloseReader(reader);
        }
        return out;
    }
    // Runs frames of the archive's work until the reload is in.
    static void RunReload() {
        for (int f = 0; f < 2000 && UpdateHistory(pMain) == 1; ++f) usleep(2000);
    }
    CScratchDir Scratch;
};

// A read repeating the last archived stamp (the same file read again after
// the chart was cleared) is not archived twice; the values are kept exactly.
TEST_F(ArchiveLinkTest, AcceptedReadsAreArchivedOnceEach) {
    ASSERT_NE(BuildTestState(TEST_PROGRAM), nullptr);
    for (int minute : {1, 1, 2, 3, 3}) ArchiveSnapshot(Read(minute));
    StopHistory();
    const CHistoryReload archived = Archived();
    ASSERT_EQ(archived.Snapshots.size(), 3u);
    EXPECT_EQ(archived.Snapshots[1].Time, "12:02:00");
    ASSERT_EQ(archived.Points.size(), 9u);
    EXPECT_EQ(archived.Points[3].Temp, 20.25) << "as read";
}

// At start the archived snapshots come back as the reads made them: the same
// sites in the same order, the newest shown; memory_points holds the points
// down as they come in.
TEST_F(ArchiveLinkTest, StartBringsTheArchiveBackUnderTheCap) {
    const struct {
        const char* Config;
        int Snapshots;  // in memory after the reload
    } rows[] = {{"", 6}, {"[history]\nreload_hours=0\n", 0}, {"[history]\nmemory_points=10\n", 3}};
    ASSERT_NE(BuildTestState(TEST_PROGRAM), nullptr);
    for (int minute = 0; minute < 6; ++minute) ArchiveSnapshot(Read(minute));
    StopHistory();
    DestroyTestState();
    for (const auto& r : rows) {
        WriteFile("system/config.ini", r.Config);
        ASSERT_NE(BuildTestState(TEST_PROGRAM), nullptr);
        StartHistory();
        RunReload();
        const CRingCensus c = CheckRings();
        EXPECT_EQ(c.Snapshots, r.Snapshots) << r.Config;
        if (c.Snapshots > 0) {
            EXPECT_STREQ(pMain->pPlotManage->pPrev->Time, "12:05:00") << "the newest comes back last";
            EXPECT_EQ(pMain->pCurrentPlotManage, pMain->pPlotManage->pPrev) << "and is shown";
            EXPECT_STREQ(pMain->pPlotNameColor->pNext->Name, "site0") << "sites in the order first read";
        }
        StopHistory();
        DestroyTestState();
    }
}

// The reload's progress ("履歴 読み込み中 N%"), sampled every frame through a
// reload whose points take several frames to make, never falls: once the
// archive is read it stands at half or more, and it only climbs from there.
TEST_F(ArchiveLinkTest, ReloadProgressNeverFalls) {
    long long first = 0;
    ASSERT_TRUE(HistoryParseStamp("2024/05/01", "00:00:00", &first));
    ASSERT_GT(WriteWaveArchive(HISTORY_DEFAULT_PATH, 8, first, 4000, 10), 0.0);
    ASSERT_NE(BuildTestState(TEST_PROGRAM), nullptr);
    StartHistory();
    double last = 0.0;
    int samples = 0, making = 0;
    for (int f = 0; f < 20000; ++f) {
        const bool read = HistoryReloadReady();  // before the figure: it may turn true meanwhile
        const double progress = HistoryReloadProgress();
        if (progress < 0) break;  // the reload is in
        ++samples;
        EXPECT_GE(progress, last) << "frame " << f << ": from " << last * 100 << " % to " << progress * 100 << " %";
        EXPECT_LE(progress, 1.0) << "frame " << f;
        if (read) {
            EXPECT_GE(progress, 0.5) << "frame " << f << ": the archive is read, which is half";
            ++making;
        }
        last = progress;
        UpdateHistory(pMain);
        usleep(1000);
    }
    EXPECT_EQ(HistoryReloadProgress(), -1.0) << "the reload ended";
    EXPECT_GE(making, 2) << "the points were made over several frames (" << samples << " samples)";
    EXPECT_EQ(CheckRings().Snapshots, 4000);
}

}  // namespace

namespace {

// The watch's share of the last day comes from the archive where there is
// one: a site archived outside the set for the last hours starts at 0 %
// inside, one archived inside at 100 %, before any live reading.
TEST_F(ArchiveLinkTest, TheWatchStartsWithTheArchivedDay) {
    WriteFile("region/region.txt", "office 20.0,30.0,26.0,60.0,0,0.0,0.0,0,160,0\n");
    ASSERT_NE(BuildTestState(TEST_PROGRAM), nullptr);
    // Readings every 10 minutes over the 6 hours before now, stamped with the local clock.
    const long long now = HistoryLocalNow();
    for (long long t = now - 6 * 3600; t <= now - 600; t += 600) {
        const std::string stamp = HistoryFormatTime(t);  // "YYYY/MM/DD HH:MM:SS"
        std::vector<CRecordFields> records(2);
        std::snprintf(records[0].Name, sizeof records[0].Name, "inside");
        std::snprintf(records[1].Name, sizeof records[1].Name, "outside");
        for (CRecordFields& r : records) {
            std::snprintf(r.Date, sizeof r.Date, "%s", stamp.substr(0, 10).c_str());
            std::snprintf(r.Time, sizeof r.Time, "%s", stamp.substr(11).c_str());
        }
        records[0].Temp = 23.0, records[0].RH = 45.0;  // within 20..26 °C, 30..60 %
        records[1].Temp = 31.0, records[1].RH = 45.0;
        ArchiveSnapshot(records);
    }
    StopHistory();
    DestroyTestState();

    WriteFile("system/config.ini", "[history]\nreload_hours=0\n");
    ASSERT_NE(BuildTestState(TEST_PROGRAM), nullptr);
    LoadRegionFile();
    StartHistory();
    WatchChooseRegionSet(pWatch, "office", std::time(nullptr));
    for (int f = 0; f < 2000 && (FindWatchSite(pWatch, "inside") == nullptr || FindWatchSite(pWatch, "outside") == nullptr); ++f) {
        UpdateHistory(pMain);
        usleep(2000);
    }
    const CWatchSite* inside = FindWatchSite(pWatch, "inside");
    const CWatchSite* outside = FindWatchSite(pWatch, "outside");
    ASSERT_NE(inside, nullptr) << "the archived sites reach the watch";
    ASSERT_NE(outside, nullptr);
    // The ten minutes since the newest archived reading are not known yet:
    // one reading interval of 36 may count as not inside.
    EXPECT_NEAR(WatchShareInside(pWatch, *inside, std::time(nullptr)), 1.0, 1.0 / 36 + 0.005);
    EXPECT_NEAR(WatchShareInside(pWatch, *outside, std::time(nullptr)), 0.0, 0.005);
    EXPECT_EQ(CheckRings().Snapshots, 0) << "reload_hours=0 brings no snapshot back";
}

}  // namespace
