// Server data files: the record scanner, the periodic server read and the
// saved-file loader.
//
// "Redrawn or not" is seen on PlotScreen: a mark put on it before the call is
// gone after a redraw.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "chart/chart.h"
#include "tests/support/fixtures.h"
#include "psychro/psychro.h"

namespace {

// Relative to the per-test working directory, where the fixture creates server_data/. Each test
// writes here before calling ReadServerData and checks what the read made of it.
const char SERVER_FILE[] = "server_data/server_data.txt";
// The saved file lies directly in the test's working directory; LoadDataFile is given this path as
// its argument.
const char SAVED_FILE[] = "saved.txt";

// Builds one record line "name,date time,t,rh\n". %g prints 20.5 as "20.5" and 45 as "45", so the
// readings used in these tests survive the trip through text exactly.
std::string Line(const std::string& name, const std::string& date, const std::string& time, double t,
                 double rh) {
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, ",%g,%g\n", t, rh);
    // The blank between date and time is needed: the format reads the date with %s, which stops at
    // white space, and the time with %[^,].
    return name + "," + date + " " + time + numbers;
}

// ---- The record scanner ----------------------------------------------------------

// For lines whose fields fit their room, the scanner gives exactly what the
// format gives, fields the line does not supply keeping their values.
TEST(RecordScanTest, MatchesTheFormatOnLinesWithinTheFieldWidths) {
    // Each line tests one rule of the format: blanks before and inside fields, non-ASCII name
    // bytes, missing trailing fields, an empty name, text where a number goes, spaces around
    // numbers, exponent notation followed by text, and a CRLF ending.
    const char* lines[] = {
        "site,2024/05/01 12:00:00,20.5,45.0\n",
        "  two words ,2024/05/01   12:00,-3,100\n",
        "\x95\x5c\x8e\xa6\x83\x5c,2024/05/01 12:00:00,20,50\n",
        "site,2024/05/01 12:00:00,20.5\n",
        "site,2024/05/01 12:00:00\n",
        "site,2024/05/01\n",
        "site,2024/05/01 ,20,50\n",
        "s,d,t,1,2\n",
        "s,,t,1,2\n",
        "site\n",
        "\n",
        "",
        ",2024/05/01 12:00:00,20,50\n",
        "site,2024/05/01 12:00:00,abc,50\n",
        "site,2024/05/01 12:00:00, 20 , 50\n",
        "site,2024/05/01 12:00:00,2e1,+5.5 and more\n",
        "site,2024/05/01 12:00:00,20,50\r\n",
    };
    for (const char* line : lines) {
        // The fields start from known values so that a field the scanner leaves alone is seen to
        // keep them. sscanf likewise leaves every output after the first failed conversion
        // untouched.
        CRecordFields got = {"prev", "pd", "pt", 1.5, 2.5};
        int n = ScanRecordLine(line, &got);

        char name[300] = "prev", date[300] = "pd", time[300] = "pt";
        double t = 1.5, rh = 2.5;
        // The reference is sscanf with the same conversions, writing into 300-byte buffers that
        // none of these lines can overrun. Its return value, including 0 and EOF, must equal the
        // scanner's count.
        int expectedN = std::sscanf(line, "%[^,],%s %[^,],%lf,%lf", name, date, time, &t, &rh);
        EXPECT_EQ(n, expectedN) << "line: " << line;
        EXPECT_STREQ(got.Name, name) << "line: " << line;
        EXPECT_STREQ(got.Date, date) << "line: " << line;
        EXPECT_STREQ(got.Time, time) << "line: " << line;
        EXPECT_EQ(got.Temp, t) << "line: " << line;
        EXPECT_EQ(got.RH, rh) << "line: " << line;
    }
}

