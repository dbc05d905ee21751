// The export command: its argument table and exit codes, the .txt file loaded
// back by the program's own loader, the .csv values against the psychrometric
// functions, the formula read as the settings loader reads it, atomic writing.
//
// Sections: arguments · exit codes and files · saved data files · CSV files
#include <cmath>
#include <cstdio>
#include <sstream>

#include "app/app.h"
#include "psychro/psychro.h"
#include "tests/history/history_fixture.h"
#include "tests/support/fixtures.h"

// ---- Arguments ---------------------------------------------------------------------------

TEST(HistoryArgumentsTest, TableOfCommandLines) {
    // Each row is one command line without the program name, plus what the parser must make of it;
    // fields after Code are checked only when Code is 0, and Format, From and To are checked only
    // for an export action.
    struct CRow {
        std::vector<const char*> Args;
        int Code;
        CHistoryAction Action;
        CHistoryExportFormat Format;
        // Compared with HistoryFormatTime's text, so it is written in the normalised form: the
        // row's "--to 2024-05-02 12:00" must come back as "2024/05/02 12:00:00".
        const char* From;  // expected --from, or null
        const char* To;
        // An empty ErrorPart matches any error text, even an empty one, because find("") returns
        // 0; success rows use it so the error check below never fails for them.
        const char* ErrorPart;  // in the usage error
    };
    const CRow rows[] = {
        {{}, 0, HISTORY_ACTION_NONE, HISTORY_EXPORT_TXT, nullptr, nullptr, ""},
        {{"--geometry", "x"}, 0, HISTORY_ACTION_NONE, HISTORY_EXPORT_TXT, nullptr, nullptr, ""},
        {{"--help"}, 0, HISTORY_ACTION_HELP, HISTORY_EXPORT_TXT, nullptr, nullptr, ""},
        {{"-h"}, 0, HISTORY_ACTION_HELP, HISTORY_EXPORT_TXT, nullptr, nullptr, ""},
        {{"--export", "a.txt", "--help"}, 0, HISTORY_ACTION_HELP, HISTORY_EXPORT_TXT, nullptr, nullptr, ""},
        {{"--export", "out/a.txt"}, 0, HISTORY_ACTION_EXPORT, HISTORY_EXPORT_TXT, nullptr, nullptr, ""},
        {{"--export=a.CSV"}, 0, HISTORY_ACTION_EXPORT, HISTORY_EXPORT_CSV, nullptr, nullptr, ""},
        {{"--export", "a.txt", "--from", "2024/05/01 00:00:00", "--to", "2024-05-02 12:00"},
         0, HISTORY_ACTION_EXPORT, HISTORY_EXPORT_TXT, "2024/05/01 00:00:00", "2024/05/02 12:00:00", ""},
        {{"--to=2024/05/01 00:00:00", "--export=a.csv", "--from=2024/05/01 00:00:00"},
         0, HISTORY_ACTION_EXPORT, HISTORY_EXPORT_CSV, "2024/05/01 00:00:00", "2024/05/01 00:00:00", ""},
        {{"--export"}, 2, HISTORY_ACTION_NONE, HISTORY_EXPORT_TXT, nullptr, nullptr, "needs a value"},
        {{"--export", "a.doc"}, 2, HISTORY_ACTION_NONE, HISTORY_EXPORT_TXT, nullptr, nullptr, "end in .txt or .csv"},
        {{"--export", ".txt"}, 2, HISTORY_ACTION_NONE, HISTORY_EXPORT_TXT, nullptr, nullptr, "end in .txt or .csv"},
        {{"--export="}, 2, HISTORY_ACTION_NONE, HISTORY_EXPORT_TXT, nullptr, nullptr, "end in .txt or .csv"},
        {{"--export", "a.txt", "--from", "2024/05/01"}, 2, HISTORY_ACTION_NONE, HISTORY_EXPORT_TXT, nullptr, nullptr,
         "--from '2024/05/01' is not"},
        {{"--export", "a.txt", "--to", "2024/02/30 00:00"}, 2, HISTORY_ACTION_NONE, HISTORY_EXPORT_TXT, nullptr,
         nullptr, "--to"},
        {{"--export", "a.txt", "--from", "2024/05/02 00:00", "--to", "2024/05/01 23:59:59"}, 2,
         HISTORY_ACTION_NONE, HISTORY_EXPORT_TXT, nullptr, nullptr, "lies after"},
        {{"--export", "a.txt", "--export", "b.txt"}, 2, HISTORY_ACTION_NONE, HISTORY_EXPORT_TXT, nullptr, nullptr,
         "twice"},
        {{"--from", "2024/05/01 00:00"}, 2, HISTORY_ACTION_NONE, HISTORY_EXPORT_TXT, nullptr, nullptr,
         "go with --export"},
        {{"--export", "a.txt", "extra"}, 2, HISTORY_ACTION_NONE, HISTORY_EXPORT_TXT, nullptr, nullptr,
         "unknown argument 'extra'"},
        {{"--export", "a.txt", "--to"}, 2, HISTORY_ACTION_NONE, HISTORY_EXPORT_TXT, nullptr, nullptr, "needs a value"},
    };
    for (const CRow& row : rows) {
        std::string line;
        // The arguments are joined with trailing spaces into the trace, so a failing check names
        // the row's command line.
        for (const char* a : row.Args) line += std::string(a) + " ";
        SCOPED_TRACE(line);
        CHistoryCommand command;
        std::string error;
        // The parser gets the arguments alone, with the count as the row's size, unlike RunCommand
        // below, which adds a program name first.
        const int code = ParseHistoryCommand(static_cast<int>(row.Args.size()), row.Args.data(), &command, &error);
        EXPECT_EQ(code, row.Code);
        EXPECT_NE(error.find(row.ErrorPart), std::string::npos) << error;
        // After a usage error only the code and the message are checked; the command's fields are
        // not.
        if (code != 0) continue;
        EXPECT_EQ(command.Action, row.Action);
        if (row.Action != HISTORY_ACTION_EXPORT) continue;
        EXPECT_EQ(command.Format, row.Format);
        // HasFrom and HasTo must be set exactly when the row expects a bound, so an export with no
        // --from reports no lower bound.
        EXPECT_EQ(command.HasFrom, row.From != nullptr);
        EXPECT_EQ(command.HasTo, row.To != nullptr);
        if (row.From) {
            EXPECT_EQ(HistoryFormatTime(command.From), row.From);
        }
        if (row.To) {
            EXPECT_EQ(HistoryFormatTime(command.To), row.To);
        }
    }
}

