// Reports: a period of the archive judged by the region watch, every site's
// record against the chosen set (coverage, share of time inside, excursions,
// minima, maxima and means), written as a PDF file.
//
// Sections: the command line · settings · the judged record · building ·
// the PDF file
//
// The judgement is the watch's own: each site's archived readings go one by
// one through WatchJudgeReading and WatchJudgeSilence (watch/) at their own times, so the report
// and the live log agree. Nothing here touches a window: the shell builds the
// state the watch needs (the formula and the region ring on pMain) and hands
// the settings over.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "history/history.h"
#include "regions/regions.h"
#include "watch/watch.h"

// ---- The command line ------------------------------------------------------------------------

// A parsed `--report FILE [--from T] [--to T] [--set NAME] [--sites A,B]`.
struct CReportCommand {
    bool Asked = false;   // --report was given: the report runs instead of the chart
    std::string File;     // the PDF file to write
    bool HasFrom = false;
    bool HasTo = false;
    long long From = 0;   // sortable time (history/), inclusive
    long long To = 0;     // sortable time, inclusive
    bool HasSet = false;
    std::string SetUtf8;  // --set NAME as typed (UTF-8)
    std::vector<std::string> SitesUtf8;  // --sites names as typed (UTF-8); empty = every site
};

// The lines --help adds for the report.
const char* ReportUsage();
// Parses the arguments after the program name. HISTORY_EXIT_OK with
// command->Asked false when --report is not among them (nothing else looked
// at); with Asked true when it is and the rest is sound; HISTORY_EXIT_USAGE
// with *error saying what is wrong.
int ParseReportCommand(int argc, const char* const* argv, CReportCommand* command, std::string* error);
// The last full calendar month before the sortable time now: its first
// second and its last, inclusive.
void ReportLastFullMonth(long long now, long long* from, long long* to);

// ---- Settings ----------------------------------------------------------------------------------

// What the shell hands the report.
struct CReportSettings {
    std::string ArchivePath = HISTORY_DEFAULT_PATH;
    std::string Directory;          // the working directory's name, UTF-8 (for the title)
    std::string SetName;            // the set judged by, CP932
    bool RegionsTaken = false;      // true: Regions holds the set's regions (a worker's copies);
                                    // false: they are read from pMain's ring (the command, on the main thread)
    std::vector<CWarningRegion> Regions;
    long long From = 0;             // sortable time, inclusive
    long long To = 0;               // sortable time, inclusive
    std::vector<std::string> Sites; // CP932 names to report, in this order; empty = every archived site
    CWatchSettings Watch;           // leave and return counts, minutes before no data
    int Formula = 0;                // 0 Tetens, 1 Wagner, 2 Goff-Gratch, 3 Wexler-Hyland
    int Units = 0;                  // 0 SI, 1 IP: the PDF's temperatures in °F as the chart shows them
                                    // (the pressure is AirPressure, as everywhere)
    long long GeneratedAt = 0;      // sortable time the report was made
    bool Progress = false;          // true: progress lines on the standard error after a second
    const std::atomic<bool>* Cancel = nullptr;  // set by another thread: the report stops, no file is left
};

// The region-set names of pMain's ring, each once, in the dialog's order
// (the dialog's list without its first entry "無し").
std::vector<std::string> ReportSetNames();
// The set of that UTF-8 name, CP932; empty when there is none.
std::string ReportFindSet(const std::string& utf8);
// Copies of the regions of the set of that CP932 name on pMain's ring.
std::vector<CWarningRegion> ReportSetRegions(const std::string& name);

// ---- The judged record --------------------------------------------------------------------------

// How an excursion ended.
enum CReportEnd {
    REPORT_END_RETURNED,  // back inside: a "returned" line
    REPORT_END_NO_DATA,   // the site fell silent while out: a "nodata" line
    REPORT_END_OPEN,      // still out at the period's end
};

// One stretch of a site out of the set (the watch's status "out").
struct CReportExcursion {
    long long Start = 0;       // sortable time the status began (the "left" line's time)
    long long LengthS = 0;     // seconds out, within the period
    bool BeganBefore = false;  // already out when the period began: Start is the period's
    int End = REPORT_END_OPEN;
    float WorstC = 0;          // largest distance of its outside readings, °C (temperature or dew point)
    float WorstRh = 0;         // and %RH
};