// Lines made of pieces that sit on the edges of the format (white space of
// every kind, separators, numbers plain and not, texts up to and past the
// widths): the scanner assigns what the format assigns, cut to the fields.
TEST(RecordScanTest, MatchesTheFormatOnGeneratedLines) {
    // The pieces sit at the edges of number parsing and of the separators: signs alone, partial
    // exponents, hex floats, inf and nan, numbers with more digits than a double holds, and bytes
    // above 0x7F.
    const char* pieces[] = {
        "s", "ab", "\x95\x5c", ",", ",", ",", " ", "  ", "\t", "\n", "\r", "\v", "\f", "2024/05/01", "12:00:00",
        "20", "-3.5", "+.5", "5.", ".5", ".", "-", "+", "e", "E5", "1e", "1e+", "2e1", "0x1p3", "0x", "inf", "nan",
        "INFINITY", "00", "7", "1.5.5", "_", "\xa0", "\xff", "\x1c", "1,5", "-0", "-0.0", "123456789012345",
        "1234567890123456", "0.000000000000001", "3.141592653589793", "99999999999999.95", "0.1", "9007199254740993"};
    // A fixed seed makes all 20000 lines the same on every run, so a failing line can be
    // reproduced.
    std::mt19937 random(12345);
    for (int trial = 0; trial < 20000; trial++) {
        std::string line;
        // From 0 to 15 pieces per line; a count of 0 gives the empty line.
        const int count = static_cast<int>(random() % 16);
        for (int i = 0; i < count; i++) {
            if (random() % 4 == 0) {
                // A reading: up to 18 random digits around a decimal point.
                const int whole = static_cast<int>(random() % 6), fraction = static_cast<int>(random() % 13);
                if (random() % 3 == 0) line += "-";
                for (int d = 0; d < whole; d++) line += static_cast<char>('0' + random() % 10);
                if (fraction > 0) line += ".";
                for (int d = 1; d < fraction; d++) line += static_cast<char>('0' + random() % 10);
            } else {
                line += pieces[random() % (sizeof pieces / sizeof pieces[0])];
            }
        }
        // One line in eight gets a run of 200 to 319 'w' bytes at a random place, so some field
        // overruns its room.
        if (random() % 8 == 0) line.insert(random() % (line.size() + 1), std::string(200 + random() % 120, 'w'));
        if (line.size() > 259) line.resize(259);  // what the line reader keeps

        CRecordFields got = {"prev", "pd", "pt", 1.5, 2.5};
        const int n = ScanRecordLine(line.c_str(), &got);

        // Width 259 matches the cut line, so the reference sees each field's full text before it
        // is cut to the record's sizes below.
        char name[300] = "", date[300] = "", time[300] = "";
        CRecordFields want = {"prev", "pd", "pt", 1.5, 2.5};
        const int wantN =
            std::sscanf(line.c_str(), "%259[^,],%259s %259[^,],%lf,%lf", name, date, time, &want.Temp, &want.RH);
        // Only the fields the reference assigned are copied, since wantN counts its conversions in
        // order. For example, wantN 2 means name and date were set while time keeps "pt". Each
        // text is cut as the scanner is expected to cut it: name to PLOT_NAME_SIZE - 1 bytes, date
        // to PLOT_DATE_MAX and time to PLOT_TIME_MAX.
        if (wantN >= 1) CopyPlotText(want.Name, name, PLOT_NAME_SIZE - 1);
        if (wantN >= 2) CopyPlotText(want.Date, date, PLOT_DATE_MAX);
        if (wantN >= 3) CopyPlotText(want.Time, time, PLOT_TIME_MAX);
        ASSERT_EQ(n, wantN) << "line: " << line;
        ASSERT_STREQ(got.Name, want.Name) << "line: " << line;
        ASSERT_STREQ(got.Date, want.Date) << "line: " << line;
        ASSERT_STREQ(got.Time, want.Time) << "line: " << line;
        // The doubles are compared bit for bit. -0 and 0 thus count as different, and a nan from
        // "nan" matches only an identical nan; == would treat both cases the other way.
        ASSERT_EQ(std::memcmp(&got.Temp, &want.Temp, sizeof got.Temp), 0) << "line: " << line;
        ASSERT_EQ(std::memcmp(&got.RH, &want.RH, sizeof got.RH), 0) << "line: " << line;
    }
}

