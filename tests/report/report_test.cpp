// The report on built archives: the figures of a small archive worked out by
// hand (coverage, share inside, excursions, gaps, minima and means), a month
// without readings for one site, the PDF read back with pdftotext through
// the real program, a set that was renamed, the command line, and the
// judgement replayed from the archive against the live excursion log the
// watch writes for the same readings.
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/kit_convert.h"
#include "psychro/psychro.h"
#include "regions/regions.h"
#include "report/report.h"
#include "state/state.h"
#include "tests/support/archive.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "watch/watch.h"

namespace {

// UTF-8 of a u8 literal (the sources' plain literals are CP932).
std::string U8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

long long Stamp(const char* date, const char* time) {
    long long t = 0;
    EXPECT_TRUE(HistoryParseStamp(date, time, &t));
    return t;
}

// 2027/01/01 00:00:00, the fixture's first reading.
long long T0() { return Stamp("2027/01/01", "00:00:00"); }

// The comfort set: 20 .. 26 °C, 40 .. 65 %RH.
constexpr char COMFORT[] = "快適域 20,40,26,65,0,0,0,0,160,0\n";

void LoadRegions(const std::string& lines) {
    mkdir("region", 0755);
    FreeRegionList();
    WriteFile("region/region.txt", lines);
    LoadRegionFile();
}

// The small archive. 室C read once, two days before (none in the period);
// then a reading a minute for two hours:
//   室A inside (23 °C, 50 %) but for minutes 30..39 outside (28 °C; 29.5 °C at
//       35; 27 °C and 70 % at 36) and a lone outside reading at minute 60;
//   室B inside (22 °C, 45 %), silent in minutes 50..69.
std::vector<CArchiveSnapshot> SmallArchive() {
    std::vector<CArchiveSnapshot> snapshots;
    snapshots.push_back(ArchiveSnapshotAt(T0() - 2 * 86400, {{"室C", 23, 50}}));
    for (int k = 0; k < 120; ++k) {
        std::vector<CTestReading> readings;
        double t = 23, rh = 50;
        if ((k >= 30 && k <= 39) || k == 60) t = 28;
        if (k == 35) t = 29.5;
        if (k == 36) t = 27, rh = 70;
        readings.push_back({"室A", t, rh});
        if (k < 50 || k >= 70) readings.push_back({"室B", 22, 45});
        snapshots.push_back(ArchiveSnapshotAt(T0() + k * 60, readings));
    }
    return snapshots;
}

CReportSettings Settings(long long from, long long to) {
    CReportSettings s;
    s.ArchivePath = "history/history.db";
    s.Directory = "fixture";
    s.SetName = "快適域";
    s.From = from;
    s.To = to;
    s.Watch.LeaveAfter = 2;
    s.Watch.ReturnAfter = 2;
    s.Watch.StaleMinutes = 10;
    s.Watch.Notify = 0;
    return s;
}

const CReportSite* SiteNamed(const CReport& r, const char* name) {
    for (const CReportSite& s : r.Sites)
        if (s.Name == name) return &s;
    return nullptr;
}

// The program's state (the formula, the region ring) in a scratch working
// directory with the folders the report and the watch use.
class ReportTest : public StateTest {
  protected:
    ReportTest() : StateTest(TEST_PROGRAM, "mz_report", {"system", "server_data", "region", "history", "log"}) {}
    void SetUp() override {
        StateTest::SetUp();
        setenv("TZ", "UTC0", 1);  // the log's local times read as the archive's
        tzset();
        pMain->Formula = 0;
        LoadRegions(COMFORT);
    }
    void WriteSmallArchive() {
        std::vector<std::string> messages;
        ASSERT_TRUE(WriteArchive("history/history.db", SmallArchive(), &messages));
    }
};

// ---- Figures worked out by hand ------------------------------------------------------------------

TEST_F(ReportTest, FiguresOfASmallArchiveAsWorkedOutByHand) {
    WriteSmallArchive();
    CReport report;
    std::string message;
    ASSERT_EQ(BuildReport(Settings(T0(), T0() + 7199), &report, &message), HISTORY_EXIT_OK) << message;
    ASSERT_EQ(report.Sites.size(), 3u);
    EXPECT_EQ(report.Sites[0].Name, "室C");  // in the order first archived
    ASSERT_EQ(report.Regions.size(), 1u);

    struct CExpectedSite {
        const char* Name;
        long long Readings, IntervalS, Expected, Covered, InsideS;
        std::vector<CReportGap> Gaps;
        double TempMin, TempMax, TempMean, RhMin, RhMax, RhMean;
    };
    // 室A: 109 inside readings count a minute each (the last one up to the
    // period's end). 室B: 99 readings a minute each, and the one before its
    // silence counts the 10 minutes up to "no data": 5940 + 600 s.
    const CExpectedSite expected[] = {
        {"室C", 0, 60, 120, 0, 0, {{T0(), 7200}}, 0, 0, 0, 0, 0, 0},
        {"室A", 120, 60, 120, 120, 109 * 60, {}, 23, 29.5, 2815.5 / 120, 50, 70, (119 * 50 + 70) / 120.0},
        {"室B", 100, 60, 120, 100, 99 * 60 + 600, {{T0() + 49 * 60, 21 * 60}}, 22, 22, 22, 45, 45, 45},
    };
    for (const CExpectedSite& e : expected) {
        SCOPED_TRACE(KitConvertCp932ToUtf8(e.Name));
        const CReportSite* s = SiteNamed(report, e.Name);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->Readings, e.Readings);
        EXPECT_EQ(s->IntervalS, e.IntervalS);
        EXPECT_EQ(s->Expected, e.Expected);
        EXPECT_EQ(s->Covered, e.Covered);
        EXPECT_EQ(s->InsideS, e.InsideS);
        EXPECT_NEAR(ReportCoverage(*s), static_cast<double>(e.Covered) / e.Expected, 1e-12);
        EXPECT_NEAR(ReportShareInside(report, *s), e.InsideS / 7200.0, 1e-12);
        ASSERT_EQ(s->Gaps.size(), e.Gaps.size());
        for (size_t i = 0; i < e.Gaps.size(); ++i) {
            EXPECT_EQ(s->Gaps[i].Start, e.Gaps[i].Start) << HistoryFormatTime(s->Gaps[i].Start);
            EXPECT_EQ(s->Gaps[i].LengthS, e.Gaps[i].LengthS);
        }
        if (e.Readings == 0) continue;
        EXPECT_DOUBLE_EQ(s->TempMin, e.TempMin);
        EXPECT_DOUBLE_EQ(s->TempMax, e.TempMax);
        EXPECT_NEAR(s->TempMean, e.TempMean, 1e-9);
        EXPECT_DOUBLE_EQ(s->RhMin, e.RhMin);
        EXPECT_DOUBLE_EQ(s->RhMax, e.RhMax);
        EXPECT_NEAR(s->RhMean, e.RhMean, 1e-9);
    }