// --units: IP asks a .csv for IP columns; SI (any case) for none; anything
// else, a repeat, or IP with a .txt is a usage error.
TEST(HistoryArgumentsTest, UnitsOption) {
    // Ip is the expected IpColumns value, which is checked only when parsing succeeds.
    struct CRow {
        std::vector<const char*> Args;
        int Code;
        bool Ip;
        const char* ErrorPart;
    };
    const CRow rows[] = {
        {{"--export", "a.csv"}, 0, false, ""},
        {{"--export", "a.csv", "--units", "IP"}, 0, true, ""},
        {{"--units=ip", "--export=a.csv"}, 0, true, ""},
        {{"--export", "a.csv", "--units", "si"}, 0, false, ""},
        {{"--export", "a.txt", "--units", "SI"}, 0, false, ""},
        {{"--export", "a.txt", "--units", "IP"}, 2, false, "goes with a .csv"},
        {{"--export", "a.csv", "--units", "US"}, 2, false, "SI or IP"},
        {{"--export", "a.csv", "--units", "IPX"}, 2, false, "SI or IP"},
        {{"--export", "a.csv", "--units"}, 2, false, "needs a value"},
        {{"--export", "a.csv", "--units", "IP", "--units", "SI"}, 2, false, "twice"},
        {{"--units", "IP"}, 2, false, "go with --export"},
    };
    for (const CRow& row : rows) {
        std::string line;
        for (const char* a : row.Args) line += std::string(a) + " ";
        SCOPED_TRACE(line);
        CHistoryCommand command;
        std::string error;
        const int code = ParseHistoryCommand(static_cast<int>(row.Args.size()), row.Args.data(), &command, &error);
        EXPECT_EQ(code, row.Code);
        EXPECT_NE(error.find(row.ErrorPart), std::string::npos) << error;
        // A .txt with --units SI parses with IpColumns false, while IP with a .txt is rejected, as
        // the rows above show.
        if (code == 0) {
            EXPECT_EQ(command.IpColumns, row.Ip);
        }
    }
}