TEST(RecordScanTest, CutsOverlongFieldsAndScansTheRest) {
    struct Row {
        std::string Line;
        std::string Name, Date, Time;
        double Temp, RH;
    };
    const std::string kanji = "\x95\x5c";
    // Row one cuts a 150-byte name to 101 bytes. Row two has 100 bytes and then a two-byte
    // character; the character is dropped whole rather than split at byte 101. In row three the
    // date keeps 11 bytes and the time 9, the rest of each is skipped, and the numbers still read.
    // In row four %s takes "d,t,1,2,..." as the date and cuts it to 11 bytes; no blank follows, so
    // time, Temp and RH keep their previous values.
    const Row rows[] = {
        {std::string(150, 'n') + ",2024/05/01 12:00:00,20,50\n", std::string(101, 'n'), "2024/05/01",
         "12:00:00", 20, 50},
        {std::string(100, 'n') + kanji + ",d t,1,2\n", std::string(100, 'n'), "d", "t", 1, 2},
        {"site,2024/05/01-extra 12:00:00.123,3,4\n", "site", "2024/05/01-", "12:00:00.", 3, 4},
        {"s,d,t,1,2,3,4,5,6,7,8\n", "s", "d,t,1,2,3,4", "prev-time", 1.5, 2.5},
    };
    for (const Row& r : rows) {
        // These non-default starting values are what the last row expects to find untouched.
        CRecordFields got = {"prev", "prev-date", "prev-time", 1.5, 2.5};
        ScanRecordLine(r.Line.c_str(), &got);
        EXPECT_EQ(std::string(got.Name), r.Name) << "line: " << r.Line;
        EXPECT_EQ(std::string(got.Date), r.Date) << "line: " << r.Line;
        EXPECT_EQ(std::string(got.Time), r.Time) << "line: " << r.Line;
        EXPECT_EQ(got.Temp, r.Temp) << "line: " << r.Line;
        EXPECT_EQ(got.RH, r.RH) << "line: " << r.Line;
    }
}

// ---- The server data file -----------------------------------------------------------

// The values a point must hold for a reading.
void ExpectReading(const CPlot* p, const char* name, double t, double rh) {
    // A point stores Temp and RH as float, so the expected doubles are narrowed before comparing.
    EXPECT_STREQ(p->Name, name);
    EXPECT_EQ(p->Temp, static_cast<float>(t)) << name;
    EXPECT_EQ(p->RH, static_cast<float>(rh)) << name;
    // The ratio is narrowed to float, and Y is computed from that float widened back to double.
    // The expected pixel therefore follows the same rounding chain as a stored point.
    float x = static_cast<float>(HumidityRatio(VaporPressure(t, rh)));
    EXPECT_EQ(p->Humidity, x) << name;
    EXPECT_EQ(p->X, static_cast<int>(ChartXFromTemp(static_cast<double>(p->Temp)))) << name;
    EXPECT_EQ(p->Y, static_cast<int>(ChartYFromHumidity(static_cast<double>(x)))) << name;
    // The colour comes from the colour list, so this also shows the site has an entry.
    EXPECT_EQ(p->Color, GetPlotNameColor(name)) << name;
}

