// The excursion log on disk: its header and every kind of line, names in
// UTF-8 and as CSV, appending to what is there, no folder before the first
// line, a full queue, a log that cannot be written for a while, the lines
// still queued at shut-down.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "tests/watch/helpers.h"

using namespace watch_test;

namespace {

using WatchLogTest = DrawTest;

CWatch* Watch(int leaveAfter = 1, int returnAfter = 1) {
    CWatchSettings s;
    s.LeaveAfter = leaveAfter;
    s.ReturnAfter = returnAfter;
    s.Notify = 0;
    return NewWatch(s);
}

bool Exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

// The fields of a CSV line without quoted fields.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == ',')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

}  // namespace

// One line of each kind, field by field, after the byte-order mark and the header.
TEST_F(WatchLogTest, EveryKindOfLineAsWritten) {
    UseUtc();
    LoadStandardSets();
    CWatch* w = Watch();
    WatchChooseRegionSet(w, "快適域", T0);
    Feed(w, T0, {{"倉庫", 23.5, 50}});
    Feed(w, T0 + 60, {{"倉庫", 30.25, 70.5}});    // left
    Feed(w, T0 + 120, {{"倉庫", 22, 45}});        // returned
    WatchTick(w, T0 + 720);                       // nodata 10 minutes after the last reading
    Feed(w, T0 + 900, {{"倉庫", 21, 44}});        // data
    WatchChooseRegionSet(w, "収蔵庫", T0 + 960);  // watch, then left: 44 %RH is outside 収蔵庫
    ASSERT_TRUE(WatchFlush(w, 5000));
    const CWatchCounters counters = WatchCounters(w);
    DeleteWatch(w);

    const std::string text = ReadFile("log/excursions.csv");
    ASSERT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 7u) << text;
    EXPECT_EQ(lines[0], LOG_HEADER);
    EXPECT_EQ(counters.LinesWritten, 6);
    const std::string site = U8(u8"倉庫"), set = U8(u8"快適域");
    struct {
        const char* Time;
        const char* Event;
        double Temp, RH;  // NAN: empty
        const char* Duration;
    } expected[] = {
        {"2027-01-15 08:01:00", "left", 30.25, 70.5, "60"}, {"2027-01-15 08:02:00", "returned", 22, 45, "60"},
        {"2027-01-15 08:12:00", "nodata", 22, 45, "600"},   {"2027-01-15 08:15:00", "data", 21, 44, "180"},
        {"2027-01-15 08:16:00", "watch", NAN, NAN, "960"},  {"2027-01-15 08:15:00", "left", 21, 44, "0"},
    };
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(lines[i + 1]);
        const std::vector<std::string> f = Fields(lines[i + 1]);
        ASSERT_EQ(f.size(), 8u);
        EXPECT_EQ(f[0], expected[i].Time);
        EXPECT_EQ(f[2], expected[i].Event);
        if (std::isnan(expected[i].Temp)) {
            EXPECT_EQ(f[1], "");
            EXPECT_EQ(f[3], U8(u8"収蔵庫"));
            for (int k = 4; k < 7; ++k) EXPECT_EQ(f[k], "");
        } else {
            EXPECT_EQ(f[1], site);
            EXPECT_EQ(f[3], i < 5 ? set : U8(u8"収蔵庫"));
            char temp[32], rh[32];
            std::snprintf(temp, sizeof temp, "%.2f", expected[i].Temp);
            std::snprintf(rh, sizeof rh, "%.2f", expected[i].RH);
            EXPECT_EQ(f[4], temp);
            EXPECT_EQ(f[5], rh);
            // The dew point of the reading, to the two decimals written.
            const double dew = DewPoint(HumidityRatio(VaporPressure(expected[i].Temp, expected[i].RH)));
            EXPECT_NEAR(std::stod(f[6]), dew, 0.011);
        }
        EXPECT_EQ(f[7], expected[i].Duration);
    }
}