    // 室A left with its first outside reading (minute 30; the second made it
    // count) and came back with its first inside one (minute 40): 10 minutes;
    // worst 3.5 °C (29.5 against 26) and 5 %RH (70 against 65). The lone
    // outside reading at minute 60 is no excursion.
    const CReportSite* a = SiteNamed(report, "室A");
    ASSERT_EQ(a->Excursions.size(), 1u);
    EXPECT_EQ(a->Excursions[0].Start, T0() + 30 * 60);
    EXPECT_EQ(a->Excursions[0].LengthS, 600);
    EXPECT_EQ(a->Excursions[0].End, REPORT_END_RETURNED);
    EXPECT_FALSE(a->Excursions[0].BeganBefore);
    EXPECT_FLOAT_EQ(a->Excursions[0].WorstC, 3.5f);
    EXPECT_FLOAT_EQ(a->Excursions[0].WorstRh, 5.0f);
    EXPECT_EQ(ReportLongest(*a), 600);
    ASSERT_EQ(a->Lines.size(), 2u);
    EXPECT_EQ(a->Lines[0].Kind, WATCH_EVENT_LEFT);
    EXPECT_EQ(a->Lines[1].Kind, WATCH_EVENT_RETURNED);

    // 室B: no data ten minutes after its minute-49 reading, data again at 70.
    const CReportSite* b = SiteNamed(report, "室B");
    EXPECT_TRUE(b->Excursions.empty());
    ASSERT_EQ(b->Lines.size(), 2u);
    EXPECT_EQ(b->Lines[0].Kind, WATCH_EVENT_NO_DATA);
    EXPECT_EQ(b->Lines[0].Time, T0() + 59 * 60);
    EXPECT_EQ(b->Lines[1].Kind, WATCH_EVENT_DATA);
    EXPECT_EQ(b->Lines[1].Time, T0() + 70 * 60);
}

std::string PdfText(const char* path);

// What the R key hands its worker: copies of the set's regions and of the
// formula. Built on another thread while the frame thread's state says
// otherwise (another formula, pMain gone as at shut-down), the report is the
// one the copies make; the file never replaces one; a cancel leaves no file.
TEST_F(ReportTest, AWorkerJudgesByItsOwnCopies) {
    WriteSmallArchive();
    CReportSettings copies = Settings(T0(), T0() + 7199);
    copies.Formula = 1;  // Wagner
    CReport expected, tetens;
    std::string message;
    ASSERT_EQ(BuildReport(copies, &expected, &message), HISTORY_EXIT_OK) << message;
    copies.Formula = 0;
    ASSERT_EQ(BuildReport(copies, &tetens, &message), HISTORY_EXIT_OK) << message;
    ASSERT_NE(SiteNamed(expected, "室A")->DewMean, SiteNamed(tetens, "室A")->DewMean) << "the formula counts";

    copies.Formula = 1;
    copies.RegionsTaken = true;
    copies.Regions = ReportSetRegions("快適域");
    ASSERT_EQ(copies.Regions.size(), 1u);
    CMain* kept = pMain;
    kept->Formula = 0;
    pMain = nullptr;  // the frame thread's record is gone
    CReport built;
    int code = -1, written = -1, again = -1;
    std::string names[2], messages[2];
    std::thread worker([&] {
        code = BuildReport(copies, &built, &messages[0]);
        if (code != HISTORY_EXIT_OK) return;
        written = WriteReportPdf(built, "worker.pdf", &messages[0], &names[0]);
        again = WriteReportPdf(built, "worker.pdf", &messages[1], &names[1]);
    });
    worker.join();
    pMain = kept;
    ASSERT_EQ(code, HISTORY_EXIT_OK) << messages[0];
    EXPECT_EQ(ThreadFormula, -1) << "this thread follows pMain again";
    ASSERT_EQ(built.Sites.size(), expected.Sites.size());
    for (size_t i = 0; i < built.Sites.size(); ++i) {
        const CReportSite &b = built.Sites[i], &e = expected.Sites[i];
        SCOPED_TRACE(KitConvertCp932ToUtf8(b.Name));
        EXPECT_EQ(b.Name, e.Name);
        EXPECT_EQ(b.InsideS, e.InsideS);
        EXPECT_EQ(b.Excursions.size(), e.Excursions.size());
        EXPECT_EQ(b.Lines.size(), e.Lines.size());
        EXPECT_DOUBLE_EQ(b.DewMean, e.DewMean);
    }
    EXPECT_EQ(written, HISTORY_EXIT_OK) << messages[0];
    EXPECT_EQ(again, HISTORY_EXIT_OK) << messages[1];
    EXPECT_EQ(names[0], "worker.pdf");
    EXPECT_EQ(names[1], "worker-2.pdf") << "a report never replaces one";
    EXPECT_NE(PdfText("worker-2.pdf").find("Wagner"), std::string::npos);

    // Cancelled: no report, no file, no temporary file.
    std::atomic<bool> cancel{true};
    copies.Cancel = &cancel;
    CReport stopped;
    EXPECT_EQ(BuildReport(copies, &stopped, &message), HISTORY_EXIT_FAILED);
    EXPECT_EQ(message, "cancelled");
    built.Settings.Cancel = &cancel;
    std::string name;
    EXPECT_EQ(WriteReportPdf(built, "stopped.pdf", &message, &name), HISTORY_EXIT_FAILED);
    for (const auto& entry : std::filesystem::directory_iterator("."))
        EXPECT_EQ(entry.path().filename().string().rfind("stopped", 0), std::string::npos) << entry.path();
}