TEST_F(PlotsTest, ServerFileBecomesOneSnapshotStampedWithItsFirstLine) {
    WriteFile(SERVER_FILE, Line("A", "2024/05/01", "12:00:00", 20.5, 45) +
                               Line("B", "2024/05/01", "12:00:05", 25, 60) +
                               Line("C", "2024/05/02", "00:00:00", -5, 80));
    // AutoLoad 0 makes the read do nothing, as both the rings and the surviving mark show.
    pMain->AutoLoad = 0;
    MarkPlotScreen();
    ReadServerData();
    EXPECT_EQ(CheckRings().Snapshots, 0) << "AutoLoad 0 reads nothing";
    EXPECT_TRUE(PlotScreenMarked());

    pMain->AutoLoad = 1;
    ReadServerData();
    EXPECT_FALSE(PlotScreenMarked()) << "a read that adds a snapshot redraws";
    CRingCensus c = CheckRings();
    ASSERT_EQ(c.Snapshots, 1);
    EXPECT_EQ(c.Points, 3);
    // The snapshot takes the first line's date and time. Later lines with other stamps, even
    // another date, start no snapshot of their own.
    CPlotManage* m = Snapshots()[0];
    EXPECT_STREQ(m->Date, "2024/05/01");
    EXPECT_STREQ(m->Time, "12:00:00");
    EXPECT_EQ(pMain->pCurrentPlotManage, m);
    // The pNext walk gives the points in reverse file order, so C, read last, comes first.
    std::vector<CPlot*> points = SnapshotPoints(m);
    ExpectReading(points[0], "C", -5, 80);
    ExpectReading(points[1], "B", 25, 60);
    ExpectReading(points[2], "A", 20.5, 45);
    // Each point appears at its own pixel, in its own colour, fully opaque.
    for (CPlot* p : points)
        EXPECT_EQ(PlotScreenPixel(p->X, p->Y), 0xFF000000u | static_cast<unsigned>(p->Color)) << p->Name;
    // The colour entries, unlike the points, are in file order.
    std::vector<CPlotNameColor*> entries = Entries();
    EXPECT_STREQ(entries[0]->Name, "A") << "sites take entries in file order";
    EXPECT_STREQ(entries[2]->Name, "C");

    // The file vanishing (the fetcher rewriting it) changes nothing.
    std::filesystem::remove(SERVER_FILE);
    // The mark stays, so a missing file causes no redraw, unlike the empty file in the next test.
    MarkPlotScreen();
    ReadServerData();
    EXPECT_EQ(CheckRings().Snapshots, 1);
    EXPECT_TRUE(PlotScreenMarked());
}

// A line repeating the newest snapshot's date and time abandons the read:
// nothing is added, no site is registered, nothing is redrawn.
TEST_F(PlotsTest, ServerFileAlreadyReadAddsNothing) {
    // The stamp of the first read; every later file in the loop repeats it on some line.
    const std::string oldStamp[] = {"2024/05/01", "12:00:00"};
    WriteFile(SERVER_FILE,
              Line("A", oldStamp[0], oldStamp[1], 20, 50) + Line("B", oldStamp[0], oldStamp[1], 21, 50));
    ReadServerData();
    ASSERT_EQ(CheckRings().Snapshots, 1);
    CPlotManage* first = Snapshots()[0];

    struct Row {
        std::string File;
        const char* Why;
    };
    // Every line is checked, not only the first. In the second row the first two lines are new and
    // only the third repeats the stamp, yet the whole read is dropped, the new "NEW" site
    // included.
    const Row rows[] = {
        {Line("A", oldStamp[0], oldStamp[1], 30, 60) + Line("B", "2024/05/01", "12:01:00", 31, 60),
         "first line repeats the stamp"},
        {Line("A", "2024/05/01", "12:01:00", 30, 60) + Line("NEW", "2024/05/01", "12:01:00", 31, 60) +
             Line("B", oldStamp[0], oldStamp[1], 32, 60),
         "third line repeats the stamp"},
    };
    for (const Row& r : rows) {
        WriteFile(SERVER_FILE, r.File);
        // Setting it to the sentinel lets the check below show that an abandoned read leaves
        // pCurrentPlotManage alone.
        pMain->pCurrentPlotManage =
            pMain->pPlotManage;  // a read that goes through moves it back to the newest
        MarkPlotScreen();
        // The live counters are taken before the read: an abandoned read must allocate and free
        // nothing, not merely leave the rings looking the same.
        int manage = ManageNum, plots = PlotNum;
        ReadServerData();
        CRingCensus c = CheckRings();
        EXPECT_EQ(c.Snapshots, 1) << r.Why;
        EXPECT_EQ(ManageNum, manage) << r.Why;
        EXPECT_EQ(PlotNum, plots) << r.Why;
        EXPECT_EQ(c.Entries, 2) << r.Why << ": no site of an abandoned read is registered";
        EXPECT_EQ(pMain->pCurrentPlotManage, pMain->pPlotManage) << r.Why;
        EXPECT_TRUE(PlotScreenMarked()) << r.Why << ": not redrawn";
    }

    // Fields a line does not supply keep the previous line's: the bare line
    // "NEW2" is one more point stamped like its predecessor.
    WriteFile(SERVER_FILE, Line("A", "2024/05/01", "12:01:00", 30, 60) + "NEW2\n");
    ReadServerData();
    std::vector<CPlotManage*> snapshots = Snapshots();
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_EQ(snapshots[0], first);
    std::vector<CPlot*> points = SnapshotPoints(snapshots[1]);
    ASSERT_EQ(points.size(), 2u);
    // "NEW2\n" is the last line read, so it comes first. %[^,] stops only at a comma, so the
    // newline stays in the name.
    EXPECT_STREQ(points[0]->Name, "NEW2\n");
    EXPECT_EQ(points[0]->Temp, 30.0f);
    EXPECT_EQ(pMain->pCurrentPlotManage, snapshots[1]);
}

