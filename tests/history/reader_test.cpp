// The readers: the reload window (only the last hours, in time order), its
// progress and cancelling, one site's series and every site's window, and
// the time texts they rest on.
//
// Sections: time texts · reload · site series
#include <ctime>
#include <thread>

#include "tests/history/history_fixture.h"

// ---- Time texts -----------------------------------------------------------------------

TEST(HistoryTimeTest, StampsParseOnlyInTheirFormatsAndOnRealDays) {
    // Each row gives a date text and a time text, whether HistoryParseStamp accepts the pair, and
    // the text HistoryFormatTime must give back for the result; Formatted is null on refused rows
    // and is never read for them.
    struct CRow {
        const char* Date;
        const char* Time;
        bool Parses;
        const char* Formatted;  // HistoryFormatTime of the result
    };
    // The rows pin the Gregorian leap rule: 2024 and 2000 have a Feb 29, and 2023 and 2100 do not.
    // They also pin the field ranges: month 1..12, a day that exists in its month (April 31 is
    // refused), hour below 24, and minute and second below 60. Every field needs two digits, and
    // no stray character may come before or after a field.
    const CRow rows[] = {
        {"2024/05/01", "12:34:56", true, "2024/05/01 12:34:56"},
        {"2024-05-01", "12:34", true, "2024/05/01 12:34:00"},
        {"1970/01/01", "00:00:00", true, "1970/01/01 00:00:00"},
        {"1969/12/31", "23:59:59", true, "1969/12/31 23:59:59"},
        {"2024/02/29", "00:00", true, "2024/02/29 00:00:00"},  // leap year
        {"2023/02/29", "00:00", false, nullptr},
        {"2100/02/29", "00:00", false, nullptr},  // not a leap year
        {"2000/02/29", "00:00", true, "2000/02/29 00:00:00"},  // a leap year
        {"2024/12/31", "23:59:59", true, "2024/12/31 23:59:59"},
        {"2024/13/01", "00:00", false, nullptr},
        {"2024/00/10", "00:00", false, nullptr},
        {"2024/04/31", "00:00", false, nullptr},
        {"2024/04/00", "00:00", false, nullptr},
        {"2024/05/01", "24:00", false, nullptr},
        {"2024/05/01", "23:60", false, nullptr},
        {"2024/05/01", "23:59:60", false, nullptr},
        {"2024/5/1", "12:00", false, nullptr},
        {"2024/05-01", "12:00", false, nullptr},
        {"2024/05/01", "1:00", false, nullptr},
        {"2024/05/01", "12:00:0", false, nullptr},
        {"2024/05/01", "12:00:00 ", false, nullptr},
        {"2024/05/01 ", "12:00", false, nullptr},
        {"", "", false, nullptr},
        {"\x82\x50\x82\x4f", "12:00", false, nullptr},
        {"+024/05/01", "12:00", false, nullptr},
    };
    for (const CRow& r : rows) {
        // -12345 is a sentinel: a refused text must leave the output untouched, so a parser that
        // wrote a partial value before failing would be caught here.
        long long seconds = -12345;
        EXPECT_EQ(HistoryParseStamp(r.Date, r.Time, &seconds), r.Parses) << r.Date << " " << r.Time;
        if (r.Parses) {
            // Formatting the result back checks the value, not just that it was accepted:
            // "2024-05-01" comes back with '/', and "12:34" comes back as "12:34:00".
            EXPECT_EQ(HistoryFormatTime(seconds), r.Formatted) << r.Date << " " << r.Time;
        } else {
            EXPECT_EQ(seconds, -12345) << "a refused text leaves the value alone";
        }
    }
    // From 2024/02/28 23:59:59 to 2024/03/01 00:00:00 is one second plus the whole of Feb 29, so
    // 86400 + 1. Without the leap day the gap would be 1.
    long long a = 0, b = 0;
    ASSERT_TRUE(HistoryParseStamp("2024/03/01", "00:00:00", &a));
    ASSERT_TRUE(HistoryParseStamp("2024/02/28", "23:59:59", &b));
    EXPECT_EQ(a - b, 86400 + 1) << "the leap day lies between";
}

