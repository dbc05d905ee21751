// The chart's side of an archive used for weeks: a snapshot already in the
// archive is not archived again at a restart, whatever the reload did;
// readings whose site row was removed by hand are skipped, not a crash.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "history/history.h"
#include "platform/kit.h"
#include "plots/plots.h"
#include "tests/support/files.h"
#include "tests/support/rings.h"
#include "tests/support/state.h"

namespace {

namespace fs = std::filesystem;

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

// One SQL statement on the archive file, or a number it answers.
long long ArchiveNumber(const char* sql) {
    sqlite3* db = nullptr;
    long long value = -1;
    if (sqlite3_open(HISTORY_DEFAULT_PATH, &db) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            value = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return value;
}

class ArchiveTrustTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(Scratch.Enter("mz_archive_trust", {"system", "server_data", "region"})); }
    void TearDown() override {
        StopHistory();
        DestroyTestState();
        Scratch.Leave();
    }
    // Runs frames of the archive's work until the reload is in (a locked
    // archive makes the reader wait its busy time first).
    static void RunReload() {
        for (int f = 0; f < 10000 && UpdateHistory(pMain) == 1; ++f) usleep(2000);
        for (int f = 0; f < 10000 && !HistoryReloadReady(); ++f) usleep(2000);
        UpdateHistory(pMain);
    }
    CScratchDir Scratch;
};