TEST_F(PlotsTest, EmptyServerFileAddsNothingButShowsTheNewest) {
    WriteFile(SERVER_FILE, Line("A", "2024/05/01", "12:00:00", 20, 50));
    ReadServerData();
    // A second stamp makes a second snapshot, so the test can tell which snapshot becomes current.
    WriteFile(SERVER_FILE, Line("A", "2024/05/01", "12:00:01", 20, 50));
    ReadServerData();
    std::vector<CPlotManage*> snapshots = Snapshots();
    ASSERT_EQ(snapshots.size(), 2u);

    WriteFile(SERVER_FILE, "");
    // The older snapshot is shown on purpose, so that the effect of AutoPaint on
    // pCurrentPlotManage can be seen.
    pMain->pCurrentPlotManage = snapshots[0];
    pMain->AutoPaint = 0;
    MarkPlotScreen();
    ReadServerData();
    EXPECT_FALSE(PlotScreenMarked()) << "an empty file still redraws";
    EXPECT_EQ(CheckRings().Snapshots, 2);
    EXPECT_EQ(pMain->pCurrentPlotManage, snapshots[0]) << "AutoPaint 0 keeps the shown snapshot";
    pMain->AutoPaint = 1;
    ReadServerData();
    EXPECT_EQ(CheckRings().Snapshots, 2);
    EXPECT_EQ(pMain->pCurrentPlotManage, snapshots[1]) << "AutoPaint 1 shows the newest";

    // With no snapshot at all the sentinel is current.
    ClearPlots();
    // After ClearPlots only the sentinel is left, and reading the still-empty file leaves the
    // sentinel current.
    ReadServerData();
    EXPECT_EQ(CheckRings().Snapshots, 0);
    EXPECT_EQ(pMain->pCurrentPlotManage, pMain->pPlotManage);
}