// ---- Exit codes and files ------------------------------------------------------------------

// Runs the command as main does: "mizarel" and the arguments.
static int RunCommand(std::vector<const char*> args, int* handled) {
    // argv is laid out as main receives it: "mizarel", then the arguments, then a terminating null
    // that the count leaves out. const_cast is needed because the function takes char**.
    std::vector<char*> argv = {const_cast<char*>("mizarel")};
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    // The count is the size minus one, which excludes the final null: {"--help"} gives argc 2.
    return RunHistoryCommand(static_cast<int>(argv.size()) - 1, argv.data(), handled);
}

// The codes used are 0 for success, 1 for a failed export and 2 for a usage error; handled is 0
// only when no history option is given, so the chart should start.
TEST_F(HistoryTest, ExitCodesAndAtomicOutput) {
    int handled = -1;
    EXPECT_EQ(RunCommand({}, &handled), 0);
    EXPECT_EQ(handled, 0) << "no history option: the chart starts";
    EXPECT_EQ(RunCommand({"--help"}, &handled), 0);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(RunCommand({"--export", "x.pdf"}, &handled), 2);
    EXPECT_EQ(handled, 1);
    // With no archive the export exits 1 and leaves no output file behind.
    EXPECT_EQ(RunCommand({"--export", "x.txt"}, &handled), 1) << "no archive";
    EXPECT_FALSE(fs::exists("x.txt"));

    std::vector<std::string> messages;
    // There are three snapshots 600 s apart, with two readings each, at 00:00:00, 00:10:00 and
    // 00:20:00. The range 00:10:00 to 00:20 (read as 00:20:00) keeps the last two, so both bounds
    // are inclusive: one header plus 2×2 rows gives 5 newlines.
    WriteSnapshots(TestSettings(), {MakeSnapshot(0, 2), MakeSnapshot(600, 2), MakeSnapshot(1200, 2)}, &messages);
    // A file already at the target must be replaced, which the newline count and the missing
    // 00:00:00 below show.
    WriteBytes("x.csv", "old content");
    EXPECT_EQ(RunCommand({"--export", "x.csv", "--from", "2024/05/01 00:10:00", "--to", "2024/05/01 00:20"}, &handled), 0);
    const std::string csv = ReadBytes("x.csv");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 2 * 2) << "the header and two snapshots:\n" << csv;
    EXPECT_EQ(csv.find("00:00:00"), std::string::npos);
    EXPECT_NE(csv.find(",00:10:00,"), std::string::npos);

    // A directory named like the target blocks the export; it exits 1 and the directory stays.
    fs::create_directory("dir.txt");
    EXPECT_EQ(RunCommand({"--export", "dir.txt"}, &handled), 1) << "a folder in the way";
    EXPECT_TRUE(fs::is_directory("dir.txt"));
    // A target inside a folder that does not exist also exits 1.
    EXPECT_EQ(RunCommand({"--export", "missing/x.txt"}, &handled), 1);
    // Output goes through a file named after the target plus .tmp; after both failures no such
    // file may remain.
    EXPECT_TRUE(FilesStartingWith(".", "dir.txt.tmp").empty()) << "temporary files are removed";
    EXPECT_TRUE(FilesStartingWith(".", "x.csv.tmp").empty());

    // A broken archive fails the export and stays as it is: only the writer sets it aside.
    fs::rename(ARCHIVE, "good.db");
    // The good archive's -wal and -shm side files are removed so the broken bytes written next are
    // read with nothing beside them.
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(std::string(ARCHIVE) + suffix);
    // 5000 'z' bytes are not a readable archive. The export must exit 1, leave the bytes as they
    // were and create no y.txt.
    WriteBytes(ARCHIVE, std::string(5000, 'z'));
    EXPECT_EQ(RunCommand({"--export", "y.txt"}, &handled), 1);
    EXPECT_EQ(ReadBytes(ARCHIVE), std::string(5000, 'z'));
    EXPECT_FALSE(fs::exists("y.txt"));
}

// ---- Saved data files ---------------------------------------------------------------------------
// The export is loaded by LoadDataFile, the settings dialog's loader, in a
// working directory with the kit and CMain as the program has them.