// One or more spaces between the date and the time are accepted. Either part alone, a leading
// space, a 'T' in place of the space and trailing text are all refused.
TEST(HistoryTimeTest, DateTimeTextNeedsBothPartsWithSpacesBetween) {
    const struct {
        const char* Text;
        bool Parses;
    } rows[] = {
        {"2024/05/01 12:00:00", true}, {"2024/05/01   12:00", true}, {"2024/05/01", false},
        {"12:00:00", false},           {" 2024/05/01 12:00", false}, {"2024/05/01T12:00:00", false},
        {"2024/05/01 12:00:00 x", false},
    };
    for (const auto& r : rows) {
        long long seconds = 0;
        EXPECT_EQ(HistoryParseDateTime(r.Text, &seconds), r.Parses) << r.Text;
    }
}

// The expected value is built by formatting the local clock with strftime and parsing that text.
// The comparison therefore uses the parser's own convention and does not depend on the zone
// offset. The 2-second tolerance covers a clock tick between the two reads.
TEST(HistoryTimeTest, LocalNowIsTheLocalClocksDateAndTime) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
    long long expected = 0;
    ASSERT_TRUE(HistoryParseDateTime(text, &expected));
    EXPECT_NEAR(static_cast<double>(HistoryLocalNow()), static_cast<double>(expected), 2.0);
}

// ---- Reload -----------------------------------------------------------------------------

// Snapshots every 30 minutes over two days, plus one written late with an
// earlier stamp and one whose date does not parse (its arrival counts).
class ReloadTest : public HistoryTest {
  protected:
    // Writes 97 regular snapshots (m = 0..2880 in steps of 30) with 3, 4, 5, 6 readings in turn,
    // then the late 40:01 one and the odd one, each with 2 readings. That is 99 in all;
    // QueueSnapshots is set to 200, above that count.
    void SetUp() override {
        HistoryTest::SetUp();
        std::vector<CArchiveSnapshot> snapshots;
        // m counts minutes after May 1, and m * 60 turns it into seconds.
        for (long long m = 0; m <= 48 * 60; m += 30) snapshots.push_back(MakeSnapshot(m * 60, 3 + (m / 30) % 4));
        snapshots.push_back(MakeSnapshot(40 * 3600 + 60, 2));  // late: 40:01 after 48:00
        CArchiveSnapshot odd = MakeSnapshot(0, 2);
        // A date that does not parse makes the reader sort this snapshot by its ArrivalTime
        // instead.
        odd.Date = "??";
        odd.ArrivalTime = May1() + 30 * 3600 + 5;  // its arrival: 30:00:05
        snapshots.push_back(odd);
        std::vector<std::string> messages;
        CHistorySettings settings = TestSettings();
        settings.QueueSnapshots = 200;
        WriteSnapshots(settings, snapshots, &messages);
        ASSERT_TRUE(messages.empty());
        // All keeps every written snapshot so the tests can match each reloaded snapshot back to
        // its source.
        All = snapshots;
        std::string message;
        // The reader is opened only after the writes, so it sees the whole archive.
        Reader = HistoryOpenReader(ARCHIVE, &message);
        ASSERT_NE(Reader, nullptr) << message;
    }
    void TearDown() override {
        HistoryCloseReader(Reader);
        HistoryTest::TearDown();
    }
    std::vector<CArchiveSnapshot> All;
    CHistoryReader* Reader = nullptr;
};