// One file line is one record, however long; "\r\n" reads as "\n".
TEST_F(PlotsTest, LongLinesAndCarriageReturnsStayOneRecordEach) {
    // The file holds four lines: a 400-byte tail after the fields, a 300-byte name, CRLF endings,
    // and no final newline. Each line still makes exactly one point.
    WriteFile(SERVER_FILE, "A,2024/05/01 12:00:00,20,50," + std::string(400, 'x') + "\r\n" +
                               std::string(300, 'L') + ",2024/05/01 12:00:00,21,51\r\n" +
                               "B,2024/05/01 12:00:00,22,52\r\n" + "C,2024/05/01 12:00:00,23,53");
    ReadServerData();
    CRingCensus c = CheckRings();
    ASSERT_EQ(c.Snapshots, 1);
    std::vector<CPlot*> points = SnapshotPoints(Snapshots()[0]);
    ASSERT_EQ(points.size(), 4u);
    ExpectReading(points[0], "C", 23, 53);
    ExpectReading(points[1], "B", 22, 52);
    // The 300-byte name fills the 259 bytes read: only the name, cut to 101
    // bytes; the other fields keep the previous line's values.
    ExpectReading(points[2], std::string(101, 'L').c_str(), 20, 50);
    // The text past the RH field is ignored by the format, so A reads normally.
    ExpectReading(points[3], "A", 20, 50);
}

// Shift-JIS names, trail bytes 0x5C included, pass through byte for byte.
TEST_F(PlotsTest, ShiftJisNamesAreKeptByteForByte) {
    const std::string names[] = {
        "\x95\x5c\x8e\xa6",                         // two characters, the first with trail byte 0x5C
        "\x83\x5c\x83\x74\x83\x67 \xb1\xb2",        // with a blank and half-width katakana
        "\x94\x5c\x97\xcd",                         // another 0x5C trail
        std::string(99, 'a') + "\x95\x5c\x8e\xa6",  // cut at 101 bytes between the two characters
    };
    std::string file;
    for (const std::string& n : names) file += Line(n, "2024/05/01", "12:00:00", 20, 50);
    WriteFile(SERVER_FILE, file);
    ReadServerData();
    std::vector<CPlot*> points = SnapshotPoints(Snapshots()[0]);
    std::vector<CPlotNameColor*> entries = Entries();
    ASSERT_EQ(points.size(), 4u);
    ASSERT_EQ(entries.size(), 4u);
    // The fourth name is stored as 99 'a' bytes followed by the first two-byte character, 101
    // bytes in all.
    const std::string stored[] = {names[0], names[1], names[2], std::string(99, 'a') + "\x95\x5c"};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(std::string(entries[i]->Name), stored[i]) << "entry " << i;
        // Entries are in file order and points in reverse file order, hence the index 3 - i.
        EXPECT_EQ(std::string(points[3 - i]->Name), stored[i]) << "point " << i;
    }

    // The same bytes from a saved file find the same entries.
    WriteFile(SAVED_FILE, "IEEE1888ServerData x 4\n" + file);
    // The same lines go through LoadDataFile. The entry count stays 4, so each name matched its
    // existing entry byte for byte.
    ASSERT_EQ(LoadDataFile(SAVED_FILE), 0);
    entries = Entries();
    ASSERT_EQ(entries.size(), 4u);
    for (size_t i = 0; i < 4; i++) EXPECT_EQ(std::string(entries[i]->Name), stored[i]) << "entry " << i;
}

// ---- Saved data files ------------------------------------------------------------------

// One record line: the site and its stamp; values follow from the index.
struct CSavedLine {
    const char* Name;
    const char* Time;
};
// One expected snapshot: its time and its sites in file order.
struct CSavedSnapshot {
    const char* Time;
    std::vector<std::string> Names;
};