class ExportLoadTest : public PlotsTest {
  protected:
    // Archives the snapshots, exports them to .txt, loads the file; the export's notes.
    std::string ExportAndLoad(const std::vector<CArchiveSnapshot>& snapshots) {
        std::vector<std::string> messages;
        CHistorySettings settings;
        settings.Path = ARCHIVE;
        // The test's archive settings differ from TestSettings() here, so the path is set by hand.
        settings.SyncEveryCommit = false;
        WriteSnapshots(settings, snapshots, &messages);
        // The writer must report nothing, so any failure later lies in the export or the loader.
        EXPECT_TRUE(messages.empty());
        CHistoryCommand command;
        command.Action = HISTORY_ACTION_EXPORT;
        command.File = "export.txt";
        std::string message, notes;
        // Formula 0 is passed; the notes carry the counts of what was left out or repeated.
        EXPECT_EQ(HistoryExport(ARCHIVE, command, 0, &message, &notes), HISTORY_EXIT_OK) << message;
        // LoadDataFile returns 0 when the file loads.
        EXPECT_EQ(LoadDataFile("export.txt"), 0);
        return notes;
    }

    // A loaded snapshot's points in the order read (the ring holds the newest first).
    static std::vector<CPlot*> PointsInReadOrder(CPlotManage* m) {
        std::vector<CPlot*> points = SnapshotPoints(m);
        // Reversing the newest-first ring gives the points in the order their lines appear in the
        // file.
        std::reverse(points.begin(), points.end());
        return points;
    }

    // The loaded snapshot holds exactly the readings, in order.
    static void ExpectSnapshot(CPlotManage* m, const CArchiveSnapshot& s, const std::vector<size_t>& readings) {
        EXPECT_EQ(std::string(m->Date), s.Date);
        EXPECT_EQ(std::string(m->Time), s.Time);
        const std::vector<CPlot*> points = PointsInReadOrder(m);
        // ASSERT rather than EXPECT keeps the indexing below within range when the counts differ.
        ASSERT_EQ(points.size(), readings.size()) << s.Date << " " << s.Time;
        for (size_t i = 0; i < points.size(); ++i) {
            // readings[i] is the index of the archived reading that loaded point i should hold, so
            // an index may repeat, as in {0, 1, 1, 1}.
            const CArchiveReading& r = s.Readings[readings[i]];
            EXPECT_EQ(std::string(points[i]->Name), r.Name) << "point " << i;
            // Loaded points hold floats, so the archived double is narrowed first:
            // 21.123456789012345 must arrive as its float rounding, which needs the export to
            // write enough digits.
            EXPECT_EQ(points[i]->Temp, static_cast<float>(r.Temp)) << "point " << i;
            EXPECT_EQ(points[i]->RH, static_cast<float>(r.RH)) << "point " << i;
            // The humidity is worked from the archived doubles and only then narrowed, not from
            // the float temperature and RH.
            EXPECT_EQ(points[i]->Humidity, static_cast<float>(HumidityRatio(VaporPressure(r.Temp, r.RH))));
        }
    }
};

// Indices(n) gives 0 to n-1; Indices(3) is {0, 1, 2}.
static std::vector<size_t> Indices(size_t n) {
    std::vector<size_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = i;
    return v;
}