TEST_F(ReportTest, AnExcursionUnderwayWhenThePeriodBeginsStartsWithIt) {
    WriteSmallArchive();
    CReport report;
    std::string message;
    // From minute 35: 室A has been out since minute 30 (the day before the
    // period is read for the status it begins with).
    ASSERT_EQ(BuildReport(Settings(T0() + 35 * 60, T0() + 7199), &report, &message), HISTORY_EXIT_OK) << message;
    const CReportSite* a = SiteNamed(report, "室A");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->Excursions.size(), 1u);
    EXPECT_TRUE(a->Excursions[0].BeganBefore);
    EXPECT_EQ(a->Excursions[0].Start, T0() + 35 * 60);
    EXPECT_EQ(a->Excursions[0].LengthS, 300);
    EXPECT_FLOAT_EQ(a->Excursions[0].WorstC, 3.5f);
    // To minute 34: still out when the period ends.
    ASSERT_EQ(BuildReport(Settings(T0(), T0() + 34 * 60 + 59), &report, &message), HISTORY_EXIT_OK) << message;
    a = SiteNamed(report, "室A");
    ASSERT_EQ(a->Excursions.size(), 1u);
    EXPECT_EQ(a->Excursions[0].End, REPORT_END_OPEN);
    EXPECT_EQ(a->Excursions[0].LengthS, 300);
    EXPECT_FLOAT_EQ(a->Excursions[0].WorstC, 2.0f);
}

TEST_F(ReportTest, AMonthWithoutReadingsForOneSite) {
    WriteSmallArchive();
    CReport report;
    std::string message;
    const long long from = Stamp("2027/01/01", "00:00:00"), to = Stamp("2027/01/31", "23:59:59");
    ASSERT_EQ(BuildReport(Settings(from, to), &report, &message), HISTORY_EXIT_OK) << message;
    const CReportSite* c = SiteNamed(report, "室C");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Readings, 0);
    EXPECT_EQ(c->Covered, 0);
    EXPECT_EQ(c->Expected, 31 * 1440);  // the other sites' interval: a minute
    EXPECT_EQ(ReportCoverage(*c), 0.0);
    EXPECT_EQ(ReportShareInside(report, *c), 0.0);
    EXPECT_TRUE(c->Excursions.empty());
    ASSERT_EQ(c->Gaps.size(), 1u);
    EXPECT_EQ(c->Gaps[0].Start, from);
    EXPECT_EQ(c->Gaps[0].LengthS, 31 * 86400);
    // 室A: two hours of a month, then silence to the month's end.
    const CReportSite* a = SiteNamed(report, "室A");
    EXPECT_EQ(a->Covered, 120);
    ASSERT_EQ(a->Gaps.size(), 1u);
    EXPECT_EQ(a->Gaps[0].Start, T0() + 119 * 60);
    EXPECT_EQ(a->Gaps[0].LengthS, to + 1 - (T0() + 119 * 60));

    ASSERT_EQ(WriteReportPdf(report, "month.pdf", &message), HISTORY_EXIT_OK) << message;
    EXPECT_GT(std::filesystem::file_size("month.pdf"), 1000u);
    EXPECT_FALSE(std::filesystem::exists("month.pdf.part"));
}

TEST_F(ReportTest, NoArchiveAndUnknownSitesAreSaid) {
    CReport report;
    std::string message;
    EXPECT_EQ(BuildReport(Settings(T0(), T0() + 7199), &report, &message), HISTORY_EXIT_FAILED);
    EXPECT_NE(message.find("no archive"), std::string::npos) << message;
    WriteSmallArchive();
    CReportSettings s = Settings(T0(), T0() + 7199);
    s.Sites = {"室A", "室Z"};
    EXPECT_EQ(BuildReport(s, &report, &message), HISTORY_EXIT_USAGE);
    EXPECT_NE(message.find(U8(u8"室Z")), std::string::npos) << message;
}

// ---- Lines without values ------------------------------------------------------------------------