TEST_F(PlotsTest, SavedFileBecomesOneSnapshotPerBlock) {
    struct Row {
        const char* Why;
        int N;
        std::vector<CSavedLine> Lines;
        std::vector<CSavedSnapshot> Expected;
    };
    // Trace of the third row, in blocks of 3. Block [a b c] starts snapshot t1. In block [d e f],
    // d and f match t1, the newest snapshot when the block began, and are dropped, while e starts
    // t2. In block [g h k], g and h match t2 and are dropped, while k starts t3. Block [m] matches
    // t3 and is dropped. In the second row the whole second block matches t1 and is dropped.
    const Row rows[] = {
        {"blocks of 3, 3 and 1",
         3,
         {{"a", "t1"}, {"b", "t1"}, {"c", "t1"}, {"a", "t2"}, {"b", "t2"}, {"c", "t2"}, {"a", "t3"}},
         {{"t1", {"a", "b", "c"}}, {"t2", {"a", "b", "c"}}, {"t3", {"a"}}}},
        {"two blocks of one stamp merge; a new time starts the next",
         2,
         {{"a", "t1"}, {"b", "t1"}, {"a", "t1"}, {"b", "t1"}, {"a", "t2"}, {"b", "t2"}},
         {{"t1", {"a", "b"}}, {"t2", {"a", "b"}}}},
        {"lines compare with the snapshot newest when their block began",
         3,
         {{"a", "t1"},
          {"b", "t1"},
          {"c", "t1"},
          {"d", "t1"},
          {"e", "t2"},
          {"f", "t1"},
          {"g", "t2"},
          {"h", "t2"},
          {"k", "t3"},
          {"m", "t3"}},
         {{"t1", {"a", "b", "c"}}, {"t2", {"e"}}, {"t3", {"k"}}}},
        {"the last block full",
         2,
         {{"a", "t1"}, {"b", "t1"}, {"a", "t2"}, {"b", "t2"}},
         {{"t1", {"a", "b"}}, {"t2", {"a", "b"}}}},
        {"header only", 5, {}, {}},
    };
    for (const Row& r : rows) {
        // Whatever was plotted before goes: snapshots and solo points.
        AddPlot("old", 1, 1, 0.001, NewShownSnapshot());
        PlaceSoloPlot();
        // AutoPaint is 0 during the load and is set back to 1 at the end of each row.
        pMain->AutoPaint = 0;

        // The header is the marker, any one word, then N, the block size; extra blanks between
        // them are accepted.
        std::string file = "IEEE1888ServerData  anything  " + std::to_string(r.N) + "\n";
        for (size_t i = 0; i < r.Lines.size(); i++)
            file += Line(r.Lines[i].Name, "2024/05/01", r.Lines[i].Time, static_cast<double>(i), 50);
        WriteFile(SAVED_FILE, file);
        MarkPlotScreen();
        ASSERT_EQ(LoadDataFile(SAVED_FILE), 0) << r.Why;
        EXPECT_FALSE(PlotScreenMarked()) << r.Why;

        CRingCensus c = CheckRings();
        EXPECT_EQ(c.SoloSnapshots, 0) << r.Why;
        std::vector<CPlotManage*> snapshots = Snapshots();
        ASSERT_EQ(snapshots.size(), r.Expected.size()) << r.Why;
        for (size_t s = 0; s < snapshots.size(); s++) {
            EXPECT_STREQ(snapshots[s]->Date, "2024/05/01") << r.Why;
            EXPECT_STREQ(snapshots[s]->Time, r.Expected[s].Time) << r.Why << ", snapshot " << s;
            std::vector<std::string> names;
            // Inserting at the front turns the reverse walk back into file order.
            for (CPlot* p : SnapshotPoints(snapshots[s])) names.insert(names.begin(), p->Name);
            EXPECT_EQ(names, r.Expected[s].Names) << r.Why << ", snapshot " << s;
        }
        // In the header-only row no snapshot exists, so the sentinel must be current.
        CPlotManage* newest = snapshots.empty() ? pMain->pPlotManage : snapshots.back();
        EXPECT_EQ(pMain->pCurrentPlotManage, newest)
            << r.Why << ": the last block is shown even with AutoPaint 0";
        pMain->AutoPaint = 1;
    }
}