TEST_F(ExportLoadTest, TextExportLoadsBackAsTheSamePoints) {
    // The last two snapshots share offset 1800 and hence date and time, which makes the fifth a
    // repeat.
    std::vector<CArchiveSnapshot> s = {MakeSnapshot(0, 5, &TrailByteNames()), MakeSnapshot(600, 3),
                                       MakeSnapshot(1200, 5), MakeSnapshot(1800, 4), MakeSnapshot(1800, 4)};
    s[1].Readings[0].Temp = 21.123456789012345;  // more digits than a plain decimal scan takes
    s[1].Readings[1].RH = 1e-7;
    s[2].Readings[3].Date = "2024-05-01";  // a reading with its own stamp
    s[2].Readings[3].Time = "00:20:01";
    s[2].Readings[4].Name = "";  // a line cannot carry an empty name
    const std::string notes = ExportAndLoad(s);
    const std::vector<CPlotManage*> loaded = Snapshots();
    // Four are loaded because the fifth snapshot is dropped as a repeat.
    ASSERT_EQ(loaded.size(), 4u) << "the fifth repeats the fourth's date and time: " << notes;
    ExpectSnapshot(loaded[0], s[0], Indices(5));
    ExpectSnapshot(loaded[1], s[1], Indices(3));
    // s[2] loads with its first four readings: reading 3, with its own stamp, stays, and reading
    // 4, with the empty name, is left out.
    ExpectSnapshot(loaded[2], s[2], Indices(4));
    ExpectSnapshot(loaded[3], s[3], Indices(4));
    // 5 + 3 + 4 + 4 = 16 readings in four snapshots. One is left out for its name, and four for
    // repeating, which are the fifth snapshot's readings.
    EXPECT_NE(notes.find("16 readings of 4 snapshots"), std::string::npos) << notes;
    EXPECT_NE(notes.find("1 readings left out: their name"), std::string::npos) << notes;
    EXPECT_NE(notes.find("4 readings left out: they repeat"), std::string::npos) << notes;
    // rfind with position 0 tests only for a prefix: the file must begin with this header line.
    EXPECT_EQ(ReadBytes("export.txt").rfind("IEEE1888ServerData history 5\n", 0), 0u);
    CheckRings();
}

TEST_F(ExportLoadTest, SmallerFirstSnapshotRepeatsItsLastPoint) {
    // The first snapshot has 2 readings and the second 4.
    const std::vector<CArchiveSnapshot> s = {MakeSnapshot(0, 2), MakeSnapshot(600, 4), MakeSnapshot(1200, 1)};
    const std::string notes = ExportAndLoad(s);
    const std::vector<CPlotManage*> loaded = Snapshots();
    ASSERT_EQ(loaded.size(), 3u);
    // The first snapshot is padded to the second's four points by repeating its last reading: {0,
    // 1, 1, 1}, that is reading 1 twice more, matching "repeated 2 times".
    ExpectSnapshot(loaded[0], s[0], {0, 1, 1, 1});
    ExpectSnapshot(loaded[1], s[1], Indices(4));
    // The third snapshot, with a single reading, loads as one point; only the first snapshot is
    // padded.
    ExpectSnapshot(loaded[2], s[2], Indices(1));
    EXPECT_NE(notes.find("repeated 2 times"), std::string::npos) << notes;
}

// ---- CSV files ----------------------------------------------------------------------------------