// The fetcher's word that no site has a current reading ("nan,nan" lines,
// stored without values) counts as no reading: the small archive with such
// lines for 室B in its silence and for a site that never read anything gives
// the same figures as without them; the CSV export writes them as rows with
// empty values, every row as many fields as the header; the data file export
// loads back.
TEST_F(ReportTest, LinesWithoutValuesCountAsNoReading) {
    const double none = std::nan("");
    std::vector<CArchiveSnapshot> plain = SmallArchive(), marked = SmallArchive();
    for (CArchiveSnapshot& s : marked) {
        const long long minute = (Stamp(s.Date.c_str(), s.Time.c_str()) - T0()) / 60;
        if (minute >= 50 && minute <= 52) s.Readings.push_back({"室B", s.Date, s.Time, none, none});
        if (minute == 52) s.Readings.push_back({"室D", s.Date, s.Time, none, none});
    }
    std::vector<std::string> messages;
    ASSERT_TRUE(WriteArchive("history/history.db", plain, &messages));
    CReport expected, report;
    std::string message;
    ASSERT_EQ(BuildReport(Settings(T0(), T0() + 7199), &expected, &message), HISTORY_EXIT_OK) << message;
    std::filesystem::remove_all("history");
    mkdir("history", 0755);
    ASSERT_TRUE(WriteArchive("history/history.db", marked, &messages));
    ASSERT_EQ(BuildReport(Settings(T0(), T0() + 7199), &report, &message), HISTORY_EXIT_OK) << message;

    ASSERT_EQ(report.Sites.size(), expected.Sites.size() + 1);
    for (const CReportSite& e : expected.Sites) {
        SCOPED_TRACE(KitConvertCp932ToUtf8(e.Name.c_str()));
        const CReportSite* s = SiteNamed(report, e.Name.c_str());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->Readings, e.Readings);
        EXPECT_EQ(s->IntervalS, e.IntervalS);
        EXPECT_EQ(s->Expected, e.Expected);
        EXPECT_EQ(s->Covered, e.Covered);
        EXPECT_EQ(s->InsideS, e.InsideS);
        ASSERT_EQ(s->Gaps.size(), e.Gaps.size());
        for (size_t i = 0; i < e.Gaps.size(); ++i) {
            EXPECT_EQ(s->Gaps[i].Start, e.Gaps[i].Start);
            EXPECT_EQ(s->Gaps[i].LengthS, e.Gaps[i].LengthS);
        }
        EXPECT_EQ(s->Excursions.size(), e.Excursions.size());
        EXPECT_EQ(s->Lines.size(), e.Lines.size());
        for (double v : {s->TempMin, s->TempMax, s->TempMean, s->RhMin, s->RhMax, s->RhMean})
            EXPECT_FALSE(std::isnan(v));
        EXPECT_DOUBLE_EQ(s->TempMean, e.TempMean);
        EXPECT_DOUBLE_EQ(s->RhMean, e.RhMean);
    }
    const CReportSite* d = SiteNamed(report, "室D");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Readings, 0);
    EXPECT_EQ(d->Covered, 0);
    EXPECT_EQ(d->InsideS, 0);
    EXPECT_TRUE(d->Excursions.empty());
    EXPECT_EQ(report.Cells, expected.Cells) << "no cell of the picture for a line without values";

    CHistoryCommand command;
    command.Action = HISTORY_ACTION_EXPORT;
    command.Format = HISTORY_EXPORT_CSV;
    command.File = "export.csv";
    command.IpColumns = true;
    std::string notes;
    ASSERT_EQ(HistoryExport("history/history.db", command, 0, &message, &notes), HISTORY_EXIT_OK) << message;
    std::istringstream csv(ReadFile("export.csv"));
    std::string line;
    ASSERT_TRUE(std::getline(csv, line));
    const long fields = std::count(line.begin(), line.end(), ',');
    int rows = 0, empty = 0;
    while (std::getline(csv, line)) {
        ++rows;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), fields) << line;
        EXPECT_EQ(line.find("nan"), std::string::npos) << line;
        // After the site, date and time fields: nine empty values (temperature to dew point in °F).
        const size_t time = line.find(',', line.find(',', line.find(',') + 1) + 1);
        if (time != std::string::npos && line.compare(time, std::string::npos, ",,,,,,,,,") == 0) ++empty;
    }
    EXPECT_EQ(empty, 4) << "the lines without values: 室B three times, 室D once";
    EXPECT_EQ(rows, 1 + 120 + 100 + 4);

    command.Format = HISTORY_EXPORT_TXT;
    command.File = "export.txt";
    command.IpColumns = false;
    ASSERT_EQ(HistoryExport("history/history.db", command, 0, &message, &notes), HISTORY_EXIT_OK) << message;
    EXPECT_EQ(LoadDataFile("export.txt"), 0);
}

// ---- The real program and its PDF ----------------------------------------------------------------

// Runs the program in the current directory; its exit code, its standard error in *err.
int RunProgram(const std::vector<std::string>& args, std::string* err) {
    std::string command = std::string(MIZAREL_BINARY_DIR) + "/mizarel";
    for (const std::string& a : args) command += " '" + a + "'";
    command += " 2>stderr.txt >/dev/null";
    const int status = std::system(command.c_str());
    *err = ReadFile("stderr.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The PDF's text as pdftotext lays it out.
std::string PdfText(const char* path) {
    const std::string command = std::string("pdftotext -layout ") + path + " report.txt";
    if (std::system(command.c_str()) != 0) return "";
    return ReadFile("report.txt");
}

// The words of the line that begins with `first`; empty when there is none.
std::vector<std::string> RowOf(const std::string& text, const std::string& first) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> row;
        std::string w;
        while (words >> w) row.push_back(w);
        if (!row.empty() && row[0] == first) return row;
    }
    return {};
}