// A file that is not a saved data file is refused before anything changes.
TEST_F(PlotsTest, SavedFileWithAnotherHeaderIsRefused) {
    WriteFile(SERVER_FILE,
              Line("A", "2024/05/01", "12:00:00", 20, 50) + Line("B", "2024/05/01", "12:00:00", 21, 50));
    ReadServerData();
    PlaceSoloPlot();
    CPlotManage* shown = Snapshots()[0];
    const std::string body = Line("Z", "2024/06/01", "00:00:00", 1, 2);
    // Refused headers: the marker in another case, a longer marker, the marker not first, an empty
    // line, block sizes 0 and -2, and a missing size. In the last header "3" is taken as the word,
    // so no size follows.
    const char* headers[] = {
        "ieee1888serverdata x 3\n",
        "IEEE1888SERVERDATA x 3\n",
        "IEEE1888ServerDataX x 3\n",
        " x IEEE1888ServerData 3\n",
        "\n",
        "IEEE1888ServerData x 0\n",
        "IEEE1888ServerData x -2\n",
        "IEEE1888ServerData x\n",
        "IEEE1888ServerData 3\n",
    };
    // After each refusal the mark, both snapshot counts, the shown snapshot and the first entry
    // are unchanged, so the header is checked before anything is cleared.
    for (const char* header : headers) {
        WriteFile(SAVED_FILE, header + body);
        MarkPlotScreen();
        EXPECT_EQ(LoadDataFile(SAVED_FILE), -1) << "header: " << header;
        EXPECT_TRUE(PlotScreenMarked()) << "header: " << header;
        CRingCensus c = CheckRings();
        EXPECT_EQ(c.Snapshots, 1) << "header: " << header;
        EXPECT_EQ(c.SoloSnapshots, 1) << "header: " << header;
        EXPECT_EQ(pMain->pCurrentPlotManage, shown) << "header: " << header;
        EXPECT_STREQ(Entries()[0]->Name, "A") << "header: " << header;
    }
    WriteFile(SAVED_FILE, "");
    // An empty file and a path that does not exist are both refused with -1.
    EXPECT_EQ(LoadDataFile(SAVED_FILE), -1) << "empty file";
    EXPECT_EQ(LoadDataFile("no/such/file.txt"), -1);
    EXPECT_EQ(CheckRings().Snapshots, 1);
}

}  // namespace

// A read that makes a snapshot hands over its records as read (for the
// archive); a read that adds nothing hands over nothing.
TEST_F(PlotsTest, AcceptedReadHandsOverItsRecordsAsRead) {
    WriteFile(SERVER_FILE, Line("A", "2024/05/01", "12:00:00", 20.125, 45.5) +
                               Line("B", "2024/05/01", "12:00:05", -3.0625, 60));
    std::vector<CRecordFields> accepted;
    // The read returns 1 when it adds a snapshot and appends each accepted line's fields to the
    // vector in file order.
    ASSERT_EQ(ReadServerData(&accepted), 1);
    ASSERT_EQ(accepted.size(), 2u);
    EXPECT_STREQ(accepted[0].Name, "A");
    EXPECT_STREQ(accepted[1].Time, "12:00:05");
    EXPECT_EQ(accepted[0].Temp, 20.125) << "the value as read, not as stored in a point";
    EXPECT_EQ(accepted[1].Temp, -3.0625);
    EXPECT_EQ(accepted[0].RH, 45.5);

    // The vector is pre-filled with one record, so the call is seen to leave it as it was rather
    // than clear it.
    std::vector<CRecordFields> again = {accepted[0]};
    EXPECT_EQ(ReadServerData(&again), 0) << "the same file again";
    EXPECT_EQ(again.size(), 1u) << "nothing handed over";
    WriteFile(SERVER_FILE, "");
    // An empty file also returns 0 and hands over nothing.
    EXPECT_EQ(ReadServerData(&again), 0) << "an empty file makes no snapshot";
    EXPECT_EQ(CheckRings().Snapshots, 1);
}