TEST_F(ExportLoadTest, CsvHoldsUtf8NamesAndTheFormulasValues) {
    // Reading 1 gets no temperature. The grid then adds t from -20 to 50 in 2.5 steps (29 values)
    // times rh from 5 to 100 in 5 steps (20 values), 580 rows, for 585 in all. Both steps are
    // exact in binary, so the loops reach 50 and 100.
    CArchiveSnapshot s = MakeSnapshot(0, 5, &TrailByteNames());
    s.Readings[1].Temp = std::nan("");
    for (double t = -20.0; t <= 50.0; t += 2.5)
        for (double rh = 5.0; rh <= 100.0; rh += 5.0) s.Readings.push_back({"grid", s.Date, s.Time, t, rh});
    std::vector<std::string> messages;
    CHistorySettings settings;
    settings.Path = ARCHIVE;
    WriteSnapshots(settings, {s}, &messages);
    // These are the UTF-8 bytes the CSV must carry for the five TrailByteNames readings, in order.
    const char* const UTF8_NAMES[] = {
        "\xe8\xa1\xa8\xe7\xa4\xba",                  // 表示
        "\xe3\x82\xbd\xe3\x83\xbc\xe3\x83\xa9",      // ソーラ
        "\xe8\x83\xbd\xe5\x8a\x9b",                  // 能力
        "room\xe5\x8d\x81",                          // room十
        "\xe4\xba\x88\xe5\x82\x99-2",                // 予備-2
    };
    // All four formula indices are exported. pMain->Formula is set to the same index before the
    // expected values are worked.
    for (int formula = 0; formula < 4; ++formula) {
        SCOPED_TRACE(formula);
        CHistoryCommand command;
        command.Action = HISTORY_ACTION_EXPORT;
        command.File = "export.csv";
        command.Format = HISTORY_EXPORT_CSV;
        std::string message, notes;
        ASSERT_EQ(HistoryExport(ARCHIVE, command, formula, &message, &notes), HISTORY_EXIT_OK) << message;
        std::istringstream in(ReadBytes("export.csv"));
        std::string line;
        std::getline(in, line);
        // The header starts with the UTF-8 byte order mark EF BB BF. The trailing \r stays because
        // getline splits on \n alone, so lines end in CRLF.
        EXPECT_EQ(line, "\xEF\xBB\xBF" "site,date,time,temperature_C,rh_percent,humidity_ratio,enthalpy_kJ_per_kg,dew_point_C\r");
        pMain->Formula = formula;
        for (size_t i = 0; i < s.Readings.size(); ++i) {
            ASSERT_TRUE(std::getline(in, line)) << "row " << i;
            const CArchiveReading& r = s.Readings[i];
            std::string expected = i < 5 ? UTF8_NAMES[i] : "grid";
            expected += ",2024/05/01,00:00:00,";
            char values[512];
            // Row 1's line must be the prefix, an empty temperature, its RH, then ",,,\r" for the
            // three derived columns.
            if (std::isnan(r.Temp)) {
                // No temperature: empty fields for it and everything derived from it.
                EXPECT_EQ(line.rfind(expected + ",", 0), 0u) << line;
                EXPECT_EQ(std::strtod(line.c_str() + expected.size() + 1, nullptr), r.RH);
                EXPECT_EQ(line.substr(line.size() - 4), ",,,\r") << line;
                continue;
            }
            const double x = HumidityRatio(VaporPressure(r.Temp, r.RH));
            // The three derived columns are each printed with six decimals and compared as text.
            std::snprintf(values, sizeof values, ",%.6f,%.6f,%.6f\r", x, Enthalpy(r.Temp, x), DewPoint(x));
            // Temperature and RH as the shortest texts that read back exactly.
            const size_t cut = line.find(",", expected.size());
            ASSERT_NE(cut, std::string::npos) << line;
            const size_t cut2 = line.find(",", cut + 1);
            EXPECT_EQ(line.substr(0, expected.size()), expected) << line;
            // Exact equality after strtod: the temperature text must read back as the same double,
            // not merely a close one.
            EXPECT_EQ(std::strtod(line.substr(expected.size(), cut - expected.size()).c_str(), nullptr), r.Temp) << line;
            EXPECT_EQ(std::strtod(line.substr(cut + 1, cut2 - cut - 1).c_str(), nullptr), r.RH) << line;
            EXPECT_EQ(line.substr(cut2), values) << "t " << r.Temp << " rh " << r.RH;
        }
        // Exactly one row per reading (585), with none after.
        EXPECT_FALSE(std::getline(in, line)) << "a row too many: " << line;
    }
}