// Names as CSV: quotes doubled inside quotes, a leading = + - @ kept from
// being a formula, bytes that are no CP932 written as U+FFFD.
TEST_F(WatchLogTest, NamesAreWrittenAsSafeCsvText) {
    UseUtc();
    LoadRegions("q\"a,b 20,40,26,65,0,0,0,0,160,0\n");
    CWatch* w = Watch();
    WatchChooseRegionSet(w, "q\"a,b", T0);
    Feed(w, T0, {{"Lab \"B\"", 23, 50}, {"=SUM(A1)", 23, 50}, {"-B1", 23, 50}, {"bad\x82", 23, 50}});
    Feed(w, T0 + 60, {{"Lab \"B\"", 30, 50}, {"=SUM(A1)", 30, 50}, {"-B1", 30, 50}, {"bad\x82", 30, 50}});
    ASSERT_TRUE(WatchFlush(w, 5000));
    DeleteWatch(w);
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 5u);
    std::vector<std::string> starts;
    for (size_t i = 1; i < lines.size(); ++i)
        starts.push_back(lines[i].substr(20, lines[i].find(",30.00") - 20));
    std::sort(starts.begin(), starts.end());
    std::vector<std::string> expected = {
        "'-B1,left,\"q\"\"a,b\"",
        "'=SUM(A1),left,\"q\"\"a,b\"",
        "\"Lab \"\"B\"\"\",left,\"q\"\"a,b\"",
        "bad\xEF\xBF\xBD,left,\"q\"\"a,b\"",
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(starts, expected);
}

// Lines go after what the file holds, byte for byte kept; an empty file gets
// the header first.
TEST_F(WatchLogTest, LinesAreAppendedAndTheFileNeverRewritten) {
    UseUtc();
    LoadStandardSets();
    mkdir("log", 0755);
    const std::string before =
        std::string("\xEF\xBB\xBF") + LOG_HEADER + "\n2026-01-01 00:00:00,old,left,x,1.00,2.00,3.00,4\n";
    WriteFile("log/excursions.csv", before);
    CWatch* w = Watch();
    WatchChooseRegionSet(w, "快適域", T0);
    Feed(w, T0, {{"A", 23, 50}});
    Feed(w, T0 + 60, {{"A", 30, 50}});
    ASSERT_TRUE(WatchFlush(w, 5000));
    std::string text = ReadFile("log/excursions.csv");
    EXPECT_EQ(text.substr(0, before.size()), before);
    EXPECT_EQ(LogLines().size(), 3u);
    Feed(w, T0 + 120, {{"A", 23, 50}});
    ASSERT_TRUE(WatchFlush(w, 5000));
    EXPECT_EQ(ReadFile("log/excursions.csv").substr(0, text.size()), text);
    EXPECT_EQ(LogLines().size(), 4u);

    WriteFile("log/excursions.csv", "");
    Feed(w, T0 + 180, {{"A", 30, 50}});
    ASSERT_TRUE(WatchFlush(w, 5000));
    DeleteWatch(w);
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], LOG_HEADER);
    EXPECT_EQ(lines[1].substr(0, 26), "2027-01-15 08:03:00,A,left");
}

// Until a site changes state no folder, no file and no thread appear.
TEST_F(WatchLogTest, NoLogFolderBeforeThereIsALine) {
    LoadStandardSets();
    CWatch* w = Watch(2, 2);
    WatchChooseRegionSet(w, "無し", T0);
    Feed(w, T0, {{"A", 40, 90}});
    WatchChooseRegionSet(w, "無し", T0 + 10);
    Feed(w, T0 + 60, {{"A", 40, 90}});
    WatchTick(w, T0 + 7200);
    EXPECT_EQ(w->pWorker, nullptr);
    WatchChooseRegionSet(w, "快適域", T0 + 7200);  // a switch: one line
    EXPECT_NE(w->pWorker, nullptr);
    ASSERT_TRUE(WatchFlush(w, 5000));
    EXPECT_EQ(LogLines().size(), 2u);
    DeleteWatch(w);

    std::filesystem::remove_all("log");
    CWatch* quiet = Watch(2, 2);
    WatchChooseRegionSet(quiet, "快適域", T0);
    for (int k = 0; k < 5; ++k) Feed(quiet, T0 + 60 * k, {{"A", 23, 50}, {"B", 21, 50}, {"C", 24, 45}});
    EXPECT_EQ(quiet->pWorker, nullptr);
    EXPECT_FALSE(Exists("log"));
    DeleteWatch(quiet);
    EXPECT_FALSE(Exists("log"));
}