TEST_F(ReloadTest, BringsBackOnlyTheLastHoursInTimeOrder) {
    const struct {
        double Hours;
        long long From;  // oldest sortable time expected, seconds after May 1
        int Count;
    } rows[] = {
        {0, 0, 0},
        {0.25, 48 * 3600, 1},            // the newest only
        {0.5, 47 * 3600 + 1800, 2},      // the window's edge is inside
        {8, 40 * 3600, 17 + 1},          // 40:00..48:00 and the late 40:01
        {18, 30 * 3600, 37 + 1 + 1},     // and the odd one at 30:00:05
        {1000, 0, 97 + 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Hours);
        CHistoryReload reload;
        CHistoryProgress progress;
        ASSERT_EQ(HistoryReload(Reader, row.Hours, &reload, &progress), HISTORY_READ_OK);
        // A finished reload leaves the progress fraction at exactly 1.
        EXPECT_EQ(progress.Fraction.load(), 1.0f);
        ASSERT_EQ(static_cast<int>(reload.Snapshots.size()), row.Count);
        if (row.Count == 0) continue;
        EXPECT_EQ(reload.Snapshots.front().SortTime - May1(), row.From);
        // The newest is always 48:00: the late snapshot arrived last but sorts by its stamp,
        // 40:01.
        EXPECT_EQ(reload.Snapshots.back().SortTime - May1(), 48 * 3600);
        size_t points = 0;
        for (size_t i = 0; i < reload.Snapshots.size(); ++i) {
            const CHistoryReloadSnapshot& s = reload.Snapshots[i];
            if (i > 0) {
                EXPECT_LE(reload.Snapshots[i - 1].SortTime, s.SortTime) << "out of time order at " << i;
            }
            // Each snapshot comes back whole: find the one written with its texts and time.
            const CArchiveSnapshot* written = nullptr;
            // This rebuilds each written snapshot's sort time the way the reader does. It starts
            // from the arrival time, and HistoryParseStamp overwrites it only when the stamp
            // parses.
            for (const CArchiveSnapshot& w : All) {
                long long t = w.ArrivalTime;
                HistoryParseStamp(w.Date, w.Time, &t);
                if (w.Date == s.Date && w.Time == s.Time && t == s.SortTime) written = &w;
            }
            ASSERT_NE(written, nullptr) << s.Date << " " << s.Time;
            ASSERT_EQ(s.PointCount, static_cast<int>(written->Readings.size()));
            for (int k = 0; k < s.PointCount; ++k) {
                // A snapshot's points lie contiguously from FirstPoint in written order, and Site
                // indexes SiteNames.
                const CHistoryPoint& p = reload.Points[static_cast<size_t>(s.FirstPoint + k)];
                EXPECT_EQ(reload.SiteNames[static_cast<size_t>(p.Site)], written->Readings[static_cast<size_t>(k)].Name);
                EXPECT_EQ(p.Temp, written->Readings[static_cast<size_t>(k)].Temp);
                EXPECT_EQ(p.RH, written->Readings[static_cast<size_t>(k)].RH);
            }
            points += static_cast<size_t>(s.PointCount);
        }
        // The point total equals the sum of PointCount, so no point lies outside a snapshot's run.
        EXPECT_EQ(points, reload.Points.size());
    }
}

TEST_F(ReloadTest, CancelledReloadReturnsNothing) {
    // Enough rows for the reader to look at the progress record.
    std::vector<CArchiveSnapshot> more;
    // 40 snapshots at 48:00:01..48:00:40 with 1000 readings each.
    for (int i = 1; i <= 40; ++i) more.push_back(MakeSnapshot(48 * 3600 + i, 1000));
    std::vector<std::string> messages;
    WriteSnapshots(TestSettings(), more, &messages);
    CHistoryProgress progress;
    // With Cancel set before the call, the reload stops and must leave both vectors empty, not
    // partly filled.
    progress.Cancel = true;
    CHistoryReload reload;
    EXPECT_EQ(HistoryReload(Reader, 1000, &reload, &progress), HISTORY_READ_CANCELLED);
    EXPECT_TRUE(reload.Snapshots.empty());
    EXPECT_TRUE(reload.Points.empty());
    // A watcher on another thread sees the fraction rise to 1.
    CHistoryProgress watched;
    float last = 0.0f;
    bool fell = false;
    std::atomic<bool> finished{false};
    std::thread watcher([&] {
        while (!finished.load()) {
            const float f = watched.Fraction.load();
            // Once a drop is seen, fell stays true.
            fell = fell || f < last;
            last = f;
        }
    });
    // The same reload is reused after the cancelled call, so this also checks that a fresh run
    // fills it correctly.
    EXPECT_EQ(HistoryReload(Reader, 1000, &reload, &watched), HISTORY_READ_OK);
    // finished is set only after the reload returns. The join comes before fell and last are read,
    // because they are plain variables written by the watcher.
    finished = true;
    watcher.join();
    EXPECT_FALSE(fell) << "the fraction went back";
    EXPECT_EQ(watched.Fraction.load(), 1.0f);
    // 40 × 1000 for the new rows. The 97 regular snapshots hold 24 cycles of 3+4+5+6 = 432, plus 3
    // for the last one, which makes 435. The late and odd snapshots add 2 each.
    EXPECT_EQ(reload.Points.size(), 40000u + 435u + 4u) << "every point of the archive";
}