TEST_F(ReportTest, ThePdfTableReadsBackThroughTheProgram) {
    WriteSmallArchive();
    WriteFile("system/config.ini", "[dialog]\nregion_type=1\nformula=0\n");
    std::string err;
    ASSERT_EQ(RunProgram({"--report", "out.pdf", "--from", "2027/01/01 00:00:00", "--to", "2027/01/01 01:59:59"}, &err),
              0)
        << err;
    const std::string text = PdfText("out.pdf");
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.find("Region set: " + U8(u8"快適域")), std::string::npos);
    EXPECT_NE(text.find("Period: 2027/01/01 00:00:00 to 2027/01/01 01:59:59"), std::string::npos);
    EXPECT_NE(text.find("20.0 .. 26.0"), std::string::npos);
    EXPECT_NE(text.find("1013.25 hPa"), std::string::npos);
    EXPECT_NE(text.find("Tetens"), std::string::npos);

    // Mean dew point of 室A by the Tetens formula, as the report counts it.
    double dew = 0;
    for (const CArchiveSnapshot& s : SmallArchive())
        for (const CArchiveReading& r : s.Readings)
            if (r.Name == "室A") dew += DewPoint(HumidityRatio(VaporPressure(r.Temp, r.RH)));
    char dewText[32];
    std::snprintf(dewText, sizeof dewText, "%.2f", dew / 120);

    struct CRow {
        std::string Name;
        std::vector<std::string> Cells;  // after the name
    };
    const CRow rows[] = {
        {U8(u8"室A"),
         {"120", "100.0%", "0", "90.8%", "1", "0:10:00", "3.50", "5.00", "23.0", "29.5", "23.46", "50.0", "70.0",
          "50.17", dewText}},
        {U8(u8"室B"), {"100", "83.3%", "1", "90.8%", "0", "-", "-", "-", "22.0", "22.0", "22.00", "45.0", "45.0", "45.00"}},
        {U8(u8"室C"), {"0", "0.0%", "1", "0.0%", "0", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-"}},
    };
    for (const CRow& r : rows) {
        SCOPED_TRACE(r.Name);
        const std::vector<std::string> row = RowOf(text, r.Name);
        ASSERT_GE(row.size(), r.Cells.size() + 1) << text;
        for (size_t i = 0; i < r.Cells.size(); ++i) EXPECT_EQ(row[i + 1], r.Cells[i]) << "column " << i + 1;
    }
    // 室A's page: its excursion listed with start, length and worst values.
    const std::vector<std::string> excursion = RowOf(text, "2027/01/01");
    ASSERT_GE(excursion.size(), 6u) << text;
    EXPECT_EQ(excursion[1], "00:30:00");
    EXPECT_EQ(excursion[2], "0:10:00");
    EXPECT_EQ(excursion[3], "3.50");
    EXPECT_EQ(excursion[4], "5.00");
    EXPECT_EQ(excursion[5], "returned");
    // The gaps' page names 室B's silence.
    EXPECT_NE(text.find("Gaps in the record"), std::string::npos);
    EXPECT_NE(text.find("2027/01/01 00:49:00"), std::string::npos);

    // Only the sites named (UTF-8 on the command line, CP932 in the archive).
    ASSERT_EQ(RunProgram({"--report", "two.pdf", "--from", "2027/01/01 00:00:00", "--to", "2027/01/01 01:59:59",
                          "--sites", U8(u8"室B,室A")},
                         &err),
              0)
        << err;
    const std::string two = PdfText("two.pdf");
    EXPECT_FALSE(RowOf(two, U8(u8"室A")).empty());
    EXPECT_FALSE(RowOf(two, U8(u8"室B")).empty());
    EXPECT_TRUE(RowOf(two, U8(u8"室C")).empty());
    EXPECT_EQ(RunProgram({"--report", "x.pdf", "--sites", U8(u8"室Q")}, &err), 2);
    EXPECT_NE(err.find(U8(u8"室Q")), std::string::npos) << err;
}

// The chart's [chart] pressure and units reach the report: the header names
// the pressure judged at, and in IP the table's temperatures are in °F (its
// worst a difference, ×1.8), humidity staying %RH.
TEST_F(ReportTest, TheTableFollowsTheChartsPressureAndUnits) {
    WriteSmallArchive();
    struct CCase {
        const char* Chart;     // the [chart] keys
        double Pressure;       // hPa the program works at
        bool Ip;
        const char* Header;    // what the first page says of the pressure
        const char* Limits;    // the set's region line
        const char* Worst;     // 室A's worst, °C or °F
    };
    const CCase cases[] = {
        {"", 1013.25, false, "Pressure 1013.25 hPa;", "20.0 .. 26.0 \xC2\xB0" "C", "3.50"},
        {"units=IP\n", 1013.25, true, "Pressure 14.696 psia (1013.25 hPa);", "68.0 .. 78.8 \xC2\xB0" "F", "6.30"},
        {"pressure_hPa=835\n", 835.0, false, "Pressure 835.00 hPa;", "20.0 .. 26.0 \xC2\xB0" "C", "3.50"},
        {"units=IP\naltitude_m=1600\n", StandardAtmospherePressure(1600), true, "psia (835.",
         "68.0 .. 78.8 \xC2\xB0" "F", "6.30"},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.Chart);
        WriteFile("system/config.ini", std::string("[dialog]\nregion_type=1\nformula=0\n[chart]\n") + c.Chart);
        std::string err;
        ASSERT_EQ(RunProgram({"--report", "units.pdf", "--from", "2027/01/01 00:00:00", "--to", "2027/01/01 01:59:59"},
                             &err),
                  0)
            << err;
        const std::string text = PdfText("units.pdf");
        EXPECT_NE(text.find(c.Header), std::string::npos) << text.substr(0, 1500);
        EXPECT_NE(text.find(c.Limits), std::string::npos) << text.substr(0, 1500);
        EXPECT_NE(text.find(c.Ip ? "Worst \xC2\xB0" "F" : "Worst \xC2\xB0" "C"), std::string::npos);

        // 室A's temperatures and mean dew point as the program works them out at that pressure.
        const double saved = AirPressure;
        AirPressure = c.Pressure;
        double dew = 0;
        for (const CArchiveSnapshot& s : SmallArchive())
            for (const CArchiveReading& r : s.Readings)
                if (r.Name == "室A") dew += DewPoint(HumidityRatio(VaporPressure(r.Temp, r.RH)));
        AirPressure = saved;
        auto shown = [&](double celsius, const char* format) {
            char cell[32];
            std::snprintf(cell, sizeof cell, format, c.Ip ? FahrenheitFromCelsius(celsius) : celsius);
            return std::string(cell);
        };
        const std::vector<std::string> expected = {
            "120", "100.0%", "0", "90.8%", "1", "0:10:00", c.Worst, "5.00", shown(23, "%.1f"), shown(29.5, "%.1f"),
            shown(2815.5 / 120, "%.2f"), "50.0", "70.0", "50.17", shown(dew / 120, "%.2f")};
        const std::vector<std::string> row = RowOf(text, U8(u8"室A"));
        ASSERT_GE(row.size(), expected.size() + 1) << text;
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(row[i + 1], expected[i]) << "column " << i + 1;
        // The excursion's worst in the same units.
        const std::vector<std::string> excursion = RowOf(text, "2027/01/01");
        ASSERT_GE(excursion.size(), 6u) << text;
        EXPECT_EQ(excursion[3], c.Worst);
    }
}