// A queue of three lines takes three and counts the rest lost, at once; the
// three are written once the worker runs again.
TEST_F(WatchLogTest, AFullQueueIsCountedLostAndNeverWaitedFor) {
    LoadStandardSets();
    CWatch* w = Watch();
    w->QueueCapacity = 3;
    WatchChooseRegionSet(w, "快適域", T0);
    Feed(w, T0, {{"A", 23, 50}, {"B", 23, 50}, {"C", 23, 50}, {"D", 23, 50}, {"E", 23, 50}});
    WatchHoldWorker(w, 1);
    Feed(w, T0 + 60, {{"A", 30, 50}, {"B", 30, 50}, {"C", 30, 50}, {"D", 30, 50}, {"E", 30, 50}});
    CWatchCounters c = WatchCounters(w);
    EXPECT_EQ(c.LinesLost, 2);
    EXPECT_EQ(c.LinesWritten, 0);
    Feed(w, T0 + 120, {{"A", 23, 50}});  // the queue is still full: one more lost
    EXPECT_EQ(WatchCounters(w).LinesLost, 3);
    WatchHoldWorker(w, 0);
    ASSERT_TRUE(WatchFlush(w, 5000));
    c = WatchCounters(w);
    EXPECT_EQ(c.LinesWritten, 3);
    EXPECT_EQ(LogLines().size(), 4u);
    DeleteWatch(w);
}

// While log/ cannot be made the lines wait; they are written, in order, once
// it can, the next time the worker has work.
TEST_F(WatchLogTest, ALogThatCannotBeWrittenIsTriedAgainWithNothingLost) {
    UseUtc();
    LoadStandardSets();
    WriteFile("log", "not a folder");
    CWatch* w = Watch();
    WatchChooseRegionSet(w, "快適域", T0);
    Feed(w, T0, {{"A", 23, 50}});
    Feed(w, T0 + 60, {{"A", 30, 50}});
    EXPECT_FALSE(WatchFlush(w, 300));
    EXPECT_EQ(WatchCounters(w).LinesWritten, 0);
    std::filesystem::remove("log");
    Feed(w, T0 + 120, {{"A", 23, 50}});
    ASSERT_TRUE(WatchFlush(w, 5000));
    const CWatchCounters c = WatchCounters(w);
    EXPECT_EQ(c.LinesWritten, 2);
    EXPECT_EQ(c.LinesLost, 0);
    DeleteWatch(w);
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].substr(0, 26), "2027-01-15 08:01:00,A,left");
    EXPECT_EQ(lines[2].substr(0, 30), "2027-01-15 08:02:00,A,returned");
}

// Shutting down writes what is queued, even from a worker held back.
TEST_F(WatchLogTest, LinesQueuedAtShutDownAreWritten) {
    LoadStandardSets();
    CWatch* w = Watch();
    WatchChooseRegionSet(w, "快適域", T0);
    WatchHoldWorker(w, 1);
    Feed(w, T0, {{"A", 23, 50}, {"B", 23, 50}});
    Feed(w, T0 + 60, {{"A", 30, 50}, {"B", 30, 50}});
    EXPECT_FALSE(Exists("log/excursions.csv"));
    DeleteWatch(w);
    EXPECT_EQ(LogLines().size(), 3u);
}