// --units IP: the SI columns exactly as without it, then °F, lb/lb, Btu/lb
// and °F dew point of the same reading (empty where the SI value is).
TEST_F(ExportLoadTest, CsvInIpAddsColumnsAndKeepsTheSiOnes) {
    // Reading 1 gets no temperature. The grid has t from -20 to 50 in steps of 10 (8 values) times
    // rh of 10, 40, 70 and 100, giving 32 rows, for 35 in all.
    CArchiveSnapshot s = MakeSnapshot(0, 3);
    s.Readings[1].Temp = std::nan("");
    for (double t = -20.0; t <= 50.0; t += 10.0)
        for (double rh = 10.0; rh <= 100.0; rh += 30.0) s.Readings.push_back({"grid", s.Date, s.Time, t, rh});
    std::vector<std::string> messages;
    CHistorySettings settings;
    settings.Path = ARCHIVE;
    WriteSnapshots(settings, {s}, &messages);
    CHistoryCommand command;
    command.Action = HISTORY_ACTION_EXPORT;
    command.Format = HISTORY_EXPORT_CSV;
    std::string message, notes;
    command.File = "si.csv";
    // The same archive is exported twice, first without IP columns and then with them, so the
    // lines can be compared pair by pair.
    ASSERT_EQ(HistoryExport(ARCHIVE, command, 0, &message, &notes), HISTORY_EXIT_OK) << message;
    command.File = "ip.csv";
    command.IpColumns = true;
    ASSERT_EQ(HistoryExport(ARCHIVE, command, 0, &message, &notes), HISTORY_EXIT_OK) << message;
    std::istringstream si(ReadBytes("si.csv")), ip(ReadBytes("ip.csv"));
    std::string a, b;
    std::getline(si, a);
    std::getline(ip, b);
    // The IP header is the SI header without its \r, then the four IP names, then \r.
    EXPECT_EQ(b, a.substr(0, a.size() - 1) + ",temperature_F,humidity_ratio_lb_per_lb,enthalpy_Btu_per_lb,dew_point_F\r");
    size_t rows = 0;
    for (; std::getline(si, a); ++rows) {
        ASSERT_TRUE(std::getline(ip, b));
        const CArchiveReading& r = s.Readings[rows];
        SCOPED_TRACE(testing::Message() << r.Temp << " °C " << r.RH << " %");
        // With the \r dropped, the SI line must be a prefix of the IP line, and whatever follows
        // it is the IP part.
        const std::string siPart = a.substr(0, a.size() - 1);
        ASSERT_EQ(b.substr(0, siPart.size()), siPart) << "the SI columns unchanged";
        const std::string extra = b.substr(siPart.size());
        if (std::isnan(r.Temp)) {
            // Without a temperature all four IP columns are empty.
            EXPECT_EQ(extra, ",,,,\r");
            continue;
        }
        const double x = HumidityRatio(VaporPressure(r.Temp, r.RH));
        // 20 °C gives 20 × 1.8 + 32 = 68 °F.
        const double tF = r.Temp * 1.8 + 32.0;
        // IP enthalpy: 0.240 t + W (1061 + 0.444 t) Btu/lb(DA), t in °F.
        const double h = 0.240 * tF + x * (1061.0 + 0.444 * tF);
        double got[4] = {};
        // sscanf must read four numbers; an empty field would stop it early and fail the count.
        ASSERT_EQ(std::sscanf(extra.c_str(), ",%lf,%lf,%lf,%lf", &got[0], &got[1], &got[2], &got[3]), 4) << extra;
        EXPECT_NEAR(got[0], tF, 1e-6);
        EXPECT_NEAR(got[1], x, 1e-6);
        EXPECT_NEAR(got[2], h, 1e-5);
        EXPECT_NEAR(got[3], DewPoint(x) * 1.8 + 32.0, 1e-5);
    }
    // Both files hold one row per reading, and the IP file has no row more than the SI one.
    EXPECT_EQ(rows, s.Readings.size());
    EXPECT_FALSE(std::getline(ip, b));
}

// The formula comes from system/config.ini exactly as the settings loader reads it.
TEST_F(ExportLoadTest, ConfiguredFormulaIsReadAsTheSettingsLoaderReadsIt) {
    // The texts cover a missing file, case, spaces, CRLF, comments, quotes, out-of-range and
    // non-numeric values, repeated sections and formula keys in other sections. Only agreement
    // with LoadSettings is checked, not a value.
    const char* const files[] = {
        nullptr,
        "[dialog]\nformula=2\n",
        "; note\r\n[DIALOG]\r\n  FORMULA = 3 \r\n",
        "[dialog]\nformula=9\n",
        "[dialog]\nformula=-1\n",
        "[other]\nformula=2\n[dialog]\nplot_size=3\n",
        "[dialog]\n;formula=2\nformula=\"1\"\n",
        "[dialog]\nformula=abc\n",
        "[dialog]\nformula=\n",
        "[dialog]\nformula=1\n[dialog]\nformula=2\n",
        "[dialog]\nformula=2x\n[other]\nformula=3",
        "[ dialog ]\nformula = '3'",
        "[dialog]\nplot_size=2\n[other]\nformula=3\n",
    };
    for (const char* text : files) {
        SCOPED_TRACE(text ? text : "(no file)");
        // The file is removed each time so the null case really has no file and no earlier text
        // carries over.
        fs::remove("system/config.ini");
        if (text) WriteBytes("system/config.ini", text);
        // 99 is set first so a Formula left over from the previous text cannot make the comparison
        // pass.
        pMain->Formula = 99;
        LoadSettings(pMain);
        EXPECT_EQ(HistoryConfiguredFormula("system/config.ini"), pMain->Formula);
    }
}