// A stretch without readings longer than three intervals.
struct CReportGap {
    long long Start = 0;  // sortable time: the reading before it, or the period's start
    long long LengthS = 0;
};

// One column of a site's picture over the period: the range of its readings.
struct CReportColumn {
    float TempMin = 0, TempMax = 0;  // °C; TempMin > TempMax = no reading in the column
    float RhMin = 0, RhMax = 0;      // %
};

constexpr int REPORT_COLUMNS = 480;  // columns of a site's picture over the period

struct CReportSite {
    std::string Name;            // CP932
    long long Readings = 0;      // readings within the period
    long long IntervalS = 0;     // the site's usual time between readings
    long long Expected = 0;      // intervals in the period
    long long Covered = 0;       // of them, those with a reading
    long long InsideS = 0;       // seconds counted inside the set
    std::vector<CReportExcursion> Excursions;
    std::vector<CReportGap> Gaps;
    std::vector<CWatchEvent> Lines;  // the watch's lines within the period, as the live log has them
    double TempMin = 0, TempMax = 0, TempMean = 0;  // °C
    double RhMin = 0, RhMax = 0, RhMean = 0;        // %
    double DewMean = 0;                              // °C
    std::vector<CReportColumn> Columns;             // REPORT_COLUMNS over the period
};

// A coarse picture of every reported reading on the chart: counts per cell
// of REPORT_CELL x REPORT_CELL chart pixels.
constexpr int REPORT_CELL = 4;
constexpr int REPORT_CELLS_X = 1904 / REPORT_CELL;
constexpr int REPORT_CELLS_Y = 1346 / REPORT_CELL;

struct CReport {
    CReportSettings Settings;
    std::vector<CWarningRegion> Regions;  // the set's regions, copies
    std::vector<CReportSite> Sites;       // in the settings' order, or the archive's
    std::vector<uint32_t> Cells;          // REPORT_CELLS_X * REPORT_CELLS_Y counts, row by row
};

// Share of the site's intervals with a reading, 0..1.
double ReportCoverage(const CReportSite& site);
// Share of the period the site spent inside, 0..1.
double ReportShareInside(const CReport& report, const CReportSite& site);
// The site's longest excursion, seconds (0 when none).
long long ReportLongest(const CReportSite& site);
// The site's worst excursion values, °C and %RH (0 when none).
void ReportWorst(const CReportSite& site, float* c, float* rh);

// ---- Building ----------------------------------------------------------------------------------

// Reads the period (and a day before it, so that each site's status when it
// begins is the live one) site by site from the archive and judges it by the
// settings' formula and regions (from pMain's ring unless RegionsTaken; with
// them taken nothing of pMain is read, so it may run on a worker). HISTORY_EXIT_OK, or HISTORY_EXIT_FAILED (no archive, a read
// error, cancelled) or HISTORY_EXIT_USAGE (a named site the archive does not
// know) with *message.
int BuildReport(const CReportSettings& settings, CReport* report, std::string* message);

// ---- The PDF file -------------------------------------------------------------------------------

// Writes the report as a PDF file (a temporary file renamed over path).
// With `written` given, no file is replaced: the report takes path, or path
// with "-2", "-3", ... before its ".pdf", whichever is free when it is done,
// and *written names it. A cancel (the settings' Cancel) leaves no file.
// HISTORY_EXIT_OK, or HISTORY_EXIT_FAILED with *message.
int WriteReportPdf(const CReport& report, const std::string& path, std::string* message,
                   std::string* written = nullptr);

// Sets the calling thread's formula (ThreadFormula) for its life, then puts
// back the one before: the report's figures follow its settings' formula on
// any thread.
class CReportFormula {
public:
    explicit CReportFormula(int formula);
    ~CReportFormula();
    CReportFormula(const CReportFormula&) = delete;
    CReportFormula& operator=(const CReportFormula&) = delete;

private:
    int Before;
};