TEST_F(ReportTest, ARenamedSetIsSaidNeverReplaced) {
    WriteSmallArchive();
    WriteFile("system/config.ini", "[dialog]\nregion_type=1\n");
    // The comfort set renamed in the file; its limits unchanged.
    WriteFile("region/region.txt", "事務室 20,40,26,65,0,0,0,0,160,0\n");
    const std::vector<std::string> period = {"--from", "2027/01/01 00:00:00", "--to", "2027/01/01 01:59:59"};
    std::string err;
    std::vector<std::string> args = {"--report", "old.pdf", "--set", U8(u8"快適域")};
    args.insert(args.end(), period.begin(), period.end());
    EXPECT_EQ(RunProgram(args, &err), 2);
    EXPECT_NE(err.find(U8(u8"no region set '快適域'")), std::string::npos) << err;
    EXPECT_NE(err.find(U8(u8"事務室")), std::string::npos) << err;  // the sets there are
    EXPECT_FALSE(std::filesystem::exists("old.pdf"));

    args = {"--report", "new.pdf", "--set", U8(u8"事務室")};
    args.insert(args.end(), period.begin(), period.end());
    ASSERT_EQ(RunProgram(args, &err), 0) << err;
    const std::string text = PdfText("new.pdf");
    EXPECT_NE(text.find("Region set: " + U8(u8"事務室")), std::string::npos);
    const std::vector<std::string> row = RowOf(text, U8(u8"室A"));
    ASSERT_GE(row.size(), 6u);
    EXPECT_EQ(row[5], "1");  // the same excursion under the new name

    // Without --set and with no set chosen: said, nothing written.
    WriteFile("system/config.ini", "[dialog]\nregion_type=0\n");
    args = {"--report", "none.pdf"};
    args.insert(args.end(), period.begin(), period.end());
    EXPECT_EQ(RunProgram(args, &err), 2);
    EXPECT_NE(err.find("no region set is chosen"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists("none.pdf"));
}

// The set kept by name in system/config.ini decides over its old place in
// the list; a name that is gone is said and nothing is written.
TEST_F(ReportTest, TheDefaultSetIsTheOneKeptByName) {
    WriteSmallArchive();
    // Sorted by name (descending bytes), 事務室 stands first in the dialog's list, 快適域 second.
    LoadRegions(std::string(COMFORT) + "事務室 10,10,30,90,0,0,0,0,160,0\n");
    const std::vector<std::string> period = {"--from", "2027/01/01 00:00:00", "--to", "2027/01/01 01:59:59"};
    struct CCase {
        const char* Config;
        int Code;
        const char8_t* Said;  // in the PDF's "Region set:" line, or on the standard error
        bool Written;
    } const cases[] = {
        {"[dialog]\nregion_type=1\nregion_set=快適域\n", 0, u8"Region set: 快適域", true},
        {"[dialog]\nregion_type=1\n", 0, u8"Region set: 事務室", true},
        {"[dialog]\nregion_type=1\nregion_set=倉庫\n", 2, u8"'倉庫' (region_set in system/config.ini) is not in", false},
        {"[dialog]\nregion_type=1\nregion_set=無し\n", 2, u8"no region set is chosen", false},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.Config);
        WriteFile("system/config.ini", c.Config);
        std::filesystem::remove("set.pdf");
        std::vector<std::string> args = {"--report", "set.pdf"};
        args.insert(args.end(), period.begin(), period.end());
        std::string err;
        EXPECT_EQ(RunProgram(args, &err), c.Code) << err;
        EXPECT_EQ(std::filesystem::exists("set.pdf"), c.Written);
        const std::string said = c.Written ? PdfText("set.pdf") : err;
        EXPECT_NE(said.find(U8(c.Said)), std::string::npos) << said;
    }
}

// ---- The command line --------------------------------------------------------------------------------