// The archive holds 12:05 and then 12:03 (the server file's clock went back):
// the newest by time is 12:05, the last written 12:03. At every restart the
// unchanged server file (12:03) is read again; it must not be archived again,
// however the reload went, while a new stamp is archived as usual.
TEST_F(ArchiveTrustTest, AServerFileAlreadyArchivedIsNotArchivedAgainAtRestart) {
    ASSERT_NE(BuildTestState(TEST_PROGRAM), nullptr);
    ArchiveSnapshot(Read(5));
    ArchiveSnapshot(Read(3));
    StopHistory();
    DestroyTestState();
    ASSERT_EQ(ArchiveNumber("SELECT count(*) FROM snapshot"), 2);
    ASSERT_FALSE(fs::exists(std::string(HISTORY_DEFAULT_PATH) + "-wal")) << "the copy below needs one file";
    fs::copy_file(HISTORY_DEFAULT_PATH, "base.db");

    struct CRow {
        const char* What;
        const char* Config;
        bool Locked;  // another program holds the archive locked while the chart starts
    } rows[] = {
        {"reload_hours=0", "[history]\nreload_hours=0\n", false},
        {"reload_hours=-5", "[history]\nreload_hours=-5\n", false},
        {"reload_hours=abc", "[history]\nreload_hours=abc\n", false},
        {"the reload failed: the archive was locked", "", true},
        {"the reload brought back a newer stamp than the file's", "", false},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.What);
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(std::string(HISTORY_DEFAULT_PATH) + suffix);
        fs::copy_file("base.db", HISTORY_DEFAULT_PATH);
        WriteFile("system/config.ini", row.Config);
        sqlite3* locker = nullptr;
        if (row.Locked) {
            ASSERT_EQ(sqlite3_open(HISTORY_DEFAULT_PATH, &locker), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(locker, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE", nullptr, nullptr, nullptr),
                      SQLITE_OK)
                << sqlite3_errmsg(locker);
        }
        ASSERT_NE(BuildTestState(TEST_PROGRAM), nullptr);
        std::fflush(stderr);
        const int saved = dup(STDERR_FILENO);
        const int file = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(file, STDERR_FILENO);
        StartHistory();
        RunReload();
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
        close(file);
        if (row.Locked) {
            EXPECT_NE(std::string(LastHistoryMessage()).find("locked"), std::string::npos) << LastHistoryMessage();
            const std::string err = ReadFile("stderr.txt");
            EXPECT_NE(err.find("database is locked"), std::string::npos) << err;
            EXPECT_EQ(err.find("mizarel: history:"), err.rfind("mizarel: history:")) << "said once: " << err;
            EXPECT_EQ(err.find("history: history:"), std::string::npos) << err;
            sqlite3_exec(locker, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close(locker);
        }
        ArchiveSnapshot(Read(3));  // the first read of the unchanged server file
        ArchiveSnapshot(Read(7));  // a new one
        StopHistory();
        DestroyTestState();
        EXPECT_EQ(ArchiveNumber("SELECT count(*) FROM snapshot WHERE time = CAST('12:03:00' AS BLOB)"), 1) << "archived twice";
        EXPECT_EQ(ArchiveNumber("SELECT count(*) FROM snapshot"), 3) << "the new stamp is archived";
    }
}

// A user removed a site with the sqlite3 shell: its readings stay, without a
// site row. The reload skips them, says so once, and the chart starts.
TEST_F(ArchiveTrustTest, ReadingsWithoutASiteRowAreSkippedAtStart) {
    ASSERT_NE(BuildTestState(TEST_PROGRAM), nullptr);
    for (int minute = 0; minute < 4; ++minute) ArchiveSnapshot(Read(minute));
    StopHistory();
    DestroyTestState();
    ASSERT_EQ(ArchiveNumber("DELETE FROM site WHERE name = CAST('site1' AS BLOB) RETURNING id"), 2);

    ASSERT_NE(BuildTestState(TEST_PROGRAM), nullptr);
    StartHistory();
    RunReload();
    const CRingCensus c = CheckRings();
    EXPECT_EQ(c.Snapshots, 4);
    EXPECT_EQ(c.Points, 8) << "site1's four readings are left out";
    for (CPlotManage* m = pMain->pPlotManage->pNext; m != pMain->pPlotManage; m = m->pNext)
        for (CPlot* p = m->pPlot->pNext; p != m->pPlot; p = p->pNext)
            EXPECT_TRUE(std::strcmp(p->Name, "site0") == 0 || std::strcmp(p->Name, "site2") == 0) << p->Name;
    EXPECT_NE(std::string(LastHistoryMessage()).find("4 archived readings have no site row"), std::string::npos)
        << LastHistoryMessage();
}

// Bad [history] values are said once at start, naming the key, the value
// and what is used instead; good ones are taken silently.
TEST_F(ArchiveTrustTest, BadHistoryValuesAreSaidOnceWithWhatIsUsed) {
    ASSERT_NE(BuildTestState(TEST_PROGRAM), nullptr);
    for (int minute = 0; minute < 3; ++minute) ArchiveSnapshot(Read(minute));
    StopHistory();
    DestroyTestState();
    const struct {
        const char* Config;
        const char* Said;  // part of the one message; null: nothing said
        int Snapshots;     // brought back at start
    } rows[] = {
        {"reload_hours=abc", "[history] reload_hours=abc is not a whole number from 0 to 87600; 24 is used", 3},
        {"reload_hours=1e9", "reload_hours=1e9 is not a whole number from 0 to 87600; 24 is used", 3},
        {"reload_hours=-5", "reload_hours=-5 is not a whole number from 0 to 87600; 24 is used", 3},
        {"reload_hours=99999999999", "reload_hours=99999999999 is not", 3},
        {"memory_points=abc", "memory_points=abc is not a whole number from 0 to 2000000000; 2000000 is used", 3},
        {"keep_days=7days", "keep_days=7days is not a whole number from 0 to 36500; 0 is used", 3},
        {"reload_hours=0", nullptr, 0},
        {"reload_hours=+48\nmemory_points=\"6\"", nullptr, 2},
        {"reload_hours=", nullptr, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Config);
        WriteFile("system/config.ini", std::string("[history]\n") + row.Config + "\n");
        ASSERT_NE(BuildTestState(TEST_PROGRAM), nullptr);
        std::fflush(stderr);
        const int saved = dup(STDERR_FILENO);
        const int file = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(file, STDERR_FILENO);
        StartHistory();
        RunReload();
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
        close(file);
        const std::string err = ReadFile("stderr.txt");
        if (row.Said == nullptr) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_NE(err.find(row.Said), std::string::npos) << err;
            EXPECT_EQ(err.find("mizarel: history: "), err.rfind("mizarel: history: ")) << "said once: " << err;
        }
        EXPECT_EQ(CheckRings().Snapshots, row.Snapshots);
        StopHistory();
        DestroyTestState();
    }
}

}  // namespace