TEST_F(HistoryTest, ReaderOfNoArchiveOrAForeignFile) {
    // message starts as "x" so the test can see it being cleared: a missing archive gives a null
    // reader with an empty message, which tells absence apart from failure.
    std::string message = "x";
    EXPECT_EQ(HistoryOpenReader(ARCHIVE, &message), nullptr);
    EXPECT_TRUE(message.empty()) << "no archive is no error";
    fs::create_directory("history");
    WriteBytes(ARCHIVE, std::string(3000, 'x'));
    EXPECT_EQ(HistoryOpenReader(ARCHIVE, &message), nullptr);
    EXPECT_NE(message.find("is not an SQLite database"), std::string::npos) << message;
    EXPECT_EQ(ReadBytes(ARCHIVE), std::string(3000, 'x')) << "a reader changes nothing";
}

// ---- Site series ---------------------------------------------------------------------------

TEST_F(ReloadTest, SiteSeriesHoldsOneSitesReadingsOfTheWindow) {
    std::vector<CHistorySample> series;
    const long long from = May1() + 10 * 3600, to = May1() + 12 * 3600;
    // Both ends of the window are included, so 10:00..12:00 yields five half-hour samples.
    ASSERT_EQ(HistorySiteSeries(Reader, "site-2", from, to, &series), HISTORY_READ_OK);
    // site-2 is in the snapshots with 3 + (m/30)%4 > 2 readings: all of them.
    ASSERT_EQ(series.size(), 5u);  // 10:00, 10:30, 11:00, 11:30, 12:00 (both ends inside)
    for (size_t i = 0; i < series.size(); ++i) {
        EXPECT_EQ(series[i].SortTime, from + static_cast<long long>(i) * 1800);
        // Reading k of MakeSnapshot depends on the time and k, not on the count, so a 3-reading
        // snapshot supplies site-2's values.
        const CArchiveSnapshot expected = MakeSnapshot(series[i].SortTime - May1(), 3);
        EXPECT_EQ(series[i].Temp, expected.Readings[2].Temp);
        EXPECT_EQ(series[i].RH, expected.Readings[2].RH);
    }
    // site-5 only where six readings were written: every fourth half hour (m/30 % 4 == 3).
    ASSERT_EQ(HistorySiteSeries(Reader, "site-5", May1(), May1() + 48 * 3600, &series), HISTORY_READ_OK);
    // Index m/30 runs 0..96, and the indices with a remainder of 3 modulo 4 are 3, 7, ..., 95,
    // which is 24 of them. The late and odd snapshots have only 2 readings.
    EXPECT_EQ(series.size(), 24u);
    // An unknown site is not an error; the call returns OK with an empty series, replacing the
    // previous 24 samples.
    ASSERT_EQ(HistorySiteSeries(Reader, "nowhere", May1(), May1() + 48 * 3600, &series), HISTORY_READ_OK);
    EXPECT_TRUE(series.empty());
    // A reversed window (from after to) also returns OK with nothing.
    ASSERT_EQ(HistorySiteSeries(Reader, "site-0", to, from, &series), HISTORY_READ_OK);
    EXPECT_TRUE(series.empty()) << "an empty window";

    std::vector<CHistorySiteSamples> sites;
    // The six sites come back in name order, from site-0 to site-5.
    ASSERT_EQ(HistorySitesWindow(Reader, May1() + 24 * 3600, May1() + 48 * 3600, &sites), HISTORY_READ_OK);
    ASSERT_EQ(sites.size(), 6u);
    EXPECT_EQ(sites[0].Name, "site-0");
    // site-0: every snapshot from 24:00 to 48:00 (49) and the late 40:01; the odd
    // snapshot's readings carry their own stamp, 00:00, outside the window.
    EXPECT_EQ(sites[0].Samples.size(), 49u + 1u);
    EXPECT_EQ(sites[5].Name, "site-5");
    // Between 24:00 and 48:00 the indices run 48..96, and those with remainder 3 are 51, 55, ...,
    // 95, which is 12.
    EXPECT_EQ(sites[5].Samples.size(), 12u);
    for (const CHistorySiteSamples& s : sites)
        for (size_t i = 1; i < s.Samples.size(); ++i) EXPECT_LE(s.Samples[i - 1].SortTime, s.Samples[i].SortTime);
}