TEST(ReportCommandTest, ArgumentsAsTheExportTakesThem) {
    struct CCase {
        std::vector<const char*> Args;
        int Code;
        bool Asked;
        const char* ErrorPart;  // in the usage error
    };
    const CCase cases[] = {
        {{}, HISTORY_EXIT_OK, false, ""},
        {{"--export", "a.csv"}, HISTORY_EXIT_OK, false, ""},
        {{"--report", "a.pdf"}, HISTORY_EXIT_OK, true, ""},
        {{"--report=a.PDF", "--from", "2027/01/01 00:00", "--to=2027-01-31 23:59:59"}, HISTORY_EXIT_OK, true, ""},
        {{"--report", "a.pdf", "--set", "x", "--sites", "a, b"}, HISTORY_EXIT_OK, true, ""},
        {{"--report", "a.txt"}, HISTORY_EXIT_USAGE, true, "must end in .pdf"},
        {{"--report"}, HISTORY_EXIT_USAGE, true, "needs a value"},
        {{"--report", "a.pdf", "--from", "yesterday"}, HISTORY_EXIT_USAGE, true, "--from 'yesterday'"},
        {{"--report", "a.pdf", "--from", "2027/02/01 00:00", "--to", "2027/01/01 00:00"}, HISTORY_EXIT_USAGE, true,
         "lies after"},
        {{"--report", "a.pdf", "--sites", "a,,b"}, HISTORY_EXIT_USAGE, true, "empty name"},
        {{"--report", "a.pdf", "--set", ""}, HISTORY_EXIT_USAGE, true, "--set needs"},
        {{"--report", "a.pdf", "--report", "b.pdf"}, HISTORY_EXIT_USAGE, true, "twice"},
        {{"--report", "a.pdf", "--export", "b.csv"}, HISTORY_EXIT_USAGE, true, "unknown argument '--export'"},
    };
    for (const CCase& c : cases) {
        std::string joined;
        for (const char* a : c.Args) joined += std::string(a) + " ";
        SCOPED_TRACE(joined);
        CReportCommand command;
        std::string error;
        EXPECT_EQ(ParseReportCommand(static_cast<int>(c.Args.size()), c.Args.data(), &command, &error), c.Code);
        EXPECT_EQ(command.Asked, c.Asked);
        EXPECT_NE(error.find(c.ErrorPart), std::string::npos) << error;
    }
    CReportCommand command;
    std::string error;
    const char* args[] = {"--report", "a.pdf", "--sites", " a , b ", "--from", "2027/01/01 00:00", "--set=x y"};
    ASSERT_EQ(ParseReportCommand(7, args, &command, &error), HISTORY_EXIT_OK) << error;
    EXPECT_EQ(command.SitesUtf8, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(command.SetUtf8, "x y");
    EXPECT_TRUE(command.HasFrom);
    EXPECT_FALSE(command.HasTo);
    EXPECT_EQ(command.From, Stamp("2027/01/01", "00:00:00"));
}

TEST(ReportCommandTest, TheLastFullCalendarMonth) {
    struct CCase {
        const char *NowDate, *NowTime, *FromDate, *ToDate;
    };
    const CCase cases[] = {
        {"2027/03/15", "12:00:00", "2027/02/01", "2027/02/28"},
        {"2028/03/01", "00:00:00", "2028/02/01", "2028/02/29"},  // leap year, first second of the month
        {"2027/01/31", "23:59:59", "2026/12/01", "2026/12/31"},  // across the year
        {"2027/05/01", "00:00:01", "2027/04/01", "2027/04/30"},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(std::string(c.NowDate) + " " + c.NowTime);
        long long from = 0, to = 0;
        ReportLastFullMonth(Stamp(c.NowDate, c.NowTime), &from, &to);
        EXPECT_EQ(from, Stamp(c.FromDate, "00:00:00"));
        EXPECT_EQ(to, Stamp(c.ToDate, "23:59:59"));
    }
}

// ---- Replayed judgement against the live log -----------------------------------------------------------

// Six hours of six sites a minute: waves that cross the set's edges, spikes,
// a site silent for half an hour, a site that misses every seventh reading,
// a site outside from its first reading (南西: 30 °C for 40 minutes), and
// one that falls silent while out and comes back outside (北東: out from
// minute 150, silent in minutes 160..189, out until minute 200, then inside).
std::vector<CArchiveSnapshot> LiveArchive(long long t0) {
    std::vector<CArchiveSnapshot> snapshots;
    const char* names[] = {"北", "南", "東", "西", "南西", "北東"};
    for (int k = 0; k < 360; ++k) {
        std::vector<CTestReading> readings;
        for (int s = 0; s < 6; ++s) {
            if (s == 2 && k >= 100 && k < 130) continue;
            if (s == 3 && k % 7 == 3) continue;
            if (s == 5 && k >= 160 && k < 190) continue;
            double t = 23 + 4.2 * std::sin(k / 17.0 + s) + (k % 13 == 5 ? 3.5 : 0);
            double rh = 50 + 17 * std::sin(k / 23.0 + 2 * s);
            if (k < 5) t = 23, rh = 50;
            if (s == 4 && k < 40) t = 30, rh = 50;
            if (s == 5) t = k >= 150 && k < 200 ? 29.0 : 23.0, rh = 50;
            readings.push_back({names[s], t, rh});
        }
        snapshots.push_back(ArchiveSnapshotAt(t0 + k * 60, readings));
    }
    return snapshots;
}

// The log line the watch's worker writes for a line of the replay.
std::string LogLine(const CWatchEvent& e) {
    const char* kinds[] = {"left", "returned", "nodata", "data", "watch"};
    std::string time = HistoryFormatTime(e.Time);
    std::replace(time.begin(), time.end(), '/', '-');
    char values[96];
    std::snprintf(values, sizeof values, "%.2f,%.2f,%.2f,%lld", static_cast<double>(e.Temp),
                  static_cast<double>(e.RH), static_cast<double>(e.DewPoint), static_cast<long long>(e.DurationS));
    return time + "," + KitConvertCp932ToUtf8(e.Site) + "," + kinds[e.Kind] + "," +
           KitConvertCp932ToUtf8(e.RegionSet) + "," + values;
}

TEST_F(ReportTest, ReplayedJudgementEqualsTheLiveLog) {
    const long long t0 = T0();
    const long long end = t0 + 360 * 60 + 30 * 60 - 1;  // half an hour past the last reading
    const std::vector<CArchiveSnapshot> snapshots = LiveArchive(t0);
    std::vector<std::string> messages;
    ASSERT_TRUE(WriteArchive("history/history.db", snapshots, &messages));

    // Live: the frame loop's tick, then each snapshot as the server read makes it,
    // at the readings' own times.
    CWatchSettings ws;
    ws.LeaveAfter = 2;
    ws.ReturnAfter = 3;
    ws.StaleMinutes = 10;
    ws.Notify = 0;
    CWatch* live = NewWatch(ws, "log/excursions.csv");
    WatchChooseRegionSet(live, "快適域", t0);
    for (const CArchiveSnapshot& s : snapshots) {
        long long t = 0;
        ASSERT_TRUE(HistoryParseStamp(s.Date, s.Time, &t));
        WatchTick(live, t);
        CPlotManage* m = NewPlotManage(s.Date.c_str(), s.Time.c_str());
        for (const CArchiveReading& r : s.Readings)
            AddPlot(r.Name.c_str(), r.Temp, r.RH, HumidityRatio(VaporPressure(r.Temp, r.RH)), m);
        AppendPlotManage(m);
        WatchTakeSnapshot(live, m, t);
    }
    WatchTick(live, end);
    ASSERT_TRUE(WatchFlush(live, 30000));
    DeleteWatch(live);
    std::vector<std::string> logged;
    {
        std::istringstream in(ReadFile("log/excursions.csv"));
        std::string line;
        std::getline(in, line);  // the header
        while (std::getline(in, line)) logged.push_back(line);
    }

    // Replayed from the archive.
    CReportSettings settings = Settings(t0, end);
    settings.Watch = ws;
    CReport report;
    std::string message;
    ASSERT_EQ(BuildReport(settings, &report, &message), HISTORY_EXIT_OK) << message;
    std::vector<std::string> replayed;
    size_t lefts = 0, excursions = 0;
    for (const CReportSite& s : report.Sites) {
        for (const CWatchEvent& e : s.Lines) {
            replayed.push_back(LogLine(e));
            lefts += e.Kind == WATCH_EVENT_LEFT ? 1 : 0;
        }
        excursions += s.Excursions.size();
        // Each excursion begins where a "left" line says and ends at the next line.
        for (const CReportExcursion& x : s.Excursions) {
            const auto left = std::find_if(s.Lines.begin(), s.Lines.end(), [&](const CWatchEvent& e) {
                return e.Kind == WATCH_EVENT_LEFT && e.Time == x.Start;
            });
            ASSERT_NE(left, s.Lines.end()) << HistoryFormatTime(x.Start);
            if (left + 1 != s.Lines.end()) {
                EXPECT_EQ(left[1].Time, x.Start + x.LengthS);
            }
        }
    }
    // The ways into a status the fixture must go through, as the replay says them.
    const CReportSite* outside = SiteNamed(report, "南西");
    ASSERT_NE(outside, nullptr);
    ASSERT_FALSE(outside->Lines.empty());
    EXPECT_EQ(outside->Lines[0].Kind, WATCH_EVENT_LEFT) << "out from its first reading";
    EXPECT_EQ(outside->Lines[0].Time, t0);
    ASSERT_FALSE(outside->Excursions.empty());
    EXPECT_EQ(outside->Excursions[0].Start, t0);
    EXPECT_EQ(outside->Excursions[0].LengthS, 40 * 60);
    EXPECT_EQ(outside->Excursions[0].End, REPORT_END_RETURNED);
    const CReportSite* back = SiteNamed(report, "北東");
    ASSERT_NE(back, nullptr);
    std::vector<int> kinds;
    for (const CWatchEvent& e : back->Lines) kinds.push_back(e.Kind);
    EXPECT_EQ(kinds, (std::vector<int>{WATCH_EVENT_LEFT, WATCH_EVENT_NO_DATA, WATCH_EVENT_DATA, WATCH_EVENT_LEFT,
                                       WATCH_EVENT_RETURNED, WATCH_EVENT_NO_DATA}))
        << "the last: silent past the last reading, as every site";
    if (back->Lines.size() == 6) {
        EXPECT_EQ(back->Lines[2].Time, t0 + 190 * 60);
        EXPECT_EQ(back->Lines[3].Time, t0 + 190 * 60) << "out again from its first reading back";
    }
    ASSERT_EQ(back->Excursions.size(), 2u);
    EXPECT_EQ(back->Excursions[0].End, REPORT_END_NO_DATA);
    EXPECT_EQ(back->Excursions[1].End, REPORT_END_RETURNED);

    std::sort(logged.begin(), logged.end());
    std::sort(replayed.begin(), replayed.end());
    EXPECT_GE(lefts, 8u) << "the fixture should cross the set's edges often";
    EXPECT_EQ(excursions, lefts);
    EXPECT_EQ(replayed, logged);
}

// ---- The W table's day from the same code ------------------------------------------------------

// A day of two sites a minute, ending a minute before `now`:
//   室A inside (23 °C, 50 %) but for an excursion that began before the W
//       table's window (80 % in minutes 25..29, 70 % in 30..34; the window
//       starts at minute 30), one in minutes 100..109 (28 °C; 29.5 °C at 105;
//       27 °C and 68 % at 106), silent in minutes 300..329;
//   室B inside (22 °C, 45 %) but for a lone outside reading (28 °C) at minute
//       600, and silent for its last 20 minutes.
std::vector<CArchiveSnapshot> DayArchive(long long first) {
    std::vector<CArchiveSnapshot> snapshots;
    for (int k = 0; k < 1440; ++k) {
        std::vector<CTestReading> readings;
        double t = 23, rh = 50;
        if (k >= 25 && k <= 29) rh = 80;
        if (k >= 30 && k <= 34) rh = 70;
        if (k >= 100 && k <= 109) t = 28;
        if (k == 105) t = 29.5;
        if (k == 106) t = 27, rh = 68;
        if (k < 300 || k >= 330) readings.push_back({"室A", t, rh});
        if (k < 1420) readings.push_back({"室B", k == 600 ? 28.0 : 22.0, 45});
        snapshots.push_back(ArchiveSnapshotAt(first + k * 60, readings));
    }
    return snapshots;
}

// The W table's share inside and worst over its 24 hours, seeded from the
// archive after a restart, against the report of the same readings over the
// same window (the table's half hours: from the oldest one's start to now).
// Both add up one replay of the watch's rule. The share is the same figure;
// "worst" is not quite: the table's is the largest excess of any outside
// reading of the window, the report's the worst reading of an excursion, so
// they agree where every outside reading belongs to an excursion (室A) and
// the table's is larger by a lone outside reading that never made one (室B).
TEST_F(ReportTest, TheWTablesDayEqualsTheReportOfTheSameWindow) {
    const long long first = T0();
    const long long now = first + 86400;  // on a half hour's boundary
    const long long from = (now / WATCH_BUCKET_SECONDS - (WATCH_BUCKETS - 1)) * WATCH_BUCKET_SECONDS;
    ASSERT_EQ(from, first + 1800);
    std::vector<std::string> messages;
    ASSERT_TRUE(WriteArchive("history/history.db", DayArchive(first), &messages));

    CReportSettings settings = Settings(from, now - 1);
    CReport report;
    std::string message;
    ASSERT_EQ(BuildReport(settings, &report, &message), HISTORY_EXIT_OK) << message;

    // The program's way after a restart: each site's last day read from the
    // archive, handed to the watch of a set just chosen, no live reading yet.
    CWatch* w = NewWatch(settings.Watch, "/dev/null");
    WatchChooseRegionSet(w, "快適域", now);
    CHistoryReader* reader = HistoryOpenReader("history/history.db", &message);
    ASSERT_NE(reader, nullptr) << message;
    for (const char* name : {"室A", "室B"}) {
        std::vector<CHistorySample> samples;
        ASSERT_EQ(HistorySiteSeries(reader, name, now - 86400, now, &samples), HISTORY_READ_OK);
        std::vector<CWatchReading> day;
        for (const CHistorySample& r : samples) day.push_back({r.SortTime, r.Temp, r.RH});
        WatchSeedSite(w, name, day.data(), static_cast<int>(day.size()), now);
    }
    HistoryCloseReader(reader);

    struct CExpected {
        const char* Name;
        double Share;             // worked out by hand
        float TableC, TableRh;    // the table's worst: any outside reading
        float ReportC, ReportRh;  // the report's: the worst of an excursion
    };
    // 室A, of the window's 1410 minutes: outside in 30..34 and 100..109; of
    // its silence only 299's minute and 9 more inside (21 not); inside up to
    // now after 1439. 室B: outside at 600; after its last reading (1419) 10
    // minutes inside, the window's last 11 not.
    const CExpected expected[] = {
        {"室A", (1410.0 - 5 - 10 - 21) / 1410, 3.5f, 5, 3.5f, 5},
        {"室B", (1410.0 - 1 - 11) / 1410, 2, 0, 0, 0},
    };
    for (const CExpected& e : expected) {
        SCOPED_TRACE(KitConvertCp932ToUtf8(e.Name));
        const CWatchSite* live = FindWatchSite(w, e.Name);
        const CReportSite* site = SiteNamed(report, e.Name);
        ASSERT_NE(live, nullptr);
        ASSERT_NE(site, nullptr);
        const double tableShare = WatchShareInside(w, *live, now);
        EXPECT_NEAR(ReportShareInside(report, *site), e.Share, 1e-12);
        EXPECT_DOUBLE_EQ(tableShare, ReportShareInside(report, *site)) << "one replay, one share";
        float tableC = 0, tableRh = 0, reportC = 0, reportRh = 0;
        WatchWorstExcursion(w, *live, now, &tableC, &tableRh);
        ReportWorst(*site, &reportC, &reportRh);
        EXPECT_NEAR(tableC, e.TableC, 1e-4);
        EXPECT_NEAR(tableRh, e.TableRh, 1e-4);
        EXPECT_NEAR(reportC, e.ReportC, 1e-4);
        EXPECT_NEAR(reportRh, e.ReportRh, 1e-4);
    }
    DeleteWatch(w);
}

}  // namespace