namespace {

// A second chart in the folder of a chart that archives: it archives nothing,
// says so once on the standard error (with one "history:") and in the debug
// overlay, wrapped inside the window.
TEST_F(ArchiveTrustTest, SecondChartRunsWithoutArchivingAndSaysSo) {
    CHistorySettings settings;  // the first chart's writer, on the same archive
    CHistory* first = HistoryStart(settings);
    ASSERT_EQ(HistoryQueueSnapshot(first, CArchiveSnapshot{"2024/05/01", "11:00:00", 0, {{"a", "", "", 20, 50}}}),
              HISTORY_QUEUED);
    ASSERT_TRUE(HistoryWaitIdle(first, 20000));

    ASSERT_NE(BuildTestState(TEST_PROGRAM), nullptr);
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    const int file = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(file, STDERR_FILENO);
    StartHistory();
    RunReload();
    ArchiveSnapshot(Read(1));
    for (int f = 0; f < 5000 && std::string(LastHistoryMessage()).find("another chart") == std::string::npos; ++f) {
        UpdateHistory(pMain);
        usleep(2000);
    }
    ArchiveSnapshot(Read(2));
    UpdateHistory(pMain);
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(file);
    const std::string err = ReadFile("stderr.txt");
    EXPECT_NE(err.find("mizarel: history: history/history.db is written by another chart (it holds "
                       "history/history.db.lock); this chart runs without archiving\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("mizarel: history:"), err.rfind("mizarel: history:")) << "said once: " << err;

    // The overlay's message, wrapped upwards from its row, within the window.
    KitSetDrawTarget(KIT_BACK_BUFFER);
    KitClearDrawTarget();
    CFrameRate rate;
    DrawDebugOverlay(pMain, &rate);
    const int w = WindowWidth, h = WindowHeight;
    std::vector<unsigned int> px(static_cast<size_t>(w) * h);
    ASSERT_EQ(KitReadPixels(0, 0, w, h, px.data()), 0);
    auto darkIn = [&](int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const unsigned p = px[static_cast<size_t>(y) * w + x];
                if (((p >> 16) & 255) < 128 && ((p >> 8) & 255) < 128 && (p & 255) < 128) ++n;
            }
        return n;
    };
    EXPECT_GT(darkIn(250, h - 165, w, h - 150), 50) << "a second line above the message's row";
    EXPECT_EQ(darkIn(0, 0, w, h - 215), 0) << "nothing above the overlay";

    StopHistory();
    DestroyTestState();
    HistoryStop(first, nullptr);
    EXPECT_EQ(ArchiveNumber("SELECT count(*) FROM snapshot"), 1) << "only the first chart archived";
}

// The debug overlay's archive line is wrapped at the window's edge: every
// word of a long message shows, on lines no wider than the room.
TEST(OverlayText, LongMessagesWrapAtSpacesAndKeepEveryWord) {
    ASSERT_NE(BuildTestState(TEST_PROGRAM), nullptr);
    const std::string message =
        "history: history/history.db is written by another chart (it holds history/history.db.lock); this chart "
        "runs without archiving";
    const struct {
        int Width, MaxLines;
        bool Whole;  // every word kept
    } rows[] = {{540, 4, true}, {300, 4, true}, {2000, 4, true}, {200, 2, false}, {60, 0, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Width);
        const std::vector<std::string> lines = WrapOverlayText(message, row.Width, row.MaxLines, -1);
        ASSERT_FALSE(lines.empty());
        if (row.MaxLines > 0) {
            EXPECT_LE(static_cast<int>(lines.size()), row.MaxLines);
        }
        std::string joined;
        for (const std::string& l : lines) {
            EXPECT_LE(KitGetTextWidth(l.c_str(), static_cast<int>(l.size()), -1), row.Width) << l;
            joined += l;
        }
        std::string words = message;
        words.erase(std::remove(words.begin(), words.end(), ' '), words.end());
        joined.erase(std::remove(joined.begin(), joined.end(), ' '), joined.end());
        if (row.Whole) {
            EXPECT_EQ(joined, words);
        } else {
            EXPECT_EQ(lines.back().substr(lines.back().size() - 3), "...");
        }
        if (row.Width >= 2000) {
            EXPECT_EQ(lines.size(), 1u);
        }
        if (row.Width == 540) {
            EXPECT_GE(lines.size(), 2u) << "an 800-pixel window's room holds it on more than one line";
        }
    }
    DestroyTestState();
}

}  // namespace
